// The updater's log lines: the system log at the error priority, prefixed
// "unit:line " (vant/core/log.h) with the kFile of the calling source file,
// the source unit's name ("updater", "updater_util", ...).
#pragma once

#include "vant/core/log.h"

#define UPDT_LOG(fmt, ...) VANT_LOG(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
// The same, then the name of a step and the line again ("unit:line name(line):").
#define UPDT_LOG_STEP(name, fmt, ...) VANT_LOG_STEP(LOG_ERR, name, fmt __VA_OPT__(, ) __VA_ARGS__)
