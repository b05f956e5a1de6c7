// Helpers shared by the MTD flash steps: log prefixes and command lines built
// in fixed buffers.
#pragma once

#include <syslog.h>

#include <cstddef>
#include <cstring>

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

// A command line or path in a fixed buffer. Every piece must fit: a text that
// does not fit marks the line as failed, never cut.
class Line {
  public:
    Line() { buf_[0] = '\0'; }
    Line &Text(const char *text);    // appended as it is
    Line &Quoted(const char *text);  // appended quoted for the shell
    Line &Name(const char *name);    // a partition name: up to its first NUL within 16 bytes
    bool ok() const { return ok_; }
    const char *c_str() const { return buf_; }

  private:
    char buf_[256];
    bool ok_ = true;
};

}  // namespace updt_flash
