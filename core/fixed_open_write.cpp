// Opening a file at a fixed path that the caller rewrites in place or appends
// to: a trusted regular file is kept, anything planted in a folder others can
// write is removed (a folder moved aside) and replaced by an exclusively
// created file of our own.
#include "fixed_path_internal.h"
#include "vant/core/fixed_path.h"

namespace {
const char kFile[] = "fixed_open_write";
}

int VLIBCFixedOpenWrite(const char *path, int flags, mode_t mode)
{
    using vant_fixed::Found;
    if (!path || (flags & O_ACCMODE) == O_RDONLY)
        return vant_fixed::Fail(VERR_BAD_PARAM, kFile, __LINE__, EINVAL);
    const bool keepLinks = (flags & O_NOFOLLOW) != 0;
    const bool ownOnly = (flags & O_EXCL) != 0;
    flags &= ~(O_CREAT | O_TRUNC | O_EXCL | O_NOFOLLOW);
    vant_fixed::Place place;
    if (!vant_fixed::PlaceOf(path, place))
        return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, errno);
    const vant_fixed::Look look = vant_fixed::LookAt(path, place);
    switch (look.found) {
    case Found::Regular:
    case Found::Link: {
        if (ownOnly)
            return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, EEXIST);
        if (look.found == Found::Link && keepLinks)
            return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, ELOOP);
        const int fd = vant_fixed::OpenSeen(path, flags, look, look.found == Found::Link);
        return fd >= 0 ? fd : vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, errno);
    }
    case Found::Folder: return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, EISDIR);
    case Found::ForeignFolder:
        if (!vant_fixed::MoveAside(path))
            return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, errno);
        break;
    case Found::OtherKind:
        // Only a folder others can write may hold what is not ours; elsewhere it is refused as it stands.
        if (!place.shared)
            return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, EINVAL);
        [[fallthrough]];
    case Found::Untrusted:
        if (!vant_fixed::RemoveName(path))
            return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, errno);
        break;
    case Found::Missing: break;
    case Found::Dangling:  // a trusted link: nothing is created through it
        return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, ELOOP);
    case Found::Failed: return vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, look.err);
    }
    // The name is free (or was cleared): a file of our own, created exclusively.
    const int fd = vant_fixed::CreateExclusive(path, flags, mode);
    return fd >= 0 ? fd : vant_fixed::Fail(VERR_OPEN, kFile, __LINE__, errno);
}
