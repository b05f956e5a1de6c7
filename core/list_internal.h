// Helpers shared by the SzList source files.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "vant/core/list.h"
#include "vant/core/owners.h"

// Bytes before the item array: four ints and two pointers, no padding on
// either target.
constexpr size_t kSzListHeader = offsetof(SzList, items);
static_assert(kSzListHeader == 4 * sizeof(int) + 2 * sizeof(char *), "SzList header layout");
constexpr int kSzListMinSize = 512;

inline char *SzListBlockEnd(const SzList *list)
{
    return reinterpret_cast<char *>(const_cast<SzList *>(list)) + list->size;
}

// True when p points into the list's block.
inline bool SzListHolds(const SzList *list, const void *p)
{
    auto a = reinterpret_cast<uintptr_t>(p);
    auto b = reinterpret_cast<uintptr_t>(list);
    return a >= b && a - b < static_cast<uintptr_t>(list->size);
}

inline bool SzListItemIsEmpty(const SzList *list, int i) { return list->items[i] == list->emptyMarker; }

// A new block of newSize bytes (>= the live content) holding the same items,
// texts rebuilt from its end in item order; the old block is left alone.
// Null when out of memory (nothing recorded).
SzList *VLIBISzListRebuild(const SzList *list, size_t newSize);
