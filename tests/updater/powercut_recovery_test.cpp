// The way back by hand after a power cut, as docs/patch-directory.md ("Putting the old boot media
// back by hand") gives it: the real `updater` is cut on the simulated appliance, the box reboots,
// the documentation's own command blocks (read from the document, so that the test and the text
// cannot drift apart) are pasted as they stand into an interactive shell, bash and sh, the
// simulated kernel reboots where the document says so, the rest of the blocks are pasted; then the
// whole flash image and every eMMC file must be the original ones, the marker gone, only the
// partitions that did not hold their dumps erased, and the next run of the update ends as on a box
// never cut. With a changed eMMC copy or dump, or a failing erase or write, a pasted block ends
// non-zero and nothing changes after its first failure.
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "powercut_util.h"

namespace {

using namespace powercut;

constexpr const char *kSection = "### Putting the old boot media back by hand";
// Code lines of a block inside a numbered step: the step's 3 spaces and the block's 4.
constexpr const char *kCodeIndent = "       ";
constexpr const char *kEmmcNow = "/sweep/sda4.now";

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

// The interactive shells a block is pasted into, without their start-up files.
std::vector<std::string> ShellArgv(const std::string &shell)
{
    if (shell == "bash")
        return {"/bin/bash", "--norc", "-i"};
    return {"/bin/sh", "-i"};
}

// The partitions of the flash by device, in the platform's order.
const std::pair<const char *, const char *> kPartitions[] = {{"mtd0", "RedBoot"},        {"mtd1", "zImage"},
                                                             {"mtd2", "rd.gz"},          {"mtd3", "vendor"},
                                                             {"mtd4", "RedBoot Config"}, {"mtd5", "FIS Directory"}};

// The devices a journal erases.
std::set<std::string> Erased(const std::string &journal)
{
    std::set<std::string> out;
    for (const auto &[device, name] : kPartitions) {
        if (journal.find(std::string(device) + " MEMERASE ") != std::string::npos)
            out.insert(device);
    }
    return out;
}

// The journal's requests that change the flash (unlock, erase, write, directory entry) after its
// first failing request, or in the whole journal when no request failed.
std::vector<std::string> ChangesAfterFailure(const std::string &journal)
{
    std::vector<std::string> lines = Lines(journal);
    const std::regex failed("-> -\\d+$");
    const auto first =
        std::find_if(lines.begin(), lines.end(), [&](const std::string &l) { return std::regex_search(l, failed); });
    const std::regex change(" (MEMUNLOCK|MEMERASE|WRITE|FISENTRY) ");
    std::vector<std::string> out;
    for (auto it = first == lines.end() ? lines.begin() : first + 1; it != lines.end(); ++it) {
        if (std::regex_search(*it, change))
            out.push_back(*it);
    }
    return out;
}

std::string Joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += "\n  " + l;
    return out;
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

// What a pasted block left: its status as the shell saw it (-1 when the shell printed none),
// what the shell printed, and the simulated kernel's journal of the paste.
struct Pasted {
    int status = -1;
    std::string out, err, journal;
};

// The boot media as a test compares them: the whole flash image, the eMMC boot partition's
// bytes, whether the marker stands.
struct Media {
    std::string flash, emmc;
    bool marker = false;
};

// The appliance cut at one of kCases, and the blocks pasted there.
class Recovery : public Appliance {
  protected:
    virtual const Case &cut() const = 0;
    const Sweep &sweep() const override { return kSweeps[cut().sweep]; }

    void SetUp() override
    {
        Appliance::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        blocks_ = RecoveryBlocks();
        ASSERT_EQ(blocks_.size(), 4u) << "the section's blocks: the set-up, before the reboot, the reboot, after it";
        ASSERT_EQ(blocks_[2], "reboot\n");
    }

    // The cut: after (or inside) the chosen request of the run with the sweep's fault.
    void Cut()
    {
        const Case &c = cut();
        const Sweep &s = sweep();
        ASSERT_EQ(Run(s.fault), s.status);
        const size_t k = FindRequest(Lines(approot::ReadFile(kJournal)), c.request, c.last);
        ASSERT_NE(k, 0u) << "no request " << c.request;
        Restore();
        ASSERT_EQ(Run(std::string(s.fault) + " --cut " + std::to_string(k) + c.step), kCutStatus);
        const State cutState = Capture(s.emmc);
        ASSERT_TRUE(cutState.marker) << "the cut left no marker";
        ASSERT_TRUE(cutState.flash != original_.flash || cutState.emmc != original_.emmc) << "the cut changed nothing";
    }

    // text pasted whole into the shell on the box booted again (with the kernel's options),
    // then `echo "status=$?"`.
    static Pasted Paste(const std::string &shell, const std::string &options, const std::string &text)
    {
        const approot::Captured c =
            RunCapturing("--reboot " + options, ShellArgv(shell), text + "echo \"status=$?\"\n");
        Pasted p{.out = c.out, .err = c.err, .journal = approot::ReadFile(kJournal)};
        const size_t at = c.out.rfind("status=");
        if (at != std::string::npos)
            p.status = atoi(c.out.c_str() + at + 7);
        return p;
    }

    Media Now() const
    {
        UnmountBoot();
        Media m;
        m.flash = approot::ReadFile(kFlash);
        if (sweep().emmc) {
            // The device itself, past its page cache.
            EXPECT_EQ(
                Sh(std::string("dd if=") + kEmmcDevice + " of=" + kEmmcNow + " bs=1M iflag=direct 2>/dev/null").status,
                0);
            m.emmc = approot::ReadFile(kEmmcNow);
        }
        m.marker = approot::Exists(kMarker);
        return m;
    }

    // The devices among these whose recorded extent (the old directory's) holds other bytes in
    // flash than in the original flash: the partitions that do not hold their dumps.
    std::set<std::string> Differing(const std::string &flash, const std::set<std::string> &devices) const
    {
        std::set<std::string> out;
        const std::vector<Row> rows = Directory(original_.flash.substr(kDirectoryAt, kDirectorySize));
        for (const auto &[device, name] : kPartitions) {
            if (devices.count(device) == 0)
                continue;
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row &r) { return r.name == name; });
            if (row == rows.end()) {
                ADD_FAILURE() << "no row " << name << " in the old directory";
                continue;
            }
            if (flash.substr(row->base, row->size) != original_.flash.substr(row->base, row->size))
                out.insert(device);
        }
        return out;
    }

    std::vector<std::string> blocks_;
};

class PowerCutRecovery : public Recovery, public testing::WithParamInterface<std::tuple<Case, const char *>> {
  protected:
    const Case &cut() const override { return std::get<0>(GetParam()); }
};

TEST_P(PowerCutRecovery, TheDocumentedCommandsPutTheOldBootMediaBack)
{
    const std::string shell = std::get<1>(GetParam());
    const Sweep &s = sweep();
    ASSERT_NO_FATAL_FAILURE(Cut());
    const Media cutMedia = Now();

    // The set-up and the block before the reboot, the reboot, the set-up and the block after it,
    // each pasted whole.
    const Pasted before = Paste(shell, "", blocks_[0] + blocks_[1]);
    ASSERT_EQ(before.status, 0) << before.out << before.err;
    EXPECT_EQ(Erased(before.journal), Differing(cutMedia.flash, {"mtd5"}))
        << "the directory is written exactly when it does not hold its dump:\n"
        << before.journal;
    const Media between = Now();
    const Pasted after = Paste(shell, "", blocks_[0] + blocks_[3]);
    ASSERT_EQ(after.status, 0) << after.out << after.err;
    const State back = Capture(s.emmc);
    EXPECT_TRUE(back.flash == original_.flash)
        << "the flash differs at " << FirstDifference(back.flash, original_.flash);
    EXPECT_TRUE(back.emmc == original_.emmc) << "eMMC files:" << FilesDifference(original_.emmc, back.emmc);
    EXPECT_FALSE(back.marker) << "the marker stands";

    // Only the partitions that did not hold their dumps were erased and written; the boot
    // loader and its configuration, which this update did not change, were left alone.
    EXPECT_EQ(Erased(after.journal), Differing(between.flash, {"mtd0", "mtd1", "mtd2", "mtd3", "mtd4"}))
        << after.journal;
    const bool carriesLoader =
        std::any_of(s.images.begin(), s.images.end(), [](const std::string &i) { return i.rfind("RedBoot", 0) == 0; });
    for (const char *device : {"mtd0", "mtd4"}) {
        if (device == std::string("mtd0") && carriesLoader)
            continue;
        EXPECT_EQ(after.journal.find(std::string(device) + " MEMERASE "), std::string::npos) << after.journal;
        EXPECT_EQ(after.journal.find(std::string(device) + " WRITE "), std::string::npos) << after.journal;
    }

    // The next update runs as on a box never cut.
    EXPECT_EQ(Run("--reboot"), UPDT_OK);
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerCutRecovery,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values("bash", "sh")),
                         [](const testing::TestParamInfo<std::tuple<Case, const char *>> &p) {
                             return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param);
                         });

// A block that fails part of the way.
struct Failure {
    const char *name;
    size_t cut;           // the cut: a row of kCases
    const char *shell;    // bash or sh
    bool afterReboot;     // the set-up and the block after the reboot, pasted after the ones before it and
                          // the reboot; else the set-up and the block before the reboot
    const char *damage;   // a backup of which one byte is changed before the paste ("" none)
    const char *fault;    // the simulated kernel's fault during the paste ("" none)
    const char *command;  // pasted after the set-up instead of the block ("" the block)
    bool emmcPutBack;     // the eMMC files go back before the failure
    bool flashErased;     // the failing step follows an erase of the flash
};

void PrintTo(const Failure &f, std::ostream *os) { *os << f.name; }

const Failure kFailures[] = {
    {.name = "ChangedEmmcCopy",
     .cut = 0,
     .shell = "bash",
     .afterReboot = false,
     .damage = "/volume1/vantb@ckup/zImage",
     .fault = "",
     .command = "",
     .emmcPutBack = false,
     .flashErased = false},
    {.name = "ChangedDumpBeforeTheReboot",
     .cut = 1,
     .shell = "sh",
     .afterReboot = false,
     .damage = "/var/lib/vantupdate/b@ckup/mtd_zImage",
     .fault = "",
     .command = "",
     .emmcPutBack = false,
     .flashErased = false},
    {.name = "ChangedDumpAfterTheReboot",
     .cut = 2,
     .shell = "bash",
     .afterReboot = true,
     .damage = "/var/lib/vantupdate/b@ckup/mtd_vendor",
     .fault = "",
     .command = "",
     .emmcPutBack = false,
     .flashErased = false},
    {.name = "PutChecksItsDump",
     .cut = 2,
     .shell = "sh",
     .afterReboot = true,
     .damage = "/var/lib/vantupdate/b@ckup/mtd_zImage",
     .fault = "",
     .command = "put /dev/mtd1 zImage\n",
     .emmcPutBack = false,
     .flashErased = false},
    {.name = "FailingEraseOfTheDirectory",
     .cut = 1,
     .shell = "sh",
     .afterReboot = false,
     .damage = "",
     .fault = "--fault MEMERASE:mtd5:1:5",
     .command = "",
     .emmcPutBack = true,
     .flashErased = false},
    {.name = "FailingErase",
     .cut = 2,
     .shell = "bash",
     .afterReboot = true,
     .damage = "",
     .fault = "--fault MEMERASE:any:1:5",
     .command = "",
     .emmcPutBack = false,
     .flashErased = false},
    {.name = "FailingWrite",
     .cut = 4,
     .shell = "sh",
     .afterReboot = true,
     .damage = "",
     .fault = "--fault WRITE:any:1:5",
     .command = "",
     .emmcPutBack = false,
     .flashErased = true},
};

class PowerCutRecoveryFails : public Recovery, public testing::WithParamInterface<Failure> {
  protected:
    const Case &cut() const override { return kCases[GetParam().cut]; }
};

TEST_P(PowerCutRecoveryFails, TheBlockEndsNonZeroAndChangesNothingAfterTheFailure)
{
    const Failure &f = GetParam();
    ASSERT_NO_FATAL_FAILURE(Cut());
    if (f.afterReboot) {
        const Pasted first = Paste(f.shell, "", blocks_[0] + blocks_[1]);
        ASSERT_EQ(first.status, 0) << first.out << first.err;
    }
    if (*f.damage != '\0') {
        std::string bytes = approot::ReadFile(f.damage);
        ASSERT_FALSE(bytes.empty()) << f.damage;
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
        ASSERT_TRUE(approot::WriteFile(f.damage, bytes));
    }
    const Media before = Now();
    const std::string block = *f.command != '\0' ? f.command : blocks_[f.afterReboot ? 3 : 1];

    const Pasted p = Paste(f.shell, f.fault, blocks_[0] + block);
    EXPECT_NE(p.status, 0) << p.out << p.err;
    EXPECT_NE(p.status, -1) << "the shell printed no status:\n" << p.out << p.err;
    if (*f.damage != '\0') {
        EXPECT_NE(p.out.find("FAILED"), std::string::npos) << p.out << p.err;
    }
    EXPECT_EQ(ChangesAfterFailure(p.journal), std::vector<std::string>{})
        << "changes to the flash after the first failure:" << Joined(ChangesAfterFailure(p.journal));
    const Media after = Now();
    if (!f.flashErased) {
        EXPECT_TRUE(after.flash == before.flash)
            << "the flash differs at " << FirstDifference(after.flash, before.flash);
    }
    if (!f.emmcPutBack) {
        EXPECT_TRUE(after.emmc == before.emmc) << "the eMMC boot partition changed";
    }
    EXPECT_TRUE(after.marker) << "the marker was removed";
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerCutRecoveryFails, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<Failure> &p) { return std::string(p.param.name); });

}  // namespace
