// Whether a marker file stands at a fixed path: only a regular file of root's
// or the caller's counts, so that no other user can set or clear an answer;
// in a folder others can write, only one with a single link.
#include "fixed_path_internal.h"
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
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return 0;
    // A second name may be another user's hard link to a file of root's.
    vant_fixed::Place place;
    return vant_fixed::PlaceOf(path, place) && (!place.shared || st.st_nlink <= 1) ? 1 : 0;
}
