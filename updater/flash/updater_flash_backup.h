// The flash backups and the rollback: a dump of every partition of the FIS
// directory in the flash backup folder (root's own, beside the marker of an
// unfinished update, where no unpacking of a patch reaches it), the checks of
// every command line before the first change, and the restore of partitions
// from their dumps, each dump checked against its sum before it is written and
// each partition read back after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "updater_kept_file.h"
#include "updater_run_record.h"
#include "vant/platform/mtd.h"

// The flash backup folder: the dumps and the run's record.
inline constexpr const char *UPDT_FLASH_BACKUP_DIR = "/var/lib/vantupdate/b@ckup";
// Paths of the MTD flash steps (dumps and images).
inline constexpr size_t UPDT_FLASH_CMD_SIZE = 256;

// Forms "<flash backup folder>/mtd_<name>" in buf (name: up to its first NUL within 16
// bytes). 0, or -1 (logged) when it does not fit.
int UPDTFlashDumpPath(char *buf, size_t size, const char *name);
// Dumps every directory row's partition into the flash backup folder (an old folder is
// replaced) and syncs the dumps, with progress "P" 30, 35, ... 0 or -1.
int UPDTBackupOldPartition(const FIS_ENTRY *rows, int count);
// The same dumps; progress: whether each dump writes its progress value. Each dump's size and
// sum are kept (UPDTDumpsMade) for the record and for the rollback's checks.
int UPDTDumpPartitions(const FIS_ENTRY *rows, int count, bool progress);
// The dumps of this run with their sizes and sums, as the last UPDTDumpPartitions made them
// or UPDTUseKeptDumps took them from a record.
const std::vector<UpdtKeptFile> &UPDTDumpsMade();
// The dumps an unfinished update's record holds, in folder, become this run's.
void UPDTUseKeptDumps(const std::string &folder, const std::vector<UpdtKeptFile> &dumps);
// Forms every command line and path the backup, the write and the rollback of these
// directory rows and the working table will use. 0, or -1 (logged) when one does not fit.
int UPDTCheckFlashLines(const FIS_ENTRY *rows, int count);
// The folder of the dumps into buf ("" when it does not fit); buf.
const char *UPDTFlashBackupDir(char *buf, size_t size);
// Writes the FIS directory partition back from its dump (the directory before the
// update), through the same erase, write and read-back as an image. 0 or -1.
int UPDTRewriteOldDirectory(const FIS_ENTRY *rows, int count);
// Puts every planned row back to its old start, size, content and directory
// entry from the rows read before UPDTDoPatch, each dump checked against its sum
// and each partition read back. A failure ends only its row; 0 when every row
// was restored, else -1.
int UPDTRollBack(const FIS_ENTRY *rows, int count);
// Puts the whole flash back as the record holds it: the old directory, then every dumped
// partition at its recorded extent that does not hold its dump, each written through its
// checked descriptor in dumps (by dump name) when its bytes are still the recorded ones, and read
// back against the recorded sum. A failure ends only its partition. The flash tables must be
// loaded. report gets what was written and what was not put back. 0 when every partition
// holds its dump, else -1 (logged).
int UPDTPutBackFlash(const UpdtRunRecord &record, const UpdtKeptFds &dumps, UpdtPutBackReport *report);
