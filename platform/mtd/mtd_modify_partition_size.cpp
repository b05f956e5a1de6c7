// The driver's request to move and resize one partition.
#include "vant/platform/mtd.h"

#include <cerrno>
#include <syslog.h>

#include "mtd_device.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"

// Sends start and size to the driver's VANT_MTD_SET_PARTITION_SIZE request as given. Unlike the
// range erase, nothing is checked against the device's size here. Returns 0 or -1.
int VANTMTDModifyPartitionSize(const char *device, unsigned start, unsigned size)
{
    if (device == nullptr) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error");
        return -1;
    }
    // OpenDevice logs a failed open under this function's name.
    VLIBIFd fd(vant::platform::mtd::OpenDevice(VANT_SITE(__func__), device));
    if (!fd.Valid()) {
        return -1;
    }
    MTD_PARTITION_SIZE part{start, size};
    if (ioctl(fd.Get(), VANT_MTD_SET_PARTITION_SIZE, &part) == -1) {
        syslog(LOG_ERR, "Failed to set the mtd info of %s by ioctl, errno = %d\n", device, errno);
        return -1;
    }
    return 0;
}
