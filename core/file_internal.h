// Shared helpers of the key=value file functions: the key text and value of a
// line, checks of what is written, the lines the writers add and the catch of
// an allocation failure around a public function's body. Line reading, the
// regular-file open and the temporary file are in vant/core/support.h.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixed_path_internal.h"
#include "vant/core/error.h"
#include "vant/core/fixed_path.h"
#include "vant/core/owners.h"
#include "vant/core/string.h"
#include "vant/core/support.h"

namespace vant_file {

// Runs the body of a public file function, in which only an allocation can
// throw: that is recorded as VERR_NO_MEMORY at the caller's file and line and
// gives failed.
template <typename Body> int CatchNoMemory(const char *file, int line, Body body, int failed = -1)
{
    try {
        return body();
    } catch (...) {
        VLIBCErrSet(VERR_NO_MEMORY, file, line);
        return failed;
    }
}

// Offset of the '=' that ends a line's key text (leading '=' characters are
// skipped, as the tokenizer does), or npos when the key text runs to the end.
inline size_t KeyEnd(const std::string &line)
{
    size_t start = line.find_first_not_of('=');
    return start == std::string::npos ? std::string::npos : line.find('=', start);
}

// The value of a line: false when it has none (nothing after the '=' but the LF).
inline bool LineValue(const std::string &line, std::string &value)
{
    size_t eq = KeyEnd(line);
    if (eq == std::string::npos)
        return false;
    std::string rest = line.substr(eq + 1);
    if (rest.empty() || rest == "\n")
        return false;
    int n = VLIBCStrTrimSpace(rest.data(), nullptr);
    value.assign(rest.c_str(), n < 0 ? 0 : static_cast<size_t>(n));
    return true;
}

// A line format must hold exactly two "%s" conversions (and nothing else but "%%").
inline bool FormatIsTwoStrings(const char *fmt)
{
    int count = 0;
    for (const char *p = fmt; *p; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        if (p[1] != 's')
            return false;
        ++count;
        ++p;
    }
    return count == 2;
}

// Whether fmt writes the value between double quotes ("%s=\"%s\"\n"), the form that
// sh sources too.
inline bool ValueIsQuoted(const char *fmt)
{
    int count = 0;
    for (const char *p = fmt; *p; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '\0')
            return false;
        if (p[1] == 's' && ++count == 2)
            return p > fmt && p[-1] == '"' && p[2] == '"';
        ++p;
    }
    return false;
}

// A value that makes one line reading back as written, for this module's readers
// and, between double quotes, for sh: no line end in any form, and in the quoted
// form no '"' (it would end the value early) and nothing sh expands there ('$',
// '`', '\\').
inline bool ValueIsWritable(const char *value, const char *fmt)
{
    return !strpbrk(value, ValueIsQuoted(fmt) ? "\r\n\"$`\\" : "\r\n");
}

// The line format of the writers when the caller gives none.
inline constexpr char kDefaultLineFormat[] = "%s=%s\n";

// Whether a line written with fmt ends with an LF.
inline bool FormatEndsWithLf(const char *fmt) { return fmt[strlen(fmt) - 1] == '\n'; }

// Appends the line of key and value at the end of out, after an LF when what
// was written so far does not end with one. False when writing fails.
inline bool AppendLine(FILE *out, bool after_lf, const char *fmt, const char *key, const char *value)
{
    return (after_lf || fputc('\n', out) != EOF) && fprintf(out, fmt, key, value) >= 0;
}

// The readers' start: opens path for reading, or gives false with the error
// state set at the caller's file and line: VERR_BAD_PARAM when params_ok is
// false (path null counts too), VERR_OPEN when the file cannot be read as a
// regular file.
inline bool OpenReader(bool params_ok, const char *path, VLIBIStream &out, const char *file, int line)
{
    if (!params_ok || !path) {
        VLIBCErrSet(VERR_BAD_PARAM, file, line);
        return false;
    }
    if (!OpenForReading(path, out)) {
        VLIBCErrSet(VERR_OPEN, file, line);
        return false;
    }
    return true;
}

// OpenRegular for the writers: in a sticky world-writable folder what is not
// trusted at the path is cleared first (vant_fixed::ClearUntrusted), so that it
// is replaced by the writer's own file rather than refused. Refused also when
// it cannot be cleared.
inline Opened OpenForRewrite(const char *path, VLIBIStream &out, struct stat *st)
{
    if (!vant_fixed::ClearUntrusted(path))
        return Opened::Refused;
    return OpenRegular(path, out, st);
}

}  // namespace vant_file
