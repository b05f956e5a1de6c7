// Flash backup, write, verification and rollback: dumps of every partition in
// the patch directory's "b@ckup", the write of each planned row with up to
// three attempts, and the restore of every planned row from its dump.
#pragma once

#include <cstddef>
#include <cstdint>

#include "updater_flash_table.h"
#include "vant/platform/mtd.h"

inline constexpr const char *UPDT_FLASH_BACKUP_DIR = "b@ckup";
inline constexpr int UPDT_FLASH_ATTEMPTS = 3;
// Erase step: 512 KiB requests, then erase blocks for the tail.
inline constexpr uint32_t UPDT_FLASH_ERASE_STEP = 0x80000;
inline constexpr int UPDT_FLASH_WRITE_BUFFER = 16384;
inline constexpr int UPDT_FLASH_VERIFY_BUFFER = 8192;
// Paths of the MTD flash steps (dumps and images).
inline constexpr size_t UPDT_FLASH_CMD_SIZE = 256;

// Forms "<patch directory>/b@ckup/mtd_<name>" in buf (name: up to its first NUL
// within 16 bytes). 0, or -1 (logged) when it does not fit.
int UPDTFlashDumpPath(char *buf, size_t size, const char *name);

// Dumps every directory row's partition into "<patch directory>/b@ckup" (an old
// folder is replaced) and syncs the dumps, with progress "P" 30, 35, ... 0 or -1.
int UPDTBackupOldPartition(const FIS_ENTRY *rows, int count);
// The same dumps; progress: whether each dump writes its progress value.
int UPDTDumpPartitions(const FIS_ENTRY *rows, int count, bool progress);
// Forms every command line and path the backup, the write and the rollback of these
// directory rows and the working table will use. 0, or -1 (logged) when one does not fit.
int UPDTCheckFlashLines(const FIS_ENTRY *rows, int count);
// The folder of the dumps into buf ("" when it does not fit); buf.
const char *UPDTFlashBackupDir(char *buf, size_t size);
// Writes the FIS directory partition back from its dump (the directory before the
// update), through the same erase, write and read-back as an image. 0 or -1.
int UPDTRewriteOldDirectory(const FIS_ENTRY *rows, int count);
// Writes every planned row of the working table (block moves first when a row
// does not fit), with progress "P". 0 or -1.
int UPDTDoPatch(const FIS_ENTRY *rows, int count);
// Puts every planned row back to its old start, size, content and directory
// entry from the rows read before UPDTDoPatch. A failure ends only its row;
// 0 when every row was restored, else -1.
int UPDTRollBack(const FIS_ENTRY *rows, int count);
// Writes src to the device dst in bufBytes pieces. 0 or -1.
int UPDTCopyFile(const char *src, const char *dst, int64_t expected, int bufBytes);
// Compares src with the start of dev in bufBytes rounds. 0 or -1.
int UPDTVerifyFile(const char *src, const char *dev, int64_t expected, int bufBytes);
