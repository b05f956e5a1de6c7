// The MTD operations' "name(line): " lines: a failure found by the shared open
// and geometry steps is logged under the operation's name and at the line of
// the operation's own call, read here from the operation's source file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "vant/platform/mtd.h"

namespace {

struct SiteCase {
    const char *name;     // operation, as logged
    const char *source;   // its source file under platform/mtd
    const char *device;   // what the call is given
    const char *failure;  // text after the prefix, up to the device
    std::function<int(const char *)> call;
};

std::vector<std::string> SourceLines(const std::string &file)
{
    std::ifstream in(std::string(VANT_MTD_SOURCES) + "/" + file);
    std::vector<std::string> lines{""};  // lines[n] is line n
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Lines [first, last] of the body of `int name(...)` in the file.
std::pair<int, int> BodyOf(const std::vector<std::string> &lines, const std::string &name)
{
    int first = 0;
    for (int i = 1; i < static_cast<int>(lines.size()); ++i) {
        if (first == 0 && lines[i].rfind("int " + name + "(", 0) == 0)
            first = i;
        else if (first != 0 && lines[i] == "}")
            return {first, i};
    }
    return {0, 0};
}

void PrintTo(const SiteCase &c, std::ostream *os) { *os << c.name << " on " << c.device; }

class MtdLogSite : public ::testing::TestWithParam<SiteCase> {};

TEST_P(MtdLogSite, LineIsTheCallersCall)
{
    APPROOT_REQUIRE();
    const SiteCase &c = GetParam();
    // A regular file is no MTD device: it opens, but its geometry request is refused.
    ASSERT_TRUE(approot::WriteFile("/tmp/not-a-flash", std::string(4096, '\xff')));
    EXPECT_EQ(c.call(c.device), -1);

    const std::regex prefix(std::string("^") + c.name + "\\(([0-9]+)\\): " + c.failure + " " + c.device);
    int line = 0;
    for (const approot::SyslogLine &l : approot::Syslog()) {
        std::smatch m;
        if (std::regex_search(l.text, m, prefix))
            line = std::stoi(m[1]);
    }
    ASSERT_NE(line, 0) << "no line of " << c.name << " with \"" << c.failure << "\"";
    const std::vector<std::string> lines = SourceLines(c.source);
    const auto [first, last] = BodyOf(lines, c.name);
    ASSERT_NE(first, 0) << c.name << " not found in " << c.source;
    EXPECT_GT(line, first) << "logged at line " << line << ", outside " << c.name;
    EXPECT_LT(line, last) << "logged at line " << line << ", outside " << c.name;
    ASSERT_LT(line, static_cast<int>(lines.size()));
    // The line that called the opening step.
    EXPECT_NE(lines[line].find("Open"), std::string::npos) << "line " << line << ": " << lines[line];
}

const MTD_FIS_ENTRY_INFO kEntry{};

INSTANTIATE_TEST_SUITE_P(
    Cases, MtdLogSite,
    ::testing::Values(SiteCase{"VANTMTDILock", "mtd_lock.cpp", "/dev/no-such-mtd", "fail to open mtd device",
                               [](const char *d) { return VANTMTDILock(d, 1); }},
                      SiteCase{"VANTMTDILock", "mtd_lock.cpp", "/tmp/not-a-flash", "Could not get MTD device info for",
                               [](const char *d) { return VANTMTDUnlock(d); }},
                      SiteCase{"VANTMTDErasePartition", "mtd_erase_partition.cpp", "/dev/no-such-mtd",
                               "fail to open mtd device", [](const char *d) { return VANTMTDErasePartition(d); }},
                      SiteCase{"VANTMTDErasePartitionRange", "mtd_erase_partition.cpp", "/tmp/not-a-flash",
                               "Could not get MTD device info for",
                               [](const char *d) { return VANTMTDErasePartitionRange(d, 0, 512); }},
                      SiteCase{"VANTMTDModifyPartitionSize", "mtd_modify_partition_size.cpp", "/dev/no-such-mtd",
                               "fail to open mtd device",
                               [](const char *d) { return VANTMTDModifyPartitionSize(d, 0, 4096); }},
                      SiteCase{"VANTMTDModifyFISEntry", "mtd_modify_fis_entry.cpp", "/dev/no-such-mtd",
                               "fail to open mtd device",
                               [](const char *d) { return VANTMTDModifyFISEntry(d, &kEntry); }}),
    [](const ::testing::TestParamInfo<SiteCase> &info) {
        return std::string(info.param.name).substr(7) + "_" + std::to_string(info.index);
    });

}  // namespace
