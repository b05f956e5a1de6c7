// The core's own wait, in a test program without the virtual clock: it sleeps
// its whole length whatever signals come, and returns at once for a length it
// cannot sleep. Seen from outside: the waiter asleep again after each signal.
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

}  // namespace
