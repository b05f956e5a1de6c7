/*
 * Tests reading a pid file and acting on the process it names. Each test gets a fresh ScratchDir;
 * Write rewrites the single file "pid" there and returns its path, and Missing names a file that
 * is never created. Reading gives the number, 0 for empty or non-numeric content, and -1 for a
 * missing file or a null path. A forked child is signalled through its pid file, and once it is
 * reaped the same file names no live process. A parameterized table checks the error code and the
 * function name recorded for each refused signal request.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "child_test_util.h"
#include "vant/core.h"

using namespace vant_test;

namespace {

class PidFile : public ::testing::Test {
  protected:
    void SetUp() override
    {
        APPROOT_REQUIRE();
        dir_ = std::make_unique<ScratchDir>(kScratchBase);
    }
    std::string Write(const std::string &text)
    {
        std::string path = *dir_ / "pid";
        // The temporary ofstream is flushed and closed at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(path) << text;
        return path;
    }
    std::string Missing() const { return *dir_ / "missing"; }
    std::unique_ptr<ScratchDir> dir_;
};

TEST_F(PidFile, ReadsTheNumber)
{
    EXPECT_EQ(VLIBCProcReadPidFile(Write("123\n").c_str()), 123);
    // Empty and non-numeric contents both read as 0, which keeps them apart from the -1 of an
    // unopenable file or a null path.
    EXPECT_EQ(VLIBCProcReadPidFile(Write("").c_str()), 0);
    EXPECT_EQ(VLIBCProcReadPidFile(Write("abc\n").c_str()), 0);
    EXPECT_EQ(VLIBCProcReadPidFile(Missing().c_str()), -1);
    EXPECT_EQ(VLIBCProcReadPidFile(nullptr), -1);
}

TEST_F(PidFile, SignalsTheProcessItNames)
{
    pid_t child = fork();
    // The child sleeps in pause until signalled; alarm(30) ends it anyway if no signal ever comes.
    if (child == 0) {
        alarm(30);
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    std::string path = Write(std::to_string(child) + "\n");
    EXPECT_EQ(VLIBCProcAliveByPidFile(path.c_str()), 1);
    EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), SIGTERM), 0);
    int status = 0;
    // Reaping has to come before the checks below: until then the pid names a zombie, and signal 0
    // would still reach it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);

    // Reaped: the number names no process any more.
    VLIBCErrSet(0, nullptr, 0);
    // Signal 0 only probes whether the process exists; after the reap the probe fails and is
    // recorded as VERR_SYSCALL.
    EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_SYSCALL);
    EXPECT_EQ(VLIBCProcAliveByPidFile(path.c_str()), 0);
    EXPECT_EQ(VLIBCProcAlive(child), 0);
}

// A null content writes no file and uses Missing(); null_path passes nullptr instead of any path;
// code is the error that must be recorded.
struct SignalRefusal {
    const char *name;
    const char *content;  // null: no file
    int signal_number;
    bool null_path;
    int code;
};

// Inherits PidFile so each row has the scratch directory to write its file in.
class PidFileRefusal : public PidFile, public ::testing::WithParamInterface<SignalRefusal> {};

TEST_P(PidFileRefusal, RecordsTheCode)
{
    const SignalRefusal &c = GetParam();
    std::string path = c.content != nullptr ? Write(c.content) : Missing();
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcSignalByPidFile(c.null_path ? nullptr : path.c_str(), c.signal_number), -1);
    EXPECT_EQ(VLIBCErrGet(), c.code);
    EXPECT_STREQ(VLIBCErrGetFile(), "proc_signal_by_pid_file");
    // Only signal-0 rows are checked with the alive query too, which must report 0 for each of
    // them.
    if (c.signal_number == 0) {
        EXPECT_EQ(VLIBCProcAliveByPidFile(c.null_path ? nullptr : path.c_str()), 0);
    }
}

// Empty content and "0" are refused with the same VERR_OPEN as a missing file; the last lambda
// names each instance after the row's name.
INSTANTIATE_TEST_SUITE_P(
    Table, PidFileRefusal,
    ::testing::Values(
        SignalRefusal{
            .name = "NullPath", .content = "1\n", .signal_number = 0, .null_path = true, .code = VERR_BAD_PARAM},
        SignalRefusal{.name = "NegativeSignal",
                      .content = "1\n",
                      .signal_number = -1,
                      .null_path = false,
                      .code = VERR_BAD_PARAM},
        SignalRefusal{
            .name = "MissingFile", .content = nullptr, .signal_number = 0, .null_path = false, .code = VERR_OPEN},
        SignalRefusal{.name = "Empty", .content = "", .signal_number = 0, .null_path = false, .code = VERR_OPEN},
        SignalRefusal{.name = "Zero", .content = "0\n", .signal_number = 0, .null_path = false, .code = VERR_OPEN}),
    [](const ::testing::TestParamInfo<SignalRefusal> &info) { return std::string(info.param.name); });

TEST(ProcAlive, AnswersForProcessesOnly)
{
    EXPECT_EQ(VLIBCProcAlive(getpid()), 1);
    // Pid 1 exists in every pid namespace, so it counts as alive.
    EXPECT_EQ(VLIBCProcAlive(1), 1);
    EXPECT_EQ(VLIBCProcAlive(0), 0);  // would name our process group
    // -1 names no single process and is reported as not alive, as 0 is.
    EXPECT_EQ(VLIBCProcAlive(-1), 0);
}

}  // namespace
