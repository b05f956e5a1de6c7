// The patch analysis: whether the patch in the working directory may be
// applied to this machine (version records, system partition size, model
// identity, volume space for old systems, the system installed on the disk in
// installer mode), and the volume space walk that the pre-check shares.
#pragma once

#include <cstdint>

#include "updater_codes.h"
#include "updater_version.h"

// The system partition must hold more than the patch's extractsize plus this (KB).
inline constexpr int64_t UPDT_SYS_PARTITION_MARGIN_KB = 10239;
// Running builds up to this one need room on an internal volume for the packages.
inline constexpr int32_t UPDT_LAST_BUILD_WITH_VOLUME_TEST = 7277;

// 0 when the patch in the working directory may be applied, else the run's
// exit code (5, 6, 7, 8, 9, 10, 12, 13, 16 or 20). patch is zeroed and filled
// from the patch's VERSION. installer: installer mode, where every return
// unmounts /tmpRoot and the system installed on the disk is checked too.
int UPDTAnalyzePatch(int installer, PatchVersionInfo *patch);
// The same; versionRule false leaves the version rule out (a run that finishes an update the
// rule let through when it began).
int UPDTAnalyzePatchOf(int installer, PatchVersionInfo *patch, bool versionRule);
// 1 when the system partition holds more than extractSizeKB + 10239 KB; 0 when
// it does not or cannot be measured.
int UPDTCheckSysPartitionSize(int64_t extractSizeKB);
// 1 when partition 1 of /dev/sda, of this many sectors, is a growable system
// partition (partition 3 starts late enough and the size is a known one), else 0.
int UPDTIsSysPartitionResizable(int64_t sectors);

// Installer mode: mounts the system device at /tmpRoot, checks the patch
// against the system installed there with the version rule, and unmounts
// /tmpRoot again on every path. patch: the patch's record; NULL reads it from
// patchDir once a system has been read from the disk. 0 (also when the disk
// holds no readable system), 5 when the device cannot be mounted, else the
// code of the patch reader or the version rule.
int UPDTCheckSystemOnDisk(const PatchVersionInfo *patch, const char *patchDir);

// ---- Volume space walk (CheckPackageSize and the pre-check's twin) ----

enum UpdtVolumeSpace : int {
    UPDT_SPACE_ROOM = 0,         // an internal volume has room, or there is no internal volume
    UPDT_SPACE_TOO_LITTLE = 1,   // internal volumes exist and none has room
    UPDT_SPACE_NOT_LISTED = -1,  // the mount points could not be listed
};

// Needed KB for packages of packageExtractSizeKB: twice the size as an
// unsigned 64-bit number, saturated (a negative size needs everything).
uint64_t UPDTPackageSpaceNeededKB(int64_t packageExtractSizeKB);
// Walks the read-write mount points under "/volume" in mount-table order and
// looks for an internal volume (/volume<digits>) with strictly more than
// neededKB free. Logs under the step's name (e.g. "CheckPackageSize") the
// internal volume count and the step's outcome, err=0 for UPDT_SPACE_ROOM and
// err=-1 otherwise. The caller tells the user.
UpdtVolumeSpace UPDTCheckVolumeSpace(const char *stepName, uint64_t neededKB);
