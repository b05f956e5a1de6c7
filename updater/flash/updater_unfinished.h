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
// emmcBackup (when given) gets the folder of the eMMC copies the marker names.
bool UPDTFindUnfinished(std::string *recordPath, std::string *recordSha256 = nullptr,
                        std::string *emmcBackup = nullptr);
// Writes and syncs the marker naming the record. 0; -1 (logged) when it could not
// be written completely, in which case nothing stands.
int UPDTMarkUnfinished(const UpdtRunRecord &record);
// Removes the marker and syncs its folder; a marker already gone is fine. 0, or -1 (errno set)
// when the removal is not on the disk: the marker then counts as standing.
int UPDTClearUnfinished();
// After a removal of the marker that is not on the disk: writes the marker again (synced), so
// that the disk holds what the run counts on, and leaves the user the message of what stands
// (extramsg and standard error): the new boot media installed (newMedia) or the old ones back,
// the marker and the backups kept, what to do. err: why the removal failed. 0 when the marker
// stands again, else -1.
int UPDTKeepUnfinished(const UpdtRunRecord &record, int err, bool newMedia);
// What a run does about the marker it finds at its start.
enum class UpdtUnfinished {
    kNone,     // no marker stands (or the old boot media were put back): a run as on a box never cut
    kFinish,   // the same patch: this run finishes the unfinished update from its record
    kRefused,  // exit 15: the kept backups fail their check, or this run cannot act on them
};
// Looks at the marker before anything of the run. A place of the marker that cannot be trusted
// (/var/lib or its folder not root's own folder that no one else may write, that folder a link,
// something other than root's own regular file with one name at the marker's name) is refused
// (kRefused), nothing changed: a marker there could stand unseen. With no marker, removes what is
// left of an earlier run's flash backup folder; with the same patch, hands back its record
// (kFinish); with another patch, puts the old boot media back (UPDTPutBack), clears the marker
// and removes the backups (kNone). group: -g; twoBoot: the two-boot-partition platform; emmc: an eMMC model.
// A refusal writes its extramsg.
UpdtUnfinished UPDTSettleUnfinished(bool group, bool twoBoot, bool emmc, UpdtRunRecord *record);
// Makes the marker's folder, root's own. false (logged) when it cannot be had.
bool UPDTUnfinishedFolderReady();
// Removes the flash backup folder without following a link, synced. 0 or -1 (logged).
int UPDTRemoveFlashBackupFolder();
