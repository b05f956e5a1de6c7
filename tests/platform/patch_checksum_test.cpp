// The checksum list: probe values, the structure rules of checksum.vant and the
// verification walk, against real files and the appliance's cksum (a fake in
// the appliance root); and the list of a patch directory's files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "hostile_nodes.h"
#include "vant/platform/patch.h"
#include "vant_test/files.h"
#include "vant_test/scratch_dir.h"

namespace {

using approot::ReadFile;
using vant_test::PutFile;

// Fixture for the checksum tests. Each test gets its own scratch folder under /tmp. The fake
// cksum's control files are removed before and after each test, so a failure forced in one test
// cannot reach the next.
class PatchChecksum : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Checked before anything is created, so the scratch folder and /run/fakes are only made
        // inside the appliance root.
        APPROOT_REQUIRE();
        scratch_.emplace("/tmp", "patch");
        ASSERT_TRUE(scratch_->ok());
        dir_ = scratch_->path();
        // The result is not checked: the folder may already exist from an earlier test.
        mkdir("/run/fakes", 0755);
        // Whether these two files exist decides how the fake cksum answers (see
        // ChecksumCommandFailures); with both gone it answers normally.
        unlink("/run/fakes/cksum.silent");
        unlink("/run/fakes/cksum.fail");
    }
    void TearDown() override
    {
        unlink("/run/fakes/cksum.silent");
        unlink("/run/fakes/cksum.fail");
    }
    // Joins with one slash; none of the names used here carry a slash of their own.
    std::string P(const std::string &name) const { return dir_ + "/" + name; }

    // A list line for a file as a writer makes it: the checksum command's
    // first two words, the name, size plus probe offset, probe sum.
    std::string Line(const std::string &name, long long *sizeOut = nullptr, long long *col4Out = nullptr,
                     int *sumOut = nullptr)
    {
        // The path is single-quoted so the shell passes it as one word; only the first two words
        // of the command's answer go into the line.
        std::string cmd = "/usr/bin/cksum -o 3 '" + P(name) + "'";
        FILE *p = popen(cmd.c_str(), "r");
        EXPECT_NE(p, nullptr);
        char crc[64] = "", size[64] = "";
        // The %63s widths keep each word within its 64-byte buffer, with room for the terminator.
        EXPECT_EQ(fscanf(p, "%63s %63s", crc, size), 2);
        pclose(p);
        int offset = -1, sum = 0, probeSize = 0;
        // An offset of -1 asks the probe to choose the offset itself; on return, offset holds the
        // one it chose.
        EXPECT_EQ(VANTPatchChecksumFileProbe(P(name).c_str(), &offset, &sum, &probeSize), 0);
        // Column 4 stores size plus offset, so a reader gets the offset back by subtracting the
        // size: a 10-byte file probed at 2 gives 12.
        long long col4 = static_cast<long long>(probeSize) + offset;
        if (sizeOut)
            *sizeOut = probeSize;
        if (col4Out)
            *col4Out = col4;
        if (sumOut)
            *sumOut = sum;
        // Five words in the order the walk reads them: crc, size, name, column 4, probe sum.
        return std::string(crc) + " " + size + " " + name + " " + std::to_string(col4) + " " + std::to_string(sum) +
               "\n";
    }
    // Each call overwrites checksum.vant in the scratch folder, so every list is checked alone;
    // strict is passed through as 0 or 1.
    int Verify(const std::string &list, int strict)
    {
        PutFile(P("checksum.vant"), list);
        return VANTPatchChecksumListVerify(dir_.c_str(), strict);
    }

    // Held in an optional so it is built in SetUp, after the root check, and not when the fixture
    // is constructed.
    std::optional<vant_test::ScratchDir> scratch_;  // made inside the root only
    std::string dir_;
};

TEST_F(PatchChecksum, ProbeTable)
{
    PutFile(P("empty"), "");
    PutFile(P("one"), "A");
    PutFile(P("ten"), "0123456789");
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mknod(P("bdev").c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
    ASSERT_EQ(mknod(P("cdev").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    ASSERT_EQ(symlink("0123456789abcdef", P("link").c_str()), 0);
    {
        // A size of 0x80000000 is one past the largest signed 32-bit value; the table expects the
        // probe to refuse it with a format error.
        int fd = open(P("huge").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 0x80000000LL), 0);  // 2 GiB, sparse
        close(fd);
    }
    // requested is passed in as a column-4 value (size plus offset), not as a bare offset. For
    // "ten", 12 gives offset 2. A requested value of 19 gives 9; since 9 + 3 >= 10 the probe moves
    // it back by 4, to 5. A requested value below the size, such as 9, is an offset error. For
    // links the sum equals the offset. For FIFOs and devices the offset and sum are fixed per
    // kind.
    struct Row {
        const char *name;
        int requested;
        int result;
        int size, offset, sum;
    } const rows[] = {
        {.name = "empty", .requested = 5, .result = 0, .size = 0, .offset = 0, .sum = 2767},
        {.name = "one", .requested = 1, .result = 0, .size = 1, .offset = 0, .sum = 'A'},
        {.name = "ten",
         .requested = 19,
         .result = 0,
         .size = 10,
         .offset = 5,
         .sum = '5' + '6' + '7' + '8'},  // offset 9 moved back by 4
        {.name = "ten", .requested = 12, .result = 0, .size = 10, .offset = 2, .sum = '2' + '3' + '4' + '5'},
        {.name = "ten",
         .requested = 16,
         .result = 0,
         .size = 10,
         .offset = 6,
         .sum = '6' + '7' + '8' + '9'},  // 6 + 3 < 10: stays
        {.name = "ten",
         .requested = 17,
         .result = 0,
         .size = 10,
         .offset = 3,
         .sum = '3' + '4' + '5' + '6'},  // 7 + 3 >= 10: back to 3
        {.name = "ten", .requested = 9, .result = PATCH_CKSUM_OFFSET, .size = 0, .offset = 0, .sum = 0},
        {.name = "fifo", .requested = 3, .result = 0, .size = 0, .offset = 51, .sum = 1824},
        {.name = "bdev", .requested = 3, .result = 0, .size = 0, .offset = 117, .sum = 2552},
        {.name = "cdev", .requested = 3, .result = 0, .size = 0, .offset = 130, .sum = 1814},
        {.name = "link", .requested = 16 + 7, .result = 0, .size = 16, .offset = 7, .sum = 7},
        {.name = "link", .requested = 15, .result = PATCH_CKSUM_OFFSET, .size = 0, .offset = 0, .sum = 0},
        {.name = "missing", .requested = 3, .result = PATCH_CKSUM_STAT, .size = 0, .offset = 0, .sum = 0},
        {.name = "huge", .requested = 3, .result = PATCH_CKSUM_FORMAT, .size = 0, .offset = 0, .sum = 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(r.requested));
        // The outputs start at -1 so the failure branch can tell that nothing was written to them.
        int offset = r.requested, sum = -1, size = -1;
        EXPECT_EQ(VANTPatchChecksumFileProbe(P(r.name).c_str(), &offset, &sum, &size), r.result);
        if (r.result == 0) {
            EXPECT_EQ(size, r.size);
            EXPECT_EQ(offset, r.offset);
            EXPECT_EQ(sum, r.sum);
        } else {
            EXPECT_EQ(offset, r.requested) << "outputs are written only on success";
            EXPECT_EQ(sum, -1);
            EXPECT_EQ(size, -1);
        }
    }
    // A random offset keeps the four bytes inside the file, and reading the
    // list value back finds the same bytes.
    for (int i = 0; i < 50; ++i) {
        // Requesting -1 each time lets the probe choose; fifty rounds exercise its choice across
        // the allowed range.
        int offset = -1, sum = 0, size = 0;
        ASSERT_EQ(VANTPatchChecksumFileProbe(P("ten").c_str(), &offset, &sum, &size), 0);
        // With offset at most 6, the four bytes 6..9 still lie inside the 10-byte file.
        ASSERT_GE(offset, 0);
        ASSERT_LE(offset, 6);
        // The bytes at offset k are '0'+k through '0'+k+3, which sum to 4*'0' + 4k + 6; for k = 2
        // that is '2'+'3'+'4'+'5'.
        EXPECT_EQ(sum, 4 * '0' + 4 * offset + 6);
        // Feeding size plus offset back as column 4 must give the same offset: a chosen offset is
        // never one the probe would move back.
        int again = size + offset, sum2 = 0, size2 = 0;
        ASSERT_EQ(VANTPatchChecksumFileProbe(P("ten").c_str(), &again, &sum2, &size2), 0);
        EXPECT_EQ(again, offset);
        EXPECT_EQ(sum2, sum);
    }
}

TEST_F(PatchChecksum, StructureTable)
{
    // 5004 bytes, so the probe has a wide range of offsets in this file.
    PutFile(P("zImage"), std::string(5000, 'z') + "tail");
    PutFile(P("rd.gz"), "ramdisk-content-0123456789");
    long long s1, c1, s2, c2;
    int u1, u2;
    const std::string g1 = Line("zImage", &s1, &c1, &u1);
    const std::string g2 = Line("rd.gz", &s2, &c2, &u2);
    // Builds the totals line from the sums of the two data lines. The three deltas let a row make
    // exactly one of its columns wrong.
    auto totals = [&](long long ds, long long dc, long long du) {
        return "# Vantcksum " + std::to_string(s1 + s2 + ds) + " " + std::to_string(c1 + c2 + dc) + " " +
               std::to_string(u1 + u2 + du) + "\n";
    };
    const std::string t = totals(0, 0, 0);
    // Used for the row whose last line has no newline.
    const std::string g2NoNewline = g2.substr(0, g2.size() - 1);
    // Per row, the result of the loose walk (strict 0) and of the strict walk (strict 1). Strict
    // additionally needs a matching totals line after the data. Totals are compared modulo 2^32,
    // so +2^32 on the size and -2^32 on column 4 still pass. "# Vantcksum " is 12 characters, so
    // t.substr(12) keeps only the numbers for the row with tabs.
    struct Row {
        const char *what;
        std::string list;
        int loose, strict;
    } const rows[] = {
        {.what = "empty list", .list = "", .loose = PATCH_CKSUM_FORMAT, .strict = PATCH_CKSUM_FORMAT},
        {.what = "data lines only", .list = g1 + g2, .loose = 0, .strict = PATCH_CKSUM_FORMAT},
        {.what = "data lines and totals", .list = g1 + g2 + t, .loose = 0, .strict = 0},
        {.what = "lines after the totals are not read",
         .list = g1 + g2 + t + "garbage\n\n#x\n",
         .loose = 0,
         .strict = 0},
        {.what = "totals with tabs and blanks",
         .list = g1 + g2 + "#\t Vantcksum\t" + t.substr(12),
         .loose = 0,
         .strict = 0},
        {.what = "totals compared modulo 2^32",
         .list = g1 + g2 + totals(4294967296LL, -4294967296LL, 0),
         .loose = 0,
         .strict = 0},
        {.what = "totals first", .list = t, .loose = PATCH_CKSUM_FORMAT, .strict = PATCH_CKSUM_FORMAT},
        {.what = "zero totals first",
         .list = "# Vantcksum 0 0 0\n",
         .loose = PATCH_CKSUM_FORMAT,
         .strict = PATCH_CKSUM_FORMAT},
        {.what = "wrong size total",
         .list = g1 + g2 + totals(1, 0, 0),
         .loose = PATCH_CKSUM_FORMAT,
         .strict = PATCH_CKSUM_FORMAT},
        {.what = "wrong column-4 total",
         .list = g1 + g2 + totals(0, 1, 0),
         .loose = PATCH_CKSUM_FORMAT,
         .strict = PATCH_CKSUM_FORMAT},
        {.what = "wrong sum total",
         .list = g1 + g2 + totals(0, 0, 1),
         .loose = PATCH_CKSUM_FORMAT,
         .strict = PATCH_CKSUM_FORMAT},
        {.what = "totals missing a word",
         .list = g1 + g2 + "# Vantcksum 1 2\n",
         .loose = PATCH_CKSUM_FORMAT,
         .strict = PATCH_CKSUM_FORMAT},
        {.what = "other # line",
         .list = g1 + "# comment\n" + g2,
         .loose = PATCH_CKSUM_FORMAT,
         .strict = PATCH_CKSUM_FORMAT},
        {.what = "empty line", .list = g1 + "\n" + g2, .loose = PATCH_CKSUM_FORMAT, .strict = PATCH_CKSUM_FORMAT},
        {.what = "trailing empty line",
         .list = g1 + g2 + "\n",
         .loose = PATCH_CKSUM_FORMAT,
         .strict = PATCH_CKSUM_FORMAT},
        {.what = "last line without newline", .list = g1 + g2NoNewline, .loose = 0, .strict = PATCH_CKSUM_FORMAT},
        {.what = "leading blanks and extra words",
         .list = " \t" + g1.substr(0, g1.size() - 1) + " extra words\n",
         .loose = 0,
         .strict = PATCH_CKSUM_FORMAT},
        {.what = "four words", .list = "1 2 zImage 3\n", .loose = PATCH_CKSUM_FORMAT, .strict = PATCH_CKSUM_FORMAT},
        {.what = "missing file", .list = "1 2 nothere 3 4\n", .loose = PATCH_CKSUM_STAT, .strict = PATCH_CKSUM_STAT},
        {.what = "wrong crc", .list = "1" + g1, .loose = PATCH_CKSUM_FORMAT, .strict = PATCH_CKSUM_FORMAT},
        {.what = "wrong sum",
         .list = g1.substr(0, g1.size() - 1) + "1\n",
         .loose = PATCH_CKSUM_FORMAT,
         .strict = PATCH_CKSUM_FORMAT},
    };
    // Every list is verified in both modes.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(Verify(r.list, 0), r.loose);
        EXPECT_EQ(Verify(r.list, 1), r.strict);
    }
}

TEST_F(PatchChecksum, ChangedByteAtProbeOffsetIsFound)
{
    PutFile(P("img"), "abcdefghijklmnopqrstuvwxyz");
    long long size, col4;
    int sum;
    const std::string line = Line("img", &size, &col4, &sum);
    // The unchanged file passes first, so the later failure comes from the changed byte alone.
    ASSERT_EQ(Verify(line, 0), 0);
    std::string content = ReadFile(P("img"));
    // col4 - size is the probe offset. XOR 0x20 flips the case of one letter, so the size stays
    // the same and only that byte differs.
    content[static_cast<size_t>(col4 - size)] ^= 0x20;
    PutFile(P("img"), content);
    // Only the probed byte changed: the fake's CRC changes too, but the probe
    // check comes first.
    EXPECT_EQ(Verify(line, 0), PATCH_CKSUM_FORMAT);
}

TEST_F(PatchChecksum, SpecialFilesAndLinks)
{
    // The device numbers do not affect the expected sum: rows with column 4 of 99999 and of 1 both
    // use the same per-kind value.
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mknod(P("bdev").c_str(), S_IFBLK | 0600, makedev(7, 201)), 0);
    // The target "target-of-12" has 12 characters, matching the size column of the link rows.
    ASSERT_EQ(symlink("target-of-12", P("link").c_str()), 0);
    // Devices and FIFOs are listed with crc 0 and size 0, and any non-zero crc fails. A link
    // passes when its size matches the target's length and its sum equals column 4 minus that
    // size, 15 - 12 = 3. A column 4 below the size is an offset error.
    struct Row {
        const char *what;
        const char *list;
        int result;
    } const rows[] = {
        {.what = "block device", .list = "0 0 bdev 99999 2552\n", .result = 0},
        {.what = "fifo", .list = "0 0 fifo 1 1824\n", .result = 0},
        {.what = "fifo with the block device's sum", .list = "0 0 fifo 1 2552\n", .result = PATCH_CKSUM_FORMAT},
        {.what = "device with a non-zero crc", .list = "5 0 bdev 1 2552\n", .result = PATCH_CKSUM_FORMAT},
        {.what = "link", .list = "0 12 link 15 3\n", .result = 0},
        {.what = "link sum must be column 4 minus the size", .list = "0 12 link 15 4\n", .result = PATCH_CKSUM_FORMAT},
        {.what = "link column 4 below its size", .list = "0 12 link 11 0\n", .result = PATCH_CKSUM_OFFSET},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(Verify(r.list, 0), r.result);
    }
}

TEST_F(PatchChecksum, NamesThatDoNotFitAreFormatErrors)
{
    // A file named by the first 255 characters of an over-long name must not
    // be taken for it.
    const std::string cut(255 - dir_.size() - 1, 'n');
    PutFile(P(cut), "data");
    const std::string good = Line(cut);
    EXPECT_EQ(Verify(good, 0), 0);
    // One more character gives a 256-character path. Cut back to 255 it would name the file that
    // exists, so the walk must fail it with a format error instead of passing.
    const std::string longer = cut + "X";
    std::string bad = good;
    bad.replace(bad.find(cut), cut.size(), longer);
    EXPECT_EQ(Verify(bad, 0), PATCH_CKSUM_FORMAT);

    std::string name300(300, 'q');
    // A 300-character name is a format error rather than a stat error: it is refused before any
    // lookup.
    EXPECT_EQ(Verify("1 2 " + name300 + " 3 4\n", 0), PATCH_CKSUM_FORMAT);
}

TEST_F(PatchChecksum, FilesOfTwoGiBAreRefused)
{
    // Made sparse, so a 2 GiB size costs no disk space.
    int fd = open(P("big").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0x80000000LL), 0);
    close(fd);
    // Refused before the checksum command reads 2 GiB.
    EXPECT_EQ(Verify("0 2147483648 big 2147483650 0\n", 0), PATCH_CKSUM_FORMAT);
}

TEST_F(PatchChecksum, ChecksumCommandFailures)
{
    PutFile(P("f"), "content");
    const std::string line = Line("f");
    ASSERT_EQ(Verify(line, 0), 0);
    // With the fake silent, there is no answer to compare, which counts as a format error, not a
    // command error.
    PutFile("/run/fakes/cksum.silent", "");
    EXPECT_EQ(Verify(line, 0), PATCH_CKSUM_FORMAT);
    // The silent switch is removed first, so only the failure switch is in effect for the next
    // call.
    unlink("/run/fakes/cksum.silent");
    PutFile("/run/fakes/cksum.fail", "3");
    EXPECT_EQ(Verify(line, 0), PATCH_CKSUM_COMMAND);
}

// The checksum command's answer goes to a file in a folder of the walk's own
// (/tmp/cksum.XXXXXX, root's), removed after the walk: whatever another user
// leaves in /tmp, at the fixed name /tmp/cksum.tmp of earlier versions among
// others, is never looked at, followed or replaced, and the walk passes.
TEST_F(PatchChecksum, AnswerFileLiesInAFolderOfTheWalksOwn)
{
    // Mode 01777 is a world-writable /tmp with the sticky bit, as when other users share it.
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    PutFile(P("f"), "content");
    const std::string line = Line("f");
    // Matches "cksum." followed by six characters (12 in all), the shape of a folder made from the
    // /tmp/cksum.XXXXXX template.
    auto walkFolders = [] {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator("/tmp"))
            if (const std::string name = e.path().filename().string();
                name.rfind("cksum.", 0) == 0 && name.size() == 12)
                names.push_back(e.path().string());
        return names;
    };
    for (const approot::Hostile kind : approot::kHostileKinds) {
        SCOPED_TRACE(approot::HostileName(kind));
        // Each kind of hostile node is planted fresh at the fixed name before the walk runs.
        approot::RemoveNode("/tmp/cksum.tmp");
        ASSERT_TRUE(approot::PlantHostile(kind, "/tmp/cksum.tmp"));
        const std::string node = approot::NodeOf("/tmp/cksum.tmp");
        // The walk passes whatever lies at the fixed name.
        EXPECT_EQ(Verify(line, 0), 0);
        EXPECT_EQ(Verify("0 7 f 7 0\n", 0), PATCH_CKSUM_FORMAT) << "the walk's own answer is compared";
        // The planted node is neither replaced nor followed: its identity and the content of its
        // target stay the same.
        EXPECT_EQ(approot::NodeOf("/tmp/cksum.tmp"), node);
        EXPECT_EQ(ReadFile(approot::kHostileTarget), approot::kHostileTargetContent);
        EXPECT_EQ(walkFolders(), std::vector<std::string>{}) << "the walk's folder is removed";
    }
}

TEST_F(PatchChecksum, CompareAndVerifyArguments)
{
    // A null or empty folder is refused before any open; a folder that does not exist fails at
    // open.
    EXPECT_EQ(VANTPatchChecksumVerify(nullptr), PATCH_CKSUM_NO_DIR);
    EXPECT_EQ(VANTPatchChecksumVerify(""), PATCH_CKSUM_NO_DIR);
    EXPECT_EQ(VANTPatchChecksumVerify(P("nodir").c_str()), PATCH_CKSUM_OPEN);

    // Compare reads the fixed answer file and matches its first two words against the given crc
    // and size; a third word is ignored.
    PutFile("/tmp/cksum.tmp", "123 45 name\n");
    EXPECT_EQ(VANTPatchChecksumCompare("123", "45"), 0);
    EXPECT_EQ(VANTPatchChecksumCompare("123", "46"), PATCH_CKSUM_FORMAT);
    EXPECT_EQ(VANTPatchChecksumCompare("12", "45"), PATCH_CKSUM_FORMAT);
    // With one word in the file, the size compares against nothing and fails, even when the
    // expected size is empty.
    PutFile("/tmp/cksum.tmp", "123\n");
    EXPECT_EQ(VANTPatchChecksumCompare("123", ""), PATCH_CKSUM_FORMAT);
    // An empty answer fails even when both expected words are empty.
    PutFile("/tmp/cksum.tmp", "\n");
    EXPECT_EQ(VANTPatchChecksumCompare("", ""), PATCH_CKSUM_FORMAT);
    unlink("/tmp/cksum.tmp");
    // Without the answer file, Compare reports an open failure.
    EXPECT_EQ(VANTPatchChecksumCompare("1", "2"), PATCH_CKSUM_OPEN);

    // A FIFO (no writer), a character device or a socket as the list: the walk
    // returns at once with the open failure.
    const std::string list = P("checksum.vant");
    // Each maker puts a node that is not a regular file at the list's path.
    const std::function<int()> makers[] = {
        [&] { return mkfifo(list.c_str(), 0644); },
        [&] { return mknod(list.c_str(), S_IFCHR | 0666, makedev(1, 3)); },
        [&] {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", list.c_str());
            const int rc = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
            close(fd);
            return rc;
        },
    };
    // If an open blocks, for example on the FIFO with no writer, SIGALRM ends the process after 60
    // seconds instead of letting the test hang.
    alarm(60);
    for (const auto &make : makers) {
        // Removes the previous maker's node so the next one can be created at the same path.
        unlink(list.c_str());
        ASSERT_EQ(make(), 0);
        EXPECT_EQ(VANTPatchChecksumListVerify(dir_.c_str(), 0), PATCH_CKSUM_OPEN);
        EXPECT_EQ(VANTPatchChecksumVerify(dir_.c_str()), PATCH_CKSUM_OPEN);
    }
    // Cancels the alarm once no call has blocked.
    alarm(0);
}

// The same fixture under its own suite name, for the patch folder listing.
class PatchFileGet : public PatchChecksum {};

TEST_F(PatchFileGet, RegularFilesButTheSkipTable)
{
    for (const char *name : {"zImage", "hda1.tgz", "indexdb.txz", "vanthdpack_img.txz", "checksum.vant", "Vantrel.sig",
                             "RedBoot.msys", "HDA1.TGZ"})
        PutFile(P(name), "x");
    ASSERT_EQ(mkdir(P("subdir").c_str(), 0755), 0);
    ASSERT_EQ(symlink("zImage", P("link").c_str()), 0);
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
    rgszPathInfo rows[32];
    int count = -1;
    // The third argument is the table's size in bytes, not a row count.
    ASSERT_EQ(VANTSystemPatchFileGet(dir_.c_str(), rows, sizeof(rows), &count), 0);
    std::vector<std::string> names(rows, rows + count);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"HDA1.TGZ", "zImage"}));
}

TEST_F(PatchFileGet, CapacityAndNameLength)
{
    PutFile(P("a"), "x");
    PutFile(P("b"), "x");
    rgszPathInfo rows[2];
    int count = -1;
    // Room for one row and two files: the call fails with -7, but the row that fit is still
    // counted.
    EXPECT_EQ(VANTSystemPatchFileGet(dir_.c_str(), rows, sizeof(rgszPathInfo), &count), -7);
    EXPECT_EQ(count, 1);
    // A partial row does not count.
    EXPECT_EQ(VANTSystemPatchFileGet(dir_.c_str(), rows, 2 * sizeof(rgszPathInfo) - 1, &count), -7);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(VANTSystemPatchFileGet(dir_.c_str(), rows, sizeof(rows), &count), 0);
    EXPECT_EQ(count, 2);

    // A 63-character name is listed; a 64-character one makes the whole call fail with -1.
    const std::string longest(63, 'L');
    PutFile(P(longest), "x");
    rgszPathInfo more[4];
    EXPECT_EQ(VANTSystemPatchFileGet(dir_.c_str(), more, sizeof(more), &count), 0);
    EXPECT_EQ(count, 3);
    PutFile(P(longest + "L"), "x");
    EXPECT_EQ(VANTSystemPatchFileGet(dir_.c_str(), more, sizeof(more), &count), -1);
    // With every row used the next file finds no room, however long its name:
    // a table of one partial row is full from the start; the folder holds only
    // the long name.
    for (const char *name : {"a", "b", longest.c_str()})
        unlink(P(name).c_str());
    // A table smaller than one row holds no rows, so the call fails with -7 and a count of 0.
    EXPECT_EQ(VANTSystemPatchFileGet(dir_.c_str(), more, sizeof(rgszPathInfo) - 1, &count), -7);
    EXPECT_EQ(count, 0);

    // Each null pointer and a zero size is refused with -1; a folder that does not exist gives -5.
    EXPECT_EQ(VANTSystemPatchFileGet(nullptr, more, sizeof(more), &count), -1);
    EXPECT_EQ(VANTSystemPatchFileGet(dir_.c_str(), nullptr, sizeof(more), &count), -1);
    EXPECT_EQ(VANTSystemPatchFileGet(dir_.c_str(), more, 0, &count), -1);
    EXPECT_EQ(VANTSystemPatchFileGet(dir_.c_str(), more, sizeof(more), nullptr), -1);
    EXPECT_EQ(VANTSystemPatchFileGet(P("none").c_str(), more, sizeof(more), &count), -5);
}

}  // namespace
