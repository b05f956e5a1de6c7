// Shared pieces of the HA library: the log macros with their "[HA-%s] %s:%d: "
// prefix, the priority boost guard and the sleep every HA wait goes through.
// Each source file defines kFile, its name in log lines and the error state.
#pragma once

#include <syslog.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "vant/core/log.h"
#include "vant/ha/ha.h"
#include "vant/ha/priority.h"

#define HA_LOG_AT(word, priority, fmt, ...) VANT_LOG_HA(HALog, word, priority, fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_ERR(fmt, ...) HA_LOG_AT("ERROR", LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_WARN(fmt, ...) HA_LOG_AT("WARN", LOG_WARNING, fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_NOTICE(fmt, ...) HA_LOG_AT("NOTICE", LOG_NOTICE, fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_INFO(fmt, ...) HA_LOG_AT("INFO", LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_DEBUG(fmt, ...) HA_LOG_AT("DEBUG", LOG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)
// The bad-argument line.
#define HA_BAD_ARG() HA_ERR("%s", strerror(EINVAL))

// Copies src into dst of size bytes with snprintf's rule: cut to size - 1, terminated.
inline void HAICopyCut(char *dst, size_t size, const char *src)
{
    if (size == 0)
        return;
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Sleeps the given seconds through the core's wait (VLIBCWait), the whole time
// also when a signal interrupts it. Every wait of the HA library goes through here.
void HAISleep(unsigned seconds);

// The priority boost around one HA operation: raised on entry when this
// process gets it, the saved values put back on every way out. Nests.
class HAIBoost {
  public:
    HAIBoost()
    {
        if (HACheckIfChangePriority() && HAGetPriority(&nice_, &io_, &oom_score_adj_, &oom_adj_)) {
            on_ = true;
            HASetPriority(-15, 8192, -900, -13);
        }
    }
    HAIBoost(const HAIBoost &) = delete;
    HAIBoost &operator=(const HAIBoost &) = delete;
    ~HAIBoost()
    {
        if (on_)
            HASetPriority(nice_, static_cast<unsigned>(io_), oom_score_adj_, oom_adj_);
    }

  private:
    int nice_ = 0;
    int io_ = 0;
    int oom_score_adj_ = INT_MIN;
    int oom_adj_ = INT_MIN;
    bool on_ = false;
};

// The system host name up to its first "." into name (64 bytes, zeroed first),
// read under the host-name lock (shared, 5 s): 1, 0 when empty, -1 with the
// error state 0x0400 (lock) or 0x8100 (host-name call).
int HAIReadSystemHostname(char *name);
