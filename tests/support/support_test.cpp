// The shared test helpers of tests/support and the appliance root's child and planting helpers,
// each case inside a fresh appliance root.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "hostile_nodes.h"
#include "vant_test/emulated.h"
#include "vant_test/files.h"
#include "vant_test/scratch_dir.h"

namespace {

using approot::Hostile;

// Uses lstat so a link reports its own type, and returns 0 when nothing stands at the path; 0
// never equals an expected S_IF* value, so a missing path fails each mode comparison.
mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(ScratchDir, FreshFolderUnderTheBaseRemovedWithItsContent)
{
    APPROOT_REQUIRE();
    std::string first, second;
    {
        vant_test::ScratchDir a("/tmp/base/of/scratch", "case");
        // Same base and prefix twice: each object must still get a folder of its own, checked by
        // the inequality below.
        vant_test::ScratchDir b("/tmp/base/of/scratch", "case");
        ASSERT_TRUE(a.ok());
        ASSERT_TRUE(b.ok());
        first = a.path();
        second = b.path();
        EXPECT_NE(first, second);
        EXPECT_EQ(first.rfind("/tmp/base/of/scratch/case.", 0), 0u) << first;
        // The type bits are part of the comparison, so the path must be a real directory, not a
        // link to one.
        EXPECT_EQ(ModeOf(first), S_IFDIR | 0755);
        EXPECT_EQ(a / "x", first + "/x");
        // Content of every kind, some of it read-only, goes with the folder.
        ASSERT_TRUE(approot::WriteFile(a / "deep/er/file", "content", 0400));
        ASSERT_EQ(mkfifo((a / "fifo").c_str(), 0600), 0);
        ASSERT_EQ(symlink("/etc", (a / "link").c_str()), 0);
        // The chmod comes last because mode 0500 would forbid making the entries under deep;
        // removal then has to cope with a folder whose entries cannot be unlinked as it stands.
        ASSERT_EQ(chmod((a / "deep").c_str(), 0500), 0);
    }
    // Both objects have left scope here, so both folders and all their content must be gone.
    EXPECT_FALSE(approot::Exists(first));
    EXPECT_FALSE(approot::Exists(second));
    // The link pointed at /etc, so removal has to delete the link itself and not follow it.
    EXPECT_TRUE(approot::Exists("/etc/passwd")) << "a link's target is not removed";
    EXPECT_TRUE(approot::Exists("/tmp/base/of/scratch")) << "the base stays";
}

TEST(ScratchDir, NotOkWhereNoFolderCanBeMade)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(approot::WriteFile("/tmp/plain", "a file, not a folder"));
    // A regular file at the base means no folder can be made under it; the file must come through
    // untouched.
    vant_test::ScratchDir dir("/tmp/plain");
    EXPECT_FALSE(dir.ok());
    EXPECT_EQ(dir.path(), "");
    EXPECT_EQ(approot::ReadFile("/tmp/plain"), "a file, not a folder");
}

TEST(PutFile, WritesTheWholeFileWithItsFoldersAndMode)
{
    APPROOT_REQUIRE();
    vant_test::PutFile("/tmp/put/a/b", "first, longer content");
    // The second content is shorter than the first, so a write that did not truncate would leave a
    // tail of the first; the mode is applied to a file that already exists.
    vant_test::PutFile("/tmp/put/a/b", "second", 0600);
    EXPECT_EQ(approot::ReadFile("/tmp/put/a/b"), "second");
    EXPECT_EQ(ModeOf("/tmp/put/a/b"), S_IFREG | 0600);
}

TEST(PutFile, AFailedWriteFailsTheTestNamingThePath)
{
    APPROOT_REQUIRE();
    // /proc/version is a file, so no folder can be made below it; the fatal failure's message must
    // contain the path.
    EXPECT_FATAL_FAILURE(vant_test::PutFile("/proc/version/below", "x"), "/proc/version/below");
}

TEST(MountTmpfs, MountsWithTheOptionsAndFlagsAndMountedSeesExactlyThePoint)
{
    APPROOT_REQUIRE();
    EXPECT_FALSE(vant_test::Mounted("/tmp/mnt/point"));
    vant_test::MountTmpfs("supporttest", "/tmp/mnt/point", "size=1m", MS_RDONLY);
    EXPECT_TRUE(vant_test::Mounted("/tmp/mnt/point"));
    // Mounted compares the mount point field of mountinfo exactly, so a parent, a prefix and a
    // trailing slash all miss.
    EXPECT_FALSE(vant_test::Mounted("/tmp/mnt"));
    EXPECT_FALSE(vant_test::Mounted("/tmp/mnt/poin"));
    EXPECT_FALSE(vant_test::Mounted("/tmp/mnt/point/"));
    // The source is not the field Mounted compares, so its name never matches.
    EXPECT_FALSE(vant_test::Mounted("supporttest")) << "the source is no mount point";
    const std::string mounts = approot::ReadFile("/proc/self/mounts");
    // The mounts table lists source, point and type, then the options, which begin with ro under
    // MS_RDONLY.
    EXPECT_NE(mounts.find("supporttest /tmp/mnt/point tmpfs ro,"), std::string::npos) << mounts;
    EXPECT_FALSE(approot::WriteFile("/tmp/mnt/point/f", "x")) << "mounted read-only";
    ASSERT_EQ(umount("/tmp/mnt/point"), 0);
    EXPECT_FALSE(vant_test::Mounted("/tmp/mnt/point"));
}

TEST(MountTmpfs, AFailedMountFailsTheTestNamingThePath)
{
    APPROOT_REQUIRE();
    EXPECT_FATAL_FAILURE(vant_test::MountTmpfs("supporttest", "/proc/version/below", "size=1m"), "/proc/version/below");
}

// The words start a build product of this build: the test program itself lists its cases.
TEST(ProgramStart, StartsABuildProductUnderTheEmulatorWhenEmulated)
{
    APPROOT_REQUIRE();
    char self[4096] = {};
    // readlink does not add a terminator, so the zeroed buffer and the size one short keep the
    // path terminated.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    std::vector<std::string> command = vant_test::ProgramStart(self, "support-probe");
    EXPECT_EQ(command.front(), VANT_EMULATED ? "/usr/bin/qemu-arm" : std::string(self));
    // The filter keeps the child's listing to this suite and runs no cases.
    command.insert(command.end(), {"--gtest_list_tests", "--gtest_filter=ProgramStart.*"});
    const approot::Captured run = approot::RunCaptured(command);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("StartsABuildProductUnderTheEmulatorWhenEmulated"), std::string::npos) << run.out;
}

TEST(PlantAsRoot, PlantsWhatRootLeavesAndRefusesOtherKinds)
{
    APPROOT_REQUIRE();
    struct Row {
        Hostile kind;
        bool planted;
        mode_t type;
    };
    const Row rows[] = {
        {.kind = Hostile::Fifo, .planted = true, .type = S_IFIFO},
        {.kind = Hostile::Socket, .planted = true, .type = S_IFSOCK},
        {.kind = Hostile::Folder, .planted = true, .type = S_IFDIR},
        {.kind = Hostile::ForeignLink, .planted = false, .type = 0},
        {.kind = Hostile::ForeignFile, .planted = false, .type = 0},
        {.kind = Hostile::ForeignFolder, .planted = false, .type = 0},
    };
    ASSERT_EQ(mkdir("/tmp/rootonly", 0755), 0);
    for (const Row &r : rows) {
        // Each failure in the loop is labelled with the kind being planted.
        SCOPED_TRACE(approot::HostileName(r.kind));
        const std::string path = std::string("/tmp/rootonly/") + approot::HostileName(r.kind);
        EXPECT_EQ(approot::PlantAsRoot(r.kind, path), r.planted);
        struct stat st {};
        if (!r.planted) {
            EXPECT_FALSE(approot::Exists(path));
            continue;
        }
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, r.type);
        EXPECT_EQ(st.st_uid, 0u);
        // The mask 0022 holds the group and other write bits.
        EXPECT_EQ(st.st_mode & 0022, 0u) << "only root may change it";
        // A second plant at a path already taken must refuse.
        EXPECT_FALSE(approot::PlantAsRoot(r.kind, path)) << "something already stands there";
    }
}

TEST(RunBounded, TheChildsExitStatusOrMinusOneWhenItHadToBeStopped)
{
    APPROOT_REQUIRE();
    // The lambda's return value comes back as the child's exit status.
    EXPECT_EQ(approot::RunBounded([] { return 7; }), 7);
    EXPECT_EQ(approot::RunBounded([] { return getpid() == getppid() ? 1 : 0; }), 0);
    // A child that waits for ever (on a FIFO nobody opens for writing) is stopped.
    ASSERT_EQ(mkfifo("/tmp/never", 0600), 0);
    // Opening a FIFO for reading blocks until a writer opens it, which never happens here, so the
    // child outlasts the bound of 1 and RunBounded returns -1.
    EXPECT_EQ(approot::RunBounded([] { return open("/tmp/never", O_RDONLY) >= 0 ? 0 : 1; }, 1), -1);
}

}  // namespace
