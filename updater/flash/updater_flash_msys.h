// The eight-partition flash variant: a flash of eight partitions whose layout
// the appliance's MTD driver holds itself (no FIS directory). The whole flash
// is /dev/mtd0 for the driver's requests, partition j is /dev/mtdj; the layout
// is read, the images planned, written with dd (re-partitioning the flash when
// an image does not fit) and, on failure, the old flash rolled back from the
// dumps in the patch directory's "b@ckup".
#pragma once

#include <sys/ioctl.h>

#include <cstdint>

#include "updater_flash_table.h"
#include "vant/platform/mtd.h"

inline constexpr int UPDT_MSYS_PARTITIONS = 8;
// Flash units (erase blocks of 16 KiB) the driver formats; an image set needing more does not fit.
inline constexpr unsigned UPDT_MSYS_FLASH_UNITS = 967;
inline constexpr uint32_t UPDT_MSYS_ERASE_BLOCK = 16384;
inline constexpr const char *UPDT_MSYS_FLASH_DEVICE = "/dev/mtd0";

// The driver's requests on /dev/mtd0. Their encoded argument size is 4 bytes
// whatever they pass: format takes the unit count by value, partition eight
// unsigned 32-bit block counts, layout fills UPDT_MSYS_LAYOUT_PAIRs.
inline constexpr unsigned long UPDT_MSYS_REQ_FORMAT = _IOW('M', 0x18, int);
inline constexpr unsigned long UPDT_MSYS_REQ_PARTITION = _IOW('M', 0x19, int);
inline constexpr unsigned long UPDT_MSYS_REQ_LAYOUT = _IOR('M', 0x1A, int);
static_assert(UPDT_MSYS_REQ_FORMAT == 0x40044D18);
static_assert(UPDT_MSYS_REQ_PARTITION == 0x40044D19);
static_assert(UPDT_MSYS_REQ_LAYOUT == 0x80044D1A);

// One partition of the layout answer, in partition order.
struct UPDT_MSYS_LAYOUT_PAIR {
    uint32_t size;     // bytes
    uint32_t datalen;  // bytes of data
};
static_assert(sizeof(UPDT_MSYS_LAYOUT_PAIR) * UPDT_MSYS_PARTITIONS == 64, "the layout answer is 64 bytes");

// Every operation needs the working flash table filled with the eight rows (part
// and file, in partition order) and, where it takes rows, at least eight layout
// rows; else "parameter error", -1.

// Reads the layout into rows[0..7] (name from the working row's part, at most 15
// characters; flash base, size, data length; the rest 0). 8 or -1.
int UPDTMSysGetPartitionInfo(FIS_ENTRY *rows);
// Plans the working table against the layout rows: gEraseBlockSize 16384, every
// row kept or taken; the blocks of all rows must stay below 968. 0 or -1.
int UPDTMSysInitPatchInfo(const FIS_ENTRY *rows, int count);
// Formats the flash (967 units) and sets the eight partition sizes in erase
// blocks. n must be 8. 0 or -1.
int UPDTMSysFormat(const unsigned *blocks, int n);
// Writes the planned rows; re-partitions first when an image does not fit and
// then rewrites every row (from its image, else from its dump). Nothing is
// changed unless every source is a readable file. *repartitioned becomes 1 when
// the flash is re-partitioned (also when that fails half way, so that the
// rollback lays out the old partitions again); 1 on entry writes every row. 0 or -1.
int UPDTMSysDoPatch(const FIS_ENTRY *rows, int count, int *repartitioned);
// Puts the old flash back from the eight dumps: the old layout (rows, as read
// before the write) when repartitioned is 1, then every partition. Nothing is
// changed unless all eight dumps are readable files; a failed partition does not
// stop the others. 0, or -1 when something was not restored.
int UPDTMSysRollBack(const FIS_ENTRY *rows, int count, int repartitioned);
