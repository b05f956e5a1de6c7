/*
 * Tests the core library's exec helpers against /bin/sh and the probe program, whose key=value
 * report, read through ReadReport and One, shows what the child received. A table first checks
 * what VLIBCProcExecl returns and which error it records for normal exits, programs that cannot
 * start and a shell killed by a signal. VLIBCProcExecv waits for the child when its last argument
 * is 1 and returns at once when it is 0, so the detached test must wait for the report file to
 * appear. A middle group sets an ignored SIGCHLD or SA_NOCLDWAIT inside the lambda given to
 * approot::RunBounded, then checks that both helpers still get the status and leave the action as
 * it was.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>

#include "child_test_util.h"
#include "vant/core.h"

using namespace vant_test;

namespace {

// One row of the Execl table: the program and script given to VLIBCProcExecl, the value it must
// return, and the error code it must leave recorded.
struct ExeclCase {
    const char *name;
    const char *path;
    const char *script;  // for /bin/sh -c
    int result;
    int code;  // error state recorded when the result is -1
};

class Execl : public ::testing::TestWithParam<ExeclCase> {};

TEST_P(Execl, ReturnsTheExitStatus)
{
    const ExeclCase &c = GetParam();
    // Clears the recorded error first, so a code left by an earlier test cannot decide a row whose
    // expected code is 0.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcExecl(c.path, 0, "-c", c.script, nullptr), c.result);
    EXPECT_EQ(VLIBCErrGet(), c.code);
    // Only the failing row checks the recorded file name, which for this function is "proc_execl".
    if (c.code != 0) {
        EXPECT_STREQ(VLIBCErrGetFile(), "proc_execl");
    }
}

// Exits 0 and 3 come back unchanged; a missing program and the bare name "sh" both give 255. A
// shell that kills itself with SIGKILL has no exit status, so the call returns -1 and records
// VERR_CHILD. The name function makes each row's name the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Table, Execl,
    ::testing::Values(
        ExeclCase{.name = "Success", .path = "/bin/sh", .script = "exit 0", .result = 0, .code = 0},
        ExeclCase{.name = "ExitThree", .path = "/bin/sh", .script = "exit 3", .result = 3, .code = 0},
        ExeclCase{.name = "MissingProgram", .path = "/nonexistent/program", .script = "", .result = 255, .code = 0},
        ExeclCase{.name = "NotAFullPath", .path = "sh", .script = "exit 0", .result = 255, .code = 0},
        ExeclCase{
            .name = "KilledBySignal", .path = "/bin/sh", .script = "kill -KILL $$", .result = -1, .code = VERR_CHILD}),
    [](const ::testing::TestParamInfo<ExeclCase> &info) { return std::string(info.param.name); });

// Argument lists end at the first null, and PROC_FORK_TOOL_FLAGS apply.
TEST(Exec, PassesArgumentsUpToTheFirstNull)
{
    APPROOT_REQUIRE();
    ScratchDir dir(kScratchBase);
    const std::string report = dir / "report";
    // The nullptr ends the list, so "ignored" never reaches the probe: argc 3 counts the probe's
    // name, the report path and "4". The probe exits with that "4", and the call returns it.
    EXPECT_EQ(VLIBCProcExec(VANT_PROBE_PATH, report.c_str(), "4", nullptr, "ignored"), 4);
    Report r = ReadReport(report);
    EXPECT_EQ(One(r, "argc"), "3");
    EXPECT_EQ(One(r, "arg.1"), "4");
    EXPECT_EQ(One(r, "cwd"), "/");
    EXPECT_EQ(One(r, "fd.1"), "/dev/null");
    // A session id equal to the pid means the child became a session leader.
    EXPECT_EQ(One(r, "sid"), One(r, "pid"));
}

// Started by a service that ignores SIGCHLD (or sets SA_NOCLDWAIT), a command
// must still report its own status; the caller's action is kept.
struct ChildSignalCase {
    // Whether SIGCHLD is set to SIG_IGN, and the sa_flags installed with it.
    const char *name;
    bool ignore;
    int flags;
};

class ExecWithSigchld : public ::testing::TestWithParam<ChildSignalCase> {};

TEST_P(ExecWithSigchld, StillWaitsAndRestoresTheAction)
{
    const ChildSignalCase &c = GetParam();
    // Each failing step returns its own code, 10 to 13, so the status shows where the case went
    // wrong.
    int status = approot::RunBounded([&c] {
        struct sigaction action {};
        action.sa_handler = c.ignore ? SIG_IGN : SIG_DFL;
        action.sa_flags = c.flags;
        if (sigaction(SIGCHLD, &action, nullptr) != 0) {
            return 10;
        }
        char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 3"), nullptr};
        // With SIGCHLD ignored or SA_NOCLDWAIT set, the kernel reaps children itself and waitpid
        // cannot report their status; getting 3 from both helpers shows each one still obtained
        // it.
        if (VLIBCProcExecl("/bin/sh", 0, "-c", "exit 3", nullptr) != 3) {
            return 11;
        }
        if (VLIBCProcExecv("/bin/sh", argv, 1) != 3) {
            return 12;
        }
        struct sigaction after {};
        sigaction(SIGCHLD, nullptr, &after);
        // Only the handler and the SA_NOCLDWAIT bit are compared; other flag bits are not checked.
        if ((after.sa_handler == SIG_IGN) != c.ignore || (after.sa_flags & SA_NOCLDWAIT) != (c.flags & SA_NOCLDWAIT)) {
            return 13;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExecWithSigchld,
    ::testing::Values(ChildSignalCase{.name = "Ignored", .ignore = true, .flags = 0},
                      ChildSignalCase{.name = "NoChildWait", .ignore = false, .flags = SA_NOCLDWAIT},
                      ChildSignalCase{.name = "IgnoredNoChildWait", .ignore = true, .flags = SA_NOCLDWAIT}),
    [](const ::testing::TestParamInfo<ChildSignalCase> &info) { return std::string(info.param.name); });

TEST(Execv, WaitsForTheExitStatus)
{
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 7"), nullptr};
    // A last argument of 1 waits, so the shell's exit 7 is the result.
    EXPECT_EQ(VLIBCProcExecv("/bin/sh", argv, 1), 7);
}

TEST(Execv, AProgramThatCannotRunEndsByAbortAndGivesMinusOne)
{
    char *argv[] = {const_cast<char *>("missing"), nullptr};
    // With no exit status to report, the waited call gives -1.
    EXPECT_EQ(VLIBCProcExecv("/nonexistent/missing", argv, 1), -1);
}

TEST(Execv, DetachedChildHasNullStreamsAndAnotherParent)
{
    APPROOT_REQUIRE();
    ScratchDir dir(kScratchBase);
    const std::string report = dir / "report";
    char *argv[] = {const_cast<char *>("probe"), const_cast<char *>(report.c_str()), nullptr};
    // A last argument of 0 returns 0 without waiting, so the report may not exist yet. A parent
    // other than this process shows that the child was detached.
    EXPECT_EQ(VLIBCProcExecv(VANT_PROBE_PATH, argv, 0), 0);
    ASSERT_TRUE(WaitForFile(report));
    Report r = ReadReport(report);
    EXPECT_NE(One(r, "ppid"), std::to_string(getpid()));
    EXPECT_EQ(One(r, "fd.0"), "/dev/null");
    EXPECT_EQ(One(r, "fd.1"), "/dev/null");
    EXPECT_EQ(One(r, "fd.2"), "/dev/null");
}

TEST(Execv, WaitedChildHasNullStreams)
{
    APPROOT_REQUIRE();
    ScratchDir dir(kScratchBase);
    const std::string report = dir / "report";
    char *argv[] = {const_cast<char *>("probe"), const_cast<char *>(report.c_str()), const_cast<char *>("5"), nullptr};
    // The "5" makes the probe exit 5, so getting 5 shows the call waited for this very child, and
    // its parent is this test process.
    EXPECT_EQ(VLIBCProcExecv(VANT_PROBE_PATH, argv, 1), 5);
    Report r = ReadReport(report);
    EXPECT_EQ(One(r, "ppid"), std::to_string(getpid()));
    EXPECT_EQ(One(r, "fd.1"), "/dev/null");
}

}  // namespace
