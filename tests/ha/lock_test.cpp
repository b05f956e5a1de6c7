// HA lock files: a holder in another process, the same process twice, unknown
// types, the lock folder, links, and children that exec.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "ha_test_util.h"
#include "vant/ha.h"
#include "virtual_clock.h"

namespace {

constexpr char kCrmLock[] = "/tmp/ha/.ha.crm_operation.lock";

// count + 1 tries one second apart: count waits of one second, then -1.
TEST(HaLock, BusyLockIsTriedCountPlusOneTimes)
{
    APPROOT_REQUIRE();
    mkdir("/tmp/ha", 0755);
    ha_test::Holder holder(kCrmLock);
    ASSERT_TRUE(holder.held());
    for (int count : {0, 2, 10}) {
        SCOPED_TRACE(count);
        ha_test::VirtualClock clock;
        FILE *handle = nullptr;
        EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_CRM_OPERATION, count), -1);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(clock.Sleeps(), std::vector<unsigned>(static_cast<size_t>(count), 1));
    }
    EXPECT_EQ(ha_test::HaLineCount(), 0) << "a busy lock is reported by the result only";
}

// The last try comes after the last wait: a holder that lets go in it leaves
// the lock to that try.
TEST(HaLock, LockFreedInTheLastWaitIsTaken)
{
    APPROOT_REQUIRE();
    mkdir("/tmp/ha", 0755);
    auto holder = std::make_unique<ha_test::Holder>(kCrmLock);
    ASSERT_TRUE(holder->held());
    ha_test::VirtualClock clock;
    clock.At(2, [&] { holder.reset(); });
    FILE *handle = nullptr;
    EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_CRM_OPERATION, 2), 0);
    EXPECT_EQ(clock.Sleeps(), (std::vector<unsigned>{1, 1}));
    EXPECT_EQ(HAResourceUnlock(&handle), 0);
}

// The retries wait through the library's one sleep: on the virtual clock they
// take no time, and the holder can let go at a chosen wait.
TEST(HaLock, RetriesWaitOnTheVirtualClock)
{
    APPROOT_REQUIRE();
    mkdir("/tmp/ha", 0755);
    auto holder = std::make_unique<ha_test::Holder>(kCrmLock);
    ASSERT_TRUE(holder->held());
    FILE *handle = nullptr;
    {
        ha_test::VirtualClock clock;
        EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_CRM_OPERATION, 10), -1);
        EXPECT_EQ(clock.Sleeps(), std::vector<unsigned>(10, 1));
    }
    {
        ha_test::VirtualClock clock;
        clock.At(3, [&] { holder.reset(); });
        EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_CRM_OPERATION, 10), 0);
        EXPECT_EQ(clock.Elapsed(), 3u);
        EXPECT_EQ(HAResourceUnlock(&handle), 0);
    }
}

// The largest count: its count + 1 tries are counted without overflow, and
// the lock is had as soon as the holder lets go.
TEST(HaLock, LargestCountIsCountedWithoutOverflow)
{
    APPROOT_REQUIRE();
    mkdir("/tmp/ha", 0755);
    auto holder = std::make_unique<ha_test::Holder>(kCrmLock);
    ASSERT_TRUE(holder->held());
    FILE *handle = nullptr;
    ha_test::VirtualClock clock;
    clock.At(3, [&] { holder.reset(); });
    EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_CRM_OPERATION, INT_MAX), 0);
    EXPECT_EQ(clock.Sleeps(), std::vector<unsigned>(3, 1));
    EXPECT_EQ(HAResourceUnlock(&handle), 0);
}

TEST(HaLock, TakenReleasedAndNotTwiceInOneProcess)
{
    APPROOT_REQUIRE();
    ASSERT_FALSE(approot::Exists("/tmp/ha"));
    FILE *first = nullptr, *second = nullptr;
    ASSERT_EQ(HAResourceLock(&first, HA_LOCK_VANTLOG_SEND, 0), 0);
    ASSERT_NE(first, nullptr);
    struct stat st {};
    ASSERT_EQ(stat("/tmp/ha", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(approot::Exists("/tmp/ha/.ha.vantlog.send.lock"));
    EXPECT_EQ(HAResourceLock(&second, HA_LOCK_VANTLOG_SEND, 1), -1) << "a second open of the same file";
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(approot::RunCaptured({"/usr/bin/flock", "-n", "/tmp/ha/.ha.vantlog.send.lock", "true"}).status, 0);
    EXPECT_EQ(HAResourceUnlock(&first), 0);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(HAResourceUnlock(&first), -1);
    EXPECT_EQ(HAResourceUnlock(nullptr), -1);
    EXPECT_EQ(approot::RunCaptured({"/usr/bin/flock", "-n", "/tmp/ha/.ha.vantlog.send.lock", "true"}).status, 0);
    EXPECT_EQ(ha_test::HaLineCount(), 0) << "the folder is made without a message";
}

TEST(HaLock, UnknownTypesAndBadHandle)
{
    APPROOT_REQUIRE();
    for (int type : {14, -1, 100}) {
        FILE *handle = nullptr;
        EXPECT_EQ(HAResourceLock(&handle, type, 3), -1);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(ha_test::HaLines("err", "Error file lock type : " + std::to_string(type)), 1);
        EXPECT_EQ(HAResourceLockIndex(type), -1);
    }
    EXPECT_FALSE(approot::Exists("/tmp/ha")) << "nothing touched";
    EXPECT_EQ(HAResourceLock(nullptr, 0, 0), -1);
    EXPECT_EQ(ha_test::HaLines("err", "Error parameter"), 1);
    EXPECT_EQ(HAResourceLockIndex(13), 13);
    EXPECT_EQ(HAResourceLockIndex(0), 0);
}

TEST(HaLock, LinkIsNeverFollowed)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(approot::WriteFile("/tmp/target", "keep\n"));
    mkdir("/tmp/ha", 0755);
    ASSERT_EQ(symlink("/tmp/target", "/tmp/ha/.ha.space.lock"), 0);
    FILE *handle = nullptr;
    EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_SPACE, 0), -1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(approot::ReadFile("/tmp/target"), "keep\n");
    EXPECT_EQ(ha_test::HaLines("err", "failed to fopen /tmp/ha/.ha.space.lock, errno="), 1);
}

// The descriptors of a process, as the links under /proc/<pid>/fd name them.
std::vector<std::string> OpenFiles(pid_t pid)
{
    std::vector<std::string> files;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    for (dirent *e; d && (e = readdir(d));) {
        char target[4096];
        ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof(target));
        if (n > 0)
            files.emplace_back(target, static_cast<size_t>(n));
    }
    if (d)
        closedir(d);
    return files;
}

// A child that execs does not get the lock file: its descriptors after the
// exec, while it waits on a pipe, do not name it, and the lock is free once
// the parent releases it.
TEST(HaLock, NoLockInAnExecdChild)
{
    APPROOT_REQUIRE();
    FILE *handle = nullptr;
    ASSERT_EQ(HAResourceLock(&handle, HA_LOCK_CRM_OPERATION, 0), 0);
    int hold[2], execd[2];
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(execd, O_CLOEXEC), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(hold[0], 0);  // cat waits on this pipe until the parent closes it
        execl("/bin/cat", "cat", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(hold[0]);
    close(execd[1]);
    char byte;
    ASSERT_EQ(read(execd[0], &byte, 1), 0) << "closed by the exec";
    close(execd[0]);
    const std::vector<std::string> files = OpenFiles(child);
    EXPECT_FALSE(files.empty());
    for (const std::string &f : files)
        EXPECT_EQ(f.find(".ha.crm_operation.lock"), std::string::npos) << "the exec'd child holds " << f;
    ASSERT_EQ(HAResourceUnlock(&handle), 0);
    auto other = approot::RunCaptured({"/usr/bin/flock", "-n", kCrmLock, "true"});
    close(hold[1]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(other.status, 0) << "the child kept the lock";
}

}  // namespace
