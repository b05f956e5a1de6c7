// The update run: start directory, patch directory, the check of the patch,
// the patch program, the flash step or its skip, the post-action, and the
// endings every run passes through (restore block, removal of the flash
// backup, release of the MTD buffer, return to the start directory, failure
// record).
#include "updater_run.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "updater_analysis.h"
#include "updater_boot.h"
#include "updater_child.h"
#include "updater_flash_backup.h"
#include "updater_flash_step.h"
#include "updater_flash_table.h"
#include "updater_flash_write.h"
#include "updater_log.h"
#include "updater_mtd_buffer.h"
#include "updater_postaction.h"
#include "updater_put_back.h"
#include "updater_state_files.h"
#include "updater_unfinished.h"
#include "updater_unfinished_text.h"
#include "vant/core.h"
#include "vant/platform.h"
#include "vant/platform/service.h"

namespace {

const char kFile[] = "updater";

constexpr const char *kCongratulations =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

// The run's exit code becomes code, its final letter letter.
void Fail(UpdtRunState &run, int code, char letter)
{
    run.code = code;
    run.letter = letter;
}

// Whether something of any kind (file, folder, link, FIFO, ...) stands at name
// in the working directory; a link counts itself, whether or not its target exists.
bool AnyEntryAt(const char *name)
{
    struct stat st;
    return lstat(name, &st) == 0;
}

// "<patch directory>/<name>": the patch directory holds at most 255
// characters, so the path is never cut.
std::string InPatchDir(const char *name) { return std::string(g_updtSettings.patchDir) + "/" + name; }

// ---- Start directory and patch directory ----

bool OpenStartDir(UpdtRunState &run)
{
    run.startDir.Reset(open(".", O_RDONLY | O_CLOEXEC));
    if (run.startDir.Valid())
        return true;
    UPDT_LOG("fail to open current directory. errno=%d, %s", errno, strerror(errno));
    Fail(run, UPDT_ERR_START_DIR, PROGRESS_ANALYSIS);
    return false;
}

// The directory part of argv[0], or "<volume>/upd@te" when it has none;
// entered, then named by its absolute path in g_updtSettings.patchDir.
bool EnterPatchDir(UpdtRunState &run, const char *argv0)
{
    memset(g_updtSettings.patchDir, 0, sizeof(g_updtSettings.patchDir));
    const char *program = argv0 ? argv0 : "";
    if (strlen(program) >= sizeof(g_updtSettings.patchDir)) {
        // A cut path would name another directory.
        UPDT_LOG("program path too long (%zu characters): %.64s...", strlen(program), program);
        Fail(run, UPDT_ERR_PATCH_DIR, PROGRESS_ANALYSIS);
        return false;
    }
    if (const char *slash = strrchr(program, '/')) {
        // "/updater" lies in "/".
        const size_t length = slash == program ? 1 : static_cast<size_t>(slash - program);
        memcpy(g_updtSettings.patchDir, program, length);
    } else {
        snprintf(g_updtSettings.patchDir, sizeof(g_updtSettings.patchDir), "%s/%s", g_updtSettings.volumePath,
                 UPDT_PATCH_FOLDER);
    }
    if (chdir(g_updtSettings.patchDir) != 0) {
        UPDT_LOG("fail to chdir, errno = %d, %s", errno, strerror(errno));
        Fail(run, UPDT_ERR_PATCH_DIR, PROGRESS_ANALYSIS);
        return false;
    }
    if (getcwd(g_updtSettings.patchDir, sizeof(g_updtSettings.patchDir)) == nullptr) {
        // Over 255 characters: no path below it could be formed whole.
        UPDT_LOG("fail to get the patch directory, errno = %d, %s", errno, strerror(errno));
        memset(g_updtSettings.patchDir, 0, sizeof(g_updtSettings.patchDir));
        Fail(run, UPDT_ERR_PATCH_DIR, PROGRESS_ANALYSIS);
        return false;
    }
    return true;
}

// ---- The check of the patch ----

bool CheckPatch(UpdtRunState &run)
{
    if (run.finishing && !run.cmd->smallUpdate) {
        // The update was let through when it began; the system its staging left may be installed
        // since, and the version rule would then keep the half-written boot media for good.
        const int code = UPDTAnalyzePatchOf(g_updtSettings.installerMode, &run.patch, false);
        if (code == 0)
            return true;
        UPDT_LOG("fail to analyze, error = %d, %s", code, strerror(errno));
        Fail(run, code, PROGRESS_ANALYSIS);
        return false;
    }
    if (run.cmd->smallUpdate) {
        if (UPDTCheckSmallUpdateUnique() == 0)
            return true;
        Fail(run, UPDT_ERR_MODEL, PROGRESS_ANALYSIS);
        return false;
    }
    if (g_updtSettings.groupUpdate)
        return true;
    const int code = UPDTAnalyzePatch(g_updtSettings.installerMode, &run.patch);
    if (code == 0)
        return true;
    UPDT_LOG("fail to analyze, error = %d, %s", code, strerror(errno));
    Fail(run, code, PROGRESS_ANALYSIS);
    return false;
}

// ---- The patch program and the flash-skip marker ----

void RunPatchProgram()
{
    if (!AnyEntryAt(UPDT_PATCH_PROGRAM))
        return;
    UPDT_LOG("%s exist, execute %s", UPDT_PATCH_PROGRAM, UPDT_PATCH_PROGRAM);
    const std::string path = InPatchDir(UPDT_PATCH_PROGRAM);
    // Also a program that could not be run or was killed by a signal (-1).
    if (UPDTRun(UPDT_FORK_TOOL, path.c_str(), g_updtSettings.patchDir, g_updtSettings.volumePath) != 0)
        UPDT_LOG("Fail to execute %s", path.c_str());
}

// ---- The flash step and the post-action ----

enum class WayOn { PostAction, Restore, Release };

WayOn FlashStep(UpdtRunState &run)
{
    UpdtFlashOutcome outcome{};
    UPDTFlashUpdate(run.bootInstallFlag, run.cmd->smallUpdate, &outcome, &run.record, run.finishing);
    run.partitions.reset(outcome.partitions);
    run.partitionCount = outcome.partitions ? outcome.partitionCount : 0;
    run.unfinished = outcome.unfinished;
    run.markerKept = outcome.newMediaStay;
    if (outcome.code != 0)
        Fail(run, outcome.code, outcome.letter);
    switch (outcome.wayOn) {
    case UPDT_FLASH_TO_POST_ACTION: return WayOn::PostAction;
    case UPDT_FLASH_TO_RESTORE: return WayOn::Restore;
    default:
        if (run.code == 0)
            Fail(run, UPDT_ERR_FLASH_SETUP, PROGRESS_FLASH);  // a failure must carry a code
        return WayOn::Release;
    }
}

// C:0, then outside a group update the recovery copy and the staging. True
// when the run goes on with its success ending.
bool PostAction(UpdtRunState &run)
{
    UPDTSetProgress(PROGRESS_POST_ACTION, 0);
    if (g_updtSettings.groupUpdate)
        return true;
    const UpdtPostActionArgs args{&run.patch,           g_updtSettings.patchDir, g_updtSettings.volumePath,
                                  run.cmd->smallUpdate, run.cmd->migrateAlways,  run.cmd->alwaysDecompress,
                                  &run.staged};
    const int code = UPDTPostAction(&args);
    if (code == 0)
        return true;
    Fail(run, code, PROGRESS_POST_ACTION);
    return false;
}

// ---- Success ending ----

void Finish(UpdtRunState &run)
{
    UPDTSetProgress(PROGRESS_POST_ACTION, 100);
    UPDT_LOG("==== Finish updater post-action ====");
    // The code stays: only the two-boot path's final lock failure (21) reaches here with one.
    run.letter = run.cmd->finalLetterS ? PROGRESS_FINISHED_S : PROGRESS_FINISHED;
    UPDTSetProgress(run.letter, 0);
    UPDT_LOG("%s", kCongratulations);
    UPDTWriteHistory(kCongratulations);
}

// ---- Restore block ----

void RestoreEmmc(UpdtRunState &run)
{
    UPDTMountEmmcBoot();
    // The mount reports nothing: a restore into the bare folder would leave
    // the partition unrestored while looking done.
    if (!UPDTEmmcBootMounted()) {
        UPDT_LOG("%s is not mounted on %s: the eMMC images are not restored", UPDT_EMMC_BOOT_DEVICE, UPDTBootMount());
        run.restoreIncomplete = true;
        return;
    }
    if (UPDTBootRestore(g_updtFlash.emmcPatch, g_updtFlash.emmcPatchCount) != 0) {
        UPDT_LOG("fail to restore the eMMC images");
        run.restoreIncomplete = true;
    }
    UPDTUmount(UPDTBootMount());
}

}  // namespace

void UPDTRestoreBlock(UpdtRunState &run)
{
    if (run.flashSkipped || g_updtSettings.groupUpdate)
        return;
    const bool recorded = !run.record.dumps.empty();
    // The rollback puts the media in between again: the marker stands over it.
    if (recorded && !run.unfinished) {
        if (UPDTMarkUnfinished(run.record) != 0) {
            // Without the marker a cut inside the rollback would leave the media in between
            // unmarked: the new media, consistent, stay, and the next run of the same patch stages.
            UPDT_LOG("no marker for the rollback: the boot media are left as the update made them");
            const std::string text = "The new boot images of the update to " + run.record.version +
                                     " stay installed: its system could not be staged, and the old images could not "
                                     "be put back without the marker. Run the same update again to stage it.";
            UPDTSetExtraMessage(text.c_str());
            fprintf(stderr, "updater: %s\n", text.c_str());
            run.restoreIncomplete = true;
            UPDTRemoveStaged(&run.staged, g_updtSettings.patchDir, g_updtSettings.volumePath);
            // A system an earlier run staged matches the media before this run, not these: its
            // list goes, so that the boot does not install it over them; its archive stays.
            const std::string list = std::string(g_updtSettings.volumePath) + "/checksum.vant";
            if (unlink(list.c_str()) != 0 && errno != ENOENT)
                UPDT_LOG("unlink %s fail [%m]", list.c_str());
            return;
        }
        run.unfinished = 1;
    }
    if (g_updtSettings.emmcBoot)
        RestoreEmmc(run);
    if (UPDTRollBack(run.partitions.get(), run.partitionCount) < 0) {
        UPDT_LOG("UPDTRollBack() fail");
        run.restoreIncomplete = true;
    }
    // Only what this run staged goes (a moved archive back into its patch folder). A system an
    // earlier run staged, whose list names it, stays: that run ended 0, so its boot media were
    // installed before its system was staged, and this rollback puts back the media as they were
    // before this run, which are those; the system still matches them and the boot installs it.
    UPDTRemoveStaged(&run.staged, g_updtSettings.patchDir, g_updtSettings.volumePath);
    // The whole boot media checked against the record (and put back where they differ).
    if (recorded)
        UPDTPutBackAndClear(run);
}

void UPDTPutBackAndClear(UpdtRunState &run)
{
    if (!run.unfinished || run.markerKept)
        return;
    std::string why;
    UpdtStuck cause = UpdtStuck::kRunAgain;
    if (UPDTPutBack(run.record, g_updtSettings.emmcBoot != 0, &why, &cause) != 0) {
        UPDT_LOG("the old boot media are not wholly back: the marker and the backups stay");
        UPDTTellUnfinished(run.record, cause, why, g_updtSettings.emmcBoot != 0);
        run.restoreIncomplete = true;
        return;
    }
    run.restoreIncomplete = false;
    if (UPDTClearUnfinished() != 0) {
        // The marker still counts as standing, over the old media: kept, and the backups with it.
        UPDTKeepUnfinished(run.record, errno, false);
        run.markerKept = true;
        return;
    }
    run.unfinished = 0;
    UPDTTellRecovered(run.record, run.finishing ? UpdtRecovered::kNotFinished : UpdtRecovered::kRolledBack);
    if (run.finishing) {
        const std::string text = "The update to " + run.record.version +
                                 " could not be finished, so the old boot media were put back from its backups. The "
                                 "box can be updated again.";
        UPDTSetExtraMessage(text.c_str());
    }
}

// ---- Removal of the flash backup ----

void UPDTRemoveFlashBackup(const UpdtRunState &run)
{
    std::string other;
    if (run.restoreIncomplete || run.unfinished || UPDTFindUnfinished(&other)) {
        // What was not restored is still only in there; the marker keeps the next run off it.
        UPDT_LOG("keep %s: the boot media are not consistent without it", UPDT_FLASH_BACKUP_DIR);
        return;
    }
    UPDTRemoveFlashBackupFolder();
}

namespace {

// ---- Release and return ----

void ReleaseAndReturn(UpdtRunState &run)
{
    if (UPDTReleaseMtdBuffer() != 0 && UPDTMtdBufferRefused(errno))
        run.code = UPDT_ERR_MTD_BUFFER;
    run.partitions.reset();
    run.partitionCount = 0;
    if (fchdir(run.startDir.Get()) != 0) {
        UPDT_LOG("fail to return to the start directory, errno = %d, %s", errno, strerror(errno));
        run.code = UPDT_ERR_RETURN_DIR;
    }
    run.startDir.Reset();
}

// ---- Failure record ----

void RecordFailure(const UpdtRunState &run)
{
    UPDTResetUpgradeReason();
    char text[64];
    snprintf(text, sizeof(text), "Failed to accomplish the update! (errno = %d)", run.code);
    UPDT_LOG("%s", text);
    UPDTWriteHistory(text);
    UPDTSetProgress(run.letter, -run.code);
}

// The marker of an unfinished update, before anything of the patch: its same patch finishes it,
// another puts the old boot media back first, a refusal ends the run with 15.
bool SettleUnfinished(UpdtRunState &run)
{
    switch (UPDTSettleUnfinished(g_updtSettings.groupUpdate != 0, run.bootInstallFlag != 0,
                                 g_updtSettings.emmcBoot != 0, &run.record)) {
    case UpdtUnfinished::kFinish:
        run.finishing = true;
        run.unfinished = 1;
        return true;
    case UpdtUnfinished::kRefused: Fail(run, UPDT_ERR_BACKUP, PROGRESS_FLASH); return false;
    default: return true;
    }
}

// From the marker and the check of the patch to the removal of the flash backup, in the patch
// directory; the release and the failure record follow in the caller.
void Road(UpdtRunState &run)
{
    if (!SettleUnfinished(run))
        return;
    WayOn way = WayOn::Release;
    if (CheckPatch(run)) {
        RunPatchProgram();
        way = WayOn::PostAction;
        if (!run.finishing && AnyEntryAt(UPDT_NO_FLASH_MARKER)) {
            UPDT_LOG("==== Skip flash update ====");
            run.flashSkipped = true;
        } else {
            way = FlashStep(run);
        }
    }
    if (way == WayOn::PostAction && PostAction(run)) {
        Finish(run);
        if (run.code != 0)
            UPDTRestoreBlock(run);
    } else if (way != WayOn::Release) {
        UPDTRestoreBlock(run);
    }
    // A failed run whose marker still stands puts the old boot media back.
    if (run.code != 0)
        UPDTPutBackAndClear(run);
    else if (run.finishing)
        UPDTTellRecovered(run.record, UpdtRecovered::kFinished);
    UPDTRemoveFlashBackup(run);
}

}  // namespace

int UPDTRunUpdate(const char *argv0, const UpdtCommandLine *cmd, int bootInstallFlag)
{
    UpdtRunState run{};
    run.cmd = cmd;
    run.bootInstallFlag = bootInstallFlag;
    run.letter = PROGRESS_ANALYSIS;
    // No text of an earlier run outlives this one's start.
    UPDTResetMessage();

    if (OpenStartDir(run)) {
        if (EnterPatchDir(run, argv0))
            Road(run);
        UPDTWorkDirRemove();
        ReleaseAndReturn(run);
        if (run.code == 0) {
            UPDTSetProgress(run.letter, 0);
            return UPDT_OK;
        }
    }
    RecordFailure(run);
    return run.code;
}

int UPDTCheckSmallUpdateUnique()
{
    SysVersionInfo sys{};
    int32_t code = 0;
    bool ok = false;
    do {
        if (UPDTGetSysInfo("/", &sys, &code) != 0)
            break;
        const std::string path = InPatchDir("VERSION");
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || (st.st_mode & 0xF100) != 0x8100 || st.st_size <= 0) {
            UPDT_LOG("the file [%s] is not exist", path.c_str());
            break;
        }
        char unique[129] = {};
        const int length = VLIBCFileGetKeyValue(path.c_str(), "unique", unique, sizeof(unique), 0);
        // 0: absent or empty; -1: unreadable, or too long for the buffer to be read whole.
        if (length <= 0) {
            UPDT_LOG("Fail to Read Patch Unique");
            break;
        }
        if (strncasecmp(sys.unique, unique, 128) != 0) {
            UPDT_LOG("Org Unique = [%s], New Unique=[%s]", sys.unique, unique);
            break;
        }
        ok = true;
    } while (false);
    if (ok)
        return 0;
    UPDT_LOG("fail to analyze smallupdate Unique");
    return -1;
}

void UPDTResetUpgradeReason()
{
    char build[16] = {};
    if (VLIBCFileGetKeyValue("/etc.defaults/VERSION", "buildnumber", build, sizeof(build), 0) < 0) {
        UPDT_LOG("Failed to get build number [%s]", VantErrText().text);
        return;
    }
    if (strcmp(build, UPDT_RESET_REASON_BUILD) != 0) {
        UPDT_LOG("No need to reset reason for v.%s ", build);
        return;
    }
    UPDT_LOG("Start reset reason for v.%s ", build);
    SzListPtr services(VLIBCSzListAlloc(1024));
    SzListPtr custom(VLIBCSzListAlloc(1024));
    if (!services || !custom) {
        UPDT_LOG("Failed to alloc list [%s]", VantErrText().text);
        return;
    }
    if (SzListUpdate(services, VANTServiceEnum) != 0) {
        UPDT_LOG("Failed to enum service [%s]", VantErrText().text);
        return;
    }
    for (int i = 0; i < services->count; ++i) {
        const char *name = VLIBCSzListGet(services.get(), i);
        if (!name || !VANTServiceIsPackage(name))
            continue;
        VLIBCSzListRemoveAll(custom.get());
        if (SzListUpdate(custom, [&](SzList **l) {
                return VANTServiceCfgConfigInfoGet(name, SERVICE_CFG_KIND_CUSTOM, l);
            }) != 0) {
            UPDT_LOG("Failed to get info of %s [%s]", name, VantErrText().text);
            continue;
        }
        const int index = VLIBCSzListFind(custom.get(), UPDT_UPGRADE_REASON);
        if (index < 0)
            continue;
        if (!VLIBCSzListRemove(custom.get(), index) ||
            VANTServiceCfgConfigInfoSet(name, SERVICE_CFG_KIND_CUSTOM, custom.get()) != 0)
            UPDT_LOG("Failed to reset %s [%s]", name, VantErrText().text);
    }
}
