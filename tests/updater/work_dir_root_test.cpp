// The run's private folder at the end of the run: a symbolic link in it, also
// one standing where the eMMC mount point would be, is removed as a link; the
// files it points to, and the file system mounted where it points, stay. A link
// standing in place of the folder itself is not followed by the removal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "approot_fixture.h"
#include "updater_work_dir.h"

namespace {

// Someone else's files on a volume of their own.
const std::string kVolume = "/volume1";
const std::string kShare = kVolume + "/share";
const std::string kFile = kShare + "/doc";
const std::string kInner = kShare + "/inner/notes";

// Whether something is mounted on path: it lies on another file system than "/".
bool MountedOn(const std::string &path)
{
    struct stat point {};
    struct stat root {};
    return stat(path.c_str(), &point) == 0 && stat("/", &root) == 0 && point.st_dev != root.st_dev;
}

TEST(WorkDir, LinksInItAreRemovedAsLinks)
{
    APPROOT_REQUIRE();
    auto volume = approot::ScopedMount::Tmpfs(kVolume, "1m");
    ASSERT_TRUE(volume.ok());
    const struct {
        const char *what;
        const char *name;    // in the private folder
        std::string target;  // what the link points at
    } rows[] = {
        {.what = "a link to a file", .name = "checksum.vant", .target = kFile},
        {.what = "a link to a folder", .name = "staged", .target = kShare},
        {.what = "a link in place of the mount point, to a mounted volume", .name = "bootmnt", .target = kVolume},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(approot::WriteFile(kFile, "doc\n", 0644));
        ASSERT_TRUE(approot::WriteFile(kInner, "notes\n", 0600));
        ASSERT_EQ(chown(kFile.c_str(), approot::kNobody, approot::kNobody), 0);
        ASSERT_EQ(chown(kInner.c_str(), approot::kNobody, approot::kNobody), 0);
        const std::string link = UPDTWorkPath(row.name);
        ASSERT_FALSE(link.empty());
        const std::string folder = link.substr(0, link.rfind('/'));
        ASSERT_EQ(symlink(row.target.c_str(), link.c_str()), 0);

        UPDTWorkDirRemove();

        EXPECT_FALSE(approot::Exists(folder));
        EXPECT_TRUE(MountedOn(kVolume)) << "the volume stays mounted";
        EXPECT_EQ(approot::ReadFile(kFile), "doc\n");
        EXPECT_EQ(approot::ReadFile(kInner), "notes\n");
        EXPECT_FALSE(approot::SyslogHas("err", "failed to remove " + folder));
    }
}

// A link in place of the private folder itself, to someone's folder: the removal does not go
// through it, so none of that folder's files goes.
TEST(WorkDir, LinkInPlaceOfTheFolderIsNotFollowed)
{
    APPROOT_REQUIRE();
    auto volume = approot::ScopedMount::Tmpfs(kVolume, "1m");
    ASSERT_TRUE(volume.ok());
    ASSERT_TRUE(approot::WriteFile(kFile, "doc\n", 0644));
    ASSERT_EQ(chown(kFile.c_str(), approot::kNobody, approot::kNobody), 0);
    const std::string inFolder = UPDTWorkPath("checksum.vant");
    ASSERT_FALSE(inFolder.empty());
    const std::string folder = inFolder.substr(0, inFolder.rfind('/'));
    ASSERT_EQ(rename(folder.c_str(), "/tmp/moved"), 0);
    ASSERT_EQ(symlink(kShare.c_str(), folder.c_str()), 0);

    UPDTWorkDirRemove();

    EXPECT_EQ(approot::ReadFile(kFile), "doc\n");
    unlink(folder.c_str());
    rmdir("/tmp/moved");
}

}  // namespace
