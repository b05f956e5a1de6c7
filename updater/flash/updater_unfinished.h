// The record of an update run that changes the boot media, and the marker that
// says it has not finished.
//
// Before its first change to a boot medium a run makes every backup (the eMMC
// copies in "vantb@ckup", the flash dumps in "b@ckup"), syncs them, writes the
// record beside the dumps ("b@ckup/update.record": which patch, the flash
// directory as it was, the planned rows, the backups with their sizes and
// SHA-256 sums, the eMMC files that stood before and those the run adds), syncs
// it, and then writes the marker in one fixed folder of root's
// (/var/lib/vantupdate/update.unfinished, naming the record with its SHA-256
// and the backup folders), synced too. The marker goes when the boot media are consistent
// again: the run completed, or every change was put back.
//
// A later run that finds the marker and a record of the same patch (the same
// checksum list, wherever it is unpacked) finishes that update from the kept
// backups; any other run is refused before it changes anything.
#pragma once

#include <string>

#include "updater_run_record.h"

inline constexpr const char *UPDT_UNFINISHED_DIR = "/var/lib/vantupdate";
inline constexpr const char *UPDT_UNFINISHED_MARKER = "update.unfinished";

// Whether root's marker stands. When it does, recordPath gets the record it names and
// recordSha256 (when given) the record's sum ("" when the marker cannot be read).
// Another user's object, or a folder that is not root's alone, is no marker.
bool UPDTFindUnfinished(std::string *recordPath, std::string *recordSha256 = nullptr);
// Writes and syncs the marker naming the record. 0; -1 (logged) when it could not
// be written completely, in which case nothing stands.
int UPDTMarkUnfinished(const UpdtRunRecord &record);
// Removes the marker and syncs its folder; a marker already gone is fine. 0 or -1.
int UPDTClearUnfinished();
// Leaves the user the message of a refused run: the kept backups and where the
// way back is described.
void UPDTTellUnfinished(const std::string &flashBackup, const std::string &emmcBackup);
