// The checks of a flash plan that run before anything is written: the FIS
// directory rows the plan uses must describe a sound layout, and the plan
// itself (after its block moves) must place every partition inside the flash
// without overlap, with an image that fits. A plan that fails them is refused
// while the flash, "b@ckup" and "vantb@ckup" are as they were.
#pragma once

#include <cstdint>

#include "updater_flash_table.h"
#include "vant/platform/mtd.h"

// The flash as the directory describes it: [base, end).
struct UpdtFlashExtent {
    uint64_t base;
    uint64_t end;
};

// The directory rows that the working table's rows name (idx[i] for row i,
// count of them working): each inside the flash, its data length within its
// size, none overlapping another. 0, or -1 with a log line naming the rows.
int UPDTCheckFlashDirectory(const FIS_ENTRY *rows, const int *idx, int working, UpdtFlashExtent flash);

// The plan, the first working rows of a flash table, on a copy: the block moves and the shift
// walk succeed, no fixed partition needs more room, every row to be written
// has an image that fits its planned size, the planned extents lie inside the
// flash without overlapping each other or another directory row, and no
// "FIS Directory" image is written while partitions move. 0, or -1 (logged).
int UPDTCheckFlashPlan(const PATCHINFO *plan, const FIS_ENTRY *rows, int count, int working, UpdtFlashExtent flash);
