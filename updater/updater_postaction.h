// The post-action of an update run: the recovery copy of the patch on the
// system partition, the staging of the system archive and the packages on
// the volume, and the clean-up of the staged files.
#pragma once

#include "updater_child.h"
#include "updater_codes.h"
#include "updater_version.h"

inline constexpr const char *UPDT_RECOVERY_DIR = "/tmpRoot/.vant/patch";
inline constexpr const char *UPDT_RECOVERY_WORK_LIST = "/tmp/checksum.vant.recover";
// Decompress only when the volume's free space exceeds the need by more than this (KB).
inline constexpr long long UPDT_DECOMPRESS_MARGIN_KB = 10239;

// What the post-action takes from the run.
struct UpdtPostActionArgs {
    const PatchVersionInfo *patch;
    const char *patchDir;  // absolute; also the working directory
    const char *volume;    // volume mount point
    int smallUpdate;       // -r
    int migrateAlways;     // -i
    int alwaysDecompress;  // -x
};

// Removes the staged files from the volume; each failure is only logged.
void UPDTRemoveExtracted(const char *volume);
// Writes the one-line checksum.vant beside the staged archive; 0 or -1.
int UPDTWriteArchiveChecksum(const char *archive);
// Copies the patch's files (the working directory) with their checksum lines
// to /tmpRoot/.vant/patch on the system partition; 0 or -1.
int UPDTSystemMigrationBackup();
// Stages the system archive, the packages, the index archives and the SAS
// firmware tool on the volume; 0 or -1.
int UPDTStageUpgradeFiles(const PatchVersionInfo *patch, const char *patchDir, const char *volume,
                          int alwaysDecompress);
// The post-action after C:0, outside a group update: 0, 61 or 26.
int UPDTPostAction(const UpdtPostActionArgs *args);

// The decompression's progress value for size bytes of archive written, or -1
// when extractsize gives none (0 or less).
int UPDTDecompressProgress(long long sizeBytes, long long extractSizeKB);
