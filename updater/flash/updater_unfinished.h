// The marker of an unfinished update. A run writes it, synced, beside each of
// its backups before its first change to the boot media, and removes it when
// the run has ended with the media consistent again (completed, or fully
// restored). After a power cut or a restore that failed it stays, and the next
// run refuses before it touches the flash, the eMMC images or the backups: they
// are then the only copy of the old boot media.
#pragma once

inline constexpr const char *UPDT_UNFINISHED_MARKER = "update.unfinished";

// Which of this run's markers stand (bits of UpdtFlashOutcome::unfinished).
enum : int {
    UPDT_UNFINISHED_FLASH = 1,  // "<patch directory>/b@ckup/update.unfinished"
    UPDT_UNFINISHED_EMMC = 2,   // "<volume>/vantb@ckup/update.unfinished"
};

// Whether an earlier run left a marker. When it did, logs it and leaves the
// user a message under "extramsg" naming where its backups are kept.
bool UPDTPreviousRunUnfinished();
// Writes and syncs the marker of which (UPDT_UNFINISHED_FLASH or _EMMC) in its
// backup folder, which exists. 0, or -1 (logged).
int UPDTMarkUnfinished(int which);
// Removes the marker of which and syncs its folder; a marker already gone is fine.
void UPDTClearUnfinished(int which);
// Whether anything stands at the marker's path of which.
bool UPDTUnfinishedStands(int which);
