// Storing a value under a key in a SzHash, rebuilding the hash into a bigger
// block when its slots or its string area run short.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hash_internal.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"

namespace {
const char kFile[] = "hash_set_value";

using TextPtr = VLIBIOwnedText;

// Copies a text to the string area's next free byte.
char *StoreText(SzHash *hash, const char *text, size_t length)
{
    char *at = hash->nextFree;
    memcpy(at, text, length + 1);
    hash->nextFree += length + 1;
    hash->free -= static_cast<int>(length + 1);
    return at;
}
}  // namespace

// Stores the key and the value, each with its NUL, and points the slot at them.
static void VLIBISzHashPlace(SzHash *hash, int slot, const char *key, const char *value)
{
    size_t keyLength = strlen(key);
    size_t valueLength = strlen(value);
    hash->slot[slot].key = StoreText(hash, key, keyLength);
    hash->slot[slot].value = StoreText(hash, value, valueLength);
    ++hash->items;
}

// Every live pair of hash placed into fresh, in slot order; false when fresh has no room.
static bool VLIBISzHashCopy(const SzHash *hash, SzHash *fresh)
{
    for (int i = 0; i < hash->slots; ++i) {
        const SzHashSlot &s = hash->slot[i];
        if (!SzHashSlotIsLive(s))
            continue;
        int to = VLIBISzHashFindSlot(fresh, s.key);
        size_t need = strlen(s.key) + strlen(s.value) + 2;
        if (to < 0 || need > static_cast<size_t>(fresh->free))
            return false;
        VLIBISzHashPlace(fresh, to, s.key, s.value);
    }
    return true;
}

// A new block of these dimensions with the live pairs; the old block is freed.
// Null (old block kept) when it cannot be made.
static SzHash *VLIBISzHashRebuild(SzHash *hash, int slots, int size)
{
    SzHash *fresh = VLIBCSzHashAllocator(slots, size);
    if (!fresh)
        return nullptr;
    if (!VLIBISzHashCopy(hash, fresh)) {
        free(fresh);
        VANT_ERR_SET(VERR_NO_MEMORY);
        return nullptr;
    }
    free(hash);
    return fresh;
}

// Rebuilds the hash when fewer than a quarter of its slots are free (more
// slots), or when the string area cannot take request more bytes (a bigger
// area); moreSlots forces the slot growth. Returns the hash, possibly a new
// block, or null (old block kept).
static SzHash *VLIBISzHashGrow(SzHash *hash, uint64_t request, bool moreSlots)
{
    int64_t slots = hash->slots;
    int64_t freeSlots = slots - hash->items;  // tombstones count as free
    int64_t newSlots = slots;
    if (moreSlots || 4 * freeSlots < slots) {
        newSlots = 4 * slots - 5;
        if (newSlots <= slots)
            newSlots = 2 * slots + 1;  // only for the tiny hashes that the allocator can make
    }
    uint64_t newSize = static_cast<uint64_t>(hash->size);
    if (static_cast<uint64_t>(hash->free) <= request) {
        uint64_t average = hash->items ? static_cast<uint64_t>(hash->size / hash->items) : request;
        newSize += static_cast<uint64_t>(freeSlots) * average + request;
    }
    if (newSlots == slots && newSize == static_cast<uint64_t>(hash->size))
        return hash;
    if (newSlots > INT_MAX || newSize > INT_MAX) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return nullptr;
    }
    return VLIBISzHashRebuild(hash, static_cast<int>(newSlots), static_cast<int>(newSize));
}

// Grows for request bytes, then finds the storing slot again in the possibly
// new block, growing further when no slot is free. -1 when out of memory.
static int VLIBISzHashPrepare(SzHash **hashAddr, const char *key, uint64_t request, bool keyPresent)
{
    bool moreSlots = false;
    for (;;) {
        SzHash *grown = VLIBISzHashGrow(*hashAddr, request, moreSlots);
        if (!grown)
            return -1;
        *hashAddr = grown;
        int slot = keyPresent ? VLIBISzHashFind(grown, key) : VLIBISzHashFindSlot(grown, key);
        if (slot >= 0)
            return slot;
        moreSlots = true;
    }
}

// The key lives in slot: a value that is not longer goes over the old one in
// place, a longer one to the string area's next free byte.
static int VLIBISzHashReplaceValue(SzHash **hashAddr, int slot, const char *key, const char *value)
{
    size_t length = strlen(value);
    char *old = (*hashAddr)->slot[slot].value;
    if (length <= strlen(old)) {
        memcpy(old, value, length + 1);
        return slot;
    }
    slot = VLIBISzHashPrepare(hashAddr, key, length + 1, true);
    if (slot < 0)
        return -1;
    (*hashAddr)->slot[slot].value = StoreText(*hashAddr, value, length);
    return slot;
}

// The key is new: room for key and value, then place them.
static int VLIBISzHashInsert(SzHash **hashAddr, const char *key, const char *value)
{
    uint64_t request = static_cast<uint64_t>(strlen(key)) + strlen(value) + 2;
    int slot = VLIBISzHashPrepare(hashAddr, key, request, false);
    if (slot < 0)
        return -1;
    VLIBISzHashPlace(*hashAddr, slot, key, value);
    return slot;
}

int VLIBCSzHashSetValue(SzHash **hashAddr, const char *key, const char *value)
{
    if (!hashAddr || !*hashAddr || !key || !value)
        return -1;
    if (strlen(key) > INT_MAX || strlen(value) > INT_MAX) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return -1;
    }
    // A key or value taken from this hash is copied before the block can move.
    TextPtr keyCopy, valueCopy;
    if (VLIBISzHashHolds(*hashAddr, key)) {
        keyCopy.reset(strdup(key));
        if (!keyCopy) {
            VANT_ERR_SET(VERR_NO_MEMORY);
            return -1;
        }
        key = keyCopy.get();
    }
    if (VLIBISzHashHolds(*hashAddr, value)) {
        valueCopy.reset(strdup(value));
        if (!valueCopy) {
            VANT_ERR_SET(VERR_NO_MEMORY);
            return -1;
        }
        value = valueCopy.get();
    }

    int slot = VLIBISzHashFindSlot(*hashAddr, key);
    if (slot >= 0 && SzHashSlotIsLive((*hashAddr)->slot[slot]))
        return VLIBISzHashReplaceValue(hashAddr, slot, key, value);
    return VLIBISzHashInsert(hashAddr, key, value);
}
