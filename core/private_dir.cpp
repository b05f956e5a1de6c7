// The private folder owner: a folder of the caller's own made by mkdtemp,
// removed without ever following a link or descending into a folder.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vant/core/owners.h"

int VLIBIPrivateDir::Make(const char *prefix)
{
    if (!prefix) {
        errno = EINVAL;
        return -1;
    }
    if (Valid()) {
        errno = EBUSY;
        return -1;
    }
    std::string path = std::string(prefix) + ".XXXXXX";
    if (!mkdtemp(path.data()))
        return -1;
    path_ = path;
    maker_ = getpid();
    return 0;
}

int VLIBIPrivateDir::Remove()
{
    const std::string path = path_;
    path_.clear();
    // A child made by fork holds a copy of the owner; the folder is its parent's.
    if (path.empty() || maker_ != getpid())
        return 0;
    int firstError = 0;
    VLIBIFd dirFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR *dir = dirFd.Valid() ? fdopendir(dirFd.Get()) : nullptr;
    if (!dir)
        return -1;
    dirFd.Release();  // the stream owns it now
    while (const dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (unlinkat(dirfd(dir), e->d_name, 0) == 0)
            continue;
        // A folder (a mount point among them) is only removed when empty; unlink
        // refuses a folder with EISDIR (Linux) or EPERM (POSIX).
        if ((errno == EISDIR || errno == EPERM) && unlinkat(dirfd(dir), e->d_name, AT_REMOVEDIR) == 0)
            continue;
        if (!firstError)
            firstError = errno;
    }
    closedir(dir);
    if (rmdir(path.c_str()) != 0 && !firstError)
        firstError = errno;
    if (!firstError)
        return 0;
    errno = firstError;
    return -1;
}
