// Lock files of the HA library: exclusive flock locks on fixed files under /tmp/ha/.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ha_base_internal.h"
#include "ha_fixed_internal.h"
#include "vant/core/owners.h"
#include "vant/ha/lock.h"

namespace {

constexpr char kFile[] = "ha_resource_lock";

struct LockRow {
    int type;
    const char *path;
};

constexpr LockRow kLocks[] = {
    {HA_LOCK_SPACE, "/tmp/ha/.ha.space.lock"},
    {HA_LOCK_HDINFOSET, "/tmp/ha/.ha.hdinfoset.lock"},
    {HA_LOCK_MDINFOSET, "/tmp/ha/.ha.mdinfoset.lock"},
    {HA_LOCK_IFINFOSET, "/tmp/ha/.ha.ifinfoset.lock"},
    {HA_LOCK_NODEINFOSET, "/tmp/ha/.ha.nodeinfoset.lock"},
    {HA_LOCK_UPGRADE, "/tmp/ha/.ha.upgrade.lock"},
    {HA_LOCK_VANTLOG_SEND, "/tmp/ha/.ha.vantlog.send.lock"},
    {HA_LOCK_SPACE_CHECK_TASK, "/tmp/ha/.ha.space.check.task.lock"},
    {HA_LOCK_LOAD_OVERVIEW, "/tmp/ha/.ha.load_overview.lock"},
    {HA_LOCK_LOAD_SPACE, "/tmp/ha/.ha.load_space.lock"},
    {HA_LOCK_CRM_OPERATION, "/tmp/ha/.ha.crm_operation.lock"},
    {HA_LOCK_DISK_INFO, "/tmp/ha/.ha.disk_info.lock"},
    {HA_LOCK_HB_OPERATION, "/tmp/ha/.ha.hb_operation.lock"},
    {HA_LOCK_USER_ACTION_IMPACT_CONF, "/tmp/ha/.ha.user_action_impact_conf.lock"},
};
static_assert(sizeof(kLocks) / sizeof(kLocks[0]) == 14, "lock table rows");

// The lock file opened as "w+" would (created, emptied), but never through a
// link, never waiting on a FIFO or taking anything but a regular file, and
// closed in children that exec, so that no child keeps the lock.
FILE *OpenLockFile(const char *path)
{
    VLIBIFd fd(VLIBCFixedOpenWrite(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.Valid() && ftruncate(fd.Get(), 0) != 0)
        fd.Reset();
    FILE *fp = fd.Valid() ? fdopen(fd.Get(), "w+") : nullptr;
    if (fp)
        fd.Release();  // the stream owns it now
    return fp;
}

int Fail(FILE **handle)
{
    if (*handle) {
        fclose(*handle);
        *handle = nullptr;
    }
    return -1;
}

}  // namespace

int HAResourceLockIndex(int type)
{
    for (size_t i = 0; i < sizeof(kLocks) / sizeof(kLocks[0]); ++i)
        if (kLocks[i].type == type)
            return static_cast<int>(i);
    return -1;
}

int HAResourceLock(FILE **handle, int type, int count)
{
    if (!handle) {
        HA_ERR("Error parameter");
        return -1;
    }
    int row = HAResourceLockIndex(type);
    if (row < 0) {
        HA_ERR("Error file lock type : %d", type);
        return Fail(handle);
    }
    // Made when missing; one that is not root's, or that others may write, is
    // refused: a lock inside it could be taken or removed by anyone.
    if (VLIBCFixedDir(HA_TMP_DIR, 0755) != 0) {
        HA_ERR("mkdir failed %s", strerror(errno));
        return Fail(handle);
    }
    const char *path = kLocks[row].path;
    *handle = OpenLockFile(path);
    if (!*handle) {
        HA_ERR("failed to fopen %s, errno=%m", path);
        return Fail(handle);
    }
    // count + 1 tries, one second apart; a negative count tries without end.
    const long long tries = static_cast<long long>(count) + 1;
    for (long long failed = 0;;) {
        if (flock(fileno(*handle), LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (++failed == tries)
            return Fail(handle);
        HAISleep(1);
    }
}

int HAResourceUnlock(FILE **handle)
{
    if (!handle || !*handle)
        return -1;
    if (flock(fileno(*handle), LOCK_UN) != 0)
        HA_ERR("failed to unlock, errno=%m");
    fclose(*handle);
    *handle = nullptr;
    return 0;
}
