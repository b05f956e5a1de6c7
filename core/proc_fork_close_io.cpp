// Fork whose child has /dev/null as its standard streams.
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "proc_internal.h"
#include "vant/core/error.h"
#include "vant/core/log.h"
#include "vant/core/proc.h"

namespace {
constexpr char kFile[] = "proc_fork_close_io";
}

pid_t VLIBCProcForkCloseIO()
{
    // Buffered output must not be written twice, by parent and child.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        VANT_LOG(LOG_ERR, "fork error, errno=%m");
        VANT_ERR_SET(VERR_FORK);
        return -1;
    }
    if (pid == 0) {
        ProcNullStdio();
    }
    return pid;
}
