// Splitting a text into its non-empty tokens.
#include <cstring>

#include "str_internal.h"
#include "vant/core/list.h"
#include "vant/core/log.h"
#include "vant/core/string.h"

namespace {
const char kFile[] = "str_tok";
}  // namespace

// Repeats strsep past empty fields, so "a,,b" with "," gives "a" then "b"; after the last field
// strsep leaves *text null, and the next call returns null.
char *VLIBCStrTokNext(char **text, const char *delimiters)
{
    if (!text || !*text || !delimiters)
        return nullptr;
    char *token;
    do {
        token = strsep(text, delimiters);
    } while (token && *token == '\0');
    return token;
}

int VLIBCStrTok(const char *text, const char *delimiters, SzList **list)
{
    StrCopy copy = StrWorkingCopy(text, delimiters != nullptr, list, kFile, __LINE__);
    if (!copy)
        return -1;
    return StrPushEach(copy.get(), list, [delimiters](char **rest) { return VLIBCStrTokNext(rest, delimiters); });
}
