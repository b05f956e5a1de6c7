// Prefix, suffix or substring match of a name, optionally ignoring case.
#include <cstring>
#include <memory>
#include <string>

#include "file_internal.h"
#include "vant/core/dir.h"
#include "vant/core/log.h"
#include "vant/core/unicode.h"

namespace {
const char kFile[] = "file_line_match";

// The upper-cased copy of text; false when upper-casing fails.
bool Upper(const char *text, std::string &out)
{
    // The first call asks only for the upper-cased length; the second must give that same length
    // or the text counts as not upper-cased.
    int n = VLIBCUnicodeUTF8StrUpper(text, nullptr, 0);
    if (n < 0)
        return false;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
    if (!buf) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return false;
    }
    if (VLIBCUnicodeUTF8StrUpper(text, buf.get(), n + 1) != n)
        return false;
    out.assign(buf.get(), static_cast<size_t>(n));
    return true;
}
}  // namespace

static int FileLineMatch(const char *text, const char *pattern, int flags)
{
    if (!text || !pattern || flags < 0) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return 0;
    }
    if (text[0] == '#' || text[0] == ';')
        return 0;
    std::string t, p;
    // With FILE_MATCH_NOCASE both sides are upper-cased before comparing.
    if (flags & FILE_MATCH_NOCASE) {
        if (!Upper(text, t) || !Upper(pattern, p))
            return 0;
    } else {
        t = text;
        p = pattern;
    }
    const char *tc = t.c_str();
    const char *pc = p.c_str();
    // The flags are tested in the order prefix, suffix, substring, so with both PREFIX and SUFFIX
    // set only the prefix test runs.
    if (flags & FILE_MATCH_PREFIX)
        return strstr(tc, pc) == tc ? 1 : 0;
    if (flags & FILE_MATCH_SUFFIX) {
        // The suffix must end just before the last LF, so "a.txt\n" matches ".txt" (end 5, pattern
        // length 4), and any text after that LF is ignored.
        const char *lf = strrchr(tc, '\n');
        size_t end = lf ? static_cast<size_t>(lf - tc) : strlen(tc);
        size_t plen = strlen(pc);
        return end >= plen && memcmp(tc + end - plen, pc, plen) == 0 ? 1 : 0;
    }
    // An empty pattern matches any text that does not start with '#' or ';'.
    return strstr(tc, pc) ? 1 : 0;
}

int VLIBCFileLineMatch(const char *text, const char *pattern, int flags)
{
    // Every failure gives 0, the same as no match; only bad input and allocation failures also set
    // the error state.
    return vant_file::CatchNoMemory(
        kFile, __LINE__, [&] { return FileLineMatch(text, pattern, flags); }, 0);
}
