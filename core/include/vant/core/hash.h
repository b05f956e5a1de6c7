// SzHash: string-to-string hash in one malloc'd block, open addressing with
// linear probing.
//
// Layout of the block: this header, `slots` slots, then the string area of
// `size` bytes where keys and values are stored one after the other. A slot is
// empty (both pointers null), live (key set) or a tombstone (key null, value
// set). One free() releases a hash. Functions that add to it take the address
// of the caller's pointer: the block is rebuilt bigger when it fills.
#pragma once

#include "vant/core/list.h"

struct SzHashSlot {
    char *key;
    char *value;
};

struct SzHash {
    int size;           // capacity of the string area in bytes
    int free;           // bytes of the string area not yet used
    int slots;          // number of slots
    int items;          // number of live keys
    char *nextFree;     // first unused byte of the string area
    SzHashSlot slot[];  // `slots` slots; the string area follows them
};

SzHash *VLIBCSzHashAlloc(int size);
SzHash *VLIBCSzHashAllocator(int slots, int size);
void VLIBCSzHashFree(SzHash *hash);

int VLIBCSzHashSetValue(SzHash **hash, const char *key, const char *value);
const char *VLIBCSzHashGetValue(const SzHash *hash, const char *key);
const char *VLIBCSzHashRemoveKey(SzHash *hash, const char *key);
int VLIBCSzHashEnumKey(const SzHash *hash, SzList **list);
