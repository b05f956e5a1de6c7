// The in-place writer of the progress file: offset 0, no truncation, the
// exclusive flock with its retry rule, and no symbolic link followed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "updater_state_files.h"

namespace fs = std::filesystem;

namespace {

class LockedFile : public testing::Test {
protected:
    void SetUp() override
    {
        // A private folder in the build tree, not the machine's /tmp.
        std::string templ = (fs::current_path() / "locked_file_XXXXXX").string();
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
        if (fd >= 0) close(fd);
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

TEST_F(LockedFile, HeldLockDropsTheLineWithoutHanging)
{
    Write(path_, "P:40:      ");
    LockHolder holder(path_);
    ASSERT_TRUE(holder.locked);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UPDTWriteLockedFile(path_.c_str(), "P:50:      ", 1), -2);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Twenty sleeps of 337 microseconds at least, and no wait for the holder.
    EXPECT_GE(elapsed, std::chrono::microseconds(UPDT_LOCK_RETRIES * UPDT_LOCK_RETRY_SLEEP_US));
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    EXPECT_EQ(Read(path_), "P:40:      ");

    // Without the retry flag the first refusal ends the call.
    EXPECT_EQ(UPDTWriteLockedFile(path_.c_str(), "P:50:      ", 0), -2);
    EXPECT_EQ(Read(path_), "P:40:      ");
}

TEST_F(LockedFile, LockReleasedDuringTheRetriesLetsTheLineIn)
{
    // The holder lets go about a millisecond into the writer's retries, well inside
    // their twenty sleeps. On a loaded machine the releasing thread may be scheduled
    // too late; such a round must still drop its line cleanly, and one of a few
    // rounds must get its line in.
    bool lineIn = false;
    for (int round = 0; round < 5 && !lineIn; ++round) {
        Write(path_, "P:40:      ");
        LockHolder holder(path_);
        ASSERT_TRUE(holder.locked);
        std::thread releaser([&holder] {
            std::this_thread::sleep_for(std::chrono::microseconds(1000));
            holder.Release();
        });
        const int result = UPDTWriteLockedFile(path_.c_str(), "P:50:      ", 1);
        releaser.join();
        if (result == 0) {
            EXPECT_EQ(Read(path_), "P:50:      ");
            lineIn = true;
        } else {
            EXPECT_EQ(result, -2);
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
