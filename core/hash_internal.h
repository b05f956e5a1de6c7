// Steps shared by the SzHash source files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vant/core/hash.h"

// Header of four ints and the next-free pointer; the slots follow it at once.
static_assert(offsetof(SzHash, slot) == 4 * sizeof(int) + sizeof(char *), "SzHash header layout");
static_assert(sizeof(SzHashSlot) == 2 * sizeof(char *), "SzHash slot layout");

inline bool SzHashSlotIsLive(const SzHashSlot &s) { return s.key != nullptr; }
inline bool SzHashSlotIsEmpty(const SzHashSlot &s) { return s.key == nullptr && s.value == nullptr; }

// True when p points into the hash's block.
bool VLIBISzHashHolds(const SzHash *hash, const void *p);
// Home slot of a key: 32-bit little-endian groups summed, modulo the slot count; -1 for no key or no slots.
int VLIBISzHashBucket(const char *key, int slots);
// Slot of a live key equal to key, or -1.
int VLIBISzHashFind(const SzHash *hash, const char *key);
// Slot where key is or may be stored, or -1.
int VLIBISzHashFindSlot(const SzHash *hash, const char *key);
