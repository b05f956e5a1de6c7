// The core's own waits, in a test program without the virtual clock: the wait
// sleeps its whole length whatever signals come, and returns at once for a
// length it cannot sleep; the wait for a child ends as soon as the child has
// ended, and not before for a signal. Seen from outside: the waiter asleep
// again after each signal, and gone once the child has ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include "approot_fixture.h"
#include "vant/core/wait.h"

namespace {

int g_handled = -1;  // write end of the pipe that reports each handled signal

void Handled(int) { (void)!write(g_handled, "s", 1); }

// A child that waits for length, with a handler for SIGUSR1 that interrupts
// system calls (no SA_RESTART) and reports through the pipe; it exits with 0
// when the wait returns.
pid_t StartWaiter(const timespec *length, int handledPipe)
{
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(120);  // a waiter nobody ends fails the test instead of blocking it
        g_handled = handledPipe;
        struct sigaction sa {};
        sa.sa_handler = Handled;
        sigaction(SIGUSR1, &sa, nullptr);
        VLIBCWait(length);
        _exit(0);
    }
    return pid;
}

TEST(CoreWait, SignalsDoNotEndTheWait)
{
    int handled[2];
    ASSERT_EQ(pipe(handled), 0);
    const timespec hour{3600, 0};
    const pid_t pid = StartWaiter(&hour, handled[1]);
    ASSERT_GT(pid, 0);
    close(handled[1]);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(approot::WaitUntilBlockedIn(pid, "nanosleep"));
        ASSERT_EQ(kill(pid, SIGUSR1), 0);
        char byte;
        ASSERT_EQ(read(handled[0], &byte, 1), 1) << "the signal was handled";
    }
    // Asleep again after the last signal, and still there.
    EXPECT_TRUE(approot::WaitUntilBlockedIn(pid, "nanosleep"));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    close(handled[0]);
}

// A short length returns; lengths that cannot be slept return at once.
TEST(CoreWait, ReturnsAfterItsLengthOrAtOnce)
{
    struct Row {
        const char *what;
        bool null;
        timespec length;
    } const rows[] = {
        {.what = "one millisecond", .null = false, .length = {0, 1000000}},
        {.what = "null", .null = true, .length = {0, 0}},
        {.what = "zero", .null = false, .length = {0, 0}},
        {.what = "negative seconds", .null = false, .length = {-1, 0}},
        {.what = "negative nanoseconds", .null = false, .length = {3600, -1}},
        {.what = "a billion nanoseconds", .null = false, .length = {3600, 1000000000}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const pid_t pid = StartWaiter(r.null ? nullptr : &r.length, -1);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status 0x" << std::hex << status;
    }
}

// A waiter whose own child blocks on a pipe until the test closes its write
// end (or, childEndsFirst, ends before the wait starts); the waiter waits for length or for that child, then exits with
// 0 when it can still collect the child's status (the wait did not reap it), 2 when the child was still running, 1 when
// its status was lost.
struct ChildWaiter {
    pid_t pid = -1;
    int release = -1;  // closing it ends the child
};

ChildWaiter StartChildWaiter(const timespec *length, int handledPipe, bool childEndsFirst = false)
{
    int hold[2];
    if (pipe(hold) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(120);  // a waiter nobody ends fails the test instead of blocking it
        g_handled = handledPipe;
        struct sigaction sa {};
        sa.sa_handler = Handled;
        sigaction(SIGUSR1, &sa, nullptr);
        const pid_t child = fork();
        if (child == 0) {
            close(hold[1]);
            char byte;
            while (!childEndsFirst && read(hold[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(hold[0]);
        close(hold[1]);  // the test's copy alone holds the child
        if (childEndsFirst) {
            siginfo_t info{};
            waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);  // ended, not reaped
        }
        VLIBCWaitChild(length, child);
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            _exit(2);
        }
        _exit(done == child ? 0 : 1);
    }
    close(hold[0]);
    return {pid, hold[1]};
}

int ExitOf(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An hour's wait ends when the child ends, and signals before do not end it.
TEST(CoreWaitChild, EndsWhenTheChildEndsNotBefore)
{
    int handled[2];
    ASSERT_EQ(pipe(handled), 0);
    const timespec hour{3600, 0};
    const ChildWaiter w = StartChildWaiter(&hour, handled[1]);
    ASSERT_GT(w.pid, 0);
    close(handled[1]);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(approot::WaitUntilBlockedIn(w.pid, "poll_schedule_timeout"));
        ASSERT_EQ(kill(w.pid, SIGUSR1), 0);
        char byte;
        ASSERT_EQ(read(handled[0], &byte, 1), 1) << "the signal was handled";
    }
    ASSERT_TRUE(approot::WaitUntilBlockedIn(w.pid, "poll_schedule_timeout")) << "still waiting for the child";
    close(w.release);
    EXPECT_EQ(ExitOf(w.pid), 0) << "the wait ended with the child, which it left to be collected";
    close(handled[0]);
}

// A short length ends the wait while the child runs; lengths that cannot be
// slept, and a child that has already ended, end it at once.
TEST(CoreWaitChild, ReturnsAfterItsLengthOrAtOnce)
{
    struct Row {
        const char *what;
        bool null;
        timespec length;
        bool childEndsFirst;
        int exit;  // the waiter's: 2 the child still ran, 0 it had ended
    } const rows[] = {
        {.what = "one millisecond", .null = false, .length = {0, 1000000}, .childEndsFirst = false, .exit = 2},
        {.what = "null", .null = true, .length = {0, 0}, .childEndsFirst = false, .exit = 2},
        {.what = "zero", .null = false, .length = {0, 0}, .childEndsFirst = false, .exit = 2},
        {.what = "negative seconds", .null = false, .length = {-1, 0}, .childEndsFirst = false, .exit = 2},
        {.what = "negative nanoseconds", .null = false, .length = {3600, -1}, .childEndsFirst = false, .exit = 2},
        {.what = "a billion nanoseconds",
         .null = false,
         .length = {3600, 1000000000},
         .childEndsFirst = false,
         .exit = 2},
        {.what = "a child that has ended", .null = false, .length = {3600, 0}, .childEndsFirst = true, .exit = 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const ChildWaiter w = StartChildWaiter(r.null ? nullptr : &r.length, -1, r.childEndsFirst);
        ASSERT_GT(w.pid, 0);
        EXPECT_EQ(ExitOf(w.pid), r.exit);
        close(w.release);
    }
}

// A process that is no longer there (its status already collected) is not waited for.
TEST(CoreWaitChild, ReapedChildIsNotWaitedFor)
{
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(120);
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        int status = 0;
        if (waitpid(child, &status, 0) != child)
            _exit(1);
        const timespec hour{3600, 0};
        VLIBCWaitChild(&hour, child);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ExitOf(pid), 0);
}

}  // namespace
