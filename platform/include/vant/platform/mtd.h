// MTD flash devices and the RedBoot FIS directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mtd/mtd-abi.h>
#include <sys/ioctl.h>

// One entry of the FIS directory as it lies on flash: 256 bytes, little-endian words.
struct FIS_ENTRY {
    char name[16];         // NUL-terminated and NUL-padded
    uint32_t flash_base;   // byte offset of the partition from the start of the flash
    uint32_t mem_base;     // load address of the image
    uint32_t size;         // partition size in bytes
    uint32_t entry_point;  // execution address of the image
    uint32_t data_length;  // bytes of image data in the partition
    uint8_t padding[212];
    uint32_t desc_cksum;
    uint32_t file_cksum;
};

// Record of the driver's resize request.
struct MTD_PARTITION_SIZE {
    uint32_t start;  // new flash byte offset of the partition
    uint32_t size;   // new partition size in bytes
};

// Record of the driver's FIS-entry request.
struct MTD_FIS_ENTRY_INFO {
    char name[16];  // names the directory entry to rewrite, NUL-padded
    uint32_t start;
    uint32_t size;
    uint32_t datalen;
};

static_assert(sizeof(FIS_ENTRY) == 256, "FIS_ENTRY is 256 bytes on flash");
static_assert(sizeof(MTD_PARTITION_SIZE) == 8, "MTD_PARTITION_SIZE is 8 bytes");
static_assert(sizeof(MTD_FIS_ENTRY_INFO) == 28, "MTD_FIS_ENTRY_INFO is 28 bytes");
static_assert(sizeof(struct mtd_info_user) == 32, "mtd_info_user is 32 bytes");
static_assert(sizeof(struct erase_info_user) == 8, "erase_info_user is 8 bytes");
// The same offsets in every build, 32-bit (ARM, x86) and 64-bit: the records hold 32-bit words
// only, but for mtd_info_user's 64-bit padding, which lies on an 8-byte boundary (where 32-bit
// x86 would align it to 4 and ARM to 8).
static_assert(offsetof(FIS_ENTRY, flash_base) == 16 && offsetof(FIS_ENTRY, mem_base) == 20 &&
                  offsetof(FIS_ENTRY, size) == 24 && offsetof(FIS_ENTRY, entry_point) == 28 &&
                  offsetof(FIS_ENTRY, data_length) == 32 && offsetof(FIS_ENTRY, padding) == 36 &&
                  offsetof(FIS_ENTRY, desc_cksum) == 248 && offsetof(FIS_ENTRY, file_cksum) == 252,
              "FIS_ENTRY layout on flash");
static_assert(offsetof(MTD_PARTITION_SIZE, size) == 4, "MTD_PARTITION_SIZE layout");
static_assert(offsetof(MTD_FIS_ENTRY_INFO, start) == 16 && offsetof(MTD_FIS_ENTRY_INFO, size) == 20 &&
                  offsetof(MTD_FIS_ENTRY_INFO, datalen) == 24,
              "MTD_FIS_ENTRY_INFO layout");
static_assert(offsetof(struct mtd_info_user, size) == 8 && offsetof(struct mtd_info_user, erasesize) == 12 &&
                  offsetof(struct mtd_info_user, padding) == 24,
              "mtd_info_user layout");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "FIS words are read in host order");

// The appliance driver's requests: move/resize a partition, rewrite a FIS entry.
inline constexpr unsigned long VANT_MTD_SET_PARTITION_SIZE = _IOW('M', 0x16, MTD_PARTITION_SIZE);
inline constexpr unsigned long VANT_MTD_SET_FIS_ENTRY = _IOW('M', 0x17, MTD_FIS_ENTRY_INFO);
static_assert(VANT_MTD_SET_PARTITION_SIZE == 0x40084D16);
static_assert(VANT_MTD_SET_FIS_ENTRY == 0x401C4D17);
static_assert(MEMGETINFO == 0x80204D01 && MEMERASE == 0x40084D02);
static_assert(MEMLOCK == 0x40084D05 && MEMUNLOCK == 0x40084D06);

int VANTMTDGetDeviceInfo(const char *device, void *info, unsigned infoBytes);
int VANTMTDErasePartition(const char *device);
int VANTMTDErasePartitionRange(const char *device, unsigned start, unsigned length);
int VANTMTDILock(const char *device, int flag);
int VANTMTDUnlock(const char *device);
int VANTMTDModifyPartitionSize(const char *device, unsigned start, unsigned size);
int VANTMTDModifyFISEntry(const char *device, const MTD_FIS_ENTRY_INFO *entry);
int VANTMTDGetPartitionInfo(const char *device, FIS_ENTRY *buf, int bufBytes, int *endOffset);
