// The flash write and its verification: each planned row erased, written and
// read back, with up to three attempts (the backups and the rollback:
// updater_flash_backup.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "updater_flash_backup.h"
#include "updater_flash_table.h"
#include "vant/platform/mtd.h"

inline constexpr int UPDT_FLASH_ATTEMPTS = 3;
// Erase step: 512 KiB requests, then erase blocks for the tail.
inline constexpr uint32_t UPDT_FLASH_ERASE_STEP = 0x80000;
inline constexpr int UPDT_FLASH_WRITE_BUFFER = 16384;
inline constexpr int UPDT_FLASH_VERIFY_BUFFER = 8192;

// Places the row's partition (start, size) on device, then erases it, writes datalen bytes of
// image and reads them back, in up to three attempts. before: bytes of the rows written before
// it (progress). 0 or -1 (logged).
int UPDTWriteFlashRow(const PATCHINFO &row, const char *device, const char *image, uint64_t before);
// Sets the FIS directory entry of the partition name. 0 or -1.
int UPDTSetFisEntry(const char *name, uint32_t start, uint32_t size, uint32_t datalen);

// Writes every planned row of the working table (block moves first when a row
// does not fit), with progress "P". 0 or -1.
int UPDTDoPatch(const FIS_ENTRY *rows, int count);
// Writes src to the device dst in bufBytes pieces. 0 or -1.
int UPDTCopyFile(const char *src, const char *dst, int64_t expected, int bufBytes);
// Compares src with the start of dev in bufBytes rounds. 0 or -1.
int UPDTVerifyFile(const char *src, const char *dev, int64_t expected, int bufBytes);
