// Log lines of the platform library: "%s:%d " with the source file and line.
#pragma once

#include <syslog.h>

#define VANT_PLATFORM_LOG(priority, fmt, ...) \
    syslog(priority, "%s:%d " fmt, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
