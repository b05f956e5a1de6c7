// The base of the HA library, below every other file of it: the log macros
// (over HALog, defined in ha_base.cpp), the sleep every HA wait goes through
// and the small helpers all files share. It calls nothing of the library
// above it.
#pragma once

#include <syslog.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "vant/core/log.h"
#include "vant/ha/ha.h"

// The log macros with their "[HA-%s] %s:%d: " prefix. Each source file defines
// kFile, its name in log lines and the error state.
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
