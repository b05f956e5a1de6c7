// The flash plan on the simulated flash: the layouts and image sizes of a table of cases, the
// boot-loader comparison, the refusals before anything is written, and the look-ups.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "approot_fixture.h"
#include "flash_test_util.h"
#include "sim_test_util.h"

namespace {

using simk::SimEnv;

// The patch directory that the plan tests rebuild and hand to flashtest::LoadFlashTables. The
// shell commands further down repeat this path literally, so a change here must be made there too.
constexpr const char *kPatchDir = "/volume1/upd@te";

// One image to put in the patch directory: its file name and its length in bytes. WritePatch fills
// it with generated bytes.
struct Image {
    const char *file;
    size_t size;
};

// One planned row: start, size, datalen, balance, adjust, fneedupdate.
struct Row {
    // Addresses and lengths in bytes on the 4 MiB simulated flash, kept unsigned like the plan's
    // own fields.
    uint32_t start, size, datalen;
    // These are signed because the cases expect negative values: balance -1 or -2 for a row short
    // of blocks, and adjust -1 for a row that gave a block away.
    int32_t balance, adjust, fneedupdate;
};

// The rows of the default flash kept as they are (no image in the patch).
constexpr Row kKept[6] = {
    {.start = 0x000000, .size = 0x040000, .datalen = 0x030000, .balance = 1, .adjust = 0, .fneedupdate = 0},
    {.start = 0x040000, .size = 0x1A0000, .datalen = 0x150000, .balance = 5, .adjust = 0, .fneedupdate = 0},
    {.start = 0x1E0000, .size = 0x1D0000, .datalen = 0x180000, .balance = 5, .adjust = 0, .fneedupdate = 0},
    {.start = 0x3B0000, .size = 0x030000, .datalen = 0x020000, .balance = 1, .adjust = 0, .fneedupdate = 0},
    {.start = 0x3E0000, .size = 0x010000, .datalen = 0x001000, .balance = 0, .adjust = 0, .fneedupdate = 0},
    {.start = 0x3F0000, .size = 0x010000, .datalen = 0x010000, .balance = 0, .adjust = 0, .fneedupdate = 0},
};

// Turns each row into one line of text, so that gtest compares vectors of readable lines and a
// failure shows the field that differs. Values are printed as %X with no zero padding. For
// example, kKept[0] becomes "start=0x0 size=0x40000 datalen=0x30000 balance=1 adjust=0
// fneedupdate=0". A line longer than the 160-byte buffer would be cut by snprintf.
std::vector<std::string> Text(const Row *rows, int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        char b[160];
        snprintf(b, sizeof b, "start=0x%X size=0x%X datalen=0x%X balance=%d adjust=%d fneedupdate=%d", rows[i].start,
                 rows[i].size, rows[i].datalen, rows[i].balance, rows[i].adjust, rows[i].fneedupdate);
        out.push_back(b);
    }
    return out;
}

// Takes the first six rows of the working table g_updtFlash.flashPatch in the same text form as
// Expect, so the two compare line by line. Six is the partition count of the default simulated
// flash.
std::vector<std::string> Working()
{
    std::vector<Row> rows;
    for (int i = 0; i < 6; ++i) {
        const PATCHINFO &p = g_updtFlash.flashPatch[i];
        rows.push_back({.start = p.start,
                        .size = p.size,
                        .datalen = p.datalen,
                        .balance = p.balance,
                        .adjust = p.adjust,
                        .fneedupdate = p.fneedupdate});
    }
    return Text(rows.data(), 6);
}

// Kept rows, with the given rows replaced.
std::vector<std::string> Expect(std::initializer_list<std::pair<int, Row>> changed)
{
    // Starts from a copy of the six kept rows and overwrites only the listed indices, so a case
    // spells out just the rows it changes. Expect({}) gives the kept table unchanged.
    Row rows[6];
    memcpy(rows, kKept, sizeof rows);
    for (const auto &c : changed)
        rows[c.first] = c.second;
    return Text(rows, 6);
}

// Empties and recreates the patch directory, so no image from the previous case is left behind.
void WritePatch(const std::vector<Image> &images)
{
    ASSERT_EQ(system("rm -rf /volume1/upd@te && mkdir -p /volume1/upd@te"), 0);
    // Each image gets its own seed, counting up from 10, so no two images in a case have the same
    // bytes.
    uint8_t seed = 10;
    for (const Image &im : images) {
        const std::vector<uint8_t> bytes = flashtest::ImageBytes(seed++, im.size);
        ASSERT_TRUE(
            approot::WriteFile(std::string(kPatchDir) + "/" + im.file, std::string(bytes.begin(), bytes.end())));
    }
}

// Requests other than geometry reads: a refused plan makes none.
std::vector<std::string> ChangingRequests(SimEnv &env)
{
    std::vector<std::string> out;
    // Goes through everything the simulated kernel journaled since the last ClearJournal.
    // MEMGETINFO and OPEN are the requests used to read the flash geometry and are dropped. Any
    // other request is returned as its journal line, so an empty result means the plan made no
    // other request.
    for (const simk::JournalEntry &e : env.kernel.Journal()) {
        if (e.request != "MEMGETINFO" && e.request != "OPEN")
            out.push_back(e.Line());
    }
    return out;
}

// One row of the layout table. result is what UPDTInitPatchInfo must return. An empty planned
// skips the check of the working rows, which is needed where the plan stops before filling them.
// An empty logged skips the log check.
struct PlanCase {
    const char *name;
    std::vector<Image> images;
    int result;
    std::vector<std::string> planned;  // after UPDTInitPatchInfo
    std::vector<std::string> moved;    // after the block moves and the walk (empty: none run)
    const char *logged;                // a line the plan logs
};

// The balances in the cases follow one rule with 0x10000-byte erase blocks: balance = blocks in
// size minus ceil(datalen / block). For example, a zImage of 0x1A0001 bytes needs 27 blocks in a
// 26-block row, which gives -1.
TEST(FlashPlan, LayoutsAndImageSizes)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    // Worked moves: rd.gz at -1 with RedBoot at 3 and zImage at 3 is a tie, and row 0 gives. With
    // RedBoot at 2, zImage gives. At -2, zImage gives first (3 beats 2), and the 2–2 tie that
    // follows makes RedBoot give. The 64-block case adds up to 4+26+29+3+1+1 blocks, which is
    // exactly the 0x400000 flash.
    const std::vector<PlanCase> cases = {
        {.name = "exact fit",
         .images = {{"zImage", 0x1A0000}},
         .result = 0,
         .planned = Expect({{1,
                             {.start = 0x40000,
                              .size = 0x1A0000,
                              .datalen = 0x1A0000,
                              .balance = 0,
                              .adjust = 0,
                              .fneedupdate = 1}}}),
         .moved = {},
         .logged = "PATCHINFO: part[zImage] file[zImage] start = [0x00040000] size[0x1703936] datalen=[0x001A0000] "
                   "nblock[26] "
                   "balance[0] fneedupdate[1]"},
        {.name = "one byte more",
         .images = {{"zImage", 0x1A0001}, {"rd.bin", 0x100000}},
         .result = 0,
         .planned = Expect(
             {{1,
               {.start = 0x40000, .size = 0x1A0000, .datalen = 0x1A0001, .balance = -1, .adjust = 0, .fneedupdate = 1}},
              {2,
               {.start = 0x1E0000,
                .size = 0x1D0000,
                .datalen = 0x100000,
                .balance = 13,
                .adjust = 0,
                .fneedupdate = 1}}}),
         .moved = Expect(
             {{1,
               {.start = 0x40000, .size = 0x1B0000, .datalen = 0x1A0001, .balance = 0, .adjust = 1, .fneedupdate = 1}},
              {2,
               {.start = 0x1F0000,
                .size = 0x1C0000,
                .datalen = 0x100000,
                .balance = 12,
                .adjust = -1,
                .fneedupdate = 1}}}),
         .logged = "flashsize = 0x00400000, eraseblock = 0x00010000"},
        {.name = "one byte more, the shifted row has no image",
         .images = {{"zImage", 0x1A0001}},
         .result = -1,
         .planned = Expect({{1,
                             {.start = 0x40000,
                              .size = 0x1A0000,
                              .datalen = 0x1A0001,
                              .balance = -1,
                              .adjust = 0,
                              .fneedupdate = 1}}}),
         .moved = {},
         .logged = "partition 2 [rd.gz] must be rewritten but its image [rd.bin] is not in the patch"},
        {.name = "donor tie RedBoot 3, zImage 3, rd.gz -1: row 0 gives",
         .images = {{"RedBoot.msys", 0x10000}, {"zImage", 0x170000}, {"rd.bin", 0x1E0000}},
         .result = 0,
         .planned = Expect(
             {{0, {.start = 0, .size = 0x40000, .datalen = 0x10000, .balance = 3, .adjust = 0, .fneedupdate = 1}},
              {1,
               {.start = 0x40000, .size = 0x1A0000, .datalen = 0x170000, .balance = 3, .adjust = 0, .fneedupdate = 1}},
              {2,
               {.start = 0x1E0000,
                .size = 0x1D0000,
                .datalen = 0x1E0000,
                .balance = -1,
                .adjust = 0,
                .fneedupdate = 1}}}),
         .moved = Expect(
             {{0, {.start = 0, .size = 0x30000, .datalen = 0x10000, .balance = 2, .adjust = -1, .fneedupdate = 1}},
              {1,
               {.start = 0x30000, .size = 0x1A0000, .datalen = 0x170000, .balance = 3, .adjust = 0, .fneedupdate = 1}},
              {2,
               {.start = 0x1D0000,
                .size = 0x1E0000,
                .datalen = 0x1E0000,
                .balance = 0,
                .adjust = 1,
                .fneedupdate = 1}}}),
         .logged = "nblock[30] balance[-1] fneedupdate[1]"},
        {.name = "RedBoot 2, zImage 3, rd.gz -1: zImage gives",
         .images = {{"RedBoot.msys", 0x20000}, {"zImage", 0x170000}, {"rd.bin", 0x1E0000}},
         .result = 0,
         .planned = Expect(
             {{0, {.start = 0, .size = 0x40000, .datalen = 0x20000, .balance = 2, .adjust = 0, .fneedupdate = 1}},
              {1,
               {.start = 0x40000, .size = 0x1A0000, .datalen = 0x170000, .balance = 3, .adjust = 0, .fneedupdate = 1}},
              {2,
               {.start = 0x1E0000,
                .size = 0x1D0000,
                .datalen = 0x1E0000,
                .balance = -1,
                .adjust = 0,
                .fneedupdate = 1}}}),
         .moved = Expect(
             {{0, {.start = 0, .size = 0x40000, .datalen = 0x20000, .balance = 2, .adjust = 0, .fneedupdate = 1}},
              {1,
               {.start = 0x40000, .size = 0x190000, .datalen = 0x170000, .balance = 2, .adjust = -1, .fneedupdate = 1}},
              {2,
               {.start = 0x1D0000,
                .size = 0x1E0000,
                .datalen = 0x1E0000,
                .balance = 0,
                .adjust = 1,
                .fneedupdate = 1}}}),
         .logged = "part[RedBoot] file[RedBoot.msys]"},
        {.name = "RedBoot 2, zImage 3, rd.gz -2: the second block comes from RedBoot",
         .images = {{"RedBoot.msys", 0x20000}, {"zImage", 0x170000}, {"rd.bin", 0x1F0000}},
         .result = 0,
         .planned = Expect(
             {{0, {.start = 0, .size = 0x40000, .datalen = 0x20000, .balance = 2, .adjust = 0, .fneedupdate = 1}},
              {1,
               {.start = 0x40000, .size = 0x1A0000, .datalen = 0x170000, .balance = 3, .adjust = 0, .fneedupdate = 1}},
              {2,
               {.start = 0x1E0000,
                .size = 0x1D0000,
                .datalen = 0x1F0000,
                .balance = -2,
                .adjust = 0,
                .fneedupdate = 1}}}),
         .moved = Expect(
             {{0, {.start = 0, .size = 0x30000, .datalen = 0x20000, .balance = 1, .adjust = -1, .fneedupdate = 1}},
              {1,
               {.start = 0x30000, .size = 0x190000, .datalen = 0x170000, .balance = 2, .adjust = -1, .fneedupdate = 1}},
              {2,
               {.start = 0x1C0000,
                .size = 0x1F0000,
                .datalen = 0x1F0000,
                .balance = 0,
                .adjust = 2,
                .fneedupdate = 1}}}),
         .logged = ""},
        {.name = "needy row 0 is served by the greatest candidate",
         .images = {{"RedBoot.msys", 0x50000}, {"zImage", 0x170000}, {"rd.bin", 0x180000}},
         .result = 0,
         .planned = Expect(
             {{0, {.start = 0, .size = 0x40000, .datalen = 0x50000, .balance = -1, .adjust = 0, .fneedupdate = 1}},
              {1,
               {.start = 0x40000, .size = 0x1A0000, .datalen = 0x170000, .balance = 3, .adjust = 0, .fneedupdate = 1}},
              {2,
               {.start = 0x1E0000,
                .size = 0x1D0000,
                .datalen = 0x180000,
                .balance = 5,
                .adjust = 0,
                .fneedupdate = 1}}}),
         .moved = Expect(
             {{0, {.start = 0, .size = 0x50000, .datalen = 0x50000, .balance = 0, .adjust = 1, .fneedupdate = 1}},
              {1,
               {.start = 0x50000, .size = 0x1A0000, .datalen = 0x170000, .balance = 3, .adjust = 0, .fneedupdate = 1}},
              {2,
               {.start = 0x1F0000,
                .size = 0x1C0000,
                .datalen = 0x180000,
                .balance = 4,
                .adjust = -1,
                .fneedupdate = 1}}}),
         .logged = ""},
        {.name = "negative balance: no candidate can give",
         .images = {{"RedBoot.msys", 0x40000}, {"zImage", 0x1A0000}, {"rd.bin", 0x1E0000}},
         .result = -1,
         .planned = Expect(
             {{0, {.start = 0, .size = 0x40000, .datalen = 0x40000, .balance = 0, .adjust = 0, .fneedupdate = 1}},
              {1,
               {.start = 0x40000, .size = 0x1A0000, .datalen = 0x1A0000, .balance = 0, .adjust = 0, .fneedupdate = 1}},
              {2,
               {.start = 0x1E0000,
                .size = 0x1D0000,
                .datalen = 0x1E0000,
                .balance = -1,
                .adjust = 0,
                .fneedupdate = 1}}}),
         .moved = {},
         .logged = "no room for partition 2 [rd.gz]"},
        {.name = "a fixed partition needs more room",
         .images = {{"vendor", 0x30001}},
         .result = -1,
         .planned = Expect({{3,
                             {.start = 0x3B0000,
                              .size = 0x30000,
                              .datalen = 0x30001,
                              .balance = -1,
                              .adjust = 0,
                              .fneedupdate = 1}}}),
         .moved = {},
         .logged = "partition 3 [vendor] is fixed"},
        {.name = "the flash-size limit: 64 blocks taken pass",
         .images = {{"RedBoot.msys", 0x40000},
                    {"zImage", 0x1A0000},
                    {"rd.bin", 0x1D0000},
                    {"vendor", 0x30000},
                    {"RedBoot Config", 0x10000},
                    {"FIS Directory", 0x10000}},
         .result = 0,
         .planned = Expect(
             {{0, {.start = 0, .size = 0x40000, .datalen = 0x40000, .balance = 0, .adjust = 0, .fneedupdate = 1}},
              {1,
               {.start = 0x40000, .size = 0x1A0000, .datalen = 0x1A0000, .balance = 0, .adjust = 0, .fneedupdate = 1}},
              {2,
               {.start = 0x1E0000, .size = 0x1D0000, .datalen = 0x1D0000, .balance = 0, .adjust = 0, .fneedupdate = 1}},
              {3,
               {.start = 0x3B0000, .size = 0x30000, .datalen = 0x30000, .balance = 0, .adjust = 0, .fneedupdate = 1}},
              {4,
               {.start = 0x3E0000, .size = 0x10000, .datalen = 0x10000, .balance = 0, .adjust = 0, .fneedupdate = 1}},
              {5,
               {.start = 0x3F0000, .size = 0x10000, .datalen = 0x10000, .balance = 0, .adjust = 0, .fneedupdate = 1}}}),
         .moved = {},
         .logged = ""},
        {.name = "the flash-size limit: 65 blocks taken fail",
         .images = {{"RedBoot.msys", 0x40000},
                    {"zImage", 0x1A0001},
                    {"rd.bin", 0x1D0000},
                    {"vendor", 0x30000},
                    {"RedBoot Config", 0x10000},
                    {"FIS Directory", 0x10000}},
         .result = -1,
         .planned = {},
         .moved = {},
         .logged = "the binary size exceeds flash size limit(total = 65)"},
        {.name = "kept rows are not counted",
         .images = {},
         .result = 0,
         .planned = Expect({}),
         .moved = {},
         .logged = "file [RedBoot.msys] not included in the patch package "},
        {.name = "an empty image cannot be written",
         .images = {{"vendor", 0}},
         .result = -1,
         .planned = Expect(
             {{3, {.start = 0x3B0000, .size = 0x30000, .datalen = 0, .balance = 3, .adjust = 0, .fneedupdate = 1}}}),
         .moved = {},
         .logged = "partition 3 [vendor] must be rewritten but its image [vendor] is empty"},
    };
    // Every case runs in one simulated environment, so each case has to rebuild its own patch
    // directory and tables.
    RunSim(DefaultSimConfig(), [&](SimEnv &env) {
        for (const PlanCase &c : cases) {
            SCOPED_TRACE(c.name);
            WritePatch(c.images);
            // Reloading the tables for each case clears the rows that the previous case planned or
            // moved.
            ASSERT_TRUE(flashtest::LoadFlashTables(kPatchDir));
            // The journal is cleared here, so ChangingRequests reports only the requests made from
            // this point on.
            env.kernel.ClearJournal();
            const std::vector<FIS_ENTRY> dir = flashtest::ReadDirectory();
            ASSERT_EQ(dir.size(), 6u);
            // The exact-fit log line must match character for character, including the size
            // printed as decimal 1703936 (that is, 0x1A0000) after "0x".
            EXPECT_EQ(UPDTInitPatchInfo(dir.data(), 6), c.result);
            // The erase block size is checked in every case, refusals included, so the plan must
            // have read the geometry even when it returns -1.
            EXPECT_EQ(gEraseBlockSize, 0x10000u);
            if (!c.planned.empty()) {
                EXPECT_EQ(Working(), c.planned);
            }
            if (c.logged[0] != 0) {
                EXPECT_TRUE(env.Logged(c.logged)) << c.logged;
            }
            // This check runs before any block moves, for successful plans as well: planning alone
            // must make no request other than the geometry reads.
            EXPECT_EQ(ChangingRequests(env), std::vector<std::string>{}) << "the plan changes nothing";
            if (!c.moved.empty()) {
                // The moves are applied in place to the rows just planned, and only in cases that
                // give the expected result after the moves.
                EXPECT_EQ(ErrUPDTAdjustPartitionSize(g_updtFlash.flashPatch, 6), 0);
                EXPECT_EQ(Working(), c.moved);
            }
        }
    });
}

// The boot-loader image is compared with the flash, padded with 0xFF to the partition's length.
TEST(FlashPlan, BootLoaderComparison)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    // The pattern with seed 1 for the first 0x30000 bytes is taken here as the same bytes the
    // simulated flash holds in partition 0. 0x30000 is the FIS length of the kept RedBoot row.
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        std::string same;
        for (uint32_t i = 0; i < 0x30000; ++i)
            same += static_cast<char>(simk::PatternByte(1, i));
        std::string other = same;
        // Flipping the low bit of the last byte (0x2FFFF) makes the checksum differ only at the
        // very end, so "takes" shows that the whole length is compared.
        other[0x2FFFF] = static_cast<char>(other[0x2FFFF] ^ 1);
        // One boot-loader case. content is what the patch's RedBoot.msys holds, knob is a
        // fake-setting file to create, and fneedupdate is what row 0 must end with.
        struct Case {
            const char *name;
            std::string content;  // empty: a folder named like the image (the copy fails)
            const char *knob;     // a knob of the cksum fake (both cksum runs see it), or null
            int fneedupdate;
            const char *logged;
            int result;  // a folder is taken, but it is no image: the plan refuses it
        };
        const Case cases[] = {
            {.name = "same CRC keeps",
             .content = same,
             .knob = nullptr,
             .fneedupdate = 0,
             .logged = "Skipping RedBoot.msys due to the checksum matches the given MTD or one of white list checksums",
             .result = 0},
            {.name = "one byte different takes",
             .content = other,
             .knob = nullptr,
             .fneedupdate = 1,
             .logged = "",
             .result = 0},
            {.name = "a failed copy takes",
             .content = "",
             .knob = nullptr,
             .fneedupdate = 1,
             .logged = "fail to copy Image (RedBoot.msys) to a temp file. WEXITSTATUS()=1",
             .result = -1},
            {.name = "a failed cksum keeps",
             .content = other,
             .knob = "/run/fakes/cksum.fail",
             .fneedupdate = 0,
             .logged = "Fail to get checksum, err=",
             .result = 0},
            {.name = "a flash cksum without its size word keeps",
             .content = same,
             .knob = "/run/fakes/cksum.oneword",
             .fneedupdate = 0,
             .logged = "Fail to get file size, err=",
             .result = 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // /run/fakes is also emptied for each case, so a knob from an earlier case cannot
            // affect a later one.
            ASSERT_EQ(system("rm -rf /volume1/upd@te /run/fakes && mkdir -p /volume1/upd@te /run/fakes"), 0);
            if (c.content.empty()) {
                ASSERT_EQ(mkdir("/volume1/upd@te/RedBoot.msys", 0755), 0);
            } else {
                ASSERT_TRUE(approot::WriteFile("/volume1/upd@te/RedBoot.msys", c.content));
            }
            // A link left at the temporary path is removed, not written through.
            ASSERT_TRUE(approot::WriteFile("/tmp/victim", "keep"));
            unlink("/tmp/imgbuff.tmp");
            ASSERT_EQ(symlink("/tmp/victim", "/tmp/imgbuff.tmp"), 0);
            if (c.knob != nullptr) {
                ASSERT_TRUE(approot::WriteFile(c.knob, "1\n"));
            }
            ASSERT_TRUE(flashtest::LoadFlashTables(kPatchDir));
            const std::vector<FIS_ENTRY> dir = flashtest::ReadDirectory();
            env.kernel.ClearJournal();
            // ASSERT is used because the later checks on row 0 mean nothing if the plan's result
            // differs.
            ASSERT_EQ(UPDTInitPatchInfo(dir.data(), 6), c.result);
            EXPECT_EQ(g_updtFlash.flashPatch[0].fneedupdate, c.fneedupdate);
            // Only the folder case is refused. Row 0 is still marked for update there, and the
            // plan then turns the folder down as "not a file" without making any changing request.
            if (c.result != 0) {
                EXPECT_TRUE(
                    env.Logged("partition 0 [RedBoot] must be rewritten but its image [RedBoot.msys] is not a file"));
                EXPECT_EQ(ChangingRequests(env), std::vector<std::string>{}) << "a refused plan changes nothing";
            }
            // A kept boot-loader row keeps the length from the FIS entry (0x30000), not the length
            // of the image in the patch.
            if (c.fneedupdate == 0) {
                EXPECT_EQ(g_updtFlash.flashPatch[0].datalen, 0x30000u) << "the FIS entry's length";
            }
            if (c.logged[0] != 0) {
                EXPECT_TRUE(env.Logged(c.logged)) << c.logged;
            }
            // (A failed cksum of the flash keeps the row before any copy is made.)
            EXPECT_EQ(approot::Exists("/tmp/imgbuff.tmp"), c.knob != nullptr);
            EXPECT_EQ(approot::ReadFile("/tmp/victim"), "keep");
        }
    });
}

TEST(FlashPlan, UnknownPartitionAndBadArguments)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        ASSERT_EQ(system("mkdir -p /volume1/upd@te"), 0);
        ASSERT_TRUE(flashtest::LoadFlashTables(kPatchDir));
        const std::vector<FIS_ENTRY> dir = flashtest::ReadDirectory();
        // Renaming row 1 to a name that is not in the directory makes the look-up fail. The plan
        // returns -1, and both GetIdxByName and UPDTInitPatchInfo log it.
        g_updtFlash.flashPatch[1].part = "nosuch";
        EXPECT_EQ(UPDTInitPatchInfo(dir.data(), 6), -1);
        EXPECT_TRUE(env.Logged("GetIdxByName("));
        EXPECT_TRUE(env.Logged("unknown partition name [nosuch]"));
        EXPECT_TRUE(env.Logged("UPDTInitPatchInfo(") && env.Logged("get idx of partition 1 [nosuch] fail"));
        // A null directory or a count of zero is a parameter error, refused with -1.
        EXPECT_EQ(UPDTInitPatchInfo(nullptr, 6), -1);
        EXPECT_EQ(UPDTInitPatchInfo(dir.data(), 0), -1);
        EXPECT_TRUE(env.Logged("parameter error "));
        // With the working count at zero the plan has no row to check, so it returns 0 even though
        // the directory is valid.
        g_updtFlash.flashPatchCount = 0;
        EXPECT_EQ(UPDTInitPatchInfo(dir.data(), 6), 0) << "an empty working table plans nothing";
    });
}

// A row that nothing has filled: no names, every number 0.
bool EmptyRow(const PATCHINFO &r)
{
    // The required field is checked too, so a reset must clear it along with the fields shown in
    // the planned rows.
    return r.part == nullptr && r.file == nullptr && r.start == 0 && r.datalen == 0 && r.size == 0 && r.balance == 0 &&
           r.adjust == 0 && r.fneedupdate == 0 && r.required == 0;
}

// "part/file" of the first n rows.
std::vector<std::string> Names(const PATCHINFO *rows, int n)
{
    std::vector<std::string> out;
    // A null name is shown as "-", so an unnamed row still produces one comparable entry.
    for (int i = 0; i < n; ++i)
        out.push_back(std::string(rows[i].part ? rows[i].part : "-") + "/" + (rows[i].file ? rows[i].file : "-"));
    return out;
}

// Every byte of the working state set to something a run could have left there.
void Scribble()
{
    // memset over the whole struct is well defined only for a trivially copyable type. The
    // static_assert keeps that true if UpdtFlashState changes.
    static_assert(std::is_trivially_copyable_v<UpdtFlashState>);
    // 0x5A is nonzero in every byte, so each pointer becomes non-null and each count and number
    // becomes nonzero. A reset that misses any field then shows up.
    memset(static_cast<void *>(&g_updtFlash), 0x5A, sizeof(g_updtFlash));
    // The last byte of the device path becomes NUL so that the scribbled path is a terminated
    // string.
    g_updtFlash.devMtdPartition[sizeof(g_updtFlash.devMtdPartition) - 1] = '\0';
}

// The reset leaves nothing of an earlier run in the working state.
TEST(FlashState, ResetClearsEveryField)
{
    // Whatever UPDTResetFlashState fails to clear would still hold the 0x5A bytes of Scribble, and
    // a check below catches it.
    Scribble();
    UPDTResetFlashState();
    for (const PATCHINFO &r : g_updtFlash.flashPatch)
        EXPECT_TRUE(EmptyRow(r));
    for (const PATCHINFO &r : g_updtFlash.emmcPatch)
        EXPECT_TRUE(EmptyRow(r));
    for (const UPDT_MTD_DEVICE &d : g_updtFlash.mtdDevice)
        EXPECT_TRUE(d.name == nullptr && d.device == nullptr);
    EXPECT_EQ(g_updtFlash.flashPatchCount, 0);
    EXPECT_EQ(g_updtFlash.emmcPatchCount, 0);
    EXPECT_EQ(std::string(gszDevMtdPartition, sizeof(gszDevMtdPartition)),
              std::string(sizeof(gszDevMtdPartition), '\0'));
    EXPECT_EQ(gEraseBlockSize, 0u);
    EXPECT_EQ(g_updtFlash.progressTotal, 0u);
    EXPECT_EQ(g_updtFlash.progressDone, 0u);
    EXPECT_EQ(g_updtFlash.eraseCredit, 0u);
    // WorkingRows must be 0 after the reset as well.
    EXPECT_EQ(g_updtFlash.WorkingRows(), 0);
}

// The set-up of each path of the flash step, over whatever an earlier run left: the
// tables of that path, every other row and counter as at process start.
TEST(FlashState, SetUpOfEachPath)
{
    // The expected "part/file" names of the six MTD rows, in flash order.
    const std::vector<std::string> mtd{
        "RedBoot/RedBoot.msys",       "zImage/zImage", "rd.gz/rd.bin", "vendor/vendor", "RedBoot Config/RedBoot Config",
        "FIS Directory/FIS Directory"};
    const std::vector<std::string> boot{"zImage/zImage", "rd.gz/rd.bin", "vendor/vendor"};
    const std::vector<std::string> devices{"RedBoot=/dev/mtd0", "zImage=/dev/mtd1",         "rd.gz=/dev/mtd2",
                                           "vendor=/dev/mtd3",  "RedBoot Config=/dev/mtd4", "FIS Directory=/dev/mtd5"};
    // One case for each way the tables can be loaded. Each gives the flash rows expected, whether
    // the eMMC table is filled, and whether the device pairs and the FIS directory device are set.
    const struct {
        UpdtFlashTables which;
        const std::vector<std::string> *flash;  // the flash table's rows
        bool emmc;                              // the eMMC table holds the boot rows
        bool mtd;                               // the name-to-device table and the FIS directory device
    } cases[] = {
        {.which = UpdtFlashTables::TwoBoot, .flash = &boot, .emmc = false, .mtd = false},
        {.which = UpdtFlashTables::Mtd, .flash = &mtd, .emmc = false, .mtd = true},
        {.which = UpdtFlashTables::EmmcMtd, .flash = &mtd, .emmc = true, .mtd = true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.which));
        Scribble();
        UPDTLoadFlashTables(c.which);
        const int n = static_cast<int>(c.flash->size());
        EXPECT_EQ(g_updtFlash.flashPatchCount, n);
        EXPECT_EQ(Names(g_updtFlash.flashPatch, n), *c.flash);
        // The flash table holds UPDT_FLASH_PATCH_MAX + 1 rows, and each is checked. Loaded rows
        // carry names but no numbers, and every row past the count, the spare one included, must
        // be fully empty.
        for (int i = 0; i < UPDT_FLASH_PATCH_MAX + 1; ++i) {
            const PATCHINFO &r = g_updtFlash.flashPatch[i];
            if (i >= n)
                EXPECT_TRUE(EmptyRow(r)) << "row " << i;
            else
                EXPECT_TRUE(r.start == 0 && r.datalen == 0 && r.size == 0 && r.balance == 0 && r.adjust == 0 &&
                            r.fneedupdate == 0)
                    << "row " << i;
        }
        EXPECT_EQ(g_updtFlash.emmcPatchCount, c.emmc ? 3 : 0);
        if (c.emmc) {
            EXPECT_EQ(Names(g_updtFlash.emmcPatch, 3), boot);
        } else {
            for (const PATCHINFO &r : g_updtFlash.emmcPatch)
                EXPECT_TRUE(EmptyRow(r));
        }
        std::vector<std::string> pairs;
        for (const UPDT_MTD_DEVICE &d : g_updtFlash.mtdDevice) {
            if (d.name != nullptr || d.device != nullptr)
                pairs.push_back(std::string(d.name ? d.name : "-") + "=" + (d.device ? d.device : "-"));
        }
        // Only pairs with a name or a device are collected, so a path without an MTD table must
        // leave every pair empty.
        EXPECT_EQ(pairs, c.mtd ? devices : std::vector<std::string>{});
        EXPECT_STREQ(gszDevMtdPartition, c.mtd ? "/dev/mtd5" : "");
        EXPECT_EQ(gEraseBlockSize, 0u);
        EXPECT_EQ(g_updtFlash.progressTotal, 0u);
        EXPECT_EQ(g_updtFlash.progressDone, 0u);
        EXPECT_EQ(g_updtFlash.eraseCredit, 0u);
    }
    // Leaves the state reset for the tests that follow.
    UPDTResetFlashState();
}

TEST(FlashPlan, LookUps)
{
    // Loading with "/" as the patch directory only sets up the name tables these look-ups need.
    ASSERT_TRUE(flashtest::LoadFlashTables("/"));
    // The appliance's partitions in /dev/mtdN order, names in any letter case.
    const char *const devices[][2] = {{"redboot", "/dev/mtd0"},        {"zimage", "/dev/mtd1"},
                                      {"RD.GZ", "/dev/mtd2"},          {"Vendor", "/dev/mtd3"},
                                      {"redboot config", "/dev/mtd4"}, {"FIS DIRECTORY", "/dev/mtd5"}};
    for (const auto &[name, device] : devices)
        EXPECT_STREQ(SzUPDTGetDeviceByName(name), device) << name;
    EXPECT_EQ(SzUPDTGetDeviceByName("nosuch"), nullptr);
    // Look-ups go by partition name, so the image file name of row 0 finds nothing.
    EXPECT_EQ(SzUPDTGetDeviceByName("RedBoot.msys"), nullptr) << "an image name is no partition name";
    EXPECT_EQ(SzUPDTGetDeviceByName(nullptr), nullptr);

    FIS_ENTRY rows[3] = {};
    strcpy(rows[0].name, "RedBoot");
    // Row 1 fills all 16 bytes of the name with no terminating NUL.
    memcpy(rows[1].name, "ABCDEFGHIJKLMNOP", 16);  // no NUL within 16 bytes
    strcpy(rows[2].name, "rd.gz");
    EXPECT_EQ(GetIdxByName("RD.GZ", rows, 3), 2);
    // Only the first 16 bytes are compared, without regard to case, so the extra 'Q' here is
    // ignored and row 1 matches.
    EXPECT_EQ(GetIdxByName("abcdefghijklmnopQ", rows, 3), 1) << "16 bytes are compared";
    // The count limits the search, so rd.gz in row 2 is not found when only two rows are given.
    EXPECT_EQ(GetIdxByName("rd.gz", rows, 2), -1);
    EXPECT_EQ(GetIdxByName("RedBoot", rows, 0), -1);
    EXPECT_EQ(GetIdxByName(nullptr, rows, 3), -1);
    EXPECT_EQ(GetIdxByName("RedBoot", nullptr, 3), -1);

    // vendor, RedBoot Config and FIS Directory are fixed whatever their letter case. The others,
    // including the image name RedBoot.msys, are resizable.
    for (const char *fixed : {"vendor", "REDBOOT CONFIG", "FIS Directory"})
        EXPECT_EQ(UPDTIsFixedPartition(fixed), 1);
    for (const char *resizable : {"RedBoot", "zImage", "rd.gz", "RedBoot.msys"})
        EXPECT_EQ(UPDTIsFixedPartition(resizable), 0);

    // A table of eight partitions (the eight-partition flash): the eighth is found.
    static const char *const kEight[] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"};
    static const char *const kDevices[] = {"/dev/mtd0", "/dev/mtd1", "/dev/mtd2", "/dev/mtd3",
                                           "/dev/mtd4", "/dev/mtd5", "/dev/mtd6", "/dev/mtd7"};
    // These eight pairs replace the loaded device table. "P7" then finds the eighth pair
    // regardless of case.
    for (int i = 0; i < 8; ++i)
        g_updtFlash.mtdDevice[i] = UPDT_MTD_DEVICE{kEight[i], kDevices[i]};
    EXPECT_STREQ(SzUPDTGetDeviceByName("P7"), "/dev/mtd7");
    // A pair without a name ends the table: nothing after it is found.
    g_updtFlash.mtdDevice[3] = UPDT_MTD_DEVICE{};
    EXPECT_STREQ(SzUPDTGetDeviceByName("p2"), "/dev/mtd2");
    EXPECT_EQ(SzUPDTGetDeviceByName("p4"), nullptr);
    // The tables are reloaded so that the eight test pairs do not outlast this test.
    ASSERT_TRUE(flashtest::LoadFlashTables("/"));
}

// The block moves on tables other than the built-in one: a fixed first row is no provisional
// donor, a row named "RedBoot.msys" never gives, and a fixed row is never moved by the walk.
TEST(FlashPlan, BlockMovesOnOtherTables)
{
    // A row of a made-up table: its partition name and its starting balance.
    struct In {
        const char *part;
        int32_t balance;
    };
    struct Case {
        const char *name;
        std::vector<In> rows;
        int result;
        std::vector<int32_t> adjust;  // per row after the moves
    };
    // Traces: a fixed vendor row at balance 5 is passed over and zImage at 1 gives. If zImage is
    // at 0 there is no donor, the result is -1 and no adjust changes. RedBoot.msys at 9 is passed
    // over and zImage gives both blocks. In the last case zImage gives one block and the fixed
    // vendor row between the two stays where it is.
    const Case cases[] = {
        {.name = "a fixed first row gives nothing",
         .rows = {{"vendor", 5}, {"zImage", 1}, {"rd.gz", -1}},
         .result = 0,
         .adjust = {0, -1, 1}},
        {.name = "a fixed first row and no candidate",
         .rows = {{"vendor", 5}, {"zImage", 0}, {"rd.gz", -1}},
         .result = -1,
         .adjust = {0, 0, 0}},
        {.name = "RedBoot.msys never gives",
         .rows = {{"RedBoot.msys", 9}, {"zImage", 2}, {"rd.gz", -2}},
         .result = 0,
         .adjust = {0, -2, 2}},
        {.name = "the walk leaves a fixed row",
         .rows = {{"zImage", 4}, {"vendor", 0}, {"rd.gz", -1}},
         .result = 0,
         .adjust = {-1, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PATCHINFO rows[UPDT_FLASH_PATCH_MAX + 1] = {};
        const int n = static_cast<int>(c.rows.size());
        for (int i = 0; i < n; ++i) {
            rows[i].part = c.rows[static_cast<size_t>(i)].part;
            rows[i].balance = c.rows[static_cast<size_t>(i)].balance;
            // Every row starts 1 MiB after the previous one and is 1 MiB long, so a row that
            // stayed put can be recognised by start = i × 0x100000.
            rows[i].start = 0x100000u * static_cast<uint32_t>(i);
            rows[i].size = 0x100000;
        }
        // No flash is read here, so the erase block size is set by hand to the simulated flash's
        // 0x10000.
        gEraseBlockSize = 0x10000;
        EXPECT_EQ(ErrUPDTAdjustPartitionSize(rows, n), c.result);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(rows[i].adjust, c.adjust[static_cast<size_t>(i)]) << i;
            // A fixed row must keep its start and size and must not be marked for update, even
            // when it sits between a donor row and a needy row.
            if (UPDTIsFixedPartition(rows[i].part)) {
                EXPECT_EQ(rows[i].start, 0x100000u * static_cast<uint32_t>(i)) << "a fixed row never moves";
                EXPECT_EQ(rows[i].size, 0x100000u);
                EXPECT_EQ(rows[i].fneedupdate, 0);
            }
        }
    }
}

TEST(FlashPlan, CksumWords)
{
    // printf writes "abc" with no trailing newline, so the file is exactly 3 bytes long.
    ASSERT_EQ(system("mkdir -p /run/fakes && printf abc > /tmp/c"), 0);
    // Each 16-byte buffer has room for a decimal CRC of up to ten digits and its terminating NUL.
    char crc[16], size[16];
    ASSERT_EQ(UPDTGetCksum("/tmp/c", crc, size), 0);
    EXPECT_EQ(std::string(crc) + " " + size, "1219131554 3") << "what GNU cksum prints for abc";
    // With this knob present the cksum fake prints nothing. Prefilling crc with "stale" shows that
    // both words are cleared, while the call still returns 0 and logs one error for each missing
    // word.
    ASSERT_TRUE(approot::WriteFile("/run/fakes/cksum.silent", ""));
    strcpy(crc, "stale");
    EXPECT_EQ(UPDTGetCksum("/tmp/c", crc, size), 0);
    EXPECT_STREQ(crc, "") << "cleared";
    EXPECT_STREQ(size, "");
    EXPECT_TRUE(approot::SyslogHas("err", "Fail to get checksum, err="));
    EXPECT_TRUE(approot::SyslogHas("err", "Fail to get file size, err="));
}

}  // namespace
