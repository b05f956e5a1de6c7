// Running under the emulator. VANT_EMULATED is 1 in every test program of a build whose programs
// run under qemu-arm (the armhf preset), else 0; tests/CMakeLists.txt defines it for each program.
#pragma once

#include <gtest/gtest.h>

// Skips the rest of the case under the emulator, with the reason (a stream of texts) it cannot run there.
#define SKIP_IF_EMULATED(reason)                                                                                       \
    do {                                                                                                               \
        if (VANT_EMULATED) {                                                                                           \
            GTEST_SKIP() << reason;                                                                                    \
        }                                                                                                              \
    } while (0)
