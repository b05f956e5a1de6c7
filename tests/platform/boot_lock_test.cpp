// The boot-partition lock, each test in an IPC namespace of its own.
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "boot_test_util.h"
#include "vant/platform/boot.h"

namespace {

using boottest::InIpcNamespace;
using boottest::InterruptWhenBlocked;
using boottest::LockHolder;
using boottest::SemValue;

// Each test runs in a fresh IPC namespace, so no semaphore set exists at the start, which SemValue
// reports as -1. The first get creates the set with value 1. The second opens the same set,
// returns 1 both times and leaves the value at 1.
TEST(BootSem, FirstGetCreatesWithValueOneSecondOpensIt)
{
    InIpcNamespace([] {
        EXPECT_EQ(SemValue(), -1);
        int first = -1, second = -2;
        ASSERT_EQ(VANTBootSemGet(&first), 1);
        EXPECT_EQ(SemValue(), 1);
        ASSERT_EQ(VANTBootSemGet(&second), 1);
        EXPECT_EQ(first, second);
        EXPECT_EQ(SemValue(), 1);
    });
}

TEST(BootSem, NullOutParameterTouchesNothing)
{
    InIpcNamespace([] {
        // A null out-parameter returns 0 before any set is created.
        EXPECT_EQ(VANTBootSemGet(nullptr), 0);
        EXPECT_EQ(SemValue(), -1) << "no set was created";
    });
}

TEST(BootLock, SemaphoreValueAfterEachPath)
{
    InIpcNamespace([] {
        struct Step {
            const char *what;
            std::function<int()> call;
            int result, value;
        };
        // The steps share one semaphore and run in order, so each result depends on the ones
        // before. A signal or unlock only raises the value when this process holds the lock, so
        // the value never exceeds 1.
        const Step steps[] = {
            {.what = "signal with no holder creates the set, raises nothing",
             .call = VANTBootSemSignal,
             .result = 0,
             .value = 1},
            {.what = "lock", .call = VANTBootLock, .result = 1, .value = 0},
            {.what = "unlock", .call = VANTBootUnlock, .result = 1, .value = 1},
            {.what = "unlock of a free lock fails and stays at 1", .call = VANTBootUnlock, .result = 0, .value = 1},
            {.what = "signal of a free lock fails and stays at 1", .call = VANTBootSemSignal, .result = 0, .value = 1},
            {.what = "lock again", .call = VANTBootLock, .result = 1, .value = 0},
            {.what = "signal gives it back", .call = VANTBootSemSignal, .result = 1, .value = 1},
        };
        for (const Step &s : steps) {
            SCOPED_TRACE(s.what);
            EXPECT_EQ(s.call(), s.result);
            EXPECT_EQ(SemValue(), s.value);
        }
        // The install flag is reported as unsupported, with 0.
        EXPECT_EQ(VANTBootInstallFlagSupported(), 0);
    });
}

TEST(BootLock, HolderThatDiesGivesTheLockBack)
{
    InIpcNamespace([] {
        pid_t holder = fork();
        if (holder == 0) {
            // _exit skips the child's copy of gtest's exit handlers. The lock is still held when
            // the process ends.
            _exit(VANTBootLock() == 1 ? 0 : 1);  // exits holding it
        }
        int status = 0;
        waitpid(holder, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // The kernel's SEM_UNDO adjustment for the dead child brings the value back to 1.
        EXPECT_EQ(SemValue(), 1) << "SEM_UNDO returned the lock";
        EXPECT_EQ(VANTBootLock(), 1);
        EXPECT_EQ(SemValue(), 0);
    });
}

TEST(BootLock, InterruptedWaitFailsWithoutReleasingTheHoldersLock)
{
    InIpcNamespace([] {
        LockHolder holder;
        // The holder is another process that keeps the lock until Release.
        ASSERT_NO_FATAL_FAILURE(holder.Start());
        EXPECT_EQ(SemValue(), 0);

        // While this object exists, a lock wait that blocks gets interrupted.
        InterruptWhenBlocked interrupter;
        // The interrupted wait returns 0 and must not give back the lock held by the other
        // process.
        EXPECT_EQ(VANTBootLock(), 0);
        EXPECT_EQ(SemValue(), 0) << "still held by the other process, not released by the failure";

        int status = holder.Release();
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(SemValue(), 1);
    });
}

// A process that does not hold the lock cannot give it back: that would hand the holder's lock
// to a third process (and SEM_UNDO would later raise the value above 1).
TEST(BootLock, OnlyTheHolderGivesTheLockBack)
{
    InIpcNamespace([] {
        LockHolder holder;
        ASSERT_NO_FATAL_FAILURE(holder.Start());
        // Neither unlock nor signal from a process that does not hold the lock succeeds.
        EXPECT_EQ(VANTBootUnlock(), 0);
        EXPECT_EQ(VANTBootSemSignal(), 0);
        EXPECT_EQ(SemValue(), 0) << "still held by the other process";

        int status = holder.Release();
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the holder itself gives it back";
        EXPECT_EQ(SemValue(), 1) << "and its exit changes nothing more";
        EXPECT_EQ(VANTBootLock(), 1);
        EXPECT_EQ(SemValue(), 0);
    });
}

TEST(BootLock, SecondLockerWaitsForTheFirst)
{
    InIpcNamespace([] {
        ASSERT_EQ(VANTBootLock(), 1);
        int done[2];
        // The child writes to this pipe only after its lock call returns, so an empty pipe shows
        // it is still waiting.
        ASSERT_EQ(pipe(done), 0);
        pid_t waiter = fork();
        if (waiter == 0) {
            int r = VANTBootLock();
            (void)!write(done[1], "x", 1);
            _exit(r == 1 ? 0 : 1);
        }
        // The child must be blocked in semtimedop before the checks, or the poll could pass only
        // because the child has not started yet.
        ASSERT_TRUE(approot::WaitUntilBlockedIn(waiter, "semtimedop")) << "the second locker did not wait";
        pollfd p{done[0], POLLIN, 0};
        // A zero timeout makes poll check once without blocking.
        EXPECT_EQ(poll(&p, 1, 0), 0) << "the second locker is still waiting";
        EXPECT_EQ(VANTBootUnlock(), 1);
        int status = 0;
        waitpid(waiter, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // The waiter got the lock and exited while holding it; SEM_UNDO brings the value back to
        // 1.
        EXPECT_EQ(SemValue(), 1) << "the waiter's exit gave it back";
    });
}

}  // namespace
