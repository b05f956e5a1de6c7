// Whether a marker file stands at a fixed path: only a regular file of root's
// or the caller's counts, so that no other user can set or clear an answer.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vant/core/fixed_path.h"
#include "vant/core/log.h"

namespace {
const char kFile[] = "fixed_marker_exists";
}

int VLIBCFixedMarkerExists(const char *path)
{
    if (!path) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        errno = EINVAL;
        return 0;
    }
    struct stat st {};
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return st.st_uid == 0 || st.st_uid == geteuid() ? 1 : 0;
}
