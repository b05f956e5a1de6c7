// Signals, or tests, the process named by a process-id file.
#include <signal.h>

#include "vant/core/log.h"
#include "vant/core/proc.h"

namespace {
constexpr char kFile[] = "proc_signal_by_pid_file";
}

int VLIBCProcSignalByPidFile(const char *path, int signal_number)
{
    if (path == nullptr || signal_number < 0) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    const int pid = VLIBCProcReadPidFile(path);
    // A zero from an unreadable or unparsable file and any negative value are refused, since kill
    // treats pid 0 and negative pids as process groups.
    if (pid <= 0) {
        VANT_ERR_SET(VERR_OPEN);
        return -1;
    }
    if (kill(pid, signal_number) != 0) {
        VANT_ERR_SET(VERR_SYSCALL);
        return -1;
    }
    return 0;
}

// Signal 0 only checks that the process can be signalled; any failure gives 0, including a process
// the caller lacks permission to signal.
int VLIBCProcAliveByPidFile(const char *path) { return VLIBCProcSignalByPidFile(path, 0) == 0 ? 1 : 0; }
