// The flash step of an update run: the working tables, the MTD buffer
// reserve, the patch's boot-loader script, then the two-boot-partition path,
// or the eMMC step followed by the MTD step, or the MTD step alone, with the
// progress value after each and the exit code of each failure.
#include "updater_flash_step.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updater_boot.h"
#include "updater_child.h"
#include "updater_codes.h"
#include "updater_flash_plan.h"
#include "updater_flash_write.h"
#include "updater_log.h"
#include "updater_mtd_buffer.h"
#include "updater_run_backups.h"
#include "updater_settings.h"
#include "updater_state_files.h"
#include "updater_unfinished.h"
#include "vant/core/file.h"
#include "vant/core/owners.h"
#include "vant/core/wait.h"
#include "vant/platform/boot.h"

namespace {

const char kFile[] = "updater";

constexpr const char *kBootloaderScript = "uboot_do_upd.sh";
constexpr const char *kBootloaderStep = "VANTRedBootUpdCheckAndApply";
constexpr int kTwoBootVerifyAttempts = 5;
// Between unmounting the boot partition and mounting it again for the read-back.
constexpr time_t kTwoBootSettleSeconds = 5;

// One run of the step: what it hands back and the progress letter "P" writes.
class FlashStep {
  public:
    explicit FlashStep(UpdtFlashOutcome *outcome) : out_(outcome)
    {
        *out_ = UpdtFlashOutcome{UPDT_OK, PROGRESS_FLASH, nullptr, 0, UPDT_FLASH_TO_POST_ACTION, 0, false};
    }
    void Progress(int value) { UPDTSetProgress(PROGRESS_FLASH, value); }
    void Fail(int code, UpdtFlashWayOn wayOn = UPDT_FLASH_TO_RELEASE, char letter = PROGRESS_FLASH)
    {
        out_->code = code;
        out_->letter = letter;
        out_->wayOn = wayOn;
    }
    // Every backup of the run, its record and its marker, before the first change.
    bool MakeBackups(UpdtRunRecord &record, const FIS_ENTRY *rows, int count, PATCHINFO *emmcRows, int emmcCount,
                     bool progress)
    {
        if (!UPDTMakeRunBackups(record, rows, count, emmcRows, emmcCount, progress))
            return false;
        out_->unfinished = 1;
        return true;
    }
    // The marker of the unfinished update this run finishes is this run's own from now on.
    void TakeOverUnfinished() { out_->unfinished = 1; }
    // The boot media are consistent again. A removal that is not on the disk leaves the marker
    // standing: it is written again over the new media, which stay.
    bool ClearUnfinished(const UpdtRunRecord &record)
    {
        if (out_->unfinished && UPDTClearUnfinished() != 0) {
            UPDTKeepUnfinished(record, errno, true);
            out_->newMediaStay = true;
            return false;
        }
        out_->unfinished = 0;
        return true;
    }
    void HandPartitions(VLIBIOwned<FIS_ENTRY> rows, int count)
    {
        out_->partitions = rows.release();
        out_->partitionCount = count;
    }

  private:
    UpdtFlashOutcome *out_;
};

// The working tables of this platform's path, copied from the built-in ones.
void LoadTables(int twoBoot, bool emmc)
{
    if (twoBoot) {
        UPDTLoadFlashTables(UpdtFlashTables::TwoBoot);
        UPDT_LOG("The VantBoot partitions exist.");
        return;
    }
    UPDTLoadFlashTables(emmc ? UpdtFlashTables::EmmcMtd : UpdtFlashTables::Mtd);
    if (emmc)
        UPDT_LOG("The Emmc exist.");
    UPDT_LOG("This is tessel, gszDevMtdPartition=[%s]", gszDevMtdPartition);
}

// The patch's boot-loader script, run by /bin/sh from the patch
// directory and waited for. Its exit status is its own business; a shell that
// cannot be started, or dies by a signal, may have left the boot loader half
// written. group: -g, handed on to the script. 0 or -1.
int RunBootloaderScript(bool group)
{
    if (access(kBootloaderScript, F_OK) != 0) {
        UPDT_LOG_STEP(kBootloaderStep, " Skip bootloader update, no %s exists", kBootloaderScript);
        return 0;
    }
    const int status = group ? UPDTRun(UPDT_FORK_TOOL_IN_CWD, "/bin/sh", kBootloaderScript, "-g")
                             : UPDTRun(UPDT_FORK_TOOL_IN_CWD, "/bin/sh", kBootloaderScript);
    if (status < 0) {
        UPDT_LOG_STEP(kBootloaderStep, "Execute /bin/sh %s%s Error", kBootloaderScript, group ? " -g" : "");
        UPDT_LOG("fail to check if the uboot update is needed");
        return -1;
    }
    return 0;
}

// The mount point, in the run's private folder: made here when missing, and
// taken only as a folder of root's (or the caller's) that no one else may write.
bool MountPointReady()
{
    if (mkdir(UPDTBootMount(), 0755) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return lstat(UPDTBootMount(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether the mount point is a bare folder: nothing is mounted on it.
bool MountPointBare()
{
    struct stat dir {};
    struct stat parent {};
    return stat(UPDTBootMount(), &dir) == 0 && stat("/tmp", &parent) == 0 && dir.st_dev == parent.st_dev;
}

// The second boot partition under the boot lock, on the run's mount point, where the boot
// images' functions work: flag 1 mounts it, 0 unmounts it. 0 or -1.
int SecondBoot(int flag) { return VANTBootPartitionMountOn(nullptr, UPDTBootMount(), flag); }

// Boot images as files on the second boot partition, under the boot lock: the
// flash table holds the boot rows. group: no backup and no restore.
void TwoBootPartitionPath(FlashStep &step, UpdtFlashState &flash, int smallUpdate, bool group)
{
    PATCHINFO *rows = flash.flashPatch;
    const int count = flash.flashPatchCount;
    if (SecondBoot(1) != 0) {
        UPDT_LOG("fail to unlock boot partition");
        return step.Fail(UPDT_ERR_VERIFY);
    }
    step.Progress(10);
    if (VANTBootInitPatch(rows, count) != 0) {
        UPDT_LOG("fail to initialize patch info");
        SecondBoot(0);
        return step.Fail(UPDT_ERR_FLASH_SETUP);
    }
    step.Progress(30);
    if (!group && UPDTBootBackup(rows, count) != 0) {
        UPDT_LOG("failed to backup images");
        SecondBoot(0);
        return step.Fail(UPDT_ERR_BACKUP);
    }
    step.Progress(40);
    for (int attempt = 0;;) {
        if (UPDTBootInstall(rows, count, smallUpdate) != 0) {
            UPDT_LOG("failed to install images");
            if (!group)
                UPDTBootRestore(rows, count);
            SecondBoot(0);
            return step.Fail(UPDT_ERR_BOOT_INSTALL);
        }
        step.Progress(60);
        if (smallUpdate)
            break;
        // Read back from the device, not from the page cache of this mount.
        SecondBoot(0);
        const timespec settle{kTwoBootSettleSeconds, 0};
        VLIBCWait(&settle);
        if (SecondBoot(1) != 0) {
            UPDT_LOG("fail to unlock boot partition");
            return step.Fail(UPDT_ERR_VERIFY);
        }
        if (VANTBootVerifyPatch(UPDTBootMount()) == 0)
            break;
        UPDT_LOG("failed to verify images, retry %d", attempt);
        if (group) {
            SecondBoot(0);
            return step.Fail(UPDT_ERR_VERIFY);
        }
        if (++attempt >= kTwoBootVerifyAttempts) {
            SecondBoot(0);
            return step.Fail(UPDT_ERR_VERIFY, UPDT_FLASH_TO_RESTORE);
        }
    }
    step.Progress(70);
    if (SecondBoot(0) != 0) {
        UPDT_LOG("fail to lock boot partition");
        step.Fail(UPDT_ERR_VERIFY, UPDT_FLASH_TO_POST_ACTION);
    }
    step.Progress(80);
    step.Progress(100);
    UPDT_LOG("==== Finish flash update ====");
}

// The backups of this run and its record: made by a new run before its first
// change, or the kept ones of the unfinished update this run finishes.
struct Backups {
    bool resume = false;    // finishing an unfinished update from its kept backups
    UpdtRunRecord &record;  // this run's record, or the kept one
};

// Boot images as files on the eMMC boot partition, by the eMMC table. group: no
// backup and no restore. false when the step failed.
bool EmmcStep(FlashStep &step, UpdtFlashState &flash, int smallUpdate, bool group, Backups &backups,
              const FIS_ENTRY *fis, int fisCount)
{
    PATCHINFO *rows = flash.emmcPatch;
    const int count = flash.emmcPatchCount;
    UPDTMountEmmcBoot();
    if (!UPDTEmmcBootMounted()) {
        // The bare folder would take the images and pass as an updated partition.
        UPDT_LOG("%s is not mounted on %s", UPDT_EMMC_BOOT_DEVICE, UPDTBootMount());
        step.Fail(UPDT_ERR_VERIFY);
        return false;
    }
    // From here every way out of the step unmounts the partition.
    VLIBIMountGuard mounted(UPDTBootMount(), UPDTUmount);
    // In a group update no backup exists: a restore could only lose images. The marker stays:
    // the run's end puts back and checks the whole boot media before it goes.
    auto restore = [&] {
        if (group)
            UPDT_LOG("no backup of the boot images in a group update: nothing restored");
        else if (!UPDTEmmcBootMounted())
            UPDT_LOG("%s is not mounted on %s: the eMMC images are not restored", UPDT_EMMC_BOOT_DEVICE,
                     UPDTBootMount());
        else
            UPDTBootRestore(rows, count);
    };
    step.Progress(10);
    if (VANTBootInitPatch(rows, count) != 0) {
        UPDT_LOG("Fail to initialize patch info");
        step.Fail(UPDT_ERR_FLASH_SETUP);
        return false;
    }
    step.Progress(20);
    // Every backup of the run (the flash dumps too), its record and its marker come
    // before the install, the first change.
    if (backups.resume) {
        if (!UPDTKeptBackupsIntact(backups.record, fis, fisCount)) {
            UPDT_LOG("failed to backup images");
            step.Fail(UPDT_ERR_BACKUP);
            return false;
        }
    } else if (!group && !step.MakeBackups(backups.record, fis, fisCount, rows, count, false)) {
        UPDT_LOG("failed to backup images");
        step.Fail(UPDT_ERR_BACKUP);
        return false;
    }
    // The boot loader's script changes what the backups and the marker cover.
    if (RunBootloaderScript(group) != 0) {
        step.Fail(UPDT_ERR_FLASH_SETUP);
        return false;
    }
    step.Progress(30);
    if (UPDTBootInstall(rows, count, smallUpdate) != 0) {
        UPDT_LOG("failed to install images");
        restore();
        step.Fail(UPDT_ERR_BOOT_INSTALL);
        return false;
    }
    step.Progress(40);
    if (VANTBootVerifyPatch(UPDTBootMount()) != 0) {
        UPDT_LOG("failed to verify images");
        restore();
        step.Fail(UPDT_ERR_VERIFY);
        return false;
    }
    step.Progress(50);
    return true;
}

// The MTD plan: the FIS directory read and the images planned against it.
// On an eMMC system it runs before the eMMC step, so that a flash that cannot
// take the patch is refused while nothing has changed. fisDevice: the device of
// the FIS directory. false when it failed.
bool MtdPlan(FlashStep &step, const char *fisDevice, bool afterEmmc, const Backups &backups, const FIS_ENTRY **rowsOut,
             int *countOut)
{
    // A run that finishes an unfinished update plans from the directory as it was
    // before that update, never from the flash's, which may be half rewritten.
    const std::vector<FIS_ENTRY> &kept = backups.record.directory;
    int end = backups.resume ? static_cast<int>(kept.size() * sizeof(FIS_ENTRY)) : 0;
    if (!backups.resume && (VANTMTDGetPartitionInfo(fisDevice, nullptr, 0, &end) < 0 || end <= 0)) {
        UPDT_LOG("fail to get partition info");
        step.Fail(UPDT_ERR_READ_FIS);
        return false;
    }
    VLIBIOwned<FIS_ENTRY> block(static_cast<FIS_ENTRY *>(malloc(static_cast<size_t>(end))));
    if (!block) {
        const int err = errno;
        UPDT_LOG("malloc fail, errno = %d, %s", err, strerror(err));
        step.Fail(UPDT_ERR_VERIFY);
        return false;
    }
    int count = static_cast<int>(kept.size());
    if (backups.resume)
        memcpy(static_cast<void *>(block.get()), kept.data(), static_cast<size_t>(end));
    else
        count = VANTMTDGetPartitionInfo(fisDevice, block.get(), end, &end);
    const FIS_ENTRY *rows = block.get();
    step.HandPartitions(std::move(block), count < 0 ? 0 : count);
    // A directory without entries plans nothing: as unreadable as a failed read.
    if (count <= 0) {
        UPDT_LOG("fail to get partition info");
        step.Fail(UPDT_ERR_READ_FIS);
        return false;
    }
    UPDT_LOG("number of partitions = [%d]", count);
    for (int i = 0; i < count; ++i) {
        UPDT_LOG("[%.16s]  0x%08X  0x%08X  0x%08X\n", rows[i].name, rows[i].flash_base, rows[i].size,
                 rows[i].data_length);
    }

    if (!afterEmmc)
        step.Progress(10);
    if (UPDTInitPatchInfo(rows, count) != 0) {
        UPDT_LOG("fail to initialize patch info ");
        step.Fail(UPDT_ERR_FLASH_SETUP);
        return false;
    }
    if (backups.resume && !UPDTSamePlanAsRecorded(backups.record)) {
        UPDT_LOG("the plan of this run is not the recorded one: the unfinished update is not finished");
        step.Fail(UPDT_ERR_BACKUP);
        return false;
    }
    *rowsOut = rows;
    *countOut = count;
    return true;
}

// The images into the MTD flash partitions of the FIS directory, as
// planned. afterEmmc: the eMMC step ran before (its progress values lie higher);
// group: no backup.
void MtdWrite(FlashStep &step, bool afterEmmc, bool group, Backups &backups, const FIS_ENTRY *rows, int count)
{
    if (afterEmmc)
        step.Progress(60);
    step.Progress(afterEmmc ? 70 : 20);
    if (!group) {
        // After an eMMC step, or when finishing an unfinished update, the dumps are
        // made and recorded already: each is checked against its record instead.
        bool ok = false;
        if (afterEmmc)
            ok = UPDTKeptDumpsIntact(backups.record, true);
        else if (backups.resume)
            ok = UPDTCheckFlashLines(rows, count) == 0 && UPDTKeptDumpsIntact(backups.record, true);
        else
            ok = step.MakeBackups(backups.record, rows, count, nullptr, 0, true);
        if (!ok) {
            UPDT_LOG("fail to backup old patch info ");
            return step.Fail(UPDT_ERR_BACKUP);
        }
    }
    if (!afterEmmc && RunBootloaderScript(group) != 0)
        return step.Fail(UPDT_ERR_FLASH_SETUP);
    step.Progress(afterEmmc ? 80 : 60);
    // Every entry the write rewrites must stand in the directory, whatever a cut left there.
    if (backups.resume && UPDTRewriteOldDirectory(rows, count) != 0) {
        UPDT_LOG("fail to patch new binaries!!");
        return step.Fail(UPDT_ERR_FLASH_WRITE, UPDT_FLASH_TO_RESTORE);
    }
    if (UPDTDoPatch(rows, count) != 0) {
        UPDT_LOG("fail to patch new binaries!!");
        return step.Fail(UPDT_ERR_FLASH_WRITE, UPDT_FLASH_TO_RESTORE);
    }
    step.Progress(100);
    // Both media are new and consistent again: the marker goes before anything else happens.
    if (!step.ClearUnfinished(backups.record)) {
        UPDT_LOG("the marker of this update could not be removed: the new boot media stay");
        return step.Fail(UPDT_ERR_FLASH_WRITE);
    }
    UPDT_LOG("==== Finish flash update ====");
}

}  // namespace

void UPDTMountEmmcBoot()
{
    if (!MountPointReady()) {
        UPDT_LOG("Fail to make directory [%s]", UPDTBootMount());
        return;
    }
    if (UPDTEmmcBootMounted()) {
        UPDT_LOG("root [%s] is already mounted on [%s]", UPDT_EMMC_BOOT_DEVICE, UPDTBootMount());
        return;
    }
    if (!MountPointBare()) {
        // Another file system hides the mount point: the boot partition is not stacked over it,
        // and the callers' check finds it unreachable.
        UPDT_LOG("[%s] holds another file system: %s is not mounted there", UPDTBootMount(), UPDT_EMMC_BOOT_DEVICE);
        return;
    }
    UpdtLine mountCommand(UPDT_SHORT_SHELL_LINE_SIZE);
    mountCommand.Text("/bin/mount  ").Text(UPDT_EMMC_BOOT_DEVICE).Text(" ").Quoted(UPDTBootMount());
    if (UPDTShellStatus(mountCommand) != 0)
        UPDT_LOG("Fail to mount volume [%s] on [%s]", UPDT_EMMC_BOOT_DEVICE, UPDTBootMount());
}

void UPDTFlashUpdate(int bootInstallFlag, int smallUpdate, UpdtFlashOutcome *outcome, UpdtRunRecord *record,
                     bool finishing)
{
    if (!outcome)
        return;
    FlashStep step(outcome);
    UpdtRunRecord scratch;
    const bool group = g_updtSettings.groupUpdate != 0;
    const bool emmc = g_updtSettings.emmcBoot != 0;
    UpdtFlashState &flash = g_updtFlash;
    UPDT_LOG("==== Start flash update ====");
    LoadTables(bootInstallFlag, emmc);
    UPDTSetProgress(PROGRESS_ANALYSIS, 10);

    if (UPDTReserveMtdBuffer() != 0 && UPDTMtdBufferRefused(errno))
        return step.Fail(UPDT_ERR_MTD_BUFFER, UPDT_FLASH_TO_RELEASE, PROGRESS_ANALYSIS);
    step.Progress(0);

    // A run that finishes an unfinished update works from its record and kept backups.
    Backups backups{finishing, record != nullptr ? *record : scratch};
    if (finishing) {
        step.TakeOverUnfinished();
        UPDTUseKeptDumps(backups.record.flashBackup, backups.record.dumps);
        for (const UpdtRecordRow &row : backups.record.rows) {
            if (row.file == UPDT_BOOTLOADER_IMAGE)
                flash.bootLoaderSource = row.source == "image" ? UPDT_SOURCE_IMAGE : UPDT_SOURCE_KEPT;
        }
    }

    if (bootInstallFlag) {
        if (RunBootloaderScript(group) != 0)
            return step.Fail(UPDT_ERR_FLASH_SETUP);
        return TwoBootPartitionPath(step, flash, smallUpdate, group);
    }
    const FIS_ENTRY *rows = nullptr;
    int count = 0;
    if (!MtdPlan(step, flash.devMtdPartition, emmc, backups, &rows, &count))
        return;
    if (emmc && !EmmcStep(step, flash, smallUpdate, group, backups, rows, count))
        return;
    MtdWrite(step, emmc, group, backups, rows, count);
}

bool UPDTEmmcBootMounted()
{
    // By device numbers, not by the mount table's names: what counts is where files
    // written under the mount point land.
    struct stat dir {};
    struct stat dev {};
    return stat(UPDTBootMount(), &dir) == 0 && stat(UPDT_EMMC_BOOT_DEVICE, &dev) == 0 && S_ISBLK(dev.st_mode) &&
           dir.st_dev == dev.st_rdev;
}
