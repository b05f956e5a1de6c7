// The eight-partition flash variant on the simulated kernel's eight-partition driver: the
// layout, the plan against the 967 flash units, the format, the write with and without a
// re-partition, the rollback to the byte-identical flash, and the refusals that keep the flash
// untouched.
#include <dirent.h>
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
#include "updater_flash_msys.h"
#include "updater_flash_table.h"
#include "updater_flash_write.h"
#include "updater_settings.h"

namespace {

using flashtest::Requests;
using simk::SimEnv;

constexpr const char *kPatchDir = "/volume1/upd@te";
// The dumps' folder, root's own beside the marker of an unfinished update, whatever the patch
// directory.
constexpr const char *kBackupDir = "/var/lib/vantupdate/b@ckup";
constexpr uint32_t B = 16384;
constexpr uint32_t kFlash = 967 * B;

// The caller's working table: the driver's eight partitions with their image files.
const PATCHINFO kEightRows[8] = {
    {"u-boot", "u-boot.bin"}, {"u-boot-env", "env.bin"}, {"kernel", "kernel.bin"}, {"rootfs", "rootfs.bin"},
    {"vendor", "vendor.bin"}, {"config", "config.bin"},  {"logs", "logs.bin"},     {"spare", "spare.bin"},
};
const UPDT_MTD_DEVICE kEightDevices[9] = {
    {"u-boot", "/dev/mtd0"}, {"u-boot-env", "/dev/mtd1"}, {"kernel", "/dev/mtd2"},
    {"rootfs", "/dev/mtd3"}, {"vendor", "/dev/mtd4"},     {"config", "/dev/mtd5"},
    {"logs", "/dev/mtd6"},   {"spare", "/dev/mtd7"},      {nullptr, nullptr},
};

simk::Config EightPartitionConfig()
{
    simk::Config c;
    c.layout = simk::EightPartitionLayout();
    return c;
}

// The working tables as a caller of the variant fills them, the patch directory (the working
// directory) at dir holding the given images.
void Load(const std::map<std::string, std::vector<uint8_t>> &images, const std::string &dir = kPatchDir)
{
    ASSERT_EQ(approot::RunCaptured({"/bin/mkdir", "-p", dir}).status, 0);
    for (const auto &[file, bytes] : images)
        ASSERT_TRUE(approot::WriteFile(dir + "/" + file, std::string(bytes.begin(), bytes.end())));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_NE(getcwd(g_updtSettings.patchDir, sizeof(g_updtSettings.patchDir)), nullptr);
    UPDTResetFlashState();
    memcpy(g_updtFlash.flashPatch, kEightRows, sizeof(kEightRows));
    g_updtFlash.flashPatchCount = 8;
    memcpy(g_updtFlash.mtdDevice, kEightDevices, sizeof(kEightDevices));
    g_updtSettings.groupUpdate = 0;
}

// The layout as read by the variant (eight rows expected).
std::vector<FIS_ENTRY> Layout()
{
    std::vector<FIS_ENTRY> rows(8);
    EXPECT_EQ(UPDTMSysGetPartitionInfo(rows.data()), 8);
    return rows;
}

// Offset after the last byte that is not 0xFF.
uint32_t DataLength(const std::vector<uint8_t> &flash, uint32_t offset, uint32_t size)
{
    uint32_t n = size;
    while (n > 0 && flash[offset + n - 1] == 0xFF)
        --n;
    return n;
}

uint32_t Blocks(uint64_t bytes) { return static_cast<uint32_t>((bytes + B - 1) / B); }

// The devices that were written to, in order, each once.
std::vector<std::string> WrittenDevices(SimEnv &env)
{
    std::vector<std::string> out;
    for (const simk::JournalEntry &e : env.kernel.Journal()) {
        if (e.request == "WRITE" && (out.empty() || out.back() != e.device))
            out.push_back(e.device);
    }
    return out;
}

void Put(std::vector<uint8_t> &flash, uint32_t at, const std::vector<uint8_t> &bytes)
{
    memcpy(flash.data() + at, bytes.data(), bytes.size());
}

std::vector<uint8_t> Slice(const std::vector<uint8_t> &v, uint32_t from, uint32_t len)
{
    return std::vector<uint8_t>(v.begin() + from, v.begin() + from + len);
}

// The flash after a format into the given block counts: row j's content (cut to its new size)
// at the start of its new place, erased flash everywhere else.
std::vector<uint8_t> Formatted(const std::vector<uint32_t> &blocks, const std::vector<std::vector<uint8_t>> &content)
{
    std::vector<uint8_t> flash(kFlash, 0xFF);
    uint32_t at = 0;
    for (size_t j = 0; j < blocks.size(); ++j) {
        const size_t n = std::min<size_t>(content[j].size(), size_t{blocks[j]} * B);
        memcpy(flash.data() + at, content[j].data(), n);
        at += blocks[j] * B;
    }
    return flash;
}

// Makes the dumps as a caller does: the backup step over the eight layout rows.
void Dump(std::vector<FIS_ENTRY> &rows) { ASSERT_EQ(UPDTBackupOldPartition(rows.data(), 8), 0); }

int OpenFlashDescriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = d ? readdir(d) : nullptr) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 && strncmp(target, "/dev/mtd", 8) == 0)
            ++n;
    }
    if (d)
        closedir(d);
    return n;
}

TEST(MSysLayout, EightRowsBackToBack)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(EightPartitionConfig(), [](SimEnv &env) {
        Load({});
        const std::vector<uint8_t> flash = env.kernel.ReadImage(0, kFlash);
        const simk::FlashLayout layout = simk::EightPartitionLayout();
        const std::vector<FIS_ENTRY> rows = Layout();
        uint32_t base = 0;
        for (int j = 0; j < 8; ++j) {
            SCOPED_TRACE(j);
            EXPECT_STREQ(rows[j].name, kEightRows[j].part);
            EXPECT_EQ(rows[j].flash_base, base);
            EXPECT_EQ(rows[j].size, layout.parts[j].size);
            EXPECT_EQ(rows[j].data_length, DataLength(flash, base, layout.parts[j].size));
            EXPECT_EQ(rows[j].mem_base, 0u);
            EXPECT_EQ(rows[j].entry_point, 0u);
            base += layout.parts[j].size;
        }
        EXPECT_EQ(base, kFlash);
        EXPECT_EQ(rows[7].data_length, 0u);
        EXPECT_EQ(Requests(env, {"LAYOUT"}).size(), 1u);

        // Part names: at most 15 characters, then a NUL; a null part gives an empty name.
        g_updtFlash.flashPatch[0].part = "a-name-longer-than-fifteen";
        g_updtFlash.flashPatch[1].part = nullptr;
        const std::vector<FIS_ENTRY> named = Layout();
        EXPECT_EQ(std::string(named[0].name, sizeof(named[0].name)), std::string("a-name-longer-t") + '\0');
        EXPECT_EQ(std::string(named[1].name, sizeof(named[1].name)), std::string(16, '\0'));

        env.kernel.AddFault(
            {.request = "LAYOUT", .device = 0, .nth = 3, .err = EIO, .times = 1});  // the third layout request
        std::vector<FIS_ENTRY> failed(8);
        EXPECT_EQ(UPDTMSysGetPartitionInfo(failed.data()), -1);
        EXPECT_TRUE(env.Logged("fail to get partition information, errno = 5"));
        EXPECT_EQ(OpenFlashDescriptors(), 0);
    });
}

// Fewer than eight rows, in the working table or given, are refused before any device is used.
TEST(MSysParameters, FewerThanEightRowsRefused)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(EightPartitionConfig(), [](SimEnv &env) {
        Load({{"kernel.bin", std::vector<uint8_t>(B, 1)}});
        std::vector<FIS_ENTRY> rows = Layout();
        Dump(rows);
        const std::vector<uint8_t> flash = env.kernel.ReadImage(0, kFlash);
        env.kernel.ClearJournal();
        int repartitioned = 1;
        const unsigned blocks[8] = {100, 100, 100, 100, 100, 100, 100, 100};
        struct Case {
            const char *name;
            int working;
            std::function<int()> call;
        };
        const std::vector<Case> cases = {
            {.name = "layout, seven working rows",
             .working = 7,
             .call = [&] { return UPDTMSysGetPartitionInfo(rows.data()); }},
            {.name = "layout, no rows", .working = 8, .call = [&] { return UPDTMSysGetPartitionInfo(nullptr); }},
            {.name = "plan, seven rows", .working = 8, .call = [&] { return UPDTMSysInitPatchInfo(rows.data(), 7); }},
            {.name = "plan, seven working rows",
             .working = 7,
             .call = [&] { return UPDTMSysInitPatchInfo(rows.data(), 8); }},
            {.name = "plan, no rows", .working = 8, .call = [&] { return UPDTMSysInitPatchInfo(nullptr, 8); }},
            {.name = "format, seven counts", .working = 8, .call = [&] { return UPDTMSysFormat(blocks, 7); }},
            {.name = "format, no counts", .working = 8, .call = [&] { return UPDTMSysFormat(nullptr, 8); }},
            {.name = "write, seven rows",
             .working = 8,
             .call = [&] { return UPDTMSysDoPatch(rows.data(), 7, &repartitioned); }},
            {.name = "write, seven working rows",
             .working = 7,
             .call = [&] { return UPDTMSysDoPatch(rows.data(), 8, &repartitioned); }},
            {.name = "write, no flag", .working = 8, .call = [&] { return UPDTMSysDoPatch(rows.data(), 8, nullptr); }},
            {.name = "rollback, seven rows", .working = 8, .call = [&] { return UPDTMSysRollBack(rows.data(), 7, 1); }},
            {.name = "rollback, seven working rows",
             .working = 7,
             .call = [&] { return UPDTMSysRollBack(rows.data(), 8, 1); }},
            {.name = "rollback, no rows", .working = 8, .call = [&] { return UPDTMSysRollBack(nullptr, 8, 1); }},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            g_updtFlash.flashPatchCount = c.working;
            const size_t before = env.Logs().size();
            EXPECT_EQ(c.call(), -1);
            const std::vector<std::string> &logs = env.Logs();
            ASSERT_EQ(logs.size(), before + 1);
            EXPECT_NE(logs.back().find("parameter error"), std::string::npos) << logs.back();
        }
        EXPECT_EQ(env.kernel.JournalText(), "");
        EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == flash);
    });
}

// The images and the kept rows' data together must fit in 967 units.
TEST(MSysPlan, WholeFlashCountsKeptRowsToo)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(EightPartitionConfig(), [](SimEnv &env) {
        Load({});
        const std::vector<uint8_t> flash = env.kernel.ReadImage(0, kFlash);
        const simk::FlashLayout layout = simk::EightPartitionLayout();
        // Blocks of the rows kept from the flash (all but kernel and rootfs).
        uint32_t kept = 0;
        for (int j : {0, 1, 4, 5, 6, 7})
            kept += Blocks(DataLength(flash, layout.parts[j].offset, layout.parts[j].size));
        const uint32_t rootfsBlocks = 967 - 256 - kept;
        struct Case {
            const char *name;
            size_t rootfsBytes;
            bool spareData;  // one byte of data in the kept, empty "spare"
            int result;
            uint32_t total;
        };
        const std::vector<Case> cases = {
            {.name = "exactly 967 blocks",
             .rootfsBytes = size_t{rootfsBlocks} * B,
             .spareData = false,
             .result = 0,
             .total = 967},
            {.name = "one byte more",
             .rootfsBytes = size_t{rootfsBlocks} * B + 1,
             .spareData = false,
             .result = -1,
             .total = 968},
            {.name = "a kept row's data",
             .rootfsBytes = size_t{rootfsBlocks} * B,
             .spareData = true,
             .result = -1,
             .total = 968},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            Load({{"kernel.bin", flashtest::ImageBytes(1, 256 * B)},
                  {"rootfs.bin", flashtest::ImageBytes(2, c.rootfsBytes)}});
            if (c.spareData) {
                const int fd = open("/dev/mtd7", O_WRONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(pwrite(fd, "\x5A", 1, 0), 1);
                close(fd);
            }
            const std::vector<FIS_ENTRY> rows = Layout();
            EXPECT_EQ(UPDTMSysInitPatchInfo(rows.data(), 8), c.result);
            EXPECT_EQ(gEraseBlockSize, B);
            EXPECT_TRUE(env.Logged("Available flash units = 967 blocks, eraseblock = 16384 bytes"));
            EXPECT_EQ(
                env.Logged("the binary size exceeds flash size limit(total = " + std::to_string(c.total) + " blocks)"),
                c.result != 0);
            // Taken rows: the image's length, marked; kept rows: the partition's data, unmarked.
            for (int j = 0; j < 8; ++j) {
                SCOPED_TRACE(j);
                const PATCHINFO &row = g_updtFlash.flashPatch[j];
                const bool taken = j == 2 || j == 3;
                const uint32_t datalen = j == 2   ? 256 * B
                                         : j == 3 ? static_cast<uint32_t>(c.rootfsBytes)
                                                  : rows[j].data_length;
                EXPECT_EQ(row.start, rows[j].flash_base);
                EXPECT_EQ(row.size, rows[j].size);
                EXPECT_EQ(row.datalen, datalen);
                EXPECT_EQ(row.balance, static_cast<int32_t>(rows[j].size / B) - static_cast<int32_t>(Blocks(datalen)));
                EXPECT_EQ(row.fneedupdate, taken ? 1 : 0);
                EXPECT_EQ(row.adjust, 0);
            }
            EXPECT_TRUE(env.Logged("file [u-boot.bin] not included in the patch package "));
        }
    });
}

TEST(MSysFormat, FormatsPartitionsAndClosesTheDeviceOnEveryPath)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(EightPartitionConfig(), [](SimEnv &env) {
        Load({});
        struct Case {
            const char *name;
            std::vector<unsigned> blocks;
            const char *fault;  // request failing once, at its nth call in this run
            unsigned nth;
            int result;
            const char *logged;
        };
        const std::vector<Case> cases = {
            {.name = "formatted",
             .blocks = {100, 100, 100, 100, 100, 100, 100, 267},
             .fault = nullptr,
             .nth = 0,
             .result = 0,
             .logged = nullptr},
            {.name = "format refused",
             .blocks = {1, 1, 1, 1, 1, 1, 1, 1},
             .fault = "FORMAT",
             .nth = 2,
             .result = -1,
             .logged = "failed to format, errno = 5"},
            {.name = "partition refused",
             .blocks = {1, 1, 1, 1, 1, 1, 1, 1},
             .fault = "PARTITION",
             .nth = 2,
             .result = -1,
             .logged = "failed to partition, errno = 5"},
            {.name = "more blocks than units",
             .blocks = {100, 100, 100, 100, 100, 100, 100, 268},
             .fault = nullptr,
             .nth = 0,
             .result = -1,
             .logged = "failed to partition, errno = 22"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            env.kernel.ClearJournal();
            if (c.fault != nullptr)
                env.kernel.AddFault({.request = c.fault, .device = 0, .nth = c.nth, .err = EIO, .times = 1});
            EXPECT_EQ(UPDTMSysFormat(c.blocks.data(), 8), c.result);
            if (c.logged != nullptr) {
                EXPECT_TRUE(env.Logged(c.logged));
            }
            EXPECT_EQ(OpenFlashDescriptors(), 0);
            EXPECT_EQ(Requests(env, {"FORMAT"}).at(0),
                      std::string("mtd0 FORMAT units=967 -> ") + (c.fault && !strcmp(c.fault, "FORMAT") ? "-5" : "0"));
        }
        // The first case's layout: erased flash, the windows back to back.
        const std::vector<FIS_ENTRY> rows = Layout();
        for (int j = 0; j < 8; ++j) {
            EXPECT_EQ(env.kernel.WindowOf(j).offset, uint64_t{100} * B * static_cast<uint64_t>(j));
            EXPECT_EQ(rows[j].size, (j == 7 ? 267u : 100u) * B);
        }
        std::vector<uint8_t> erased(kFlash, 0xFF);
        EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == erased);
    });
}

// Without a negative balance only the marked rows are written, in place; the progress of row j
// is 65 + 5j whatever was skipped before it.
TEST(MSysWrite, OnlyMarkedRowsWithoutARepartition)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(EightPartitionConfig(), [](SimEnv &env) {
        const std::vector<uint8_t> kernel = flashtest::ImageBytes(3, 200 * B + 100);
        const std::vector<uint8_t> config = flashtest::ImageBytes(4, 1000);
        Load({{"kernel.bin", kernel}, {"config.bin", config}});
        std::vector<FIS_ENTRY> rows = Layout();
        ASSERT_EQ(UPDTMSysInitPatchInfo(rows.data(), 8), 0);
        std::vector<uint8_t> expected = env.kernel.ReadImage(0, kFlash);
        env.kernel.ClearJournal();
        int repartitioned = 0;
        ASSERT_EQ(UPDTMSysDoPatch(rows.data(), 8, &repartitioned), 0);
        EXPECT_EQ(repartitioned, 0);
        EXPECT_EQ(Requests(env, {"FORMAT", "PARTITION"}).size(), 0u);
        EXPECT_EQ(WrittenDevices(env), (std::vector<std::string>{"mtd2", "mtd5"}));
        // Writes land as written over what the partition held.
        Put(expected, rows[2].flash_base, kernel);
        Put(expected, rows[5].flash_base, config);
        EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == expected);
        EXPECT_EQ(approot::ReadFile("/tmp/update.progress").substr(0, 5), "P:90:");
        EXPECT_TRUE(env.Logged("UPDTMSysDoPatch: skip updating [u-boot]"));
        EXPECT_TRUE(env.Logged("UPDTMSysDoPatch: Finish updating [config]"));
        EXPECT_TRUE(env.Logged("szCmd=[/bin/dd if='/volume1/upd@te/kernel.bin' of='/dev/mtd2' bs=16384]"));
    });
}

// With *repartitioned 1 on entry every row is written: the images, and the other rows from
// their dumps.
TEST(MSysWrite, RepartitionedOnEntryWritesEveryRow)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(EightPartitionConfig(), [](SimEnv &env) {
        const std::vector<uint8_t> kernel = flashtest::ImageBytes(5, 100 * B);
        Load({{"kernel.bin", kernel}});
        std::vector<FIS_ENTRY> rows = Layout();
        ASSERT_EQ(UPDTMSysInitPatchInfo(rows.data(), 8), 0);
        Dump(rows);
        std::vector<uint8_t> expected = env.kernel.ReadImage(0, kFlash);
        env.kernel.ClearJournal();
        int repartitioned = 1;
        ASSERT_EQ(UPDTMSysDoPatch(rows.data(), 8, &repartitioned), 0);
        EXPECT_EQ(repartitioned, 1);
        EXPECT_EQ(Requests(env, {"FORMAT", "PARTITION"}).size(), 0u);
        EXPECT_EQ(WrittenDevices(env),
                  (std::vector<std::string>{"mtd0", "mtd1", "mtd2", "mtd3", "mtd4", "mtd5", "mtd6", "mtd7"}));
        Put(expected, rows[2].flash_base, kernel);
        EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == expected);
        EXPECT_EQ(approot::ReadFile("/tmp/update.progress").substr(0, 6), "P:100:");
        EXPECT_TRUE(
            env.Logged("szCmd=[/bin/dd if='/var/lib/vantupdate/b@ckup/mtd_spare' of='/dev/mtd7' bs=16384 count=119]"));
    });
}

// An image that does not fit: the flash is formatted into the moved sizes and every row is
// rewritten at its new place, a row without an image from its dump (also the one that gave its
// blocks away); the rollback then brings back the whole flash byte for byte.
TEST(MSysWrite, RepartitionThenRollbackToTheOriginalFlash)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(EightPartitionConfig(), [](SimEnv &env) {
        // The kernel needs 259 blocks of its 256; "logs" has the most to spare (124 blocks).
        const std::vector<uint8_t> kernel = flashtest::ImageBytes(6, 258 * B + 1);
        const std::vector<uint8_t> config = flashtest::ImageBytes(7, 3 * B);
        Load({{"kernel.bin", kernel}, {"config.bin", config}});
        const std::vector<uint8_t> original = env.kernel.ReadImage(0, kFlash);
        std::vector<FIS_ENTRY> rows = Layout();
        ASSERT_EQ(UPDTMSysInitPatchInfo(rows.data(), 8), 0);
        ASSERT_EQ(g_updtFlash.flashPatch[2].balance, -3);
        Dump(rows);
        env.kernel.ClearJournal();
        int repartitioned = 0;
        ASSERT_EQ(UPDTMSysDoPatch(rows.data(), 8, &repartitioned), 0);
        EXPECT_EQ(repartitioned, 1);
        EXPECT_TRUE(env.Logged("NEED RE-PARTITION!!"));
        EXPECT_EQ(Requests(env, {"FORMAT", "PARTITION"}),
                  (std::vector<std::string>{"mtd0 FORMAT units=967 -> 0",
                                            "mtd0 PARTITION blocks=32,8,259,400,16,8,125,119 -> 0"}));
        EXPECT_EQ(WrittenDevices(env),
                  (std::vector<std::string>{"mtd0", "mtd1", "mtd2", "mtd3", "mtd4", "mtd5", "mtd6", "mtd7"}));
        const std::vector<uint32_t> moved = {32, 8, 259, 400, 16, 8, 125, 119};
        std::vector<std::vector<uint8_t>> content;
        for (int j = 0; j < 8; ++j)
            content.push_back(Slice(original, rows[j].flash_base, rows[j].size));
        content[2] = kernel;
        content[5] = config;
        EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == Formatted(moved, content));
        uint64_t at = 0;
        for (int j = 0; j < 8; ++j) {
            EXPECT_EQ(env.kernel.WindowOf(j).offset, at) << j;
            at += uint64_t{moved[j]} * B;
        }

        env.kernel.ClearJournal();
        ASSERT_EQ(UPDTMSysRollBack(rows.data(), 8, repartitioned), 0);
        EXPECT_EQ(Requests(env, {"FORMAT", "PARTITION"}),
                  (std::vector<std::string>{"mtd0 FORMAT units=967 -> 0",
                                            "mtd0 PARTITION blocks=32,8,256,400,16,8,128,119 -> 0"}));
        EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == original);
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(env.kernel.WindowOf(j).offset, rows[j].flash_base) << j;
        EXPECT_EQ(approot::ReadFile("/tmp/update.progress").substr(0, 6), "P:100:");
        EXPECT_TRUE(env.Logged("UPDTMSysRollBack: Finish updating [spare]"));
    });
}

// A re-partition that fails after the format wiped the flash: the flag tells the caller, whose
// rollback lays out the old partitions and brings the whole flash back.
TEST(MSysWrite, FailedRepartitionIsRolledBack)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = EightPartitionConfig();
    cfg.faults.push_back({.request = "PARTITION", .device = 0, .nth = 1, .err = EIO, .times = 1});
    RunSim(cfg, [](SimEnv &env) {
        Load({{"kernel.bin", flashtest::ImageBytes(12, 258 * B + 1)}});
        const std::vector<uint8_t> original = env.kernel.ReadImage(0, kFlash);
        std::vector<FIS_ENTRY> rows = Layout();
        ASSERT_EQ(UPDTMSysInitPatchInfo(rows.data(), 8), 0);
        Dump(rows);
        int repartitioned = 0;
        EXPECT_EQ(UPDTMSysDoPatch(rows.data(), 8, &repartitioned), -1);
        EXPECT_EQ(repartitioned, 1);
        EXPECT_TRUE(env.Logged("fail to resize"));
        EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == std::vector<uint8_t>(kFlash, 0xFF));
        ASSERT_EQ(UPDTMSysRollBack(rows.data(), 8, repartitioned), 0);
        EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == original);
    });
}

// Nothing is wiped before every source is known to be there: the write and the rollback refuse
// naming the missing file, with the flash untouched.
TEST(MSysWrite, MissingSourceRefusedBeforeAnythingIsWiped)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    struct Case {
        const char *name;
        const char *remove;  // file removed after the dumps (of the patch directory when relative)
        bool folder;         // and a folder made in its place
        bool groupUpdate;
        bool rollback;
        const char *logged;
    };
    const std::vector<Case> cases = {
        {.name = "a dump for the write",
         .remove = "/var/lib/vantupdate/b@ckup/mtd_logs",
         .folder = false,
         .groupUpdate = false,
         .rollback = false,
         .logged = "failed to update. [/var/lib/vantupdate/b@ckup/mtd_logs] does not exist"},
        {.name = "an image in a group update",
         .remove = nullptr,
         .folder = false,
         .groupUpdate = true,
         .rollback = false,
         .logged = "failed to update. [/volume1/upd@te/u-boot.bin] does not exist"},
        {.name = "a dump for the rollback",
         .remove = "/var/lib/vantupdate/b@ckup/mtd_spare",
         .folder = false,
         .groupUpdate = false,
         .rollback = true,
         .logged = "failed to roll back. [/var/lib/vantupdate/b@ckup/mtd_spare] does not exist"},
        {.name = "a dump that is a folder",
         .remove = "/var/lib/vantupdate/b@ckup/mtd_vendor",
         .folder = true,
         .groupUpdate = false,
         .rollback = true,
         .logged = "failed to roll back. [/var/lib/vantupdate/b@ckup/mtd_vendor] does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunSim(EightPartitionConfig(), [&](SimEnv &env) {
            Load({{"kernel.bin", flashtest::ImageBytes(8, 258 * B + 1)}});
            std::vector<FIS_ENTRY> rows = Layout();
            ASSERT_EQ(UPDTMSysInitPatchInfo(rows.data(), 8), 0);
            Dump(rows);
            if (c.remove != nullptr) {
                const std::string path = c.remove[0] == '/' ? c.remove : std::string(kPatchDir) + "/" + c.remove;
                ASSERT_EQ(approot::RunCaptured({"/bin/rm", "-f", path}).status, 0);
                if (c.folder) {
                    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                }
            }
            g_updtSettings.groupUpdate = c.groupUpdate ? 1 : 0;
            const std::vector<uint8_t> flash = env.kernel.ReadImage(0, kFlash);
            env.kernel.ClearJournal();
            int repartitioned = 0;
            EXPECT_EQ(
                c.rollback ? UPDTMSysRollBack(rows.data(), 8, 1) : UPDTMSysDoPatch(rows.data(), 8, &repartitioned), -1);
            EXPECT_EQ(repartitioned, 0);
            EXPECT_TRUE(env.Logged(c.logged));
            EXPECT_EQ(Requests(env, {"FORMAT", "PARTITION", "WRITE"}).size(), 0u);
            EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == flash);
        });
    }
}

// A fixed partition keeps its size whatever blocks the moves give it: an image one block too
// big for "vendor" is refused before the format wipes the flash, also in a group update,
// which has no dumps to bring config, logs and spare back.
TEST(MSysWrite, ImageThatCannotFitRefusedBeforeTheFormat)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    for (const bool group : {false, true}) {
        SCOPED_TRACE(group ? "group update" : "update with dumps");
        RunSim(EightPartitionConfig(), [&](SimEnv &env) {
            Load({{"vendor.bin", flashtest::ImageBytes(9, 16 * B + 1)}});
            std::vector<FIS_ENTRY> rows = Layout();
            ASSERT_EQ(UPDTMSysInitPatchInfo(rows.data(), 8), 0);
            ASSERT_EQ(g_updtFlash.flashPatch[4].balance, -1);
            if (!group)
                Dump(rows);
            g_updtSettings.groupUpdate = group ? 1 : 0;
            if (group) {
                // A group update needs every image: the others are the partitions as they are.
                for (int j = 0; j < 8; ++j) {
                    if (j != 4) {
                        const std::vector<uint8_t> part = env.kernel.ReadImage(rows[j].flash_base, rows[j].size);
                        ASSERT_TRUE(approot::WriteFile(std::string(kPatchDir) + "/" + kEightRows[j].file,
                                                       std::string(part.begin(), part.end())));
                    }
                }
            }
            const std::vector<uint8_t> flash = env.kernel.ReadImage(0, kFlash);
            env.kernel.ClearJournal();
            int repartitioned = 0;
            EXPECT_EQ(UPDTMSysDoPatch(rows.data(), 8, &repartitioned), -1);
            EXPECT_EQ(repartitioned, 0);
            EXPECT_TRUE(env.Logged("image [/volume1/upd@te/vendor.bin] (262145 bytes) does not fit partition 4 "
                                   "[vendor] (262144 bytes)"));
            EXPECT_EQ(Requests(env, {"FORMAT", "PARTITION", "WRITE"}).size(), 0u);
            EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == flash) << "the whole flash";
        });
    }
}

// A failed dd does not stop the rollback: every other partition is restored, and the result
// is -1.
TEST(MSysRollBack, GoesOnAfterAFailedPartition)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(EightPartitionConfig(), [](SimEnv &env) {
        const std::vector<uint8_t> original = env.kernel.ReadImage(0, kFlash);
        Load({{"kernel.bin", flashtest::ImageBytes(9, 100 * B)}, {"logs.bin", flashtest::ImageBytes(10, 20 * B)}});
        std::vector<FIS_ENTRY> rows = Layout();
        ASSERT_EQ(UPDTMSysInitPatchInfo(rows.data(), 8), 0);
        Dump(rows);
        int repartitioned = 0;
        ASSERT_EQ(UPDTMSysDoPatch(rows.data(), 8, &repartitioned), 0);
        ASSERT_EQ(repartitioned, 0);
        // The kernel's partition refuses its next write: the rollback's first there.
        unsigned written = 0;
        for (const simk::JournalEntry &e : env.kernel.Journal())
            written += e.request == "WRITE" && e.device == "mtd2";
        env.kernel.AddFault({.request = "WRITE", .device = 2, .nth = written + 1, .err = EIO, .times = 1});
        env.kernel.ClearJournal();
        EXPECT_EQ(UPDTMSysRollBack(rows.data(), 8, repartitioned), -1);
        EXPECT_TRUE(env.Logged("UPDTMSysRollBack: fail to restore [kernel]"));
        EXPECT_EQ(WrittenDevices(env),
                  (std::vector<std::string>{"mtd0", "mtd1", "mtd2", "mtd3", "mtd4", "mtd5", "mtd6", "mtd7"}));
        // All but the kernel's partition are the original again (logs included).
        std::vector<uint8_t> expected = original;
        const std::vector<uint8_t> now = env.kernel.ReadImage(0, kFlash);
        Put(expected, rows[2].flash_base, Slice(now, rows[2].flash_base, rows[2].size));
        EXPECT_TRUE(now == expected);
        EXPECT_FALSE(Slice(now, rows[2].flash_base, rows[2].size) == Slice(original, rows[2].flash_base, rows[2].size));
    });
}

// Quoting: a patch directory named to break a shell line writes and rolls back like any other
// (its dumps in root's own folder, nothing in the patch directory); one too long for the
// command buffer fails the write before anything is written, and the rollback, which reads
// the dumps alone, does not depend on it.
TEST(MSysWrite, HostilePatchDirectoryName)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(EightPartitionConfig(), [](SimEnv &env) {
        const std::string dir = "/volume1/a b'c\"d;e$(touch /tmp/pwned)`touch /tmp/pwned2`";
        const std::vector<uint8_t> original = env.kernel.ReadImage(0, kFlash);
        Load({{"kernel.bin", flashtest::ImageBytes(11, 258 * B + 1)}}, dir);
        std::vector<FIS_ENTRY> rows = Layout();
        ASSERT_EQ(UPDTMSysInitPatchInfo(rows.data(), 8), 0);
        Dump(rows);
        for (const FIS_ENTRY &row : rows) {
            const std::string name(row.name, strnlen(row.name, sizeof(row.name)));
            const std::string dump = approot::ReadFile(std::string(kBackupDir) + "/mtd_" + name);
            EXPECT_TRUE(std::vector<uint8_t>(dump.begin(), dump.end()) == Slice(original, row.flash_base, row.size))
                << name;
        }
        EXPECT_FALSE(approot::Exists(dir + "/b@ckup"));
        int repartitioned = 0;
        ASSERT_EQ(UPDTMSysDoPatch(rows.data(), 8, &repartitioned), 0);
        EXPECT_EQ(repartitioned, 1);
        ASSERT_EQ(UPDTMSysRollBack(rows.data(), 8, repartitioned), 0);
        EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == original);
        EXPECT_FALSE(approot::Exists("/tmp/pwned"));
        EXPECT_FALSE(approot::Exists("/tmp/pwned2"));

        // The image path fits its buffer, the dd command that writes it does not.
        const std::string longDir = "/volume1/" + std::string(215, 'x');
        Load({{"kernel.bin", flashtest::ImageBytes(11, 258 * B + 1)}}, longDir);
        ASSERT_EQ(UPDTMSysInitPatchInfo(rows.data(), 8), 0);
        env.kernel.ClearJournal();
        repartitioned = 0;
        EXPECT_EQ(UPDTMSysDoPatch(rows.data(), 8, &repartitioned), -1);
        EXPECT_EQ(repartitioned, 0);
        EXPECT_TRUE(env.Logged("the command to write [kernel] does not fit"));
        EXPECT_EQ(Requests(env, {"FORMAT", "PARTITION", "WRITE"}).size(), 0u);
        EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == original);
        EXPECT_FALSE(approot::Exists(longDir + "/b@ckup"));
        // The rollback from the dumps, with that patch directory, brings back the whole flash.
        EXPECT_EQ(UPDTMSysRollBack(rows.data(), 8, 1), 0);
        EXPECT_EQ(Requests(env, {"FORMAT", "PARTITION"}),
                  (std::vector<std::string>{"mtd0 FORMAT units=967 -> 0",
                                            "mtd0 PARTITION blocks=32,8,256,400,16,8,128,119 -> 0"}));
        EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == original);
    });
}

}  // namespace
