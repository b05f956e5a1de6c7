// Opening an MTD device for a driver request (platform-internal).
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "vant/platform/mtd.h"

namespace vant::platform::mtd {

// Opens the device read-write; a failure is logged as the caller named by op. Returns the
// descriptor or -1.
inline int OpenDevice(const char *op, const char *device)
{
    int fd = open(device, O_RDWR);
    if (fd < 0) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", op, __LINE__, device, errno);
    }
    return fd;
}

// Opens the device read-write and reads its geometry into info; logs as the caller named by op.
// Returns the descriptor, or -1 with nothing left open.
inline int OpenWithInfo(const char *op, const char *device, mtd_info_user *info)
{
    int fd = OpenDevice(op, device);
    if (fd < 0) {
        return -1;
    }
    *info = mtd_info_user{};
    if (ioctl(fd, MEMGETINFO, info) < 0) {
        syslog(LOG_ERR, "%s(%d): Could not get MTD device info for %s, errno = %d", op, __LINE__, device,
               errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace vant::platform::mtd
