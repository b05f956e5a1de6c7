// cache_sb_tool: rescue tool for a flashcache SSD cache. Reads, prints,
// regenerates and rewrites the 512-byte cache superblock in sector 0 of the
// SSD device, and can switch its recorded state to fast-clean. Every message
// goes to standard error; every failure ends the process with status 1.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kSectorSize = 512;
constexpr size_t kNameWidth = 128;  // cache_devname and disk_devname fields
constexpr size_t kOptionTextSize = 512;

// Byte offsets of the superblock fields; every number is little-endian.
// Bytes 148..151 (alignment) and 304..511 are never touched.
constexpr size_t kOffSize = 0;            // u64 number of cache blocks
constexpr size_t kOffBlockSize = 8;       // u32 sectors per cache block
constexpr size_t kOffAssoc = 12;          // u32 set associativity
constexpr size_t kOffState = 16;          // u32 cache_sb_state
constexpr size_t kOffCacheDevname = 20;   // char[128]
constexpr size_t kOffCacheDevsize = 152;  // u64 SSD size in sectors
constexpr size_t kOffDiskDevname = 160;   // char[128]
constexpr size_t kOffDiskDevsize = 288;   // u64 disk size in sectors
constexpr size_t kOffCacheVersion = 296;  // u32
constexpr size_t kOffMdBlockSize = 300;   // u32 metadata block size in sectors
constexpr size_t kSuperblockEnd = 304;
static_assert(kOffCacheDevname + kNameWidth + 4 == kOffCacheDevsize, "alignment gap after cache_devname");
static_assert(kOffDiskDevname + kNameWidth == kOffDiskDevsize, "disk_devsize follows disk_devname");
static_assert(kOffMdBlockSize + 4 == kSuperblockEnd && kSuperblockEnd + 208 == kSectorSize,
              "fields end at byte 304 of the sector");

constexpr uint32_t CACHE_MD_STATE_DIRTY = 0xDEADBEEF;
constexpr uint32_t CACHE_MD_STATE_CLEAN = 0xFACECAFE;
constexpr uint32_t CACHE_MD_STATE_FASTCLEAN = 0xCAFEFEED;
constexpr uint32_t CACHE_MD_STATE_UNSTABLE = 0xC8249756;

constexpr uint32_t kAssoc = 512;
constexpr uint32_t kMdBlockSize = 8;
constexpr uint32_t kBlockSize64K = 128;
constexpr uint32_t kBlockSize4K = 8;
constexpr uint32_t kVersion64K = 10;
constexpr uint32_t kVersion4K = 2;

enum CacheSbAction : uint32_t {
    kActionNone = 0,
    kActionRead = 1,
    kActionGenerate = 2,
    kActionWrite = 3,
    kActionFastClean = 4,
};

struct cache_sb_options {
    uint32_t action;
    int64_t size_kb;
    char cachedev[kOptionTextSize];
    char ssd_path[kOptionTextSize];
    char disk_path[kOptionTextSize];
    uint32_t old_4kb;
};

cache_sb_options g_options;
const char *g_prog = "cache_sb_tool";
unsigned char *g_sector = nullptr;  // the one sector buffer of every action

void PutU32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void PutU64(unsigned char *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetU32(const unsigned char *p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint64_t GetU64(const unsigned char *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// A name field: the text cut to 127 characters, NUL-terminated, rest zeroed.
void PutName(unsigned char *field, const char *name)
{
    memset(field, 0, kNameWidth);
    memcpy(field, name, strnlen(name, kNameWidth - 1));
}

[[noreturn]] void Usage()
{
    // Every conversion is the program name.
    fprintf(stderr,
            "Usage:\n"
            "\n"
            "* Read current superblock from SSD MD\n"
            "\t%1$s -r -a ssd_path\n"
            "\tFor example: %1$s -r -a /dev/md3\n"
            "\n"
            "* Generate a superblock sample (just print out)\n"
            "\t%1$s -g -s size_kb -n cachedev_name -a ssd_path -d disk_path [-b]\n"
            "\t-s size_kb: get its value by searching the flashcache_create log in /var/log/messages\n"
            "\t-b: (WARNING) only for old 4KB ssd cache\n"
            "\tFor example, if the cache is created by following command (see /var/log/messages):\n"
            "\t\t/usr/bin/flashcache_create -n -s 234426432k -p back cachedev_0 /dev/md3 /dev/md2\n"
            "\tThis command should be:\n"
            "\t\t%1$s -g -s 234426432 -n cachdev_0 -a /dev/md3 -d /dev/md2 \n"
            "\n"
            "* Change the cache state from 0x0 to FAST_CLEAN for rescue \n"
            "\t%1$s -c -a ssd_path\n"
            "\tFor example: %1$s -c -a /dev/md3\n"
            "\n"
            "* Generate a superblock sample, confirming and writting to the device\n"
            "\t%1$s -w -s size_kb -n cachedev_name -a ssd_path -d disk_path [-b]\n"
            "\tNote: All options except -w are the same as 'Generate superblock'\n"
            "\n",
            g_prog);
    exit(1);
}

[[noreturn]] void Fail() { exit(1); }

// Checks the arguments of a sector read or write and opens the device or image
// read-write; any failure ends the program.
int OpenForSector(const char *path, const unsigned char *buf, ssize_t len)
{
    if (path == nullptr || buf == nullptr || len < 0) {
        fprintf(stderr, "Incorrect parameter");
        Fail();
    }
    int fd = open(path, O_RDWR);
    if (fd < 0) {
        fprintf(stderr, "Failed to open %s\n", path);
        Fail();
    }
    return fd;
}

// Reads sector 0 of a device or image. A short read counts as success; the
// rest of the buffer keeps what it held.
void ReadSector(const char *path, unsigned char *buf, ssize_t len)
{
    int fd = OpenForSector(path, buf, len);
    if (lseek(fd, 0, SEEK_SET) != 0 || read(fd, buf, static_cast<size_t>(len)) < 0) {
        fprintf(stderr, "Cannot read Flashcache superblock %s\n", path);
        Fail();
    }
    close(fd);
}

// Writes sector 0 and syncs it before reporting success.
void WriteSector(const char *path, const unsigned char *buf, ssize_t len)
{
    int fd = OpenForSector(path, buf, len);
    if (lseek(fd, 0, SEEK_SET) != 0 || write(fd, buf, kSectorSize) != static_cast<ssize_t>(kSectorSize) ||
        fsync(fd) != 0) {
        fprintf(stderr, "Update superblock on %s failed!\n", path);
        Fail();
    }
    fprintf(stderr, "Update superblock on %s successfully!\n", path);
    close(fd);
}

// Size of a block device in 512-byte sectors; a size of 0 is refused.
uint64_t DeviceSectors(const char *path)
{
    if (path == nullptr) {
        fprintf(stderr, "incorrect parameter for get device path\n");
        Fail();
    }
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "%s: Failed to open %s\n", g_prog, path);
        Fail();
    }
    uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
        fprintf(stderr, "%s: Cannot get cache size %s\n", g_prog, path);
        Fail();
    }
    close(fd);
    const uint64_t sectors = bytes / 512;
    if (sectors == 0) {
        fprintf(stderr, "Size of %s is zero, not a real device?\n", path);
        Fail();
    }
    return sectors;
}

const char *StateName(uint32_t state)
{
    switch (state) {
    case CACHE_MD_STATE_DIRTY: return "CACHE_MD_STATE_DIRTY";
    case CACHE_MD_STATE_CLEAN: return "CACHE_MD_STATE_CLEAN";
    case CACHE_MD_STATE_FASTCLEAN: return "CACHE_MD_STATE_FASTCLEAN";
    case CACHE_MD_STATE_UNSTABLE: return "CACHE_MD_STATE_UNSTABLE";
    default: return nullptr;
    }
}

// Name fields read from a damaged device may lack their NUL: never print
// past the field's 128 bytes.
void PrintName(const char *label, const unsigned char *field)
{
    const char *text = reinterpret_cast<const char *>(field);
    fprintf(stderr, "%s=%.*s\n", label, static_cast<int>(strnlen(text, kNameWidth)), text);
}

void PrintSuperblock(const unsigned char *sb)
{
    fprintf(stderr, "=== Superblock Information === \n");
    fprintf(stderr, "size=%llu\n", static_cast<unsigned long long>(GetU64(sb + kOffSize)));
    fprintf(stderr, "block_size=%u\n", GetU32(sb + kOffBlockSize));
    fprintf(stderr, "assoc=%u\n", GetU32(sb + kOffAssoc));
    const uint32_t state = GetU32(sb + kOffState);
    if (const char *name = StateName(state)) {
        fprintf(stderr, "cache_sb_state=%s\n", name);
    } else {
        fprintf(stderr, "cache_sb_state=0x%x\n", state);
    }
    PrintName("cache_devname", sb + kOffCacheDevname);
    fprintf(stderr, "cache_devsize=%llu\n", static_cast<unsigned long long>(GetU64(sb + kOffCacheDevsize)));
    PrintName("disk_devname", sb + kOffDiskDevname);
    fprintf(stderr, "disk_devsize=%llu\n", static_cast<unsigned long long>(GetU64(sb + kOffDiskDevsize)));
    fprintf(stderr, "cache_version=%u\n", GetU32(sb + kOffCacheVersion));
    fprintf(stderr, "md_block_size=%u\n", GetU32(sb + kOffMdBlockSize));
}

// Reads one character: only 'y' writes; anything else cancels.
void ConfirmAndWrite(const char *path, const unsigned char *sb)
{
    if (getchar() != 'y') {
        fprintf(stderr, "Cancel this operation!");
        Fail();
    }
    WriteSector(path, sb, static_cast<ssize_t>(kSectorSize));
}

void DoRead()
{
    if (g_options.ssd_path[0] == '\0') {
        fprintf(stderr, "Error: No ssd path\n");
        Usage();
    }
    ReadSector(g_options.ssd_path, g_sector, static_cast<ssize_t>(kSectorSize));
    PrintSuperblock(g_sector);
}

void DoGenerate()
{
    if (g_options.ssd_path[0] == '\0') {
        fprintf(stderr, "Error: No ssd path\n");
        Usage();
    }
    if (g_options.cachedev[0] == '\0') {
        fprintf(stderr, "Error: No cachedev name\n");
        Usage();
    }
    if (g_options.disk_path[0] == '\0') {
        fprintf(stderr, "Error: No disk_path\n");
        Usage();
    }
    if (g_options.size_kb == 0) {
        fprintf(stderr, "Error: Must set the size kb\n");
        Usage();
    }
    // A negative size would wrap around in the unsigned geometry below.
    if (g_options.size_kb < 0) {
        fprintf(stderr, "Error: The size kb must not be negative\n");
        Usage();
    }

    const uint32_t block_size = g_options.old_4kb ? kBlockSize4K : kBlockSize64K;
    const uint32_t version = g_options.old_4kb ? kVersion4K : kVersion64K;

    // Geometry, unsigned 64-bit with truncating division.
    const uint64_t sectors = static_cast<uint64_t>(g_options.size_kb) * 2;
    const uint64_t md0 = sectors / block_size / 256 + 2;
    const uint64_t md_sectors = md0 * kMdBlockSize;
    const uint64_t available = sectors > md_sectors ? sectors - md_sectors : 0;
    const uint64_t blocks = available / block_size / kAssoc * kAssoc;
    if (blocks == 0) {
        fprintf(stderr, "Error: The size kb is too small for one cache block\n");
        Usage();
    }

    ReadSector(g_options.ssd_path, g_sector, static_cast<ssize_t>(kSectorSize));

    unsigned char *sb = g_sector;
    PutU32(sb + kOffAssoc, kAssoc);
    PutU32(sb + kOffState, CACHE_MD_STATE_FASTCLEAN);
    PutName(sb + kOffCacheDevname, g_options.cachedev);
    PutU64(sb + kOffCacheDevsize, DeviceSectors(g_options.ssd_path));
    PutName(sb + kOffDiskDevname, g_options.disk_path);
    PutU64(sb + kOffDiskDevsize, DeviceSectors(g_options.disk_path));
    PutU32(sb + kOffCacheVersion, version);
    PutU32(sb + kOffBlockSize, block_size);
    PutU32(sb + kOffMdBlockSize, kMdBlockSize);
    PutU64(sb + kOffSize, blocks);

    fprintf(stderr, "md_blocks=%llu\n", static_cast<unsigned long long>(blocks / 256 + 2));
    fprintf(stderr, "Note: you can search /var/log/ to double confirm if md_blocks is correct.\n)");
    PrintSuperblock(sb);
}

void DoWrite()
{
    DoGenerate();
    fprintf(stderr, "Update the superblock? (y/n)");
    ConfirmAndWrite(g_options.ssd_path, g_sector);
}

void DoFastClean()
{
    // No empty-path check here: an empty path fails at the open.
    ReadSector(g_options.ssd_path, g_sector, static_cast<ssize_t>(kSectorSize));
    fprintf(stderr, "Current superblock is as below:\n");
    PrintSuperblock(g_sector);
    PutU32(g_sector + kOffState, CACHE_MD_STATE_FASTCLEAN);
    fprintf(stderr, "Superblock will be changed to: \n");
    PrintSuperblock(g_sector);
    fprintf(stderr, "Change state to CACHE_MD_STATE_FASTCLEAN to restore from destory (y/n):\n");
    ConfirmAndWrite(g_options.ssd_path, g_sector);
}

void SetAction(CacheSbAction action)
{
    if (g_options.action != kActionNone)
        fprintf(stderr, "Should not set two actions\n");
    g_options.action = action;
}

void CopyOption(char *dst, const char *src) { snprintf(dst, kOptionTextSize, "%s", src); }

}  // namespace

int main(int argc, char **argv)
{
    memset(&g_options, 0, sizeof(g_options));
    if (argc > 0 && argv[0] != nullptr)
        g_prog = argv[0];

    int c;
    while ((c = getopt(argc, argv, "s:a:n:t:d:brgwhc")) != -1) {
        switch (c) {
        case 'r': SetAction(kActionRead); break;
        case 'g': SetAction(kActionGenerate); break;
        case 'w': SetAction(kActionWrite); break;
        case 'c': SetAction(kActionFastClean); break;
        // Automatic base; text after the number (the "k" of the creation log) is ignored.
        case 's': g_options.size_kb = strtoll(optarg, nullptr, 0); break;
        case 'n': CopyOption(g_options.cachedev, optarg); break;
        case 'a': CopyOption(g_options.ssd_path, optarg); break;
        case 'd': CopyOption(g_options.disk_path, optarg); break;
        case 'b': g_options.old_4kb = 1; break;
        case 't': break;
        default: Usage();
        }
    }

    g_sector = static_cast<unsigned char *>(malloc(kSectorSize));
    if (g_sector == nullptr) {
        fprintf(stderr, "Failed to allocate sector buffer\n");
        return 1;
    }
    memset(g_sector, 0, kSectorSize);

    switch (g_options.action) {
    case kActionRead: DoRead(); break;
    case kActionGenerate: DoGenerate(); break;
    case kActionWrite: DoWrite(); break;
    case kActionFastClean: DoFastClean(); break;
    default: break;
    }
    free(g_sector);
    g_sector = nullptr;
    return 0;
}
