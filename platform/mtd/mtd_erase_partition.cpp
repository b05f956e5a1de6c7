// Erase of a whole MTD device or of a range of it.
#include "vant/platform/mtd.h"

#include <cerrno>
#include <cstdint>
#include <syslog.h>

#include "../fd_guard.h"
#include "mtd_device.h"

namespace {

// Opens the device and erases range of it, or all of it when range is null; logs as the caller
// named by op. A range is checked against the device's size first.
int OpenAndErase(const char *op, const char *device, const erase_info_user *range)
{
    mtd_info_user info;
    vant::platform::FdGuard fd(vant::platform::mtd::OpenWithInfo(op, device, &info));
    if (!fd.ok()) {
        return -1;
    }
    erase_info_user erase{0, info.size};
    if (range != nullptr) {
        // 64-bit sums: start + length must not wrap past the device's end.
        const uint64_t size = info.size;
        if (range->length > size || range->start >= size || uint64_t{range->start} + range->length > size) {
            syslog(LOG_ERR, "%s(%d): parameter error", op, __LINE__);
            return -1;
        }
        erase = *range;
    }
    if (ioctl(fd.get(), MEMERASE, &erase) < 0) {
        syslog(LOG_ERR, "Could not erase MTD device: %s, errno = %d\n", device, errno);
        return -1;
    }
    return 0;
}

}  // namespace

int VANTMTDErasePartition(const char *device)
{
    if (device == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    return OpenAndErase(__func__, device, nullptr);
}

int VANTMTDErasePartitionRange(const char *device, unsigned start, unsigned length)
{
    if (device == nullptr || length == 0) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    const erase_info_user range{start, length};
    return OpenAndErase(__func__, device, &range);
}
