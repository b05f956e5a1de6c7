// ravelo_updater: runs the Ravelo search package's available updaters through
// the package's own library and turns the outcome into a message and an exit
// status.
#include <getopt.h>

#include <iostream>

#include "libraveloupdater.h"

namespace {

void PrintUsage()
{
    std::cerr << "Usage: updater" << std::endl;
    std::cerr << "  -h, --help             Show help" << std::endl;
}

}  // namespace

int main(int argc, char **argv)
{
    static const option kLongOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Only the first option is looked at; plain words are ignored.
    const int opt = getopt_long_only(argc, argv, "", kLongOptions, nullptr);
    if (opt == 'h') {
        PrintUsage();
        return 0;
    }
    if (opt != -1) {
        std::cerr << "Unknown argument: " << opt << std::endl;
        PrintUsage();
        return 1;
    }
    // Only the package's own error is handled here; anything else it throws
    // ends the process through the runtime's termination handler.
    try {
        ravelo::updater::RunAvailableUpdaters();
    } catch (const ravelo::Error &e) {
        std::cerr << "Program failed, reason=" << e.reason() << std::endl;
        return 1;
    }
    return 0;
}
