// Mounts of the boot partitions, each under the boot lock.
#include "vant/platform/boot.h"

#include <cerrno>
#include <cstdio>
#include <sys/mount.h>
#include <syslog.h>

#include "vant/core/log.h"
#include "vant/core/proc.h"

namespace {

const char kFile[] = "boot_partition_mount";

// Mounts device on mountPoint under the lock; any other flag unmounts and gives the lock back.
int MountUnderLock(const char *device, const char *mountPoint, int flag)
{
    if (flag == 1) {
        // A lock that could not be taken is only logged, and must then never be given back.
        const bool locked = VANTBootLock() == 1;
        if (VANTBootDeviceMount(device, mountPoint) == 0) {
            return 0;
        }
        if (locked) {
            VANTBootUnlock();
        }
        return -1;
    }
    umount(mountPoint);
    VANTBootUnlock();
    return 0;
}

}  // namespace

int VANTBootDeviceMount(const char *device, const char *mountPoint)
{
    if (VLIBCProcExec("/bin/mkdir", "-p", mountPoint) != 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(kFile), "failed to mkdir.");
        return -1;
    }
    if (mount(device, mountPoint, "ext2", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    if (errno == EBUSY) {
        return -1;
    }
    if (mount(device, mountPoint, "vfat", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    if (errno != EBUSY) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(kFile), "failed to mount boot device %s %s (errno:%d)", device, mountPoint,
                    errno);
    }
    return -1;
}

int VANTBootPartitionMountOn(const char *device, const char *mountPoint, int flag)
{
    if (mountPoint == nullptr) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(kFile), "no mount point given");
        return -1;
    }
    // A caller's path is held in a buffer of 4096 bytes, as on the appliance.
    char path[4096];
    snprintf(path, sizeof(path), "%s", device != nullptr ? device : "/dev/vantboot2");
    return MountUnderLock(path, mountPoint, flag);
}

int VANTBootPartitionMount(const char *device, int flag)
{
    return VANTBootPartitionMountOn(device, "/tmp/bootmnt", flag);
}

int VANTBootEfiPartitionMount(int flag) { return MountUnderLock("/dev/vantboot1", "/boot/efi", flag); }

int VANTBootPartitionMountDefault() { return VANTBootPartitionMount("/dev/vantboot2", 1); }

int VANTBootPartitionUmountDefault() { return VANTBootPartitionMount("/dev/vantboot2", 0); }
