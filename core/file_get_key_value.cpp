// Reading one key of a key=value file.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "file_internal.h"
#include "vant/core/file.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"

namespace {
const char kFile[] = "file_get_key_value";
}

static int FileGetKeyValue(const char *path, const char *key, char *buf, int len, int flags)
{
    VLIBIStream fp;
    // A null buf is allowed only with len 0, the size-only query that returns the size needed
    // without copying.
    if (!vant_file::OpenReader(key && flags >= 0 && (buf || len == 0), path, fp, kFile, __LINE__))
        return -1;
    vant_file::LineReader reader(fp.get());
    std::string line, copy, value, deciding;
    int result = 0;
    while (reader.Next(line)) {
        // The key test works on a copy because VLIBCFileLineKeyMatch takes a writable line; line
        // keeps the value intact.
        copy = line;
        if (!VLIBCFileLineKeyMatch(copy.data(), key))
            continue;
        // Without FILE_KEY_LAST the first line with the key ends the search even if it has no
        // value, so "k=" then "k=v" reads as not found; with it, the last line with a value wins.
        if (vant_file::LineValue(line, value)) {
            // For value "abc" the result is 4, the bytes buf needs with its terminator.
            result = static_cast<int>(value.size()) + 1;
            deciding = value;
        }
        if (!(flags & FILE_KEY_LAST))
            break;
    }
    if (reader.Failed()) {
        VANT_ERR_SET(VERR_READ);
        return -1;
    }
    if (result == 0) {
        VANT_ERR_SET(VERR_KEY_NOT_FOUND);
        return 0;
    }
    if (buf) {
        // len must count the terminator: "abc" needs 4, and len 3 fails with VERR_BUFFER_SMALL.
        if (result > len) {
            VANT_ERR_SET(VERR_BUFFER_SMALL);
            return -1;
        }
        memcpy(buf, deciding.c_str(), deciding.size() + 1);
    }
    return result;
}

int VLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int len, int flags)
{
    return vant_file::CatchNoMemory(kFile, __LINE__, [&] { return FileGetKeyValue(path, key, buf, len, flags); });
}
