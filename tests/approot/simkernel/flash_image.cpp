/*
 * Builds a simulated flash image file from a partition table. The buffer starts as erased flash
 * (0xFF). Each filled row gets PatternByte content up to its data length. Unless the driver keeps
 * the table itself, a FIS directory of 256-byte entries is written at the FIS row's offset. The
 * same entry encoding is shared with DecodeFisEntry, which reads directories back.
 */
#include "flash_image.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace simk {

namespace {

// Lowest byte first: 0x1A0000 is stored as 00 00 1A 00.
void PutLe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint32_t GetLe32(const uint8_t *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The FIS directory at the start of the FIS partition, one entry per row in table order.
bool WriteFisDirectory(const FlashLayout &layout, std::vector<uint8_t> *img, std::string *err)
{
    // Each row needs a 256-byte entry inside the FIS partition; the default layout's six rows take
    // 1536 of its 0x10000 bytes.
    if (layout.fis_index >= layout.parts.size() || layout.parts.size() * 256 > layout.parts[layout.fis_index].size) {
        *err = "no room for the FIS directory";
        return false;
    }
    uint8_t *dir = &(*img)[layout.parts[layout.fis_index].offset];
    for (size_t i = 0; i < layout.parts.size(); ++i) {
        const PartitionSpec &p = layout.parts[i];
        // Memory base and entry point are written as 0; the entry records only flash placement and
        // data length.
        std::vector<uint8_t> e = EncodeFisEntry({p.name, p.offset, 0, p.size, 0, p.datalen});
        memcpy(dir + i * 256, e.data(), e.size());
    }
    return true;
}

}  // namespace

FlashLayout DefaultLayout()
{
    FlashLayout l;
    l.flash_size = 0x400000;
    l.erase_size = 0x10000;
    l.parts = {
        {"RedBoot", 0x000000, 0x040000, 0x030000, true, 1},
        {"zImage", 0x040000, 0x1A0000, 0x150000, true, 2},
        {"rd.gz", 0x1E0000, 0x1D0000, 0x180000, true, 3},
        {"vendor", 0x3B0000, 0x030000, 0x020000, true, 4},
        {"RedBoot Config", 0x3E0000, 0x010000, 0x001000, true, 5},
        {"FIS Directory", 0x3F0000, 0x010000, 0x010000, false, 0},
    };
    l.fis_index = 5;
    return l;
}

FlashLayout EightPartitionLayout()
{
    constexpr uint32_t B = kEightPartitionBlock;
    FlashLayout l;
    l.flash_size = kEightPartitionUnits * B;
    l.erase_size = B;
    l.parts = {
        {"u-boot", 0, 32 * B, 0x50000, true, 11},   {"u-boot-env", 0, 8 * B, 0x2000, true, 12},
        {"kernel", 0, 256 * B, 0x300000, true, 13}, {"rootfs", 0, 400 * B, 0x500000, true, 14},
        {"vendor", 0, 16 * B, 0x20000, true, 15},   {"config", 0, 8 * B, 0x1000, true, 16},
        {"logs", 0, 128 * B, 0x10000, true, 17},    {"spare", 0, 119 * B, 0, false, 0},
    };
    // Rows are laid end to end: 32+8+256+400+16+8+128+119 = 967 blocks, so "spare" ends exactly at
    // flash_size.
    uint32_t offset = 0;
    for (PartitionSpec &p : l.parts) {
        p.offset = offset;
        offset += p.size;
    }
    // An index one past the last row means no directory row; NorFlash::FisEntry answers ENOENT for
    // it.
    l.fis_index = l.parts.size();  // none
    l.driver_partitions = true;
    return l;
}

uint8_t PatternByte(uint8_t seed, uint64_t i)
{
    // Varies within and across 256-byte blocks, so a shifted copy never matches.
    return static_cast<uint8_t>(seed * 37u + i * 7u + (i >> 8) * 13u + (i >> 16));
}

std::vector<uint8_t> EncodeFisEntry(const FisRecord &rec)
{
    std::vector<uint8_t> e(256, 0);
    // At most 15 name bytes are copied, so byte 15 stays 0 and DecodeFisEntry's 16-byte strnlen
    // finds the end.
    memcpy(e.data(), rec.name.data(), std::min<size_t>(rec.name.size(), 15));
    PutLe32(&e[16], rec.flash_base);
    PutLe32(&e[20], rec.mem_base);
    PutLe32(&e[24], rec.size);
    PutLe32(&e[28], rec.entry_point);
    PutLe32(&e[32], rec.data_length);
    return e;
}

FisRecord DecodeFisEntry(const uint8_t *e)
{
    FisRecord r;
    r.name.assign(reinterpret_cast<const char *>(e), strnlen(reinterpret_cast<const char *>(e), 16));
    r.flash_base = GetLe32(e + 16);
    r.mem_base = GetLe32(e + 20);
    r.size = GetLe32(e + 24);
    r.entry_point = GetLe32(e + 28);
    r.data_length = GetLe32(e + 32);
    return r;
}

bool BuildFlashImage(const std::string &path, const FlashLayout &layout, std::string *err)
{
    std::vector<uint8_t> img(layout.flash_size, 0xFF);
    for (const PartitionSpec &p : layout.parts) {
        // The sum is done in 64 bits so offset+size cannot wrap past 4 GiB and slip through the
        // bound check.
        if (uint64_t{p.offset} + p.size > layout.flash_size || p.size % layout.erase_size != 0 ||
            p.offset % layout.erase_size != 0 || p.datalen > p.size || p.name.size() > 15) {
            *err = "bad partition row " + p.name;
            return false;
        }
        if (p.fill) {
            for (uint32_t i = 0; i < p.datalen; ++i) {
                img[p.offset + i] = PatternByte(p.seed, i);
            }
        }
    }
    // Eight-partition layouts write no directory, which also skips its fis_index range check.
    if (!layout.driver_partitions && !WriteFisDirectory(layout, &img, err)) {
        return false;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *err = "cannot create " + path + ": " + strerror(errno);
        return false;
    }
    // A short write counts as failure; it is not retried.
    bool ok = write(fd, img.data(), img.size()) == static_cast<ssize_t>(img.size());
    if (!ok) {
        *err = "cannot write " + path;
    }
    close(fd);
    return ok;
}

}  // namespace simk
