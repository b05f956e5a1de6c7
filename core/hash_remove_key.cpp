// Removal from a SzHash: the slot becomes a tombstone, the texts stay in the
// block until the next rebuild.
#include "hash_internal.h"

const char *VLIBCSzHashRemoveKey(SzHash *hash, const char *key)
{
    if (!hash || !key)
        return nullptr;
    int i = VLIBISzHashFind(hash, key);
    if (i < 0)
        return nullptr;
    hash->slot[i].key = nullptr;
    --hash->items;
    return hash->slot[i].value;
}
