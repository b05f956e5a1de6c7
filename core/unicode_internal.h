// Helpers shared by the Unicode source files.
#pragma once

#include <unicode/utypes.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "vant/core/owners.h"

using U16Buffer = VLIBIOwned<char16_t>;
using U8Buffer = VLIBIOwnedText;

// malloc of units elements of T, null when the block would pass the int range
// or memory is short.
template <typename T> T *VLIBIUnicodeAlloc(uint64_t units)
{
    if (units == 0 || units > INT32_MAX / sizeof(T))
        return nullptr;
    return static_cast<T *>(malloc(static_cast<size_t>(units) * sizeof(T)));
}
