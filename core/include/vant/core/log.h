// The repository's log lines, every prefix form in one place. Each form is the
// one base form VANT_LOG_FORM with its prefix, and fills the name and the line
// of the call site, so no source file formats a prefix by hand:
//   VANT_LOG         "unit:line "          the file's unit name kFile ("proc_popen", "updater", ...)
//   VANT_LOG_AT      "name(line): "        a call site taken by VANT_SITE
//   VANT_LOG_JOINED  "unit(line)"          kFile, the text following with no separator
//   VANT_LOG_NAMED   "name: "              a name given at the call (an operation's)
//   VANT_LOG_FN      "function: "          the calling function's name
//   VANT_LOG_OP      "unit:line(op) "      kFile and the operation the line is logged for
//   VANT_LOG_STEP    "unit:line name(line):"  kFile, then a step's name; the text brings its own separator
//   VANT_LOG_HA      "[HA-word] unit:line: "  through the HA library's writer
//   VANT_LOG_BARE    no prefix: the format carries its own words
// The unit name is the source unit's, not the C++ file's: moving code between
// files of one unit changes no log line. The libraries' short names (UPDT_LOG,
// UPDT_LOG_FN, UPDT_LOG_BARE, HA_ERR ...) are one-line aliases of these.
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

// The base form: writer(priority, prefix fmt, ...), the prefix's values first
// among the arguments, then the format's.
#define VANT_LOG_FORM(writer, priority, prefix, fmt, ...) writer((priority), prefix fmt __VA_OPT__(, ) __VA_ARGS__)

// "%s:%d " with the unit name kFile in scope at the call and the call's line.
#define VANT_LOG(priority, fmt, ...)                                                                                   \
    VANT_LOG_FORM(syslog, priority, "%s:%d ", fmt, kFile, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// "%s(%d): " with the name and line of site (a VantLogSite, usually VANT_SITE(...) at the
// call, or a site a helper was handed by its caller so that the line is the caller's).
#define VANT_LOG_AT(priority, site, fmt, ...)                                                                          \
    do {                                                                                                               \
        const VantLogSite vant_log_site_ = (site);                                                                     \
        VANT_LOG_FORM(syslog, priority, "%s(%d): ", fmt, vant_log_site_.name,                                          \
                      vant_log_site_.line __VA_OPT__(, ) __VA_ARGS__);                                                 \
    } while (0)

// "%s(%d)" with kFile and the call's line, the text joined to it without a separator.
#define VANT_LOG_JOINED(priority, fmt, ...)                                                                            \
    VANT_LOG_FORM(syslog, priority, "%s(%d)", fmt, kFile, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// "%s: " with the name given (an operation's).
#define VANT_LOG_NAMED(priority, name, fmt, ...)                                                                       \
    VANT_LOG_FORM(syslog, priority, "%s: ", fmt, (name)__VA_OPT__(, ) __VA_ARGS__)

// "%s: " with the name of the calling function.
#define VANT_LOG_FN(priority, fmt, ...) VANT_LOG_NAMED(priority, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

// "%s:%d(%s) ": kFile, the call's line and the name of the operation (op) the line is logged for.
#define VANT_LOG_OP(priority, op, fmt, ...)                                                                            \
    VANT_LOG_FORM(syslog, priority, "%s:%d(%s) ", fmt, kFile, __LINE__, (op)__VA_OPT__(, ) __VA_ARGS__)

// "%s:%d %s(%d):": kFile and the call's line, then the name of the step the line is
// logged for and the line again; the text follows with its own separator.
#define VANT_LOG_STEP(priority, name, fmt, ...)                                                                        \
    VANT_LOG_FORM(syslog, priority, "%s:%d %s(%d):", fmt, kFile, __LINE__, (name), __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// "[HA-%s] %s:%d: ": the word of the priority ("ERROR", "WARN" ...), kFile and the call's
// line, written by writer (the HA library's HALog).
#define VANT_LOG_HA(writer, word, priority, fmt, ...)                                                                  \
    VANT_LOG_FORM(writer, priority, "[HA-%s] %s:%d: ", fmt, word, kFile, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// No prefix: the format carries its own words.
#define VANT_LOG_BARE(priority, fmt, ...) VANT_LOG_FORM(syslog, priority, "", fmt __VA_OPT__(, ) __VA_ARGS__)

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
