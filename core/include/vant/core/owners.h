// Owners of the repository's resources, one per kind, each releasing what it
// holds when it goes out of scope:
//   VLIBIFd          an open descriptor (close)
//   VLIBIStream      a stdio stream (fclose)
//   VLIBIPipe        a stream of VLIBCProcPopen (VLIBCProcPclose: the child is reaped)
//   VLIBIOwned<T>    a malloc'ed block (free); VLIBIOwnedText for a text
//   SzListPtr        a string list (VLIBCSzListFree)
//   VLIBIAtomicFile  a file being written beside its target: renamed over it
//                    whole, or removed
//   VLIBIMountGuard  a mount point: unmounted unless released
//   VLIBIPrivateDir  a folder of the caller's own in /tmp (mkdtemp): removed
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "vant/core/list.h"
#include "vant/core/proc.h"

// One open descriptor (or -1). Moves, never copies.
class VLIBIFd {
  public:
    VLIBIFd() = default;
    explicit VLIBIFd(int fd) : fd_(fd) {}
    VLIBIFd(const VLIBIFd &) = delete;
    VLIBIFd &operator=(const VLIBIFd &) = delete;
    VLIBIFd(VLIBIFd &&other) noexcept : fd_(other.Release()) {}
    VLIBIFd &operator=(VLIBIFd &&other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    ~VLIBIFd() { Reset(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and holds fd instead.
    void Reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }
    // Closes now: 0, or -1 with errno from close (a write error can show only here).
    int Close()
    {
        const int fd = Release();
        return fd < 0 ? 0 : close(fd);
    }

  private:
    int fd_ = -1;
};

struct VLIBIStreamCloser {
    void operator()(FILE *fp) const { fclose(fp); }
};
// One open stdio stream, closed when it goes out of scope.
using VLIBIStream = std::unique_ptr<FILE, VLIBIStreamCloser>;

struct VLIBIPipeCloser {
    void operator()(FILE *fp) const { VLIBCProcPclose(fp); }
};
// One stream of VLIBCProcPopen: closed and its child waited for when it goes
// out of scope. A caller that wants the wait status calls
// VLIBCProcPclose(pipe.release()).
using VLIBIPipe = std::unique_ptr<FILE, VLIBIPipeCloser>;

struct VLIBIFreeDeleter {
    void operator()(void *p) const { free(p); }
};
// A malloc'ed (calloc'ed, strdup'ed, getcwd'ed ...) block of T.
template <typename T> using VLIBIOwned = std::unique_ptr<T, VLIBIFreeDeleter>;
// A malloc'ed (or strdup'ed) text, freed when it goes out of scope.
using VLIBIOwnedText = VLIBIOwned<char>;

// Frees a string list when it goes out of scope.
struct SzListDeleter {
    void operator()(SzList *list) const { VLIBCSzListFree(list); }
};
using SzListPtr = std::unique_ptr<SzList, SzListDeleter>;

// Calls fn with the address of the owned list, for the functions that may move
// the block (VLIBCSzListPush, VLIBCFileEnumDir, ...), and keeps the block they leave.
template <typename Fn> auto SzListUpdate(SzListPtr &owner, Fn fn)
{
    SzList *list = owner.release();
    auto result = fn(&list);
    owner.reset(list);
    return result;
}

// Copies what is left to read of descriptor from to descriptor to, through
// VLIBCProcRead and VLIBCProcWriteAll (interrupted calls repeated, errno left
// as the caller had it): 0, or -1 when a read or a write failed.
int VLIBICopyFd(int from, int to);
// Reads what is left to read of descriptor from into out (replacing its content),
// interrupted reads repeated: true; false when a read fails (errno from it), more
// than limit bytes come (EFBIG), or memory runs short (ENOMEM; no exception leaves it).
bool VLIBIReadFd(int from, std::string *out, size_t limit = static_cast<size_t>(-1));

// A file written whole or not at all. Open makes a unique temporary file
// "<target>.XXXXXX" in the target's folder (mkostemp: created exclusively,
// mode 0600, close-on-exec); the caller writes it through Fd() (and sets its
// owner and mode there); Commit syncs and closes it, renames it over the
// target and syncs the folder, so that a reader sees the old file or the new
// one, whole. Until it is renamed, the temporary file is removed when the
// writer goes out of scope: a failed write leaves the target as it was.
class VLIBIAtomicFile {
  public:
    // What Commit got to: kDone, or the step that failed (errno from it).
    enum Step { kDone = 0, kSync, kClose, kRename, kSyncFolder };

    VLIBIAtomicFile() = default;
    VLIBIAtomicFile(const VLIBIAtomicFile &) = delete;
    VLIBIAtomicFile &operator=(const VLIBIAtomicFile &) = delete;
    ~VLIBIAtomicFile() { Discard(); }

    // 0, or -1 with errno (EINVAL for a null target, EBUSY when already open, mkostemp's).
    int Open(const char *target);
    int Fd() const { return fd_.Get(); }
    // The temporary file's path while there is one, else "".
    const char *TempPath() const { return temp_.c_str(); }
    // All of the bytes (interrupted or short writes repeated): 0, or -1 with errno.
    int Write(const void *data, size_t size);
    // fsync, close, rename over the target, fsync of the folder. At kSyncFolder
    // the new file already stands at the target; before that nothing changed there.
    Step Commit();
    // Closes and removes the temporary file (nothing once it was renamed); errno is kept.
    void Discard();

  private:
    VLIBIFd fd_;
    std::string target_;
    std::string temp_;
};

// Unmounts a mount point when it goes out of scope, unless released, so that
// each failure path of a step that mounted something leaves nothing mounted.
// unmount is called with the mount point; by default VLIBIUnmount.
class VLIBIMountGuard {
  public:
    using Unmount = int (*)(const char *dir);

    explicit VLIBIMountGuard(const char *dir, Unmount unmount = nullptr);
    VLIBIMountGuard(const VLIBIMountGuard &) = delete;
    VLIBIMountGuard &operator=(const VLIBIMountGuard &) = delete;
    ~VLIBIMountGuard();

    // Keeps the mount: nothing is unmounted at scope end.
    void Release() { armed_ = false; }

  private:
    std::string dir_;
    Unmount unmount_;
    bool armed_ = true;
};

// umount(2) of dir: 0, or -1 with errno.
int VLIBIUnmount(const char *dir);

// A folder of the caller's own that no one else may enter, made fresh by
// mkdtemp ("<prefix>.XXXXXX", mode 0700): a place for temporary files and
// mount points that must not lie at a fixed name in /tmp, where another user
// could put something there first. Removed when the owner goes out of scope
// (or by Remove) in the process that made it, never in a child: its files and
// links are removed and its empty folders, one level deep, never looked into;
// a folder there that is still a mount point, or not empty, stays, and so
// does the private folder then.
class VLIBIPrivateDir {
  public:
    VLIBIPrivateDir() = default;
    VLIBIPrivateDir(const VLIBIPrivateDir &) = delete;
    VLIBIPrivateDir &operator=(const VLIBIPrivateDir &) = delete;
    ~VLIBIPrivateDir() { Remove(); }

    // Makes the folder: 0, or -1 with errno (EBUSY when one is held already, mkdtemp's).
    int Make(const char *prefix);
    bool Valid() const { return !path_.empty(); }
    // The folder's path, "" when none is held.
    const char *Path() const { return path_.c_str(); }
    // "<folder>/<name>", "" when none is held.
    std::string In(const char *name) const { return Valid() ? path_ + "/" + name : std::string(); }
    // Removes the folder and forgets it: 0 (also when none is held, or in a
    // child of the process that made it), or -1 with errno of the first thing
    // that stayed (the folder is then left as it is).
    int Remove();

  private:
    std::string path_;
    pid_t maker_ = 0;
};
