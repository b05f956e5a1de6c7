// The base of the HA library, below every other file of it: the log macros
// (over HALog, defined in ha_base.cpp), the sleep every HA wait goes through
// and the small helpers all files share. It calls nothing of the library
// above it.
#pragma once

#include <cstddef>
#include <cstring>

#include "ha_internal.h"

// Copies src into dst of size bytes with snprintf's rule: cut to size - 1, terminated.
inline void HAICopyCut(char *dst, size_t size, const char *src)
{
    if (size == 0)
        return;
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Sleeps the given seconds through the core's wait (VLIBCWait), the whole time
// also when a signal interrupts it. Every wait of the HA library goes through here.
void HAISleep(unsigned seconds);
