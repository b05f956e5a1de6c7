// Item access of a SzList.
#include "list_internal.h"
#include "vant/core/error.h"

namespace {
const char kFile[] = "list_get";
}

const char *VLIBCSzListGet(const SzList *list, int index)
{
    if (!list || index < 0 || index >= list->count) {
        VLIBCErrSet(VERR_BAD_PARAM, kFile, __LINE__);
        return nullptr;
    }
    return list->items[index];
}
