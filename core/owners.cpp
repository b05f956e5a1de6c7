// The owners that do more than one call (the atomic file writer, the mount
// guard) and the descriptor copy.
#include "vant/core/owners.h"

#include <fcntl.h>
#include <sys/mount.h>

#include <cerrno>
#include <new>

// Copies in 8192-byte pieces until end of file and returns 0 there. A failed read or write returns
// -1, and the data before it has already been written.
int VLIBICopyFd(int from, int to)
{
    char buf[8192];
    for (;;) {
        const ssize_t n = VLIBCProcRead(from, buf, sizeof(buf));
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        if (VLIBCProcWriteAll(to, buf, static_cast<size_t>(n)) != 0)
            return -1;
    }
}

bool VLIBIReadFd(int from, std::string *out, size_t limit)
{
    try {
        out->clear();
        char buf[8192];
        for (;;) {
            const ssize_t n = VLIBCProcRead(from, buf, sizeof(buf));
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            // Compared as n against the room left, so nothing overflows. With limit 10 and 8 bytes
            // held, a read of 3 fails with EFBIG, and out keeps the 8.
            if (static_cast<size_t>(n) > limit - out->size()) {
                errno = EFBIG;
                return false;
            }
            out->append(buf, static_cast<size_t>(n));
        }
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return false;
    }
}

int VLIBIAtomicFile::Open(const char *target)
{
    // An empty name is a target too: the temporary file is made in the current
    // folder and the commit fails at the rename, as a rename onto "" does.
    if (!target) {
        errno = EINVAL;
        return -1;
    }
    if (fd_.Valid()) {
        errno = EBUSY;
        return -1;
    }
    // mkostemp fills in the six X's, so the temporary file lies beside the target in its folder,
    // and the rename replaces the target in one step.
    std::string temp = std::string(target) + ".XXXXXX";
    fd_.Reset(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd_.Valid())
        return -1;
    target_ = target;
    temp_ = std::move(temp);
    return 0;
}

int VLIBIAtomicFile::Write(const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n;
        do {
            n = write(fd_.Get(), p, size);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return -1;
        // A write that takes nothing is reported as ENOSPC, so the loop cannot spin forever.
        if (n == 0) {
            errno = ENOSPC;
            return -1;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

VLIBIAtomicFile::Step VLIBIAtomicFile::Commit()
{
    // The order matters: the data reaches the disk, then the file is closed, then it is renamed
    // over the target. Each failure returns the step that failed.
    if (fsync(fd_.Get()) != 0)
        return kSync;
    if (fd_.Close() != 0)
        return kClose;
    if (rename(temp_.c_str(), target_.c_str()) != 0)
        return kRename;
    // The temporary name no longer exists, so a later Discard unlinks nothing.
    temp_.clear();
    // The rename itself reaches the disk with the folder's entry.
    const size_t slash = target_.find_last_of('/');
    // "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
    VLIBIFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid() || fsync(dir.Get()) != 0)
        return kSyncFolder;
    return kDone;
}

void VLIBIAtomicFile::Discard()
{
    // Saved so that cleaning up after a failure leaves the failing call's errno for the caller to
    // report.
    const int saved = errno;
    fd_.Reset();
    if (!temp_.empty())
        unlink(temp_.c_str());
    temp_.clear();
    errno = saved;
}

// A null dir disarms the guard; a null unmount falls back to VLIBIUnmount.
VLIBIMountGuard::VLIBIMountGuard(const char *dir, Unmount unmount)
    : dir_(dir ? dir : ""), unmount_(unmount ? unmount : VLIBIUnmount), armed_(dir != nullptr)
{}

VLIBIMountGuard::~VLIBIMountGuard()
{
    if (armed_) {
        const int saved = errno;
        unmount_(dir_.c_str());
        errno = saved;
    }
}

int VLIBIUnmount(const char *dir) { return umount(dir); }
