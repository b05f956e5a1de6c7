// cache_sb_tool end to end, each case in a fresh appliance root: the program
// run as a child on image files, and on loop devices over image files where it
// needs the block-device size.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

using testrun::LoopDevice;
using testrun::ProgramResult;
using testrun::ReadFile;
using testrun::RunProgram;
using testrun::ScratchDir;
using testrun::WriteFile;

// Also argv[0] of each run, which the usage text and getopt messages repeat.
const std::string kTool = CACHE_SB_TOOL;

// The usage embeds the program path six times; refusals print it after their reason, always on
// standard error.
std::string Usage(const std::string &p)
{
    return "Usage:\n"
           "\n"
           "* Read current superblock from SSD MD\n"
           "\t" +
           p +
           " -r -a ssd_path\n"
           "\tFor example: " +
           p +
           " -r -a /dev/md3\n"
           "\n"
           "* Generate a superblock sample (just print out)\n"
           "\t" +
           p +
           " -g -s size_kb -n cachedev_name -a ssd_path -d disk_path [-b]\n"
           "\t-s size_kb: get its value by searching the flashcache_create log in /var/log/messages\n"
           "\t-b: (WARNING) only for old 4KB ssd cache\n"
           "\tFor example, if the cache is created by following command (see /var/log/messages):\n"
           "\t\t/usr/bin/flashcache_create -n -s 234426432k -p back cachedev_0 /dev/md3 /dev/md2\n"
           "\tThis command should be:\n"
           "\t\t" +
           p +
           " -g -s 234426432 -n cachdev_0 -a /dev/md3 -d /dev/md2 \n"
           "\n"
           "* Change the cache state from 0x0 to FAST_CLEAN for rescue \n"
           "\t" +
           p +
           " -c -a ssd_path\n"
           "\tFor example: " +
           p +
           " -c -a /dev/md3\n"
           "\n"
           "* Generate a superblock sample, confirming and writting to the device\n"
           "\t" +
           p +
           " -w -s size_kb -n cachedev_name -a ssd_path -d disk_path [-b]\n"
           "\tNote: All options except -w are the same as 'Generate superblock'\n"
           "\n";
}

// Bytes that differ from offset to offset, so that any misplaced write shows.
std::string Pattern(size_t n, unsigned seed)
{
    // Byte i is (i*31 + seed) mod 256; since 31 is odd, any 256 consecutive bytes all differ, e.g.
    // seed 7 starts 7, 38, 69.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return s;
}

// Little-endian encoding of a value at a byte offset.
void PutLe(std::string &s, size_t off, unsigned width, uint64_t v)
{
    // Low byte first: 0xCAFEFEED with width 4 gives ED FE FE CA. The bytes from off to off+width
    // must already exist in s.
    for (unsigned i = 0; i < width; ++i)
        s[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutText(std::string &s, size_t off, const std::string &text)
{
    // The name field is 128 bytes; zeroing it first leaves every byte after a shorter name as NUL.
    s.replace(off, 128, std::string(128, '\0'));
    s.replace(off, text.size(), text);
}

// The superblock fields the tool reads and writes, in the order Printed lists them; size counts
// cache blocks, while the two devsize fields count 512-byte sectors.
struct Sb {
    uint64_t size;
    uint32_t block_size, assoc, state;
    std::string cache_devname;
    uint64_t cache_devsize;
    std::string disk_devname;
    uint64_t disk_devsize;
    uint32_t cache_version, md_block_size;
};

// The superblock fields written over a sector, at their byte offsets.
std::string Encode(std::string sector, const Sb &sb)
{
    // Layout: size at 0, block_size 8, assoc 12, state 16, cache_devname 20 to 147, cache_devsize
    // 152, disk_devname 160 to 287, disk_devsize 288, cache_version 296, md_block_size 300; bytes
    // 148 to 151 and from 304 on keep the sector's own content. The sector arrives by value, so
    // the caller's copy stays as it was.
    PutLe(sector, 0, 8, sb.size);
    PutLe(sector, 8, 4, sb.block_size);
    PutLe(sector, 12, 4, sb.assoc);
    PutLe(sector, 16, 4, sb.state);
    PutText(sector, 20, sb.cache_devname);
    PutLe(sector, 152, 8, sb.cache_devsize);
    PutText(sector, 160, sb.disk_devname);
    PutLe(sector, 288, 8, sb.disk_devsize);
    PutLe(sector, 296, 4, sb.cache_version);
    PutLe(sector, 300, 4, sb.md_block_size);
    return sector;
}

// The state codes the tool prints as CACHE_MD_STATE_FASTCLEAN and CACHE_MD_STATE_CLEAN.
constexpr uint32_t kFastClean = 0xCAFEFEED;
constexpr uint32_t kClean = 0xFACECAFE;

// Each case gets its own scratch folder; Image writes a file there and returns its path.
class CacheSbTool : public ::testing::Test {
  protected:
    void SetUp() override
    {
        APPROOT_REQUIRE();
        // Stops the case when the scratch folder could not be made.
        ASSERT_FALSE(dir_.path().empty());
    }
    std::string Image(const std::string &name, const std::string &content)
    {
        const std::string path = dir_ / name;
        // EXPECT rather than ASSERT: a failed write is reported, but the case goes on with the
        // path.
        EXPECT_TRUE(WriteFile(path, content));
        return path;
    }
    ScratchDir dir_;
};

// Two loop devices: the SSD (4 MiB, crafted sectors) and the disk (8 MiB).
class CacheSbToolDevices : public CacheSbTool {
  protected:
    // 4 MiB is 8192 sectors and 8 MiB 16384, the cache_devsize and disk_devsize the tool reads
    // from the two devices.
    static constexpr uint64_t kSsdBytes = 4 << 20;
    static constexpr uint64_t kDiskBytes = 8 << 20;
    void SetUp() override
    {
        CacheSbTool::SetUp();
        // Kept to check after each case that the SSD changed only where allowed.
        ssd_content_ = Pattern(kSsdBytes, 7);
        ssd_image_ = Image("ssd.img", ssd_content_);
        disk_image_ = Image("disk.img", Pattern(kDiskBytes, 99));
        // Loop devices give the images a block-device size, which the tool cannot read from a
        // plain file.
        ssd_ = std::make_unique<LoopDevice>(ssd_image_);
        disk_ = std::make_unique<LoopDevice>(disk_image_);
        ASSERT_TRUE(ssd_->ok() && disk_->ok()) << "no loop device: " << ssd_->error() << disk_->error();
    }
    std::string ssd_content_, ssd_image_, disk_image_;
    std::unique_ptr<LoopDevice> ssd_, disk_;
};

// The usage example's 234426432 KB is 468852864 sectors: 3661824 blocks of 128 sectors plus 14306
// metadata blocks of 8 take 468827920 of them. With -b blocks are 8 sectors: 58377216 of them plus
// 228038 metadata blocks. Block counts are whole multiples of 512, the associativity.
TEST_F(CacheSbToolDevices, GeometryOfTheGeneratedSuperblock)
{
    struct Case {
        std::string size;
        bool old_4kb;
        uint64_t md_blocks, blocks;  // 0 blocks: refused
        std::string refusal;
    };
    const std::string too_small = "Error: The size kb is too small for one cache block\n";
    // Sizes parse as decimal, 0x hexadecimal or leading-0 octal, with an optional trailing k.
    // 32783 KB, 0100000 (32768) and, with -b, 2063 KB lack room for 512 blocks plus 4 metadata
    // blocks; 2064 KB with -b is 4128 sectors, 4096 for blocks and 32 for metadata; 33000 KB still
    // yields one set.
    const std::vector<Case> cases = {
        // The worked example of the usage text, also as logged ("k") and in hexadecimal.
        {.size = "234426432", .old_4kb = false, .md_blocks = 14306, .blocks = 3661824, .refusal = ""},
        {.size = "234426432k", .old_4kb = false, .md_blocks = 14306, .blocks = 3661824, .refusal = ""},
        {.size = "0xdf91040", .old_4kb = false, .md_blocks = 14306, .blocks = 3661824, .refusal = ""},
        {.size = "234426432", .old_4kb = true, .md_blocks = 228038, .blocks = 58377216, .refusal = ""},
        // Small sizes around one set of 512 blocks.
        {.size = "32784",
         .old_4kb = false,
         .md_blocks = 4,
         .blocks = 512,
         .refusal = ""},  // 65568 sectors: 4 metadata blocks leave exactly 512 x 128
        {.size = "32783", .old_4kb = false, .md_blocks = 0, .blocks = 0, .refusal = too_small},
        {.size = "33000", .old_4kb = false, .md_blocks = 4, .blocks = 512, .refusal = ""},
        {.size = "0200000", .old_4kb = false, .md_blocks = 4, .blocks = 512, .refusal = ""},  // octal 65536
        {.size = "0100000", .old_4kb = false, .md_blocks = 0, .blocks = 0, .refusal = too_small},
        {.size = "2064", .old_4kb = true, .md_blocks = 4, .blocks = 512, .refusal = ""},
        {.size = "2063", .old_4kb = true, .md_blocks = 0, .blocks = 0, .refusal = too_small},
        {.size = "1",
         .old_4kb = false,
         .md_blocks = 0,
         .blocks = 0,
         .refusal = too_small},  // fewer sectors than the metadata blocks
        {.size = "-5",
         .old_4kb = false,
         .md_blocks = 0,
         .blocks = 0,
         .refusal = "Error: The size kb must not be negative\n"},
        {.size = "-0x10",
         .old_4kb = true,
         .md_blocks = 0,
         .blocks = 0,
         .refusal = "Error: The size kb must not be negative\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size + (c.old_4kb ? " -b" : ""));
        // Without -b the blocks are the 64 KB ones, printed as block_size=128 with
        // cache_version=10.
        std::vector<std::string> args = {kTool,        "-g", "-s",         c.size, "-n",
                                         "cachedev_0", "-a", ssd_->path(), "-d",   disk_->path()};
        if (c.old_4kb)
            args.push_back("-b");
        const ProgramResult r = RunProgram(args);
        EXPECT_EQ(r.out, "");
        // A refusal prints its reason, then the usage, with status 1.
        if (c.blocks == 0) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.refusal + Usage(kTool));
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            // Generate prints the sample on standard error; cache_devname is the -n word,
            // disk_devname the -d path, and both devsizes come from the devices.
            const std::string expected =
                "md_blocks=" + std::to_string(c.md_blocks) +
                "\nNote: you can search /var/log/ to double confirm if md_blocks is correct.\n)"
                "=== Superblock Information === \n"
                "size=" +
                std::to_string(c.blocks) +
                "\n"
                "block_size=" +
                (c.old_4kb ? "8" : "128") +
                "\n"
                "assoc=512\n"
                "cache_sb_state=CACHE_MD_STATE_FASTCLEAN\n"
                "cache_devname=cachedev_0\n"
                "cache_devsize=" +
                std::to_string(kSsdBytes / 512) +
                "\n"
                "disk_devname=" +
                disk_->path() +
                "\n"
                "disk_devsize=" +
                std::to_string(kDiskBytes / 512) +
                "\n"
                "cache_version=" +
                (c.old_4kb ? "2" : "10") +
                "\n"
                "md_block_size=8\n";
            EXPECT_EQ(r.err, expected);
        }
        // Generate only prints, so the SSD image must stay byte for byte the same in every case.
        EXPECT_TRUE(ReadFile(ssd_image_) == ssd_content_) << "generate changed the device";
    }
}

TEST_F(CacheSbToolDevices, WriteAfterYesChangesOnlyTheSuperblockFields)
{
    // The 200-character name is stored as its first 127 characters and a NUL, filling the 128-byte
    // field.
    const std::string long_name(200, 'n');
    struct Case {
        std::vector<std::string> extra;
        Sb expected;
    };
    const std::vector<Case> cases = {
        {{"-s", "234426432", "-n", "cachedev_0"},
         {.size = 3661824,
          .block_size = 128,
          .assoc = 512,
          .state = kFastClean,
          .cache_devname = "cachedev_0",
          .cache_devsize = kSsdBytes / 512,
          .disk_devname = disk_->path(),
          .disk_devsize = kDiskBytes / 512,
          .cache_version = 10,
          .md_block_size = 8}},
        {{"-s", "234426432", "-n", long_name, "-b"},
         {.size = 58377216,
          .block_size = 8,
          .assoc = 512,
          .state = kFastClean,
          .cache_devname = long_name.substr(0, 127),
          .cache_devsize = kSsdBytes / 512,
          .disk_devname = disk_->path(),
          .disk_devsize = kDiskBytes / 512,
          .cache_version = 2,
          .md_block_size = 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.cache_devname);
        // Each case starts from the pattern, so a write from an earlier case cannot hide a missing
        // one.
        ASSERT_TRUE(WriteFile(ssd_image_, ssd_content_));
        std::vector<std::string> args = {kTool, "-w", "-a", ssd_->path(), "-d", disk_->path()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // The answer "y\n" confirms the write.
        const ProgramResult r = RunProgram(args, "y\n");
        EXPECT_EQ(r.status, 0) << r.err;
        // Only the tail is compared: the sample printed before the prompt varies with the case.
        const std::string tail =
            "Update the superblock? (y/n)Update superblock on " + ssd_->path() + " successfully!\n";
        ASSERT_GE(r.err.size(), tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);

        std::string expected = ssd_content_;
        // The expected image: the pattern with the fields of sector 0 rewritten and everything
        // else kept.
        expected.replace(0, 512, Encode(ssd_content_.substr(0, 512), c.expected));
        const std::string now = ReadFile(ssd_image_);
        ASSERT_EQ(now.size(), expected.size());
        // Little-endian at the fixed offsets: the state reads ED FE FE CA at byte 16.
        EXPECT_EQ(now.substr(16, 4), std::string("\xED\xFE\xFE\xCA", 4));
        EXPECT_EQ(now.substr(148, 4), ssd_content_.substr(148, 4)) << "alignment bytes kept";
        EXPECT_EQ(now.substr(304, 208), ssd_content_.substr(304, 208)) << "rest of the sector kept";
        // Written through the loop device, the change lands in the image file; every byte past 512
        // must still equal the pattern.
        EXPECT_TRUE(now.substr(512) == ssd_content_.substr(512)) << "only sector 0 may change";
        EXPECT_TRUE(now == expected);
    }
}

TEST_F(CacheSbToolDevices, EveryAnswerButYCancelsTheWrite)
{
    // Only the first character of standard input is read, and only a lowercase y confirms: "Y", a
    // leading space or newline, "n" and empty input all cancel.
    for (const std::string answer : {"n\n", "Y\n", "", " y\n", "\ny\n", "N", "yes"}) {
        SCOPED_TRACE("answer '" + answer + "'");
        const ProgramResult r = RunProgram(
            {kTool, "-w", "-s", "234426432", "-n", "cachedev_0", "-a", ssd_->path(), "-d", disk_->path()}, answer);
        if (answer == "yes") {
            // One character is read: the 'y' of "yes" confirms.
            EXPECT_EQ(r.status, 0) << r.err;
            // "yes" did write, so the pattern is restored before the next answer.
            ASSERT_TRUE(WriteFile(ssd_image_, ssd_content_));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        const std::string tail = "Update the superblock? (y/n)Cancel this operation!";
        ASSERT_GE(r.err.size(), tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
        // A cancel ends with status 1 and leaves every byte unchanged.
        EXPECT_TRUE(ReadFile(ssd_image_) == ssd_content_) << "cancelled write changed the device";
    }
}

TEST_F(CacheSbToolDevices, DiskSizeFailures)
{
    // A regular file opens but has no block-device size; the missing path sits under the scratch
    // folder.
    const std::string plain = Image("plain.img", Pattern(4096, 4));
    const std::string missing = dir_ / "missing/disk";  // in the scratch folder, never a host path
    // Each failure names the -d path; the size failure reads "Cannot get cache size" even here.
    for (const auto &[disk, err] :
         std::vector<std::pair<std::string, std::string>>{{missing, kTool + ": Failed to open " + missing + "\n"},
                                                          {plain, kTool + ": Cannot get cache size " + plain + "\n"}}) {
        SCOPED_TRACE(disk);
        const ProgramResult r =
            RunProgram({kTool, "-g", "-s", "234426432", "-n", "cachedev_0", "-a", ssd_->path(), "-d", disk});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, err);
    }
}

// A loop device over a sparse image on a full tmpfs (mounted in this case's
// own root), so that writing sector 0 back to the image fails and the sync
// reports it.
TEST_F(CacheSbTool, FailedSyncIsAFailure)
{
    const std::string small = dir_ / "small";
    ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
    approot::ScopedMount tmpfs = approot::ScopedMount::Tmpfs(small, "64k");
    ASSERT_TRUE(tmpfs.ok());
    const std::string image = small + "/ssd.img";
    ASSERT_TRUE(WriteFile(image, ""));
    // The 1 MiB image is sparse, so it takes almost no room until written.
    ASSERT_EQ(truncate(image.c_str(), 1 << 20), 0);
    // The fill's own result is not checked: it only has to use up the tmpfs, and 256 KiB cannot
    // fit in 64 KiB.
    WriteFile(small + "/fill", std::string(256 << 10, 'f'));  // takes what is left
    {
        // The loop device lives in this block, so it is released before the tmpfs mount it sits on
        // goes away.
        LoopDevice ssd(image);
        ASSERT_TRUE(ssd.ok()) << "no loop device: " << ssd.error();
        // -a and -d are the same loop device; the single "y" with no newline confirms.
        const ProgramResult r =
            RunProgram({kTool, "-w", "-s", "234426432", "-n", "cachedev_0", "-a", ssd.path(), "-d", ssd.path()}, "y");
        // The write-back failure surfaces through the sync, and the tool reports a failed update
        // with status 1.
        EXPECT_EQ(r.status, 1);
        const std::string tail = "Update the superblock? (y/n)Update superblock on " + ssd.path() + " failed!\n";
        ASSERT_GE(r.err.size(), tail.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    }
}

TEST_F(CacheSbTool, GenerateRefusesAnEmptyDevice)
{
    // An empty image gives a loop device of size zero, which generate refuses with this one
    // message.
    const std::string empty = Image("empty.img", "");
    const std::string disk = Image("disk.img", Pattern(1 << 20, 3));
    LoopDevice empty_dev(empty);
    LoopDevice disk_dev(disk);
    ASSERT_TRUE(empty_dev.ok() && disk_dev.ok()) << "no loop device: " << empty_dev.error() << disk_dev.error();
    const ProgramResult r =
        RunProgram({kTool, "-g", "-s", "234426432", "-n", "cachedev_0", "-a", empty_dev.path(), "-d", disk_dev.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Size of " + empty_dev.path() + " is zero, not a real device?\n");
}

// A realistic sample: cache_devsize 468852864 is the usage example's 234426432 KB in sectors, and
// size the block count generate gives for it.
const Sb kSample = {.size = 3661824,
                    .block_size = 128,
                    .assoc = 512,
                    .state = kClean,
                    .cache_devname = "cachedev_0",
                    .cache_devsize = 468852864,
                    .disk_devname = "/dev/md2",
                    .disk_devsize = 1953525168,
                    .cache_version = 10,
                    .md_block_size = 8};

// The exact text of a superblock print; the state is passed as text since unknown codes print in
// hexadecimal.
std::string Printed(const Sb &sb, const std::string &state)
{
    return "=== Superblock Information === \n"
           "size=" +
           std::to_string(sb.size) +
           "\n"
           "block_size=" +
           std::to_string(sb.block_size) +
           "\n"
           "assoc=" +
           std::to_string(sb.assoc) +
           "\n"
           "cache_sb_state=" +
           state +
           "\n"
           "cache_devname=" +
           sb.cache_devname +
           "\n"
           "cache_devsize=" +
           std::to_string(sb.cache_devsize) +
           "\n"
           "disk_devname=" +
           sb.disk_devname +
           "\n"
           "disk_devsize=" +
           std::to_string(sb.disk_devsize) +
           "\n"
           "cache_version=" +
           std::to_string(sb.cache_version) +
           "\n"
           "md_block_size=" +
           std::to_string(sb.md_block_size) + "\n";
}

// Known codes print by name, others as 0x and hexadecimal digits without padding, so 0 is "0x0".
// Reading changes nothing and writes only to standard error.
TEST_F(CacheSbTool, ReadPrintsEachStateByName)
{
    const std::vector<std::pair<uint32_t, std::string>> states = {
        {0xDEADBEEF, "CACHE_MD_STATE_DIRTY"},
        {0xFACECAFE, "CACHE_MD_STATE_CLEAN"},
        {0xCAFEFEED, "CACHE_MD_STATE_FASTCLEAN"},
        {0xC8249756, "CACHE_MD_STATE_UNSTABLE"},
        {0x12345678, "0x12345678"},
        {0, "0x0"},
    };
    for (const auto &[value, name] : states) {
        SCOPED_TRACE(name);
        Sb sb = kSample;
        sb.state = value;
        // The superblock sits at the start of a 1024-byte image.
        const std::string content = Encode(Pattern(1024, 5), sb);
        const std::string path = Image("sb.img", content);
        const ProgramResult r = RunProgram({kTool, "-r", "-a", path});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, Printed(sb, name));
        EXPECT_TRUE(ReadFile(path) == content);
    }
}

// Names that fill their 128 bytes without a NUL print as exactly 128 characters, not running on
// into the bytes after them.
TEST_F(CacheSbTool, ReadBoundsNamesWithoutTheirNul)
{
    std::string sector = Encode(Pattern(512, 1), kSample);
    sector.replace(20, 128, std::string(128, 'A'));  // no NUL before the alignment bytes
    // Non-NUL bytes right after cache_devname would show in its print if the read ran on.
    sector.replace(148, 4, "BBBB");
    sector.replace(160, 128, std::string(128, 'C'));  // runs into disk_devsize
    // Non-zero bytes of disk_devsize, likewise right after disk_devname.
    PutLe(sector, 288, 8, 0x4444444444444444ULL);
    const ProgramResult r = RunProgram({kTool, "-r", "-a", Image("sb.img", sector)});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\ncache_devname=" + std::string(128, 'A') + "\ncache_devsize="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\ndisk_devname=" + std::string(128, 'C') + "\ndisk_devsize="), std::string::npos) << r.err;
}

// A 20-byte image holds only size, block_size, assoc and state; the rest of the superblock reads
// as zeros, giving empty names and zero numbers with status 0.
TEST_F(CacheSbTool, ShortReadKeepsTheZeroedRest)
{
    std::string head(20, '\0');
    PutLe(head, 0, 8, 3661824);
    PutLe(head, 8, 4, 128);
    PutLe(head, 12, 4, 512);
    PutLe(head, 16, 4, kClean);
    const ProgramResult r = RunProgram({kTool, "-r", "-a", Image("short.img", head)});
    EXPECT_EQ(r.status, 0);
    // Aggregate in Sb's field order: size, block_size, assoc, state, cache_devname, cache_devsize,
    // disk_devname, disk_devsize, cache_version, md_block_size.
    EXPECT_EQ(r.err, Printed({3661824, 128, 512, kClean, "", 0, "", 0, 0, 0}, "CACHE_MD_STATE_CLEAN"));
}

// -c prints the superblock before and after, asks once and, on "y", sets only the state to
// FASTCLEAN.
TEST_F(CacheSbTool, FastCleanAfterYesChangesOnlyTheState)
{
    Sb sb = kSample;
    sb.state = 0;
    const std::string content = Encode(Pattern(4096, 11), sb);
    const std::string path = Image("ssd.img", content);
    const ProgramResult r = RunProgram({kTool, "-c", "-a", path}, "y");
    EXPECT_EQ(r.status, 0);
    Sb after = sb;
    after.state = kFastClean;
    // Both prints go to standard error, and the prompt ends in a newline before the result line.
    EXPECT_EQ(r.err, "Current superblock is as below:\n" + Printed(sb, "0x0") + "Superblock will be changed to: \n" +
                         Printed(after, "CACHE_MD_STATE_FASTCLEAN") +
                         "Change state to CACHE_MD_STATE_FASTCLEAN to restore from destory (y/n):\n"
                         "Update superblock on " +
                         path + " successfully!\n");
    // Only bytes 16 to 19, the state, may change: ED FE FE CA is kFastClean little-endian.
    std::string expected = content;
    expected.replace(16, 4, "\xED\xFE\xFE\xCA");
    EXPECT_TRUE(ReadFile(path) == expected);
}

TEST_F(CacheSbTool, FastCleanCancelsOnEveryOtherAnswer)
{
    const std::string content = Encode(Pattern(4096, 13), kSample);
    const std::string path = Image("ssd.img", content);
    // The single-character rule of the write holds here too: the file stays as it was and the
    // status is 1.
    for (const std::string answer : {"n\n", "Y\n", "", " y", "\ny"}) {
        SCOPED_TRACE("answer '" + answer + "'");
        const ProgramResult r = RunProgram({kTool, "-c", "-a", path}, answer);
        EXPECT_EQ(r.status, 1);
        const std::string tail = "(y/n):\nCancel this operation!";
        ASSERT_GE(r.err.size(), tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
        EXPECT_TRUE(ReadFile(path) == content);
    }
}

// Every case gets "y\n" on standard input, so a case that reached a confirmation would write sb,
// and the final comparison would show it.
TEST_F(CacheSbTool, ActionAndOptionErrors)
{
    const std::string sb = Image("sb.img", Encode(Pattern(512, 2), kSample));
    const std::string disk = Image("disk.img", Pattern(4096, 3));
    const std::string u = Usage(kTool);
    const std::string missing = dir_ / "missing/ssd";  // in the scratch folder, never a host path
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // No action at all exits 0 silently, even with a stray positional word and -t; -h exits 1. A
    // second action draws a warning: -r -r still reads, -r -g fails on the missing path. -s 0
    // counts as no size, and -c without -a tries to open the empty path and prints no usage.
    const std::vector<Case> cases = {
        {.args = {}, .status = 0, .err = ""},
        {.args = {"positional", "-t", "x"}, .status = 0, .err = ""},
        {.args = {"-h"}, .status = 1, .err = u},
        {.args = {"-x"}, .status = 1, .err = kTool + ": invalid option -- 'x'\n" + u},
        {.args = {"-s"}, .status = 1, .err = kTool + ": option requires an argument -- 's'\n" + u},
        {.args = {"-r"}, .status = 1, .err = "Error: No ssd path\n" + u},
        {.args = {"-r", "-g"}, .status = 1, .err = "Should not set two actions\nError: No ssd path\n" + u},
        {.args = {"-r", "-r", "-a", sb, "-t", "ignored", "extra"},
         .status = 0,
         .err = "Should not set two actions\n" + Printed(kSample, "CACHE_MD_STATE_CLEAN")},
        {.args = {"-r", "-a", missing}, .status = 1, .err = "Failed to open " + missing + "\n"},
        {.args = {"-c"}, .status = 1, .err = "Failed to open \n"},
        {.args = {"-g", "-n", "c", "-a", sb, "-d", disk}, .status = 1, .err = "Error: Must set the size kb\n" + u},
        {.args = {"-g", "-s", "0", "-n", "c", "-a", sb, "-d", disk},
         .status = 1,
         .err = "Error: Must set the size kb\n" + u},
        {.args = {"-w", "-n", "c", "-a", sb, "-d", disk}, .status = 1, .err = "Error: Must set the size kb\n" + u},
        {.args = {"-g", "-s", "100", "-n", "c", "-d", disk}, .status = 1, .err = "Error: No ssd path\n" + u},
        {.args = {"-g", "-s", "100", "-a", sb, "-d", disk}, .status = 1, .err = "Error: No cachedev name\n" + u},
        {.args = {"-g", "-s", "100", "-n", "c", "-a", sb}, .status = 1, .err = "Error: No disk_path\n" + u},
        {.args = {"-g", "-s", "-1", "-n", "c", "-a", sb, "-d", disk},
         .status = 1,
         .err = "Error: The size kb must not be negative\n" + u},
        // A plain file has no block-device size.
        {.args = {"-g", "-s", "234426432", "-n", "c", "-a", sb, "-d", disk},
         .status = 1,
         .err = kTool + ": Cannot get cache size " + sb + "\n"},
    };
    // Snapshot taken once and compared after all runs.
    const std::string before = ReadFile(sb);
    for (const Case &c : cases) {
        std::vector<std::string> args = {kTool};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string trace;
        for (const auto &a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        const ProgramResult r = RunProgram(args, "y\n");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(ReadFile(sb) == before);
}

}  // namespace
