// The private folder owner: a fresh folder of the caller's alone under a
// prefix, removed with its files, links and empty folders without following a
// link or descending into a folder; a mount point in it, or a folder with
// content, stays; a child of the maker never removes it.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "approot_fixture.h"
#include "vant/core/owners.h"

namespace {

TEST(PrivateDir, MadeForTheCallerAlone)
{
    APPROOT_REQUIRE();
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    umask(0);
    VLIBIPrivateDir dir;
    EXPECT_FALSE(dir.Valid());
    EXPECT_EQ(dir.In("x"), "");
    ASSERT_EQ(dir.Make("/tmp/pd"), 0);
    const std::string path = dir.Path();
    EXPECT_EQ(path.rfind("/tmp/pd.", 0), 0u) << path;
    EXPECT_EQ(path.size(), std::string("/tmp/pd.XXXXXX").size());
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "whatever the umask";
    EXPECT_EQ(dir.In("x"), path + "/x");
    EXPECT_EQ(dir.Make("/tmp/pd"), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(std::string(dir.Path()), path) << "the first folder is kept";
    umask(022);
}

TEST(PrivateDir, RemovedWithoutFollowingOrDescending)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(approot::WriteFile("/root/real", "real\n", 0600));
    ASSERT_TRUE(approot::WriteFile("/root/realdir/x", "x\n", 0600));
    std::string path;
    {
        VLIBIPrivateDir dir;
        ASSERT_EQ(dir.Make("/tmp/pd"), 0);
        path = dir.Path();
        ASSERT_TRUE(approot::WriteFile(dir.In("file"), "f\n"));
        ASSERT_EQ(symlink("/root/real", dir.In("link").c_str()), 0);
        ASSERT_EQ(symlink("/root/realdir", dir.In("folderlink").c_str()), 0);
        ASSERT_EQ(mkdir(dir.In("empty").c_str(), 0755), 0);
    }  // removed at scope end
    EXPECT_FALSE(approot::Exists(path));
    EXPECT_EQ(approot::ReadFile("/root/real"), "real\n");
    EXPECT_EQ(approot::ReadFile("/root/realdir/x"), "x\n");

    // A folder with content, and a mount point: left, and the private folder with them.
    for (const bool mounted : {false, true}) {
        SCOPED_TRACE(mounted ? "a mount point" : "a folder with content");
        VLIBIPrivateDir dir;
        ASSERT_EQ(dir.Make("/tmp/pd"), 0);
        path = dir.Path();
        const std::string inner = dir.In("inner");
        ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
        if (mounted) {
            ASSERT_EQ(mount("pd", inner.c_str(), "tmpfs", 0, "size=64k"), 0);
        }
        ASSERT_TRUE(approot::WriteFile(inner + "/kept", "kept\n"));
        ASSERT_TRUE(approot::WriteFile(dir.In("file"), "f\n"));
        EXPECT_EQ(dir.Remove(), -1);
        EXPECT_EQ(errno, mounted ? EBUSY : ENOTEMPTY);
        EXPECT_FALSE(dir.Valid());
        EXPECT_EQ(approot::ReadFile(inner + "/kept"), "kept\n");
        EXPECT_FALSE(approot::Exists(path + "/file")) << "what could go went";
        if (mounted) {
            EXPECT_EQ(umount(inner.c_str()), 0);
        }
        approot::RunCaptured({"/bin/rm", "-rf", path});
    }
}

TEST(PrivateDir, AChildOfTheMakerLeavesIt)
{
    APPROOT_REQUIRE();
    VLIBIPrivateDir dir;
    ASSERT_EQ(dir.Make("/tmp/pd"), 0);
    const std::string path = dir.Path();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(dir.Remove() == 0 && approot::Exists(path) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(approot::Exists(path));
    EXPECT_EQ(dir.Remove(), 0);
    EXPECT_FALSE(approot::Exists(path));
    EXPECT_EQ(dir.Remove(), 0) << "nothing held";
}

}  // namespace
