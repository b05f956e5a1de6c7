/*
 * Tests VLIBCProcFork and its callers against the PROC_FORK_ flags, the fork handlers and fork
 * failure. The main table forks a harness with known streams, descriptor 40, an extra variable,
 * nice 5 and the scratch folder as its directory. The harness calls VLIBCProcExecl on the probe
 * with one row's flags, and the probe's report is checked against what each flag bit should
 * change. Other tests cover the double fork's return value and its single pause on the virtual
 * clock, stdio buffers written once, /dev/null streams, a clean environment while another thread
 * sets variables, the popen lock across fork, and the result of every function when no fork can be
 * made.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_test_util.h"
#include "vant/core.h"
#include "vant_test/virtual_clock.h"

using namespace vant_test;

namespace {

// The harness makes this a dup of /dev/zero; it stays visible in the probe's report unless
// PROC_FORK_CLOSE_FDS closes it.
constexpr int kMarkFd = 40;  // an inheritable descriptor the caller has open

// One row: the flags passed to VLIBCProcExecl, and whether the harness removes PATH before the
// call.
struct ForkFlagsCase {
    const char *name;
    int flags;
    bool unset_path;
};

class ForkFlags : public ::testing::TestWithParam<ForkFlagsCase> {};

// The caller of VLIBCProcExecl is a forked harness with an inheritable
// descriptor, an extra variable, nice 5 and the scratch folder as its
// directory; the probe reports what it got of that.
TEST_P(ForkFlags, ChildReceivesWhatTheFlagsSay)
{
    const ForkFlagsCase &c = GetParam();
    APPROOT_REQUIRE();
    ScratchDir dir(kScratchBase);
    ASSERT_FALSE(dir.path().empty());
    const std::string report_path = dir / "report";
    const std::string streams_path = dir / "streams";
    // Read before forking, so that without PROC_FORK_NEW_SESSION the probe can be checked to share
    // this session.
    const pid_t test_sid = getsid(0);
    const std::string path_value = getenv("PATH") != nullptr ? getenv("PATH") : "";

    // The harness is a separate process, so its changes to streams, priority, directory and
    // environment stay out of the test runner.
    pid_t harness = fork();
    ASSERT_GE(harness, 0);
    if (harness == 0) {
        // Standard input /dev/zero, output and error into the file "streams".
        int fd = open("/dev/zero", O_RDONLY);
        int out = open(streams_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Any failed setup step exits 100, which fails the check that the harness exited 0.
        if (fd < 0 || out < 0 || dup2(fd, kMarkFd) != kMarkFd || dup2(fd, 0) != 0 || dup2(out, 1) != 1 ||
            dup2(out, 2) != 2 || setpriority(PRIO_PROCESS, 0, 5) != 0 || chdir(dir.path().c_str()) != 0) {
            _exit(100);
        }
        setenv("VANT_PROBE_MARK", "1", 1);
        if (c.unset_path) {
            unsetenv("PATH");
        }
        // The harness's exit status is the call's result, and every row expects 0.
        _exit(VLIBCProcExecl(VANT_PROBE_PATH, c.flags, report_path.c_str(), "0", nullptr));
    }
    int status = 0;
    ASSERT_EQ(waitpid(harness, &status, 0), harness);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The report may be written after the harness has exited, so it is waited for before reading.
    ASSERT_TRUE(WaitForFile(report_path));
    Report r = ReadReport(report_path);

    if (c.flags & PROC_FORK_NULL_STDIO) {
        for (const char *fd : {"fd.0", "fd.1", "fd.2"}) {
            EXPECT_EQ(One(r, fd), "/dev/null") << fd;
        }
        // With null streams the probe's marks go to /dev/null, so the streams file stays empty.
        EXPECT_EQ(ReadFile(streams_path), "");
    } else {
        EXPECT_EQ(One(r, "fd.0"), "/dev/zero");
        EXPECT_EQ(One(r, "fd.1"), streams_path);
        EXPECT_EQ(One(r, "fd.2"), streams_path);
        EXPECT_TRUE(WaitForFile(streams_path));
        // The probe writes its marks after the report: wait for them (a minute at most,
        // whatever the machine's load).
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (ReadFile(streams_path) != "probe-out\nprobe-err\n" && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(ReadFile(streams_path), "probe-out\nprobe-err\n");
    }
    if (c.flags & PROC_FORK_CLOSE_FDS) {
        // Only the three standard descriptors remain; descriptor 40 and any other inherited
        // descriptor must be gone.
        EXPECT_EQ(One(r, "fds"), "0,1,2");
    } else {
        EXPECT_EQ(One(r, "fd." + std::to_string(kMarkFd)), "/dev/zero");
    }

    std::vector<std::string> env = All(r, "env");
    if (c.flags & PROC_FORK_CLEAN_ENV) {
        if (c.unset_path) {
            // A clean environment keeps PATH alone, and only if the caller had one: without it the
            // child gets no variables, and with it the child gets exactly the test's own value.
            EXPECT_TRUE(env.empty());
        } else {
            EXPECT_EQ(env, std::vector<std::string>{"PATH=" + path_value});
        }
    } else {
        EXPECT_NE(std::find(env.begin(), env.end(), "VANT_PROBE_MARK=1"), env.end());
    }

    // The harness moved into the scratch folder, so anything else there shows a directory change.
    EXPECT_EQ(One(r, "cwd"), (c.flags & PROC_FORK_CHDIR_ROOT) ? std::string("/") : dir.path());
    if (c.flags & PROC_FORK_NEW_SESSION) {
        EXPECT_EQ(One(r, "sid"), One(r, "pid"));
        // Session and process group both equal to the pid mean the child leads both.
        EXPECT_EQ(One(r, "pgid"), One(r, "pid"));
    } else {
        EXPECT_EQ(One(r, "sid"), std::to_string(test_sid));
    }
    // Resetting gives 0, undoing the harness's nice 5; otherwise the 5 is inherited.
    EXPECT_EQ(One(r, "nice"), (c.flags & PROC_FORK_RESET_NICE) ? "0" : "5");
    if (c.flags & PROC_FORK_DAEMON) {
        // With the double fork the probe is a grandchild, so its parent is no longer the harness.
        EXPECT_NE(One(r, "ppid"), std::to_string(harness));
    } else {
        EXPECT_EQ(One(r, "ppid"), std::to_string(harness));
    }
    // Whatever the flags, the arguments arrive unchanged: the report path and "0", three in all.
    EXPECT_EQ(One(r, "arg.1"), "0");
    EXPECT_EQ(One(r, "argc"), "3");
}

// Each flag alone, daemon with a new session, the tool set, and the whole values 0xAB and 0xFF;
// the same bit tests above decide what each row must show.
INSTANTIATE_TEST_SUITE_P(
    Table, ForkFlags,
    ::testing::Values(ForkFlagsCase{.name = "None", .flags = 0, .unset_path = false},
                      ForkFlagsCase{.name = "NullStdio", .flags = PROC_FORK_NULL_STDIO, .unset_path = false},
                      ForkFlagsCase{.name = "CloseFds", .flags = PROC_FORK_CLOSE_FDS, .unset_path = false},
                      ForkFlagsCase{.name = "CleanEnv", .flags = PROC_FORK_CLEAN_ENV, .unset_path = false},
                      ForkFlagsCase{.name = "CleanEnvWithoutPath", .flags = PROC_FORK_CLEAN_ENV, .unset_path = true},
                      ForkFlagsCase{.name = "ChdirRoot", .flags = PROC_FORK_CHDIR_ROOT, .unset_path = false},
                      ForkFlagsCase{.name = "NewSession", .flags = PROC_FORK_NEW_SESSION, .unset_path = false},
                      ForkFlagsCase{.name = "ResetNice", .flags = PROC_FORK_RESET_NICE, .unset_path = false},
                      ForkFlagsCase{.name = "Daemon", .flags = PROC_FORK_DAEMON, .unset_path = false},
                      ForkFlagsCase{.name = "DaemonNewSession",
                                    .flags = PROC_FORK_DAEMON | PROC_FORK_NEW_SESSION,
                                    .unset_path = false},
                      ForkFlagsCase{.name = "Tool", .flags = PROC_FORK_TOOL_FLAGS, .unset_path = false},
                      ForkFlagsCase{.name = "MigrationCopy", .flags = 0xAB, .unset_path = false},
                      ForkFlagsCase{.name = "All", .flags = 0xFF, .unset_path = false}),
    [](const ::testing::TestParamInfo<ForkFlagsCase> &info) { return std::string(info.param.name); });

TEST(ProcFork, DaemonReturnsOneAndTheGrandchildIsNotOurs)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // In the parent, the daemon fork returns 1 rather than a pid, and in the grandchild it returns
    // 0, so a pipe is the only way to learn who the grandchild's parent is.
    pid_t rc = VLIBCProcFork(PROC_FORK_DAEMON);
    if (rc == 0) {
        pid_t parent = getppid();
        if (write(fds[1], &parent, sizeof(parent)) != sizeof(parent)) {
            _exit(1);
        }
        _exit(0);
    }
    // Closing the write end makes the read return 0 instead of blocking if the grandchild exits
    // without writing.
    close(fds[1]);
    EXPECT_EQ(rc, 1);
    pid_t grandparent = 0;
    ASSERT_EQ(read(fds[0], &grandparent, sizeof(grandparent)), static_cast<ssize_t>(sizeof(grandparent)));
    close(fds[0]);
    // A parent other than this process shows that the middle child, not the caller, forked the
    // grandchild.
    EXPECT_NE(grandparent, getpid());
}

// The grandchild of a double fork pauses once, for a microsecond, before it
// goes on with the later flags (here the new session).
TEST(ProcFork, DaemonGrandchildPausesOnceBeforeTheNewSession)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    VirtualClock clock;
    bool ownSessionInThePause = true;
    // This runs during the first wait and records whether the process already leads its own
    // session; it must not, because the new session comes after the pause.
    clock.At(1, [&] { ownSessionInThePause = getsid(0) == getpid(); });
    pid_t rc = VLIBCProcFork(PROC_FORK_DAEMON | PROC_FORK_NEW_SESSION);
    if (rc == 0) {
        // The grandchild must see exactly one wait of 1 microsecond, must not have led a session
        // during it, and must lead one afterwards. Its verdict goes through the pipe because this
        // process never sees its exit status.
        const bool ok = clock.Waits() == std::vector<Length>{std::chrono::microseconds(1)} && !ownSessionInThePause &&
                        getsid(0) == getpid();
        _exit(write(fds[1], ok ? "y" : "n", 1) == 1 ? 0 : 1);
    }
    close(fds[1]);
    EXPECT_EQ(rc, 1);
    char answer = 0;
    ASSERT_EQ(read(fds[0], &answer, 1), 1);
    close(fds[0]);
    EXPECT_EQ(answer, 'y');
    EXPECT_EQ(clock.Count(), 0u) << "the parent does not wait";
}

// Output buffered before the fork is written once, by the parent.
class ForkFlush : public ::testing::TestWithParam<pid_t (*)()> {};

TEST_P(ForkFlush, BufferedOutputIsWrittenOnce)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE *out = fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    // Full buffering keeps "once" in the buffer instead of writing it at fputs.
    setvbuf(out, nullptr, _IOFBF, 4096);
    fputs("once", out);
    pid_t pid = GetParam()();
    if (pid == 0) {
        // If the four bytes were still buffered in the child, this flush would write them again
        // and the pipe would hold "onceonce", 8 bytes; reading exactly 4 shows they were written
        // once, by the parent.
        fflush(out);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    fclose(out);
    char buffer[64] = {};
    ASSERT_EQ(read(fds[0], buffer, sizeof(buffer) - 1), 4);
    EXPECT_STREQ(buffer, "once");
    close(fds[0]);
}

// Run once with VLIBCProcFork(0) and once with VLIBCProcForkCloseIO.
INSTANTIATE_TEST_SUITE_P(Both, ForkFlush,
                         ::testing::Values([] { return VLIBCProcFork(0); }, [] { return VLIBCProcForkCloseIO(); }));

TEST(ProcForkCloseIO, ChildHasNullStreams)
{
    // The child reads its own descriptors 0 to 2 through /proc. The lambda returns 1 if any stream
    // is not /dev/null, 2 if the fork or the wait failed, and 3 if the child did not exit
    // normally.
    int status = approot::RunBounded([] {
        pid_t pid = VLIBCProcForkCloseIO();
        if (pid == 0) {
            char target[64] = {};
            bool ok = true;
            for (const char *fd : {"/proc/self/fd/0", "/proc/self/fd/1", "/proc/self/fd/2"}) {
                ssize_t n = readlink(fd, target, sizeof(target) - 1);
                ok = ok && n > 0 && std::string(target, static_cast<size_t>(n)) == "/dev/null";
            }
            _exit(ok ? 0 : 1);
        }
        int child = 0;
        if (pid < 0 || waitpid(pid, &child, 0) != pid) {
            return 2;
        }
        return WIFEXITED(child) ? WEXITSTATUS(child) : 3;
    });
    EXPECT_EQ(status, 0);
}

// Another thread of the caller changes its environment all the time: the child
// that empties its own environment must neither wait for that thread (it does
// not exist in the child) nor see its variable, and keeps PATH.
TEST(ForkCleanEnv, ChildIsNotHeldUpByAnotherThreadSettingVariables)
{
    int status = approot::RunBounded([] {
        // If a child hangs, SIGALRM ends this process after 30 seconds instead of letting the test
        // block.
        alarm(30);
        setenv("PATH", "/usr/bin:/bin", 1);
        // The variable exists before the thread starts, so its updates only replace
        // the entry (under the environment's lock) and never move the vector that
        // the forking thread reads: the race is on the lock, not on freed memory.
        setenv("VANT_BUSY", "0", 1);
        std::atomic<bool> stop{false};
        std::thread busy([&stop] {
            char value[16];
            for (unsigned i = 0; !stop; ++i) {
                snprintf(value, sizeof(value), "%u", i);
                setenv("VANT_BUSY", value, 1);
            }
        });
        int result = 0;
        // Up to 20 tries, stopping at the first nonzero result, give the race many chances. The
        // shell exits 0 only when VANT_BUSY is unset and PATH is exactly the value set above.
        for (int i = 0; i < 20 && result == 0; ++i) {
            result = VLIBCProcExecl("/bin/sh", PROC_FORK_CLEAN_ENV, "-c",
                                    "[ -z \"${VANT_BUSY+set}\" ] && [ \"$PATH\" = /usr/bin:/bin ]", nullptr);
        }
        // The thread reads stop and sets variables, so it is stopped and joined before the lambda
        // returns.
        stop = true;
        busy.join();
        return result;
    });
    EXPECT_EQ(status, 0) << "-1: the child hung";
}

// The popen lock is held across fork; the child of any fork starts with it free.
TEST(ForkHandlers, ChildStartsWithThePopenLockFree)
{
    // The lock is held while forking. A child that inherited it taken would block at its own lock
    // call until alarm(10) kills it, which makes WIFEXITED false.
    VLIBIProcPopenLock();
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        VLIBIProcPopenLock();
        VLIBIProcPopenUnlock();
        _exit(0);
    }
    // The parent releases its own hold after the fork; the child's state is separate.
    VLIBIProcPopenUnlock();
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung on the lock";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// An unprivileged process allowed no further processes: every fork fails.
TEST(ForkFailure, IsReportedByEveryFunction)
{
    APPROOT_REQUIRE();
    int status = approot::RunBounded([] {
        struct rlimit none {
            0, 0
        };
        // Root is not held to RLIMIT_NPROC, so the ids are dropped as well. The group ids go
        // first, because the process loses the right to change them once its user ids are
        // unprivileged.
        if (setrlimit(RLIMIT_NPROC, &none) != 0 || setresgid(43211, 43211, 43211) != 0 ||
            setresuid(43210, 43210, 43210) != 0) {
            return 10;
        }
        if (VLIBCProcFork(0) != -1 || VLIBCErrGet() != VERR_FORK) {
            return 11;
        }
        // Clears the code left by the previous call, so that VERR_FORK must come from
        // VLIBCProcForkCloseIO itself.
        VLIBCErrSet(0, nullptr, 0);
        if (VLIBCProcForkCloseIO() != -1 || VLIBCErrGet() != VERR_FORK) {
            return 12;
        }
        if (VLIBCProcExecl("/bin/true", 0, nullptr) != -1 || VLIBCErrGet() != VERR_CHILD) {
            return 13;  // the fork's 0x9700 replaced
        }
        char *argv[] = {const_cast<char *>("true"), nullptr};
        // The waited and the detached call must both give -1; no error code is checked here.
        if (VLIBCProcExecv("/bin/true", argv, 1) != -1 || VLIBCProcExecv("/bin/true", argv, 0) != -1) {
            return 14;
        }
        if (VLIBCProcPopen("/bin/true", "r", nullptr) != nullptr || VLIBCErrGet() != VERR_FORK) {
            return 15;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    // The failed fork is logged with the text for errno EAGAIN.
    EXPECT_TRUE(approot::SyslogHas("err", "fork error, errno=Resource temporarily unavailable"));
}

}  // namespace
