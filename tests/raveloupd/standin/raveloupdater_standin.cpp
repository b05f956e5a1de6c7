// Test stand-in for the Ravelo package's libraveloupdater.so (never shipped).
// The test chooses what RunAvailableUpdaters does through RAVELO_STANDIN_MODE:
// unset or "return" returns, "error" throws ravelo::Error, "other" throws a
// std::logic_error. Each call is announced on standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "libraveloupdater.h"

namespace ravelo {

Error::~Error() = default;

namespace updater {

void RunAvailableUpdaters() {
    std::fputs("stand-in: RunAvailableUpdaters\n", stdout);
    std::fflush(stdout);
    const char *mode = std::getenv("RAVELO_STANDIN_MODE");
    if (mode != nullptr && std::strcmp(mode, "error") == 0) {
        throw Error("runtime_error message of the stand-in", "index database is locked");
    }
    if (mode != nullptr && std::strcmp(mode, "other") == 0) {
        throw std::logic_error("not a ravelo error");
    }
}

}  // namespace updater
}  // namespace ravelo
