// The driver's request to rewrite one entry of the FIS directory.
#include "vant/platform/mtd.h"

#include <cerrno>
#include <syslog.h>

#include "mtd_device.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"

// Sends the entry to the driver's VANT_MTD_SET_FIS_ENTRY request on a read-write descriptor.
// OpenDevice logs a failed open under this function's name. Returns 0 or -1.
int VANTMTDModifyFISEntry(const char *device, const MTD_FIS_ENTRY_INFO *entry)
{
    if (device == nullptr || entry == nullptr) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error");
        return -1;
    }
    VLIBIFd fd(vant::platform::mtd::OpenDevice(VANT_SITE(__func__), device));
    if (!fd.Valid()) {
        return -1;
    }
    // The ioctl gets a local copy, never the caller's const record.
    MTD_FIS_ENTRY_INFO record = *entry;
    if (ioctl(fd.Get(), VANT_MTD_SET_FIS_ENTRY, &record) == -1) {
        VANT_LOG_FN(LOG_ERR, "Failed to set the mtd info of %s by ioctl, errno = %d\n", device, errno);
        return -1;
    }
    return 0;
}
