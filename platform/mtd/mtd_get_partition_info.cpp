// Reads the FIS directory: count of entries, optionally copied out.
#include "vant/platform/mtd.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>

#include "fd_internal.h"
#include "log_internal.h"
#include "vant/core/proc.h"

int VANTMTDGetPartitionInfo(const char *device, FIS_ENTRY *buf, int bufBytes, int *endOffset)
{
    const bool countOnly = buf == nullptr && bufBytes == 0;
    const bool copy = buf != nullptr && bufBytes > 0;
    if (device == nullptr || endOffset == nullptr || (!countOnly && !copy)) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error");
        return -1;
    }
    VLIBIFd fd(open(device, O_RDONLY));
    if (!fd.Valid()) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "fail to open mtd device, errno = %d", errno);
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
        if (copy) {
            if (bufBytes < offset) {
                VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "not enough memory");
                return -1;
            }
            memcpy(&buf[count - 1], &entry, sizeof(entry));
        }
    }
}
