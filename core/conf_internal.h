// The marker files of the feature flags.
#pragma once

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "log_internal.h"
#include "vant/core/file.h"

namespace vant_conf {

inline bool MarkerExists(const char *path) { return access(path, F_OK) == 0; }

// Whether the information file could be read: only then is a "no" worth a marker.
inline bool Readable(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

}  // namespace vant_conf

// Creates a marker file; a failure is logged (with the caller's unit and line) and otherwise ignored.
#define VANT_CONF_TOUCH_MARKER(path)                                \
    do {                                                            \
        if (VLIBCFileTouch(path) < 0)                               \
            VANT_LOG(LOG_ERR, "Failed to touch '%s'", path);        \
    } while (0)
