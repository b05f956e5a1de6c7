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
#include <vector>

#include "approot_fixture.h"
#include "updater_state_files.h"
#include "vant_test/files.h"
#include "vant_test/scratch_dir.h"
#include "vant_test/virtual_clock.h"

namespace fs = std::filesystem;

namespace {

class LockedFile : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch_.ok());
        dir_ = scratch_.path();
        path_ = (dir_ / "update.progress").string();
    }

    static std::string Read(const std::string &path) { return approot::ReadFile(path); }
    static void Write(const std::string &path, const std::string &text) { vant_test::PutFile(path, text); }

    // A fresh private folder, whose short path does not depend on the clone's.
    vant_test::ScratchDir scratch_{"/tmp", "locked_file"};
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
    vant_test::VirtualClock clock;
    EXPECT_EQ(UPDTWriteLockedFile(path_.c_str(), "P:50:      ", 0), -2);
    EXPECT_EQ(Read(path_), "P:40:      ");
    EXPECT_EQ(clock.Count(), 0u);
}

// A held lock: an attempt at once, 20 more, each refused one followed by a
// wait of 337 us (the last wait after the last attempt), then the line is
// dropped. A holder that lets go in the nth wait lets the attempt after it
// write, unless that wait was the last.
TEST_F(LockedFile, LockReleasedDuringTheRetriesLetsTheLineIn)
{
    struct Row {
        size_t releasedAt;  // 0: never
        int result;
        size_t waits;
        const char *content;
    } const rows[] = {
        {.releasedAt = 1, .result = 0, .waits = 1, .content = "P:50:      "},
        {.releasedAt = 3, .result = 0, .waits = 3, .content = "P:50:      "},
        {.releasedAt = 19, .result = 0, .waits = 19, .content = "P:50:      "},
        {.releasedAt = 20, .result = -2, .waits = 20, .content = "P:40:      "},
        {.releasedAt = 0, .result = -2, .waits = 20, .content = "P:40:      "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.releasedAt);
        Write(path_, "P:40:      ");
        LockHolder holder(path_);
        ASSERT_TRUE(holder.locked);
        vant_test::VirtualClock clock;
        if (r.releasedAt != 0)
            clock.At(r.releasedAt, [&] { holder.Release(); });
        EXPECT_EQ(UPDTWriteLockedFile(path_.c_str(), "P:50:      ", 1), r.result);
        EXPECT_EQ(clock.Waits(), std::vector<vant_test::Length>(r.waits, std::chrono::microseconds(337)));
        EXPECT_EQ(Read(path_), r.content);
    }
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
