// Setting and deleting many keys of a key=value file in one rewrite.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "file_internal.h"
#include "list_internal.h"
#include "vant/core/error.h"
#include "vant/core/file.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"
#include "vant/core/string.h"

namespace {
const char kFile[] = "file_set_keys";

// Every key and value of the hash makes one line of fmt that reads back as written;
// a value that would not is logged.
bool ValuesAreWritable(const SzHash *values, const char *fmt)
{
    for (int i = 0; i < values->slots; ++i) {
        const SzHashSlot &s = values->slot[i];
        if (!s.key)
            continue;
        if (!vant_file::KeyIsWritable(s.key))
            return false;
        if (!vant_file::ValueIsWritable(s.value, fmt)) {
            VANT_LOG(LOG_ERR, "value of %s refused: it would not read back as written", s.key);
            return false;
        }
    }
    return true;
}

// Removes a handled key from a hash; logs when that fails.
bool RemoveKey(SzHash *hash, const char *key)
{
    if (VLIBCSzHashRemoveKey(hash, key))
        return true;
    VANT_LOG(LOG_ERR, "VLIBCSzHashRemoveKey() szKey=%s", key);
    return false;
}
}  // namespace

// One line of the old file: dropped when its key is to be deleted, replaced when
// it gets a new value, else copied. The first line of a key is handled and the
// key removed from its hash, so later lines of the key stay. A line is copied
// with all its `length` bytes, a stray NUL included. 0, or -1.
static int VLIBILineKeyMoveHash2File(const char *line, size_t length, FILE *out, SzHash *values, SzHash *deletions,
                                     const char *fmt, int *count, bool *ends_with_lf)
{
    if (!line) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    VLIBIOwnedText copy(strdup(line));
    if (!copy) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return -1;
    }
    VLIBCStrTrim(copy.get(), nullptr, nullptr);  // blanks only: an indented comment counts too
    bool write_as_is = true;
    std::string replacement;
    if (copy.get()[0] != '\0' && copy.get()[0] != '#' && copy.get()[0] != ';') {
        if (char *eq = strchr(copy.get(), '='))
            *eq = '\0';
        VLIBCStrTrimSpace(copy.get(), nullptr);
        const char *key = copy.get();
        if (deletions && VLIBCSzHashGetValue(deletions, key)) {
            if (!RemoveKey(deletions, key))
                return -1;
            write_as_is = false;
            ++*count;
        } else if (const char *value = VLIBCSzHashGetValue(values, key)) {
            std::string new_value = value;
            if (!RemoveKey(values, key))
                return -1;
            if (fprintf(out, fmt, key, new_value.c_str()) < 0) {
                VANT_ERR_SET(VERR_WRITE);
                return -1;
            }
            write_as_is = false;
            *ends_with_lf = vant_file::FormatEndsWithLf(fmt);
            ++*count;
        }
    }
    if (write_as_is) {
        if (fwrite(line, 1, length, out) != length) {
            VANT_ERR_SET(VERR_WRITE);
            return -1;
        }
        *ends_with_lf = length > 0 && line[length - 1] == '\n';
    }
    return 0;
}

static int FileSetKeys(const char *path, SzHash *values, SzHash *deletions, const char *fmt)
{
    if (!path || !values) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    if (!fmt)
        fmt = vant_file::kDefaultLineFormat;
    if (!vant_file::FormatIsTwoStrings(fmt) || !ValuesAreWritable(values, fmt)) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    // A missing file becomes a new one of the caller's real ids with mode 0644.
    uid_t uid = getuid();
    gid_t gid = getgid();
    mode_t mode = 0644;
    VLIBIStream src;
    struct stat st {};
    switch (vant_file::OpenForRewrite(path, src, &st)) {
    case vant_file::Opened::Ok:
        uid = st.st_uid;
        gid = st.st_gid;
        mode = st.st_mode;
        break;
    case vant_file::Opened::Missing: break;
    case vant_file::Opened::NoStatus: VANT_ERR_SET(VERR_STAT); return -1;
    case vant_file::Opened::Refused: VANT_ERR_SET(VERR_OPEN); return -1;
    }
    vant_file::TempFile tmp;
    if (int code = tmp.Open(path)) {
        VANT_ERR_SET(code);
        return -1;
    }
    FILE *out = tmp.Stream();
    int count = 0;
    bool ends_with_lf = true;
    if (src) {
        vant_file::LineReader reader(src.get());
        std::string line;
        while (reader.Next(line)) {
            if (VLIBILineKeyMoveHash2File(line.c_str(), line.size(), out, values, deletions, fmt, &count,
                                          &ends_with_lf) < 0) {
                VANT_LOG(LOG_ERR, "VLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", line.c_str(), fmt);
                return -1;
            }
        }
        if (reader.Failed()) {
            VANT_ERR_SET(VERR_WRITE);
            return -1;
        }
    }
    if (values->items > 0) {
        SzListPtr keys(VLIBCSzListAlloc(1024));
        if (!keys) {
            VANT_ERR_SET(VERR_NO_MEMORY);
            return -1;
        }
        SzList *raw = keys.release();
        int n = VLIBCSzHashEnumKey(values, &raw);
        keys.reset(raw);
        if (n < 0) {
            VANT_LOG(LOG_ERR, "VLIBCSzHashEnumKey() failed!");
            return -1;
        }
        for (int i = 0; i < keys->count; ++i) {
            const char *key = VLIBCSzListGet(keys.get(), i);
            if (!key || !*key)
                continue;
            std::string value = VLIBCSzHashGetValue(values, key);
            if (!vant_file::AppendLine(out, ends_with_lf, fmt, key, value.c_str())) {
                VANT_ERR_SET(VERR_WRITE);
                return -1;
            }
            ends_with_lf = true;
            VLIBCSzHashRemoveKey(values, key);
            ++count;
        }
    }
    if (int code = tmp.Finish(uid, gid, mode)) {
        VANT_ERR_SET(code);
        return -1;
    }
    if (!tmp.RenameTo()) {
        VANT_LOG(LOG_ERR, "file set keys rename fail %d [%m]", errno);
        VANT_ERR_SET(VERR_RENAME);
        return -1;
    }
    return count;
}

int VLIBCFileSetKeys(const char *path, SzHash *values, SzHash *deletions, const char *fmt)
{
    return vant_file::CatchNoMemory(kFile, __LINE__, [&] { return FileSetKeys(path, values, deletions, fmt); });
}
