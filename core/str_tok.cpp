// Splitting a text into its non-empty tokens.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vant/core/error.h"
#include "vant/core/list.h"
#include "vant/core/string.h"

namespace {
const char kFile[] = "str_tok";

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
}  // namespace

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
    if (!text || !delimiters || !list || !*list) {
        VLIBCErrSet(VERR_BAD_PARAM, kFile, __LINE__);
        return -1;
    }
    std::unique_ptr<char, FreeDeleter> copy(strdup(text));
    if (!copy) {
        VLIBCErrSet(VERR_NO_MEMORY, kFile, __LINE__);
        return -1;
    }
    int count = 0;
    char *rest = copy.get();
    while (char *token = VLIBCStrTokNext(&rest, delimiters)) {
        if (VLIBCSzListPush(list, token) < 0)
            return -1;
        ++count;
    }
    return count;
}
