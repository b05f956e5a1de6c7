// The system-wide boot-partition lock: one SysV semaphore, every operation with SEM_UNDO.
#include "vant/platform/boot.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <syslog.h>
#include <unistd.h>

#include "vant/core/log.h"
#include "vant/core/owners.h"
#include "vant/core/proc.h"

namespace {

const char kFile[] = "boot_lock";
const char kInstallFlag[] = "/proc/sys/kernel/vant_install_flag";

union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

// Writes one byte of the kernel's boot-partition reference count ("1" in, "0" out); a failure is
// logged at the caller's site.
bool WriteInstallFlag(char value, const char *fail_text, VantLogSite site)
{
    VLIBIFd fd(open(kInstallFlag, O_RDWR));
    if (!fd.Valid()) {
        VANT_LOG_AT(LOG_ERR, site, "failed to open %s", kInstallFlag);
        return false;
    }
    if (VLIBCProcWrite(fd.Get(), &value, 1) != 1) {
        VANT_LOG_AT(LOG_ERR, site, "failed to %s refcnt on %s", fail_text, kInstallFlag);
        return false;
    }
    return true;
}

}  // namespace

int VANTBootInstallFlagSupported() { return 0; }

int VANTBootSemGet(int *semid)
{
    if (semid == nullptr) {
        return 0;
    }
    int id = semget(BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (id >= 0) {
        SemArg arg;
        arg.val = 1;
        if (semctl(id, 0, SETVAL, arg) < 0) {
            // A set left at 0 would block every later lock: remove it.
            semctl(id, 0, IPC_RMID);
            return 0;
        }
        *semid = id;
        return 1;
    }
    if (errno != EEXIST) {
        return 0;
    }
    id = semget(BOOT_SEM_KEY, 1, 0666);
    if (id < 0) {
        return 0;
    }
    *semid = id;
    return 1;
}

int VANTBootLock()
{
    int id = -1;
    if (!VANTBootSemGet(&id)) {
        syslog(LOG_ERR, "VANTBootSemGet fail\n");
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    sembuf take{0, -1, SEM_UNDO};
    if (semop(id, &take, 1) < 0) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    if (VANTBootInstallFlagSupported() && !WriteInstallFlag('1', "inc", VANT_SITE(kFile))) {
        VANTBootSemSignal();
        return 0;
    }
    return 1;
}

int VANTBootSemSignal()
{
    int id = -1;
    if (!VANTBootSemGet(&id)) {
        syslog(LOG_ERR, "VANTBootSemGet fail\n");
        return 0;
    }
    // Only the holder gives the lock back. While it is held, the last completed operation on the
    // semaphore is the holder's wait; a +1 from another process would hand the lock to a third
    // one, and the holder's SEM_UNDO would later raise the value above 1.
    const int last = semctl(id, 0, GETPID);
    if (last != getpid()) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", id, last < 0 ? errno : EPERM);
        return 0;
    }
    // Atomically: only a held lock (value 0) is given back, so the value never exceeds 1.
    sembuf give[2] = {{0, 0, IPC_NOWAIT}, {0, 1, SEM_UNDO}};
    if (semop(id, give, 2) < 0) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
        return 0;
    }
    return 1;
}

int VANTBootUnlock()
{
    int result = 1;
    if (VANTBootInstallFlagSupported() && !WriteInstallFlag('0', "dec", VANT_SITE(kFile))) {
        result = 0;
    }
    if (!VANTBootSemSignal()) {
        syslog(LOG_ERR, "Signal fail");
        result = 0;
    }
    return result;
}
