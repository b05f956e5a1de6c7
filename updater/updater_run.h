// The update run: the road from the start directory to the exit code, with
// its endings (restore block, removal of the flash backup, release of the MTD
// buffer, failure record), the small update's identity check and the reset of
// the package services' upgrade reason after a failure.
#pragma once

#include "updater_codes.h"
#include "updater_postaction.h"
#include "updater_run_record.h"
#include "updater_settings.h"
#include "updater_version.h"
#include "vant/core/owners.h"
#include "vant/platform/mtd.h"

// The patch program and the flash-skip marker, in the patch directory.
inline constexpr const char *UPDT_PATCH_PROGRAM = "updater_manutil";
inline constexpr const char *UPDT_NO_FLASH_MARKER = "noflashupdate";
// The patch directory when argv[0] names none: "<volume>/upd@te".
inline constexpr const char *UPDT_PATCH_FOLDER = "upd@te";
// Build whose failed runs take "vantos-upgrade" out of the package services' "custom" lists.
inline constexpr const char *UPDT_RESET_REASON_BUILD = "7135";
inline constexpr const char *UPDT_UPGRADE_REASON = "vantos-upgrade";

// The state of one run, handed to every step: what the run has reached and
// what the endings must undo or report.
struct UpdtRunState {
    // Inputs.
    const UpdtCommandLine *cmd;
    int bootInstallFlag;  // the two-boot-partition capability
    // Result so far.
    int code;     // 0 while nothing has failed
    char letter;  // stage letter of the final progress line
    // What the steps have done.
    VLIBIFd startDir;                  // the working directory at the start
    PatchVersionInfo patch;            // filled by the analysis
    bool flashSkipped;                 // the patch holds "noflashupdate"
    VLIBIOwned<FIS_ENTRY> partitions;  // the FIS directory read by the flash step
    int partitionCount;
    bool restoreIncomplete;  // a restore of the restore block failed or could not run
    int unfinished;          // 1 while the marker of an unfinished update this run wrote or took over stands
    bool markerKept;         // the media are consistent, but the marker's removal was not on the disk: the
                             // marker stands again over them with every backup, and nothing is put back
    bool finishing;          // this run finishes an unfinished update of the same patch
    UpdtRunRecord record;    // the record of this run's backups, or of the update it finishes
    UpdtStaged staged;       // what this run's staging put on the volume
};

// Runs the update: the exit code (0, or the code of the step that failed).
int UPDTRunUpdate(const char *argv0, const UpdtCommandLine *cmd, int bootInstallFlag);

// The restore block: on an eMMC system the boot images (only when /dev/sda4 is
// mounted at UPDTBootMount), the flash partitions from the run's partition
// list, and the removal of what this run staged (updater_postaction.h). Nothing when the patch skipped
// the flash step or in a group update. A restore that fails or cannot run
// marks the run's state.
void UPDTRestoreBlock(UpdtRunState &run);
// While this run's marker stands: puts the old boot media back from the run's record (every
// backup checked, everything read back) and clears the marker when all of it matched; else
// the marker and the backups stay and the run's state says the restore is incomplete.
void UPDTPutBackAndClear(UpdtRunState &run);
// Removes the flash backup folder once no marker stands, unless a restore left the
// backups the only copy of the old boot media.
void UPDTRemoveFlashBackup(const UpdtRunState &run);

// Small update (-r): the patch's "unique" must equal the running system's
// (letter case aside). 0, or -1 (logged).
int UPDTCheckSmallUpdateUnique();

// After a failed run on build 7135: removes "vantos-upgrade" from the "custom"
// list of every package service; on other builds only logs.
void UPDTResetUpgradeReason();
