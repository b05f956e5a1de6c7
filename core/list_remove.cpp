// Removal from a SzList. A removed text stays in the block until it is
// rebuilt or emptied, so the returned pointer stays valid until then.
#include <cstring>

#include "list_internal.h"
#include "vant/core/log.h"

namespace {
const char kFile[] = "list_remove";
}

const char *VLIBCSzListRemove(SzList *list, int index)
{
    if (!list || list->count <= 0 || index < 0 || index >= list->count) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return nullptr;
    }
    const char *text = list->items[index];
    memmove(&list->items[index], &list->items[index + 1],
            sizeof(char *) * static_cast<size_t>(list->count - index - 1));
    --list->count;
    list->free += static_cast<int>(sizeof(char *));
    return text;
}

const char *VLIBCSzListShift(SzList *list) { return VLIBCSzListRemove(list, 0); }

const char *VLIBCSzListPop(SzList *list)
{
    if (!list) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return nullptr;
    }
    return VLIBCSzListRemove(list, list->count - 1);
}

void VLIBCSzListRemoveAll(SzList *list)
{
    if (!list)
        return;
    list->count = 0;
    list->free = list->size - static_cast<int>(kSzListHeader);
    list->textLow = SzListBlockEnd(list);
}
