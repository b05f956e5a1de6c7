// Boot images as files on a mounted boot partition (UPDTBootMount): which
// images the patch holds, the install with the partition's new checksum list and
// the verification of a directory against its list (their backup and restore:
// updater_boot_backup.h).
#pragma once

#include <string>
#include <vector>

#include "updater_boot_backup.h"
#include "updater_flash_table.h"

inline constexpr const char *UPDT_CHECKSUM_LIST = "checksum.vant";
// The partition's new list while the install builds it, in the run's private folder (UPDTWorkPath).
inline constexpr const char *UPDT_CHECKSUM_LIST_TMP = "checksum.vant.tmp";

// Marks each row whose image the patch holds (fneedupdate 1, datalen its
// allocated size). 0, or -1 when a required image is missing or a stat fails.
int VANTBootInitPatch(PATCHINFO *rows, int count);
// Copies the marked images onto the mounted partition and, unless smallUpdate, rebuilds
// its checksum list from the patch's lines; syncs. 0, -1, or the code of an
// unreadable version record.
int UPDTBootInstall(PATCHINFO *rows, int count, int smallUpdate);
// Verifies dir against its checksum list. 0 or -1.
int VANTBootVerifyPatch(const char *dir);
