// The flash backup, write, verification and rollback on the simulated flash: the order of the
// device requests, the written layout, the attempts, the copy and read-back loops, the restore
// of the whole flash image, and a hostile patch directory name. The flash starts locked, so a
// write or a restore that skips an unlock fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "flash_test_util.h"
#include "sim_test_util.h"

namespace {

using flashtest::Requests;
using simk::SimEnv;

constexpr const char *kPatchDir = "/volume1/upd@te";
// The flash dumps' folder, root's own, beside the marker of an unfinished update.
constexpr const char *kBackupDir = "/var/lib/vantupdate/b@ckup";
constexpr uint32_t kFlash = 0x400000;

struct Image {
    const char *file;
    size_t size;
};

// The four-row plan: RedBoot grows by four blocks, taken from rd.gz (3) and zImage (1).
const std::vector<Image> kFourRows = {
    {"RedBoot.msys", 0x80000}, {"zImage", 0x100000}, {"rd.bin", 0x100000}, {"vendor", 0x30000}};
// One row without a block move.
const std::vector<Image> kVendorOnly = {{"vendor", 0x30000}};

std::vector<uint8_t> Bytes(const std::vector<Image> &images, const char *file)
{
    uint8_t seed = 10;
    for (const Image &im : images) {
        if (strcmp(im.file, file) == 0)
            return flashtest::ImageBytes(seed, im.size);
        ++seed;
    }
    return {};
}

void WritePatch(const std::string &dir, const std::vector<Image> &images)
{
    ASSERT_EQ(approot::RunCaptured({"/bin/mkdir", "-p", dir}).status, 0);
    for (const Image &im : images) {
        const std::vector<uint8_t> b = Bytes(images, im.file);
        ASSERT_TRUE(approot::WriteFile(dir + "/" + im.file, std::string(b.begin(), b.end())));
    }
}

// Writes the patch, loads the working state and plans (expecting result); the directory read
// before any write.
std::vector<FIS_ENTRY> Plan(const std::vector<Image> &images, const std::string &dir = kPatchDir, int result = 0)
{
    WritePatch(dir, images);
    EXPECT_TRUE(flashtest::LoadFlashTables(dir.c_str()));
    std::vector<FIS_ENTRY> rows = flashtest::ReadDirectory();
    EXPECT_EQ(rows.size(), 6u);
    EXPECT_EQ(UPDTInitPatchInfo(rows.data(), static_cast<int>(rows.size())), result);
    return rows;
}

std::vector<std::string> Erases(uint32_t size)
{
    std::vector<std::string> out;
    char b[96];
    const uint32_t tail = size % 0x80000;
    for (uint32_t off = 0; off < size - tail; off += 0x80000) {
        snprintf(b, sizeof b, "MEMERASE start=0x%x length=0x80000 -> 0", off);
        out.push_back(b);
    }
    for (uint32_t off = size - tail; off < size; off += 0x10000) {
        snprintf(b, sizeof b, "MEMERASE start=0x%x length=0x10000 -> 0", off);
        out.push_back(b);
    }
    return out;
}

// The requests of one written row: resize, unlock, erase, then (after the write) its entry.
void AddRow(std::vector<std::string> &out, int mtd, const char *name, uint32_t start, uint32_t size, uint32_t datalen)
{
    char b[160];
    const std::string dev = "mtd" + std::to_string(mtd) + " ";
    snprintf(b, sizeof b, "PARTSIZE start=0x%x size=0x%x -> 0", start, size);
    out.push_back(dev + b);
    snprintf(b, sizeof b, "MEMUNLOCK start=0x0 length=0x%x -> 0", size);
    out.push_back(dev + b);
    for (const std::string &e : Erases(size))
        out.push_back(dev + e);
    snprintf(b, sizeof b, "mtd5 FISENTRY name=%s start=0x%x size=0x%x datalen=0x%x -> 0", name, start, size, datalen);
    out.push_back(b);
}

// The FIS partition as it must read: the entries of the default layout, the given ones
// replaced, then erased flash.
std::vector<uint8_t> Directory(const std::vector<simk::FisRecord> &changed)
{
    std::vector<uint8_t> dir(0x10000, 0xFF);
    const simk::FlashLayout l = simk::DefaultLayout();
    for (size_t i = 0; i < l.parts.size(); ++i) {
        simk::FisRecord r{.name = l.parts[i].name,
                          .flash_base = l.parts[i].offset,
                          .mem_base = 0,
                          .size = l.parts[i].size,
                          .entry_point = 0,
                          .data_length = l.parts[i].datalen};
        for (const simk::FisRecord &c : changed) {
            if (c.name == r.name)
                r = c;
        }
        const std::vector<uint8_t> e = simk::EncodeFisEntry(r);
        memcpy(&dir[i * 256], e.data(), e.size());
    }
    return dir;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t> &v, uint32_t from, uint32_t len)
{
    return std::vector<uint8_t>(v.begin() + from, v.begin() + from + len);
}

// Backup, then the write; the order of the flash requests and the layout written.
TEST(FlashWrite, OrderAndLayoutOfASuccessfulWrite)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = LockedSimConfig();
    RunSim(cfg, [](SimEnv &env) {
        const std::vector<uint8_t> original = env.kernel.ReadImage(0, kFlash);
        std::vector<FIS_ENTRY> rows = Plan(kFourRows);
        env.kernel.ClearJournal();
        ASSERT_EQ(UPDTBackupOldPartition(rows.data(), 6), 0);
        EXPECT_EQ(approot::ReadFile("/tmp/update.progress").substr(0, 5), "P:55:");
        ASSERT_EQ(UPDTDoPatch(rows.data(), 6), 0);
        EXPECT_EQ(approot::ReadFile("/tmp/update.progress").substr(0, 6), "P:100:");

        std::vector<std::string> expected = {"- SYNCFS path=/var/lib/vantupdate/b@ckup -> 0"};
        AddRow(expected, 0, "RedBoot", 0x0, 0x80000, 0x80000);
        AddRow(expected, 1, "zImage", 0x80000, 0x190000, 0x100000);
        AddRow(expected, 2, "rd.gz", 0x210000, 0x1A0000, 0x100000);
        AddRow(expected, 3, "vendor", 0x3B0000, 0x30000, 0x30000);
        EXPECT_EQ(Requests(env, {"SYNCFS", "PARTSIZE", "MEMUNLOCK", "MEMERASE", "FISENTRY"}), expected);
        EXPECT_TRUE(env.Logged("UPDTDoPatch: skip updating [RedBoot Config]"));
        EXPECT_TRUE(env.Logged("UPDTDoPatch: Finish updating [rd.gz]"));

        // Every dump is its partition as it was, in root's own folder beside the marker; nothing
        // is written into the patch directory.
        const simk::FlashLayout l = simk::DefaultLayout();
        for (const simk::PartitionSpec &p : l.parts) {
            const std::string dump = approot::ReadFile(std::string(kBackupDir) + "/mtd_" + p.name);
            EXPECT_TRUE(std::vector<uint8_t>(dump.begin(), dump.end()) == Slice(original, p.offset, p.size)) << p.name;
        }
        for (const char *folder : {"/var/lib/vantupdate", kBackupDir}) {
            struct stat st {};
            ASSERT_EQ(lstat(folder, &st), 0) << folder;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
            EXPECT_EQ(st.st_uid, 0u) << folder;
        }
        EXPECT_FALSE(approot::Exists(std::string(kPatchDir) + "/b@ckup"));
        // The entries equal the plan, the images lie at their starts with erased flash behind
        // them, and the rest is as before.
        const std::vector<uint8_t> now = env.kernel.ReadImage(0, kFlash);
        EXPECT_TRUE(Slice(now, 0x3F0000, 0x10000) == Directory({{"RedBoot", 0x0, 0, 0x80000, 0, 0x80000},
                                                                {"zImage", 0x80000, 0, 0x190000, 0, 0x100000},
                                                                {"rd.gz", 0x210000, 0, 0x1A0000, 0, 0x100000},
                                                                {"vendor", 0x3B0000, 0, 0x30000, 0, 0x30000}}));
        struct Placed {
            const char *file;
            uint32_t start, size;
        };
        for (const Placed &p : {Placed{.file = "RedBoot.msys", .start = 0, .size = 0x80000},
                                Placed{.file = "zImage", .start = 0x80000, .size = 0x190000},
                                Placed{.file = "rd.bin", .start = 0x210000, .size = 0x1A0000},
                                Placed{.file = "vendor", .start = 0x3B0000, .size = 0x30000}}) {
            const std::vector<uint8_t> img = Bytes(kFourRows, p.file);
            EXPECT_TRUE(Slice(now, p.start, static_cast<uint32_t>(img.size())) == img) << p.file;
            const uint32_t rest = p.size - static_cast<uint32_t>(img.size());
            EXPECT_TRUE(Slice(now, p.start + p.size - rest, rest) == std::vector<uint8_t>(rest, 0xFF)) << p.file;
        }
        EXPECT_TRUE(Slice(now, 0x3E0000, 0x10000) == Slice(original, 0x3E0000, 0x10000)) << "RedBoot Config";
        EXPECT_FALSE(env.kernel.Locked(0)) << "nothing re-locks the flash";
        EXPECT_TRUE(env.kernel.Locked(4) && env.kernel.Locked(5)) << "rows not written stay locked";
    });
}

struct AttemptCase {
    const char *name;
    std::vector<simk::Fault> faults;
    std::vector<simk::ReadBackFault> readbacks;
    std::map<int, uint32_t> erasesize;  // MEMGETINFO's answer for a device
    int result;
    std::vector<const char *> logged;
    bool erases;  // some erase request reached the device
};

TEST(FlashWrite, AttemptsAsATable)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const char *again = "Try to Erase MTD Partition(/dev/mtd3), [1/3]...";
    const char *three = "Try to Update [/dev/mtd3] 3 counts failed ...";
    const std::vector<AttemptCase> cases = {
        {.name = "an erase fails on attempt 0",
         .faults = {{.request = "MEMERASE", .device = 3, .nth = 1, .err = EIO, .times = 1}},
         .readbacks = {},
         .erasesize = {},
         .result = 0,
         .logged = {"Try to Erase MTD Partition(/dev/mtd3), [0/3]...",
                    "UPDTDoPatch: VANTMTDErasePartitionRange() 0 - 65536 fail", again},
         .erases = true},
        {.name = "a write fails on attempt 0",
         .faults = {{.request = "WRITE", .device = 3, .nth = 1, .err = EIO, .times = 1}},
         .readbacks = {},
         .erasesize = {},
         .result = 0,
         .logged = {"write file [/dev/mtd3] error: (5)", again},
         .erases = true},
        {.name = "the read-back differs on attempt 0",
         .faults = {},
         .readbacks = {{.device = 3, .nth = 2, .offset = 0x100}},
         .erasesize = {},
         .result = 0,
         .logged = {"compare file [/volume1/upd@te/vendor] vs [/dev/mtd3] error at offset 0x0", again},
         .erases = true},
        {.name = "the unlock fails on attempt 0",
         .faults = {{.request = "MEMUNLOCK", .device = 3, .nth = 1, .err = EIO, .times = 1}},
         .readbacks = {},
         .erasesize = {},
         .result = 0,
         .logged = {"UPDTDoPatch: unlock [/dev/mtd3] fail", "Try to Erase MTD Partition(/dev/mtd3), [1/3]..."},
         .erases = true},
        {.name = "an erase fails on every attempt",
         .faults = {{.request = "MEMERASE", .device = 3, .nth = 1, .err = EIO, .times = 100}},
         .readbacks = {},
         .erasesize = {},
         .result = -1,
         .logged = {"Try to Erase MTD Partition(/dev/mtd3), [2/3]...", three},
         .erases = true},
        {.name = "a write fails on every attempt",
         .faults = {{.request = "WRITE", .device = 3, .nth = 1, .err = EIO, .times = 3}},
         .readbacks = {},
         .erasesize = {},
         .result = -1,
         .logged = {three},
         .erases = true},
        {.name = "the read-back differs on every attempt",
         .faults = {},
         .readbacks = {{.device = 3, .nth = 2, .offset = 0x100},
                       {.device = 3, .nth = 4, .offset = 0x100},
                       {.device = 3, .nth = 6, .offset = 0x100}},
         .erasesize = {},
         .result = -1,
         .logged = {three},
         .erases = true},
        {.name = "the unlock fails on every attempt",
         .faults = {{.request = "MEMUNLOCK", .device = 3, .nth = 1, .err = EIO, .times = 3}},
         .readbacks = {},
         .erasesize = {},
         .result = -1,
         .logged = {three},
         .erases = false},
        {.name = "no erase block divides the tail",
         .faults = {},
         .readbacks = {},
         .erasesize = {{3, 0x20000}},
         .result = -1,
         .logged = {"UPDTDoPatch: VANTMTDErasePartition() fail, Erase MTD rest of size fail !!", three},
         .erases = false},
        {.name = "an erase size of 0",
         .faults = {},
         .readbacks = {},
         .erasesize = {{3, 0}},
         .result = -1,
         .logged = {"ERROR!! Erase Size Per Cycle Smaller Than Flash Minimal Erase Size!!",
                    "Try to Update [/dev/mtd3] 0 counts failed ..."},
         .erases = false},
        {.name = "an erase size above 512 KiB",
         .faults = {},
         .readbacks = {},
         .erasesize = {{3, 0x100000}},
         .result = -1,
         .logged = {"ERROR!! Erase Size Per Cycle Smaller Than Flash Minimal Erase Size!!",
                    "Try to Update [/dev/mtd3] 0 counts failed ..."},
         .erases = false},
    };
    for (const AttemptCase &c : cases) {
        SCOPED_TRACE(c.name);
        simk::Config cfg = LockedSimConfig();
        cfg.faults = c.faults;
        cfg.readbacks = c.readbacks;
        cfg.reported_erase_size = c.erasesize;
        RunSim(cfg, [&](SimEnv &env) {
            std::vector<FIS_ENTRY> rows = Plan(kVendorOnly);
            EXPECT_EQ(UPDTDoPatch(rows.data(), 6), c.result);
            for (const char *line : c.logged)
                EXPECT_TRUE(env.Logged(line)) << line;
            const std::vector<std::string> fis = Requests(env, {"FISENTRY"});
            EXPECT_EQ(fis.size(), c.result == 0 ? 1u : 0u) << "the entry is rewritten only after a verified write";
            EXPECT_EQ(!Requests(env, {"MEMERASE"}).empty(), c.erases);
            for (const simk::JournalEntry &e : env.kernel.Journal()) {
                EXPECT_TRUE(e.device != "mtd0" && e.device != "mtd1" && e.device != "mtd2")
                    << "unmarked rows: " << e.Line();
            }
            if (c.result == 0) {
                const std::vector<uint8_t> img = Bytes(kVendorOnly, "vendor");
                EXPECT_TRUE(env.kernel.ReadImage(0x3B0000, 0x30000) == img);
            }
        });
    }
}

TEST(FlashWrite, CopyAndVerifyLoops)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(LockedSimConfig(), [](SimEnv &env) {
        // An image that shrank after the plan is written and verified in full.
        std::vector<FIS_ENTRY> rows = Plan(kVendorOnly);
        ASSERT_EQ(truncate("/volume1/upd@te/vendor", 0x20000), 0);
        EXPECT_EQ(UPDTDoPatch(rows.data(), 6), 0);
        EXPECT_TRUE(env.Logged("read file [/volume1/upd@te/vendor] only 131072 bytes, 196608 bytes needed"));
        // The last progress value: 60 + (5 x 0x30000 erased + 0x20000 written + 0x20000 read back)
        // x 40 / (7.7 x 0x30000 planned), truncated: 60 + 1245184 x 40 / 1513881 = 92.
        EXPECT_EQ(approot::ReadFile("/tmp/update.progress").substr(0, 5), "P:92:");
        const std::vector<uint8_t> img = Bytes(kVendorOnly, "vendor");
        const std::vector<uint8_t> now = env.kernel.ReadImage(0x3B0000, 0x30000);
        EXPECT_TRUE(Slice(now, 0, 0x20000) == Slice(img, 0, 0x20000));
        EXPECT_TRUE(Slice(now, 0x20000, 0x10000) == std::vector<uint8_t>(0x10000, 0xFF));

        // A difference in the second round of 8 KiB.
        std::string file(img.begin(), img.begin() + 0x4000);
        file[9000] = static_cast<char>(file[9000] ^ 0x40);
        ASSERT_TRUE(approot::WriteFile("/tmp/img", file));
        EXPECT_EQ(UPDTVerifyFile("/tmp/img", "/dev/mtd3", 0x4000, 8192), -1);
        EXPECT_TRUE(env.Logged("compare file [/tmp/img] vs [/dev/mtd3] error at offset 0x8192"));

        EXPECT_EQ(UPDTCopyFile(nullptr, "/dev/mtd3", 1, 16), -1);
        EXPECT_EQ(UPDTCopyFile("/tmp/img", "/dev/mtd3", 0, 16), -1);
        EXPECT_EQ(UPDTCopyFile("/tmp/img", "/dev/mtd3", 1, 0), -1);
        EXPECT_EQ(UPDTVerifyFile("/tmp/img", nullptr, 1, 16), -1);
        EXPECT_EQ(UPDTCopyFile("/tmp/none", "/dev/mtd3", 1, 16), -1);
        EXPECT_TRUE(env.Logged("open [/tmp/none] error: (2) No such file or directory."));
        EXPECT_EQ(UPDTVerifyFile("/tmp/img", "/dev/none", 1, 16), -1);
    });
}

// An image whose length is not a multiple of the 8 KiB read-back round: its last, short round is
// compared too. A byte that reads back wrong there uses up the attempt; the next one writes the
// image again.
TEST(FlashWrite, ShortLastRoundIsCompared)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const std::vector<Image> shortImage = {{"vendor", 0x2A123}};
    simk::Config cfg = LockedSimConfig();
    // The second read-only open of /dev/mtd3 is attempt 0's read-back; 0x2A100 lies in its last
    // round, which starts at 0x2A000 (172032) and holds 0x123 bytes.
    cfg.readbacks.push_back({.device = 3, .nth = 2, .offset = 0x2A100});
    RunSim(cfg, [&](SimEnv &env) {
        std::vector<FIS_ENTRY> rows = Plan(shortImage);
        EXPECT_EQ(UPDTDoPatch(rows.data(), 6), 0);
        EXPECT_TRUE(env.Logged("compare file [/volume1/upd@te/vendor] vs [/dev/mtd3] error at offset 0x172032"));
        EXPECT_TRUE(env.Logged("Try to Erase MTD Partition(/dev/mtd3), [1/3]..."));
        const std::vector<uint8_t> img = Bytes(shortImage, "vendor");
        EXPECT_TRUE(env.kernel.ReadImage(0x3B0000, 0x2A123) == img);

        // The same through the loop alone: one byte off in a short last round of 300 bytes.
        std::string file(img.begin(), img.begin() + 0x2000 + 300);
        ASSERT_TRUE(approot::WriteFile("/tmp/img", file));
        EXPECT_EQ(UPDTVerifyFile("/tmp/img", "/dev/mtd3", 0x2000 + 300, 8192), 0);
        file[0x2000 + 299] = static_cast<char>(file[0x2000 + 299] ^ 0x01);
        ASSERT_TRUE(approot::WriteFile("/tmp/img", file));
        EXPECT_EQ(UPDTVerifyFile("/tmp/img", "/dev/mtd3", 0x2000 + 300, 8192), -1);
        EXPECT_TRUE(env.Logged("compare file [/tmp/img] vs [/dev/mtd3] error at offset 0x8192"));
    });
}

// A flash device whose reads hand back at most 512 bytes each: the read-back reads every 8 KiB
// round whole before it compares it, so the first attempt verifies the image it wrote.
TEST(FlashWrite, ReadBackTakesShortReadsUntilTheRoundIsWhole)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = LockedSimConfig();
    cfg.short_reads[3] = 512;
    RunSim(cfg, [&](SimEnv &env) {
        std::vector<FIS_ENTRY> rows = Plan(kVendorOnly);
        env.kernel.ClearJournal();
        EXPECT_EQ(UPDTDoPatch(rows.data(), 6), 0);
        EXPECT_FALSE(env.Logged("compare file")) << "no round compared before it was read whole";
        EXPECT_FALSE(env.Logged("[1/3]")) << "the first attempt verified";
        EXPECT_TRUE(env.kernel.ReadImage(0x3B0000, 0x30000) == Bytes(kVendorOnly, "vendor"));
        size_t shortReads = 0;
        for (const simk::JournalEntry &e : env.kernel.Journal())
            shortReads += e.request == "READ" && e.device == "mtd3" && e.result == 512;
        EXPECT_EQ(shortReads, 0x30000u / 512) << "every read of the read-back was short";
    });
}

// Rows to be written whose images are all empty make a progress total of 0: the progress shows
// 60 and nothing divides by it; an empty image cannot be written, so every attempt fails. (The
// plan refuses such a row; the write is driven here by the table as planned.)
TEST(FlashWrite, EmptyImagesGiveProgress60)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(LockedSimConfig(), [](SimEnv &env) {
        std::vector<FIS_ENTRY> rows = Plan({{"vendor", 0}}, kPatchDir, -1);
        EXPECT_EQ(g_updtFlash.flashPatch[3].fneedupdate, 1);
        EXPECT_EQ(UPDTDoPatch(rows.data(), 6), -1);
        EXPECT_EQ(approot::ReadFile("/tmp/update.progress").substr(0, 5), "P:60:");
        EXPECT_TRUE(env.Logged("Try to Update [/dev/mtd3] 3 counts failed ..."));
    });
}

struct RestoreCase {
    const char *name;
    const std::vector<Image> *images;
    int failing;  // mtd whose writes fail on every attempt
};

// A write that fails at any marked row (the first write of each of the three attempts) is
// rolled back: the whole flash as it was.
TEST(FlashRestore, WholeImageAfterAFailureAtEachRow)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const std::vector<Image> exactFit = {{"zImage", 0x1A0000}};
    const RestoreCase cases[] = {
        {.name = "block move, RedBoot fails", .images = &kFourRows, .failing = 0},
        {.name = "block move, zImage fails", .images = &kFourRows, .failing = 1},
        {.name = "block move, rd.gz fails", .images = &kFourRows, .failing = 2},
        {.name = "block move, vendor fails", .images = &kFourRows, .failing = 3},
        {.name = "no move, vendor fails", .images = &kVendorOnly, .failing = 3},
        {.name = "no move, zImage fails", .images = &exactFit, .failing = 1},
    };
    for (const RestoreCase &c : cases) {
        SCOPED_TRACE(c.name);
        simk::Config cfg = LockedSimConfig();
        cfg.faults.push_back({.request = "WRITE", .device = c.failing, .nth = 1, .err = EIO, .times = 3});
        cfg.watched_files = {"/tmp/update.progress"};
        RunSim(cfg, [&](SimEnv &env) {
            const std::vector<uint8_t> original = env.kernel.ReadImage(0, kFlash);
            std::vector<FIS_ENTRY> rows = Plan(*c.images);
            ASSERT_EQ(UPDTBackupOldPartition(rows.data(), 6), 0);
            EXPECT_EQ(UPDTDoPatch(rows.data(), 6), -1);
            env.kernel.ClearJournal();
            EXPECT_EQ(UPDTRollBack(rows.data(), 6), 0);
            EXPECT_TRUE(Requests(env, {"FILEWRITE"}).empty()) << "the rollback writes no progress";
            EXPECT_FALSE(Requests(env, {"MEMERASE"}).empty()) << "it erases and writes again";
            EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == original) << "the flash is as before, byte for byte";
            EXPECT_EQ(flashtest::ReadDirectory().size(), 6u);
        });
    }
}

// The restore of one row fails: its dump is no longer the one made (unreadable, or its bytes
// or its length changed since). That row is not touched (no erase, no write: it keeps what the
// write left, and its new entry); the other rows are restored; -1.
TEST(FlashRestore, OneFailingRowDoesNotStopTheOthers)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    struct Tamper {
        const char *name;
        const char *command;
    };
    const std::string dump = std::string(kBackupDir) + "/mtd_zImage";
    const Tamper tampers[] = {
        {.name = "replaced by a folder", .command = "rm \"$D\" && mkdir \"$D\""},
        {.name = "one byte changed", .command = "printf Z | dd of=\"$D\" bs=1 seek=4096 conv=notrunc status=none"},
        {.name = "one byte more", .command = "printf Z >> \"$D\""},
    };
    for (const Tamper &t : tampers) {
        SCOPED_TRACE(t.name);
        simk::Config cfg = LockedSimConfig();
        cfg.faults.push_back({.request = "WRITE", .device = 2, .nth = 1, .err = EIO, .times = 3});
        RunSim(cfg, [&](SimEnv &env) {
            const std::vector<uint8_t> original = env.kernel.ReadImage(0, kFlash);
            std::vector<FIS_ENTRY> rows = Plan(kFourRows);
            ASSERT_EQ(UPDTBackupOldPartition(rows.data(), 6), 0);
            ASSERT_EQ(system(("D='" + dump + "'; " + t.command).c_str()), 0);
            EXPECT_EQ(UPDTDoPatch(rows.data(), 6), -1);
            env.kernel.ClearJournal();
            EXPECT_EQ(UPDTRollBack(rows.data(), 6), -1);
            EXPECT_TRUE(env.Logged("UPDTRollBack: fail to restore [zImage]"));
            EXPECT_FALSE(env.Logged("restore [/dev/mtd1] from its dump"));
            EXPECT_TRUE(env.Logged("restore [/dev/mtd2] from its dump"));
            for (const simk::JournalEntry &e : env.kernel.Journal()) {
                EXPECT_FALSE(e.device == "mtd1" && (e.request == "MEMERASE" || e.request == "WRITE"))
                    << "the row whose dump failed its check is not touched: " << e.Line();
            }
            const std::vector<uint8_t> now = env.kernel.ReadImage(0, kFlash);
            EXPECT_TRUE(Slice(now, 0, 0x40000) == Slice(original, 0, 0x40000)) << "RedBoot";
            EXPECT_TRUE(Slice(now, 0x1E0000, 0x210000) == Slice(original, 0x1E0000, 0x210000))
                << "rd.gz, vendor, RedBoot Config";
            // zImage's old extent as the write left it: the new boot loader's second half (its
            // restore erased only the old extent of RedBoot), the new zImage, then erased flash.
            const std::vector<uint8_t> loader = Bytes(kFourRows, "RedBoot.msys");
            const std::vector<uint8_t> kernel = Bytes(kFourRows, "zImage");
            EXPECT_TRUE(Slice(now, 0x40000, 0x40000) == Slice(loader, 0x40000, 0x40000));
            EXPECT_TRUE(Slice(now, 0x80000, 0x100000) == kernel);
            EXPECT_TRUE(Slice(now, 0x180000, 0x60000) == std::vector<uint8_t>(0x60000, 0xFF));
            const std::vector<FIS_ENTRY> dir = flashtest::ReadDirectory();
            ASSERT_EQ(dir.size(), 6u);
            for (int i : {0, 2, 3, 4, 5})
                EXPECT_EQ(0, memcmp(&dir[i], &rows[i], sizeof(FIS_ENTRY))) << i;
            EXPECT_EQ(dir[1].flash_base, 0x80000u) << "zImage keeps the entry the write gave it";
            EXPECT_EQ(dir[1].size, 0x190000u);
        });
    }
}

// A patch directory named with a blank, quotes, ";" and "$(...)": backed up (into root's own
// folder, nothing into the patch directory) and restored, and nothing else runs.
TEST(FlashRestore, HostilePatchDirectoryName)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = LockedSimConfig();
    cfg.faults.push_back({.request = "WRITE", .device = 3, .nth = 1, .err = EIO, .times = 3});
    RunSim(cfg, [](SimEnv &env) {
        const std::string dir = "/volume1/a b'c\"d;e$(touch /tmp/pwned)`touch /tmp/pwned2`";
        const std::vector<uint8_t> original = env.kernel.ReadImage(0, kFlash);
        std::vector<FIS_ENTRY> rows = Plan(kVendorOnly, dir);
        ASSERT_EQ(UPDTBackupOldPartition(rows.data(), 6), 0);
        EXPECT_TRUE(approot::Exists(std::string(kBackupDir) + "/mtd_RedBoot Config"));
        EXPECT_FALSE(approot::Exists(dir + "/b@ckup"));
        EXPECT_EQ(UPDTDoPatch(rows.data(), 6), -1);
        EXPECT_EQ(UPDTRollBack(rows.data(), 6), 0);
        EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == original);
        EXPECT_FALSE(approot::Exists("/tmp/pwned"));
        EXPECT_FALSE(approot::Exists("/tmp/pwned2"));

        // An image path that does not fit its buffer fails the check of the lines and the write,
        // and nothing reaches the flash; the dumps do not depend on the patch directory.
        // 249 bytes: the folder fits the settings, "<folder>/vendor" (256 bytes) no path buffer.
        const std::string longDir = "/volume1/" + std::string(240, 'x');
        rows = Plan(kVendorOnly, longDir);
        ASSERT_EQ(UPDTBackupOldPartition(rows.data(), 6), 0);
        EXPECT_FALSE(approot::Exists(longDir + "/b@ckup"));
        EXPECT_EQ(UPDTCheckFlashLines(rows.data(), 6), -1);
        EXPECT_TRUE(env.Logged("cannot be formed"));
        env.kernel.ClearJournal();
        EXPECT_EQ(UPDTDoPatch(rows.data(), 6), -1);
        EXPECT_TRUE(env.Logged("the path of image [vendor] does not fit"));
        EXPECT_TRUE(Requests(env, {"PARTSIZE", "MEMUNLOCK", "MEMERASE", "WRITE", "FISENTRY"}).empty());
        EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == original);
    });
}

}  // namespace
