// Running under the emulator. VANT_EMULATED is 1 in every test program of a build whose programs
// run under qemu-arm (the armhf preset), else 0; tests/CMakeLists.txt defines it for each program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Skips the rest of the case under the emulator, with the reason (a stream of texts) it cannot run there.
#define SKIP_IF_EMULATED(reason)                                                                                       \
    do {                                                                                                               \
        if (VANT_EMULATED) {                                                                                           \
            GTEST_SKIP() << reason;                                                                                    \
        }                                                                                                              \
    } while (0)

namespace vant_test {

// The first words of a command that starts a static build product as argv0, from inside an
// appliance root: under the emulator qemu-arm runs it with that argv[0]; else the program itself.
inline std::vector<std::string> ProgramStart(const std::string &program, const std::string &argv0)
{
    if (VANT_EMULATED)
        return {"/usr/bin/qemu-arm", "-0", argv0, program};
    return {program};
}

}  // namespace vant_test
