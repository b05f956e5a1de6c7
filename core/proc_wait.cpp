// Waiting for a child and reading how it ended.
#include <sys/wait.h>

#include <cerrno>

#include "vant/core/proc.h"

pid_t VLIBCProcWaitPid(pid_t pid, int *status, int options)
{
    pid_t rc;
    do {
        rc = waitpid(pid, status, options);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

ProcEnd VLIBCProcEnd(int status)
{
    if (status == -1) {
        return ProcEnd{-1, 0};
    }
    if (WIFEXITED(status)) {
        return ProcEnd{WEXITSTATUS(status), 0};
    }
    if (WIFSIGNALED(status)) {
        return ProcEnd{-1, WTERMSIG(status)};
    }
    // Stopped or continued: the child has not ended.
    return ProcEnd{-1, 0};
}
