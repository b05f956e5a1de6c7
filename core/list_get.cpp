// Item access of a SzList.
#include "list_internal.h"
#include "vant/core/log.h"

namespace {
const char kFile[] = "list_get";
}

const char *VLIBCSzListGet(const SzList *list, int index)
{
    // A null list, or an index outside 0 to count-1, records a bad-parameter error and returns
    // null.
    if (!list || index < 0 || index >= list->count) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return nullptr;
    }
    return list->items[index];
}
