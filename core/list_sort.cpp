// Sorting and sort labels of a SzList.
#include <cstdlib>
#include <cstring>

#include "list_internal.h"
#include "vant/core/log.h"
#include "vant/core/unicode.h"

namespace {
const char kFile[] = "list_sort";
}

int VLIBISzListCmp(const void *a, const void *b)
{
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

int VLIBISzListCaseCmp(const void *a, const void *b)
{
    return VLIBCUnicodeUTF8StrCaseCmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

// Only an unsorted list is sorted; a sorted one is relabelled, and type 0
// marks a list unsorted without touching its order.
SzList *VLIBCSzListSort(SzList *list, int sortType)
{
    if (!list) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return nullptr;
    }
    if (list->sortType == SZLIST_UNSORTED && (sortType & (SZLIST_SORT_CASE | SZLIST_SORT_NOCASE))) {
        VLIBCSzListCompact(list);
        if (list->count > 1)
            qsort(list->items, static_cast<size_t>(list->count), sizeof(char *),
                  (sortType & SZLIST_SORT_CASE) ? VLIBISzListCmp : VLIBISzListCaseCmp);
    }
    list->sortType = sortType;
    return list;
}
