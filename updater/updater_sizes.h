// Sizes added without wrapping.
#pragma once

#include <cstdint>

// a + b, held at the largest (or smallest) value instead of wrapping.
inline int64_t UPDTSaturatingAdd(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}
