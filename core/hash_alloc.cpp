// SzHash allocation and release.
#include <climits>
#include <cstdlib>

#include "hash_internal.h"
#include "vant/core/log.h"

namespace {
const char kFile[] = "hash_alloc";
constexpr int kDefaultSlots = 31;
constexpr int kMinSize = 512;

// The string area begins right past the last slot, in the same calloc'ed block.
char *StringArea(SzHash *hash) { return reinterpret_cast<char *>(&hash->slot[hash->slots]); }
}  // namespace

// Zeroed block of exactly these dimensions; one past the int range is refused.
SzHash *VLIBCSzHashAllocator(int slots, int size)
{
    if (slots < 1 || size < 0) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return nullptr;
    }
    // Summed in 64 bits so that a large slots or size cannot wrap before the INT_MAX check.
    uint64_t bytes = sizeof(SzHash) + sizeof(SzHashSlot) * static_cast<uint64_t>(slots) + static_cast<uint64_t>(size);
    if (bytes > INT_MAX) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return nullptr;
    }
    // calloc leaves every slot's key null, so each slot starts empty.
    auto *hash = static_cast<SzHash *>(calloc(1, static_cast<size_t>(bytes)));
    if (!hash) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return nullptr;
    }
    hash->size = size;
    hash->free = size;
    hash->slots = slots;
    hash->items = 0;
    hash->nextFree = StringArea(hash);
    return hash;
}

// Sizes below 512 are raised: a size of 100 gives 31 slots and a 512-byte string area.
SzHash *VLIBCSzHashAlloc(int size) { return VLIBCSzHashAllocator(kDefaultSlots, size < kMinSize ? kMinSize : size); }

void VLIBCSzHashFree(SzHash *hash) { free(hash); }

bool VLIBISzHashHolds(const SzHash *hash, const void *p)
{
    auto a = reinterpret_cast<uintptr_t>(p);
    auto b = reinterpret_cast<uintptr_t>(hash);
    uint64_t bytes =
        sizeof(SzHash) + sizeof(SzHashSlot) * static_cast<uint64_t>(hash->slots) + static_cast<uint64_t>(hash->size);
    // True when p lies anywhere in the block, counted with the allocator's byte sum.
    return a >= b && a - b < bytes;
}
