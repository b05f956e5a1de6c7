// The driver's request to move and resize one partition.
#include "vant/platform/mtd.h"

#include <cerrno>
#include <syslog.h>

#include "../fd_guard.h"
#include "mtd_device.h"

int VANTMTDModifyPartitionSize(const char *device, unsigned start, unsigned size)
{
    if (device == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    vant::platform::FdGuard fd(vant::platform::mtd::OpenDevice(__func__, device));
    if (!fd.ok()) {
        return -1;
    }
    MTD_PARTITION_SIZE part{start, size};
    if (ioctl(fd.get(), VANT_MTD_SET_PARTITION_SIZE, &part) == -1) {
        syslog(LOG_ERR, "Failed to set the mtd info of %s by ioctl, errno = %d\n", device, errno);
        return -1;
    }
    return 0;
}
