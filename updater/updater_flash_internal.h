// Helpers shared by the MTD flash steps: log prefixes and the working rows.
#pragma once

#include <syslog.h>

#include <cstddef>
#include <cstring>

#include "updater_child.h"
#include "updater_flash_plan.h"
#include "updater_log.h"

// The flash steps' third prefix, "%s:%d(%s) ": the unit's name kFile, the line and the name of
// the function the line is logged for (op).
#define UPDT_LOG_FN(op, fmt, ...) syslog(LOG_ERR, "%s:%d(%s) " fmt, kFile, __LINE__, (op)__VA_OPT__(, ) __VA_ARGS__)
// A line whose format carries its own words and no prefix.
#define UPDT_LOG_BARE(fmt, ...) syslog(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace updt_flash {

// Rows of the working flash table that the steps walk: its count, at most its room.
inline int WorkingRows()
{
    return g_iUpdtFlashPatchCount < UPDT_FLASH_PATCH_MAX ? g_iUpdtFlashPatchCount : UPDT_FLASH_PATCH_MAX;
}

}  // namespace updt_flash
