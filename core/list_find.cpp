// Look-ups in a SzList: exact (strcmp) and ignoring case.
#include <cstring>

#include "list_internal.h"
#include "vant/core/log.h"
#include "vant/core/unicode.h"

namespace {
const char kFile[] = "list_find";
}

// Index of the first item equal by strcmp, or -1. A case-sorted list is binary-searched, and an
// unsorted one is scanned while skipping empty items.
int VLIBCSzListFind(const SzList *list, const char *text)
{
    // A list sorted ignoring case is refused, because its order does not match strcmp.
    if (!list || !text || list->sortType == SZLIST_SORT_NOCASE) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    if (list->sortType == SZLIST_SORT_CASE) {
        // A miss comes back as the complement of the insertion position (position 2 gives -3), so
        // any negative result becomes -1.
        int pos = VLIBCSzListBinarySearch(list, list->count - 1, 0, text, 0);
        return pos >= 0 ? pos : -1;
    }
    for (int i = 0; i < list->count; ++i)
        if (!SzListItemIsEmpty(list, i) && strcmp(list->items[i], text) == 0)
            return i;
    return -1;
}

int VLIBCSzListCaseFind(const SzList *list, const char *text)
{
    // This refuses a case-sorted list for the same reason, the other way round.
    if (!list || !text || list->sortType == SZLIST_SORT_CASE) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    if (list->sortType == SZLIST_SORT_NOCASE) {
        // A compare failure stops the search with a complement, which is reported as not found.
        int pos = VLIBCSzListBinarySearch(list, list->count - 1, 0, text, 1);
        return pos >= 0 ? pos : -1;
    }
    // A failed compare (-2) counts as different.
    for (int i = 0; i < list->count; ++i)
        if (!SzListItemIsEmpty(list, i) && VLIBCUnicodeUTF8StrCaseCmp(list->items[i], text) == 0)
            return i;
    return -1;
}
