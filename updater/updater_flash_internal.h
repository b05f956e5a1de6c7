// Helpers shared by the MTD flash steps: log prefixes and command lines built
// in fixed buffers.
#pragma once

#include <syslog.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "updater_flash_plan.h"

// "%s:%d " with the unit's name and the line.
#define FLASH_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, "updater", __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// "%s(%d): " with the operation's name and the line.
#define FLASH_LOG_OP(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// "%s:%d(%s) " with the unit's name, the line and the function's name.
#define FLASH_LOG_AT(fmt, ...) \
    syslog(LOG_ERR, "%s:%d(%s) " fmt, "updater", __LINE__, __func__ __VA_OPT__(, ) __VA_ARGS__)
// The same two, from a helper, with the name of the operation it works for.
#define FLASH_LOG_OP_AS(op, fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, op, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define FLASH_LOG_AT_AS(op, fmt, ...) \
    syslog(LOG_ERR, "%s:%d(%s) " fmt, "updater", __LINE__, op __VA_OPT__(, ) __VA_ARGS__)
// No prefix of its own (the format names the step).
#define FLASH_LOG_RAW(fmt, ...) syslog(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace updt_flash {

// Rows of the working flash table that the steps walk: its count, at most its room.
inline int WorkingRows()
{
    return g_iUpdtFlashPatchCount < UPDT_FLASH_PATCH_MAX ? g_iUpdtFlashPatchCount : UPDT_FLASH_PATCH_MAX;
}

// Closes a descriptor when the scope ends.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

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
