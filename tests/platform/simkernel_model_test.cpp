// The simulated kernel's device models driven directly: requests in, answers out, the flash in
// memory. No filter, no loop device and no appliance root, so these run in every build, the
// emulated one too. The expected bytes are written out here by hand (NOR programming as old AND
// new, the FIS entry's words at 16, 24 and 32), never taken from the models.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mtd/mtd-abi.h>
#include <string>
#include <vector>

#include "board_device.h"
#include "eight_partition.h"
#include "nor_flash.h"
#include "sim_ledger.h"

namespace {

using simk::Answer;
using simk::BoardDevice;
using simk::EightPartitionDriver;
using simk::FlashLayout;
using simk::Ledger;
using simk::MemoryFlash;
using simk::NorFlash;
using simk::Window;

// Every offset and size below is a multiple of E, so 16 * E is 0x10000 and the kernel window at 4
// * E starts at 0x4000.
constexpr uint32_t E = 0x1000;  // erase block of the small flash below
// kPid is journaled with each answer by Nor::Log; kGroup is handed to SetCut and read back through
// CutGroup.
constexpr pid_t kPid = 77;
constexpr pid_t kGroup = 4242;

// Stores v little-endian, low byte first: 0x5000 at 16 gives bytes 00 50 00 00 at 16..19. The
// caller keeps at + 3 inside b.
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// 16 erase blocks: "boot" (blocks 0-3), "kernel" (4-11) and the FIS directory (block 15).
FlashLayout SmallLayout()
{
    // Blocks 12 to 14 belong to no partition. fis_index 2 points at the "FIS Directory" row, the
    // block Boot reads the directory from.
    FlashLayout l;
    l.flash_size = 16 * E;
    l.erase_size = E;
    l.parts = {{"boot", 0, 4 * E, 0}, {"kernel", 4 * E, 8 * E, 0}, {"FIS Directory", 15 * E, E, 0}};
    l.fis_index = 2;
    return l;
}

// SmallFlash writes these fields as the words at 16, 24 and 32 of a directory row.
struct DirEntry {
    std::string name;
    uint32_t start, size, datalen;
};

// The flash: 0xFF everywhere but the directory, one 256-byte entry per row (name, then the
// start at 16, the size at 24 and the data length at 32, little-endian).
std::vector<uint8_t> SmallFlash(const std::vector<DirEntry> &dir)
{
    // Each used row is zeroed before the name is copied in, so the name ends in a zero byte and
    // the row's other words read 0. Rows past the last entry stay 0xFF. The name is copied without
    // its terminator, so a 17-byte name runs into the start word, which overwrites its last byte.
    std::vector<uint8_t> b(16 * E, 0xFF);
    for (size_t i = 0; i < dir.size(); ++i) {
        // The i-th row starts 256 * i bytes into block 15, e.g. row 1 at 0xF100.
        const size_t at = 15 * E + 256 * i;
        std::fill(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 256), 0);
        memcpy(&b[at], dir[i].name.c_str(), dir[i].name.size());
        Put32(b, at + 16, dir[i].start);
        Put32(b, at + 24, dir[i].size);
        Put32(b, at + 32, dir[i].datalen);
    }
    return b;
}

// Partitions the same as SmallLayout's table, so a boot from it gives the table's windows; only
// the data lengths are new.
const std::vector<DirEntry> kDirectory = {
    {"boot", 0, 4 * E, 0x100}, {"kernel", 4 * E, 8 * E, 0x200}, {"FIS Directory", 15 * E, E, E}};

// A NOR flash over memory, booted, and the journal a transport would keep of its answers.
struct Nor {
    // Members are built in declaration order (medium, ledger, flash), so flash gets a medium and a
    // ledger that already exist. Boot runs here, and its result and error are kept rather than
    // asserted, so a test can check a failing boot.
    explicit Nor(std::vector<uint8_t> bytes = SmallFlash(kDirectory), NorFlash::Options o = {})
        : medium(std::move(bytes)), flash(SmallLayout(), std::move(o), medium, ledger)
    {
        std::string err;
        booted = flash.Boot(&err);
        boot_error = err;
    }
    // Journals the answer as the kernel does; true when the power cut falls right after it.
    bool Log(int dev, const Answer &a) { return ledger.Log(kPid, "mtd" + std::to_string(dev), a); }
    // Needs at least one journaled answer: back() on an empty journal is undefined.
    std::string Last() const { return ledger.Journal().back().Line(); }
    // at() throws on an offset past the medium instead of reading out of range.
    uint8_t At(uint64_t offset) const { return medium.Bytes().at(offset); }

    MemoryFlash medium;
    Ledger ledger;
    NorFlash flash;
    bool booted = false;
    std::string boot_error;
};

// The value-initialised struct leaves every field but start and length at 0.
erase_info_user Range(uint32_t start, uint32_t length)
{
    erase_info_user r{};
    r.start = start;
    r.length = length;
    return r;
}

// Checks the half-open range [from, to); an empty range is true.
bool AllAre(const std::vector<uint8_t> &b, uint64_t from, uint64_t to, uint8_t v)
{
    return std::all_of(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to),
                       [v](uint8_t x) { return x == v; });
}

// ---- NOR flash ----

TEST(NorFlashModel, BootTakesTheDirectoryOrFallsBackToTheTable)
{
    struct Row {
        const char *what;
        std::vector<DirEntry> dir;
        bool boots;
        Window kernel;
        std::string note_or_error;
    } rows[] = {
        {.what = "directory moves the kernel",
         .dir = {{"boot", 0, 4 * E, 0}, {"kernel", 5 * E, 6 * E, 0}, {"FIS Directory", 15 * E, E, E}},
         .boots = true,
         .kernel = {5 * E, 6 * E},
         .note_or_error = ""},
        {.what = "erased directory",
         .dir = {},
         .boots = true,
         .kernel = {4 * E, 8 * E},
         .note_or_error = "no readable FIS directory at 0xf000: partitions from the built-in table"},
        {.what = "unparsable names only",
         .dir = {{"\x01", 0, E, 0}, {"0123456789abcdefg", 0, E, 0}},
         .boots = true,
         .kernel = {4 * E, 8 * E},
         .note_or_error = "no readable FIS directory at 0xf000: partitions from the built-in table"},
        {.what = "a row missing",
         .dir = {{"boot", 0, 4 * E, 0}, {"FIS Directory", 15 * E, E, E}},
         .boots = false,
         .kernel = {},
         .note_or_error = "no FIS entry for kernel"},
    };
    // A failed boot is checked only by its error. A successful one is checked by its note (empty
    // when the directory was read), the kernel's window (device 1) and an empty journal.
    for (const Row &r : rows) {
        Nor n(SmallFlash(r.dir));
        ASSERT_EQ(n.booted, r.boots) << r.what;
        if (!r.boots) {
            EXPECT_EQ(n.boot_error, r.note_or_error) << r.what;
            continue;
        }
        EXPECT_EQ(n.flash.BootNote(), r.note_or_error) << r.what;
        EXPECT_EQ(n.flash.WindowOf(1).offset, r.kernel.offset) << r.what;
        EXPECT_EQ(n.flash.WindowOf(1).size, r.kernel.size) << r.what;
        EXPECT_TRUE(n.ledger.Journal().empty()) << "booting journals nothing";
    }
}

TEST(NorFlashModel, EraseThenWriteThenReadBack)
{
    Nor n;
    // The kernel partition holds zeros first: what the erase must bring back to 0xFF.
    std::vector<uint8_t> zeros(8 * E, 0);
    // medium.Write goes straight to memory, past the model, so nothing is journaled.
    ASSERT_TRUE(n.medium.Write(4 * E, zeros.data(), zeros.size()));
    // Range offsets are inside the partition: start E on device 1 is flash offset 4E + E = 5E, so
    // blocks 5 and 6 are erased.
    const erase_info_user r = Range(E, 2 * E);
    n.Log(1, n.flash.Erase(1, &r, true));
    EXPECT_EQ(n.Last(), "mtd1 MEMERASE start=0x1000 length=0x2000 -> 0");
    EXPECT_TRUE(AllAre(n.medium.Bytes(), 5 * E, 7 * E, 0xFF)) << "the two blocks of the range, at the window";
    EXPECT_TRUE(AllAre(n.medium.Bytes(), 4 * E, 5 * E, 0x00)) << "the block before the range";
    EXPECT_TRUE(AllAre(n.medium.Bytes(), 7 * E, 12 * E, 0x00)) << "the blocks after it";

    // 1.5 blocks of a varying pattern, so a byte landing in the wrong place shows up.
    std::vector<uint8_t> data(0x1800);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    // Partition offset E is flash offset 5E, inside the blocks just erased, so the written bytes
    // land unchanged.
    const Answer w = n.flash.Write(1, E, data);
    n.Log(1, w);
    EXPECT_EQ(w.value, 0x1800);
    // The journal prints the answer in decimal: 0x1800 is 6144.
    EXPECT_EQ(n.Last(), "mtd1 WRITE offset=0x1000 length=0x1800 -> 6144");
    // The two-argument Read takes a flash offset, not a device and a partition offset.
    EXPECT_EQ(n.flash.Read(5 * E, data.size()), data);
    EXPECT_EQ(n.At(5 * E + data.size()), 0xFF) << "nothing past the write";

    // Through the device: a write runs short at the window's end and fails past it.
    const Answer tail = n.flash.Write(1, 8 * E - 0x10, std::vector<uint8_t>(0x20, 0));
    EXPECT_EQ(tail.value, 0x10);
    const Answer past = n.flash.Write(1, 8 * E, std::vector<uint8_t>(0x20, 0));
    EXPECT_EQ(past.error, ENOSPC);
}

TEST(NorFlashModel, WriteOverUnerasedBitsOnlyClearsThem)
{
    // The old byte on the flash, the byte written, the result with NOR programming (old AND
    // written, e.g. 0xF0 & 0x3C = 0x30) and the result without it (the written byte).
    struct Row {
        uint8_t old, written, nor, plain;
    } rows[] = {
        {.old = 0xFF, .written = 0xA5, .nor = 0xA5, .plain = 0xA5},
        {.old = 0xF0, .written = 0x3C, .nor = 0x30, .plain = 0x3C},
        {.old = 0x00, .written = 0xFF, .nor = 0x00, .plain = 0xFF},
        {.old = 0x5A, .written = 0xA5, .nor = 0x00, .plain = 0xA5},
    };
    // Each mode starts from its own copy of the flash, so the first mode's writes do not reach the
    // second.
    for (bool program : {true, false}) {
        std::vector<uint8_t> bytes = SmallFlash(kDirectory);
        for (size_t i = 0; i < std::size(rows); ++i) {
            // The bytes at 0x100 are in block 0 of the boot partition, so device 0 offset 0x100
            // reaches them unshifted.
            bytes[0x100 + i] = rows[i].old;
        }
        NorFlash::Options o;
        o.nor_program = program;
        Nor n(bytes, o);
        std::vector<uint8_t> data;
        for (const Row &r : rows) {
            data.push_back(r.written);
        }
        ASSERT_TRUE(n.flash.Write(0, 0x100, data).Ok());
        for (size_t i = 0; i < std::size(rows); ++i) {
            EXPECT_EQ(n.At(0x100 + i), program ? rows[i].nor : rows[i].plain)
                << "row " << i << (program ? " (NOR)" : " (plain)");
        }
    }
}

// The last argument of Lock chooses lock (true) or unlock (false), as the MEMLOCK and MEMUNLOCK
// lines show.
TEST(NorFlashModel, LockedBlocksRefuseEraseAndWriteUntilUnlocked)
{
    Nor n;
    const erase_info_user second = Range(E, E);
    n.Log(0, n.flash.Lock(0, &second, true, true));
    EXPECT_EQ(n.Last(), "mtd0 MEMLOCK start=0x1000 length=0x1000 -> 0");
    // Device 0 reports locked with only one of its four blocks locked.
    EXPECT_TRUE(n.flash.Locked(0));
    EXPECT_FALSE(n.flash.Locked(1));

    std::vector<uint8_t> zeros(E, 0);
    ASSERT_TRUE(n.medium.Write(E, zeros.data(), zeros.size()));
    const erase_info_user all = Range(0, 4 * E);
    // An erase whose range covers the locked block is refused whole with -30.
    n.Log(0, n.flash.Erase(0, &all, true));
    EXPECT_EQ(n.Last(), "mtd0 MEMERASE start=0x0 length=0x4000 -> -30") << "EROFS";
    // A write into the locked block fails with -1, not the erase's -30.
    const Answer w = n.flash.Write(0, E + 0x10, {0x00});
    n.Log(0, w);
    EXPECT_EQ(n.Last(), "mtd0 WRITE offset=0x1010 length=0x1 -> -1") << "EPERM";
    EXPECT_TRUE(AllAre(n.medium.Bytes(), E, 2 * E, 0x00)) << "the locked block is as it was";
    EXPECT_TRUE(n.flash.Write(0, 0x10, {0x00}).Ok()) << "the block before is not locked";

    n.Log(0, n.flash.Lock(0, &second, true, false));
    EXPECT_EQ(n.Last(), "mtd0 MEMUNLOCK start=0x1000 length=0x1000 -> 0");
    EXPECT_FALSE(n.flash.Locked(0));
    // Once the block is unlocked, the same whole-partition erase succeeds and clears the zeros
    // written into block 1.
    EXPECT_TRUE(n.flash.Erase(0, &all, true).Ok());
    EXPECT_TRUE(AllAre(n.medium.Bytes(), 0, 4 * E, 0xFF));
}

TEST(NorFlashModel, RangeAndAccessChecks)
{
    // unaligned starts mid-block, beyond starts at 4E (the boot window's end), and empty has
    // length 0.
    const erase_info_user aligned = Range(0, E), unaligned = Range(0x800, E), beyond = Range(4 * E, E),
                          empty = Range(0, 0);
    struct Row {
        const char *what;
        const erase_info_user *range;
        bool writable;
        std::string line;
    } rows[] = {
        {.what = "done", .range = &aligned, .writable = true, .line = "mtd0 MEMERASE start=0x0 length=0x1000 -> 0"},
        {.what = "read-only descriptor",
         .range = &aligned,
         .writable = false,
         .line = "mtd0 MEMERASE start=0x0 length=0x1000 -> -1"},
        {.what = "not a whole block",
         .range = &unaligned,
         .writable = true,
         .line = "mtd0 MEMERASE start=0x800 length=0x1000 -> -22"},
        {.what = "past the window",
         .range = &beyond,
         .writable = true,
         .line = "mtd0 MEMERASE start=0x4000 length=0x1000 -> -22"},
        {.what = "empty", .range = &empty, .writable = true, .line = "mtd0 MEMERASE start=0x0 length=0x0 -> -22"},
        {.what = "unreadable record", .range = nullptr, .writable = true, .line = "mtd0 MEMERASE -> -14"},
    };
    // A fresh flash per row, so one row's erase cannot change the next row's answer.
    for (const Row &r : rows) {
        Nor n;
        n.Log(0, n.flash.Erase(0, r.range, r.writable));
        EXPECT_EQ(n.Last(), r.line) << r.what;
    }
}

TEST(NorFlashModel, GeometryAndItsReportedEraseSize)
{
    NorFlash::Options o;
    // Device 0 reports an erase size of 0 while device 1 keeps the real E; the reported size stays
    // the window's.
    o.reported_erase_size[0] = 0;
    Nor n(SmallFlash(kDirectory), o);
    for (int dev : {0, 1}) {
        const Answer a = n.flash.Info(dev);
        n.Log(dev, a);
        // The answer's out holds the raw mtd_info_user bytes, so they are copied out with memcpy
        // before the fields are read.
        ASSERT_EQ(a.out.size(), sizeof(mtd_info_user));
        mtd_info_user info;
        memcpy(&info, a.out.data(), sizeof info);
        EXPECT_EQ(info.type, MTD_NORFLASH);
        EXPECT_EQ(info.flags, uint32_t{MTD_CAP_NORFLASH});
        EXPECT_EQ(info.size, dev == 0 ? 4 * E : 8 * E);
        EXPECT_EQ(info.erasesize, dev == 0 ? 0u : E);
        EXPECT_EQ(info.writesize, 1u);
    }
    EXPECT_EQ(n.ledger.Journal()[0].Line(), "mtd0 MEMGETINFO size=0x4000 erasesize=0x0 -> 0");
    EXPECT_EQ(n.ledger.Journal()[1].Line(), "mtd1 MEMGETINFO size=0x8000 erasesize=0x1000 -> 0");
}

TEST(NorFlashModel, FaultOnTheNthCallOfOneDevice)
{
    // The fault fails the second MEMERASE of device 1 with EIO, once.
    Nor n;
    n.ledger.AddFault({.request = "MEMERASE", .device = 1, .nth = 2, .err = EIO, .times = 1});
    std::vector<uint8_t> zeros(8 * E, 0);
    ASSERT_TRUE(n.medium.Write(4 * E, zeros.data(), zeros.size()));
    const erase_info_user r0 = Range(0, E), r1 = Range(E, E), r2 = Range(2 * E, E);
    // This first erase is on device 0, so device 1's count stays 0.
    EXPECT_TRUE(n.flash.Erase(0, &r0, true).Ok()) << "another device does not count";
    EXPECT_TRUE(n.flash.Erase(1, &r0, true).Ok());
    // Device 1's second erase: r1 is flash block 5, which keeps its zeros.
    EXPECT_EQ(n.flash.Erase(1, &r1, true).error, EIO);
    EXPECT_TRUE(AllAre(n.medium.Bytes(), 5 * E, 6 * E, 0x00)) << "a failing erase changes nothing";
    // times = 1 is spent, so the third erase on device 1 runs and clears block 6.
    EXPECT_TRUE(n.flash.Erase(1, &r2, true).Ok());
    EXPECT_TRUE(AllAre(n.medium.Bytes(), 6 * E, 7 * E, 0xFF));
}

TEST(NorFlashModel, CutAfterAndInsideARequestStopWhereTheJournalSays)
{
    struct Row {
        // after is the journal count the cut falls at. inside is the step within that request (0:
        // after the request). A cut journaled as cut=k/m stopped after k of the request's units,
        // where m, one less than its unit count, is the number of places inside it a cut can land;
        // a 3-block erase or a 3-unit write has 2.
        const char *what;
        uint64_t after;
        unsigned inside;
        std::string line;  // the cut request's journal line
        uint64_t erased;   // blocks erased by the 3-block erase over zeros
        uint64_t written;  // bytes of zeros programmed by the 3-unit write over the erased blocks
    } rows[] = {
        {.what = "after the erase",
         .after = 1,
         .inside = 0,
         .line = "mtd1 MEMERASE start=0x0 length=0x3000 -> 0",
         .erased = 3,
         .written = 0},
        {.what = "inside the erase",
         .after = 1,
         .inside = 1,
         .line = "mtd1 MEMERASE start=0x0 length=0x3000 cut=1/2 -> 0",
         .erased = 1,
         .written = 0},
        {.what = "inside the write",
         .after = 2,
         .inside = 2,
         .line = "mtd1 WRITE offset=0x0 length=0x3000 cut=2/2 -> 8192",
         .erased = 3,
         .written = 2 * E},
        {.what = "inside, past its parts: the request completes",
         .after = 2,
         .inside = 5,
         .line = "mtd1 WRITE offset=0x0 length=0x3000 -> 12288",
         .erased = 3,
         .written = 3 * E},
    };
    for (const Row &r : rows) {
        Nor n;
        std::vector<uint8_t> zeros(8 * E, 0);
        ASSERT_TRUE(n.medium.Write(4 * E, zeros.data(), zeros.size()));
        // On device 1, flash offset 0 of the requests below is 4E.
        n.ledger.SetCut(r.after, kGroup, r.inside);
        const erase_info_user range = Range(0, 3 * E);
        // Log answers true when the cut falls right after this answer. The write is issued only
        // when the erase was not cut, since nothing is journaled after a cut.
        const bool cut_erase = n.Log(1, n.flash.Erase(1, &range, true));
        bool cut_write = false;
        if (!cut_erase) {
            cut_write = n.Log(1, n.flash.Write(1, 0, std::vector<uint8_t>(3 * E, 0x00)));
        }
        EXPECT_EQ(cut_erase, r.after == 1) << r.what;
        EXPECT_EQ(cut_write, r.after == 2) << r.what;
        EXPECT_TRUE(n.ledger.CutFired()) << r.what;
        EXPECT_EQ(n.ledger.CutGroup(), kGroup);
        EXPECT_EQ(n.ledger.Count(), r.after) << "nothing is journaled after the cut in this run";
        EXPECT_EQ(n.Last(), r.line) << r.what;
        // After a cut at the erase, the erased blocks from 4E are 0xFF and the rest of the range
        // keeps its zeros. After a cut at the write, the erase has cleared all three blocks, and
        // the first written bytes are zero again, e.g. 2 * E for cut=2/2, which also answers 8192.
        if (r.after == 1) {
            EXPECT_TRUE(AllAre(n.medium.Bytes(), 4 * E, 4 * E + r.erased * E, 0xFF)) << r.what;
            EXPECT_TRUE(AllAre(n.medium.Bytes(), 4 * E + r.erased * E, 7 * E, 0x00)) << r.what;
        } else {
            EXPECT_TRUE(AllAre(n.medium.Bytes(), 4 * E, 4 * E + r.written, 0x00)) << r.what;
            EXPECT_TRUE(AllAre(n.medium.Bytes(), 4 * E + r.written, 7 * E, 0xFF)) << r.what;
        }
    }
    // Without a cut, every place a cut can land: each request's parts, then after it.
    Nor n;
    const erase_info_user range = Range(0, 3 * E);
    n.Log(1, n.flash.Erase(1, &range, true));
    n.Log(1, n.flash.Write(1, 0, std::vector<uint8_t>(E + 1, 0)));
    n.Log(1, n.flash.Info(1));
    std::vector<std::string> cuts;
    for (const simk::CutPoint &c : n.ledger.CutPoints()) {
        cuts.push_back(c.Text());
    }
    // The 3-block erase gives 1:1, 1:2 and 1. The E + 1 byte write, two units, gives 2:1 and 2.
    // Info, one step, gives only 3.
    EXPECT_EQ(cuts, (std::vector<std::string>{"1:1", "1:2", "1", "2:1", "2", "3"}));
    EXPECT_FALSE(n.ledger.CutFired());
}

TEST(NorFlashModel, CutInsideAWriteProgramsItsFirstUnits)
{
    Nor n;
    n.ledger.SetCut(1, kGroup, 1);
    // The write on device 0 starts at 0x800 and spans four blocks; the cut after the first of its
    // three units programs 0x800..0x1800 and answers 4096.
    const Answer a = n.flash.Write(0, 0x800, std::vector<uint8_t>(3 * E, 0x11));
    EXPECT_TRUE(n.Log(0, a));
    EXPECT_EQ(n.Last(), "mtd0 WRITE offset=0x800 length=0x3000 cut=1/2 -> 4096");
    EXPECT_TRUE(AllAre(n.medium.Bytes(), 0x800, 0x1800, 0x11)) << "the first program unit, from the write's start";
    EXPECT_TRUE(AllAre(n.medium.Bytes(), 0x1800, 0x3800, 0xFF)) << "the rest never programmed";
}

TEST(NorFlashModel, DirectoryEntryRewriteAndACutBetweenItsSteps)
{
    // The request record differs from a directory row: name at 0, then start at 16, size at 20 and
    // data length at 24.
    std::vector<uint8_t> rec(28, 0);
    memcpy(rec.data(), "kernel", 6);
    Put32(rec, 16, 5 * E);
    Put32(rec, 20, 6 * E);
    Put32(rec, 24, 0x1234);
    {
        Nor n;
        const std::vector<uint8_t> before = n.medium.Bytes();
        // The request goes to device 0 and is matched to the "kernel" row by the name it carries.
        n.Log(0, n.flash.FisEntry(0, rec.data(), true));
        EXPECT_EQ(n.Last(), "mtd0 FISENTRY name=kernel start=0x5000 size=0x6000 datalen=0x1234 -> 0");
        std::vector<uint8_t> expect = before;
        // Row 1 of the directory is "kernel", at 15E + 256.
        Put32(expect, 15 * E + 256 + 16, 5 * E);
        Put32(expect, 15 * E + 256 + 24, 6 * E);
        Put32(expect, 15 * E + 256 + 32, 0x1234);
        EXPECT_EQ(n.medium.Bytes(), expect) << "the three words of that entry and no other byte";
        // The next boot takes the kernel from the rewritten entry.
        Ledger ledger;
        // A second NorFlash over the same medium, with a new ledger, boots as the next boot would.
        NorFlash again(SmallLayout(), {}, n.medium, ledger);
        std::string err;
        ASSERT_TRUE(again.Boot(&err)) << err;
        EXPECT_EQ(again.WindowOf(1).offset, 5 * E);
        EXPECT_EQ(again.WindowOf(1).size, 6 * E);

        // "nothing" with its terminator fills 8 bytes; no row has that name, so ENOENT. The next
        // line writes back "kernel" with two zero bytes, clearing the "ng" left at 6 and 7.
        memcpy(rec.data(), "nothing", 8);
        EXPECT_EQ(n.flash.FisEntry(0, rec.data(), true).error, ENOENT);
        memcpy(rec.data(), "kernel\0\0", 8);
    }
    {
        Nor n;
        // The rewrite has one inner cut point (cut=1/1): after the directory block is erased and
        // before it is written back. A cut there leaves block 15 all 0xFF, so the next boot falls
        // back to the table.
        n.ledger.SetCut(1, kGroup, 1);
        EXPECT_TRUE(n.Log(0, n.flash.FisEntry(0, rec.data(), true)));
        EXPECT_EQ(n.Last(), "mtd0 FISENTRY name=kernel start=0x5000 size=0x6000 datalen=0x1234 cut=1/1 -> 0");
        EXPECT_TRUE(AllAre(n.medium.Bytes(), 15 * E, 16 * E, 0xFF)) << "erased, never written back";
        Ledger ledger;
        NorFlash again(SmallLayout(), {}, n.medium, ledger);
        std::string err;
        ASSERT_TRUE(again.Boot(&err)) << err;
        EXPECT_EQ(again.BootNote(), "no readable FIS directory at 0xf000: partitions from the built-in table");
    }
}

TEST(NorFlashModel, ResizeMovesTheWindowAndLocksStayWithTheBlocks)
{
    Nor n;
    const erase_info_user first = Range(0, E);
    // Block 0 of device 1 is flash block 4.
    ASSERT_TRUE(n.flash.Lock(1, &first, true, true).Ok()) << "block 4 of the flash";
    // The resize record holds the new start at 0 and the size at 4, both flash offsets: here
    // blocks 3 and 4.
    std::vector<uint8_t> rec(8, 0);
    Put32(rec, 0, 3 * E);
    Put32(rec, 4, 2 * E);
    n.Log(1, n.flash.Resize(1, rec.data(), true));
    EXPECT_EQ(n.Last(), "mtd1 PARTSIZE start=0x3000 size=0x2000 -> 0");
    EXPECT_EQ(n.flash.WindowOf(1).offset, 3 * E);
    EXPECT_EQ(n.flash.WindowOf(1).size, 2 * E);
    // Locks belong to flash blocks, not window offsets, so the locked block 4 is now the window's
    // second block, and erasing both blocks gets EROFS.
    EXPECT_TRUE(n.flash.Locked(1)) << "block 4 is now the window's second";
    const erase_info_user both = Range(0, 2 * E);
    EXPECT_EQ(n.flash.Erase(1, &both, true).error, EROFS);
    Put32(rec, 0, 0x800);
    EXPECT_EQ(n.flash.Resize(1, rec.data(), true).error, EINVAL) << "not on an erase block";
    Put32(rec, 0, 15 * E);
    // Start 15E with size 2E would end at 17E, past the 16-block flash.
    EXPECT_EQ(n.flash.Resize(1, rec.data(), true).error, EINVAL) << "past the flash";
    EXPECT_EQ(n.flash.WindowOf(1).offset, 3 * E) << "a refused resize moves nothing";
}

TEST(NorFlashModel, ReadBackFaultFlipsOneByteOnTheNthReadOnlyOpen)
{
    NorFlash::Options o;
    // The second read-only open of device 1 XORs the byte at window offset 0x10, flash 4E + 0x10,
    // with 0x5A.
    o.readbacks.push_back({.device = 1, .nth = 2, .offset = 0x10});
    Nor n(SmallFlash(kDirectory), o);
    EXPECT_TRUE(n.flash.HasReadBacks());
    // A read-write open is journaled but not counted, so the first read-only open below leaves the
    // byte at 0xFF.
    n.Log(1, n.flash.Open(1, false));
    n.Log(1, n.flash.Open(1, true));
    EXPECT_EQ(n.At(4 * E + 0x10), 0xFF);
    n.Log(1, n.flash.Open(1, true));
    EXPECT_EQ(n.At(4 * E + 0x10), 0xFF ^ 0x5A);
    std::vector<std::string> lines;
    for (const simk::JournalEntry &e : n.ledger.Journal()) {
        lines.push_back(e.Line());
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"mtd1 OPEN flags=rw -> 0", "mtd1 OPEN flags=ro -> 0",
                                               "mtd1 OPEN flags=ro flipped=0x10 -> 0"}));
}

TEST(NorFlashModel, ShortReadsHandBackAtMostTheirCountPerCall)
{
    NorFlash::Options o;
    // Each read on device 1 hands back at most 0x30 bytes.
    o.short_reads[1] = 0x30;
    std::vector<uint8_t> bytes = SmallFlash(kDirectory);
    for (uint32_t i = 0; i < 0x100; ++i) {
        // Byte i of the kernel window holds i, so a read's bytes show which offsets it came from:
        // from offset 0x20 they are 0x20..0x4F.
        bytes[4 * E + i] = static_cast<uint8_t>(i);
    }
    Nor n(bytes, o);
    EXPECT_TRUE(n.flash.HasShortReads());
    EXPECT_TRUE(n.flash.ShortReads(1));
    EXPECT_FALSE(n.flash.ShortReads(0));
    Answer a = n.flash.Read(1, 0x20, 0x100);
    n.Log(1, a);
    ASSERT_TRUE(a.Ok());
    EXPECT_EQ(a.value, 0x30);
    std::vector<uint8_t> want;
    for (uint32_t i = 0x20; i < 0x50; ++i) {
        want.push_back(static_cast<uint8_t>(i));
    }
    EXPECT_EQ(a.out, want);
    EXPECT_EQ(n.Last(), "mtd1 READ offset=0x20 length=0x100 -> 48");
    // A shorter request is answered whole; at the window's end the read stops there.
    EXPECT_EQ(n.flash.Read(1, 0, 0x10).value, 0x10);
    EXPECT_EQ(n.flash.Read(1, 8 * E - 0x8, 0x100).value, 0x8);
    // A device without short reads reads whole; a failing fetch fails the read.
    EXPECT_EQ(n.flash.Read(0, 0, 0x100).value, 0x100);
    // The extra argument fetches the bytes; its negative return, -EIO, comes back as the answer's
    // error.
    const Answer failed = n.flash.Read(1, 0, 0x100, [](std::vector<uint8_t> &) -> int64_t { return -EIO; });
    EXPECT_EQ(failed.error, EIO);
}

// ---- Board device ----

TEST(BoardDeviceModel, ScheduleAndStateRecordsAreKeptAsReceived)
{
    Ledger ledger;
    BoardDevice board(ledger, {});
    // The record: count at 0, enabled at 4, then three-byte entries from 8 (minute, hour, then a
    // byte journaled in hex), so 30, 7, 0x7F journals as 07:30/0x7F.
    std::vector<uint8_t> pon(BoardDevice::kPowerOnSize, 0);
    Put32(pon, 0, 2);  // two entries
    Put32(pon, 4, 1);  // enabled
    pon[8] = 30, pon[9] = 7, pon[10] = 0x7F;
    pon[11] = 5, pon[12] = 22, pon[13] = 0x01;
    const Answer a = board.PowerOn(pon.data());
    EXPECT_EQ(a.record, "count=2 enabled=1 07:30/0x7F 22:05/0x01");
    EXPECT_TRUE(a.Ok());
    std::vector<uint8_t> hw(BoardDevice::kHwStateSize, 0);
    // The code word at 0 and the length word at 4.
    Put32(hw, 0, 0x0102);
    Put32(hw, 4, 5);
    EXPECT_EQ(board.HwState(hw.data()).record, "code=0x0102 length=5");
    // Records are kept as the raw bytes received.
    EXPECT_EQ(board.PowerOnRecords(), std::vector<std::vector<uint8_t>>{pon});
    EXPECT_EQ(board.HwStateRecords(), std::vector<std::vector<uint8_t>>{hw});

    // A failing request, or one whose record cannot be read, keeps nothing.
    ledger.AddFault({.request = "POWERON", .device = simk::kBiosDevice, .nth = 2, .err = EIO});
    EXPECT_EQ(board.PowerOn(pon.data()).error, EIO);
    EXPECT_EQ(board.PowerOn(nullptr).error, EFAULT);
    EXPECT_EQ(board.HwState(nullptr).error, EFAULT);
    EXPECT_EQ(board.PowerOnRecords().size(), 1u);
    EXPECT_EQ(board.HwStateRecords().size(), 1u);
}

TEST(BoardDeviceModel, ClockAnswersTheTimeSet)
{
    Ledger ledger;
    BoardDevice board(ledger, {});
    // Before SetTime the clock answers 12:00:00. Its out is seconds, minutes and hours, then four
    // bytes that stay 1, 1, 1, 0.
    Answer a = board.Clock();
    EXPECT_EQ(a.record, "12:00:00");
    EXPECT_EQ(a.out, (std::vector<uint8_t>{0, 0, 12, 1, 1, 1, 0}));
    board.SetTime({.sec = 5, .min = 4, .hour = 3});
    a = board.Clock();
    EXPECT_EQ(a.record, "03:04:05");
    EXPECT_EQ(a.out, (std::vector<uint8_t>{5, 4, 3, 1, 1, 1, 0}));
    // The third Clock call, the next one, fails.
    ledger.AddFault({.request = "CLOCK", .device = simk::kBiosDevice, .nth = 3, .err = EBUSY});
    a = board.Clock();
    EXPECT_EQ(a.error, EBUSY);
    EXPECT_TRUE(a.out.empty()) << "a failing request hands nothing back";
}

// ---- The eight-partition driver ----

// 20 blocks; the driver's table: eight partitions of two blocks, back to back.
FlashLayout EightLayout()
{
    // The eight partitions cover blocks 0 to 15, leaving 16 to 19 in none. fis_index is one past
    // the table, and the directory-entry test below finds no entry.
    FlashLayout l;
    l.flash_size = 20 * E;
    l.erase_size = E;
    for (uint32_t j = 0; j < 8; ++j) {
        // The name is built with its zero terminator, so each row gets the two-character p0 to p7.
        const char name[3] = {'p', static_cast<char>('0' + j), '\0'};
        l.parts.push_back({name, 2 * E * j, 2 * E, 0});
    }
    l.fis_index = l.parts.size();
    l.driver_partitions = true;
    return l;
}

struct Eight {
    // The medium starts at 0x00, so an erase shows as 0xFF. driver.Boot's result is not checked.
    Eight()
        : medium(std::vector<uint8_t>(20 * E, 0x00)), flash(EightLayout(), {}, medium, ledger), driver(flash, ledger)
    {
        driver.Boot();
    }
    MemoryFlash medium;
    Ledger ledger;
    NorFlash flash;
    EightPartitionDriver driver;
};

std::vector<uint8_t> Blocks(const std::vector<uint32_t> &counts)
{
    // One little-endian word per partition, 4 bytes each, the layout of the Partition record.
    std::vector<uint8_t> b(4 * counts.size());
    for (size_t j = 0; j < counts.size(); ++j) {
        Put32(b, 4 * j, counts[j]);
    }
    return b;
}

TEST(EightPartitionModel, FormatErasesTheWholeFlashOnItsOwnDeviceOnly)
{
    struct Row {
        const char *what;
        int dev;
        uint64_t units;
        bool writable;
        int error;
    } rows[] = {
        {.what = "done", .dev = 0, .units = 20, .writable = true, .error = 0},
        {.what = "another device", .dev = 1, .units = 20, .writable = true, .error = ENOTTY},
        {.what = "wrong unit count", .dev = 0, .units = 19, .writable = true, .error = EINVAL},
        {.what = "read-only descriptor", .dev = 0, .units = 20, .writable = false, .error = EPERM},
    };
    for (const Row &r : rows) {
        Eight m;
        const Answer a = m.driver.Format(r.dev, r.units, r.writable);
        EXPECT_EQ(a.error, r.error) << r.what;
        EXPECT_TRUE(AllAre(m.medium.Bytes(), 0, 20 * E, r.error == 0 ? 0xFF : 0x00)) << r.what;
    }
    Eight m;
    m.ledger.Log(kPid, "mtd0", m.driver.Format(0, 20, true));
    EXPECT_EQ(m.ledger.Journal().back().Line(), "mtd0 FORMAT units=20 -> 0");
}

TEST(EightPartitionModel, PartitionSetsTheWindowsBackToBack)
{
    Eight m;
    const std::vector<uint8_t> rec = Blocks({1, 2, 3, 1, 1, 1, 1, 1});
    // Windows run back to back from 0, each start the sum of the counts before it: p2 starts at 1
    // + 2 = 3 blocks. The total, 11, fits the 20 blocks.
    const Answer a = m.driver.Partition(0, rec.data(), true);
    m.ledger.Log(kPid, "mtd0", a);
    EXPECT_EQ(m.ledger.Journal().back().Line(), "mtd0 PARTITION blocks=1,2,3,1,1,1,1,1 -> 0");
    const uint64_t starts[] = {0, 1, 3, 6, 7, 8, 9, 10};
    const uint64_t sizes[] = {1, 2, 3, 1, 1, 1, 1, 1};
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(m.flash.WindowOf(j).offset, starts[j] * E) << j;
        EXPECT_EQ(m.flash.WindowOf(j).size, sizes[j] * E) << j;
    }
    struct Row {
        const char *what;
        std::vector<uint32_t> blocks;
        int error;
    } refused[] = {
        {.what = "more blocks than the flash", .blocks = {3, 3, 3, 3, 3, 3, 1, 2}, .error = EINVAL},
        {.what = "an empty partition", .blocks = {1, 1, 1, 0, 1, 1, 1, 1}, .error = EINVAL},
    };
    for (const Row &r : refused) {
        const std::vector<uint8_t> b = Blocks(r.blocks);
        EXPECT_EQ(m.driver.Partition(0, b.data(), true).error, r.error) << r.what;
        // p2 still starting at 3E shows the refused record changed no window.
        EXPECT_EQ(m.flash.WindowOf(2).offset, 3 * E) << r.what << ": nothing changes";
    }
    EXPECT_EQ(m.driver.Partition(0, nullptr, true).error, EFAULT);
    // Device 3 is refused before the record is read, so the null pointer is never read.
    EXPECT_EQ(m.driver.Partition(3, nullptr, true).error, ENOTTY) << "checked before the record is read";
}

TEST(EightPartitionModel, WritesLandAsWrittenAndLayoutGivesSizesAndDataLengths)
{
    Eight m;
    // The format brings every byte to 0xFF before the writes.
    ASSERT_TRUE(m.driver.Format(0, 20, true).Ok());
    // No NOR programming in this mode: bytes written over written bytes land as written.
    ASSERT_TRUE(m.flash.Write(2, 0x10, {0x0F, 0xF0}).Ok());
    ASSERT_TRUE(m.flash.Write(2, 0x10, {0xF0, 0x0F}).Ok());
    EXPECT_EQ(m.medium.Bytes()[4 * E + 0x10], 0xF0);
    EXPECT_EQ(m.medium.Bytes()[4 * E + 0x11], 0x0F);
    ASSERT_TRUE(m.flash.Write(5, 2 * E - 1, {0x00}).Ok()) << "the window's last byte";

    const Answer a = m.driver.Layout(0);
    ASSERT_EQ(a.out.size(), 64u);
    for (uint32_t j = 0; j < 8; ++j) {
        // p2's data length 0x12 is the end of the two bytes written at 0x10; the single byte at
        // p5's last offset makes its data length the whole 2E.
        const uint32_t datalen = j == 2 ? 0x12 : j == 5 ? 2 * E : 0;
        // The 64 bytes are eight pairs of little-endian words, size then data length, read with
        // simk::Le32.
        EXPECT_EQ(simk::Le32(&a.out[8 * j]), 2 * E) << j;
        EXPECT_EQ(simk::Le32(&a.out[8 * j + 4]), datalen) << j;
    }
    EXPECT_EQ(a.record, "0x2000/0x0 0x2000/0x0 0x2000/0x12 0x2000/0x0 0x2000/0x0 0x2000/0x2000 0x2000/0x0 0x2000/0x0");
    EXPECT_EQ(m.driver.Layout(1).error, ENOTTY);
}

TEST(EightPartitionModel, DirectoryEntryRequestFindsNoDirectory)
{
    // The driver keeps no FIS directory: a directory-entry rewrite finds no entry and changes
    // nothing.
    Eight m;
    std::vector<uint8_t> rec(28, 0);
    memcpy(rec.data(), "p2", 2);
    Put32(rec, 16, 4 * E);
    Put32(rec, 20, 2 * E);
    // Formatting first makes every byte 0xFF, so the check below shows that the refused rewrite
    // wrote nothing.
    const Answer a = m.driver.Format(0, 20, true);
    ASSERT_TRUE(a.Ok());
    EXPECT_EQ(m.flash.FisEntry(2, rec.data(), true).error, ENOENT);
    EXPECT_TRUE(AllAre(m.medium.Bytes(), 0, 20 * E, 0xFF));
}

// ---- The ledger ----

TEST(LedgerModel, FaultsCountPerRequestAndDevice)
{
    Ledger l;
    // The first fault fails the third WRITE on any device, twice; the second fails device 2's
    // first WRITE, once.
    l.AddFault({.request = "WRITE", .device = simk::kAnyDevice, .nth = 3, .err = ENOSPC, .times = 2});
    l.AddFault({.request = "WRITE", .device = 2, .nth = 1, .err = EIO, .times = 1});
    struct Row {
        int device;
        int err;  // 0: no fault
    } calls[] = {{.device = 1, .err = 0},
                 {.device = 2, .err = EIO},
                 {.device = 1, .err = ENOSPC},
                 {.device = 1, .err = ENOSPC},
                 {.device = 2, .err = 0}};
    // Call 2 takes device 2's fault yet counts toward the any-device count, so call 3 is its third
    // WRITE and fails, call 4 fails too, and call 5 finds both faults spent. err stays 0 when
    // nothing fires.
    for (size_t i = 0; i < std::size(calls); ++i) {
        int err = 0;
        EXPECT_EQ(l.FaultFires("WRITE", calls[i].device, &err), calls[i].err != 0) << "call " << i + 1;
        EXPECT_EQ(err, calls[i].err) << "call " << i + 1;
    }
    int err = 0;
    EXPECT_FALSE(l.FaultFires("MEMERASE", 2, &err)) << "another request counts apart";
}

// A sync call fails only where a fault names its request and the kind of its descriptor.
TEST(LedgerModel, SyncCallsFailByTheKindOfTheirDescriptor)
{
    Ledger l;
    // Each fault counts only calls of its own request and descriptor kind.
    l.AddFault({.request = "FSYNC", .device = simk::kFolderDevice, .nth = 2, .err = EIO, .times = 1});
    l.AddFault({.request = "FDATASYNC", .device = simk::kFileDevice, .nth = 1, .err = ENOSPC, .times = 1});
    struct Row {
        const char *request;
        int device;
        int err;  // 0: done
    } const calls[] = {
        {.request = "FSYNC", .device = simk::kFolderDevice, .err = 0},
        {.request = "FSYNC", .device = simk::kFileDevice, .err = 0},
        {.request = "FSYNC", .device = simk::kFolderDevice, .err = EIO},
        {.request = "FDATASYNC", .device = simk::kFolderDevice, .err = 0},
        {.request = "FDATASYNC", .device = simk::kFileDevice, .err = ENOSPC},
        {.request = "SYNC", .device = simk::kAnyDevice, .err = 0},
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        // Calls 1 and 3 are the first and second folder FSYNCs, so call 3 fails. The file FSYNC
        // between them is not counted, and SYNC, which names no kind, meets no fault.
        const Answer a = simk::SyncCall(l, calls[i].request, calls[i].device);
        EXPECT_EQ(a.request, calls[i].request) << "call " << i + 1;
        EXPECT_EQ(a.error, calls[i].err) << "call " << i + 1;
    }
}

}  // namespace
