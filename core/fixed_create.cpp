// Creating a fresh file of our own at a fixed path: what stands there is
// removed (another user's folder in a folder others can write moved aside),
// the file is created exclusively and no link is followed.
#include "fixed_path_internal.h"
#include "vant/core/fixed_path.h"

namespace {
const char kFile[] = "fixed_create";
}

int VLIBCFixedCreate(const char *path, mode_t mode)
{
    if (!path)
        return vant_fixed::Fail(VERR_BAD_PARAM, kFile, __LINE__, EINVAL);
    struct stat st {};
    if (lstat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            vant_fixed::Place place;
            if (!vant_fixed::PlaceOf(path, place))
                return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, errno);
            if (vant_fixed::Trusted(place, st.st_uid))
                return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, EISDIR);
            if (!vant_fixed::MoveAside(path))
                return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, errno);
        } else if (!vant_fixed::RemoveName(path)) {
            return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, errno);
        }
    } else if (errno != ENOENT) {
        return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, errno);
    }
    const int fd = vant_fixed::CreateExclusive(path, O_WRONLY, mode);
    return fd >= 0 ? fd : vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, errno);
}
