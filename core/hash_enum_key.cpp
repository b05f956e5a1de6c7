// Listing the keys of a SzHash in slot order.
#include "hash_internal.h"
#include "vant/core/list.h"

int VLIBCSzHashEnumKey(const SzHash *hash, SzList **list)
{
    if (!hash)
        return -1;
    if (hash->items == 0)
        return 0;
    if (list) {
        for (int i = 0; i < hash->slots; ++i)
            if (SzHashSlotIsLive(hash->slot[i]) && VLIBCSzListPush(list, hash->slot[i].key) < 0)
                return -1;
    }
    return hash->items;
}
