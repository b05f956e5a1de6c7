// The backup of the boot images into "<volume>/vantb@ckup" and their restore.
#pragma once

#include <string>
#include <vector>

#include "updater_flash_table.h"
#include "updater_kept_file.h"
#include "updater_run_record.h"

inline constexpr const char *UPDT_BOOT_BACKUP_DIR = "vantb@ckup";

// Copies every file of the partition that the install changes (each marked
// row's part, the file the install writes when its name differs, and the
// checksum list) into "<volume>/vantb@ckup" (an older copy removed first) and
// syncs them; records which of them stood on the partition before. 0, or -1
// when the folder cannot be made or a file that stands there cannot be copied.
int UPDTBootBackup(PATCHINFO *rows, int count);
// Puts the partition back as this run's backup found it: the backed-up files
// copied back, the files that were not there before removed (one already gone
// counts as removed). A file that was there and has no backup is left as it is.
// 0, or -1 when a file of a marked row could not be restored.
int UPDTBootRestore(PATCHINFO *rows, int count);
// What the backup of this run holds, for the run's record: its folder, the copies
// (with sizes and sums) and the files the install adds. 0 or -1.
int UPDTBootBackupRecord(std::string *folder, std::vector<UpdtKeptFile> *copies, std::vector<std::string> *added);
// Takes the kept backup of an unfinished update as this run's backup: each copy
// checked against its recorded size and sum. 0, or -1 (logged) when one differs.
int UPDTBootUseKeptBackup(const std::string &folder, const std::vector<UpdtKeptFile> &copies,
                          const std::vector<std::string> &added);
// Puts the mounted partition back as an unfinished update's record holds it: every kept copy
// written back through its checked descriptor in copies (by name), its bytes read back against the
// record before they replace the file, every file that update added removed, and the whole
// partition read back. A failure ends only its file. report gets what went back and what did
// not. 0, or -1 (logged) when a file was not put back or does not read back.
int UPDTBootPutBack(const UpdtRunRecord &record, const UpdtKeptFds &copies, UpdtPutBackReport *report);
