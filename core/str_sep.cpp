// Splitting a text into all of its fields, empty ones included.
#include <cstring>

#include "str_internal.h"
#include "vant/core/list.h"
#include "vant/core/log.h"
#include "vant/core/string.h"

namespace {
const char kFile[] = "str_sep";
}  // namespace

// A text of n delimiters gives n + 1 fields; an empty text one empty field.
int VLIBCStrSep(const char *text, const char *delimiters, SzList **list)
{
    StrCopy copy = StrWorkingCopy(text, delimiters != nullptr, list, kFile, __LINE__);
    if (!copy)
        return -1;
    return StrPushEach(copy.get(), list, [delimiters](char **rest) { return strsep(rest, delimiters); });
}
