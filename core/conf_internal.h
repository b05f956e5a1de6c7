// The marker files of the feature flags.
#pragma once

#include <syslog.h>
#include <unistd.h>

#include "vant/core/file.h"
#include "vant/core/fixed_path.h"
#include "vant/core/log.h"

namespace vant_conf {

// Only a regular file of root's (or the caller's) counts: another user's
// marker, or a FIFO, socket, folder or link in its place, counts as absent.
inline bool MarkerExists(const char *path) { return VLIBCFixedMarkerExists(path) == 1; }

// Whether the key could be looked up in the information file, so that a "no"
// from it is worth a marker: a file that is missing or cannot be opened or
// read (a directory, a read error) leaves none. The size-only query needs no
// buffer, so a long value still counts as read.
inline bool KeyReadable(const char *path, const char *key)
{
    return VLIBCFileGetKeyValue(path, key, nullptr, 0, 0) >= 0;
}

}  // namespace vant_conf

// Creates a marker file; a failure is logged (with the caller's unit and line) and otherwise ignored.
#define VANT_CONF_TOUCH_MARKER(path)                                                                                   \
    do {                                                                                                               \
        if (VLIBCFileTouch(path) < 0)                                                                                  \
            VANT_LOG(LOG_ERR, "Failed to touch '%s'", path);                                                           \
    } while (0)
