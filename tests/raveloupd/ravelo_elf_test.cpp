// What ravelo_updater records for the dynamic loader: the package's lib
// directory as its only run path, and the package library among the few
// standard runtime libraries it needs.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

const std::string kProgram = RAVELO_UPDATER;
const std::string kStandIn = RAVELO_STANDIN;
const std::string kLibDir = "/var/packages/Ravelo/target/lib";

// Values of one dynamic-section tag as readelf shows them ("[...]").
std::vector<std::string> DynamicEntries(const std::string &file, const std::string &tag)
{
    const testrun::ProgramResult r = testrun::RunProgram({"readelf", "-d", file}, "", false);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(" + tag + ")") == std::string::npos)
            continue;
        const size_t open = line.find('[');
        const size_t close = line.rfind(']');
        if (open != std::string::npos && close != std::string::npos && close > open) {
            values.push_back(line.substr(open + 1, close - open - 1));
        }
    }
    return values;
}

TEST(RaveloUpdater, RecordsTheRunPathAndTheNeededLibraries)
{
    EXPECT_EQ(DynamicEntries(kProgram, "RUNPATH"), std::vector<std::string>{kLibDir});
    EXPECT_TRUE(DynamicEntries(kProgram, "RPATH").empty());
    std::set<std::string> needed;
    for (const std::string &lib : DynamicEntries(kProgram, "NEEDED")) {
        // The sanitizer runtimes of the host debug build are not the program's own.
        if (lib.rfind("libasan.so", 0) == 0 || lib.rfind("libubsan.so", 0) == 0)
            continue;
        needed.insert(lib);
    }
    EXPECT_EQ(needed, (std::set<std::string>{"libraveloupdater.so", "libstdc++.so.6", "libgcc_s.so.1", "libc.so.6"}));
    EXPECT_EQ(DynamicEntries(kStandIn, "SONAME"), std::vector<std::string>{"libraveloupdater.so"});
}

}  // namespace
