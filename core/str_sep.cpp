// Splitting a text into all of its fields, empty ones included.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vant/core/error.h"
#include "vant/core/list.h"
#include "vant/core/string.h"

namespace {
const char kFile[] = "str_sep";

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
}  // namespace

// A text of n delimiters gives n + 1 fields; an empty text one empty field.
int VLIBCStrSep(const char *text, const char *delimiters, SzList **list)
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
    while (char *field = strsep(&rest, delimiters)) {
        if (VLIBCSzListPush(list, field) < 0)
            return -1;
        ++count;
    }
    return count;
}
