// Binary search over the items low..high of a sorted SzList.
#include <cstring>

#include "list_internal.h"
#include "vant/core/log.h"
#include "vant/core/unicode.h"

namespace {
const char kFile[] = "list_binary_search";
}

// Index of an equal item, or the one's complement of the insertion position.
// A failed case-insensitive compare stops the search where it is.
int VLIBCSzListBinarySearch(const SzList *list, int high, int low, const char *text, int caseFlag)
{
    if (high == -1)
        return -1;
    if (!list || !text || low < 0 || high >= list->count) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    while (high >= low) {
        int middle = low + (high - low) / 2;
        int c = caseFlag ? VLIBCUnicodeUTF8StrCaseCmp(text, list->items[middle]) : strcmp(text, list->items[middle]);
        if (caseFlag && c == -2)
            break;
        if (c < 0)
            high = middle - 1;
        else if (c > 0)
            low = middle + 1;
        else
            return middle;
    }
    return ~low;
}
