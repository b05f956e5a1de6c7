// The in-place writer of the progress file: offset 0, no truncation, the
// exclusive flock with its retry rule, and no symbolic link followed.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "approot_fixture.h"
#include "updater_state_files.h"

namespace fs = std::filesystem;

namespace {

class LockedFile : public testing::Test {
  protected:
    void SetUp() override
    {
        // A fresh private folder, whose short path does not depend on the clone's.
        std::string templ = "/tmp/locked_file_XXXXXX";
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        path_ = (dir_ / "update.progress").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string Read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void Write(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path dir_;
    std::string path_;
};

// Holds an exclusive flock through its own open file description.
struct LockHolder {
    explicit LockHolder(const std::string &path) : fd(open(path.c_str(), O_RDWR | O_CREAT, 0644))
    {
        locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~LockHolder()
    {
        if (fd >= 0)
            close(fd);
    }
    void Release() { flock(fd, LOCK_UN); }
    int fd;
    bool locked = false;
};

TEST_F(LockedFile, CreatesMissingFile)
{
    EXPECT_EQ(UPDTWriteLockedFile(path_.c_str(), "A:10:      ", 1), 0);
    EXPECT_EQ(Read(path_), "A:10:      ");
}

TEST_F(LockedFile, WritesAtStartWithoutTruncating)
{
    Write(path_, "P:100:      ");
    EXPECT_EQ(UPDTWriteLockedFile(path_.c_str(), "C:0:      ", 1), 0);
    // The two last blanks of the older, longer line stay.
    EXPECT_EQ(Read(path_), "C:0:        ");
}

// A held lock drops the line: the updater program's own case
// (UpdaterProgram.HeldProgressLockDropsTheLineWithoutHanging). Without the retry
// flag the first refusal ends the call.
TEST_F(LockedFile, WithoutRetryTheFirstRefusalEndsTheCall)
{
    Write(path_, "P:40:      ");
    LockHolder holder(path_);
    ASSERT_TRUE(holder.locked);
    EXPECT_EQ(UPDTWriteLockedFile(path_.c_str(), "P:50:      ", 0), -2);
    EXPECT_EQ(Read(path_), "P:40:      ");
}

// The writer is stopped while it sleeps between refused attempts, the holder
// lets go, and the writer goes on: a later attempt gets the line in. A writer
// that ran out of attempts before it was stopped drops its line cleanly, and
// the round is tried again.
TEST_F(LockedFile, LockReleasedDuringTheRetriesLetsTheLineIn)
{
    bool lineIn = false;
    for (int round = 0; round < 20 && !lineIn; ++round) {
        Write(path_, "P:40:      ");
        LockHolder holder(path_);
        ASSERT_TRUE(holder.locked);
        const pid_t writer = fork();
        if (writer == 0) {
            alarm(60);
            // A wide timer slack stretches the sleeps, so that the test sees one.
            prctl(PR_SET_TIMERSLACK, 50UL * 1000 * 1000);
            _exit(-UPDTWriteLockedFile(path_.c_str(), "P:50:      ", 1));
        }
        ASSERT_GT(writer, 0);
        int status = 0;
        if (approot::WaitUntilBlockedIn(writer, "nanosleep") && kill(writer, SIGSTOP) == 0) {
            ASSERT_EQ(waitpid(writer, &status, WUNTRACED), writer);
            if (WIFSTOPPED(status)) {
                holder.Release();
                kill(writer, SIGCONT);
                ASSERT_EQ(waitpid(writer, &status, 0), writer);
            }
        } else {
            ASSERT_EQ(waitpid(writer, &status, 0), writer);
        }
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 0) {
            EXPECT_EQ(Read(path_), "P:50:      ");
            lineIn = true;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 2);
            EXPECT_EQ(Read(path_), "P:40:      ");
        }
    }
    EXPECT_TRUE(lineIn) << "the line never got in after the lock was released";
}

TEST_F(LockedFile, RefusesSymbolicLinkAndNonRegularFile)
{
    const std::string target = (dir_ / "target").string();
    Write(target, "keep");
    fs::create_symlink(target, path_);
    EXPECT_EQ(UPDTWriteLockedFile(path_.c_str(), "A:-21:      ", 1), -1);
    EXPECT_EQ(Read(target), "keep");

    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(UPDTWriteLockedFile(fifo.c_str(), "A:-21:      ", 1), -1);

    EXPECT_EQ(UPDTWriteLockedFile(dir_.c_str(), "A:-21:      ", 1), -1);
    EXPECT_EQ(UPDTWriteLockedFile((dir_ / "no" / "such").c_str(), "A:-21:      ", 1), -1);
}

}  // namespace
