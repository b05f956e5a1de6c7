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
// Why a run cannot go on over an unfinished update: what its message advises.
enum class UpdtStuck {
    kRunAgain,  // a run again can do it: the media did not read back, the marker was not removed
    kByHand,    // no run acts on these backups (a record that cannot be read or is not the marker's,
                // one made on the other boot medium, a platform without such backups): by hand
    kChanged,   // a kept backup fails its check: neither a run nor the way by hand puts it back
    kGroup,     // a group update (-g), which makes no backups: a run without -g
};
// What a run did about an unfinished update, said in one line.
enum class UpdtRecovered {
    kFinished,      // finished the update a power loss cut
    kPutBackFirst,  // put the old boot media back before another patch
    kNotFinished,   // could not finish the cut update, and put the old boot media back
    kRolledBack,    // put the old boot media back after its own failure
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
// Puts the old boot media back from the record: every kept copy and dump opened once and checked,
// and the eMMC boot partition mounted (eMMC models), before the first write (nothing is written
// when one fails); then the eMMC files, then the old directory and the other flash partitions,
// each written through the descriptor it was checked by and read back. 0 when all of it
// matches, else -1 (logged; why, when given, says what failed, and after a write what went back,
// what did not and what stands now; cause, when given, what that means).
int UPDTPutBack(const UpdtRunRecord &record, bool emmc, std::string *why = nullptr, UpdtStuck *cause = nullptr);
// Makes the marker's folder, root's own. false (logged) when it cannot be had.
bool UPDTUnfinishedFolderReady();
// Removes the flash backup folder without following a link, synced. 0 or -1 (logged).
int UPDTRemoveFlashBackupFolder();
// Leaves the user the message of a run that cannot go on over an unfinished update (extramsg,
// standard error and the log): which update, why, the kept backups that stand and what to do,
// as the cause allows. emmc: an eMMC model, whose copies' folder is named when the record
// cannot be read.
void UPDTTellUnfinished(const UpdtRunRecord &record, UpdtStuck cause, const std::string &why, bool emmc);
// Says what the run did about the recorded update in one line, on standard error and in the log:
// which update (its version as the history writes it) and what was done.
void UPDTTellRecovered(const UpdtRunRecord &record, UpdtRecovered done);
