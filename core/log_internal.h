// The two prefixes of our system-log lines, for the core, platform and updater
// libraries alike. Each fills the name and the line of the call site, so no
// source file formats a prefix by hand:
//   VANT_LOG     "unit:line "   with the file's unit name kFile ("proc_popen", "updater", ...)
//   VANT_LOG_AT  "name(line): " with a call site taken by VANT_SITE
// The unit name is the source unit's, not the C++ file's: moving code between
// files of one unit changes no log line.
// The error state is set and shown here too:
//   VANT_ERR_SET(code)   records code with kFile and the call's line
//   VantErrText().text   "0x%04X %s:%d" of the error state's code, file and line
#pragma once

#include <syslog.h>

#include <cerrno>
#include <cstdio>

#include "vant/core/error.h"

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

// Records code in the error state with the unit name kFile in scope at the call and the call's line.
#define VANT_ERR_SET(code) VLIBCErrSet((code), kFile, __LINE__)

// The error state as text, "0x%04X %s:%d": code, source file ("" when none) and line.
struct VantErrStateText {
    char text[256];
};

// The current error state's text; errno is left as it was, for a "%m" in the same line.
inline VantErrStateText VantErrText()
{
    const int saved = errno;
    VantErrStateText out{};
    const char *file = VLIBCErrGetFile();
    snprintf(out.text, sizeof(out.text), "0x%04X %s:%d", VLIBCErrGet(), file ? file : "", VLIBCErrGetLine());
    errno = saved;
    return out;
}
