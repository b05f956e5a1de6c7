// Flash patch tables and the flash plan: the PATCHINFO row, the built-in
// tables, the working state of the flash update, the look-ups and the plan
// of the images against the partitions and erase blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vant/platform/mtd.h"

// One row of a boot or flash patch table: nine 32-bit words on the appliance.
struct PATCHINFO {
    const char *part;     // partition name as in the FIS directory, or boot file name
    const char *file;     // image file in the patch directory (the working directory)
    uint32_t start;       // flash byte offset of the partition
    uint32_t datalen;     // bytes of image data
    uint32_t size;        // partition size in bytes
    int32_t balance;      // erase blocks the partition can spare (negative: image does not fit)
    int32_t adjust;       // erase blocks gained (positive) or given away (negative) by the moves
    int32_t fneedupdate;  // 1 when the row must be written
    int32_t required;     // 1 when the image must be in the patch (boot tables)
};
static_assert(sizeof(void *) != 4 || sizeof(PATCHINFO) == 36, "PATCHINFO is nine 32-bit words");

// One pair of the partition-name-to-device table; a pair of two null pointers ends it.
struct UPDT_MTD_DEVICE {
    const char *name;
    const char *device;
};

// Built-in templates (never changed; the working tables are copies).
inline constexpr int UPDT_BOOT_PATCH_COUNT = 3;
inline constexpr int UPDT_FLASH_PATCH_COUNT = 6;
extern const PATCHINFO g_rgUpdtBootPatchTemplate[UPDT_BOOT_PATCH_COUNT];
extern const PATCHINFO g_rgUpdtFlashPatchTemplate[UPDT_FLASH_PATCH_COUNT];
extern const UPDT_MTD_DEVICE g_rgUpdtMtdDeviceTemplate[UPDT_FLASH_PATCH_COUNT + 1];

// ---- Working state of the flash update (process-wide, zero at start) ----

// Eight rows in use at most (the eight-partition variant), then the all-zero row
// that ends the table for walks stopping at a row without a part name.
inline constexpr int UPDT_FLASH_PATCH_MAX = 8;
extern PATCHINFO g_rgUpdtFlashPatch[UPDT_FLASH_PATCH_MAX + 1];
extern int g_iUpdtFlashPatchCount;
// The eMMC boot table (boot-image update only).
extern PATCHINFO g_rgUpdtEmmcPatch[UPDT_BOOT_PATCH_COUNT];
extern int g_iUpdtEmmcPatchCount;
// Working name-to-device table: eight pairs and the end pair.
extern UPDT_MTD_DEVICE g_rgUpdtMtdDevice[UPDT_FLASH_PATCH_MAX + 1];
// Device of the FIS directory ("/dev/mtd5").
inline constexpr size_t UPDT_DEV_MTD_PARTITION_SIZE = 10;
extern char gszDevMtdPartition[UPDT_DEV_MTD_PARTITION_SIZE];
// Erase-block size of the flash in bytes, set by the plan.
extern uint32_t gEraseBlockSize;

inline constexpr const char *UPDT_BOOTLOADER_IMAGE = "RedBoot.msys";
inline constexpr const char *UPDT_BOOTLOADER_DEVICE = "/dev/mtd0";
inline constexpr const char *UPDT_BOOTLOADER_COPY = "/tmp/imgbuff.tmp";
inline constexpr const char *UPDT_CKSUM_PROGRAM = "/usr/bin/cksum";
// Command lines and paths of the MTD flash steps.
inline constexpr size_t UPDT_FLASH_CMD_SIZE = 256;
// Words of the cksum output (CRC, size).
inline constexpr size_t UPDT_CKSUM_WORD_SIZE = 16;

// Device path of a partition name (case ignored), or null.
const char *SzUPDTGetDeviceByName(const char *name);
// Index of the first of count directory entries named name (case ignored, 16 bytes), or -1.
int GetIdxByName(const char *name, const FIS_ENTRY *rows, int count);
// 1 for "vendor", "RedBoot Config" and "FIS Directory" (case ignored), else 0.
int UPDTIsFixedPartition(const char *name);
// Runs "/usr/bin/cksum PATH" and reads its CRC and size words into crc and size (16 bytes
// each, cleared first). 0, also when a word is missing (logged; left empty); -1 when the
// command cannot be started.
int UPDTGetCksum(const char *path, char *crc, char *size);
// Plans the working flash table against the FIS directory rows; 0 or -1. The plan is
// checked on a copy (block moves and shift walk) before anything is written.
int UPDTInitPatchInfo(const FIS_ENTRY *rows, int count);
// Block moves between the rows and the shift walk; 0 or -1 ("negative balance").
int ErrUPDTAdjustPartitionSize(PATCHINFO *rows, int count);
