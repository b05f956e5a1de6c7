// Named lock files under /run/vantsdk/lock: run inside the appliance root.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "child_test_util.h"
#include "vant/core.h"
#include "vant_test/virtual_clock.h"

using namespace vant_test;
using namespace std::chrono_literals;

namespace {

const std::string kLockDir = FILE_LOCK_DIR;

const FileLockSlot *Slot(uint32_t bit)
{
    for (const FileLockSlot *slot = VLIBCFileLockTableGet()->slot; slot->bit != 0; ++slot) {
        if (slot->bit == bit) {
            return slot;
        }
    }
    return nullptr;
}

bool HoldsNothing()
{
    for (const FileLockSlot *slot = VLIBCFileLockTableGet()->slot; slot->bit != 0; ++slot) {
        if (slot->stream != nullptr || slot->count != 0 || slot->operation != 0) {
            return false;
        }
    }
    return true;
}

// Whether another process could take the request at once.
bool OtherProcessGets(int request)
{
    return approot::RunBounded([request] { return VLIBCFileLock(request, 0) == 0 ? 0 : 1; }) == 0;
}

// Another process that takes a request and holds it until released.
class Holder {
  public:
    explicit Holder(int request)
    {
        if (pipe(ready_) != 0 || pipe(release_) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            alarm(60);
            close(ready_[0]);
            close(release_[1]);
            char result = VLIBCFileLock(request, 0) == 0 ? 'y' : 'n';
            if (write(ready_[1], &result, 1) != 1) {
                _exit(1);
            }
            char byte;
            (void)!read(release_[0], &byte, 1);
            _exit(0);
        }
        close(ready_[1]);
        close(release_[0]);
        char result = 'n';
        held_ = read(ready_[0], &result, 1) == 1 && result == 'y';
    }
    ~Holder() { Release(); }
    bool held() const { return held_; }
    void Release()
    {
        if (pid_ > 0) {
            // A byte, not only the end of the pipe: a later child may hold a copy of this end.
            (void)!write(release_[1], "g", 1);
            close(release_[1]);
            waitpid(pid_, nullptr, 0);
            close(ready_[0]);
            pid_ = -1;
        }
    }

  private:
    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool held_ = false;
};

class FileLock : public ::testing::Test {
  protected:
    void SetUp() override
    {
        APPROOT_REQUIRE();
        std::error_code ec;
        std::filesystem::remove_all(kLockDir, ec);
        ASSERT_TRUE(std::filesystem::create_directories(kLockDir, ec)) << ec.message();
        VLIBCErrSet(0, nullptr, 0);
    }
    void TearDown() override
    {
        VLIBCFileUnlock(-1);
        while (!HoldsNothing()) {
            VLIBCFileUnlock(-1);
        }
    }
};

TEST_F(FileLock, MissingLockFilesAreCreatedReadOnly)
{
    const std::string host = kLockDir + "/lock_host";
    ASSERT_EQ(VLIBCFileLock(FILE_LOCK_HOST | LOCK_SH | LOCK_NB, 5), 0);
    struct stat st;
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_size, 0);
    // Every name of the table is there, not only the one asked for.
    for (const char *name : {"lock_vantinfo", "lock_pw", "lock_sftp_currlog", "lock_sshd_refernce"}) {
        EXPECT_EQ(stat((kLockDir + "/" + name).c_str(), &st), 0) << name;
    }
    EXPECT_EQ(VLIBCFileUnlock(FILE_LOCK_HOST), 0);
}

TEST_F(FileLock, ALockFileThatCannotBeCreatedFailsTheCheck)
{
    ASSERT_EQ(mkdir((kLockDir + "/lock_pw").c_str(), 0755), 0);
    EXPECT_EQ(VLIBCFileLockCheckDir(), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    EXPECT_EQ(VLIBCFileLock(FILE_LOCK_HOST | LOCK_EX, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    EXPECT_TRUE(HoldsNothing());
}

TEST_F(FileLock, MissingDirectoryFailsEveryAttempt)
{
    std::filesystem::remove_all(kLockDir);
    EXPECT_EQ(VLIBCFileLock(FILE_LOCK_HOST | LOCK_SH | LOCK_NB, 1), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    EXPECT_FALSE(std::filesystem::exists(kLockDir));  // not created here
}

TEST_F(FileLock, NestedHoldsAreCounted)
{
    ASSERT_EQ(VLIBCFileLock(FILE_LOCK_HOST | LOCK_EX | LOCK_NB, 0), 0);
    ASSERT_EQ(VLIBCFileLock(FILE_LOCK_HOST | LOCK_EX | LOCK_NB, 0), 0);
    EXPECT_EQ(Slot(FILE_LOCK_HOST)->count, 2);
    EXPECT_EQ(VLIBCFileUnlock(FILE_LOCK_HOST), 0);
    EXPECT_FALSE(OtherProcessGets(FILE_LOCK_HOST | LOCK_SH | LOCK_NB));
    EXPECT_EQ(VLIBCFileUnlock(FILE_LOCK_HOST), 0);
    EXPECT_TRUE(OtherProcessGets(FILE_LOCK_HOST | LOCK_EX | LOCK_NB));
    EXPECT_TRUE(HoldsNothing());
    // Releasing what is not held changes nothing.
    EXPECT_EQ(VLIBCFileUnlock(FILE_LOCK_HOST | FILE_LOCK_PW), 0);
}

struct UpgradeCase {
    int held;
    int requested;
    bool refused;
};

void PrintTo(const UpgradeCase &c, std::ostream *os)
{
    *os << "held " << c.held << ", requested " << c.requested << (c.refused ? ", refused" : "");
}

class FileLockUpgrade : public FileLock, public ::testing::WithParamInterface<UpgradeCase> {};

// A shared hold is never reported as exclusive: asking for exclusive is
// refused at once, and the shared hold stays as it was.
TEST_P(FileLockUpgrade, SharedHoldCannotBecomeExclusive)
{
    const UpgradeCase &c = GetParam();
    ASSERT_EQ(VLIBCFileLock(FILE_LOCK_PW | c.held, 0), 0);
    VirtualClock clock;
    EXPECT_EQ(VLIBCFileLock(FILE_LOCK_GR | FILE_LOCK_PW | c.requested, 5), c.refused ? -1 : 0);
    // Answered in the first attempt, without waiting out the timeout.
    EXPECT_EQ(clock.Count(), 0u);
    if (c.refused) {
        EXPECT_EQ(VLIBCErrGet(), VERR_LOCK);
        EXPECT_EQ(Slot(FILE_LOCK_PW)->count, 1);
        EXPECT_EQ(Slot(FILE_LOCK_PW)->operation, c.held);
        EXPECT_EQ(Slot(FILE_LOCK_GR)->stream, nullptr);  // taken before it in order, given back
        EXPECT_TRUE(OtherProcessGets(FILE_LOCK_PW | LOCK_SH | LOCK_NB));
    } else {
        EXPECT_EQ(Slot(FILE_LOCK_PW)->count, 2);
        EXPECT_EQ(Slot(FILE_LOCK_PW)->operation, c.held);  // the first operation stays
        EXPECT_EQ(VLIBCFileUnlock(FILE_LOCK_GR | FILE_LOCK_PW), 0);
    }
    EXPECT_EQ(VLIBCFileUnlock(FILE_LOCK_PW), 0);
    EXPECT_TRUE(HoldsNothing());
}

INSTANTIATE_TEST_SUITE_P(Table, FileLockUpgrade,
                         ::testing::Values(UpgradeCase{LOCK_SH | LOCK_NB, LOCK_EX | LOCK_NB, true},
                                           UpgradeCase{LOCK_SH | LOCK_NB, LOCK_EX, true},
                                           UpgradeCase{LOCK_SH, LOCK_EX | LOCK_NB, true},
                                           UpgradeCase{LOCK_SH, LOCK_EX, true},
                                           UpgradeCase{LOCK_SH, LOCK_SH | LOCK_NB, false},
                                           UpgradeCase{LOCK_EX | LOCK_NB, LOCK_SH | LOCK_NB, false},
                                           UpgradeCase{LOCK_EX, LOCK_EX | LOCK_NB, false}));

// A lock file the caller cannot open does not end the walk: a shared hold
// further on, asked for exclusive, is still refused at once, whatever the
// timeout. With timeout -1 a walk that stopped early would retry for ever, so
// the call returning at all shows the refusal.
TEST_F(FileLock, RefusalAfterAnUnopenableLockFileComesAtOnce)
{
    ASSERT_EQ(VLIBCFileLockCheckDir(), 0);
    ASSERT_EQ(chmod((kLockDir + "/lock_pw").c_str(), 0), 0);  // before lock_gr in table order
    for (int timeout : {0, 1, -1}) {
        SCOPED_TRACE(timeout);
        const int rc = approot::RunAs(approot::kNobody, approot::kNobody, [timeout] {
            alarm(60);
            if (VLIBCFileLock(FILE_LOCK_GR | LOCK_SH | LOCK_NB, 0) != 0) {
                return 1;
            }
            if (VLIBCFileLock(FILE_LOCK_PW | FILE_LOCK_GR | LOCK_EX | LOCK_NB, timeout) != -1 ||
                VLIBCErrGet() != VERR_LOCK) {
                return 2;
            }
            // Still held shared, once; nothing of lock_pw.
            return Slot(FILE_LOCK_GR)->count == 1 && Slot(FILE_LOCK_PW)->stream == nullptr ? 0 : 3;
        });
        EXPECT_EQ(rc, 0);
    }
}

class FileLockOperation : public FileLock, public ::testing::WithParamInterface<int> {};

TEST_P(FileLockOperation, OnlySharedAndExclusiveAreAccepted)
{
    EXPECT_EQ(VLIBCFileLock(FILE_LOCK_HOST | GetParam(), 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    EXPECT_TRUE(HoldsNothing());
}

INSTANTIATE_TEST_SUITE_P(Table, FileLockOperation, ::testing::Values(0, 3, 4, 7, 8, 9, 0xA, 0xF));

TEST_F(FileLock, SharedHoldsOfTwoProcessesMeetExclusiveOnes)
{
    Holder other(FILE_LOCK_HOST | LOCK_SH | LOCK_NB);
    ASSERT_TRUE(other.held());
    EXPECT_EQ(VLIBCFileLock(FILE_LOCK_HOST | LOCK_SH | LOCK_NB, 0), 0);
    EXPECT_FALSE(OtherProcessGets(FILE_LOCK_HOST | LOCK_EX | LOCK_NB));
    EXPECT_EQ(VLIBCFileUnlock(FILE_LOCK_HOST), 0);
    EXPECT_EQ(VLIBCFileLock(FILE_LOCK_HOST | LOCK_EX | LOCK_NB, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_LOCK);
    other.Release();
    EXPECT_EQ(VLIBCFileLock(FILE_LOCK_HOST | LOCK_EX | LOCK_NB, 0), 0);
    EXPECT_FALSE(OtherProcessGets(FILE_LOCK_HOST | LOCK_SH | LOCK_NB));
}

// A timeout of n seconds: 20 n + 1 attempts with a wait of 50 ms after each
// refused one but the last, then nothing of the set is held. Timeout 0: one attempt.
TEST_F(FileLock, TimeoutGivesUpHoldingNothingOfTheSet)
{
    Holder other(FILE_LOCK_PW | LOCK_EX | LOCK_NB);
    ASSERT_TRUE(other.held());
    for (const auto &[timeout, waits] : {std::pair{0, 0}, std::pair{1, 20}, std::pair{3, 60}}) {
        SCOPED_TRACE(timeout);
        VirtualClock clock;
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCFileLock(FILE_LOCK_PW | FILE_LOCK_GR | LOCK_EX | LOCK_NB, timeout), -1);
        EXPECT_EQ(VLIBCErrGet(), VERR_LOCK);
        EXPECT_EQ(clock.Waits(), std::vector<Length>(static_cast<size_t>(waits), 50ms));
        EXPECT_TRUE(HoldsNothing());
        EXPECT_TRUE(OtherProcessGets(FILE_LOCK_GR | LOCK_EX | LOCK_NB));
    }
}

// The holder lets go at the nth wait: the attempt after it obtains the lock.
// For timeout 1 the 20th wait is the last one that an attempt follows; with
// -1 the waits have no limit.
struct WaitCase {
    int timeout;
    size_t releasedAt;
};

void PrintTo(const WaitCase &c, std::ostream *os)
{
    *os << "timeout " << c.timeout << ", let go at wait " << c.releasedAt;
}

class FileLockWait : public FileLock, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(FileLockWait, WaitsUntilTheOtherProcessLetsGo)
{
    const WaitCase &c = GetParam();
    Holder other(FILE_LOCK_PW | LOCK_EX | LOCK_NB);
    ASSERT_TRUE(other.held());
    VirtualClock clock;
    clock.At(c.releasedAt, [&] { other.Release(); });
    EXPECT_EQ(VLIBCFileLock(FILE_LOCK_PW | LOCK_SH | LOCK_NB, c.timeout), 0);
    EXPECT_EQ(clock.Waits(), std::vector<Length>(c.releasedAt, 50ms));
    EXPECT_EQ(Slot(FILE_LOCK_PW)->count, 1);
    EXPECT_FALSE(OtherProcessGets(FILE_LOCK_PW | LOCK_EX | LOCK_NB));
}

INSTANTIATE_TEST_SUITE_P(Table, FileLockWait,
                         ::testing::Values(WaitCase{1, 1}, WaitCase{1, 20}, WaitCase{30, 600}, WaitCase{-1, 1000}));

TEST_F(FileLock, NegativeTimeoutFailsAfterTheCheckWithoutAnAttempt)
{
    VirtualClock clock;
    EXPECT_EQ(VLIBCFileLock(FILE_LOCK_HOST | LOCK_SH | LOCK_NB, -2), -1);
    EXPECT_EQ(clock.Count(), 0u);
    EXPECT_EQ(VLIBCErrGet(), VERR_LOCK);
    EXPECT_TRUE(std::filesystem::exists(kLockDir + "/lock_host"));
    EXPECT_TRUE(HoldsNothing());
}

// Every thread opens the files itself: flock keeps threads apart as it keeps
// processes apart, and a new thread holds nothing.
TEST_F(FileLock, AnotherThreadHoldsNothingAndIsExcluded)
{
    ASSERT_EQ(VLIBCFileLock(FILE_LOCK_HOST | LOCK_EX | LOCK_NB, 0), 0);
    bool empty = false;
    int result = 0;
    std::thread([&] {
        empty = HoldsNothing();
        result = VLIBCFileLock(FILE_LOCK_HOST | LOCK_EX | LOCK_NB, 0);
    }).join();
    EXPECT_TRUE(empty);
    EXPECT_EQ(result, -1);
}

// The fork-child handler closes the child's copies only: the child holds
// nothing, and neither its attempts nor its exit release the parent's lock.
TEST_F(FileLock, ForkedChildHoldsNothingAndLeavesTheParentsLock)
{
    ASSERT_EQ(VLIBCFileLock(FILE_LOCK_PW | LOCK_EX | LOCK_NB, 0), 0);
    ASSERT_EQ(VLIBCFileLock(FILE_LOCK_PW | LOCK_EX | LOCK_NB, 0), 0);
    int status = approot::RunBounded([] {
        if (!HoldsNothing()) {
            return 10;
        }
        if (VLIBCFileLock(FILE_LOCK_PW | LOCK_EX | LOCK_NB, 0) == 0) {
            return 11;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Slot(FILE_LOCK_PW)->count, 2);
    EXPECT_FALSE(OtherProcessGets(FILE_LOCK_PW | LOCK_SH | LOCK_NB));
    EXPECT_EQ(VLIBCFileUnlock(FILE_LOCK_PW), 0);
    EXPECT_EQ(VLIBCFileUnlock(FILE_LOCK_PW), 0);
    EXPECT_TRUE(OtherProcessGets(FILE_LOCK_PW | LOCK_EX | LOCK_NB));
}

TEST_F(FileLock, ChildOfProcForkClosesLockFilesWithoutUnlocking)
{
    ASSERT_EQ(VLIBCFileLock(FILE_LOCK_PW | LOCK_EX | LOCK_NB, 0), 0);
    pid_t pid = VLIBCProcFork(PROC_FORK_CLOSE_LOCKS);
    if (pid == 0) {
        _exit(HoldsNothing() ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(OtherProcessGets(FILE_LOCK_PW | LOCK_SH | LOCK_NB));
}

// Lock files are close-on-exec: a program started while a lock is held does
// not inherit it, whatever the flags.
TEST_F(FileLock, ExecutedProgramsDoNotInheritLockFiles)
{
    APPROOT_REQUIRE();
    ScratchDir dir(kScratchBase);
    ASSERT_EQ(VLIBCFileLock(FILE_LOCK_PW | FILE_LOCK_HOST | LOCK_SH | LOCK_NB, 0), 0);
    const std::string report = dir / "report";
    ASSERT_EQ(VLIBCProcExecl(VANT_PROBE_PATH, 0, report.c_str(), nullptr), 0);
    for (const auto &[key, target] : ReadReport(report)) {
        if (key.rfind("fd.", 0) == 0) {
            EXPECT_EQ(target.find(kLockDir), std::string::npos) << key << " " << target;
        }
    }
}

TEST_F(FileLock, CloseAllForgetsEveryHold)
{
    ASSERT_EQ(VLIBCFileLock(FILE_LOCK_PW | FILE_LOCK_HOST | LOCK_SH | LOCK_NB, 0), 0);
    ASSERT_EQ(VLIBCFileLock(FILE_LOCK_HOST | LOCK_SH | LOCK_NB, 0), 0);
    EXPECT_EQ(VLIBCFileLockTableCloseAll(), 0);
    EXPECT_TRUE(HoldsNothing());
    // This process had the only descriptions: closing them dropped the locks.
    EXPECT_TRUE(OtherProcessGets(FILE_LOCK_PW | FILE_LOCK_HOST | LOCK_EX | LOCK_NB));
}

}  // namespace
