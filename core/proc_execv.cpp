// Runs a program with an argument vector, waited for or detached.
#include <unistd.h>

#include <cstdlib>

#include "proc_internal.h"
#include "vant/core/proc.h"

int VLIBCProcExecv(const char *path, char *const argv[], int wait)
{
    if (path == nullptr || argv == nullptr) {
        return -1;
    }
    ProcChildWaitGuard guard;
    pid_t pid = VLIBCProcFork(wait != 0 ? 0 : PROC_FORK_DAEMON);
    if (pid == 0) {
        ProcNullStdio();
        execv(path, argv);
        abort();
    }
    if (pid < 0) {
        return -1;
    }
    if (wait == 0) {
        // 1 from the double fork: the detached child has started.
        return 0;
    }
    int status = 0;
    if (VLIBCProcWaitPid(pid, &status, 0) < 0) {
        return -1;
    }
    return VLIBCProcEnd(status).code;
}
