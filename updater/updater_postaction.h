// The post-action of an update run: the recovery copy of the patch on the
// system partition, the staging of the system archive and the packages on
// the volume (updater_staging.h), and the clean-up of the staged files
// (updater_staged_archive.h).
#pragma once

#include "updater_child.h"
#include "updater_codes.h"
#include "updater_staging.h"
#include "updater_version.h"

inline constexpr const char *UPDT_RECOVERY_DIR = "/tmpRoot/.vant/patch";
inline constexpr const char *UPDT_RECOVERY_WORK_LIST = "/tmp/checksum.vant.recover";

// What the post-action takes from the run.
struct UpdtPostActionArgs {
    const PatchVersionInfo *patch;
    const char *patchDir;  // absolute; also the working directory
    const char *volume;    // volume mount point
    int smallUpdate;       // -r
    int migrateAlways;     // -i
    int alwaysDecompress;  // -x
    UpdtStaged *staged;    // filled with what the staging put on the volume (may be null)
};

// Copies the patch's files (the working directory) with their checksum lines
// to /tmpRoot/.vant/patch on the system partition; 0 or -1.
int UPDTSystemMigrationBackup();
// The post-action after C:0, outside a group update: 0, 61 or 26.
int UPDTPostAction(const UpdtPostActionArgs *args);
