// Erase of a whole MTD device or of a range of it.
#include "vant/platform/mtd.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <syslog.h>

#include "../fd_guard.h"

namespace {

// Opens the device read-write and reads its geometry; logs as the caller named by op.
int OpenWithInfo(const char *op, const char *device, mtd_info_user *info)
{
    int fd = open(device, O_RDWR);
    if (fd < 0) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", op, __LINE__, device, errno);
        return -1;
    }
    *info = mtd_info_user{};
    if (ioctl(fd, MEMGETINFO, info) < 0) {
        syslog(LOG_ERR, "%s(%d): Could not get MTD device info for %s, errno = %d", op, __LINE__, device,
               errno);
        close(fd);
        return -1;
    }
    return fd;
}

int Erase(int fd, const char *device, uint32_t start, uint32_t length)
{
    erase_info_user erase{start, length};
    if (ioctl(fd, MEMERASE, &erase) < 0) {
        syslog(LOG_ERR, "Could not erase MTD device: %s, errno = %d\n", device, errno);
        return -1;
    }
    return 0;
}

}  // namespace

int VANTMTDErasePartition(const char *device)
{
    if (device == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    mtd_info_user info;
    vant::platform::FdGuard fd(OpenWithInfo(__func__, device, &info));
    if (!fd.ok()) {
        return -1;
    }
    return Erase(fd.get(), device, 0, info.size);
}

int VANTMTDErasePartitionRange(const char *device, unsigned start, unsigned length)
{
    if (device == nullptr || length == 0) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    mtd_info_user info;
    vant::platform::FdGuard fd(OpenWithInfo(__func__, device, &info));
    if (!fd.ok()) {
        return -1;
    }
    // 64-bit sums: start + length must not wrap past the device's end.
    const uint64_t size = info.size;
    if (length > size || start >= size || uint64_t{start} + length > size) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    return Erase(fd.get(), device, start, length);
}
