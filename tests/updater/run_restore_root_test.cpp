// The update run's restore block and the removal of the flash backup, at the
// appliance's paths: the eMMC images are restored only onto /dev/sda4 mounted
// at the run's mount point (judged by device numbers, never by the mount table's names),
// and the flash backup folder /var/lib/vantupdate/b@ckup stays when a restore failed or
// could not run, or while a marker of an unfinished update stands; an old "b@ckup" in the
// patch directory is never touched.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "approot_fixture.h"
#include "updater_boot.h"
#include "updater_flash_table.h"
#include "updater_run.h"
#include "updater_settings.h"
#include "updater_unfinished.h"
#include "updater_work_dir.h"

namespace {

const std::string kVolume = "/volume1";
const std::string kPatchDir = "/volume1/upd@te";
const std::string kBackupFile = "/var/lib/vantupdate/b@ckup/mtd_zImage";
// What an earlier version left in the patch directory: no run writes or removes it.
const std::string kOldBackupFile = kPatchDir + "/b@ckup/mtd_zImage";
const std::string kMarker = "/var/lib/vantupdate/update.unfinished";
const std::string kStaged = kVolume + "/VantUpgrade.tar";
// The eMMC boot partition's file system: a tmpfs of its own, bound at the run's mount point
// (UPDTBootMount), whose device numbers /dev/sda4 carries. The tmpfs outlives the block's
// unmount of the mount point.
const std::string kEmmc = "/emmc";

// A row's log line with "<mount>" standing for the run's mount point.
std::string WithMountPoint(std::string text)
{
    const size_t at = text.find("<mount>");
    return at == std::string::npos ? text : text.replace(at, 7, UPDTBootMount());
}

// The partition's files before the run, and what the install wrote over them.
struct EmmcFile {
    const char *name;
    const char *before;
    const char *installed;  // nullptr: the install leaves it
};
const EmmcFile kEmmcFiles[] = {
    {.name = "zImage", .before = "kernel of the earlier system", .installed = "kernel of the patch"},
    {.name = "rd.gz", .before = "ramdisk of the earlier system", .installed = "ramdisk of the patch"},
    {.name = "vendor", .before = "vendor data", .installed = nullptr},
    {.name = "checksum.vant", .before = "list of the earlier images", .installed = "list of the patch's images"},
};

enum class Emmc {
    None,     // nothing on the mount point
    Mounted,  // the partition at the mount point
    Covered,  // the partition, and another file system mounted over it
    Named,    // a file system whose mount-table source is "/dev/sda4", on another device
};

struct RestoreCase {
    const char *name;
    bool emmc;
    Emmc onBootmnt;
    bool group;               // -g
    bool flashSkipped;        // "noflashupdate"
    int unfinished;           // 1: the run's marker, written before the block
    bool foreignFlashMarker;  // an earlier unfinished update's marker
    const char *logged;       // a line the block logs; empty: none expected
    const char *notLogged;    // a line it must not log; empty: none
    bool incomplete;          // the run's state after the block
    bool backupKept;
    bool stagedRemoved;
    bool emmcRestored;  // every file of the partition as before the install; else as installed
};

void PrintTo(const RestoreCase &c, std::ostream *os) { *os << c.name; }

class RestoreBlock : public testing::TestWithParam<RestoreCase> {
  protected:
    void SetUp() override
    {
        APPROOT_REQUIRE();
        mkdir(kVolume.c_str(), 0755);
        ASSERT_EQ(mkdir("/var/lib", 0755) == 0 || errno == EEXIST, true);
        ASSERT_EQ(mkdir("/var/lib/vantupdate", 0700), 0);
        ASSERT_EQ(mkdir("/var/lib/vantupdate/b@ckup", 0700), 0);
        ASSERT_TRUE(approot::WriteFile(kBackupFile, "flash of the earlier system"));
        ASSERT_TRUE(approot::WriteFile(kOldBackupFile, "flash dump of an earlier version's run"));
        ASSERT_TRUE(approot::WriteFile(kStaged, "staged system"));
        snprintf(g_updtSettings.volumePath, sizeof(g_updtSettings.volumePath), "%s", kVolume.c_str());
        snprintf(g_updtSettings.patchDir, sizeof(g_updtSettings.patchDir), "%s", kPatchDir.c_str());
    }
    void TearDown() override
    {
        g_updtSettings.emmcBoot = 0;
        g_updtSettings.groupUpdate = 0;
        while (umount2(UPDTBootMount(), MNT_DETACH) == 0) {
        }
    }
};

// The partition holds the earlier files; this run's boot backup copied those of the zImage
// and rd.gz rows and the list, and the install wrote over them.
void InstalledOverBackup()
{
    mkdir(kEmmc.c_str(), 0755);
    ASSERT_EQ(mount("emmc", kEmmc.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0);
    struct stat st {};
    ASSERT_EQ(stat(kEmmc.c_str(), &st), 0);
    ASSERT_EQ(mknod("/dev/sda4", S_IFBLK | 0600, st.st_dev), 0);
    ASSERT_EQ(mkdir(UPDTBootMount(), 0755), 0);
    ASSERT_EQ(mount(kEmmc.c_str(), UPDTBootMount(), nullptr, MS_BIND, nullptr), 0);
    for (const EmmcFile &f : kEmmcFiles)
        ASSERT_TRUE(approot::WriteFile(kEmmc + "/" + f.name, f.before));
    UPDTLoadFlashTables(UpdtFlashTables::EmmcMtd);
    for (PATCHINFO &row : g_updtFlash.emmcPatch)
        row.fneedupdate = strcmp(row.part, "vendor") != 0;
    ASSERT_EQ(UPDTBootBackup(g_updtFlash.emmcPatch, g_updtFlash.emmcPatchCount), 0);
    for (const EmmcFile &f : kEmmcFiles) {
        if (f.installed) {
            ASSERT_TRUE(approot::WriteFile(kEmmc + "/" + f.name, f.installed));
        }
    }
}

TEST_P(RestoreBlock, Table)
{
    const RestoreCase &c = GetParam();
    g_updtSettings.emmcBoot = c.emmc;
    g_updtSettings.groupUpdate = c.group;
    if (c.onBootmnt == Emmc::Mounted || c.onBootmnt == Emmc::Covered)
        InstalledOverBackup();
    if (c.onBootmnt == Emmc::Covered) {
        ASSERT_EQ(mount("cover", UPDTBootMount(), "tmpfs", 0, "size=1m,mode=0755"), 0);
    }
    if (c.onBootmnt == Emmc::Named) {
        // A mount whose source is /dev/sda4 only by name.
        mkdir(UPDTBootMount(), 0755);
        ASSERT_EQ(mount("/dev/sda4", UPDTBootMount(), "tmpfs", 0, "size=1m"), 0);
    }
    if (c.unfinished || c.foreignFlashMarker) {
        ASSERT_TRUE(approot::WriteFile(kMarker, "record\t/var/lib/vantupdate/b@ckup/update.record\n"));
    }
    UpdtCommandLine cmd{};
    UpdtRunState run{};
    run.cmd = &cmd;
    run.flashSkipped = c.flashSkipped;
    run.unfinished = c.unfinished;
    run.staged.archive = true;  // the decompressed system is this run's (another run's stays)
    UPDTRestoreBlock(run);
    UPDTRemoveFlashBackup(run);

    EXPECT_EQ(run.restoreIncomplete, c.incomplete);
    EXPECT_EQ(approot::Exists(kBackupFile), c.backupKept);
    EXPECT_EQ(approot::ReadFile(kOldBackupFile), "flash dump of an earlier version's run");
    EXPECT_EQ(!approot::Exists(kStaged), c.stagedRemoved);
    if (c.logged[0] != '\0') {
        EXPECT_TRUE(approot::SyslogHas("err", WithMountPoint(c.logged))) << WithMountPoint(c.logged);
    }
    if (c.notLogged[0] != '\0') {
        EXPECT_FALSE(approot::SyslogHas("err", c.notLogged)) << c.notLogged;
    }
    // The markers go with a complete ending only, and never an earlier run's.
    EXPECT_EQ(approot::Exists(kMarker), (c.unfinished != 0 && c.incomplete) || c.foreignFlashMarker);
    if (c.onBootmnt == Emmc::Mounted || c.onBootmnt == Emmc::Covered) {
        for (const EmmcFile &f : kEmmcFiles) {
            const char *expected = c.emmcRestored || !f.installed ? f.before : f.installed;
            EXPECT_EQ(approot::ReadFile(kEmmc + "/" + f.name), expected) << f.name;
        }
        EXPECT_FALSE(approot::Exists(kEmmc + "/rd.bin")) << "the install wrote none";
    }
    if (c.onBootmnt == Emmc::Covered) {
        EXPECT_FALSE(approot::Exists(std::string(UPDTBootMount()) + "/zImage"))
            << "nothing written into the file system on top";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreBlock,
    testing::Values(
        // The mount of the eMMC boot partition reports nothing: the block looks for itself.
        RestoreCase{.name = "emmc_not_mounted",
                    .emmc = true,
                    .onBootmnt = Emmc::None,
                    .group = false,
                    .flashSkipped = false,
                    .unfinished = 0,
                    .foreignFlashMarker = false,
                    .logged = "/dev/sda4 is not mounted on <mount>: the eMMC images are not restored",
                    .notLogged = "restore of the boot images",
                    .incomplete = true,
                    .backupKept = true,
                    .stagedRemoved = true,
                    .emmcRestored = false},
        // Mounted: the eMMC restore puts the old kernel back; the rollback of an empty partition
        // list fails, so both markers and "b@ckup" stay.
        RestoreCase{.name = "emmc_mounted_restore_runs",
                    .emmc = true,
                    .onBootmnt = Emmc::Mounted,
                    .group = false,
                    .flashSkipped = false,
                    .unfinished = 1,
                    .foreignFlashMarker = false,
                    .logged = "UPDTRollBack() fail",
                    .notLogged = "is not mounted on",
                    .incomplete = true,
                    .backupKept = true,
                    .stagedRemoved = true,
                    .emmcRestored = true},
        // Another file system over the partition: nothing is written into it, nothing is
        // restored, and the backups and markers stay.
        RestoreCase{.name = "emmc_covered_restore_refused",
                    .emmc = true,
                    .onBootmnt = Emmc::Covered,
                    .group = false,
                    .flashSkipped = false,
                    .unfinished = 1,
                    .foreignFlashMarker = false,
                    .logged = "/dev/sda4 is not mounted on <mount>: the eMMC images are not restored",
                    .notLogged = "",
                    .incomplete = true,
                    .backupKept = true,
                    .stagedRemoved = true,
                    .emmcRestored = false},
        // The mount table's name alone does not make the partition.
        RestoreCase{.name = "emmc_named_only",
                    .emmc = true,
                    .onBootmnt = Emmc::Named,
                    .group = false,
                    .flashSkipped = false,
                    .unfinished = 0,
                    .foreignFlashMarker = false,
                    .logged = "/dev/sda4 is not mounted on <mount>: the eMMC images are not restored",
                    .notLogged = "",
                    .incomplete = true,
                    .backupKept = true,
                    .stagedRemoved = true,
                    .emmcRestored = false},
        RestoreCase{.name = "flash_rollback_fails",
                    .emmc = false,
                    .onBootmnt = Emmc::None,
                    .group = false,
                    .flashSkipped = false,
                    .unfinished = 1,
                    .foreignFlashMarker = false,
                    .logged = "UPDTRollBack() fail",
                    .notLogged = "eMMC",
                    .incomplete = true,
                    .backupKept = true,
                    .stagedRemoved = true,
                    .emmcRestored = false},
        // Skipped blocks count as complete: with no marker standing the flash backup folder
        // goes, the staged files stay for the caller.
        RestoreCase{.name = "skipped_for_noflashupdate",
                    .emmc = true,
                    .onBootmnt = Emmc::None,
                    .group = false,
                    .flashSkipped = true,
                    .unfinished = 0,
                    .foreignFlashMarker = false,
                    .logged = "",
                    .notLogged = "UPDTRollBack",
                    .incomplete = false,
                    .backupKept = false,
                    .stagedRemoved = false,
                    .emmcRestored = false},
        // A group update makes no backups and so writes no marker.
        RestoreCase{.name = "skipped_in_group_update",
                    .emmc = true,
                    .onBootmnt = Emmc::None,
                    .group = true,
                    .flashSkipped = false,
                    .unfinished = 0,
                    .foreignFlashMarker = false,
                    .logged = "",
                    .notLogged = "UPDTRollBack",
                    .incomplete = false,
                    .backupKept = false,
                    .stagedRemoved = false,
                    .emmcRestored = false},
        // A marker of an update that did not finish stands: its backup is kept.
        RestoreCase{.name = "earlier_unfinished_backup_kept",
                    .emmc = true,
                    .onBootmnt = Emmc::None,
                    .group = false,
                    .flashSkipped = true,
                    .unfinished = 0,
                    .foreignFlashMarker = true,
                    .logged = "keep /var/lib/vantupdate/b@ckup: the boot media are not consistent without it",
                    .notLogged = "",
                    .incomplete = false,
                    .backupKept = true,
                    .stagedRemoved = false,
                    .emmcRestored = false}),
    [](const testing::TestParamInfo<RestoreCase> &info) { return std::string(info.param.name); });

// The eMMC restore fails (this run's copy of the kernel is gone) while the flash rollback has
// nothing to restore: the block is incomplete, so the flash backup stays; what has its copy is
// back, the kernel stays as installed.
class RestoreBlockEmmcFailure : public RestoreBlock {};

TEST_F(RestoreBlockEmmcFailure, IsAnIncompleteRestore)
{
    g_updtSettings.emmcBoot = 1;
    InstalledOverBackup();
    ASSERT_EQ(unlink((kVolume + "/vantb@ckup/zImage").c_str()), 0);
    for (int i = 0; i < g_updtFlash.WorkingRows(); ++i)
        g_updtFlash.flashPatch[i].fneedupdate = 0;
    UpdtCommandLine cmd{};
    UpdtRunState run{};
    run.cmd = &cmd;
    run.partitions.reset(static_cast<FIS_ENTRY *>(calloc(1, sizeof(FIS_ENTRY))));
    ASSERT_TRUE(run.partitions);
    run.partitionCount = 1;
    UPDTRestoreBlock(run);
    UPDTRemoveFlashBackup(run);

    EXPECT_TRUE(run.restoreIncomplete);
    EXPECT_TRUE(approot::Exists(kBackupFile)) << "the flash backup went while the eMMC is not restored";
    EXPECT_EQ(approot::ReadFile(kEmmc + "/zImage"), "kernel of the patch");
    EXPECT_EQ(approot::ReadFile(kEmmc + "/rd.gz"), "ramdisk of the earlier system");
}

}  // namespace
