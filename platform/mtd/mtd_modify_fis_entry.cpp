// The driver's request to rewrite one entry of the FIS directory.
#include "vant/platform/mtd.h"

#include <cerrno>
#include <syslog.h>

#include "../fd_guard.h"
#include "mtd_device.h"

int VANTMTDModifyFISEntry(const char *device, const MTD_FIS_ENTRY_INFO *entry)
{
    if (device == nullptr || entry == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    vant::platform::FdGuard fd(vant::platform::mtd::OpenDevice(__func__, device));
    if (!fd.ok()) {
        return -1;
    }
    MTD_FIS_ENTRY_INFO record = *entry;
    if (ioctl(fd.get(), VANT_MTD_SET_FIS_ENTRY, &record) == -1) {
        syslog(LOG_ERR, "%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", __func__, device, errno);
        return -1;
    }
    return 0;
}
