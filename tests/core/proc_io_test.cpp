/*
 * Tests the core's read, write and fgets wrappers. Data passes through unchanged, and the caller's
 * errno survives both success and failure. Bad arguments are refused with VERR_BAD_PARAM recorded,
 * and calls interrupted again and again by a signal end up failing. The Interrupts fixture pairs a
 * caught SIGALRM that fires every 20 ms with a pipe that nobody writes, so each read on it blocks
 * and is cut short. TearDown stops the timer before it restores the old handler and closes the
 * pipe.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "vant/core.h"

namespace {

// The empty handler only makes SIGALRM caught instead of fatal, so a blocked call returns early
// with EINTR.
void OnAlarm(int) {}

// A repeating SIGALRM that interrupts blocking calls (no SA_RESTART).
class Interrupts : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Zero-initialized, so sa_flags is 0 and SA_RESTART is off; the previous disposition goes
        // into saved_ for TearDown.
        struct sigaction action {};
        action.sa_handler = OnAlarm;
        ASSERT_EQ(sigaction(SIGALRM, &action, &saved_), 0);
        struct itimerval timer {};
        // Both the first expiry and the interval are 20000 microseconds, with tv_sec left 0, so an
        // alarm arrives every 20 ms for the whole test.
        timer.it_interval.tv_usec = 20000;
        timer.it_value.tv_usec = 20000;
        ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
        // The write end stays open and unused, so a read on fds_[0] blocks instead of seeing end
        // of file.
        ASSERT_EQ(pipe(fds_), 0);
    }
    void TearDown() override
    {
        struct itimerval off {};
        // The timer is stopped before the old handler returns, so no alarm can arrive under a
        // disposition that might end the process.
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &saved_, nullptr);
        close(fds_[0]);
        close(fds_[1]);
    }
    struct sigaction saved_ {};
    int fds_[2] = {-1, -1};
};

// Nobody writes: every try is interrupted, and after three the call gives up
// with the caller's errno in place.
TEST_F(Interrupts, ReadGivesUpAfterThreeTries)
{
    char buffer[8];
    // A sentinel that must come back untouched even though each interrupted try sets EINTR.
    errno = 1234;
    EXPECT_EQ(VLIBCProcRead(fds_[0], buffer, sizeof(buffer)), -1);
    EXPECT_EQ(errno, 1234);
}

TEST_F(Interrupts, FgetsGivesUpAfterThreeTries)
{
    // dup gives the stream its own descriptor, so fclose below leaves fds_[0] for TearDown to
    // close.
    FILE *stream = fdopen(dup(fds_[0]), "r");
    ASSERT_NE(stream, nullptr);
    char buffer[8];
    errno = 4321;
    EXPECT_EQ(VLIBCProcFgets(buffer, sizeof(buffer), stream), nullptr);
    EXPECT_EQ(errno, 4321);
    fclose(stream);
}

TEST(ProcIo, PassesDataAndKeepsErrno)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    errno = 77;
    // Five bytes go into the pipe; the three-byte read takes "ab\n" and leaves "cd" for fgets.
    EXPECT_EQ(VLIBCProcWrite(fds[1], "ab\ncd", 5), 5);
    EXPECT_EQ(errno, 77);
    // Zero-filled so that the three bytes read form a terminated string.
    char buffer[8] = {};
    EXPECT_EQ(VLIBCProcRead(fds[0], buffer, 3), 3);
    EXPECT_STREQ(buffer, "ab\n");
    // Closing the write end lets fgets return "cd" without a newline, and then null at end of
    // file.
    close(fds[1]);
    FILE *stream = fdopen(fds[0], "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(VLIBCProcFgets(buffer, sizeof(buffer), stream), buffer);
    EXPECT_STREQ(buffer, "cd");
    EXPECT_EQ(VLIBCProcFgets(buffer, sizeof(buffer), stream), nullptr);  // end of file
    EXPECT_EQ(errno, 77);
    fclose(stream);
}

// A failing call keeps the errno the caller had, as documented.
TEST(ProcIo, FailureLeavesTheCallersErrno)
{
    char buffer[4];
    errno = 0;
    EXPECT_EQ(VLIBCProcRead(1000, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(VLIBCProcWrite(1000, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(errno, 0);
}

TEST(ProcIo, RefusesBadArguments)
{
    char buffer[4];
    // The recorded error is cleared first, so the check after each group of three calls sees only
    // the code those calls left.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcRead(-1, buffer, 1), -1);
    EXPECT_EQ(VLIBCProcRead(0, nullptr, 1), -1);
    // A zero length is refused as a bad argument rather than treated as an empty read.
    EXPECT_EQ(VLIBCProcRead(0, buffer, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcWrite(-1, buffer, 1), -1);
    EXPECT_EQ(VLIBCProcWrite(1, nullptr, 1), -1);
    EXPECT_EQ(VLIBCProcWrite(1, buffer, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcFgets(nullptr, 4, stdin), nullptr);
    EXPECT_EQ(VLIBCProcFgets(buffer, 0, stdin), nullptr);
    EXPECT_EQ(VLIBCProcFgets(buffer, -1, stdin), nullptr);
    EXPECT_EQ(VLIBCProcFgets(buffer, 4, nullptr), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    // The refusal records the wrapper's own name in the file slot.
    EXPECT_STREQ(VLIBCErrGetFile(), "proc_fgets");
}

}  // namespace
