// Geometry of an MTD device.
#include "vant/platform/mtd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>

#include "vant/core/log.h"
#include "vant/core/owners.h"

// Fills info by MEMGETINFO. info must hold at least one mtd_info_user, and all infoBytes are
// zeroed first, so bytes past the structure stay 0, as does the whole buffer after a failed open.
int VANTMTDGetDeviceInfo(const char *device, void *info, unsigned infoBytes)
{
    if (device == nullptr || info == nullptr || infoBytes < sizeof(struct mtd_info_user)) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error");
        return -1;
    }
    memset(info, 0, infoBytes);
    // A read-only open is enough for this query.
    VLIBIFd fd(open(device, O_RDONLY));
    if (!fd.Valid()) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "fail to open mtd device, errno = %d", errno);
        return -1;
    }
    if (ioctl(fd.Get(), MEMGETINFO, info) < 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "fail to get mtd size, errno = %d", errno);
        return -1;
    }
    return 0;
}
