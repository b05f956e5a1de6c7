// The update run's restore block and the removal of the flash backup, at the
// appliance's paths: the eMMC images are restored only onto /dev/sda4 mounted
// at /tmp/bootmnt, and "b@ckup" stays when a restore failed or could not run.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "approot_fixture.h"
#include "updater.h"
#include "updater_boot.h"
#include "updater_flash_plan.h"
#include "updater_flash_step.h"
#include "updater_run.h"

namespace {

const std::string kVolume = "/volume1";
const std::string kPatchDir = "/volume1/upd@te";
const std::string kBackupFile = kPatchDir + "/b@ckup/mtd_zImage";
const std::string kStaged = kVolume + "/VantUpgrade.tar";
// A second view of the eMMC boot partition: it outlives the block's unmount of /tmp/bootmnt.
const std::string kEmmcView = "/tmp/emmcview";

// The partition's files before the run, and what the install wrote over them.
struct EmmcFile {
    const char *name;
    const char *before;
    const char *installed;  // nullptr: the install leaves it
};
const EmmcFile kEmmcFiles[] = {
    {"zImage", "kernel of the earlier system", "kernel of the patch"},
    {"rd.gz", "ramdisk of the earlier system", "ramdisk of the patch"},
    {"vendor", "vendor data", nullptr},
    {"checksum.vant", "list of the earlier images", "list of the patch's images"},
};

// /dev/sda4 at /tmp/bootmnt (as the mount table shows the eMMC boot partition)
// holding the earlier images; the run's backup of the zImage and rd.gz rows,
// then the install's new contents over them.
void BackedUpThenInstalled()
{
    mkdir(kEmmcView.c_str(), 0755);
    mkdir(UPDT_BOOT_MOUNT, 0755);
    ASSERT_EQ(mount("/dev/sda4", kEmmcView.c_str(), "tmpfs", 0, "size=1m"), 0);
    for (const EmmcFile &f : kEmmcFiles)
        ASSERT_TRUE(approot::WriteFile(kEmmcView + "/" + f.name, f.before));
    ASSERT_EQ(mount(kEmmcView.c_str(), UPDT_BOOT_MOUNT, nullptr, MS_BIND, nullptr), 0);
    memcpy(g_rgUpdtEmmcPatch, g_rgUpdtBootPatchTemplate, sizeof(g_rgUpdtBootPatchTemplate));
    g_iUpdtEmmcPatchCount = UPDT_BOOT_PATCH_COUNT;
    for (PATCHINFO &row : g_rgUpdtEmmcPatch)
        row.fneedupdate = strcmp(row.part, "vendor") != 0;
    ASSERT_EQ(UPDTBootBackup(g_rgUpdtEmmcPatch, g_iUpdtEmmcPatchCount), 0);
    for (const EmmcFile &f : kEmmcFiles) {
        if (f.installed) {
            ASSERT_TRUE(approot::WriteFile(kEmmcView + "/" + f.name, f.installed));
        }
    }
}

struct RestoreCase {
    const char *name;
    bool emmc;
    bool sda4OnBootmnt;     // /dev/sda4 is mounted at /tmp/bootmnt
    bool group;             // -g
    bool flashSkipped;      // "noflashupdate"
    const char *logged;     // a line the block logs; empty: none expected
    const char *notLogged;  // a line it must not log; empty: none
    bool backupKept;
    bool stagedRemoved;
};

void PrintTo(const RestoreCase &c, std::ostream *os) { *os << c.name; }

class RestoreBlock : public testing::TestWithParam<RestoreCase> {
  protected:
    void SetUp() override
    {
        APPROOT_REQUIRE();
        mkdir(kVolume.c_str(), 0755);
        ASSERT_TRUE(approot::WriteFile(kBackupFile, "flash of the earlier system"));
        ASSERT_TRUE(approot::WriteFile(kStaged, "staged system"));
        snprintf(g_szUpdtVolumePath, sizeof(g_szUpdtVolumePath), "%s", kVolume.c_str());
        snprintf(g_szUpdtPatchDir, sizeof(g_szUpdtPatchDir), "%s", kPatchDir.c_str());
    }
    void TearDown() override
    {
        g_blUpdtEmmcBoot = 0;
        g_blUpdtGroupUpdate = 0;
        umount2("/tmp/bootmnt", MNT_DETACH);
        umount2(kEmmcView.c_str(), MNT_DETACH);
    }
};

TEST_P(RestoreBlock, Table)
{
    const RestoreCase &c = GetParam();
    g_blUpdtEmmcBoot = c.emmc;
    g_blUpdtGroupUpdate = c.group;
    if (c.sda4OnBootmnt)
        BackedUpThenInstalled();
    UpdtCommandLine cmd{};
    UpdtRunState run{};
    run.cmd = &cmd;
    run.flashSkipped = c.flashSkipped;
    UPDTRestoreBlock(run);
    UPDTRemoveFlashBackup(run);

    EXPECT_EQ(run.restoreIncomplete, c.backupKept);
    EXPECT_EQ(approot::Exists(kBackupFile), c.backupKept);
    EXPECT_EQ(!approot::Exists(kStaged), c.stagedRemoved);
    if (c.logged[0] != '\0') {
        EXPECT_TRUE(approot::SyslogHas("err", c.logged));
    }
    if (c.notLogged[0] != '\0') {
        EXPECT_FALSE(approot::SyslogHas("err", c.notLogged));
    }
    if (c.backupKept) {
        EXPECT_TRUE(approot::SyslogHas("err", "keep /volume1/upd@te/b@ckup: the old flash was not fully restored"));
    }
    if (c.sda4OnBootmnt) {
        // Every file of the partition as it was before the install, and the partition unmounted.
        for (const EmmcFile &f : kEmmcFiles)
            EXPECT_EQ(approot::ReadFile(kEmmcView + "/" + f.name), f.before) << f.name;
        EXPECT_FALSE(approot::Exists(std::string(UPDT_BOOT_MOUNT) + "/zImage"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreBlock,
    testing::Values(
        // The mount of the eMMC boot partition reports nothing: the block looks for itself.
        RestoreCase{"emmc_not_mounted", true, false, false, false,
                    "/dev/sda4 is not mounted on /tmp/bootmnt: the eMMC images are not restored",
                    "restore of the boot images", true, true},
        // Mounted: the eMMC images come back; the rollback of an empty partition list fails.
        RestoreCase{"emmc_mounted_restore_runs", true, true, false, false, "UPDTRollBack() fail", "is not mounted on",
                    true, true},
        RestoreCase{"flash_rollback_fails", false, false, false, false, "UPDTRollBack() fail", "eMMC", true, true},
        // Skipped blocks count as complete: "b@ckup" goes, the staged files stay for the caller.
        RestoreCase{"skipped_for_noflashupdate", true, false, false, true, "", "UPDTRollBack", false, false},
        RestoreCase{"skipped_in_group_update", true, false, true, false, "", "UPDTRollBack", false, false}),
    [](const testing::TestParamInfo<RestoreCase> &info) { return std::string(info.param.name); });

}  // namespace
