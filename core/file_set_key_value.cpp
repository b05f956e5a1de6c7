// Setting one key of a key=value file: a missing file is created with the one
// line; an existing one is rewritten through a temporary file and renamed into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "file_internal.h"
#include "vant/core/file.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"

namespace {
const char kFile[] = "file_set_key_value";

// The creation path: the file holds only the new line; a half-written file is removed.
// What another user put at the path in /tmp is removed and the file created
// exclusively, so that the removal can only hit this call's own file: a
// dangling link, or a file that appeared meanwhile, is refused.
int CreateWithLine(const char *path, const char *key, const char *value, const char *fmt)
{
    int fd = VLIBCFixedOpenWrite(path, O_WRONLY | O_EXCL, 0666);
    FILE *fp = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!fp) {
        if (fd >= 0) {
            close(fd);
            unlink(path);
        }
        VANT_ERR_SET(VERR_OPEN);
        return -1;
    }
    bool ok = fprintf(fp, fmt, key, value) >= 0 && fflush(fp) == 0 && fsync(fd) == 0;
    ok = fclose(fp) == 0 && ok;
    if (!ok) {
        unlink(path);
        VANT_ERR_SET(VERR_WRITE);
        return -1;
    }
    return 1;
}
}  // namespace

static int FileSetKeyValue(const char *path, const char *key, const char *value, const char *fmt)
{
    if (!path || !key || !value) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    if (!fmt)
        fmt = vant_file::kDefaultLineFormat;
    if (!vant_file::KeyIsWritable(key) || !vant_file::FormatIsTwoStrings(fmt)) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    if (!vant_file::ValueIsWritable(value, fmt)) {
        VANT_LOG(LOG_ERR, "value of %s refused: it would not read back as written in %s", key, path);
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    VLIBIStream src;
    struct stat st {};
    switch (vant_file::OpenForRewrite(path, src, &st)) {
    case vant_file::Opened::Ok: break;
    case vant_file::Opened::Missing: return CreateWithLine(path, key, value, fmt);
    case vant_file::Opened::NoStatus: VANT_ERR_SET(VERR_STAT); return -1;
    case vant_file::Opened::Refused: VANT_ERR_SET(VERR_OPEN); return -1;
    }
    vant_file::TempFile tmp;
    if (int code = tmp.Open(path)) {
        VANT_ERR_SET(code);
        return -1;
    }
    FILE *out = tmp.Stream();
    vant_file::LineReader reader(src.get());
    std::string line, copy;
    bool replaced = false, wrote_ok = true;
    bool ends_with_lf = true;  // an empty file needs no LF before the new line
    while (wrote_ok && reader.Next(line)) {
        ends_with_lf = line.back() == '\n';
        copy = line;
        if (!VLIBCFileLineKeyMatch(copy.data(), key)) {
            wrote_ok = fwrite(line.data(), 1, line.size(), out) == line.size();
            continue;
        }
        if (replaced)
            continue;  // later lines of the key are dropped
        replaced = true;
        // The line's own key text, blanks included; a line without '=' keeps its text.
        size_t eq = vant_file::KeyEnd(line);
        std::string key_text = line.substr(0, eq);
        while (eq == std::string::npos && !key_text.empty() && (key_text.back() == '\n' || key_text.back() == '\r'))
            key_text.pop_back();
        wrote_ok = fprintf(out, fmt, key_text.c_str(), value) >= 0;
        ends_with_lf = vant_file::FormatEndsWithLf(fmt);
    }
    if (!wrote_ok || reader.Failed()) {
        VANT_ERR_SET(VERR_WRITE);
        return -1;
    }
    if (!replaced) {
        if (!vant_file::AppendLine(out, ends_with_lf, fmt, key, value)) {
            VANT_ERR_SET(VERR_WRITE);
            return -1;
        }
    }
    if (int code = tmp.Finish(st.st_uid, st.st_gid, st.st_mode)) {
        VANT_ERR_SET(code);
        return -1;
    }
    if (!tmp.RenameTo()) {
        VANT_ERR_SET(VERR_RENAME);
        return -1;
    }
    return 1;
}

int VLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *fmt)
{
    return vant_file::CatchNoMemory(kFile, __LINE__, [&] { return FileSetKeyValue(path, key, value, fmt); });
}
