// Lock and unlock of a whole MTD device.
#include "vant/platform/mtd.h"

#include <cerrno>
#include <syslog.h>

#include "mtd_device.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"

// Locks the whole device, from 0 to the size OpenWithInfo reads, when flag is 1; any other flag
// unlocks it. Returns 0 or -1.
int VANTMTDILock(const char *device, int flag)
{
    if (device == nullptr) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error");
        return -1;
    }
    mtd_info_user info;
    // OpenWithInfo logs its own failures under this function's name.
    VLIBIFd fd(vant::platform::mtd::OpenWithInfo(VANT_SITE(__func__), device, &info));
    if (!fd.Valid()) {
        return -1;
    }
    erase_info_user range{0, info.size};
    if (ioctl(fd.Get(), flag == 1 ? MEMLOCK : MEMUNLOCK, &range) < 0) {
        syslog(LOG_ERR, "Could not lock/unlock MTD device: %s, errno = %d\n", device, errno);
        return -1;
    }
    return 0;
}

// The unlock is the same call with flag 0.
int VANTMTDUnlock(const char *device) { return VANTMTDILock(device, 0); }
