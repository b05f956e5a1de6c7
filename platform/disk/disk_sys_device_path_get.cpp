// The path of the system device.
#include "vant/platform/disk.h"

#include <cstdio>
#include <syslog.h>

#include "vant/core/conf.h"
#include "vant/core/log.h"

namespace {
const char kFile[] = "disk_sys_device_path_get";
}  // namespace

int VANTDiskSysDevicePathGet(char *path, size_t length)
{
    // Whether the model supports RAID is read before the arguments are checked; it alone picks
    // which of the two names is written.
    const int raid = VLIBCConfSupportRaid();
    if (path == nullptr || length == 0) {
        VANT_LOG(LOG_ERR, "out put szDevPath can not be NULL and path length can't be zero");
        return -1;
    }
    if (raid) {
        snprintf(path, length, "%s", "/dev/md0");
    } else {
        // Built from parts as "/dev/sda1"; snprintf cuts either name to fit length, and the result
        // is still 0.
        snprintf(path, length, "%s/%sa1", "/dev", "sd");
    }
    return 0;
}
