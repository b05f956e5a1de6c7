// Flash images of the simulated appliance: a table of partitions in, one image file out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simk {

// One flash partition: /dev/mtdN is the N-th row of the table.
struct PartitionSpec {
    std::string name;   // FIS name, at most 15 characters
    uint32_t offset;    // flash byte offset
    uint32_t size;      // bytes, a multiple of the erase block
    uint32_t datalen;   // data length recorded in the FIS entry
    bool fill = false;  // datalen bytes of PatternByte(seed, i) written at offset, else 0xFF
    uint8_t seed = 0;
};

struct FlashLayout {
    uint32_t flash_size;
    uint32_t erase_size;
    std::vector<PartitionSpec> parts;
    size_t fis_index;  // row of the FIS directory partition
    // Eight-partition flash: the driver holds the partition table itself (no FIS directory);
    // /dev/mtd0 also answers the format, partition and layout requests, and writes land as
    // written (no NOR programming).
    bool driver_partitions = false;
};

// Four MiB of NOR flash with 64 KiB erase blocks and the six partitions of the appliance;
// zImage (0x1A0000) and rd.gz (0x1D0000) are not multiples of 512 KiB.
FlashLayout DefaultLayout();

// The eight-partition flash: 967 units of 16 KiB, /dev/mtd0-7 back to back over all of them,
// each filled up to its data length but the last ("spare", all 0xFF).
inline constexpr uint32_t kEightPartitionUnits = 967;
inline constexpr uint32_t kEightPartitionBlock = 16384;
FlashLayout EightPartitionLayout();

// Deterministic content byte i of a partition filled with seed.
uint8_t PatternByte(uint8_t seed, uint64_t i);

// Writes the image: 0xFF everywhere, the filled partitions' patterns, and the FIS directory
// (one little-endian 256-byte entry per row, in table order) at the start of the FIS partition.
bool BuildFlashImage(const std::string &path, const FlashLayout &layout, std::string *err);

// One decoded FIS directory entry.
struct FisRecord {
    std::string name;
    uint32_t flash_base, mem_base, size, entry_point, data_length;
};

// Encodes/decodes a 256-byte entry (little-endian words; padding and checksums 0).
std::vector<uint8_t> EncodeFisEntry(const FisRecord &rec);
FisRecord DecodeFisEntry(const uint8_t *entry);

}  // namespace simk
