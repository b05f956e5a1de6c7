// Look-up in a SzHash.
#include <cstring>

#include "hash_internal.h"

int VLIBISzHashBucket(const char *key, int slots)
{
    if (!key || slots <= 0)
        return -1;
    // Byte by byte: no unaligned word loads, same sum on every host.
    const auto *p = reinterpret_cast<const unsigned char *>(key);
    uint32_t sum = 0;
    uint32_t word = 0;
    unsigned shift = 0;
    for (; *p; ++p) {
        word |= static_cast<uint32_t>(*p) << shift;
        shift += 8;
        if (shift == 32) {
            sum += word;
            word = 0;
            shift = 0;
        }
    }
    sum += word;  // the last group, padded with zero bytes
    return static_cast<int>(sum % static_cast<uint32_t>(slots));
}

int VLIBISzHashFind(const SzHash *hash, const char *key)
{
    int home = VLIBISzHashBucket(key, hash->slots);
    if (home < 0)
        return -1;
    int i = home;
    do {
        const SzHashSlot &s = hash->slot[i];
        if (SzHashSlotIsLive(s) && strcmp(s.key, key) == 0)
            return i;
        if (SzHashSlotIsEmpty(s))
            return -1;
        i = (i + 1) % hash->slots;
    } while (i != home);
    return -1;
}

// A tombstone in the home slot is never chosen: the key then goes to the
// first free slot after it.
int VLIBISzHashFindSlot(const SzHash *hash, const char *key)
{
    int home = VLIBISzHashBucket(key, hash->slots);
    if (home < 0)
        return -1;
    const SzHashSlot &h = hash->slot[home];
    if (SzHashSlotIsEmpty(h) || (SzHashSlotIsLive(h) && strcmp(h.key, key) == 0))
        return home;
    int remembered = -1;
    for (int i = (home + 1) % hash->slots; i != home; i = (i + 1) % hash->slots) {
        const SzHashSlot &s = hash->slot[i];
        if (SzHashSlotIsLive(s)) {
            if (strcmp(s.key, key) == 0)
                return i;
            continue;
        }
        if (remembered < 0)
            remembered = i;
        if (SzHashSlotIsEmpty(s))
            break;
    }
    return remembered;
}

const char *VLIBCSzHashGetValue(const SzHash *hash, const char *key)
{
    if (!hash || !key)
        return nullptr;
    int i = VLIBISzHashFind(hash, key);
    return i < 0 ? nullptr : hash->slot[i].value;
}
