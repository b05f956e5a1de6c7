// The MTD operations' "name(line): " lines: a failure found by the shared open
// and geometry steps is logged at the site its caller hands down, so each
// operation's line is the one of its own call, whichever step failed.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "mtd_device.h"
#include "vant/platform/mtd.h"

namespace {

constexpr const char *kNoDevice = "/dev/no-such-mtd";
constexpr const char *kNotAFlash = "/tmp/not-a-flash";
constexpr const char *kOpenFailure = "fail to open mtd device";
constexpr const char *kGeometryFailure = "Could not get MTD device info for";

// A regular file is no MTD device: it opens, but its geometry request is refused.
void MakeNotAFlash() { ASSERT_TRUE(approot::WriteFile(kNotAFlash, std::string(4096, '\xff'))); }

// The lines of the "name(line): failure device" messages logged so far.
std::vector<int> LinesOf(const std::string &name, const std::string &failure, const std::string &device)
{
    const std::regex prefix("^" + name + "\\(([0-9]+)\\): " + failure + " " + device + ",");
    std::vector<int> lines;
    for (const approot::SyslogLine &l : approot::Syslog()) {
        std::smatch m;
        if (std::regex_search(l.text, m, prefix))
            lines.push_back(std::stoi(m[1]));
    }
    return lines;
}

// The shared steps log under the name and line they are handed, not their own.
TEST(MtdLogSite, SharedStepsLogAtTheSiteTheyAreHanded)
{
    APPROOT_REQUIRE();
    MakeNotAFlash();
    mtd_info_user info{};
    EXPECT_EQ(vant::platform::mtd::OpenDevice(VantLogSite{"Caller", 4242}, kNoDevice), -1);
    EXPECT_EQ(vant::platform::mtd::OpenWithInfo(VantLogSite{"Caller", 4343}, kNoDevice, &info), -1);
    EXPECT_EQ(vant::platform::mtd::OpenWithInfo(VantLogSite{"Caller", 4444}, kNotAFlash, &info), -1);
    EXPECT_EQ(LinesOf("Caller", kOpenFailure, kNoDevice), (std::vector<int>{4242, 4343}));
    EXPECT_EQ(LinesOf("Caller", kGeometryFailure, kNotAFlash), std::vector<int>{4444});
}

struct SiteCase {
    const char *name;  // operation, as logged
    std::function<int(const char *)> call;
    bool geometry;  // it reads the geometry: a file that is no flash fails there
};

void PrintTo(const SiteCase &c, std::ostream *os) { *os << c.name; }

class MtdLogSite : public ::testing::TestWithParam<SiteCase> {};

// Under the operation's name; a device that cannot be opened and one whose
// geometry is refused are both logged at the operation's one call.
TEST_P(MtdLogSite, BothFailuresAtTheOperationsCall)
{
    APPROOT_REQUIRE();
    const SiteCase &c = GetParam();
    MakeNotAFlash();
    EXPECT_EQ(c.call(kNoDevice), -1);
    const std::vector<int> open = LinesOf(c.name, kOpenFailure, kNoDevice);
    ASSERT_EQ(open.size(), 1u) << "no line of " << c.name << " with \"" << kOpenFailure << "\"";
    if (!c.geometry)
        return;
    EXPECT_EQ(c.call(kNotAFlash), -1);
    EXPECT_EQ(LinesOf(c.name, kGeometryFailure, kNotAFlash), open);
}

const MTD_FIS_ENTRY_INFO kEntry{};

INSTANTIATE_TEST_SUITE_P(
    Cases, MtdLogSite,
    ::testing::Values(
        SiteCase{.name = "VANTMTDILock", .call = [](const char *d) { return VANTMTDILock(d, 1); }, .geometry = true},
        SiteCase{.name = "VANTMTDErasePartition",
                 .call = [](const char *d) { return VANTMTDErasePartition(d); },
                 .geometry = true},
        SiteCase{.name = "VANTMTDErasePartitionRange",
                 .call = [](const char *d) { return VANTMTDErasePartitionRange(d, 0, 512); },
                 .geometry = true},
        SiteCase{.name = "VANTMTDModifyPartitionSize",
                 .call = [](const char *d) { return VANTMTDModifyPartitionSize(d, 0, 4096); },
                 .geometry = false},
        SiteCase{.name = "VANTMTDModifyFISEntry",
                 .call = [](const char *d) { return VANTMTDModifyFISEntry(d, &kEntry); },
                 .geometry = false}),
    [](const ::testing::TestParamInfo<SiteCase> &info) { return std::string(info.param.name).substr(7); });

// A caller of an operation is not its site: unlock is lock's own call.
TEST(MtdLogSite, UnlockIsLoggedAtLocksCall)
{
    APPROOT_REQUIRE();
    MakeNotAFlash();
    EXPECT_EQ(VANTMTDILock(kNoDevice, 1), -1);
    EXPECT_EQ(VANTMTDUnlock(kNotAFlash), -1);
    const std::vector<int> lock = LinesOf("VANTMTDILock", kOpenFailure, kNoDevice);
    ASSERT_EQ(lock.size(), 1u);
    EXPECT_EQ(LinesOf("VANTMTDILock", kGeometryFailure, kNotAFlash), lock);
}

// A refused FIS entry request is logged under the operation's name alone.
TEST(MtdLogSite, RefusedFisEntryUnderTheFunctionsName)
{
    APPROOT_REQUIRE();
    MakeNotAFlash();
    EXPECT_EQ(VANTMTDModifyFISEntry(kNotAFlash, &kEntry), -1);
    const std::regex line(std::string("^VANTMTDModifyFISEntry: Failed to set the mtd info of ") + kNotAFlash +
                          " by ioctl, errno = [0-9]+$");
    int found = 0;
    for (const approot::SyslogLine &l : approot::Syslog())
        found += l.severity == "err" && std::regex_match(l.text, line);
    EXPECT_EQ(found, 1);
}

// Two operations that share one erase step call it from lines of their own.
TEST(MtdLogSite, TwoCallersOfOneStepHaveTwoLines)
{
    APPROOT_REQUIRE();
    EXPECT_EQ(VANTMTDErasePartition(kNoDevice), -1);
    EXPECT_EQ(VANTMTDErasePartitionRange(kNoDevice, 0, 512), -1);
    const std::vector<int> whole = LinesOf("VANTMTDErasePartition", kOpenFailure, kNoDevice);
    const std::vector<int> range = LinesOf("VANTMTDErasePartitionRange", kOpenFailure, kNoDevice);
    ASSERT_EQ(whole.size(), 1u);
    ASSERT_EQ(range.size(), 1u);
    EXPECT_NE(whole, range);
}

}  // namespace
