/*
 * Tests the core's popen family. The mode string needs exactly one of 'r' or 'w', and anything
 * else is refused with VERR_BAD_PARAM. 'B' and 'E' choose which of the child's output streams feed
 * a read pipe, and the later of the two wins. 'e' sets close-on-exec on the caller's end. Pclose
 * returns the raw wait status, refuses streams it did not open or has already closed, and gives 0
 * for a child the kernel reaped itself. A probe program reports its open descriptors, showing that
 * a new child inherits no other popen pipe.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "child_test_util.h"
#include "vant/core.h"

using namespace vant_test;

namespace {

// Loops until fread returns 0, which covers both end of file and error. append takes the byte
// count, so embedded NUL bytes are kept.
std::string ReadAll(FILE *stream)
{
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), stream)) > 0) {
        text.append(buffer, n);
    }
    return text;
}

class PopenMode : public ::testing::TestWithParam<const char *> {};

TEST_P(PopenMode, IsRefused)
{
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcPopen("/bin/true", GetParam(), nullptr), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    EXPECT_STREQ(VLIBCErrGetFile(), "proc_popen");
}

// Refused: both directions ("rw", "wr"), no direction ("", "e", "B"), an unknown letter ('x') and
// a trailing space.
INSTANTIATE_TEST_SUITE_P(Table, PopenMode, ::testing::Values("rw", "", "rx", "e", "B", "wr", "r "));

TEST(Popen, NullArgumentsAreRefused)
{
    // Only the null-program call below uses argv; the cast is needed because argv elements are
    // non-const char pointers.
    char *argv[] = {const_cast<char *>("true"), nullptr};
    EXPECT_EQ(VLIBCProcPopen(nullptr, "r", nullptr), nullptr);
    EXPECT_EQ(VLIBCProcPopen("/bin/true", nullptr, nullptr), nullptr);
    // A null argv array is refused in the same way as a null program.
    EXPECT_EQ(VLIBCProcPopenV("/bin/true", "r", nullptr), nullptr);
    EXPECT_EQ(VLIBCProcPopenV(nullptr, "r", argv), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
}

struct OutputCase {
    const char *name;
    const char *mode;
    const char *expected;
};

class PopenOutput : public ::testing::TestWithParam<OutputCase> {};

// Which of the child's streams go into the pipe.
TEST_P(PopenOutput, ReadsWhatTheModeSays)
{
    const OutputCase &c = GetParam();
    // The script writes one line to each stream and exits 3, so every mode must also report exit
    // status 3 through pclose.
    FILE *stream = VLIBCProcPopen("/bin/sh", c.mode, "-c", "echo out; echo err >&2; exit 3", nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), c.expected);
    int status = VLIBCProcPclose(stream);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

// "EBr" and "rBE" show that only the order of B and E matters, and that 'r' may appear anywhere.
INSTANTIATE_TEST_SUITE_P(
    Table, PopenOutput,
    ::testing::Values(OutputCase{.name = "Stdout", .mode = "r", .expected = "out\n"},
                      OutputCase{.name = "Both", .mode = "rB", .expected = "out\nerr\n"},
                      OutputCase{.name = "OnlyStderr", .mode = "rE", .expected = "err\n"},
                      OutputCase{.name = "LaterLetterWins", .mode = "EBr", .expected = "out\nerr\n"},
                      OutputCase{.name = "LaterLetterWinsAgain", .mode = "rBE", .expected = "err\n"}),
    [](const ::testing::TestParamInfo<OutputCase> &info) { return std::string(info.param.name); });

TEST(Popen, WritesIntoTheChildsInput)
{
    APPROOT_REQUIRE();
    ScratchDir dir(kScratchBase);
    const std::string out = dir / "out";
    // After sh -c, the next argument becomes $0, so cat writes its input into the out path.
    FILE *stream = VLIBCProcPopen("/bin/sh", "w", "-c", "cat > \"$0\"", out.c_str(), nullptr);
    ASSERT_NE(stream, nullptr);
    fputs("line one\n", stream);
    // A 0 status means cat saw end of input and finished, so the file is complete when ReadFile
    // runs.
    EXPECT_EQ(VLIBCProcPclose(stream), 0);
    EXPECT_EQ(ReadFile(out), "line one\n");
}

TEST(Popen, CallersEndIsInheritableUnlessE)
{
    FILE *plain = VLIBCProcPopen("/bin/cat", "w", nullptr);
    FILE *cloexec = VLIBCProcPopen("/bin/cat", "we", nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(cloexec, nullptr);
    // Only the caller's end is inspected: plain "w" leaves it inheritable, and 'e' adds
    // FD_CLOEXEC.
    EXPECT_EQ(fcntl(fileno(plain), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(fileno(cloexec), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(VLIBCProcPclose(plain), 0);
    EXPECT_EQ(VLIBCProcPclose(cloexec), 0);
}

// A later child does not hold the pipes of the children listed before it.
TEST(Popen, ChildHoldsNoPipeOfAnotherPopenChild)
{
    APPROOT_REQUIRE();
    ScratchDir dir(kScratchBase);
    const std::string report = dir / "report";
    // The first child stays open for the whole probe run, so its pipe's descriptor number would
    // show up in the probe if it were inherited.
    FILE *first = VLIBCProcPopen("/bin/cat", "w", nullptr);
    ASSERT_NE(first, nullptr);
    const std::string first_fd = "fd." + std::to_string(fileno(first));
    // The probe writes its descriptor report to the given path and "probe-out" on stdout.
    FILE *probe = VLIBCProcPopen(VANT_PROBE_PATH, "r", report.c_str(), nullptr);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(ReadAll(probe), "probe-out\n");
    EXPECT_EQ(VLIBCProcPclose(probe), 0);
    EXPECT_EQ(VLIBCProcPclose(first), 0);
    Report r = ReadReport(report);
    EXPECT_EQ(One(r, first_fd), "<missing>");
    // With a read pipe, the child's stdin and stderr are /dev/null rather than whatever the test
    // process holds.
    EXPECT_EQ(One(r, "fd.0"), "/dev/null");
    EXPECT_EQ(One(r, "fd.2"), "/dev/null");
}

TEST(Popen, MissingProgramEndsWith127)
{
    // A stream still comes back, because the failure happens in the child after the fork; the
    // child ends with 127, the shell's code for a command not found.
    FILE *stream = VLIBCProcPopen("/nonexistent/program", "r", nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "");
    int status = VLIBCProcPclose(stream);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

TEST(Pclose, GivesTheRawStatusOfASignalledChild)
{
    // $$ is the shell's own pid, so it kills itself; the raw status shows SIGTERM rather than a
    // converted exit code.
    FILE *stream = VLIBCProcPopen("/bin/sh", "r", "-c", "kill -TERM $$", nullptr);
    ASSERT_NE(stream, nullptr);
    int status = VLIBCProcPclose(stream);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(Pclose, RefusesAStreamItDidNotOpenAndLeavesItOpen)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A plain stream over a pipe that VLIBCProcPopen never registered.
    FILE *stream = fdopen(fds[0], "r");
    ASSERT_NE(stream, nullptr);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcPclose(stream), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_PCLOSE);
    // F_GETFD still succeeds, so the refused call left the descriptor open; fclose below closes
    // it.
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    EXPECT_EQ(fclose(stream), 0);
    close(fds[1]);

    // A null stream is recorded as VERR_BAD_PARAM, unlike an unknown stream, which gives
    // VERR_PCLOSE.
    EXPECT_EQ(VLIBCProcPclose(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
}

// The second close of a stream is refused; another open stream is not disturbed.
TEST(Pclose, ClosingTwiceIsRefused)
{
    FILE *stream = VLIBCProcPopen("/bin/true", "r", nullptr);
    ASSERT_NE(stream, nullptr);
    // A second open stream, so the repeated close is refused while another entry is still
    // registered.
    FILE *other = VLIBCProcPopen("/bin/sh", "w", "-c", "cat > /dev/null", nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(VLIBCProcPclose(stream), 0);
    VLIBCErrSet(0, nullptr, 0);
    // Only the pointer's value is compared: the stream it named is not touched.
    EXPECT_EQ(VLIBCProcPclose(stream), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_PCLOSE);
    // Writing and flushing succeed, showing that the other child's pipe stayed open.
    EXPECT_GE(fputs("still open\n", other), 0);
    EXPECT_EQ(fflush(other), 0);
    EXPECT_EQ(VLIBCProcPclose(other), 0);
}

// With SIGCHLD ignored the kernel reaps the child itself.
TEST(Pclose, ChildAlreadyReapedGivesZero)
{
    // Each nonzero return value marks the step that failed: 10 popen, 12 the waitpid check, 11
    // pclose.
    int status = approot::RunBounded([] {
        signal(SIGCHLD, SIG_IGN);
        FILE *stream = VLIBCProcPopen("/bin/sh", "r", "-c", "exit 3", nullptr);
        if (stream == nullptr) {
            return 10;
        }
        // Reading to end of file lets the shell finish before the waitpid check.
        ReadAll(stream);
        // With SIGCHLD ignored, waitpid returns once every child has ended and been reaped.
        if (waitpid(-1, nullptr, 0) != -1 || errno != ECHILD) {
            return 12;
        }
        // pclose's own wait finds no child, and it reports 0 rather than failing.
        return VLIBCProcPclose(stream) == 0 ? 0 : 11;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
