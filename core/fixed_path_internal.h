// Shared steps of the fixed-path functions: where a path lies (a folder others
// can write, such as /tmp, or not), what stands at it, the non-blocking open
// of exactly the regular file that was looked at, and the removal of what a
// writer does not trust.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vant/core/error.h"

namespace vant_fixed {

// The folder that holds a path: whether it is sticky and world-writable, and its owner.
struct Place {
    bool shared = false;
    uid_t owner = 0;
};

// False (errno from stat) when the folder cannot be examined.
inline bool PlaceOf(const char *path, Place &place)
{
    const char *slash = strrchr(path, '/');
    const std::string folder = !slash          ? "."
                               : slash == path ? "/"
                                               : std::string(path, static_cast<size_t>(slash - path));
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
        return false;
    place.shared = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
    place.owner = st.st_uid;
    return true;
}

// Whether a link or file owned by uid may be followed or trusted there: in a
// shared folder only the caller's own and the folder owner's, elsewhere all.
inline bool Trusted(const Place &place, uid_t uid) { return !place.shared || uid == geteuid() || uid == place.owner; }

// Whether a regular file may be trusted there: as Trusted, and in a shared
// folder only with a single link. A second name may be another user's hard
// link to a file of root's, made where the kernel does not protect hard links:
// the file would pass for a marker of root's, and be written through.
inline bool TrustedFile(const Place &place, const struct stat &st)
{
    return Trusted(place, st.st_uid) && (!place.shared || st.st_nlink <= 1);
}

// What stands at a path.
enum class Found {
    Missing,        // nothing
    Regular,        // a trusted regular file
    Link,           // a trusted link to a regular file
    Untrusted,      // another user's file or link, or a hard link, in a shared folder: never followed, never trusted
    Dangling,       // a trusted link that leads nowhere
    Folder,         // a folder, or a trusted link to one
    ForeignFolder,  // another user's folder in a shared folder: refused by readers, moved aside by writers
    OtherKind,      // a FIFO, socket or device (or a trusted link to one)
    Failed,         // it could not be examined (errno kept in err)
};

struct Look {
    Found found = Found::Failed;
    struct stat st {};  // the regular file (a link's target) that an open must find again
    int err = 0;
};

inline Found KindOf(const struct stat &st, Found regular)
{
    if (S_ISREG(st.st_mode))
        return regular;
    return S_ISDIR(st.st_mode) ? Found::Folder : Found::OtherKind;
}

inline Look LookAt(const char *path, const Place &place)
{
    Look look;
    if (lstat(path, &look.st) != 0) {
        look.err = errno;
        look.found = errno == ENOENT ? Found::Missing : Found::Failed;
        return look;
    }
    if (S_ISLNK(look.st.st_mode)) {
        if (!Trusted(place, look.st.st_uid)) {
            look.found = Found::Untrusted;
            return look;
        }
        if (stat(path, &look.st) != 0) {
            look.err = errno;
            look.found = errno == ENOENT ? Found::Dangling : Found::Failed;
            return look;
        }
        look.found = KindOf(look.st, Found::Link);
        return look;
    }
    if (S_ISREG(look.st.st_mode) && !TrustedFile(place, look.st)) {
        look.found = Found::Untrusted;
        return look;
    }
    if (S_ISDIR(look.st.st_mode) && !Trusted(place, look.st.st_uid)) {
        look.found = Found::ForeignFolder;
        return look;
    }
    look.found = KindOf(look.st, Found::Regular);
    return look;
}

// Records code at the caller's file and line, leaves err in errno and gives -1.
inline int Fail(int code, const char *file, int line, int err)
{
    VLIBCErrSet(code, file, line);
    errno = err;
    return -1;
}

// The errno of a path that holds the wrong kind of thing.
inline int KindError(Found found) { return found == Found::Folder || found == Found::ForeignFolder ? EISDIR : EINVAL; }

// Clears O_NONBLOCK again unless the caller asked for it, so that later reads
// and writes behave as usual.
inline bool RestoreBlocking(int fd, int flags)
{
    if (flags & O_NONBLOCK)
        return true;
    const int now = fcntl(fd, F_GETFL);
    return now >= 0 && fcntl(fd, F_SETFL, now & ~O_NONBLOCK) == 0;
}

// Opens the regular file that look found (following the path's link when
// follow is set), without blocking, and makes sure it is that very file: a
// swap in between is refused (EINVAL). The descriptor or -1 with errno.
inline int OpenSeen(const char *path, int flags, const Look &look, bool follow)
{
    const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != look.st.st_dev || st.st_ino != look.st.st_ino ||
        !RestoreBlocking(fd, flags)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Creates the file exclusively, no link followed, without blocking: a name
// taken meanwhile fails with EEXIST. The descriptor or -1 with errno.
inline int CreateExclusive(const char *path, int flags, mode_t mode)
{
    const int fd = open(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    if (!RestoreBlocking(fd, flags)) {
        const int err = errno;
        close(fd);
        unlink(path);
        errno = err;
        return -1;
    }
    return fd;
}

// Removes what stands at the path (a missing name is fine); false with errno
// when it cannot be removed (a folder gives EISDIR).
inline bool RemoveName(const char *path) { return unlink(path) == 0 || errno == ENOENT; }

// Moves another user's folder out of the way, to a fresh name beside it
// ("<path>.XXXXXX"), with what it holds and without looking inside: its owner
// finds it there. The name is taken first as an empty folder of the caller's
// own (mkdtemp), which the rename replaces, so nothing that stands anywhere is
// overwritten and no link is followed. False with errno when it stays.
inline bool MoveAside(const char *path)
{
    std::string aside = std::string(path) + ".XXXXXX";
    if (!mkdtemp(aside.data()))
        return false;
    if (rename(path, aside.c_str()) == 0)
        return true;
    const int err = errno;
    rmdir(aside.c_str());
    errno = err;
    return false;
}

// Clears the name for a writer that replaces the file whole: in a shared
// folder whatever is not trusted there (another user's file, link or folder,
// a hard link, a FIFO, socket or device) is removed, a folder moved aside.
// Elsewhere, and for what is trusted, nothing is done. False with errno when
// what had to go stays.
inline bool ClearUntrusted(const char *path)
{
    Place place;
    if (!PlaceOf(path, place) || !place.shared)
        return true;  // the writer's own open reports a folder that cannot be examined
    switch (LookAt(path, place).found) {
    case Found::Untrusted:
    case Found::OtherKind: return RemoveName(path);
    case Found::ForeignFolder: return MoveAside(path);
    default: return true;
    }
}

}  // namespace vant_fixed
