// The HA library's files at fixed paths: read and written only through the
// core's safe opens (never blocking, regular files only, nothing planted by
// another user in /tmp trusted), and host names checked before they reach a
// cluster command.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

#include "vant/core/error.h"
#include "vant/core/fixed_path.h"
#include "vant/core/owners.h"

// The folder of the node status file and the lock files: root's, written by no one else.
#define HA_TMP_DIR "/tmp/ha"

// Keeps the caller's error state (and errno) across a look that may find
// nothing, which is no failure of the caller's.
class HAIErrKeep {
  public:
    HAIErrKeep() : code_(VLIBCErrGet()), file_(VLIBCErrGetFile()), line_(VLIBCErrGetLine()), errno_(errno) {}
    HAIErrKeep(const HAIErrKeep &) = delete;
    HAIErrKeep &operator=(const HAIErrKeep &) = delete;
    ~HAIErrKeep()
    {
        if (keep_) {
            VLIBCErrSet(code_, file_, line_);
            errno = errno_;
        }
    }
    // The look failed after all: its error state and errno stay.
    void Drop() { keep_ = false; }

  private:
    bool keep_ = true;
    int code_;
    const char *file_;
    int line_;
    int errno_;
};

// A stream on the regular file at path (the core's safe open for reading);
// null with errno ENOENT when it is missing or another user's in /tmp, EINVAL
// or EISDIR when something else stands there.
inline FILE *HAIOpenRead(const char *path)
{
    VLIBIFd fd(VLIBCFixedOpenRead(path, O_CLOEXEC));
    if (!fd.Valid())
        return nullptr;
    FILE *fp = fdopen(fd.Get(), "r");
    if (fp)
        fd.Release();  // the stream owns it now
    return fp;
}

// Whether a file at a fixed path may be read by its name: a regular file that
// is ours (or root's) where others can write. The caller's error state stays.
inline bool HAIReadable(const char *path)
{
    HAIErrKeep keep;
    VLIBIFd fd(VLIBCFixedOpenRead(path, O_CLOEXEC));
    return fd.Valid();
}

// Makes the file at a fixed path one that may be rewritten by its name: a
// trusted regular file is kept; what another user planted in /tmp is replaced
// by an empty file of our own. False (error state set) when refused.
inline bool HAIWritable(const char *path, mode_t mode)
{
    VLIBIFd fd(VLIBCFixedOpenWrite(path, O_WRONLY, mode));
    return fd.Valid();
}

// Whether a host name read from a file may go into a cluster command or an
// XPath query: letters, digits, hyphens and dots, starting with a letter or a
// digit (so that it can never be taken for an option), shorter than the
// 64-byte host-name buffers.
inline bool HAIHostnameValid(const char *name)
{
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!name || !alnum(name[0]))
        return false;
    size_t n = 0;
    for (; name[n]; ++n)
        if (!alnum(name[n]) && name[n] != '-' && name[n] != '.')
            return false;
    return n < 64;
}
