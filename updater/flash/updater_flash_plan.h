// The flash plan: the boot-loader comparison by checksum and the plan of the
// images against the partitions and erase blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "updater_flash_table.h"
#include "vant/platform/mtd.h"

inline constexpr const char *UPDT_BOOTLOADER_DEVICE = "/dev/mtd0";
inline constexpr const char *UPDT_BOOTLOADER_COPY = "/tmp/imgbuff.tmp";
inline constexpr const char *UPDT_CKSUM_PROGRAM = "/usr/bin/cksum";
// Words of the cksum output (CRC, size).
inline constexpr size_t UPDT_CKSUM_WORD_SIZE = 16;

// Runs "/usr/bin/cksum PATH" and reads its CRC and size words into crc and size (16 bytes
// each, cleared first). 0, also when a word is missing (logged; left empty); -1 when the
// command cannot be started.
int UPDTGetCksum(const char *path, char *crc, char *size);
// Plans the working flash table against the FIS directory rows; 0 or -1. The plan is
// checked on a copy (block moves and shift walk) before anything is written.
int UPDTInitPatchInfo(const FIS_ENTRY *rows, int count);
