// Mounted file systems: records of real mounts in the appliance root (tmpfs
// volumes, ext4, ext2 and btrfs images on loop devices, read-only and stacked
// mounts), and a fixture mount table for kinds this kernel cannot mount.
//
// The launcher provides the disks (see CMakeLists.txt): /volume2 ext4 on
// /dev/vdisk1, /volume3 ext2 on /dev/vdisk2, /volume4 btrfs on /dev/vdisk3,
// /volume5 ext2 on /dev/vdisk4 mounted read-only.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "vant/core/list.h"
#include "vant/core/owners.h"
#include "vant/platform/fs.h"
#include "vant_test/files.h"

namespace {

using vant_test::MountTmpfs;

using ListPtr = SzListPtr;

// Builds an owned SzList from the strings. VLIBCSzListPush takes the list pointer by address, so
// only the pointer left after all pushes is wrapped. A failed push is recorded, but the list is
// still returned.
ListPtr MakeList(const std::vector<std::string> &items)
{
    SzList *list = VLIBCSzListAlloc(1024);
    EXPECT_NE(list, nullptr);
    for (const auto &item : items)
        EXPECT_GE(VLIBCSzListPush(&list, item.c_str()), 0);
    return ListPtr(list);
}

// Owns the array that FSInfoGetAll hands back. n must be set to the number of paths asked for,
// because the array has one slot per path. Each filled slot is freed with VANTFSInfoFree, then the
// array itself with free.
struct Records {
    FS_INFO **array = nullptr;
    size_t n = 0;
    ~Records()
    {
        for (size_t i = 0; array && i < n; ++i)
            VANTFSInfoFree(array[i]);
        free(array);
    }
};

// The mount source shown for a device: the launcher mounts its disks from the
// loop device behind each /dev/vdiskN node.
std::string MountSource(const std::string &device)
{
    // Only /dev/vdiskN nodes are mapped; other sources, such as tmpfs names, are compared as
    // given.
    if (device.rfind("/dev/vdisk", 0) != 0)
        return device;
    struct stat st {};
    EXPECT_EQ(stat(device.c_str(), &st), 0) << device;
    // The loop device is named by the node's minor number: a /dev/vdisk1 node with minor 3 maps to
    // /dev/loop3.
    return "/dev/loop" + std::to_string(minor(st.st_rdev));
}

class FsInfo : public ::testing::Test {
  protected:
    // APPROOT_REQUIRE can skip the test, which is why derived fixtures check IsSkipped after
    // calling this.
    void SetUp() override { APPROOT_REQUIRE(); }
};

TEST_F(FsInfo, RealMountsTable)
{
    MountTmpfs("vol1src", "/volume1", "size=8m");
    mkdir("/volume2/sub", 0755);
    // A read-only bind of a folder of the ext4 volume.
    mkdir("/rovolume", 0755);
    // A bind mount takes no read-only flag when it is made, so a second call with MS_REMOUNT |
    // MS_RDONLY turns /rovolume read-only.
    ASSERT_EQ(mount("/volume2/sub", "/rovolume", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, "/rovolume", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);

    // One expected outcome per path, in the order the paths are passed. readOnly is 1 for writable
    // mounts, 2 for read-only ones and 0 where no record is expected.
    struct Row {
        const char *path;
        bool found;
        const char *device;
        int kind;
        int readOnly;
    } const rows[] = {
        {.path = "/volume1",
         .found = true,
         .device = "vol1src",
         .kind = FS_TYPE_EXT3,
         .readOnly = 1},  // tmpfs: the ext2/3 magic's code
        {.path = "/volume2",
         .found = true,
         .device = "/dev/vdisk1",
         .kind = FS_TYPE_EXT4,
         .readOnly = 1},  // by the type name
        {.path = "/volume3",
         .found = true,
         .device = "/dev/vdisk2",
         .kind = FS_TYPE_EXT3,
         .readOnly = 1},  // ext2 by magic
        {.path = "/volume4",
         .found = true,
         .device = "/dev/vdisk3",
         .kind = FS_TYPE_BTRFS,
         .readOnly = 1},  // magic above 2^31
        {.path = "/volume5", .found = true, .device = "/dev/vdisk4", .kind = FS_TYPE_EXT3, .readOnly = 2},
        {.path = "/rovolume",
         .found = true,
         .device = "/dev/vdisk1",
         .kind = FS_TYPE_EXT4,
         .readOnly = 2},  // the bound volume's device
        {.path = "/volume2/sub",
         .found = false,
         .device = nullptr,
         .kind = 0,
         .readOnly = 0},  // a folder, not a mount directory
        {.path = "/volume1/", .found = false, .device = nullptr, .kind = 0, .readOnly = 0},  // no normalisation
        {.path = "/proc", .found = false, .device = nullptr, .kind = 0, .readOnly = 0},      // unknown kind
        {.path = "/nowhere", .found = false, .device = nullptr, .kind = 0, .readOnly = 0},
    };
    std::vector<std::string> paths;
    for (const Row &r : rows)
        paths.emplace_back(r.path);
    ListPtr list = MakeList(paths);
    Records rec;
    rec.n = paths.size();
    // The return value counts only the paths that got a record: six of the ten here.
    int expectedCount = 0;
    for (const Row &r : rows)
        expectedCount += r.found;
    EXPECT_EQ(FSInfoGetAll(list.get(), &rec.array), expectedCount);
    ASSERT_NE(rec.array, nullptr);
    for (size_t i = 0; i < rec.n; ++i) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.path);
        FS_INFO *info = rec.array[i];
        // Slots line up with the input list, so an unmatched path leaves a null at its own index
        // instead of shifting later records.
        if (!r.found) {
            EXPECT_EQ(info, nullptr);
            continue;
        }
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->szMountPath, r.path);
        // For /volume2 the device recorded is the loop device behind /dev/vdisk1, not the node's
        // name.
        EXPECT_EQ(std::string(info->szDevice), MountSource(r.device));
        EXPECT_EQ(info->fsType, r.kind);
        EXPECT_EQ(info->readOnly, r.readOnly);
        struct statvfs vs {};
        ASSERT_EQ(statvfs(r.path, &vs), 0);
        // Totals are checked against statvfs of the same path: blocks times fragment size gives
        // bytes, and f_files gives inodes.
        EXPECT_EQ(info->ullTotalBytes, static_cast<unsigned long long>(vs.f_blocks) * vs.f_frsize);
        EXPECT_EQ(info->ullTotalInodes, static_cast<unsigned long long>(vs.f_files));
    }
    // The tmpfs volume's size is exactly what it was mounted with, all of it free.
    ASSERT_NE(rec.array[0], nullptr);
    // 8ull << 20 is 8 MiB, the size= given to the tmpfs mount; nothing was written to it, so
    // available equals total.
    EXPECT_EQ(rec.array[0]->ullTotalBytes, 8ull << 20);
    EXPECT_EQ(rec.array[0]->ullAvailBytes, 8ull << 20);

    umount("/rovolume");
    umount("/volume1");
}

TEST_F(FsInfo, StackedMountTakesFirstEntryButCurrentStatistics)
{
    // The read-only 1 MiB tmpfs is mounted first and the writable 2 MiB one over it.
    MountTmpfs("lowersrc", "/stacked", "size=1m", MS_RDONLY);
    MountTmpfs("uppersrc", "/stacked", "size=2m");
    FS_INFO *info = nullptr;
    // Device and read-only flag come from the first matching table entry (lowersrc, read-only),
    // but the sizes come from statvfs, which sees the top mount: 2ull << 20, or 2 MiB.
    ASSERT_EQ(VANTFSInfoGet("/stacked", &info), 1);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->szDevice, "lowersrc");
    EXPECT_EQ(info->readOnly, 2);
    EXPECT_EQ(info->ullTotalBytes, 2ull << 20);
    VANTFSInfoFree(info);

    // Asked twice, filled once: the table lists the mount point twice, so both slots fill.
    ListPtr twice = MakeList({"/stacked", "/stacked"});
    // With two slots asked for the same path, each slot takes the next matching table entry: slot
    // 0 the lower mount, slot 1 the upper.
    Records rec;
    rec.n = 2;
    EXPECT_EQ(FSInfoGetAll(twice.get(), &rec.array), 2);
    ASSERT_NE(rec.array, nullptr);
    ASSERT_NE(rec.array[0], nullptr);
    ASSERT_NE(rec.array[1], nullptr);
    EXPECT_STREQ(rec.array[0]->szDevice, "lowersrc");
    EXPECT_STREQ(rec.array[1]->szDevice, "uppersrc");
    // Each umount removes one layer, so two calls clear the stack.
    umount("/stacked");
    umount("/stacked");

    MountTmpfs("single", "/single", "size=1m");
    ListPtr once = MakeList({"/single", "/single"});
    Records rec2;
    rec2.n = 2;
    // /single has one table entry, so only the first of the two identical requests is filled and
    // the count is 1.
    EXPECT_EQ(FSInfoGetAll(once.get(), &rec2.array), 1);
    umount("/single");
}

TEST_F(FsInfo, EmptyListAndBadArguments)
{
    ListPtr empty = MakeList({});
    FS_INFO **array = nullptr;
    // An empty list still yields an allocated array, which the caller must free even though it
    // holds no records.
    EXPECT_EQ(FSInfoGetAll(empty.get(), &array), 0);
    EXPECT_NE(array, nullptr);
    free(array);

    // The sentinel is just a non-null value. The call with no list must overwrite it with null,
    // which shows out is reset before -1 is returned.
    FS_INFO **sentinel = reinterpret_cast<FS_INFO **>(&array);
    FS_INFO **out = sentinel;
    EXPECT_EQ(FSInfoGetAll(nullptr, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(FSInfoGetAll(empty.get(), nullptr), -1);

    FS_INFO *keep = reinterpret_cast<FS_INFO *>(&array);
    FS_INFO *info = keep;
    // Unlike FSInfoGetAll, VANTFSInfoGet with a null path leaves the output as it was.
    EXPECT_EQ(VANTFSInfoGet(nullptr, &info), -1);
    EXPECT_EQ(info, keep);
    EXPECT_EQ(VANTFSInfoGet("/", nullptr), -1);
    // A path that is not a mount directory is no error: the call returns 0 and sets the output to
    // null.
    EXPECT_EQ(VANTFSInfoGet("/not/a/mount", &info), 0);
    EXPECT_EQ(info, nullptr);
    // Freeing null must be accepted with no effect.
    VANTFSInfoFree(nullptr);
}

TEST_F(FsInfo, AvailSizeOfAnyPath)
{
    MountTmpfs("availsrc", "/availvol", "size=4m");
    // Writing 1 MiB into a 4 MiB tmpfs leaves 3 MiB available (3ull << 20).
    FILE *f = fopen("/availvol/blob", "w");
    ASSERT_NE(f, nullptr);
    std::string mb(1 << 20, 'x');
    ASSERT_EQ(fwrite(mb.data(), 1, mb.size(), f), mb.size());
    fclose(f);
    // A file inside the volume and the volume's mount directory both give that file system's
    // available size.
    EXPECT_EQ(VANTFSGetFSAvailSize("/availvol/blob"), 3ull << 20);
    EXPECT_EQ(VANTFSGetFSAvailSize("/availvol"), 3ull << 20);
    // A null path gives 0 and must log exactly one err-level line, counted below.
    EXPECT_EQ(VANTFSGetFSAvailSize(nullptr), 0ull);
    // The one line of its form: the unit and line, then the words with no separator.
    const std::regex joined("^fs_get_fs_avail_size\\([0-9]+\\)bad parameter$");
    int lines = 0;
    for (const approot::SyslogLine &l : approot::Syslog())
        lines += l.severity == "err" && std::regex_match(l.text, joined);
    EXPECT_EQ(lines, 1);
    // A path that does not exist also gives 0.
    EXPECT_EQ(VANTFSGetFSAvailSize("/availvol/missing"), 0ull);
    umount("/availvol");
}

// Mount table entries of kinds this kernel cannot mount, bound over this
// process's /proc/self/mounts; the mount directories exist as plain folders.
class FixtureTable : public FsInfo {
  protected:
    void SetUp() override
    {
        FsInfo::SetUp();
        // Returning here, when the base SetUp skipped, keeps the fixture table from being bound
        // where there is no appliance root.
        if (IsSkipped())
            return;
        // Each line uses the mount-table layout: source, mount directory, type, options, then two
        // zero fields. The entries cover fuse subtypes, aufs, an ext4 whose options carry
        // errors=corrupt, one whose options begin with sync, and one mount outside /fx.
        const char *table = "gluster:/gv0 /fx/gluster fuse.glusterfs rw,relatime 0 0\n"
                            "none /fx/aufs aufs rw 0 0\n"
                            "ntfsdev /fx/ntfs fuseblk.ntfs ro,relatime 0 0\n"
                            "ntfs2 /fx/ntfs2 fuse.ntfs rw 0 0\n"
                            "gvfsd /fx/gvfs fuse.gvfsd-fuse rw 0 0\n"
                            "vbk /fx/vbk fuse.vanthbkpvfs rw 0 0\n"
                            "/dev/bad /fx/corrupt ext4 rw,errors=corrupt 0 0\n"
                            "odd /fx/odd ext4 sync,rw 0 0\n"
                            "other /elsewhere ext4 ro 0 0\n";
        // mkdir results are ignored, so folders left by an earlier run do no harm.
        for (const char *d : {"/fx", "/fx/gluster", "/fx/aufs", "/fx/ntfs", "/fx/ntfs2", "/fx/gvfs", "/fx/vbk",
                              "/fx/corrupt", "/fx/odd", "/elsewhere"})
            mkdir(d, 0755);
        FILE *f = fopen("/tmp/fx.mounts", "w");
        ASSERT_NE(f, nullptr);
        fputs(table, f);
        fclose(f);
        // Binding the fixture file over /proc/self/mounts makes this process's reads of that path
        // see these entries instead of the real table.
        ASSERT_EQ(mount("/tmp/fx.mounts", "/proc/self/mounts", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
        // bound_ lets TearDown unmount only when the bind succeeded, since a failed ASSERT in
        // SetUp returns early.
        bound_ = true;
    }
    void TearDown() override
    {
        if (bound_)
            umount("/proc/self/mounts");
    }
    bool bound_ = false;
};

TEST_F(FixtureTable, KindsByTypeName)
{
    // Read-only status follows the options: ro gives 2 and rw gives 1. /fx/corrupt is expected as
    // 2 although its options begin with rw; errors=corrupt is the only difference. Fuse types are
    // told apart by the part after the dot, and aufs gets no record.
    struct Row {
        const char *path;
        int kind;  // -1: no record
        int readOnly;
    } const rows[] = {
        {.path = "/fx/gluster", .kind = FS_TYPE_GLUSTERFS, .readOnly = 1},
        {.path = "/fx/aufs", .kind = -1, .readOnly = 0},
        {.path = "/fx/ntfs", .kind = FS_TYPE_NTFS, .readOnly = 2},
        {.path = "/fx/ntfs2", .kind = FS_TYPE_NTFS, .readOnly = 1},
        {.path = "/fx/gvfs", .kind = FS_TYPE_GVFS, .readOnly = 1},
        {.path = "/fx/vbk", .kind = FS_TYPE_VANTHBKPVFS, .readOnly = 1},
        {.path = "/fx/corrupt", .kind = FS_TYPE_EXT4, .readOnly = 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path);
        FS_INFO *info = nullptr;
        // A kind of -1 means no record: the call returns 0 and the output stays null.
        EXPECT_EQ(VANTFSInfoGet(r.path, &info), r.kind < 0 ? 0 : 1);
        if (r.kind < 0) {
            EXPECT_EQ(info, nullptr);
            continue;
        }
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->fsType, r.kind);
        EXPECT_EQ(info->readOnly, r.readOnly);
        VANTFSInfoFree(info);
    }
    // rgszFSTypeName is indexed by the kind codes, so the name at FS_TYPE_VANTHBKPVFS must be the
    // full fuse type string.
    EXPECT_STREQ(rgszFSTypeName[FS_TYPE_VANTHBKPVFS], "fuse.vanthbkpvfs");
}

TEST_F(FixtureTable, PathEnumFilters)
{
    // With no flags, every entry under the prefix is listed except aufs. /fx/odd, whose options
    // begin with sync, passes neither flag. /fx/corrupt counts as rw here, though its FS_INFO
    // reads as read-only. A null prefix matches every mount directory, so the RO row also picks up
    // /elsewhere.
    struct Row {
        const char *prefix;
        int flags;
        const char *expected;  // joined with ','
    } const rows[] = {
        {.prefix = "/fx/",
         .flags = 0,
         .expected = "/fx/gluster,/fx/ntfs,/fx/ntfs2,/fx/gvfs,/fx/vbk,/fx/corrupt,/fx/odd"},
        {.prefix = "/fx/",
         .flags = FS_PATH_FILTER_RW,
         .expected = "/fx/gluster,/fx/ntfs2,/fx/gvfs,/fx/vbk,/fx/corrupt"},
        {.prefix = "/fx/", .flags = FS_PATH_FILTER_RO, .expected = "/fx/ntfs"},
        {.prefix = "/fx/",
         .flags = FS_PATH_FILTER_RW | FS_PATH_FILTER_RO,
         .expected = "/fx/gluster,/fx/ntfs,/fx/ntfs2,/fx/gvfs,/fx/vbk,/fx/corrupt"},
        {.prefix = nullptr, .flags = FS_PATH_FILTER_RO, .expected = "/fx/ntfs,/elsewhere"},
        {.prefix = "/fx/g", .flags = 0, .expected = "/fx/gluster,/fx/gvfs"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.expected);
        ListPtr holder = MakeList({"first"});
        // The list is seeded with one item and released from its owner, because VANTFSPathEnum
        // takes the pointer by address and may replace it; the list is freed by hand below.
        SzList *list = holder.release();
        FS_PATH_FILTER filter{r.prefix, r.flags};
        EXPECT_EQ(VANTFSPathEnum(&filter, &list), 0);
        std::string joined;
        // Starts at 1 to skip the seeded "first" item; the check on item 0 shows that results are
        // appended after what was already there.
        for (int i = 1; i < list->count; ++i)
            joined += std::string(i > 1 ? "," : "") + VLIBCSzListGet(list, i);
        EXPECT_EQ(joined, r.expected);
        EXPECT_STREQ(VLIBCSzListGet(list, 0), "first");
        VLIBCSzListFree(list);
    }
    ListPtr holder = MakeList({});
    SzList *list = holder.release();
    EXPECT_EQ(VANTFSPathEnum(nullptr, &list), 0);
    // With no filter every entry is listed: the nine table lines less aufs give 8.
    EXPECT_EQ(list->count, 8);  // every entry of the table but aufs
    VLIBCSzListFree(list);
    SzList *none = nullptr;
    // A null list pointer is rejected with -1, even when it is passed through a valid address, and
    // so is a null address.
    EXPECT_EQ(VANTFSPathEnum(nullptr, &none), -1);
    EXPECT_EQ(VANTFSPathEnum(nullptr, nullptr), -1);
}

TEST_F(FsInfo, PathEnumOfRealVolumes)
{
    SzList *list = VLIBCSzListAlloc(1024);
    ASSERT_NE(list, nullptr);
    FS_PATH_FILTER filter{"/volume", FS_PATH_FILTER_RW};
    // Against the real table, the rw filter with prefix /volume must keep the writable ext4 and
    // btrfs volumes and drop the read-only /volume5.
    EXPECT_EQ(VANTFSPathEnum(&filter, &list), 0);
    std::string joined;
    for (int i = 0; i < list->count; ++i)
        joined += std::string(VLIBCSzListGet(list, i)) + ",";
    EXPECT_NE(joined.find("/volume2,"), std::string::npos) << joined;
    EXPECT_NE(joined.find("/volume4,"), std::string::npos) << joined;
    EXPECT_EQ(joined.find("/volume5,"), std::string::npos) << joined;  // read-only
    VLIBCSzListFree(list);
}

}  // namespace
