// The shared owners: the atomic file writer (the target replaced whole or left
// as it was, never a partial file, no temporary file left), the mount guard on
// a real mount of the appliance root, the popen owner and the descriptor copy.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "vant/core/owners.h"

namespace {

constexpr const char *kFolder = "/tmp/owners";
constexpr const char *kTarget = "/tmp/owners/target.conf";
const std::string kOld = "old content, longer than the new one\n";

// The names in a folder, "." and ".." left out.
std::set<std::string> Names(const char *folder)
{
    std::set<std::string> names;
    if (DIR *dir = opendir(folder)) {
        while (const dirent *e = readdir(dir))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        closedir(dir);
    }
    return names;
}

// An empty folder for the case (a case may share its root with others when run by hand).
void MakeFolder()
{
    ASSERT_EQ(approot::RunCaptured({"/bin/rm", "-rf", kFolder}).status, 0);
    ASSERT_EQ(mkdir(kFolder, 0755), 0);
}

void MakeFolderWithOldTarget()
{
    MakeFolder();
    ASSERT_TRUE(approot::WriteFile(kTarget, kOld, 0644));
}

const std::set<std::string> kOnlyTarget{"target.conf"};

TEST(AtomicFile, CommitReplacesTheTargetWholeAndLeavesNoTemporaryFile)
{
    APPROOT_REQUIRE();
    MakeFolderWithOldTarget();
    struct stat before {};
    ASSERT_EQ(stat(kTarget, &before), 0);
    {
        VLIBIAtomicFile file;
        ASSERT_EQ(file.Open(kTarget), 0);
        // A unique file of its own beside the target.
        const std::string temp = file.TempPath();
        EXPECT_EQ(temp.rfind(std::string(kTarget) + ".", 0), 0u) << temp;
        EXPECT_EQ(Names(kFolder).size(), 2u);
        ASSERT_EQ(file.Write("new\n", 4), 0);
        EXPECT_EQ(approot::ReadFile(kTarget), kOld) << "nothing changes before the commit";
        EXPECT_EQ(file.Commit(), VLIBIAtomicFile::kDone);
        EXPECT_STREQ(file.TempPath(), "");
    }
    EXPECT_EQ(approot::ReadFile(kTarget), "new\n");
    EXPECT_EQ(Names(kFolder), kOnlyTarget);
    struct stat after {};
    ASSERT_EQ(stat(kTarget, &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file, not the old one rewritten";
}

TEST(AtomicFile, WithoutCommitTheTargetStaysAndTheTemporaryFileGoes)
{
    APPROOT_REQUIRE();
    MakeFolderWithOldTarget();
    {
        VLIBIAtomicFile file;
        ASSERT_EQ(file.Open(kTarget), 0);
        ASSERT_EQ(file.Write("partial", 7), 0);
    }
    EXPECT_EQ(approot::ReadFile(kTarget), kOld);
    EXPECT_EQ(Names(kFolder), kOnlyTarget);
    // Discard says the same at once, and keeps errno for the caller's log line.
    VLIBIAtomicFile file;
    ASSERT_EQ(file.Open(kTarget), 0);
    errno = ENOSPC;
    file.Discard();
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(Names(kFolder), kOnlyTarget);
}

// A write that fails half-way (the file system is full) leaves no partial file anywhere.
TEST(AtomicFile, FullFileSystemLeavesTheOldTargetAndNoPartialFile)
{
    APPROOT_REQUIRE();
    MakeFolder();
    auto small = approot::ScopedMount::Tmpfs(kFolder, "16k");
    ASSERT_TRUE(small.ok());
    ASSERT_TRUE(approot::WriteFile(kTarget, kOld, 0644));
    {
        VLIBIAtomicFile file;
        ASSERT_EQ(file.Open(kTarget), 0);
        const std::string big(64 * 1024, 'x');
        errno = 0;
        EXPECT_EQ(file.Write(big.data(), big.size()), -1);
        EXPECT_EQ(errno, ENOSPC);
    }
    EXPECT_EQ(approot::ReadFile(kTarget), kOld);
    EXPECT_EQ(Names(kFolder), kOnlyTarget);
}

// Over the file size limit the write fails (EFBIG, the signal ignored): same result.
TEST(AtomicFile, FileSizeLimitLeavesTheOldTargetAndNoPartialFile)
{
    APPROOT_REQUIRE();
    MakeFolderWithOldTarget();
    const int status = approot::RunInChild(
        [] {
            const rlimit limit{4096, 4096};
            return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &limit) == 0;
        },
        [] {
            VLIBIAtomicFile file;
            if (file.Open(kTarget) != 0)
                return 2;
            const std::string big(16 * 1024, 'x');
            errno = 0;
            if (file.Write(big.data(), big.size()) == 0)
                return file.Commit() == VLIBIAtomicFile::kDone ? 3 : 4;
            return errno == EFBIG ? 0 : 5;
        });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(approot::ReadFile(kTarget), kOld);
    EXPECT_EQ(Names(kFolder), kOnlyTarget);
}

// A rename that fails (a folder stands at the target) changes nothing there.
TEST(AtomicFile, FailedRenameReportsTheStepAndRemovesTheTemporaryFile)
{
    APPROOT_REQUIRE();
    MakeFolder();
    ASSERT_EQ(mkdir(kTarget, 0755), 0);
    ASSERT_TRUE(approot::WriteFile(std::string(kTarget) + "/inside", "kept"));
    {
        VLIBIAtomicFile file;
        ASSERT_EQ(file.Open(kTarget), 0);
        ASSERT_EQ(file.Write("new\n", 4), 0);
        errno = 0;
        EXPECT_EQ(file.Commit(), VLIBIAtomicFile::kRename);
        EXPECT_NE(errno, 0);
    }
    EXPECT_EQ(Names(kFolder), kOnlyTarget);
    EXPECT_EQ(approot::ReadFile(std::string(kTarget) + "/inside"), "kept");
}

// The temporary file is the caller's alone (0600 whatever the umask) until the
// caller gives it the owner and mode the target must have.
TEST(AtomicFile, ModeAndOwnerAreTheCallersWhateverTheUmask)
{
    APPROOT_REQUIRE();
    MakeFolderWithOldTarget();
    const mode_t old = umask(0);
    VLIBIAtomicFile file;
    const int opened = file.Open(kTarget);
    umask(old);
    ASSERT_EQ(opened, 0);
    struct stat st {};
    ASSERT_EQ(fstat(file.Fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(fchown(file.Fd(), 123, 456), 0);
    ASSERT_EQ(fchmod(file.Fd(), 0400), 0);
    ASSERT_EQ(file.Write("x", 1), 0);
    ASSERT_EQ(file.Commit(), VLIBIAtomicFile::kDone);
    ASSERT_EQ(stat(kTarget, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(st.st_uid, 123u);
    EXPECT_EQ(st.st_gid, 456u);
}

TEST(AtomicFile, RefusesNoTargetAndASecondOpen)
{
    APPROOT_REQUIRE();
    MakeFolderWithOldTarget();
    VLIBIAtomicFile file;
    errno = 0;
    EXPECT_EQ(file.Open(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(file.Open(kTarget), 0);
    errno = 0;
    EXPECT_EQ(file.Open(kTarget), -1);
    EXPECT_EQ(errno, EBUSY);
    errno = 0;
    VLIBIAtomicFile missing;
    EXPECT_EQ(missing.Open("/tmp/no-such-folder/target"), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A target named without a folder is replaced in the current one; an empty
// name fails at the rename and leaves nothing there.
TEST(AtomicFile, TargetInTheCurrentFolder)
{
    APPROOT_REQUIRE();
    MakeFolderWithOldTarget();
    const int status =
        approot::RunInChild([] { return chdir(kFolder) == 0; },
                            [] {
                                VLIBIAtomicFile file;
                                if (file.Open("target.conf") != 0 || file.Write("here\n", 5) != 0)
                                    return 2;
                                if (file.Commit() != VLIBIAtomicFile::kDone)
                                    return 3;
                                // An empty name: made here, refused at the rename.
                                VLIBIAtomicFile empty;
                                if (empty.Open("") != 0 || empty.Write("x", 1) != 0)
                                    return 4;
                                errno = 0;
                                return empty.Commit() == VLIBIAtomicFile::kRename && errno == ENOENT ? 0 : 5;
                            });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(approot::ReadFile(kTarget), "here\n");
    EXPECT_EQ(Names(kFolder), kOnlyTarget);
}

// ---------- mount guard ----------

constexpr const char *kMountPoint = "/tmp/guarded";

// Whether something is mounted on path: an independent reading of the mount table.
bool MountedOn(const std::string &path)
{
    const std::string table = approot::ReadFile("/proc/self/mountinfo");
    return table.find(" " + path + " ") != std::string::npos;
}

bool MountTmpfs()
{
    return (mkdir(kMountPoint, 0755) == 0 || errno == EEXIST) &&
           mount("tmpfs", kMountPoint, "tmpfs", 0, "size=16k") == 0;
}

TEST(MountGuard, UnmountsAtScopeEnd)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(MountTmpfs());
    {
        VLIBIMountGuard guard(kMountPoint);
        ASSERT_TRUE(MountedOn(kMountPoint));
    }
    EXPECT_FALSE(MountedOn(kMountPoint));
}

TEST(MountGuard, KeepsTheMountWhenReleased)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(MountTmpfs());
    {
        VLIBIMountGuard guard(kMountPoint);
        guard.Release();
    }
    EXPECT_TRUE(MountedOn(kMountPoint));
    EXPECT_EQ(umount(kMountPoint), 0);
}

std::vector<std::string> g_unmounted;
int RecordUnmount(const char *dir)
{
    g_unmounted.emplace_back(dir);
    return 0;
}

// The caller's own way to unmount is the one used, once, with the mount point;
// a failure of it leaves errno as it was.
TEST(MountGuard, CallsTheGivenUnmountOnce)
{
    g_unmounted.clear();
    {
        VLIBIMountGuard guard(kMountPoint, RecordUnmount);
    }
    EXPECT_EQ(g_unmounted, std::vector<std::string>{kMountPoint});
    g_unmounted.clear();
    {
        VLIBIMountGuard guard(kMountPoint, RecordUnmount);
        guard.Release();
    }
    EXPECT_TRUE(g_unmounted.empty());
    errno = EIO;
    {
        VLIBIMountGuard guard("/tmp/nothing-mounted-here");
    }
    EXPECT_EQ(errno, EIO);
}

// ---------- popen owner and descriptor copy ----------

// The child is waited for when its stream's owner goes out of scope: no zombie stays.
TEST(PipeOwner, ReapsTheChildAtScopeEnd)
{
    pid_t pid = 0;
    {
        VLIBIPipe pipe(VLIBCProcPopen("/bin/sh", "r", "-c", "echo $$", static_cast<const char *>(nullptr)));
        ASSERT_TRUE(pipe);
        ASSERT_EQ(fscanf(pipe.get(), "%d", &pid), 1);
        ASSERT_GT(pid, 0);
        // Until then it exists (running, or a zombie waiting to be reaped).
        EXPECT_EQ(kill(pid, 0), 0);
    }
    errno = 0;
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(CopyFd, CopiesEverythingLeftToRead)
{
    APPROOT_REQUIRE();
    MakeFolder();
    std::string content;
    for (int i = 0; i < 40000; ++i)
        content += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(approot::WriteFile("/tmp/owners/from", content));
    VLIBIFd from(open("/tmp/owners/from", O_RDONLY | O_CLOEXEC));
    VLIBIFd to(open("/tmp/owners/to", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(from.Valid() && to.Valid());
    ASSERT_EQ(lseek(from.Get(), 10, SEEK_SET), 10);
    EXPECT_EQ(VLIBICopyFd(from.Get(), to.Get()), 0);
    ASSERT_EQ(to.Close(), 0);
    EXPECT_EQ(approot::ReadFile("/tmp/owners/to"), content.substr(10));
    // A descriptor that cannot be written: -1, errno as it was.
    ASSERT_EQ(lseek(from.Get(), 0, SEEK_SET), 0);
    VLIBIFd readOnly(open("/tmp/owners/to", O_RDONLY | O_CLOEXEC));
    errno = EIO;
    EXPECT_EQ(VLIBICopyFd(from.Get(), readOnly.Get()), -1);
    EXPECT_EQ(errno, EIO);
}

}  // namespace
