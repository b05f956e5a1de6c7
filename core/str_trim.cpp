// Trimming a text of a set of characters, in place or into a destination.
#include <climits>
#include <cstring>

#include "vant/core/log.h"
#include "vant/core/string.h"

namespace {
const char kFile[] = "str_trim";
const char kSpaceSet[] = "\t\n\r ";
const char kDefaultSet[] = " \t\n\r";

int Trim(char *text, char *destination, const char *set, bool dropQuotes)
{
    if (!text) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    size_t length = strlen(text);
    // A destination inside the text after its first byte would be overwritten while read.
    if (destination > text && destination <= text + length) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    if (!destination)
        destination = text;

    const char *begin = text + strspn(text, set);
    const char *end = text + length;
    while (end > begin && strchr(set, end[-1]))
        --end;
    if (dropQuotes && end - begin > 1 && begin[0] == '"' && end[-1] == '"') {
        ++begin;
        --end;
    }
    size_t kept = static_cast<size_t>(end - begin);
    if (kept > INT_MAX) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    // The text and the destination may overlap.
    memmove(destination, begin, kept);
    destination[kept] = '\0';
    return static_cast<int>(kept);
}
}  // namespace

int VLIBCStrTrimSpace(char *text, char *destination) { return Trim(text, destination, kSpaceSet, true); }

int VLIBCStrTrim(char *text, char *destination, const char *set)
{
    return Trim(text, destination, set ? set : kDefaultSet, false);
}
