// The boot-partition lock (a System V semaphore) and the boot-partition mounts.
#pragma once

#include <sys/types.h>

// Key of the set of one semaphore guarding the boot partitions: 1 free, 0 held.
inline constexpr key_t BOOT_SEM_KEY = 0x09335808;

int VANTBootInstallFlagSupported();
int VANTBootSemGet(int *semid);
int VANTBootLock();
int VANTBootSemSignal();
int VANTBootUnlock();

int VANTBootDeviceMount(const char *device, const char *mountPoint);
int VANTBootPartitionMount(const char *device, int flag);
// VANTBootPartitionMount on another mount point than /tmp/bootmnt (a folder of
// the caller's own, e.g. one made by mkdtemp): with flag 1 the boot lock is
// taken and device (null: /dev/vantboot2) mounted there, 0 with the lock still
// held, -1 with it given back; with any other flag mountPoint is unmounted and
// the lock given back, 0.
int VANTBootPartitionMountOn(const char *device, const char *mountPoint, int flag);
int VANTBootEfiPartitionMount(int flag);
int VANTBootPartitionMountDefault();
int VANTBootPartitionUmountDefault();
