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

// What a run's staging put on the volume, so that the run's failure takes back that and nothing
// else: a system another run staged, whose list names it, is not this run's to remove.
struct UpdtStaged {
    bool archive;   // a system archive with its list: VantUpgrade.tar.gz or VantUpgrade.tar
    bool moved;     // the archive is the patch's hda1.tgz moved (the patch's only copy): it goes back
    bool packages;  // VantUpgradePackages, moved from the patch
    bool indexdb;   // VantUpgradeIndexdb.txz
    bool hdpack;    // VantUpgradeVanthdpackImg.txz
    bool tool;      // sas_fw_upgrade_tool
};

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

// Removes the staged files from the volume; each failure is only logged.
void UPDTRemoveExtracted(const char *volume);
// Takes back what a run's staging put on the volume (staged, then cleared): the list first, a moved
// archive into the patch folder as hda1.tgz (set aside on the volume as hda1.tgz when it cannot go
// back, never removed), a decompressed one and the moved extras removed. Failures are logged.
void UPDTRemoveStaged(UpdtStaged *staged, const char *patchDir, const char *volume);
// Writes the one-line checksum.vant beside the staged archive; 0 or -1.
int UPDTWriteArchiveChecksum(const char *archive);
// Copies the patch's files (the working directory) with their checksum lines
// to /tmpRoot/.vant/patch on the system partition; 0 or -1.
int UPDTSystemMigrationBackup();
// Stages the system archive, the packages, the index archives and the SAS
// firmware tool on the volume; 0 or -1. A failure leaves nothing of its own staged (a moved archive
// back in the patch folder); staged, when given, says what a success put there.
int UPDTStageUpgradeFiles(const PatchVersionInfo *patch, const char *patchDir, const char *volume, int alwaysDecompress,
                          UpdtStaged *staged = nullptr);
// The post-action after C:0, outside a group update: 0, 61 or 26.
int UPDTPostAction(const UpdtPostActionArgs *args);

// The decompression's progress value for size bytes of archive written, or -1
// when extractsize gives none (0 or less).
int UPDTDecompressProgress(long long sizeBytes, long long extractSizeKB);
