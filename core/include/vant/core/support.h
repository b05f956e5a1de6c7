// What the other libraries of the repository (platform, updater, ha, the
// tools and the tests) use of the core beyond its C interface, with a stated
// contract: these names and their behaviour change only with their callers.
// The core's *_internal.h headers stay private to the core.
//   vant_file::LineReader      lines of any length from a stream, LF kept
//   vant_file::OpenRegular,    a file opened for reading as the fixed-path
//   vant_file::OpenForReading  opens do it: never blocking, regular files only
//   vant_file::KeyIsWritable   whether a key reads back as written in a key=value file
//   vant_file::TempFile        a stdio stream onto a file that replaces its target whole
// The owners (descriptor, stream, malloc, popen, string list, atomic file,
// mount) are in vant/core/owners.h, the log line prefixes in vant/core/log.h.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "vant/core/error.h"
#include "vant/core/fixed_path.h"
#include "vant/core/owners.h"

namespace vant_file {

// Reads lines of any length (LF kept); an interrupted read is repeated at most three times.
class LineReader {
  public:
    explicit LineReader(FILE *fp) : fp_(fp) {}
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // False at end of file or on a read error (Failed() tells which).
    bool Next(std::string &line)
    {
        for (int attempt = 0;; ++attempt) {
            errno = 0;
            char *buf = buf_.release();
            ssize_t n = getline(&buf, &cap_, fp_);
            buf_.reset(buf);
            if (n >= 0) {
                line.assign(buf_.get(), static_cast<size_t>(n));
                return true;
            }
            if (errno == EINTR && attempt < 3 && ferror(fp_)) {
                clearerr(fp_);
                continue;
            }
            return false;
        }
    }
    bool Failed() const { return ferror(fp_) != 0; }

  private:
    FILE *fp_;
    VLIBIOwnedText buf_;
    size_t cap_ = 0;
};

// A key and value that make exactly one line that reads back as written. The
// readers trim a line's key text (blanks at both ends, then one pair of
// enclosing double quotes) and skip lines that start with '#' or ';', so a key
// that trimming would change, or a comment, could never be found again.
inline bool KeyIsWritable(const char *key)
{
    const size_t n = strlen(key);
    if (n == 0 || strpbrk(key, "\r\n=") || key[0] == '#' || key[0] == ';')
        return false;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (blank(key[0]) || blank(key[n - 1]))
        return false;
    return !(n >= 2 && key[0] == '"' && key[n - 1] == '"');
}

// How a key=value file was opened.
enum class Opened { Ok, Missing, Refused, NoStatus };

// Opens a key=value file for reading, as every fixed-path open does
// (VLIBCFixedOpenRead): never blocking, regular files only, before a byte is
// read. In a sticky world-writable folder (/tmp) another user's file or link,
// and a hard link, count as Missing: they are not read. A FIFO, socket, device
// or folder is Refused (the core's key=value writers clear all of these first
// and write a file of their own there). st receives the file's status.
inline Opened OpenRegular(const char *path, VLIBIStream &out, struct stat *st)
{
    // The caller records its own code on failure; a missing file is no error
    // for a writer, so the error state is left as the caller had it.
    const int code = VLIBCErrGet();
    const char *file = VLIBCErrGetFile();
    const int line = VLIBCErrGetLine();
    VLIBIFd fd(VLIBCFixedOpenRead(path, O_CLOEXEC));
    if (!fd.Valid()) {
        const int err = errno;
        VLIBCErrSet(code, file, line);
        return err == ENOENT ? Opened::Missing : Opened::Refused;
    }
    if (fstat(fd.Get(), st) != 0)
        return Opened::NoStatus;
    FILE *fp = fdopen(fd.Get(), "r");
    if (!fp)
        return Opened::Refused;
    fd.Release();
    out.reset(fp);
    return Opened::Ok;
}

// OpenRegular for the readers: false when the file cannot be read as a
// regular file (the caller records VERR_OPEN).
inline bool OpenForReading(const char *path, VLIBIStream &out)
{
    struct stat st {};
    return OpenRegular(path, out, &st) == Opened::Ok;
}

// The temporary file "<path>.XXXXXX" beside the target, written through a
// stdio stream (VLIBIAtomicFile underneath); removed unless renamed into place.
class TempFile {
  public:
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile()
    {
        if (fp_)
            fclose(fp_);
    }

    // 0, or the error code: a path too long for the 4096-byte template, mkstemp or fdopen failing.
    int Open(const char *target)
    {
        static const char kSuffix[] = ".XXXXXX";
        if (strlen(target) + sizeof(kSuffix) > 4096)
            return VERR_BAD_PARAM;
        if (file_.Open(target) != 0)
            return VERR_OPEN;
        // The stream has a descriptor of its own: closing it leaves the writer's open for the commit.
        VLIBIFd fd(fcntl(file_.Fd(), F_DUPFD_CLOEXEC, 0));
        fp_ = fd.Valid() ? fdopen(fd.Get(), "w") : nullptr;
        if (!fp_)
            return VERR_OPEN;
        fd.Release();
        return 0;
    }

    FILE *Stream() const { return fp_; }

    // Flush, sync, owner, mode and close: 0 or VERR_WRITE.
    int Finish(uid_t uid, gid_t gid, mode_t mode)
    {
        int fd = fileno(fp_);
        bool ok = fflush(fp_) == 0 && fsync(fd) == 0 && fchown(fd, uid, gid) == 0 && fchmod(fd, mode & 07777) == 0;
        ok = fclose(fp_) == 0 && ok;
        fp_ = nullptr;
        return ok ? 0 : VERR_WRITE;
    }

    // True when the file now stands at target (the folder's sync is best effort).
    bool RenameTo()
    {
        const VLIBIAtomicFile::Step step = file_.Commit();
        return step == VLIBIAtomicFile::kDone || step == VLIBIAtomicFile::kSyncFolder;
    }

  private:
    VLIBIAtomicFile file_;
    FILE *fp_ = nullptr;
};

}  // namespace vant_file
