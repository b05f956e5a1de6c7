// Shared helpers of the key=value file functions: line reading, the key text and
// value of a line, checks of what is written, the lines the writers add, the
// temporary file through which a file is rewritten, and the catch of an
// allocation failure around a public function's body.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fd_internal.h"
#include "vant/core/error.h"
#include "vant/core/fixed_path.h"
#include "vant/core/string.h"

namespace vant_file {

// Reads lines of any length (LF kept); an interrupted read is repeated at most three times.
class LineReader {
  public:
    explicit LineReader(FILE *fp) : fp_(fp) {}
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader() { free(buf_); }

    // False at end of file or on a read error (Failed() tells which).
    bool Next(std::string &line)
    {
        for (int attempt = 0;; ++attempt) {
            errno = 0;
            ssize_t n = getline(&buf_, &cap_, fp_);
            if (n >= 0) {
                line.assign(buf_, static_cast<size_t>(n));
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
    char *buf_ = nullptr;
    size_t cap_ = 0;
};

// Runs the body of a public file function, in which only an allocation can
// throw: that is recorded as VERR_NO_MEMORY at the caller's file and line and
// gives failed.
template <typename Body> int CatchNoMemory(const char *file, int line, Body body, int failed = -1)
{
    try {
        return body();
    } catch (...) {
        VLIBCErrSet(VERR_NO_MEMORY, file, line);
        return failed;
    }
}

// Offset of the '=' that ends a line's key text (leading '=' characters are
// skipped, as the tokenizer does), or npos when the key text runs to the end.
inline size_t KeyEnd(const std::string &line)
{
    size_t start = line.find_first_not_of('=');
    return start == std::string::npos ? std::string::npos : line.find('=', start);
}

// The value of a line: false when it has none (nothing after the '=' but the LF).
inline bool LineValue(const std::string &line, std::string &value)
{
    size_t eq = KeyEnd(line);
    if (eq == std::string::npos)
        return false;
    std::string rest = line.substr(eq + 1);
    if (rest.empty() || rest == "\n")
        return false;
    int n = VLIBCStrTrimSpace(rest.data(), nullptr);
    value.assign(rest.c_str(), n < 0 ? 0 : static_cast<size_t>(n));
    return true;
}

// A line format must hold exactly two "%s" conversions (and nothing else but "%%").
inline bool FormatIsTwoStrings(const char *fmt)
{
    int count = 0;
    for (const char *p = fmt; *p; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        if (p[1] != 's')
            return false;
        ++count;
        ++p;
    }
    return count == 2;
}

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
inline bool ValueIsWritable(const char *value) { return !strpbrk(value, "\r\n"); }

// The line format of the writers when the caller gives none.
inline constexpr char kDefaultLineFormat[] = "%s=%s\n";

// Whether a line written with fmt ends with an LF.
inline bool FormatEndsWithLf(const char *fmt) { return fmt[strlen(fmt) - 1] == '\n'; }

// Appends the line of key and value at the end of out, after an LF when what
// was written so far does not end with one. False when writing fails.
inline bool AppendLine(FILE *out, bool after_lf, const char *fmt, const char *key, const char *value)
{
    return (after_lf || fputc('\n', out) != EOF) && fprintf(out, fmt, key, value) >= 0;
}

// How a key=value file was opened.
enum class Opened { Ok, Missing, Refused, NoStatus };

// Opens a key=value file for reading, as every fixed-path open does
// (VLIBCFixedOpenRead): never blocking, regular files only, before a byte is
// read. In a sticky world-writable folder (/tmp) another user's file or link
// counts as Missing: it is not read, and a writer replaces it with a file of
// its own. A FIFO, socket, device or folder is Refused. st receives the
// file's status.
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

// The readers' start: opens path for reading, or gives false with the error
// state set at the caller's file and line: VERR_BAD_PARAM when params_ok is
// false (path null counts too), VERR_OPEN when the file cannot be read as a
// regular file.
inline bool OpenReader(bool params_ok, const char *path, VLIBIStream &out, const char *file, int line)
{
    if (!params_ok || !path) {
        VLIBCErrSet(VERR_BAD_PARAM, file, line);
        return false;
    }
    if (!OpenForReading(path, out)) {
        VLIBCErrSet(VERR_OPEN, file, line);
        return false;
    }
    return true;
}

// The temporary file "<path>.XXXXXX" beside the target; removed unless renamed into place.
class TempFile {
  public:
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile()
    {
        if (fp_)
            fclose(fp_);
        if (!name_.empty() && !renamed_)
            unlink(name_.c_str());
    }

    // 0, or the error code: a path too long for the 4096-byte template, mkstemp or fdopen failing.
    int Open(const char *target)
    {
        static const char kSuffix[] = ".XXXXXX";
        if (strlen(target) + sizeof(kSuffix) > 4096)
            return VERR_BAD_PARAM;
        std::string name = std::string(target) + kSuffix;
        int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return VERR_OPEN;
        name_ = name;
        fp_ = fdopen(fd, "w");
        if (!fp_) {
            close(fd);
            return VERR_OPEN;
        }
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

    // True when the file now stands at target.
    bool RenameTo(const char *target)
    {
        renamed_ = rename(name_.c_str(), target) == 0;
        return renamed_;
    }

  private:
    std::string name_;
    FILE *fp_ = nullptr;
    bool renamed_ = false;
};

}  // namespace vant_file
