// Log lines of the platform library: "%s:%d " with the source unit's name
// (kFile of the calling file, e.g. "volume_path_parse") and the line.
#pragma once

#include <syslog.h>

#define VANT_PLATFORM_LOG(priority, fmt, ...) \
    syslog(priority, "%s:%d " fmt, kFile, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
