// Power cuts during the MTD step: the step runs as its own program (flash_step_probe) on the
// simulated kernel, which kills it right after its K-th journaled request; the flash is then
// checked as the next boot finds it. An uncut run gives the number N of requests; every K
// from 1 to N is cut once (the cases split the Ks between them).
//
// What is asserted, by where the cut falls:
// - before the first erase: the flash is untouched, and a rerun after a reboot succeeds;
// - from the first erase on (the rollback included): "b@ckup" holds the six partitions as they
//   were, and writing each dump at its extent rebuilds the original image byte for byte;
// - after the last directory entry of a completed write: the directory parses, its extents lie
//   inside the flash without overlap, written partitions hold their new images, the others
//   their old content.
// Not recoverable in place (classified and printed, not asserted): a cut inside RedBoot's erase
// or write (the boot loader itself is gone), a cut between the rows or inside a row (partitions
// resized in the directory but not yet written, or the reverse), and a cut inside a directory
// rewrite. These need the dumps of "b@ckup", which the first group of checks proves complete.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "flash_test_util.h"
#include "sim_test_util.h"
#include "updater_codes.h"

namespace {

constexpr const char *kPatchDir = "/volume1/upd@te";
constexpr const char *kOriginal = "/flash/orig.img";
constexpr const char *kImage = "/flash/flash.img";
constexpr const char *kJournal = "/flash/journal";
constexpr int kChunks = 4;

struct Image {
    const char *file;
    size_t size;
    const char *part;
};

// RedBoot grows by one block taken from rd.gz; zImage moves; vendor and the rest stay.
const Image kImages[] = {
    {"RedBoot.msys", 0x50000, "RedBoot"}, {"zImage", 0x20000, "zImage"}, {"rd.bin", 0x20000, "rd.gz"}};

std::string Read(const std::string &path) { return approot::ReadFile(path); }

approot::Captured RunStep(const std::string &extra)
{
    unlink(kJournal);
    // The flash starts locked at every boot: the write and the rollback unlock what they change.
    std::vector<std::string> argv = {VANT_SIMKERNEL_PROGRAM, "--image", kImage, "--journal", kJournal, "--locked"};
    for (size_t at = 0; !extra.empty() && at != std::string::npos;) {
        const size_t next = extra.find(' ', at);
        argv.push_back(extra.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next == std::string::npos ? next : next + 1;
    }
    argv.push_back("--");
    argv.push_back(VANT_FLASH_STEP_PROBE);
    argv.push_back(kPatchDir);
    return approot::RunCaptured(argv);
}

std::vector<std::string> JournalLines()
{
    std::vector<std::string> out;
    const std::string j = Read(kJournal);
    for (size_t at = 0; at < j.size();) {
        const size_t nl = j.find('\n', at);
        out.push_back(j.substr(at, nl - at));
        at = nl == std::string::npos ? j.size() : nl + 1;
    }
    return out;
}

// 1-based index of the first (last) journal line containing text, 0 when none.
size_t First(const std::vector<std::string> &lines, const std::string &text)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos)
            return i + 1;
    }
    return 0;
}
size_t Last(const std::vector<std::string> &lines, const std::string &text)
{
    for (size_t i = lines.size(); i > 0; --i) {
        if (lines[i - 1].find(text) != std::string::npos)
            return i;
    }
    return 0;
}

uint32_t Le32(const std::string &s, size_t at)
{
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// The dumps of "b@ckup" equal the partitions as they were, and rebuild the original image.
void CheckDumps(const std::string &original, const std::string &now)
{
    std::string rebuilt = now;
    for (const simk::PartitionSpec &p : simk::DefaultLayout().parts) {
        const std::string dump = Read(std::string(kPatchDir) + "/b@ckup/mtd_" + p.name);
        ASSERT_EQ(dump.size(), p.size) << p.name;
        EXPECT_TRUE(dump == original.substr(p.offset, p.size)) << p.name;
        rebuilt.replace(p.offset, p.size, dump);
    }
    EXPECT_TRUE(rebuilt == original) << "the dumps rebuild the flash";
}

// After a completed write: the directory, its extents and the partitions' content.
void CheckWritten(const std::string &original, const std::string &now)
{
    const std::string dir = now.substr(0x3F0000, 0x10000);
    std::vector<std::pair<uint32_t, uint32_t>> extents;
    std::map<std::string, std::pair<uint32_t, uint32_t>> byName;
    for (size_t off = 0; off + 256 <= dir.size() && static_cast<uint8_t>(dir[off]) != 0xFF; off += 256) {
        const std::string name(dir.c_str() + off, strnlen(dir.c_str() + off, 16));
        const uint32_t base = Le32(dir, off + 16), size = Le32(dir, off + 24);
        EXPECT_LE(uint64_t{base} + size, 0x400000u) << name;
        extents.push_back({base, size});
        byName[name] = {base, size};
    }
    ASSERT_EQ(extents.size(), 6u);
    std::sort(extents.begin(), extents.end());
    for (size_t i = 1; i < extents.size(); ++i) {
        EXPECT_LE(extents[i - 1].first + extents[i - 1].second, extents[i].first) << "extents overlap";
    }
    uint8_t seed = 10;
    for (const Image &im : kImages) {
        const std::vector<uint8_t> img = flashtest::ImageBytes(seed++, im.size);
        const uint32_t base = byName[im.part].first;
        EXPECT_TRUE(now.compare(base, img.size(), std::string(img.begin(), img.end())) == 0) << im.part;
    }
    for (const char *kept : {"vendor", "RedBoot Config"}) {
        const auto e = byName[kept];
        EXPECT_TRUE(now.compare(e.first, e.second, original, e.first, e.second) == 0) << kept;
    }
}

struct Sweep {
    const char *name;
    const char *fault;  // simkernel options of the run ("" for none)
    int status;         // exit status of the uncut run
};

void PrintTo(const Sweep &s, std::ostream *os) { *os << s.name; }

class FlashPowerCut : public testing::TestWithParam<std::tuple<Sweep, int>> {};

TEST_P(FlashPowerCut, EveryCutLeavesARecoverableFlash)
{
    SKIP_IF_EMULATED();
    const Sweep sweep = std::get<0>(GetParam());
    const int chunk = std::get<1>(GetParam());
    ASSERT_EQ(approot::RunCaptured({"/bin/mkdir", "-p", "/flash", kPatchDir}).status, 0);
    uint8_t seed = 10;
    for (const Image &im : kImages) {
        const std::vector<uint8_t> b = flashtest::ImageBytes(seed++, im.size);
        ASSERT_TRUE(approot::WriteFile(std::string(kPatchDir) + "/" + im.file, std::string(b.begin(), b.end())));
    }
    ASSERT_EQ(approot::RunCaptured({VANT_SIMKERNEL_PROGRAM, "--image", kOriginal, "--build", "--", "/bin/true"}).status,
              0);
    const std::string original = Read(kOriginal);
    ASSERT_EQ(original.size(), 0x400000u);

    // The uncut run.
    ASSERT_TRUE(approot::WriteFile(kImage, original));
    const approot::Captured uncut = RunStep(sweep.fault);
    ASSERT_EQ(uncut.status, sweep.status) << uncut.err;
    const std::string final = Read(kImage);
    const std::vector<std::string> lines = JournalLines();
    const size_t n = lines.size();
    const size_t firstErase = First(lines, " MEMERASE ");
    const size_t lastEntry = Last(lines, " FISENTRY ");
    const size_t bootErase = First(lines, "mtd0 MEMERASE"), bootEntry = First(lines, "FISENTRY name=RedBoot ");
    ASSERT_GT(firstErase, 0u);
    ASSERT_GE(n, lastEntry);
    if (sweep.status == 0)
        CheckWritten(original, final);

    std::map<std::string, int> classes;
    for (size_t k = static_cast<size_t>(chunk) + 1; k <= n; k += kChunks) {
        SCOPED_TRACE("cut after request " + std::to_string(k) + ": " + lines[k - 1]);
        ASSERT_EQ(system("rm -rf /volume1/upd@te/b@ckup"), 0);
        ASSERT_TRUE(approot::WriteFile(kImage, original));
        const approot::Captured cut =
            RunStep(std::string(sweep.fault) + (sweep.fault[0] ? " " : "") + "--cut " + std::to_string(k));
        ASSERT_EQ(cut.status, 137) << "killed by the cut";
        const std::string now = Read(kImage);
        if (k < firstErase) {
            classes["before the first erase"]++;
            EXPECT_TRUE(now == original) << "the flash is untouched";
            const approot::Captured rerun =
                RunStep(std::string(sweep.fault) + (sweep.fault[0] ? " " : "") + "--reboot");
            EXPECT_EQ(rerun.status, sweep.status) << "a rerun after the reboot";
            EXPECT_TRUE(Read(kImage) == final) << "and it writes what an uncut run writes";
            continue;
        }
        CheckDumps(original, now);
        if (sweep.status == 0 && k >= lastEntry) {
            classes["after the write"]++;
            CheckWritten(original, now);
        } else if (bootErase != 0 && k >= bootErase && k < bootEntry) {
            classes["inside RedBoot's erase or write (not recoverable in place)"]++;
        } else if (lines[k - 1].find(" FISENTRY ") != std::string::npos) {
            classes["right after a directory rewrite (not recoverable in place)"]++;
        } else {
            classes["inside or between the other rows (not recoverable in place)"]++;
        }
    }
    for (const auto &c : classes)
        printf("%s: %d cuts\n", c.first.c_str(), c.second);
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, FlashPowerCut,
    testing::Combine(testing::Values(Sweep{"Write", "", UPDT_OK},
                                     Sweep{"Rollback", "--fault WRITE:mtd2:1:5:3", UPDT_ERR_FLASH_WRITE}),
                     testing::Range(0, kChunks)),
    [](const testing::TestParamInfo<std::tuple<Sweep, int>> &p) {
        return std::string(std::get<0>(p.param).name) + "Chunk" + std::to_string(std::get<1>(p.param));
    });

}  // namespace
