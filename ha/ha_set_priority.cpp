// Setting this process's nice value, I/O priority and OOM value.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "ha_base_internal.h"
#include "vant/core/error.h"
#include "vant/core/owners.h"
#include "vant/ha/priority.h"

namespace {

constexpr char kFile[] = "ha_set_priority";
constexpr int kIoprioWhoProcess = 1;
constexpr unsigned kIoprioClassShift = 13;
constexpr unsigned kIoprioBestEffort = 2u << kIoprioClassShift;

// The kernel checks an OOM value when the stream is flushed: a refusal shows at fclose.
bool WriteProcInt(const char *path, int value)
{
    VLIBIStream fp(fopen(path, "we"));
    if (!fp)
        return false;
    bool printed = fprintf(fp.get(), "%d\n", value) > 0;
    return fclose(fp.release()) == 0 && printed;
}

}  // namespace

void HASetPriority(int nice_value, unsigned io_priority, int oom_score_adj, int oom_adj)
{
    setpriority(PRIO_PROCESS, 0, nice_value);
    if (io_priority < (1u << kIoprioClassShift))
        io_priority += kIoprioBestEffort;
    syscall(SYS_ioprio_set, kIoprioWhoProcess, getpid(), io_priority);
    if (oom_score_adj == INT_MIN)
        VANT_ERR_SET(VERR_BAD_PARAM);
    else if (WriteProcInt("/proc/self/oom_score_adj", oom_score_adj))
        return;
    if (oom_adj == INT_MIN) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        VANT_ERR_SET(VERR_WRITE);
        return;
    }
    if (!WriteProcInt("/proc/self/oom_adj", oom_adj))
        VANT_ERR_SET(VERR_WRITE);
}
