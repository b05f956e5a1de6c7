// The system device and disk partitions as the partition tool reports them.
#pragma once

#include <cstddef>
#include <cstdint>

int VANTDiskSysDevicePathGet(char *path, size_t length);
int64_t RCPartitionConfigs(int partition, const char *disk, uint64_t *start, int *type);
