// Dropping the empty items of a SzList.
#include "list_internal.h"
#include "vant/core/log.h"

namespace {
const char kFile[] = "list_compact";
}

// Keeps the non-empty items in their order; returns the new count.
int VLIBCSzListCompact(SzList *list)
{
    if (!list) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    int kept = 0;
    for (int i = 0; i < list->count; ++i)
        if (!SzListItemIsEmpty(list, i))
            list->items[kept++] = list->items[i];
    list->free += static_cast<int>(sizeof(char *)) * (list->count - kept);
    list->count = kept;
    return kept;
}
