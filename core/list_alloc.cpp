// SzList allocation, release and enlargement.
#include <cstdlib>
#include <cstring>

#include "list_internal.h"
#include "vant/core/log.h"

namespace {
const char kFile[] = "list_alloc";

void InitEmpty(SzList *list, int size)
{
    list->size = size;
    list->count = 0;
    list->sortType = SZLIST_UNSORTED;
    list->free = size - static_cast<int>(kSzListHeader);
    list->textLow = SzListBlockEnd(list);
    list->emptyMarker = list->textLow - 1;
    *list->emptyMarker = '\0';
}
}  // namespace

SzList *VLIBCSzListAlloc(int size)
{
    if (size < kSzListMinSize)
        size = kSzListMinSize;
    auto *list = static_cast<SzList *>(malloc(static_cast<size_t>(size)));
    if (!list) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return nullptr;
    }
    InitEmpty(list, size);
    return list;
}

void VLIBCSzListFree(SzList *list) { free(list); }

SzList *VLIBISzListRebuild(const SzList *list, size_t newSize)
{
    // The live content must fit: header, item array and the live texts. The
    // first text shares the block's last byte with the empty marker, so the
    // marker needs a byte of its own only when no text is kept.
    uint64_t textBytes = 0;
    for (int i = 0; i < list->count; ++i)
        if (!SzListItemIsEmpty(list, i))
            textBytes += strlen(list->items[i]) + 1;
    uint64_t need = kSzListHeader + sizeof(char *) * static_cast<uint64_t>(list->count) + (textBytes ? textBytes : 1);
    if (newSize > INT_MAX || need > newSize)
        return nullptr;
    auto *fresh = static_cast<SzList *>(malloc(newSize));
    if (!fresh)
        return nullptr;
    InitEmpty(fresh, static_cast<int>(newSize));
    fresh->sortType = list->sortType;
    // Live texts only, from the new block's end downwards in item order.
    char *low = fresh->textLow;
    for (int i = 0; i < list->count; ++i) {
        if (SzListItemIsEmpty(list, i)) {
            fresh->items[i] = fresh->emptyMarker;
            continue;
        }
        size_t n = strlen(list->items[i]) + 1;
        low -= n;
        memcpy(low, list->items[i], n);
        fresh->items[i] = low;
    }
    fresh->count = list->count;
    fresh->textLow = low;
    fresh->free = static_cast<int>(low - reinterpret_cast<char *>(&fresh->items[fresh->count]));
    return fresh;
}

SzList *VLIBCSzListExpand(SzList *list)
{
    if (!list) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return nullptr;
    }
    // Twice the size, refused when it would pass the int range.
    size_t doubled = static_cast<size_t>(list->size) * 2;
    if (doubled > INT_MAX) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return nullptr;
    }
    SzList *fresh = VLIBISzListRebuild(list, doubled);
    if (!fresh) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return nullptr;
    }
    free(list);
    return fresh;
}
