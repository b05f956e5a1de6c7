// Geometry of an MTD device.
#include "vant/platform/mtd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>

#include "../fd_guard.h"

int VANTMTDGetDeviceInfo(const char *device, void *info, unsigned infoBytes)
{
    if (device == nullptr || info == nullptr || infoBytes < sizeof(struct mtd_info_user)) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    memset(info, 0, infoBytes);
    vant::platform::FdGuard fd(open(device, O_RDONLY));
    if (!fd.ok()) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (ioctl(fd.get(), MEMGETINFO, info) < 0) {
        syslog(LOG_ERR, "%s(%d): fail to get mtd size, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}
