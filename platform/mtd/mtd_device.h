// Opening an MTD device for a driver request (platform-internal).
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "vant/core/log.h"
#include "vant/core/owners.h"
#include "vant/platform/mtd.h"

namespace vant::platform::mtd {

// Opens the device read-write; a failure is logged at the caller's site (its operation's name
// and the line of its call). Returns the descriptor or -1.
inline int OpenDevice(VantLogSite site, const char *device)
{
    int fd = open(device, O_RDWR);
    if (fd < 0) {
        VANT_LOG_AT(LOG_ERR, site, "fail to open mtd device %s, errno = %d", device, errno);
    }
    return fd;
}

// Opens the device read-write and reads its geometry into info; logs at the caller's site.
// Returns the descriptor, or -1 with nothing left open.
inline int OpenWithInfo(VantLogSite site, const char *device, mtd_info_user *info)
{
    VLIBIFd fd(OpenDevice(site, device));
    if (!fd.Valid()) {
        return -1;
    }
    *info = mtd_info_user{};
    if (ioctl(fd.Get(), MEMGETINFO, info) < 0) {
        VANT_LOG_AT(LOG_ERR, site, "Could not get MTD device info for %s, errno = %d", device, errno);
        return -1;
    }
    return fd.Release();
}

}  // namespace vant::platform::mtd
