// The two prefixes of our system-log lines, for the core, platform and updater
// libraries alike. Each fills the name and the line of the call site, so no
// source file formats a prefix by hand:
//   VANT_LOG     "unit:line "   with the file's unit name kFile ("proc_popen", "updater", ...)
//   VANT_LOG_AT  "name(line): " with a call site taken by VANT_SITE
// The unit name is the source unit's, not the C++ file's: moving code between
// files of one unit changes no log line.
#pragma once

#include <syslog.h>

// Where a line is logged from: a name (a unit or an operation) and a source line.
struct VantLogSite {
    const char *name;
    int line;
};

// The call site of the expression, under the given name.
#define VANT_SITE(name) (VantLogSite{(name), __LINE__})

// "%s:%d " with the unit name kFile in scope at the call and the call's line.
#define VANT_LOG(priority, fmt, ...) syslog((priority), "%s:%d " fmt, kFile, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// "%s(%d): " with the name and line of site (a VantLogSite, usually VANT_SITE(...) at the
// call, or a site a helper was handed by its caller so that the line is the caller's).
#define VANT_LOG_AT(priority, site, fmt, ...)                                                                          \
    do {                                                                                                               \
        const VantLogSite vant_log_site_ = (site);                                                                     \
        syslog((priority), "%s(%d): " fmt, vant_log_site_.name, vant_log_site_.line __VA_OPT__(, ) __VA_ARGS__);       \
    } while (0)
