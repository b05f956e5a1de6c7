// Reading how a child ended from its wait status, and the wait that carries on
// when a signal interrupts it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "child_test_util.h"
#include "vant/core.h"

namespace {

// A child that ends the given way, and its raw status from waitpid.
int StatusOfChildThat(int exitCode, int signal)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (signal != 0) {
            ::signal(signal, SIG_DFL);
            raise(signal);
        }
        _exit(exitCode);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -2;
    return status;
}

struct EndCase {
    const char *name;
    int exitCode;  // what the child passes to _exit
    int signal;    // or the signal it raises first
    int code;      // expected ProcEnd
    int endSignal;
    int shellCode;
};

void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

class ProcEndOfChild : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProcEndOfChild, ExitStatusOrSignal)
{
    const EndCase &c = GetParam();
    const int status = StatusOfChildThat(c.exitCode, c.signal);
    ASSERT_NE(status, -2);
    const ProcEnd end = VLIBCProcEnd(status);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.signal, c.endSignal);
    EXPECT_EQ(end.ShellCode(), c.shellCode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcEndOfChild,
    ::testing::Values(
        EndCase{.name = "ExitZero", .exitCode = 0, .signal = 0, .code = 0, .endSignal = 0, .shellCode = 0},
        EndCase{.name = "ExitThree", .exitCode = 3, .signal = 0, .code = 3, .endSignal = 0, .shellCode = 3},
        EndCase{.name = "Exit255", .exitCode = 255, .signal = 0, .code = 255, .endSignal = 0, .shellCode = 255},
        EndCase{.name = "ExitMinusOne", .exitCode = -1, .signal = 0, .code = 255, .endSignal = 0, .shellCode = 255},
        EndCase{.name = "Terminated", .exitCode = 0, .signal = SIGTERM, .code = -1, .endSignal = 15, .shellCode = 143},
        EndCase{.name = "Killed", .exitCode = 0, .signal = SIGKILL, .code = -1, .endSignal = 9, .shellCode = 137},
        EndCase{.name = "HungUp", .exitCode = 0, .signal = SIGHUP, .code = -1, .endSignal = 1, .shellCode = 129}),
    [](const auto &info) { return std::string(info.param.name); });

// system() gives the same kind of status; -1 means no child at all.
TEST(ProcEnd, SystemResultAndNoChild)
{
    EXPECT_EQ(VLIBCProcEnd(system("exit 7")).code, 7);
    const ProcEnd killed = VLIBCProcEnd(system("kill -TERM $$"));
    EXPECT_EQ(killed.code, -1);
    EXPECT_EQ(killed.signal, SIGTERM);
    const ProcEnd none = VLIBCProcEnd(-1);
    EXPECT_EQ(none.code, -1);
    EXPECT_EQ(none.signal, 0);
    EXPECT_EQ(none.ShellCode(), -1);
}

// A stopped child has not ended.
TEST(ProcEnd, StoppedChildHasNotEnded)
{
    const pid_t pid = fork();
    if (pid == 0) {
        raise(SIGSTOP);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    const ProcEnd end = VLIBCProcEnd(status);
    EXPECT_EQ(end.code, -1);
    EXPECT_EQ(end.signal, 0);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// WNOHANG: 0 while the child runs, its pid and status once it has ended.
TEST(ProcWaitPid, NoHangSeesARunningChild)
{
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(gate[1]);
        char byte;
        _exit(read(gate[0], &byte, 1) == 0 ? 4 : 1);
    }
    ASSERT_GT(pid, 0);
    close(gate[0]);
    int status = 0;
    EXPECT_EQ(VLIBCProcWaitPid(pid, &status, WNOHANG), 0);
    close(gate[1]);
    ASSERT_EQ(VLIBCProcWaitPid(pid, &status, 0), pid);
    EXPECT_EQ(VLIBCProcEnd(status).code, 4);
    errno = 0;
    EXPECT_EQ(VLIBCProcWaitPid(pid, &status, 0), -1);
    EXPECT_EQ(errno, ECHILD);
}

int g_handled = -1;  // where the waiter's handler reports a signal

void Handled(int)
{
    const char byte = 'h';
    if (write(g_handled, &byte, 1) != 1) {
        // The test sees no report and fails.
    }
}

// What the waiter process reports of its VLIBCProcWaitPid.
struct WaitReport {
    pid_t child;
    pid_t returned;
    int status;
    int error;
};

// A signal that interrupts the wait (a handler without SA_RESTART) does not
// end it: the waiter, seen blocked in the wait, gets a signal, is seen waiting
// again, and reports its child's exit once the child is let go.
TEST(ProcWaitPid, CarriesOnWhenASignalInterrupts)
{
    int gate[2], handled[2], report[2];
    ASSERT_EQ(pipe(gate), 0);
    ASSERT_EQ(pipe(handled), 0);
    ASSERT_EQ(pipe(report), 0);
    const pid_t waiter = fork();
    if (waiter == 0) {
        close(gate[1]);
        close(handled[0]);
        close(report[0]);
        g_handled = handled[1];
        struct sigaction sa {};
        sa.sa_handler = Handled;
        sa.sa_flags = 0;
        sigaction(SIGUSR1, &sa, nullptr);
        WaitReport r{};
        r.child = fork();
        if (r.child == 0) {
            char byte;
            _exit(read(gate[0], &byte, 1) == 0 ? 5 : 1);
        }
        close(gate[0]);
        r.returned = VLIBCProcWaitPid(r.child, &r.status, 0);
        r.error = errno;
        _exit(write(report[1], &r, sizeof(r)) == static_cast<ssize_t>(sizeof(r)) ? 0 : 1);
    }
    ASSERT_GT(waiter, 0);
    close(gate[0]);
    close(handled[1]);
    close(report[1]);
    ASSERT_TRUE(approot::WaitUntilBlockedIn(waiter, "do_wait")) << "the waiter did not wait";
    ASSERT_EQ(kill(waiter, SIGUSR1), 0);
    char byte;
    ASSERT_EQ(read(handled[0], &byte, 1), 1) << "the signal was handled";
    EXPECT_TRUE(approot::WaitUntilBlockedIn(waiter, "do_wait")) << "the wait ended with the signal";
    close(gate[1]);
    WaitReport r{};
    EXPECT_EQ(read(report[0], &r, sizeof(r)), static_cast<ssize_t>(sizeof(r)));
    EXPECT_EQ(r.returned, r.child) << "errno " << r.error;
    EXPECT_EQ(VLIBCProcEnd(r.status).code, 5);
    int status = 0;
    ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(handled[0]);
    close(report[0]);
}

}  // namespace
