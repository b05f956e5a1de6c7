// Flash patch tables: the PATCHINFO row, the built-in tables, the working
// state of the flash update with its reset and set-up, the look-ups and the
// block moves between rows.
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

// Eight rows in use at most (the eight-partition variant), then the all-zero row
// that ends the table for walks stopping at a row without a part name.
inline constexpr int UPDT_FLASH_PATCH_MAX = 8;
inline constexpr size_t UPDT_DEV_MTD_PARTITION_SIZE = 10;
// The boot-loader's image: never a donor of blocks in the moves.
inline constexpr const char *UPDT_BOOTLOADER_IMAGE = "RedBoot.msys";

inline constexpr size_t UPDT_FLASH_BACKUP_PATH_SIZE = 320;
enum UpdtRecordedSource : int {
    UPDT_SOURCE_COMPARE = 0,  // compare the image with the flash
    UPDT_SOURCE_IMAGE = 1,    // the record says: written from the patch's image
    UPDT_SOURCE_KEPT = 2,     // the record says: kept as it is
};

// Working state of the flash update: process-wide, zero at start, set up by
// the flash step and read by the plan, the write and the boot-image steps.
struct UpdtFlashState {
    // The flash table (6 MTD rows, or 3 boot rows on the two-boot-partition path) and its count.
    PATCHINFO flashPatch[UPDT_FLASH_PATCH_MAX + 1];
    int flashPatchCount;
    // The eMMC boot table (boot-image update only) and its count.
    PATCHINFO emmcPatch[UPDT_BOOT_PATCH_COUNT];
    int emmcPatchCount;
    // Working name-to-device table: eight pairs and the end pair.
    UPDT_MTD_DEVICE mtdDevice[UPDT_FLASH_PATCH_MAX + 1];
    // Device of the FIS directory ("/dev/mtd5").
    char devMtdPartition[UPDT_DEV_MTD_PARTITION_SIZE];
    // Erase-block size of the flash in bytes, set by the plan.
    uint32_t eraseBlockSize;
    // Flash progress counters: the total, the done count and the erase credit.
    uint64_t progressTotal;
    uint64_t progressDone;
    uint64_t eraseCredit;
    // The folder of the flash dumps when it is not "<patch directory>/b@ckup": the kept
    // one of the unfinished update this run finishes ("" otherwise).
    char backupDir[UPDT_FLASH_BACKUP_PATH_SIZE];
    // The boot-loader row's source when an unfinished update's record decides it
    // instead of a comparison with the flash, which may hold a half-written image.
    UpdtRecordedSource bootLoaderSource;
    // Set while a rollback or a put-back writes the flash: those writes show no "P" progress.
    bool quietProgress;

    // Rows of the flash table that the steps walk: its count, at most its room.
    int WorkingRows() const { return flashPatchCount < UPDT_FLASH_PATCH_MAX ? flashPatchCount : UPDT_FLASH_PATCH_MAX; }
};

extern UpdtFlashState g_updtFlash;
// The names the flash steps use for the FIS directory device and the erase-block size.
inline char (&gszDevMtdPartition)[UPDT_DEV_MTD_PARTITION_SIZE] = g_updtFlash.devMtdPartition;
inline uint32_t &gEraseBlockSize = g_updtFlash.eraseBlockSize;

// Puts the whole working state back to its state at process start (all zero).
void UPDTResetFlashState();

// Which tables the flash step prepares.
enum class UpdtFlashTables {
    TwoBoot,  // the boot table as the flash table (3 rows)
    Mtd,      // the MTD table (6 rows), the name-to-device table and the FIS directory device
    EmmcMtd,  // as Mtd, and the boot table as the eMMC table
};
// Resets the working state, then copies the built-in tables that which names;
// the rows after the copied ones stay all zero.
void UPDTLoadFlashTables(UpdtFlashTables which);

// Device path of a partition name (case ignored), or null.
const char *SzUPDTGetDeviceByName(const char *name);
// Index of the first of count directory entries named name (case ignored, 16 bytes), or -1.
int GetIdxByName(const char *name, const FIS_ENTRY *rows, int count);
// 1 for "vendor", "RedBoot Config" and "FIS Directory" (case ignored), else 0.
int UPDTIsFixedPartition(const char *name);
// Block moves between the rows and the shift walk; 0 or -1 ("negative balance").
int ErrUPDTAdjustPartitionSize(PATCHINFO *rows, int count);
