// Lock and unlock of a whole MTD device.
#include "vant/platform/mtd.h"

#include <cerrno>
#include <syslog.h>

#include "../fd_guard.h"
#include "mtd_device.h"

int VANTMTDILock(const char *device, int flag)
{
    if (device == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    mtd_info_user info;
    vant::platform::FdGuard fd(vant::platform::mtd::OpenWithInfo(__func__, device, &info));
    if (!fd.ok()) {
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
