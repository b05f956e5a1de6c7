// Bytes available on the file system that holds a path.
#include <sys/statfs.h>

#include <cstdint>

#include "vant/core/log.h"
#include "vant/platform/fs.h"

namespace {
const char kFile[] = "fs_get_fs_avail_size";
}  // namespace

unsigned long long VANTFSGetFSAvailSize(const char *path)
{
    if (!path) {
        // The one line of this form has no ": " after its prefix.
        VANT_LOG_JOINED(LOG_ERR, "bad parameter");
        return 0;
    }
    struct statfs st;
    if (statfs(path, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize);
}
