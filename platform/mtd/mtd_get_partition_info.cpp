// Reads the FIS directory: count of entries, optionally copied out.
#include "vant/platform/mtd.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include "vant/core/log.h"
#include "vant/core/owners.h"
#include "vant/core/proc.h"

int VANTMTDGetPartitionInfo(const char *device, FIS_ENTRY *buf, int bufBytes, int *endOffset)
{
    const bool countOnly = buf == nullptr && bufBytes == 0;
    const bool copy = buf != nullptr && bufBytes > 0;
    if (device == nullptr || endOffset == nullptr || (!countOnly && !copy)) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error");
        return -1;
    }
    // A FIFO or socket left at the device's path must neither hang the run nor
    // be read as a directory: the open does not wait, and only a device or a
    // regular file is taken.
    VLIBIFd fd(open(device, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "fail to open mtd device, errno = %d", errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd.Get(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISREG(st.st_mode)) ||
        fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "fail to open mtd device, errno = %d", ENXIO);
        return -1;
    }
    int count = 0;
    int64_t offset = 0;
    for (;;) {
        FIS_ENTRY entry;
        memset(&entry, 0, sizeof(entry));
        if (VLIBCProcRead(fd.Get(), &entry, sizeof(entry)) != static_cast<ssize_t>(sizeof(entry))) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "failed to read from %s(errno = %d)", device, errno);
            return -1;
        }
        // Erased flash ends the directory; only the first name byte is looked at.
        if (static_cast<uint8_t>(entry.name[0]) == 0xFF) {
            *endOffset = static_cast<int>(offset);
            return count;
        }
        ++count;
        offset += sizeof(FIS_ENTRY);
        // The end offset is an int: a directory this large has none to give.
        if (offset > INT_MAX) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "FIS directory of %s too large", device);
            return -1;
        }
        if (copy) {
            if (bufBytes < offset) {
                VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "not enough memory");
                return -1;
            }
            memcpy(&buf[count - 1], &entry, sizeof(entry));
        }
    }
}
