// Erase of a whole MTD device or of a range of it.
#include "vant/platform/mtd.h"

#include <cerrno>
#include <cstdint>
#include <syslog.h>

#include "mtd_device.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"

namespace {

// Opens the device and erases range of it, or all of it when range is null; logs at the caller's
// site. A range is checked against the device's size first.
int OpenAndErase(VantLogSite site, const char *device, const erase_info_user *range)
{
    mtd_info_user info;
    VLIBIFd fd(vant::platform::mtd::OpenWithInfo(site, device, &info));
    if (!fd.Valid()) {
        return -1;
    }
    erase_info_user erase{0, info.size};
    if (range != nullptr) {
        // 64-bit sums: start + length must not wrap past the device's end.
        const uint64_t size = info.size;
        if (range->length > size || range->start >= size || uint64_t{range->start} + range->length > size) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(site.name), "parameter error");
            return -1;
        }
        erase = *range;
    }
    if (ioctl(fd.Get(), MEMERASE, &erase) < 0) {
        syslog(LOG_ERR, "Could not erase MTD device: %s, errno = %d\n", device, errno);
        return -1;
    }
    return 0;
}

}  // namespace

int VANTMTDErasePartition(const char *device)
{
    if (device == nullptr) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error");
        return -1;
    }
    return OpenAndErase(VANT_SITE(__func__), device, nullptr);
}

int VANTMTDErasePartitionRange(const char *device, unsigned start, unsigned length)
{
    if (device == nullptr || length == 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error");
        return -1;
    }
    const erase_info_user range{start, length};
    return OpenAndErase(VANT_SITE(__func__), device, &range);
}
