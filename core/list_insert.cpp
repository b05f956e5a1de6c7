// Insertion into a SzList: at an index, at the end, at the front; sorted
// lists place the text in order whatever index is given.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "list_internal.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"

namespace {
const char kFile[] = "list_insert";
}  // namespace

int VLIBCSzListInsert(SzList **listAddr, int index, const char *text)
{
    if (!listAddr || !*listAddr || !text || index < 0) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    SzList *list = *listAddr;
    if (list->sortType == SZLIST_SORT_CASE || list->sortType == SZLIST_SORT_NOCASE) {
        int pos = VLIBCSzListBinarySearch(list, list->count - 1, 0, text, list->sortType == SZLIST_SORT_NOCASE);
        index = pos >= 0 ? pos : ~pos;
    }

    size_t length = strlen(text);
    uint64_t slotsNeeded = index < list->count ? 1 : static_cast<uint64_t>(index) - list->count + 1;
    uint64_t cost = length + 1 + sizeof(char *) * slotsNeeded;
    // Even a rebuilt block holds at least the header, every item slot and this text.
    uint64_t newCount = static_cast<uint64_t>(list->count) + slotsNeeded;
    if (length > INT_MAX || kSzListHeader + sizeof(char *) * newCount + length + 2 > INT_MAX) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return -1;
    }

    // A text inside the block (an item of this list) is copied before the block can move.
    VLIBIOwnedText own;
    if (SzListHolds(list, text)) {
        own.reset(strdup(text));
        if (!own) {
            VANT_ERR_SET(VERR_NO_MEMORY);
            return -1;
        }
        text = own.get();
    }

    while (static_cast<uint64_t>(list->free) < cost) {
        SzList *bigger = VLIBCSzListExpand(list);
        if (!bigger) {
            VANT_ERR_SET(VERR_NO_MEMORY);
            return -1;
        }
        list = *listAddr = bigger;
    }

    list->textLow -= length + 1;
    memcpy(list->textLow, text, length + 1);
    if (index < list->count) {
        memmove(&list->items[index + 1], &list->items[index],
                sizeof(char *) * static_cast<size_t>(list->count - index));
        ++list->count;
    } else {
        for (int i = list->count; i < index; ++i)
            list->items[i] = list->emptyMarker;
        list->count = index + 1;
    }
    list->items[index] = list->textLow;
    list->free -= static_cast<int>(cost);
    return index;
}

int VLIBCSzListPush(SzList **list, const char *text)
{
    if (!list || !*list) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    return VLIBCSzListInsert(list, (*list)->count, text);
}

int VLIBCSzListUnshift(SzList **list, const char *text) { return VLIBCSzListInsert(list, 0, text); }
