// Fork with a child prepared by a flag word.
#include <fcntl.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "proc_internal.h"
#include "vant/core/error.h"
#include "vant/core/lock.h"
#include "vant/core/log.h"
#include "vant/core/proc.h"
#include "vant/core/wait.h"

namespace {

constexpr char kFile[] = "proc_fork";

// Empties the environment but for PATH. This runs in a freshly forked child:
// clearenv and setenv take the environment's lock, which another thread of the
// parent may have held at the fork and which nobody releases in the child. So
// the environment is replaced instead of edited: a new vector holding only a
// copy of the PATH entry (none when PATH was not set).
void KeepOnlyPath()
{
    char *path = nullptr;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (strncmp(*entry, "PATH=", 5) == 0) {
            path = strdup(*entry);
            break;
        }
    }
    auto **vector = static_cast<char **>(calloc(2, sizeof(char *)));
    if (vector == nullptr) {
        free(path);
        environ = nullptr;  // empty, as clearenv leaves it
        return;
    }
    vector[0] = path;
    environ = vector;
}

void CloseFrom3()
{
    const long max = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < max; ++fd) {
        close(static_cast<int>(fd));
    }
}

}  // namespace

void ProcNullStdio()
{
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) {
        return;
    }
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2) {
        close(fd);
    }
}

ProcChildWaitGuard::ProcChildWaitGuard()
{
    if (sigaction(SIGCHLD, nullptr, &saved_) != 0) {
        return;
    }
    if (saved_.sa_handler != SIG_IGN && (saved_.sa_flags & SA_NOCLDWAIT) == 0) {
        return;
    }
    struct sigaction action = saved_;
    if (action.sa_handler == SIG_IGN) {
        action.sa_handler = SIG_DFL;
    }
    action.sa_flags &= ~SA_NOCLDWAIT;
    changed_ = sigaction(SIGCHLD, &action, nullptr) == 0;
}

ProcChildWaitGuard::~ProcChildWaitGuard()
{
    if (changed_) {
        sigaction(SIGCHLD, &saved_, nullptr);
    }
}

pid_t VLIBCProcFork(int flags)
{
    // Buffered output must not be written twice, by parent and child.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        VANT_ERR_SET(VERR_FORK);
        return -1;
    }
    if (pid > 0) {
        if ((flags & PROC_FORK_DAEMON) == 0) {
            return pid;
        }
        int status = 0;
        if (VLIBCProcWaitPid(pid, &status, 0) < 0) {
            return errno == ECHILD ? 1 : -1;
        }
        return VLIBCProcEnd(status).code == 0 ? 1 : -1;
    }

    if (flags & PROC_FORK_RESET_NICE) {
        setpriority(PRIO_PROCESS, 0, 0);
    }
    if (flags & PROC_FORK_CLEAN_ENV) {
        KeepOnlyPath();
    }
    if (flags & (PROC_FORK_CLOSE_LOCKS | PROC_FORK_CLOSE_FDS)) {
        VLIBCFileLockTableCloseAll();
    }
    if (flags & PROC_FORK_NULL_STDIO) {
        ProcNullStdio();
    }
    if (flags & PROC_FORK_CLOSE_FDS) {
        CloseFrom3();
    }
    if (flags & PROC_FORK_DAEMON) {
        pid_t grandchild = fork();
        if (grandchild < 0) {
            VANT_LOG(LOG_ERR, "Failed to fork(). errno=[%d/%m]", errno);
            _exit(255);
        }
        if (grandchild > 0) {
            _exit(0);
        }
        const timespec pause{0, 1000};
        VLIBCWait(&pause);
    }
    if (flags & PROC_FORK_NEW_SESSION) {
        setsid();
    }
    if (flags & PROC_FORK_CHDIR_ROOT) {
        if (chdir("/") != 0) {
            // The child carries on in the directory it inherited.
        }
    }
    return 0;
}
