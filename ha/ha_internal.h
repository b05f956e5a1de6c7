// The HA library's log macros with their "[HA-%s] %s:%d: " prefix. Each source
// file defines kFile, its name in log lines and the error state. Sources
// include them through ha_base_internal.h.
#pragma once

#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "vant/core/log.h"
#include "vant/ha/ha.h"

#define HA_LOG_AT(word, priority, fmt, ...) VANT_LOG_HA(HALog, word, priority, fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_ERR(fmt, ...) HA_LOG_AT("ERROR", LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_WARN(fmt, ...) HA_LOG_AT("WARN", LOG_WARNING, fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_NOTICE(fmt, ...) HA_LOG_AT("NOTICE", LOG_NOTICE, fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_INFO(fmt, ...) HA_LOG_AT("INFO", LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_DEBUG(fmt, ...) HA_LOG_AT("DEBUG", LOG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)
// The bad-argument line.
#define HA_BAD_ARG() HA_ERR("%s", strerror(EINVAL))
