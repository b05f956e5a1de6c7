// The flash step of an update run, as the run sees it: what it hands back
// (exit code, letter, the FIS directory it read, the way on) and the mount of
// the eMMC boot partition (on UPDTBootMount) that the run's restore block uses again.
#pragma once

#include "updater_run_record.h"
#include "updater_work_dir.h"
#include "vant/platform/mtd.h"

struct PATCHINFO;

inline constexpr const char *UPDT_EMMC_BOOT_DEVICE = "/dev/sda4";

// Where the run goes on after the flash step.
enum UpdtFlashWayOn : int {
    UPDT_FLASH_TO_POST_ACTION = 0,  // success, or the final lock failure (code 21)
    UPDT_FLASH_TO_RESTORE = 1,      // the flash write failed, or the fifth verification
    UPDT_FLASH_TO_RELEASE = 2,      // every other failure
};

// What the flash step hands back to the run.
struct UpdtFlashOutcome {
    int code;               // 0, or the run's exit code
    char letter;            // stage letter of a failure ('A' or 'P')
    FIS_ENTRY *partitions;  // the FIS directory as read (malloc'd, freed by the run), or null
    int partitionCount;
    UpdtFlashWayOn wayOn;
    int unfinished;     // 1 while the marker of an unfinished update that this run wrote or took over stands
    bool newMediaStay;  // the step completed, but its marker's removal is not on the disk: the new boot
                        // media, the marker and the backups stay, and nothing is put back
};

// Runs the flash step; outcome is filled on every path. bootInstallFlag: the
// two-boot-partition capability; smallUpdate: -r. record: filled with this run's record
// once its backups are made; finishing: record holds the unfinished update this run
// finishes (its marker is this run's own from the start).
void UPDTFlashUpdate(int bootInstallFlag, int smallUpdate, UpdtFlashOutcome *outcome, UpdtRunRecord *record = nullptr,
                     bool finishing = false);
// Creates the mount point (UPDTBootMount) and mounts /dev/sda4 there unless it is mounted there
// already; reports nothing (its failures are logged).
void UPDTMountEmmcBoot();
// Whether files under the mount point land on /dev/sda4 (by device numbers).
bool UPDTEmmcBootMounted();
