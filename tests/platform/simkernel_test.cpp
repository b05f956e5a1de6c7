// The simulated kernel itself: faults, system call 405, read-back faults and the journal.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <linux/loop.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "approot_fixture.h"
#include "sim_test_util.h"
#include "vant/platform/mtd.h"

namespace {

using simk::SimEnv;

TEST(SimKernel, SystemCall405AnswersAsConfigured)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        errno = 0;
        EXPECT_EQ(syscall(405, 1), -1);
        EXPECT_EQ(errno, ENOSYS) << "not implemented by default, as on this machine";
        env.kernel.SetSys405(0);
        EXPECT_EQ(syscall(405, 0), 0);
        env.kernel.SetSys405(-EBUSY);
        errno = 0;
        EXPECT_EQ(syscall(405, 1), -1);
        EXPECT_EQ(errno, EBUSY);
        std::vector<std::string> lines;
        for (const auto &e : env.kernel.Journal()) {
            lines.push_back(e.Line());
        }
        EXPECT_EQ(lines,
                  (std::vector<std::string>{"- SYS405 arg=1 -> -38", "- SYS405 arg=0 -> 0", "- SYS405 arg=1 -> -16"}));
    });
}

TEST(SimKernel, FaultOnTheNthCallOfOneDevice)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = DefaultSimConfig();
    cfg.faults.push_back({.request = "MEMERASE", .device = 1, .nth = 2, .err = EIO, .times = 2});
    RunSim(cfg, [](SimEnv &env) {
        EXPECT_EQ(VANTMTDErasePartitionRange("/dev/mtd2", 0, 0x10000), 0) << "another device does not count";
        EXPECT_EQ(VANTMTDErasePartitionRange("/dev/mtd1", 0, 0x10000), 0);
        EXPECT_EQ(VANTMTDErasePartitionRange("/dev/mtd1", 0, 0x10000), -1);
        EXPECT_EQ(VANTMTDErasePartitionRange("/dev/mtd1", 0x10000, 0x10000), -1);
        // The failed calls changed nothing: the second block still holds zImage's data.
        EXPECT_NE(env.kernel.ReadImage(0x50000, 16)[0], 0xFF);
        EXPECT_EQ(VANTMTDErasePartitionRange("/dev/mtd1", 0x10000, 0x10000), 0);
        EXPECT_EQ(env.kernel.ReadImage(0x50000, 16)[0], 0xFF);
        EXPECT_TRUE(env.Logged("Could not erase MTD device: /dev/mtd1, errno = 5"));
    });
}

TEST(SimKernel, ReadBackCanDiffer)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = DefaultSimConfig();
    cfg.readbacks.push_back({.device = 3, .nth = 2, .offset = 0x100});
    RunSim(cfg, [](SimEnv &env) {
        std::vector<uint8_t> first(0x200), second(0x200);
        int fd = open("/dev/mtd3", O_RDONLY);
        ASSERT_EQ(read(fd, first.data(), first.size()), 0x200);
        close(fd);
        fd = open("/dev/mtd3", O_RDONLY);
        ASSERT_EQ(read(fd, second.data(), second.size()), 0x200);
        close(fd);
        EXPECT_EQ(0, memcmp(first.data(), second.data(), 0x100));
        EXPECT_NE(first[0x100], second[0x100]) << "the second read-only open sees a flipped byte";
        EXPECT_NE(env.kernel.JournalText().find("mtd3 OPEN flags=ro flipped=0x100 -> 0"), std::string::npos);
    });
}

TEST(SimKernel, OtherDevicesAndRequestsPassThrough)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        // An MTD request on a file that is no simulated device goes to the real kernel.
        int fd = open("/dev/null", O_RDWR);
        mtd_info_user info;
        errno = 0;
        EXPECT_EQ(ioctl(fd, MEMGETINFO, &info), -1);
        EXPECT_EQ(errno, ENOTTY);
        close(fd);
        // A board request on a flash device is refused; an MTD request on the board device too.
        fd = open("/dev/mtd1", O_RDWR);
        uint8_t rec[136] = {};
        EXPECT_EQ(ioctl(fd, 0xC0884B01, rec), -1);
        close(fd);
        fd = open("/dev/vantbios", O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ioctl(fd, MEMGETINFO, &info), -1);
        uint8_t t[7] = {};
        env.kernel.SetTime({.sec = 5, .min = 4, .hour = 3});
        EXPECT_EQ(ioctl(fd, 0xC0074B05, t), 0);
        EXPECT_EQ(t[0], 5);
        EXPECT_EQ(t[1], 4);
        EXPECT_EQ(t[2], 3);
        close(fd);
        EXPECT_NE(env.kernel.JournalText().find("vantbios CLOCK 03:04:05 -> 0"), std::string::npos);
    });
}

// The body's result reaches the test, also when the body's process goes on writing after the
// kernel has stopped (as the test framework and the sanitizers do).
TEST(SimKernel, BodyResultSurvivesTheKernelsEnd)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    EXPECT_EQ(simk::RunUnderSimKernel(DefaultSimConfig(), [](SimEnv &) { return false; }), 1);
    EXPECT_EQ(simk::RunUnderSimKernel(DefaultSimConfig(),
                                      [](SimEnv &env) {
                                          env.kernel.Stop();
                                          int fd = open("/tmp/after", O_WRONLY | O_CREAT | O_TRUNC, 0644);
                                          const bool wrote = write(fd, "x", 1) == 1;
                                          close(fd);
                                          return wrote;
                                      }),
              0);
}

// A loop device keeps its read-only flag when it is detached: a kernel that ended with a locked
// partition (a crash, a timeout) must not hand a read-only device to the next user.
TEST(SimKernel, AttachedLoopDeviceIsWritable)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &) {
        int backing = open("/tmp/lo.img", O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(backing, 0);
        ASSERT_EQ(ftruncate(backing, 65536), 0);
        std::string err;
        int first = -1, second = -1;
        dev_t rdev1 = 0, rdev2 = 0;
        ASSERT_TRUE(simk::AttachLoopDevice(backing, 0, 65536, &first, &rdev1, &err)) << err;
        int ro = 1;
        ASSERT_EQ(ioctl(first, BLKROSET, &ro), 0);
        ioctl(first, LOOP_CLR_FD, 0);
        close(first);
        ASSERT_TRUE(simk::AttachLoopDevice(backing, 0, 65536, &second, &rdev2, &err)) << err;
        ro = -1;
        ASSERT_EQ(ioctl(second, BLKROGET, &ro), 0);
        EXPECT_EQ(ro, 0) << (rdev1 == rdev2 ? "the same loop device again" : "another loop device");
        ro = 0;
        ioctl(second, BLKROSET, &ro);
        ioctl(second, LOOP_CLR_FD, 0);
        close(second);
        close(backing);
    });
}

// As the MTD character device: only the geometry may be asked on a descriptor opened read-only,
// and erase, lock and unlock address whole erase blocks.
TEST(SimKernel, ChangingRequestsNeedWriteAccessAndWholeBlocks)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        int ro = open("/dev/mtd3", O_RDONLY);
        ASSERT_GE(ro, 0);
        mtd_info_user info{};
        EXPECT_EQ(ioctl(ro, MEMGETINFO, &info), 0);
        erase_info_user block{0, 0x10000};
        const uint8_t part[8] = {0, 0, 0x3B, 0, 0, 0, 3, 0};
        MTD_FIS_ENTRY_INFO fis = {"vendor", 0x3B0000, 0x30000, 0};
        struct Refused {
            unsigned long req;
            const void *arg;
        };
        for (const Refused &r : {Refused{MEMERASE, &block}, Refused{MEMLOCK, &block}, Refused{MEMUNLOCK, &block},
                                 Refused{VANT_MTD_SET_PARTITION_SIZE, part}, Refused{VANT_MTD_SET_FIS_ENTRY, &fis}}) {
            SCOPED_TRACE(testing::Message() << std::hex << r.req);
            errno = 0;
            EXPECT_EQ(ioctl(ro, r.req, r.arg), -1);
            EXPECT_EQ(errno, EPERM);
        }
        close(ro);
        EXPECT_TRUE(env.kernel.ReadImage(0x3B0000, 16) != std::vector<uint8_t>(16, 0xFF)) << "nothing was erased";

        int rw = open("/dev/mtd3", O_RDWR);
        ASSERT_GE(rw, 0);
        for (unsigned long req : {MEMLOCK, MEMUNLOCK}) {
            erase_info_user half{0x8000, 0x10000};
            errno = 0;
            EXPECT_EQ(ioctl(rw, req, &half), -1);
            EXPECT_EQ(errno, EINVAL);
        }
        EXPECT_FALSE(env.kernel.Locked(3));
        EXPECT_EQ(ioctl(rw, MEMLOCK, &block), 0);
        EXPECT_EQ(ioctl(rw, MEMUNLOCK, &block), 0);
        close(rw);
    });
}

// The flash devices are character devices on the appliance: the block-device requests (size,
// sector size, discard, zero-out) are not theirs. Other block devices answer them as usual.
TEST(SimKernel, BlockRequestsAreNotFlashRequests)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        int fd = open("/dev/mtd1", O_RDWR);
        ASSERT_GE(fd, 0);
        uint64_t size = 0;
        int sector = 0;
        uint64_t range[2] = {0, 0x10000};
        errno = 0;
        EXPECT_EQ(ioctl(fd, BLKGETSIZE64, &size), -1);
        EXPECT_EQ(errno, ENOTTY);
        EXPECT_EQ(ioctl(fd, BLKSSZGET, &sector), -1);
        EXPECT_EQ(ioctl(fd, BLKDISCARD, range), -1);
        EXPECT_EQ(ioctl(fd, BLKZEROOUT, range), -1);
        close(fd);
        EXPECT_TRUE(env.kernel.ReadImage(0x40000, 16) != std::vector<uint8_t>(16, 0)) << "nothing was zeroed";

        int backing = open("/tmp/disk.img", O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(ftruncate(backing, 1 << 20), 0);
        close(backing);
        ASSERT_TRUE(env.AttachBlockDevice("/tmp/disk.img", "sdz"));
        fd = open("/dev/sdz", O_RDONLY);
        EXPECT_EQ(ioctl(fd, BLKGETSIZE64, &size), 0);
        EXPECT_EQ(size, 1u << 20);
        close(fd);
    });
}

// The root's /dev outlives a run: the node of an attached disk goes with the run, so a later run
// without that disk finds no node naming a loop device that another test may hold by then.
TEST(SimKernel, AttachedDiskNodeEndsWithTheRun)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        RunSim(DefaultSimConfig(), [](SimEnv &env) {
            struct stat st {};
            EXPECT_NE(lstat("/dev/sdz", &st), 0) << "no node from an earlier run";
            int backing = open("/tmp/disk.img", O_RDWR | O_CREAT | O_TRUNC, 0644);
            ASSERT_EQ(ftruncate(backing, 1 << 20), 0);
            close(backing);
            ASSERT_TRUE(env.AttachBlockDevice("/tmp/disk.img", "sdz"));
            ASSERT_EQ(stat("/dev/sdz", &st), 0);
            EXPECT_TRUE(S_ISBLK(st.st_mode));
        });
    }
    struct stat st {};
    EXPECT_NE(lstat("/dev/sdz", &st), 0) << "the node is gone once the run has ended";
}

// NOR flash: programming only clears bits; only an erase sets them back to 1. Whatever
// writes the flash (write, pwrite, writev, dd) gets old AND new, as on the real device.
TEST(SimKernel, WritesWithoutEraseOnlyClearBits)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        ASSERT_EQ(VANTMTDErasePartitionRange("/dev/mtd3", 0, 0x10000), 0);
        int fd = open("/dev/mtd3", O_RDWR);
        ASSERT_GE(fd, 0);
        const std::vector<uint8_t> a(0x1000, 0xF0), b(0x1000, 0x3C);
        ASSERT_EQ(write(fd, a.data(), a.size()), 0x1000);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0x1000) << "the caller's position moves as with a plain write";
        ASSERT_EQ(pwrite(fd, b.data(), b.size(), 0), 0x1000);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0x1000) << "pwrite leaves the position";
        iovec iov[2] = {{const_cast<uint8_t *>(b.data()), 0x800}, {const_cast<uint8_t *>(a.data()), 0x800}};
        ASSERT_EQ(lseek(fd, 0x1000, SEEK_SET), 0x1000);
        ASSERT_EQ(writev(fd, iov, 2), 0x1000);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0x2000);
        ASSERT_EQ(pwritev(fd, iov, 1, 0x1800), 0x800);
        close(fd);
        const std::vector<uint8_t> img = env.kernel.ReadImage(0x3B0000, 0x3000);
        EXPECT_EQ(std::vector<uint8_t>(img.begin(), img.begin() + 0x1000), std::vector<uint8_t>(0x1000, 0x30));
        EXPECT_EQ(std::vector<uint8_t>(img.begin() + 0x1000, img.begin() + 0x1800), std::vector<uint8_t>(0x800, 0x3C));
        EXPECT_EQ(std::vector<uint8_t>(img.begin() + 0x1800, img.begin() + 0x2000), std::vector<uint8_t>(0x800, 0x30));
        EXPECT_EQ(std::vector<uint8_t>(img.begin() + 0x2000, img.end()), std::vector<uint8_t>(0x1000, 0xFF));

        // dd over data that was not erased: the flash holds the AND, not the new bytes.
        fd = open("/tmp/ones", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(write(fd, std::vector<uint8_t>(0x4000, 0x0F).data(), 0x4000), 0x4000);
        close(fd);
        const std::vector<uint8_t> old = env.kernel.ReadImage(0x3B0000 + 0x10000, 0x4000);
        ASSERT_EQ(system("dd if=/tmp/ones of=/dev/mtd3 bs=4096 seek=16 2>/dev/null"), 0);
        const std::vector<uint8_t> now = env.kernel.ReadImage(0x3B0000 + 0x10000, 0x4000);
        for (size_t i = 0; i < now.size(); ++i) {
            ASSERT_EQ(now[i], old[i] & 0x0F) << "byte " << i;
        }

        // The flash device takes no splice: sendfile fails and cat falls back to plain writes.
        int in = open("/tmp/ones", O_RDONLY);
        fd = open("/dev/mtd3", O_WRONLY);
        off_t from = 0;
        errno = 0;
        EXPECT_EQ(sendfile(fd, in, &from, 16), -1);
        EXPECT_EQ(errno, EINVAL);
        close(fd);
        close(in);
        // A write-only descriptor (the shell's redirection) is programmed the same way.
        ASSERT_EQ(system("cat /tmp/ones > /dev/mtd3"), 0);
        const std::vector<uint8_t> head = env.kernel.ReadImage(0x3B0000, 0x4000);
        EXPECT_EQ(std::vector<uint8_t>(head.begin(), head.begin() + 0x1000), std::vector<uint8_t>(0x1000, 0x00));
        EXPECT_EQ(std::vector<uint8_t>(head.begin() + 0x1000, head.begin() + 0x1800),
                  std::vector<uint8_t>(0x800, 0x0C));
        EXPECT_EQ(std::vector<uint8_t>(head.begin() + 0x2000, head.end()), std::vector<uint8_t>(0x2000, 0x0F));

        // Past the end and on a locked device, writes still fail as before.
        fd = open("/dev/mtd3", O_WRONLY);
        EXPECT_LT(pwrite(fd, a.data(), 16, 0x30000), 1);
        close(fd);
        ASSERT_EQ(VANTMTDILock("/dev/mtd3", 1), 0);
        fd = open("/dev/mtd3", O_WRONLY);
        EXPECT_EQ(write(fd, a.data(), 16), -1);
        close(fd);
        ASSERT_EQ(VANTMTDUnlock("/dev/mtd3"), 0);
        const std::vector<uint8_t> next = env.kernel.ReadImage(0x3E0000, 16);
        for (size_t i = 0; i < next.size(); ++i) {
            EXPECT_EQ(next[i], simk::PatternByte(5, i)) << "the next partition is untouched";
        }
    });
}

// A body under the filter may fork while process creations are trapped: the supervisor lives in
// a process of its own, so the locks the forking process holds (malloc's) are never its locks.
TEST(SimKernel, BodyForksWhileProcessCreationsAreTrapped)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = DefaultSimConfig();
    cfg.trap_forks = true;
    cfg.faults.push_back({.request = "FORK", .device = simk::kAnyDevice, .nth = 5, .err = EAGAIN});
    RunSim(cfg, [](SimEnv &env) {
        int made = 0, refused = 0;
        for (int i = 0; i < 8; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                _exit(0);
            }
            if (pid < 0) {
                EXPECT_EQ(errno, EAGAIN);
                ++refused;
                continue;
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ++made;
        }
        EXPECT_EQ(made, 7);
        EXPECT_EQ(refused, 1) << "the fifth creation fails";
        int forks = 0;
        for (const simk::JournalEntry &e : env.kernel.Journal()) {
            forks += e.request == "FORK";
        }
        EXPECT_EQ(forks, 8);
    });
}

// The parts of each request, where a power cut can stop it: an erase block by block, a write
// program unit by program unit, a directory rewrite between its erase and its write; a request
// that failed, or one of a single block, has none.
TEST(SimKernel, PartsOfEachRequestAndTheirCutPoints)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = DefaultSimConfig();
    cfg.faults.push_back({.request = "MEMERASE", .device = 4, .nth = 1, .err = EIO, .times = 1});
    RunSim(cfg, [](SimEnv &env) {
        EXPECT_EQ(VANTMTDErasePartitionRange("/dev/mtd4", 0, 0x10000), -1);
        ASSERT_EQ(VANTMTDErasePartitionRange("/dev/mtd4", 0, 0x10000), 0);
        ASSERT_EQ(VANTMTDErasePartitionRange("/dev/mtd3", 0, 0x30000), 0);
        int fd = open("/dev/mtd4", O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::vector<uint8_t> data(0x2800, 0x5A);
        ASSERT_EQ(write(fd, data.data(), data.size()), 0x2800);
        ASSERT_EQ(write(fd, data.data(), 0x1000), 0x1000);
        close(fd);
        MTD_FIS_ENTRY_INFO vendor = {"vendor", 0x3B0000, 0x30000, 0x1234};
        ASSERT_EQ(VANTMTDModifyFISEntry("/dev/mtd5", &vendor), 0);
        std::vector<std::string> parts;
        for (const simk::JournalEntry &e : env.kernel.Journal()) {
            parts.push_back(e.request + " " + std::to_string(e.parts));
        }
        EXPECT_EQ(parts, (std::vector<std::string>{"MEMGETINFO 0", "MEMERASE 0", "MEMGETINFO 0", "MEMERASE 0",
                                                   "MEMGETINFO 0", "MEMERASE 2", "WRITE 2", "WRITE 0", "FISENTRY 1"}));
        std::vector<std::string> cuts;
        for (const simk::CutPoint &c : env.kernel.CutPoints()) {
            cuts.push_back(c.Text());
        }
        EXPECT_EQ(cuts, (std::vector<std::string>{"1", "2", "3", "4", "5", "6:1", "6:2", "6", "7:1", "7:2", "7", "8",
                                                  "9:1", "9"}));
        EXPECT_EQ(env.kernel.JournaledCount(), 9u);
        // The rewrite went through the erase of the directory block: only the three words differ.
        std::vector<uint8_t> dir = env.kernel.ReadImage(0x3F0000, 0x10000);
        const std::vector<uint8_t> entry = simk::EncodeFisEntry({.name = "vendor",
                                                                 .flash_base = 0x3B0000,
                                                                 .mem_base = 0,
                                                                 .size = 0x30000,
                                                                 .entry_point = 0,
                                                                 .data_length = 0x1234});
        EXPECT_TRUE(std::equal(entry.begin(), entry.end(), dir.begin() + 3 * 256));
        EXPECT_EQ(dir[6 * 256], 0xFF) << "the directory still ends after six entries";
    });
}

// Boot over a FIS directory block as a power cut or a rewrite left it: a directory with entries
// decides the windows; one with no entry that parses (erased, or programmed to 0) gives way to
// the layout's rows, and the boot says so. Reads and writes then land at the layout's places.
TEST(SimKernel, BootWithoutAReadableDirectoryTakesTheLayoutsTable)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const simk::FlashLayout layout = simk::DefaultLayout();
    struct Case {
        const char *name;
        std::vector<uint8_t> block;  // the directory's erase block at 0x3F0000
        uint32_t kernel_size;        // zImage's window at the boot
        bool built_in;               // the boot took the layout's rows
    };
    std::vector<uint8_t> moved(0x10000, 0xFF);
    for (size_t i = 0; i < layout.parts.size(); ++i) {
        const simk::PartitionSpec &p = layout.parts[i];
        const uint32_t size = p.name == "zImage" ? 0x1B0000 : p.size;
        const std::vector<uint8_t> e = simk::EncodeFisEntry({.name = p.name,
                                                             .flash_base = p.offset,
                                                             .mem_base = 0,
                                                             .size = size,
                                                             .entry_point = 0,
                                                             .data_length = p.datalen});
        std::copy(e.begin(), e.end(), moved.begin() + static_cast<long>(i * 256));
    }
    const Case cases[] = {
        {.name = "a directory whose zImage row is one block bigger",
         .block = moved,
         .kernel_size = 0x1B0000,
         .built_in = false},
        {.name = "the block erased",
         .block = std::vector<uint8_t>(0x10000, 0xFF),
         .kernel_size = 0x1A0000,
         .built_in = true},
        {.name = "the block programmed to 0",
         .block = std::vector<uint8_t>(0x10000, 0x00),
         .kernel_size = 0x1A0000,
         .built_in = true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = "/tmp/boot.img";
        std::string err;
        ASSERT_TRUE(simk::BuildFlashImage(image, layout, &err)) << err;
        int fd = open(image.c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, c.block.data(), c.block.size(), 0x3F0000), 0x10000);
        close(fd);
        simk::Config cfg = DefaultSimConfig();
        cfg.image = image;
        RunSim(cfg, [&](SimEnv &env) {
            EXPECT_EQ(env.kernel.BootNote().find("partitions from the built-in table") != std::string::npos, c.built_in)
                << env.kernel.BootNote();
            for (size_t i = 0; i < layout.parts.size(); ++i) {
                const simk::PartitionSpec &p = layout.parts[i];
                EXPECT_EQ(env.kernel.WindowOf(static_cast<int>(i)).offset, p.offset) << p.name;
                EXPECT_EQ(env.kernel.WindowOf(static_cast<int>(i)).size, i == 1 ? c.kernel_size : p.size) << p.name;
            }
            // mtd3 reads vendor's bytes, and a block erased and written there lands at its place.
            int dev = open("/dev/mtd3", O_RDWR);
            ASSERT_GE(dev, 0);
            std::vector<uint8_t> head(0x100);
            ASSERT_EQ(pread(dev, head.data(), head.size(), 0), 0x100);
            for (size_t i = 0; i < head.size(); ++i) {
                ASSERT_EQ(head[i], simk::PatternByte(4, i)) << "byte " << i;
            }
            ASSERT_EQ(VANTMTDErasePartitionRange("/dev/mtd3", 0x20000, 0x10000), 0);
            const std::vector<uint8_t> data(0x1000, 0x3C);
            ASSERT_EQ(pwrite(dev, data.data(), data.size(), 0x20000), 0x1000);
            std::vector<uint8_t> back(0x1000);
            ASSERT_EQ(pread(dev, back.data(), back.size(), 0x20000), 0x1000);
            close(dev);
            EXPECT_EQ(back, data);
            EXPECT_EQ(env.kernel.ReadImage(0x3B0000 + 0x20000, 0x1000), data);
            // Past zImage's end in the layout: inside its window only when the directory grew it.
            EXPECT_EQ(VANTMTDErasePartitionRange("/dev/mtd1", 0x1A0000, 0x10000) == 0, !c.built_in);
        });
    }
}

}  // namespace

namespace {

std::string Output(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[512];
    while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) {
        out += buf;
    }
    int status = p != nullptr ? pclose(p) : -1;
    return out + "status=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n";
}

SimFiles Unsupervised()
{
    SimFiles r;
    r.run.supervise = false;
    return r;
}

// The supervisor program, as the appliance-root launcher starts it around a program.
TEST(SimKernelProgram, RunsAProgramUnderItsOwnKernel)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(
        DefaultSimConfig(),
        [](SimEnv &) {
            ASSERT_EQ(mkdir("/tmp/d2", 0755), 0);
            const std::string sk =
                std::string(VANT_SIMKERNEL_PROGRAM) + " --image /tmp/second.img --dev /tmp/d2 --journal /tmp/j";
            const std::string probe = VANT_PLATFORM_PROBE;
            EXPECT_EQ(Output(sk + " --sys405 0 --fault MEMERASE:mtd2:1:5 -- " + probe + " info /tmp/d2/mtd2"),
                      "size=0x1d0000 erasesize=0x10000\nstatus=0\n");
            EXPECT_EQ(Output(sk + " --fault MEMERASE:mtd2:1:5 -- " + probe + " erase /tmp/d2/mtd2 0 0x10000"),
                      "status=1\n");
            EXPECT_EQ(Output(sk + " --sys405 16 -- " + probe + " sys405 1"), "-1 16\nstatus=0\n");
            EXPECT_EQ(Output(sk + " -- /bin/sh -c 'exit 3'"), "status=3\n");
            // Each run's part after the first opens with a line naming its program.
            EXPECT_EQ(Output("cat /tmp/j"), "mtd2 MEMGETINFO size=0x1d0000 erasesize=0x10000 -> 0\n"
                                            "#### simkernel run: " +
                                                probe +
                                                " erase /tmp/d2/mtd2 0 0x10000\n"
                                                "mtd2 MEMGETINFO size=0x1d0000 erasesize=0x10000 -> 0\n"
                                                "mtd2 MEMERASE start=0x0 length=0x10000 -> -5\n"
                                                "#### simkernel run: " +
                                                probe +
                                                " sys405 1\n"
                                                "- SYS405 arg=1 -> -16\n"
                                                "#### simkernel run: /bin/sh -c exit 3\n"
                                                "status=0\n");
            EXPECT_EQ(access("/tmp/d2/mtd0", F_OK), -1) << "the nodes go with the kernel";
        },
        Unsupervised());
}

}  // namespace

namespace {

std::vector<std::string> TextLines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> Lines(const SimEnv &env, const std::string &request)
{
    std::vector<std::string> out;
    for (const simk::JournalEntry &e : env.kernel.Journal()) {
        if (e.request == request) {
            out.push_back(e.Line());
        }
    }
    return out;
}

// Writes to flash and the sync calls are journaled; a write fault fails the nth write of one
// device and changes nothing.
TEST(SimKernel, WritesAndSyncsAreJournaledAndWritesFailOnTheirNthCall)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = DefaultSimConfig();
    cfg.faults.push_back({.request = "WRITE", .device = 3, .nth = 2, .err = EIO, .times = 1});
    RunSim(cfg, [](SimEnv &env) {
        ASSERT_EQ(VANTMTDErasePartitionRange("/dev/mtd3", 0, 0x10000), 0);
        int fd = open("/dev/mtd3", O_RDWR);
        ASSERT_GE(fd, 0);
        const std::vector<uint8_t> a(0x1000, 0x11);
        EXPECT_EQ(write(fd, a.data(), a.size()), 0x1000);
        errno = 0;
        EXPECT_EQ(write(fd, a.data(), a.size()), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0x1000) << "a failing write does not move the position";
        EXPECT_EQ(write(fd, a.data(), 0x800), 0x800);
        EXPECT_EQ(fsync(fd), 0);
        EXPECT_EQ(fdatasync(fd), 0);
        close(fd);
        sync();
        int dir = open("/tmp", O_RDONLY | O_DIRECTORY);
        EXPECT_EQ(syncfs(dir), 0);
        close(dir);
        EXPECT_EQ(Lines(env, "WRITE"), (std::vector<std::string>{"mtd3 WRITE offset=0x0 length=0x1000 -> 4096",
                                                                 "mtd3 WRITE offset=0x1000 length=0x1000 -> -5",
                                                                 "mtd3 WRITE offset=0x1000 length=0x800 -> 2048"}));
        EXPECT_EQ(Lines(env, "FSYNC"), std::vector<std::string>{"mtd3 FSYNC -> 0"});
        EXPECT_EQ(Lines(env, "FDATASYNC"), std::vector<std::string>{"mtd3 FDATASYNC -> 0"});
        EXPECT_EQ(Lines(env, "SYNC"), std::vector<std::string>{"- SYNC -> 0"});
        EXPECT_EQ(Lines(env, "SYNCFS"), std::vector<std::string>{"- SYNCFS path=/tmp -> 0"});
        const std::vector<uint8_t> img = env.kernel.ReadImage(0x3B0000, 0x2000);
        EXPECT_EQ(std::vector<uint8_t>(img.begin(), img.begin() + 0x1800), std::vector<uint8_t>(0x1800, 0x11));
        EXPECT_EQ(std::vector<uint8_t>(img.begin() + 0x1800, img.end()), std::vector<uint8_t>(0x800, 0xFF));
    });
}

// fsync and fdatasync of a descriptor that is no device are journaled as a folder's or a file's,
// and a fault of that kind fails the call: nothing is synced, the caller sees the errno.
TEST(SimKernel, SyncFaultsOfAFolderOrAFile)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = DefaultSimConfig();
    cfg.faults.push_back({.request = "FSYNC", .device = simk::kFolderDevice, .nth = 2, .err = EIO, .times = 1});
    RunSim(cfg, [](SimEnv &env) {
        env.kernel.AddFault({.request = "FDATASYNC", .device = simk::kFileDevice, .nth = 1, .err = ENOSPC});
        const int dir = open("/tmp", O_RDONLY | O_DIRECTORY);
        const int file = open("/tmp/synced", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(dir, 0);
        ASSERT_GE(file, 0);
        EXPECT_EQ(fsync(dir), 0);
        EXPECT_EQ(fsync(file), 0) << "a file's fsync is counted apart";
        errno = 0;
        EXPECT_EQ(fsync(dir), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(fsync(dir), 0) << "only the second";
        errno = 0;
        EXPECT_EQ(fdatasync(file), -1);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(fdatasync(dir), 0);
        close(file);
        close(dir);
        EXPECT_EQ(Lines(env, "FSYNC"),
                  (std::vector<std::string>{"folder FSYNC path=/tmp -> 0", "file FSYNC path=/tmp/synced -> 0",
                                            "folder FSYNC path=/tmp -> -5", "folder FSYNC path=/tmp -> 0"}));
        EXPECT_EQ(Lines(env, "FDATASYNC"), (std::vector<std::string>{"file FDATASYNC path=/tmp/synced -> -28",
                                                                     "folder FDATASYNC path=/tmp -> 0"}));
    });
}

// A device with short reads hands back at most its count per read or pread call, from the
// caller's position, which moves by what was read; other devices read whole.
TEST(SimKernel, ShortReadsOfOneDevice)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = DefaultSimConfig();
    cfg.short_reads[1] = 0x200;
    RunSim(cfg, [](SimEnv &env) {
        const int fd = open("/dev/mtd1", O_RDONLY);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> buf(0x1000);
        EXPECT_EQ(read(fd, buf.data(), buf.size()), 0x200);
        const std::vector<uint8_t> head = env.kernel.ReadImage(0x40000, 0x400);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 0x200),
                  std::vector<uint8_t>(head.begin(), head.begin() + 0x200));
        EXPECT_EQ(read(fd, buf.data(), buf.size()), 0x200);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 0x200),
                  std::vector<uint8_t>(head.begin() + 0x200, head.end()));
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0x400);
        EXPECT_EQ(pread(fd, buf.data(), buf.size(), 0x10), 0x200);
        EXPECT_EQ(buf[0], head[0x10]);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0x400) << "pread does not move the position";
        close(fd);
        const int other = open("/dev/mtd2", O_RDONLY);
        ASSERT_GE(other, 0);
        EXPECT_EQ(read(other, buf.data(), buf.size()), 0x1000);
        close(other);
        EXPECT_EQ(Lines(env, "READ"), (std::vector<std::string>{"mtd1 READ offset=0x0 length=0x1000 -> 512",
                                                                "mtd1 READ offset=0x200 length=0x1000 -> 512",
                                                                "mtd1 READ offset=0x10 length=0x1000 -> 512"}));
    });
}

// At the first open of a path of fifo_at_open a FIFO of the same owner stands there: the open
// finds it (a non-blocking one at once); later opens find what is there then.
TEST(SimKernel, FifoSwappedInJustBeforeAnOpen)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = DefaultSimConfig();
    cfg.fifo_at_open = {"/tmp/seen"};
    ASSERT_TRUE(approot::WriteFile("/tmp/seen", "regular"));
    ASSERT_EQ(chown("/tmp/seen", approot::kNobody, approot::kNobody), 0);
    RunSim(cfg, [](SimEnv &env) {
        struct stat st {};
        ASSERT_EQ(lstat("/tmp/seen", &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        const int fd = open("/tmp/seen", O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_uid, approot::kNobody);
        close(fd);
        ASSERT_EQ(unlink("/tmp/seen"), 0);
        ASSERT_TRUE(approot::WriteFile("/tmp/seen", "again"));
        EXPECT_EQ(approot::ReadFile("/tmp/seen"), "again") << "swapped once";
        EXPECT_EQ(Lines(env, "SWAP"), std::vector<std::string>{"- SWAP path=/tmp/seen -> 0"});
    });
}

// MEMGETINFO can give one device a chosen erase size (0, or one above 512 KiB); the others
// and the erases keep the flash's own.
TEST(SimKernel, ReportedEraseSizeOfOneDevice)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    for (uint32_t chosen : {0u, 0x100000u}) {
        simk::Config cfg = DefaultSimConfig();
        cfg.reported_erase_size[1] = chosen;
        RunSim(cfg, [chosen](SimEnv &) {
            mtd_info_user info{};
            ASSERT_EQ(VANTMTDGetDeviceInfo("/dev/mtd1", &info, sizeof info), 0);
            EXPECT_EQ(info.erasesize, chosen);
            ASSERT_EQ(VANTMTDGetDeviceInfo("/dev/mtd2", &info, sizeof info), 0);
            EXPECT_EQ(info.erasesize, 0x10000u);
            EXPECT_EQ(VANTMTDErasePartitionRange("/dev/mtd1", 0, 0x10000), 0);
        });
    }
}

// Lock state belongs to the flash's erase blocks: a partial unlock leaves the other blocks
// locked, and a resized or overlapping window finds the blocks as they were left.
TEST(SimKernel, LockStateBelongsToEraseBlocks)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = DefaultSimConfig();
    cfg.all_locked = true;
    RunSim(cfg, [](SimEnv &env) {
        int fd = open("/dev/mtd2", O_RDWR);
        ASSERT_GE(fd, 0);
        erase_info_user first{0, 0x10000}, second{0x10000, 0x10000};
        ASSERT_EQ(ioctl(fd, MEMUNLOCK, &first), 0);
        EXPECT_EQ(ioctl(fd, MEMERASE, &first), 0);
        errno = 0;
        EXPECT_EQ(ioctl(fd, MEMERASE, &second), -1);
        EXPECT_EQ(errno, EROFS) << "a partial unlock leaves the rest locked";
        EXPECT_TRUE(env.kernel.Locked(2));
        close(fd);

        // Unlocked before a resize: the blocks the window then takes are still locked.
        ASSERT_EQ(VANTMTDUnlock("/dev/mtd1"), 0);
        ASSERT_EQ(VANTMTDModifyPartitionSize("/dev/mtd1", 0x40000, 0x1B0000), 0);
        EXPECT_FALSE(env.kernel.Locked(1));
        EXPECT_EQ(VANTMTDErasePartitionRange("/dev/mtd1", 0x1A0000, 0x10000), 0)
            << "block 0x1E0000 was unlocked through mtd2";
        ASSERT_EQ(VANTMTDModifyPartitionSize("/dev/mtd1", 0x40000, 0x1C0000), 0);
        EXPECT_TRUE(env.kernel.Locked(1)) << "block 0x1F0000 is still locked";
        EXPECT_EQ(VANTMTDErasePartitionRange("/dev/mtd1", 0x1B0000, 0x10000), -1);
        fd = open("/dev/mtd1", O_WRONLY);
        char b[16] = {};
        errno = 0;
        EXPECT_EQ(pwrite(fd, b, sizeof b, 0x1B0000), -1) << "a plain write into a locked block";
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(pwrite(fd, b, sizeof b, 0x1A0000), 16);
        close(fd);
        ASSERT_EQ(VANTMTDUnlock("/dev/mtd1"), 0);
        EXPECT_FALSE(env.kernel.Locked(1));
        EXPECT_TRUE(env.kernel.Locked(2)) << "the blocks of mtd2 behind the overlap stay locked";
    });
}

// Every view of the flash is coherent after a plain write: a block written through one device
// reads back new through an overlapping one, whose cache held the old content.
TEST(SimKernel, OverlappingViewsSeePlainWrites)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        ASSERT_EQ(VANTMTDModifyPartitionSize("/dev/mtd2", 0x1D0000, 0x1E0000), 0);
        int view = open("/dev/mtd2", O_RDONLY);
        ASSERT_GE(view, 0);
        std::vector<uint8_t> before(0x100);
        ASSERT_EQ(pread(view, before.data(), before.size(), 0), 0x100);
        ASSERT_EQ(VANTMTDErasePartitionRange("/dev/mtd1", 0x190000, 0x10000), 0);
        int fd = open("/dev/mtd1", O_WRONLY);
        const std::vector<uint8_t> data(0x100, 0x42);
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0x190000), 0x100);
        close(fd);
        std::vector<uint8_t> after(0x100);
        ASSERT_EQ(pread(view, after.data(), after.size(), 0), 0x100);
        close(view);
        EXPECT_EQ(after, data);
        EXPECT_EQ(env.kernel.ReadImage(0x1D0000, 0x100), data);
    });
}

// Started under another (from a shell that one booted), the program refuses at once: it cannot
// supervise there (a filter tree has one listener), and the nodes, the image and /tmp it would
// touch are the running box's. They stay as they are, and the box goes on.
TEST(SimKernelProgram, RefusesToRunUnderAnotherAndChangesNothing)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(
        DefaultSimConfig(),
        [](SimEnv &) {
            ASSERT_EQ(mkdir("/tmp/d2", 0755), 0);
            ASSERT_EQ(mkdir("/flash", 0755), 0);
            const std::string sk = std::string(VANT_SIMKERNEL_PROGRAM) + " --image /flash/f.img --dev /tmp/d2";
            const std::string probe = VANT_PLATFORM_PROBE;
            // The booted shell: its flash, the inner program (a reboot that would rebuild the
            // image and empty /tmp), then the same flash, nodes and /tmp.
            const std::string shell =
                "before=$(cksum </flash/f.img); touch /tmp/kept; " + sk +
                " --journal /flash/inner --build --reboot -- /bin/echo ran 2>/flash/err; "
                "echo inner=$?; ls /tmp/d2; ls /tmp/kept; [ \"$(cksum </flash/f.img)\" = \"$before\" ] "
                "&& echo same image; " +
                probe + " info /tmp/d2/mtd2";
            EXPECT_EQ(Output(sk + " --journal /flash/j -- /bin/sh -c '" + shell + "'"),
                      "inner=125\nmtd0\nmtd1\nmtd2\nmtd3\nmtd4\nmtd5\nvantbios\n/tmp/kept\nsame image\n"
                      "size=0x1d0000 erasesize=0x10000\nstatus=0\n");
            EXPECT_NE(approot::ReadFile("/flash/err").find("already runs on a simulated kernel"), std::string::npos)
                << approot::ReadFile("/flash/err");
            EXPECT_EQ(access("/flash/inner", F_OK), -1) << "the refusal journals nothing";
            EXPECT_EQ(approot::ReadFile("/flash/j"), "mtd2 MEMGETINFO size=0x1d0000 erasesize=0x10000 -> 0\n");
        },
        Unsupervised());
}

// The power cut: after the K-th journaled request the program's process group is killed
// (children too); a reboot boots the same image again with /tmp emptied.
TEST(SimKernelProgram, PowerCutAndReboot)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(
        DefaultSimConfig(),
        [](SimEnv &) {
            ASSERT_EQ(mkdir("/tmp/d2", 0755), 0);
            ASSERT_EQ(mkdir("/flash", 0755), 0);
            const std::string sk =
                std::string(VANT_SIMKERNEL_PROGRAM) + " --image /flash/f.img --dev /tmp/d2 --journal /flash/j";
            EXPECT_EQ(Output(sk + " --cut 3 -- /bin/sh -c '"
                                  "dd if=/dev/zero of=/tmp/d2/mtd3 bs=4096 count=5 2>/dev/null; touch /tmp/after'"),
                      "status=137\n");
            EXPECT_EQ(access("/tmp/after", F_OK), -1) << "nothing runs after the cut";
            EXPECT_EQ(Output("grep -c WRITE /flash/j"), "3\nstatus=0\n");
            ASSERT_EQ(Output("touch /tmp/marker"), "status=0\n");
            EXPECT_EQ(Output(sk + " --reboot -- " + VANT_PLATFORM_PROBE + " info /tmp/d2/mtd3"),
                      "size=0x30000 erasesize=0x10000\nstatus=0\n");
            EXPECT_EQ(access("/tmp/marker", F_OK), -1) << "a reboot empties /tmp";
            EXPECT_EQ(access("/flash/f.img", F_OK), 0);
        },
        Unsupervised());
}

// The processes of a session that are stopped (state T), as "pid comm" words; a shell
// stopped by SIGTTIN at a terminal read waits there for ever.
std::string StoppedIn(pid_t session)
{
    std::string stopped;
    DIR *d = opendir("/proc");
    if (d == nullptr) {
        return "<no /proc>";
    }
    while (dirent *e = readdir(d)) {
        const std::string stat = approot::ReadFile(std::string("/proc/") + e->d_name + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        long pgrp = 0, sid = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %*d %ld %ld", &state, &pgrp, &sid) == 3 && sid == session &&
            state == 'T') {
            stopped += stat.substr(0, close + 1) + " ";
        }
    }
    closedir(d);
    return stopped;
}

// An interactive shell under the program, on a terminal: the shell's process group gets the
// terminal (it would else be stopped at its first read), and when it ends the terminal goes
// back to the caller's group, whose own read then works. Everything is typed at once; each
// read of the terminal takes one line. The output is read until the terminal's last user has
// gone (EIO); a process stopped at the terminal fails the test instead of hanging it.
TEST(SimKernelProgram, InteractiveShellOnATerminal)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(
        DefaultSimConfig(),
        [](SimEnv &) {
            ASSERT_EQ(mkdir("/tmp/d2", 0755), 0);
            const int master = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(master, 0);
            ASSERT_EQ(grantpt(master), 0);
            ASSERT_EQ(unlockpt(master), 0);
            const std::string slave = ptsname(master);
            const std::string script = std::string(VANT_SIMKERNEL_PROGRAM) +
                                       " --image /tmp/second.img --dev /tmp/d2 -- /bin/sh; s=$?; read line; "
                                       "echo \"back-$line-$s\"; exit $s";
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // A session of its own whose controlling terminal is the slave.
                setsid();
                const int fd = open(slave.c_str(), O_RDWR);
                if (fd < 0 || dup2(fd, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) {
                    _exit(126);
                }
                execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
                _exit(127);
            }
            const std::string typed = "echo hello-$((6*7))\nexit 3\nafter\n";
            ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
            std::string seen, stopped;
            for (;;) {
                pollfd p{master, POLLIN, 0};
                if (poll(&p, 1, 1000) == 0) {
                    // Nothing to read for a while: look whether someone is stopped at the terminal.
                    stopped = StoppedIn(pid);
                    if (!stopped.empty()) {
                        kill(-pid, SIGKILL);  // the stopped group, orphaned then, is hung up by the kernel
                        break;
                    }
                    continue;
                }
                char buf[512];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) {
                    break;  // EIO: no process has the terminal open any more
                }
                seen.append(buf, static_cast<size_t>(n));
            }
            close(master);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_EQ(stopped, "") << "stopped at the terminal; output:\n" << seen;
            EXPECT_NE(seen.find("hello-42"), std::string::npos) << seen;
            EXPECT_NE(seen.find("back-after-3"), std::string::npos) << seen;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        },
        Unsupervised());
}

// Whether /proc/self/mountinfo has a mount on path.
bool Mounted(const std::string &path)
{
    return approot::ReadFile("/proc/self/mountinfo").find(" " + path + " ") != std::string::npos;
}

// What a power cut leaves mounted below /tmp (the updater's boot partition in its private
// folder, with one more mount on it) is unmounted by the reboot, deepest first, before /tmp
// is emptied; a mount that stays (busy: a process works in it) is never emptied through. Each
// file system is kept in view outside /tmp by a second mount, where its files are checked.
TEST(SimKernelProgram, RebootUnmountsBelowTmpAndEmptiesNothingThroughAMount)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(
        DefaultSimConfig(),
        [](SimEnv &) {
            ASSERT_EQ(mkdir("/tmp/d2", 0755), 0);
            ASSERT_EQ(mkdir("/flash", 0755), 0);
            const std::string boot = "/tmp/updater.AbC123/bootmnt";
            struct Fs {
                const char *kept, *at;
            } const filesystems[] = {
                {"/keep/boot", "/tmp/updater.AbC123/bootmnt"},
                {"/keep/inner", "/tmp/updater.AbC123/bootmnt/inner"},
                {"/keep/busy", "/tmp/busy"},
            };
            for (const Fs &f : filesystems) {
                ASSERT_EQ(Output(std::string("mkdir -p ") + f.kept + " " + f.at + " && mount -t tmpfs -o size=64k t " +
                                 f.kept + " && mkdir " + f.kept + "/inner && echo data-of-" + f.kept + " >" + f.kept +
                                 "/file && mount --bind " + f.kept + " " + f.at),
                          "status=0\n");
            }
            ASSERT_TRUE(approot::WriteFile("/tmp/plain", "x"));
            ASSERT_TRUE(approot::WriteFile("/tmp/updater.AbC123/log", "x"));
            // A process working in /tmp/busy keeps that mount busy until it is let go.
            int ready[2], hold[2];
            ASSERT_EQ(pipe(ready), 0);
            ASSERT_EQ(pipe(hold), 0);
            const pid_t holder = fork();
            ASSERT_GE(holder, 0);
            if (holder == 0) {
                close(hold[1]);
                char c = 0;
                _exit(chdir("/tmp/busy") == 0 && write(ready[1], "r", 1) == 1 && read(hold[0], &c, 1) >= 0 ? 0 : 1);
            }
            close(ready[1]);
            close(hold[0]);
            char c = 0;
            ASSERT_EQ(read(ready[0], &c, 1), 1);

            EXPECT_EQ(Output(std::string(VANT_SIMKERNEL_PROGRAM) +
                             " --image /flash/f.img --dev /tmp/d2 --reboot -- /bin/true 2>&1"),
                      "simkernel: /tmp/busy stays mounted: Device or resource busy\nstatus=0\n");
            close(hold[1]);
            int status = 0;
            EXPECT_EQ(waitpid(holder, &status, 0), holder);

            EXPECT_FALSE(Mounted(boot + "/inner"));
            EXPECT_FALSE(Mounted(boot));
            EXPECT_TRUE(Mounted("/tmp/busy"));
            for (const Fs &f : filesystems) {
                EXPECT_EQ(approot::ReadFile(std::string(f.kept) + "/file"), std::string("data-of-") + f.kept + "\n");
                EXPECT_TRUE(approot::Exists(std::string(f.kept) + "/inner")) << f.kept;
            }
            EXPECT_FALSE(approot::Exists("/tmp/plain"));
            EXPECT_FALSE(approot::Exists("/tmp/updater.AbC123"));
            EXPECT_TRUE(approot::Exists("/flash/f.img"));
        },
        Unsupervised());
}

// A power cut inside a request: the simkernel program lists where cuts can land (--cuts) and
// stops the program part-way through the request named K:s. The image is then as a real board
// leaves it: some erase blocks erased, some program units written, or the directory block erased
// and not yet written back.
TEST(SimKernelProgram, PowerCutInsideARequest)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(
        DefaultSimConfig(),
        [](SimEnv &) {
            ASSERT_EQ(mkdir("/tmp/d2", 0755), 0);
            ASSERT_EQ(mkdir("/flash", 0755), 0);
            const std::string probe = VANT_PLATFORM_PROBE;
            const std::string sk = std::string(VANT_SIMKERNEL_PROGRAM) + " --image /flash/f.img --dev /tmp/d2";
            std::vector<uint8_t> src(0x2800);
            for (size_t i = 0; i < src.size(); ++i) {
                src[i] = static_cast<uint8_t>(i * 7 + 3);
            }
            int fd = open("/flash/src", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_EQ(write(fd, src.data(), src.size()), 0x2800);
            close(fd);
            const std::string script = " -- /bin/sh -c '" + probe + " erase /tmp/d2/mtd1 0 0x30000 && " + probe +
                                       " erase /tmp/d2/mtd4 0 0x10000 && dd if=/flash/src of=/tmp/d2/mtd4 bs=10240 "
                                       "2>/dev/null && " +
                                       probe + " fis /tmp/d2/mtd5 vendor 0x3B0000 0x30000 0x1234 && touch /flash/done'";
            ASSERT_EQ(Output(sk + " --build -- /bin/true"), "status=0\n");
            ASSERT_EQ(Output("cp /flash/f.img /flash/orig.img"), "status=0\n");
            EXPECT_EQ(Output(sk + " --cuts /flash/cuts" + script), "status=0\n");
            EXPECT_EQ(Output("cat /flash/cuts"), "1\n2:1\n2:2\n2\n3\n4\n5:1\n5:2\n5\n6:1\n6\nstatus=0\n");
            const std::string original = approot::ReadFile("/flash/orig.img");
            ASSERT_EQ(original.size(), 0x400000u);
            const std::string ff(0x10000, '\xFF');
            const std::string written(src.begin(), src.end());

            struct Cut {
                const char *at;
                // the image after the cut: [offset, bytes) ranges that differ from the original
                std::vector<std::pair<size_t, std::string>> changed;
            };
            const std::string dir = original.substr(0x3F0000, 0x10000);
            const Cut cuts[] = {
                {"2:1", {{0x40000, ff}}},
                {"2:2", {{0x40000, ff + ff}}},
                {"2:3", {{0x40000, ff + ff + ff}}},  // beyond its parts: the whole request
                {"5:1", {{0x40000, ff + ff + ff}, {0x3E0000, written.substr(0, 0x1000) + ff.substr(0x1000)}}},
                {"5:2", {{0x40000, ff + ff + ff}, {0x3E0000, written.substr(0, 0x2000) + ff.substr(0x2000)}}},
                {"6:1", {{0x40000, ff + ff + ff}, {0x3E0000, written + ff.substr(0x2800)}, {0x3F0000, ff}}},
            };
            for (const Cut &c : cuts) {
                SCOPED_TRACE(c.at);
                ASSERT_EQ(Output("cp /flash/orig.img /flash/f.img && rm -f /flash/done /flash/j"), "status=0\n");
                EXPECT_EQ(Output(sk + " --journal /flash/j --cut " + c.at + script), "status=137\n");
                EXPECT_NE(access("/flash/done", F_OK), 0) << "nothing runs after the cut";
                std::string expected = original;
                for (const auto &[offset, bytes] : c.changed) {
                    expected.replace(offset, bytes.size(), bytes);
                }
                EXPECT_TRUE(approot::ReadFile("/flash/f.img") == expected) << "the whole image";
            }
            EXPECT_EQ(Output("tail -n 1 /flash/j"), "mtd5 FISENTRY name=vendor start=0x3b0000 size=0x30000 "
                                                    "datalen=0x1234 cut=1/1 -> 0\nstatus=0\n");
            // After a cut inside the directory rewrite the next boot finds no directory and takes
            // the partitions of its built-in table.
            EXPECT_EQ(Output(sk + " --reboot -- " + probe + " info /tmp/d2/mtd1 2>&1"),
                      "simkernel: no readable FIS directory at 0x3f0000: partitions from the built-in table\n"
                      "size=0x1a0000 erasesize=0x10000\nstatus=0\n");
        },
        Unsupervised());
}

// The file-system steps (Config::trap_files) are done by the kernel for the caller and journaled
// with the absolute paths the caller's own call names (from its working folder, a folder's
// descriptor, through "..") and its result; a fault fails one before anything changes.
TEST(SimKernel, FileStepsAreJournaledWithTheirAbsolutePaths)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = DefaultSimConfig();
    cfg.trap_files = true;
    cfg.faults.push_back({.request = "RENAME", .device = simk::kAnyDevice, .nth = 3, .err = EXDEV});
    RunSim(cfg, [](SimEnv &env) {
        ASSERT_EQ(chdir("/tmp"), 0);
        umask(027);
        const int tmp = open("/tmp", O_PATH | O_DIRECTORY);
        ASSERT_GE(tmp, 0);
        for (const char *name : {"a", "c", "gone"}) {
            ASSERT_TRUE(approot::WriteFile(std::string("/tmp/") + name, name));
        }
        struct Step {
            std::function<long()> call;
            const char *line;
        };
        const Step steps[] = {
            {[] { return syscall(SYS_mkdir, "w", 0777); }, "- MKDIR path=/tmp/w -> 0"},
            {[&] { return syscall(SYS_mkdirat, tmp, "w/sub/", 0700); }, "- MKDIR path=/tmp/w/sub -> 0"},
            {[] { return syscall(SYS_mkdir, "/tmp/w", 0777); }, "- MKDIR path=/tmp/w -> -17"},
            {[] { return syscall(SYS_rename, "a", "w/../b"); }, "- RENAME from=/tmp/a to=/tmp/b -> 0"},
            {[&] { return syscall(SYS_renameat, tmp, "b", AT_FDCWD, "/tmp/w/b"); },
             "- RENAME from=/tmp/b to=/tmp/w/b -> 0"},
            {[&] { return syscall(SYS_renameat2, AT_FDCWD, "c", tmp, "d", 0); },
             "- RENAME from=/tmp/c to=/tmp/d -> -18"},
            {[&] { return syscall(SYS_renameat2, AT_FDCWD, "c", tmp, "w/b", RENAME_NOREPLACE); },
             "- RENAME from=/tmp/c to=/tmp/w/b flags=0x1 -> -17"},
            {[] { return syscall(SYS_unlink, "gone"); }, "- UNLINK path=/tmp/gone -> 0"},
            {[&] { return syscall(SYS_unlinkat, tmp, "w/sub", 0); }, "- UNLINK path=/tmp/w/sub -> -21"},
            {[&] { return syscall(SYS_unlinkat, tmp, "w/sub", AT_REMOVEDIR); }, "- RMDIR path=/tmp/w/sub -> 0"},
            {[] { return syscall(SYS_rmdir, "/tmp/w"); }, "- RMDIR path=/tmp/w -> -39"},
        };
        std::vector<std::string> expected;
        for (const Step &step : steps) {
            errno = 0;
            const long rc = step.call();
            const std::string line = step.line;
            EXPECT_EQ(rc == 0 ? 0 : -errno, std::stoi(line.substr(line.rfind(' ') + 1))) << line;
            expected.push_back(line);
        }
        close(tmp);
        std::vector<std::string> journal;
        for (const simk::JournalEntry &e : env.kernel.Journal()) {
            journal.push_back(e.Line());
        }
        EXPECT_EQ(journal, expected);
        // What the steps left: the folder with the caller's umask, the renamed file, the file the
        // failed renames kept.
        struct stat st;
        ASSERT_EQ(stat("/tmp/w", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        EXPECT_EQ(approot::ReadFile("/tmp/w/b"), "a");
        EXPECT_EQ(approot::ReadFile("/tmp/c"), "c");
        EXPECT_FALSE(approot::Exists("/tmp/a") || approot::Exists("/tmp/d") || approot::Exists("/tmp/gone") ||
                     approot::Exists("/tmp/w/sub"));
    });
}

// An unprivileged caller's steps are its own: what it makes is its user's, and the permission
// checks are the ones its own call meets.
TEST(SimKernel, FileStepsOfAnUnprivilegedCaller)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    simk::Config cfg = DefaultSimConfig();
    cfg.trap_files = true;
    RunSim(cfg, [](SimEnv &env) {
        ASSERT_EQ(mkdir("/tmp/roots", 0755), 0);
        ASSERT_TRUE(approot::WriteFile("/tmp/roots/f", "root's"));
        const int rc = approot::RunAs(approot::kNobody, approot::kNobody, [] {
            umask(0);
            const bool made = mkdir("/tmp/mine", 0775) == 0;
            const bool refused = unlink("/tmp/roots/f") != 0 && errno == EACCES;
            const bool sticky = rename("/tmp/roots", "/tmp/moved") != 0 && errno == EPERM;
            return made && refused && sticky ? 0 : 1;
        });
        EXPECT_EQ(rc, 0);
        struct stat st;
        ASSERT_EQ(stat("/tmp/mine", &st), 0);
        EXPECT_EQ(st.st_uid, approot::kNobody);
        EXPECT_EQ(st.st_mode & 07777, 0775u) << "the caller's umask";
        EXPECT_EQ(approot::ReadFile("/tmp/roots/f"), "root's");
        EXPECT_EQ(Lines(env, "UNLINK"), std::vector<std::string>{"- UNLINK path=/tmp/roots/f -> -13"});
        EXPECT_EQ(Lines(env, "RENAME"), std::vector<std::string>{"- RENAME from=/tmp/roots to=/tmp/moved -> -1"});
    });
}

// A power cut right after a file-system step finds it done; one right after the request before
// it finds it not done. Without --trap-files the steps are neither trapped nor journaled.
TEST(SimKernelProgram, PowerCutRightAfterAFileStep)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(
        DefaultSimConfig(),
        [](SimEnv &) {
            ASSERT_EQ(mkdir("/tmp/d2", 0755), 0);
            ASSERT_EQ(mkdir("/flash", 0755), 0);
            const std::string sk = std::string(VANT_SIMKERNEL_PROGRAM) + " --image /flash/f.img --dev /tmp/d2";
            const std::string script = " -- /bin/sh -c 'mkdir /flash/d /flash/d/s && echo x > /flash/d/f && sync && "
                                       "mv /flash/d/f /flash/d/g && rmdir /flash/d/s && touch /flash/done'";
            const std::string reset = "rm -rf /flash/d /flash/done /flash/j";
            ASSERT_EQ(Output(reset + " && " + sk + " --journal /flash/j" + script), "status=0\n");
            EXPECT_EQ(Output("cat /flash/j"), "- SYNC -> 0\nstatus=0\n");
            ASSERT_EQ(Output(reset + " && " + sk + " --trap-files --journal /flash/j" + script), "status=0\n");
            const std::vector<std::string> journal = TextLines(approot::ReadFile("/flash/j"));
            ASSERT_EQ(journal.size(), 5u) << approot::ReadFile("/flash/j");
            EXPECT_EQ(journal[0], "- MKDIR path=/flash/d -> 0");
            EXPECT_EQ(journal[1], "- MKDIR path=/flash/d/s -> 0");
            EXPECT_EQ(journal[2], "- SYNC -> 0");
            EXPECT_EQ(journal[3].rfind("- RENAME from=/flash/d/f to=/flash/d/g", 0), 0u) << journal[3];
            EXPECT_EQ(journal[4], "- RMDIR path=/flash/d/s -> 0");

            struct Cut {
                int at;
                std::vector<std::string> present, absent;
            };
            const Cut cuts[] = {
                {1, {"/flash/d"}, {"/flash/d/s"}},
                {3, {"/flash/d/f", "/flash/d/s"}, {"/flash/d/g"}},
                {4, {"/flash/d/g", "/flash/d/s"}, {"/flash/d/f"}},
                {5, {"/flash/d/g"}, {"/flash/d/s"}},
            };
            for (const Cut &c : cuts) {
                SCOPED_TRACE("cut " + std::to_string(c.at));
                ASSERT_EQ(Output(reset), "status=0\n");
                EXPECT_EQ(Output(sk + " --trap-files --cut " + std::to_string(c.at) + script), "status=137\n");
                EXPECT_FALSE(approot::Exists("/flash/done")) << "nothing runs after the cut";
                for (const std::string &p : c.present) {
                    EXPECT_TRUE(approot::Exists(p)) << p;
                }
                for (const std::string &p : c.absent) {
                    EXPECT_FALSE(approot::Exists(p)) << p;
                }
            }
        },
        Unsupervised());
}

// rm -r of a tree under --trap-files: every file's unlink and every folder's removal journaled,
// the tree gone.
TEST(SimKernelProgram, RemovalOfATreeStepByStep)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(
        DefaultSimConfig(),
        [](SimEnv &) {
            ASSERT_EQ(mkdir("/tmp/d2", 0755), 0);
            ASSERT_EQ(mkdir("/flash", 0755), 0);
            ASSERT_EQ(Output("for d in 0 1 2 3 4 5 6 7 8 9; do mkdir -p /flash/t/$d && for f in $(seq 30); do "
                             ": > /flash/t/$d/$f; done; done"),
                      "status=0\n");
            const std::string sk = std::string(VANT_SIMKERNEL_PROGRAM) + " --image /flash/f.img --dev /tmp/d2";
            EXPECT_EQ(Output(sk + " --trap-files --journal /flash/j -- rm -rf /flash/t"), "status=0\n");
            EXPECT_FALSE(approot::Exists("/flash/t"));
            EXPECT_EQ(Output("grep -c '^- UNLINK path=/flash/t/[0-9]/[0-9]* -> 0$' /flash/j"), "300\nstatus=0\n");
            EXPECT_EQ(Output("grep -c '^- RMDIR path=/flash/t[/0-9]* -> 0$' /flash/j"), "11\nstatus=0\n");
            EXPECT_EQ(Output("wc -l < /flash/j"), "311\nstatus=0\n");
        },
        Unsupervised());
}

}  // namespace
