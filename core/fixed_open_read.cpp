// Opening a file at a fixed path for reading: never blocking, regular files
// only, nothing of another user's trusted in a folder others can write.
#include "fixed_path_internal.h"
#include "vant/core/fixed_path.h"

namespace {
const char kFile[] = "fixed_open_read";
}

int VLIBCFixedOpenRead(const char *path, int flags)
{
    using vant_fixed::Found;
    if (!path)
        return vant_fixed::Fail(VERR_BAD_PARAM, kFile, __LINE__, EINVAL);
    flags = (flags & ~(O_ACCMODE | O_CREAT | O_TRUNC | O_EXCL | O_APPEND | O_NOFOLLOW)) | O_RDONLY;
    vant_fixed::Place place;
    if (!vant_fixed::PlaceOf(path, place))
        return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, errno);
    const vant_fixed::Look look = vant_fixed::LookAt(path, place);
    switch (look.found) {
    case Found::Regular:
    case Found::Link: {
        const int fd = vant_fixed::OpenSeen(path, flags, look, look.found == Found::Link);
        return fd >= 0 ? fd : vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, errno);
    }
    case Found::Missing:
    case Found::Untrusted:  // taken as absent
    case Found::Dangling: return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, ENOENT);
    case Found::Folder:
    case Found::ForeignFolder:
    case Found::OtherKind: return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, vant_fixed::KindError(look.found));
    case Found::Failed: break;
    }
    return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, look.err);
}
