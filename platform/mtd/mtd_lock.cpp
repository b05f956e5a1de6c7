// Lock and unlock of a whole MTD device.
#include "vant/platform/mtd.h"

#include <cerrno>
#include <fcntl.h>
#include <syslog.h>

#include "../fd_guard.h"

int VANTMTDILock(const char *device, int flag)
{
    if (device == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    vant::platform::FdGuard fd(open(device, O_RDWR));
    if (!fd.ok()) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", __func__, __LINE__, device, errno);
        return -1;
    }
    mtd_info_user info{};
    if (ioctl(fd.get(), MEMGETINFO, &info) < 0) {
        syslog(LOG_ERR, "%s(%d): Could not get MTD device info for %s, errno = %d", __func__, __LINE__, device,
               errno);
        return -1;
    }
    erase_info_user range{0, info.size};
    if (ioctl(fd.get(), flag == 1 ? MEMLOCK : MEMUNLOCK, &range) < 0) {
        syslog(LOG_ERR, "Could not lock/unlock MTD device: %s, errno = %d\n", device, errno);
        return -1;
    }
    return 0;
}

int VANTMTDUnlock(const char *device) { return VANTMTDILock(device, 0); }
