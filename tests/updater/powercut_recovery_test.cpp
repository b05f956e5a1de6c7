// The way back by hand after a power cut, as docs/patch-directory.md ("Putting the old boot media
// back by hand") gives it: the real `updater` is cut on the simulated appliance, the box reboots,
// the documentation's own command blocks run (read from the document, so that the test and the
// text cannot drift apart), the simulated kernel reboots where the document says so, the rest
// of the blocks run; then the whole flash image and every eMMC file must be the original ones
// and the marker gone, and the next run of the update ends as on a box never cut.
#include <ostream>
#include <string>
#include <vector>

#include "powercut_util.h"

namespace {

using namespace powercut;

constexpr const char *kSection = "### Putting the old boot media back by hand";
// Code lines of a block inside a numbered step: the step's 3 spaces and the block's 4.
constexpr const char *kCodeIndent = "       ";
constexpr const char *kBeforeReboot = "/sweep/recovery-before.sh";
constexpr const char *kAfterReboot = "/sweep/recovery-after.sh";

// The command blocks of the section, in order (the document is copied into the build folder).
std::vector<std::string> RecoveryBlocks()
{
    const std::string doc = approot::ReadFile(approot::BuildDir() + "/tests/updater/patch-directory.md");
    const size_t from = doc.find(kSection);
    if (from == std::string::npos)
        return {};
    const size_t to = doc.find("\n#", from + 1);
    std::vector<std::string> blocks;
    bool inBlock = false;
    for (const std::string &line : Lines(doc.substr(from, to == std::string::npos ? to : to - from))) {
        if (line.rfind(kCodeIndent, 0) == 0) {
            if (!inBlock)
                blocks.emplace_back();
            blocks.back() += line.substr(std::string(kCodeIndent).size()) + "\n";
            inBlock = true;
        } else if (!line.empty()) {
            inBlock = false;
        }
    }
    return blocks;
}

struct Case {
    const char *name;
    int sweep;            // the model and patch: a row of kSweeps
    const char *request;  // the journaled request of an uncut run the cut falls after
    bool last;            // the last such request (else the first)
    const char *step;     // "" after the request, ":S" inside it after S steps
};

const Case kCases[] = {
    {.name = "EmmcImagesHalfInstalled",
     .sweep = 0,
     .request = "FSYNC path=/tmp/updater\\.[^/ ]+/bootmnt/rd\\.bin ",
     .last = false,
     .step = ""},
    {.name = "EmmcDirectoryErasedNotWritten", .sweep = 0, .request = " FISENTRY ", .last = false, .step = ":1"},
    {.name = "EmmcKernelMovedAndHalfWritten", .sweep = 0, .request = "mtd1 WRITE ", .last = false, .step = ":1"},
    {.name = "EmmcRollbackHalfDone", .sweep = 1, .request = "mtd1 WRITE ", .last = true, .step = ""},
    {.name = "MtdDirectoryRewritten", .sweep = 2, .request = " FISENTRY ", .last = true, .step = ""},
    {.name = "BootLoaderHalfWritten", .sweep = 4, .request = "mtd0 WRITE ", .last = false, .step = ":1"},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class PowerCutRecovery : public Appliance, public testing::WithParamInterface<Case> {
  protected:
    const Sweep &sweep() const override { return kSweeps[GetParam().sweep]; }
};

TEST_P(PowerCutRecovery, TheDocumentedCommandsPutTheOldBootMediaBack)
{
    const Case &c = GetParam();
    const Sweep &s = sweep();
    const std::vector<std::string> blocks = RecoveryBlocks();
    ASSERT_EQ(blocks.size(), 4u) << "the section's blocks: the set-up, before the reboot, the reboot, after it";
    ASSERT_EQ(blocks[2], "reboot\n");
    ASSERT_TRUE(approot::WriteFile(kBeforeReboot, blocks[0] + blocks[1]));
    ASSERT_TRUE(approot::WriteFile(kAfterReboot, blocks[0] + blocks[3]));

    // The cut: after (or inside) the chosen request of the run with the sweep's fault.
    ASSERT_EQ(Run(s.fault), s.status);
    const std::vector<std::string> requests = Lines(approot::ReadFile(kJournal));
    const std::regex request(c.request);
    size_t k = 0;
    for (size_t i = 1; i <= requests.size(); ++i) {
        if (std::regex_search(requests[i - 1], request) && (k == 0 || c.last))
            k = i;
    }
    ASSERT_NE(k, 0u) << "no request " << c.request;
    Restore();
    ASSERT_EQ(Run(std::string(s.fault) + " --cut " + std::to_string(k) + c.step), kCutStatus);
    const State cut = Capture(s.emmc);
    ASSERT_TRUE(cut.marker) << "the cut left no marker";
    ASSERT_TRUE(cut.flash != original_.flash || cut.emmc != original_.emmc) << "the cut changed nothing";

    // The documented commands after the reboot, the reboot, the commands after it.
    const approot::Captured before = RunCapturing("--reboot", {"/bin/sh", "-e", kBeforeReboot});
    ASSERT_EQ(before.status, 0) << before.out << before.err;
    const approot::Captured after = RunCapturing("--reboot", {"/bin/sh", "-e", kAfterReboot});
    ASSERT_EQ(after.status, 0) << after.out << after.err;
    const State back = Capture(s.emmc);
    EXPECT_TRUE(back.flash == original_.flash)
        << "the flash differs at " << FirstDifference(back.flash, original_.flash);
    EXPECT_TRUE(back.emmc == original_.emmc) << "eMMC files:" << FilesDifference(original_.emmc, back.emmc);
    EXPECT_FALSE(back.marker) << "the marker stands";

    // The next update runs as on a box never cut.
    EXPECT_EQ(Run("--reboot"), UPDT_OK);
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerCutRecovery, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

}  // namespace
