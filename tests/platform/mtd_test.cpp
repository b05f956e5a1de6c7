// MTD devices and the FIS directory, on the simulated flash.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "approot_fixture.h"
#include "sim_test_util.h"
#include "vant/platform/mtd.h"

namespace {

using simk::SimEnv;

// Gathers one device's journal entries in journal order as "REQUEST record -> result", e.g.
// "MEMERASE start=0x0 length=0x30000 -> 0". OPEN entries are dropped so the lists compare only the
// requests. An entry with an empty record gets no extra space before the arrow.
std::vector<std::string> Requests(const SimEnv &env, const std::string &device)
{
    std::vector<std::string> out;
    for (const simk::JournalEntry &e : env.kernel.Journal()) {
        if (e.device == device && e.request != "OPEN") {
            out.push_back(e.request + (e.record.empty() ? "" : " " + e.record) + " -> " + std::to_string(e.result));
        }
    }
    return out;
}

// Returns true only when the vector is non-empty and every byte is 0xFF, the erased state. An
// empty vector, such as a failed ReadFile, counts as not erased, so a read error cannot pass as an
// erased device.
bool AllFF(const std::vector<uint8_t> &v)
{
    for (uint8_t b : v) {
        if (b != 0xFF) {
            return false;
        }
    }
    return !v.empty();
}

// `from` is the position inside the seed's pattern where v[0] lies, so a slice cut from the middle
// of a partition is checked by passing its offset. For example, seed 2 with from 0x30000 checks
// the bytes 0x30000 into that pattern. An empty vector matches.
bool MatchesPattern(const std::vector<uint8_t> &v, uint8_t seed, uint64_t from)
{
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != simk::PatternByte(seed, from + i)) {
            return false;
        }
    }
    return true;
}

// Runs a program with arguments in a child and returns its exit status.
int RunProgram(const std::vector<std::string> &args) { return approot::RunCaptured(args).status; }

// Reads the whole file in 64 KiB chunks with no assertion. A failed open yields an empty vector
// and a read error yields what was read so far, so callers find failures through size or content
// checks.
std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::vector<uint8_t> v;
    int fd = open(path.c_str(), O_RDONLY);
    uint8_t buf[65536];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) {
        v.insert(v.end(), buf, buf + n);
    }
    if (fd >= 0) {
        close(fd);
    }
    return v;
}

// Creates or truncates the file. The ASSERT_* macros return only from this helper: the failure is
// recorded, but the calling test goes on.
void WriteFile(const std::string &path, const std::vector<uint8_t> &data)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
}

// Reads the FIS directory on mtd5 twice: first only counting it, then copying it. The copied rows
// must match the default layout's partitions in the same order.
TEST(MtdGetPartitionInfo, ReadsTheDirectoryOfTheFlash)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &) {
        int end = -1;
        // With no copy buffer the call only counts entries: 6 entries of 256 bytes give an end
        // offset of 1536.
        ASSERT_EQ(VANTMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, &end), 6);
        EXPECT_EQ(end, 6 * 256);
        std::vector<FIS_ENTRY> rows(6);
        // The end offset from the first call is passed as the copy size, exactly six 256-byte
        // entries, so the buffer neither falls short nor has room to spare.
        ASSERT_EQ(VANTMTDGetPartitionInfo("/dev/mtd5", rows.data(), end, &end), 6);
        const simk::FlashLayout l = simk::DefaultLayout();
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_STREQ(rows[i].name, l.parts[i].name.c_str());
            EXPECT_EQ(rows[i].flash_base, l.parts[i].offset);
            EXPECT_EQ(rows[i].size, l.parts[i].size);
            EXPECT_EQ(rows[i].data_length, l.parts[i].datalen);
        }
    });
}

// The directory protocol on directory files: entries given by their first name byte.
// Plain files, so it also runs under qemu-arm (there in a folder of the working directory and
// without the system log; on the host in the private root with its log).
void DirectoryProtocolTable(const std::string &dir, const std::function<bool(const std::string &)> &logged)
{
    // One row of the table. For "copy buffer one byte short", 2 entries and a delta of -1 give 511
    // bytes, which must fail with "not enough memory".
    struct Case {
        const char *what;
        std::vector<uint8_t> first_bytes;  // one entry each; 0xFF is the end marker
        int copy_delta;                    // copy buffer = count*256 + delta (no copy when > 1000)
        int want;                          // result of the call under test
        int want_end;                      // *endOffset after success
        const char *log;                   // expected log text on failure
    };
    const std::string path = dir + "/fisdir";
    const std::vector<Case> cases = {
        {.what = "empty directory",
         .first_bytes = {0xFF},
         .copy_delta = 1001,
         .want = 0,
         .want_end = 0,
         .log = nullptr},
        {.what = "end marker in the first name byte only",
         .first_bytes = {'A', 'B', 0xFF},
         .copy_delta = 0,
         .want = 2,
         .want_end = 512,
         .log = nullptr},
        {.what = "empty name is a normal entry",
         .first_bytes = {0, 'x', 0xFF},
         .copy_delta = 0,
         .want = 2,
         .want_end = 512,
         .log = nullptr},
        {.what = "no end marker",
         .first_bytes = {'A', 'B'},
         .copy_delta = 1001,
         .want = -1,
         .want_end = 0,
         .log = "failed to read from "},
        {.what = "copy buffer one byte short",
         .first_bytes = {'A', 'B', 0xFF},
         .copy_delta = -1,
         .want = -1,
         .want_end = 0,
         .log = "not enough memory"},
        {.what = "copy buffer larger than needed",
         .first_bytes = {'A', 0xFF},
         .copy_delta = 300,
         .want = 1,
         .want_end = 256,
         .log = nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data;
        for (uint8_t b : c.first_bytes) {
            // e[1] = 0 ends each live entry's name after one byte, and the 0x11 filler makes the
            // rest of a live entry visible when it is copied.
            std::vector<uint8_t> e(256, b == 0xFF ? 0x00 : 0x11);  // a marker entry not all 0xFF
            e[0] = b;
            if (b != 0xFF) {
                e[1] = 0;
            }
            data.insert(data.end(), e.begin(), e.end());
        }
        WriteFile(path, data);
        // Preset to a value no call produces, so the failure cases can show that the end offset
        // was left untouched.
        int end = -7;
        int entries = 0;
        // Only non-marker bytes count as entries: {'A','B',0xFF} gives 2, and {'A','B'} with no
        // marker also gives 2.
        for (uint8_t b : c.first_bytes) {
            entries += b != 0xFF;
        }
        if (c.copy_delta > 1000) {
            EXPECT_EQ(VANTMTDGetPartitionInfo(path.c_str(), nullptr, 0, &end), c.want);
        } else {
            // The buffer holds at least 256 bytes plus 256 spare bytes of 0xEE, so a copy past
            // `bytes` stays inside the allocation. For example, 1 entry with a delta of 300 gives
            // bytes = 556 and a 812-byte buffer.
            int bytes = entries * 256 + c.copy_delta;
            std::vector<uint8_t> buf(static_cast<size_t>(std::max(bytes, 256)) + 256, 0xEE);
            EXPECT_EQ(VANTMTDGetPartitionInfo(path.c_str(), reinterpret_cast<FIS_ENTRY *>(buf.data()), bytes, &end),
                      c.want);
            if (c.want > 0) {
                // Only the leading want*256 bytes are compared with the file, which is the part
                // the call reports as copied.
                EXPECT_EQ(0, memcmp(buf.data(), data.data(), static_cast<size_t>(c.want) * 256));
            }
        }
        if (c.want >= 0) {
            EXPECT_EQ(end, c.want_end);
        } else {
            EXPECT_EQ(end, -7) << "written only on success";
            EXPECT_TRUE(logged(c.log)) << c.log;
        }
    }
    // A directory of 2^23 entries ends at byte 2^31, more than the int end
    // offset holds: a failure, never a negative offset. One entry fewer fits.
    // A sparse file stands for the device.
    const std::string large = dir + "/fisdir-large";
    // A sparse file reads back as zero bytes, and entries whose name starts with 0 count as normal
    // entries. So the file holds `entries` entries, then the 0xFF marker written at entries*256.
    // With 2^23 - 1 entries the end is 2147483392, which fits INT_MAX (2147483647); with 2^23
    // entries it is 2147483648, which does not.
    for (const long long entries : {(1LL << 23) - 1, 1LL << 23}) {
        SCOPED_TRACE(entries);
        const int fd = open(large.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        const uint8_t marker = 0xFF;
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>((entries + 1) * 256)), 0);
        EXPECT_EQ(pwrite(fd, &marker, 1, static_cast<off_t>(entries * 256)), 1);
        close(fd);
        int end = -7;
        // Computed in long long, so the comparison itself cannot overflow.
        const bool fits = entries * 256 <= INT_MAX;
        EXPECT_EQ(VANTMTDGetPartitionInfo(large.c_str(), nullptr, 0, &end), fits ? entries : -1);
        EXPECT_EQ(end, fits ? entries * 256 : -7);
    }
    unlink(large.c_str());
    // The single log check follows both sizes; only the larger one is expected to write "too
    // large".
    EXPECT_TRUE(logged("too large"));
    // A FIFO (no writer) or a socket at the device's path: refused at once.
    const std::string fifo = dir + "/fifo";
    const std::string sock = dir + "/sock";
    // A FIFO with no writer and a bound Unix socket are made at paths where the device would be.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int sfd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", sock.c_str());
    ASSERT_EQ(bind(sfd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    // Closing the socket leaves its node on the file system; it is unlinked below.
    close(sfd);
    // If a call blocks, SIGALRM's default action ends the test process after 60 seconds instead of
    // letting it hang.
    alarm(60);  // a blocking open of the FIFO would never return
    for (const std::string &node : {fifo, sock}) {
        int end = -7;
        EXPECT_EQ(VANTMTDGetPartitionInfo(node.c_str(), nullptr, 0, &end), -1) << node;
        EXPECT_EQ(end, -7);
    }
    alarm(0);
    unlink(fifo.c_str());
    unlink(sock.c_str());
    // One log check covers both nodes and asks only that errno 6 was logged at least once.
    EXPECT_TRUE(logged("): fail to open mtd device, errno = 6"));  // ENXIO
    // A character device stays accepted: /dev/null ends before any entry.
    int nullEnd = -7;
    // /dev/null reads zero bytes at once, so no end marker is ever found and the call fails as a
    // read failure, leaving the end offset untouched.
    EXPECT_EQ(VANTMTDGetPartitionInfo("/dev/null", nullptr, 0, &nullEnd), -1);
    EXPECT_EQ(nullEnd, -7);
    EXPECT_TRUE(logged("failed to read from /dev/null"));

    // Parameter errors: a buffer with zero size, a size with no buffer, no end pointer, no path,
    // and a path that does not exist (errno 2). `end` starts at 0 here and is not checked.
    int end = 0;
    FIS_ENTRY one;
    EXPECT_EQ(VANTMTDGetPartitionInfo(path.c_str(), &one, 0, &end), -1);
    EXPECT_EQ(VANTMTDGetPartitionInfo(path.c_str(), nullptr, 256, &end), -1);
    EXPECT_EQ(VANTMTDGetPartitionInfo(path.c_str(), nullptr, 0, nullptr), -1);
    EXPECT_EQ(VANTMTDGetPartitionInfo(nullptr, nullptr, 0, &end), -1);
    EXPECT_EQ(VANTMTDGetPartitionInfo((dir + "/missing").c_str(), nullptr, 0, &end), -1);
    // The log texts are checked together after the calls, not one per call.
    EXPECT_TRUE(logged("VANTMTDGetPartitionInfo("));
    EXPECT_TRUE(logged("): parameter error"));
    EXPECT_TRUE(logged("): fail to open mtd device, errno = 2"));
}

// Under emulation the table runs in a mkdtemp folder of the working directory, and the logged
// predicate always answers true because there is no system log. Otherwise it runs in the
// simulator's /tmp against the simulator's log.
TEST(MtdGetPartitionInfo, DirectoryProtocolTable)
{
    if (VANT_EMULATED) {
        char dir[] = "fisdir.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        DirectoryProtocolTable(dir, [](const std::string &) { return true; });
        std::string cmd = std::string("rm -rf ") + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
        return;
    }
    RunSim(DefaultSimConfig(), [&](SimEnv &env) {
        DirectoryProtocolTable("/tmp", [&](const std::string &text) { return env.Logged(text); });
    });
}

// mtd1 must report NOR flash, 0x1A0000 bytes and 64 KiB erase blocks. A larger buffer is accepted
// and its bytes past the structure, preset to 0xAA, come back as 0. A buffer one byte short fails.
TEST(MtdGetDeviceInfo, GeometryAndBufferSize)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        mtd_info_user info;
        ASSERT_EQ(VANTMTDGetDeviceInfo("/dev/mtd1", &info, sizeof info), 0);
        EXPECT_EQ(info.type, MTD_NORFLASH);
        EXPECT_EQ(info.size, 0x1A0000u);
        EXPECT_EQ(info.erasesize, 0x10000u);

        std::vector<uint8_t> big(sizeof(mtd_info_user) + 8, 0xAA);
        ASSERT_EQ(VANTMTDGetDeviceInfo("/dev/mtd3", big.data(), static_cast<unsigned>(big.size())), 0);
        for (size_t i = sizeof(mtd_info_user); i < big.size(); ++i) {
            EXPECT_EQ(big[i], 0) << "byte " << i << " is cleared";
        }
        // The journal is cleared so that any request from the short-buffer call would show.
        env.kernel.ClearJournal();
        EXPECT_EQ(VANTMTDGetDeviceInfo("/dev/mtd1", big.data(), sizeof(mtd_info_user) - 1), -1);
        EXPECT_TRUE(env.kernel.Journal().empty()) << "nothing is opened for a short buffer";
        // mtd9 does not exist, so the open fails with errno 2, which the log must show.
        EXPECT_EQ(VANTMTDGetDeviceInfo("/dev/mtd9", &info, sizeof info), -1);
        EXPECT_TRUE(env.Logged("VANTMTDGetDeviceInfo("));
        EXPECT_TRUE(env.Logged("fail to open mtd device, errno = 2"));
    });
}

// Erasing all of mtd3 issues one MEMGETINFO for its size and then one MEMERASE over the whole
// 0x30000 bytes. In the image, mtd3's window at 0x3B0000 must read all 0xFF. The flash below it
// keeps seed 3's pattern, and 0x3E0000, the first byte after the window, keeps seed 5's pattern.
TEST(MtdErase, WholeDeviceFillsOnlyItsWindow)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        ASSERT_EQ(VANTMTDErasePartition("/dev/mtd3"), 0);
        EXPECT_EQ(Requests(env, "mtd3"), (std::vector<std::string>{"MEMGETINFO size=0x30000 erasesize=0x10000 -> 0",
                                                                   "MEMERASE start=0x0 length=0x30000 -> 0"}));
        EXPECT_TRUE(AllFF(env.kernel.ReadImage(0x3B0000, 0x30000)));
        EXPECT_TRUE(MatchesPattern(env.kernel.ReadImage(0x360000 - 0x1000, 0x1000), 3, 0x180000 - 0x1000));
        EXPECT_TRUE(MatchesPattern(env.kernel.ReadImage(0x3E0000, 0x1000), 5, 0));
        // What the device shows is what the image holds.
        EXPECT_TRUE(AllFF(ReadFile("/dev/mtd3")));
        EXPECT_EQ(VANTMTDErasePartition(nullptr), -1);
    });
}

// The library's range checks refuse bad ranges before MEMERASE reaches the device (issued false).
// Alignment is left to the device, which receives the request and refuses it (issued true, result
// -1). mtd1 is 0x1A0000 bytes.
TEST(MtdErase, RangeBoundsAndAlignment)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    struct Case {
        unsigned start, length;
        int want;
        bool issued;  // whether MEMERASE reached the device
    };
    const Case cases[] = {
        {.start = 0x190000, .length = 0x10000, .want = 0, .issued = true},        // ends exactly at the device's end
        {.start = 0x000000, .length = 0x1A0000, .want = 0, .issued = true},       // the whole device
        {.start = 0x1A0000, .length = 0x10000, .want = -1, .issued = false},      // starts at the end
        {.start = 0x000000, .length = 0x1B0000, .want = -1, .issued = false},     // longer than the device
        {.start = 0x100000, .length = 0xFFF10000u, .want = -1, .issued = false},  // start + length wraps in 32 bits
        {.start = 0xFFFF0000u, .length = 0x20000, .want = -1, .issued = false},   // start far outside
        {.start = 0x008000,
         .length = 0x10000,
         .want = -1,
         .issued = true},  // not on an erase block: the device refuses
        {.start = 0x010000, .length = 0x08000, .want = -1, .issued = true},  // length not a whole block
    };
    RunSim(DefaultSimConfig(), [&](SimEnv &env) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << c.start << "+" << c.length);
            env.kernel.ClearJournal();
            EXPECT_EQ(VANTMTDErasePartitionRange("/dev/mtd1", c.start, c.length), c.want);
            bool issued = false;
            for (const auto &e : env.kernel.Journal()) {
                issued |= e.request == "MEMERASE";
            }
            EXPECT_EQ(issued, c.issued);
        }
        env.kernel.ClearJournal();
        // A zero length fails with errno 22 before the device is opened, so the journal stays
        // empty.
        EXPECT_EQ(VANTMTDErasePartitionRange("/dev/mtd1", 0, 0), -1);
        EXPECT_TRUE(env.kernel.Journal().empty()) << "a zero length is refused before opening";
        EXPECT_TRUE(env.Logged("Could not erase MTD device: /dev/mtd1, errno = 22"));
    });
    // A fresh simulation is used, so the content checks are not affected by the table above.
    // mtd1's window starts at 0x40000, so erasing 0x20000..0x30000 clears image bytes
    // 0x60000..0x70000 while the neighbouring bytes keep seed 2's pattern at their own offsets.
    RunSim(DefaultSimConfig(), [&](SimEnv &env) {
        ASSERT_EQ(VANTMTDErasePartitionRange("/dev/mtd1", 0x20000, 0x10000), 0);
        EXPECT_TRUE(MatchesPattern(env.kernel.ReadImage(0x40000, 0x20000), 2, 0));
        EXPECT_TRUE(AllFF(env.kernel.ReadImage(0x60000, 0x10000)));
        EXPECT_TRUE(MatchesPattern(env.kernel.ReadImage(0x70000, 0x1000), 2, 0x30000));
    });
}

// Moves mtd1's window from 0x40000 to 0x60000 and grows it to 0x1C0000 bytes, so it now ends at
// 0x220000 and overlaps rd.gz's window, which starts at 0x1E0000. Every later read, write, erase
// and tool run must address the new window.
TEST(MtdModifyPartitionSize, EveryAccessAddressesTheNewWindow)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        // Before the move: reading /dev/mtd1 gives zImage's data.
        std::vector<uint8_t> before = ReadFile("/dev/mtd1");
        ASSERT_EQ(before.size(), 0x1A0000u);
        EXPECT_TRUE(MatchesPattern(std::vector<uint8_t>(before.begin(), before.begin() + 4096), 2, 0));

        // zImage grows into rd.gz's first blocks: the windows overlap while being moved.
        ASSERT_EQ(VANTMTDModifyPartitionSize("/dev/mtd1", 0x60000, 0x1C0000), 0);
        EXPECT_EQ(env.kernel.WindowOf(1).offset, 0x60000u);
        mtd_info_user info;
        ASSERT_EQ(VANTMTDGetDeviceInfo("/dev/mtd1", &info, sizeof info), 0);
        EXPECT_EQ(info.size, 0x1C0000u);

        std::vector<uint8_t> after = ReadFile("/dev/mtd1");
        ASSERT_EQ(after.size(), 0x1C0000u);
        // The new window starts 0x20000 bytes after the old one, so the first 0x180000 bytes read
        // now equal the old read from byte 0x20000 on.
        EXPECT_EQ(0, memcmp(after.data(), before.data() + 0x20000, 0x180000)) << "reads start at the new offset";

        // Device offset 0x1B0000 is image 0x210000, which is offset 0x30000 in mtd2 (0x1E0000 +
        // 0x30000). So that slice of the mtd2 read must be all 0xFF.
        ASSERT_EQ(VANTMTDErasePartitionRange("/dev/mtd1", 0x1B0000, 0x10000), 0);
        EXPECT_TRUE(AllFF(env.kernel.ReadImage(0x60000 + 0x1B0000, 0x10000)));
        // rd.gz's device sees the same flash where the windows overlap.
        std::vector<uint8_t> rd = ReadFile("/dev/mtd2");
        ASSERT_EQ(rd.size(), 0x1D0000u);
        EXPECT_TRUE(AllFF(std::vector<uint8_t>(rd.begin() + 0x30000, rd.begin() + 0x40000)));
        EXPECT_TRUE(MatchesPattern(std::vector<uint8_t>(rd.begin(), rd.begin() + 0x1000), 3, 0));

        // A write through the device lands at the new offset, also for dd.
        std::vector<uint8_t> data(0x4000);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i * 3 + 1);
        }
        WriteFile("/tmp/img", data);
        // The first block is erased before dd writes there. dd writes one 16 KiB block, which must
        // appear at image 0x60000, and a count=1 read returns the same 0x4000 bytes.
        ASSERT_EQ(VANTMTDErasePartitionRange("/dev/mtd1", 0, 0x10000), 0);
        ASSERT_EQ(RunProgram({"/bin/dd", "if=/tmp/img", "of=/dev/mtd1", "bs=16384"}), 0);
        EXPECT_EQ(env.kernel.ReadImage(0x60000, data.size()), data);
        ASSERT_EQ(RunProgram({"/bin/dd", "if=/dev/mtd1", "of=/tmp/back", "bs=16384", "count=1"}), 0);
        EXPECT_EQ(ReadFile("/tmp/back"), data);

        // cksum of the device is cksum of the flash window.
        WriteFile("/tmp/window", env.kernel.ReadImage(0x60000, 0x1C0000));
        // Both checksums are taken in one shell, whose test command gives exit status 0 only when
        // they are equal.
        EXPECT_EQ(RunProgram({"/bin/sh", "-c", "[ \"$(cksum </dev/mtd1)\" = \"$(cksum </tmp/window)\" ]"}), 0);

        // Writes past the new end fail as on flash.
        int fd = open("/dev/mtd1", O_WRONLY);
        ASSERT_GE(fd, 0);
        // Offset 0x1C0000 is exactly the new end: the write must return 0 or -1, never any bytes.
        EXPECT_LT(pwrite(fd, data.data(), 512, 0x1C0000), 1);
        close(fd);

        // Misplaced or oversized windows are refused by the driver.
        EXPECT_EQ(VANTMTDModifyPartitionSize("/dev/mtd1", 0x60000 + 0x8000, 0x10000), -1);
        EXPECT_EQ(VANTMTDModifyPartitionSize("/dev/mtd1", 0x3F0000, 0x20000), -1);
        EXPECT_TRUE(env.Logged("Failed to set the mtd info of /dev/mtd1 by ioctl, errno = 22"));
        EXPECT_EQ(env.kernel.WindowOf(1).size, 0x1C0000u);
        EXPECT_EQ(VANTMTDModifyPartitionSize(nullptr, 0, 0x10000), -1);
    });
}

// Rewrites rd.gz's directory entry, the third entry, at 0x3F0000 + 512, and diffs the whole 4 MiB
// image.
TEST(MtdModifyFISEntry, RewritesOnlyThatEntrysThreeFields)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        const std::vector<uint8_t> before = env.kernel.ReadImage(0, 0x400000);
        MTD_FIS_ENTRY_INFO e{};
        strcpy(e.name, "rd.gz");
        e.start = 0x1F0000;
        e.size = 0x1C0000;
        e.datalen = 0x123456;
        ASSERT_EQ(VANTMTDModifyFISEntry("/dev/mtd5", &e), 0);
        const std::vector<uint8_t> after = env.kernel.ReadImage(0, 0x400000);
        const size_t entry = 0x3F0000 + 2 * 256;
        std::vector<size_t> changed;
        for (size_t i = 0; i < before.size(); ++i) {
            if (before[i] != after[i]) {
                // Offsets are relative to the entry. A byte before it wraps to a huge size_t and
                // fails the range check below, so a change anywhere else is caught too.
                changed.push_back(i - entry);
            }
        }
        // Only bytes of the start (16..19), size (24..27) and data length (32..35) words change.
        for (size_t off : changed) {
            EXPECT_TRUE((off >= 16 && off < 20) || (off >= 24 && off < 28) || (off >= 32 && off < 36)) << off;
        }
        EXPECT_FALSE(changed.empty());
        std::vector<FIS_ENTRY> rows(6);
        int end = 6 * 256;
        ASSERT_EQ(VANTMTDGetPartitionInfo("/dev/mtd5", rows.data(), end, &end), 6);
        EXPECT_EQ(rows[2].flash_base, 0x1F0000u);
        EXPECT_EQ(rows[2].size, 0x1C0000u);
        EXPECT_EQ(rows[2].data_length, 0x123456u);
        // The journal records the request with lower-case hex.
        EXPECT_EQ(Requests(env, "mtd5").back(),
                  "FISENTRY name=rd.gz start=0x1f0000 size=0x1c0000 datalen=0x123456 -> 0");

        strcpy(e.name, "nosuch");
        // A name that is not in the directory fails with errno 2, which the log must show.
        EXPECT_EQ(VANTMTDModifyFISEntry("/dev/mtd5", &e), -1);
        EXPECT_TRUE(env.Logged("VANTMTDModifyFISEntry: Failed to set the mtd info of /dev/mtd5 by ioctl, errno = 2"));
        EXPECT_EQ(VANTMTDModifyFISEntry("/dev/mtd5", nullptr), -1);
    });
}

// Flag 1 locks all of mtd2. Erase then fails with errno 30 and a plain 512-byte write fails,
// leaving the image at 0x1E0000 with its pattern. The journal shows that each lock, unlock and
// erase call first issues MEMGETINFO and then covers the whole size, 0x1d0000.
TEST(MtdLock, LockedDeviceRefusesEraseAndWrites)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        ASSERT_EQ(VANTMTDILock("/dev/mtd2", 1), 0);
        EXPECT_TRUE(env.kernel.Locked(2));
        EXPECT_EQ(VANTMTDErasePartition("/dev/mtd2"), -1);
        EXPECT_TRUE(env.Logged("Could not erase MTD device: /dev/mtd2, errno = 30"));
        int fd = open("/dev/mtd2", O_WRONLY);
        ASSERT_GE(fd, 0);
        char b[512] = {};
        EXPECT_EQ(write(fd, b, sizeof b), -1) << "plain writes fail on a locked partition";
        close(fd);
        EXPECT_TRUE(MatchesPattern(env.kernel.ReadImage(0x1E0000, 0x1000), 3, 0));

        ASSERT_EQ(VANTMTDILock("/dev/mtd2", 2), 0) << "any flag but 1 unlocks";
        EXPECT_FALSE(env.kernel.Locked(2));
        EXPECT_EQ(VANTMTDErasePartition("/dev/mtd2"), 0);
        EXPECT_EQ(Requests(env, "mtd2"),
                  (std::vector<std::string>{
                      "MEMGETINFO size=0x1d0000 erasesize=0x10000 -> 0", "MEMLOCK start=0x0 length=0x1d0000 -> 0",
                      "MEMGETINFO size=0x1d0000 erasesize=0x10000 -> 0", "MEMERASE start=0x0 length=0x1d0000 -> -30",
                      "WRITE offset=0x0 length=0x200 -> -1" /* EPERM */,
                      "MEMGETINFO size=0x1d0000 erasesize=0x10000 -> 0", "MEMUNLOCK start=0x0 length=0x1d0000 -> 0",
                      "MEMGETINFO size=0x1d0000 erasesize=0x10000 -> 0", "MEMERASE start=0x0 length=0x1d0000 -> 0"}));
        EXPECT_EQ(VANTMTDUnlock(nullptr), -1);
    });
}

// With every partition locked at start, an erase on mtd0 fails until mtd0 is unlocked. The unlock
// covers only mtd0, so mtd1 stays locked.
TEST(MtdLock, AllLockedStartNeedsUnlockFirst)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = DefaultSimConfig();
    cfg.all_locked = true;
    RunSim(cfg, [](SimEnv &env) {
        EXPECT_EQ(VANTMTDErasePartitionRange("/dev/mtd0", 0, 0x10000), -1);
        ASSERT_EQ(VANTMTDUnlock("/dev/mtd0"), 0);
        EXPECT_EQ(VANTMTDErasePartitionRange("/dev/mtd0", 0, 0x10000), 0);
        EXPECT_TRUE(env.kernel.Locked(1));
    });
}

}  // namespace

namespace {

// The flash update's use of the devices, end to end: back up, move a block from rd.gz to
// zImage, unlock, erase in 512 KiB steps and a tail of erase blocks, write with dd, read back,
// rewrite the directory entries; then restore everything from the backups.
TEST(MtdFlashFlow, GrowWriteVerifyAndRestore)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = DefaultSimConfig();
    cfg.all_locked = true;
    RunSim(cfg, [](SimEnv &env) {
        // Snapshot of the whole flash, compared byte for byte at the end.
        const std::vector<uint8_t> original = env.kernel.ReadImage(0, 0x400000);
        ASSERT_EQ(mkdir("/tmp/b@ckup", 0755), 0);
        // The backups are read through the original windows, so writing them back after the
        // windows are restored brings back the same bytes.
        for (const char *dev : {"mtd1", "mtd2"}) {
            ASSERT_EQ(RunProgram({"/bin/dd", std::string("if=/dev/") + dev, std::string("of=/tmp/b@ckup/mtd_") + dev,
                                  "bs=16384"}),
                      0);
        }
        // A new zImage one erase block larger than its partition.
        std::vector<uint8_t> image(0x1A0000 + 0x8000);
        for (size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<uint8_t>(i * 13 + (i >> 12));
        }
        WriteFile("/tmp/zImage", image);

        // rd.gz shrinks first, from 0x1E0000 to 0x1F0000, keeping its end at 0x3B0000. Then zImage
        // grows into the freed block: 0x40000 + 0x1B0000 ends exactly at 0x1F0000.
        ASSERT_EQ(VANTMTDModifyPartitionSize("/dev/mtd2", 0x1F0000, 0x1C0000), 0);
        ASSERT_EQ(VANTMTDModifyPartitionSize("/dev/mtd1", 0x040000, 0x1B0000), 0);
        // The simulation starts with every partition locked, so mtd1 must be unlocked before it is
        // erased.
        ASSERT_EQ(VANTMTDUnlock("/dev/mtd1"), 0);
        mtd_info_user info;
        ASSERT_EQ(VANTMTDGetDeviceInfo("/dev/mtd1", &info, sizeof info), 0);
        // tail = 0x1B0000 & 0x7FFFF = 0x30000. The first loop erases 0x0, 0x80000 and 0x100000 in
        // 512 KiB steps up to 0x180000. The second erases 0x180000, 0x190000 and 0x1A0000 in 64
        // KiB blocks.
        const unsigned tail = info.size & 0x7FFFF;
        for (unsigned off = 0; off < info.size - tail; off += 0x80000) {
            ASSERT_EQ(VANTMTDErasePartitionRange("/dev/mtd1", off, 0x80000), 0);
        }
        for (unsigned off = info.size - tail; off < info.size; off += info.erasesize) {
            ASSERT_EQ(VANTMTDErasePartitionRange("/dev/mtd1", off, info.erasesize), 0);
        }
        // After dd the device reads 0x1B0000 bytes: the image, then 0x8000 bytes that must still
        // be 0xFF from the erase.
        ASSERT_EQ(RunProgram({"/bin/dd", "if=/tmp/zImage", "of=/dev/mtd1", "bs=16384"}), 0);
        std::vector<uint8_t> back = ReadFile("/dev/mtd1");
        ASSERT_EQ(back.size(), 0x1B0000u);
        EXPECT_EQ(0, memcmp(back.data(), image.data(), image.size()));
        EXPECT_TRUE(AllFF(std::vector<uint8_t>(back.begin() + static_cast<long>(image.size()), back.end())));

        // Aggregate order is name, start, size, data length; the name is filled in on the next
        // line.
        MTD_FIS_ENTRY_INFO e = {{}, 0x1F0000, 0x1C0000, 0x180000};
        strcpy(e.name, "rd.gz");
        ASSERT_EQ(VANTMTDModifyFISEntry("/dev/mtd5", &e), 0);
        e = {{}, 0x040000, 0x1B0000, static_cast<uint32_t>(image.size())};
        strcpy(e.name, "zImage");
        ASSERT_EQ(VANTMTDModifyFISEntry("/dev/mtd5", &e), 0);

        // The erase requests: three 512 KiB steps and three erase blocks of the tail.
        std::vector<std::string> erases;
        for (const auto &j : env.kernel.Journal()) {
            if (j.device == "mtd1" && j.request == "MEMERASE") {
                erases.push_back(j.record);
            }
        }
        EXPECT_EQ(erases, (std::vector<std::string>{"start=0x0 length=0x80000", "start=0x80000 length=0x80000",
                                                    "start=0x100000 length=0x80000", "start=0x180000 length=0x10000",
                                                    "start=0x190000 length=0x10000", "start=0x1a0000 length=0x10000"}));
        // Rows follow directory order: row 1 is zImage and row 2 is rd.gz.
        std::vector<FIS_ENTRY> rows(6);
        int end = 6 * 256;
        ASSERT_EQ(VANTMTDGetPartitionInfo("/dev/mtd5", rows.data(), end, &end), 6);
        EXPECT_EQ(rows[1].size, 0x1B0000u);
        EXPECT_EQ(rows[1].data_length, image.size());
        EXPECT_EQ(rows[2].flash_base, 0x1F0000u);

        // Restore: old windows, erase, dd back, old entries.
        ASSERT_EQ(VANTMTDModifyPartitionSize("/dev/mtd1", 0x040000, 0x1A0000), 0);
        ASSERT_EQ(VANTMTDModifyPartitionSize("/dev/mtd2", 0x1E0000, 0x1D0000), 0);
        for (const char *dev : {"mtd1", "mtd2"}) {
            const std::string path = std::string("/dev/") + dev;
            // mtd2 is still locked from the start, so each device is unlocked, erased whole and
            // rewritten from its backup with 128 KiB blocks.
            ASSERT_EQ(VANTMTDUnlock(path.c_str()), 0);
            ASSERT_EQ(VANTMTDErasePartition(path.c_str()), 0);
            ASSERT_EQ(RunProgram({"/bin/dd", std::string("if=/tmp/b@ckup/mtd_") + dev, "of=" + path, "bs=131072"}), 0);
        }
        // The directory entries of zImage and rd.gz are rewritten from the default layout, so the
        // directory also returns to its first bytes.
        const simk::FlashLayout l = simk::DefaultLayout();
        for (int i : {1, 2}) {
            e = {{}, l.parts[i].offset, l.parts[i].size, l.parts[i].datalen};
            strcpy(e.name, l.parts[i].name.c_str());
            ASSERT_EQ(VANTMTDModifyFISEntry("/dev/mtd5", &e), 0);
        }
        EXPECT_TRUE(env.kernel.ReadImage(0, 0x400000) == original) << "the flash is as before, byte for byte";
    });
}

}  // namespace
