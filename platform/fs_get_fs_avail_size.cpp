// Bytes available on the file system that holds a path.
#include <sys/statfs.h>
#include <syslog.h>

#include <cstdint>

#include "vant/platform/fs.h"

unsigned long long VANTFSGetFSAvailSize(const char *path)
{
    if (!path) {
        syslog(LOG_ERR, "%s(%d)bad parameter", __FILE_NAME__, __LINE__);
        return 0;
    }
    struct statfs st;
    if (statfs(path, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize);
}
