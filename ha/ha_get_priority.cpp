// Saving this process's nice value, I/O priority and OOM value.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "ha_base_internal.h"
#include "vant/core/error.h"
#include "vant/core/owners.h"
#include "vant/ha/priority.h"

namespace {

constexpr char kFile[] = "ha_get_priority";
// Who value of the ioprio_get call that names one process by its pid.
constexpr int kIoprioWhoProcess = 1;

// One number read from a /proc file.
bool ReadProcInt(const char *path, int *value)
{
    // The "e" mode opens with close-on-exec; a missing file or no leading integer gives false.
    VLIBIStream fp(fopen(path, "re"));
    return fp && fscanf(fp.get(), "%d", value) == 1;
}

}  // namespace

int HAGetPriority(int *nice_value, int *io_priority, int *oom_score_adj, int *oom_adj)
{
    if (!nice_value || !io_priority || !oom_score_adj || !oom_adj) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return 0;
    }
    *nice_value = getpriority(PRIO_PROCESS, 0);
    *io_priority = static_cast<int>(syscall(SYS_ioprio_get, kIoprioWhoProcess, getpid()));
    // Only one OOM value is filled: when oom_score_adj reads, *oom_adj keeps what the caller put
    // there, and oom_adj is tried only when that read fails.
    if (ReadProcInt("/proc/self/oom_score_adj", oom_score_adj))
        return 1;
    if (ReadProcInt("/proc/self/oom_adj", oom_adj))
        return 1;
    VANT_ERR_SET(VERR_READ);
    return 0;
}
