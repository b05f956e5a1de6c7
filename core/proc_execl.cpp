// Runs a program with an argument list in a prepared child and waits for it.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "proc_internal.h"
#include "vant/core/cred.h"
#include "vant/core/log.h"
#include "vant/core/proc.h"

namespace {

constexpr char kFile[] = "proc_execl";

// In the child: the path, the arguments and a null pointer, then execv. Never
// returns; a program that cannot be run ends the child with 255.
[[noreturn]] void RunInChild(const char *path, int flags, va_list args)
{
    char **argv = ProcArgvFromList(path, args);
    if (argv == nullptr) {
        _exit(-1);
    }
    if ((flags & PROC_EXEC_AS_OWNER) == 0 || ResetCredentialsByExecutableNoCheck(path, true)) {
        execv(path, argv);
    }
    _exit(-1);
}

}  // namespace

int VLIBCProcExecl(const char *path, int flags, ...)
{
    int result = -1;
    {
        ProcChildWaitGuard guard;
        pid_t pid = VLIBCProcFork(flags);
        if (pid == 0) {
            va_list args;
            va_start(args, flags);
            RunInChild(path, flags, args);
        }
        if (pid > 0 && (flags & PROC_FORK_DAEMON) != 0) {
            // The detached grandchild has started; there is nothing to wait for.
            result = 0;
        } else if (pid > 0) {
            int status = 0;
            if (VLIBCProcWaitPid(pid, &status, 0) >= 0) {
                result = VLIBCProcEnd(status).code;
            } else if (errno == ECHILD) {
                result = 0;
            }
        }
    }
    if (result == -1) {
        VANT_ERR_SET(VERR_CHILD);
    }
    return result;
}

int VLIBCProcExec(const char *path, const char *arg1, const char *arg2, const char *arg3, const char *arg4)
{
    return VLIBCProcExecl(path, PROC_FORK_TOOL_FLAGS, arg1, arg2, arg3, arg4, static_cast<const char *>(nullptr));
}
