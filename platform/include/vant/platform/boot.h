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
int VANTBootEfiPartitionMount(int flag);
int VANTBootPartitionMountDefault();
int VANTBootPartitionUmountDefault();
