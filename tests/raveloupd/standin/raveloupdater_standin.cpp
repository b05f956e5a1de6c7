// Test stand-in for the Ravelo package's libraveloupdater.so (never shipped).
// The test chooses what RunAvailableUpdaters does with the first word of the
// file /.approot/fakes/raveloupdater.mode in the appliance root: absent or
// "return" returns, "error" throws ravelo::Error (whose runtime_error message
// differs from its reason), "other" throws a std::logic_error. Each call is
// announced on standard output.
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "libraveloupdater.h"

namespace ravelo {

Error::~Error() = default;

namespace updater {

void RunAvailableUpdaters()
{
    std::fputs("stand-in: RunAvailableUpdaters\n", stdout);
    std::fflush(stdout);
    std::string mode;
    std::ifstream("/.approot/fakes/raveloupdater.mode") >> mode;
    if (mode == "error")
        throw Error("runtime_error message of the stand-in", "index database is locked");
    if (mode == "other")
        throw std::logic_error("not a ravelo error");
}

}  // namespace updater
}  // namespace ravelo
