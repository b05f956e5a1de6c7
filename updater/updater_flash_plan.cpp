// Flash patch tables and the flash plan: built-in tables, working state,
// look-ups, the boot-loader comparison, the plan and the block moves.
#include "updater_flash_plan.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fd_internal.h"
#include "updater_child.h"
#include "updater_flash_check.h"
#include "updater_flash_internal.h"
#include "vant/core/fixed_path.h"

// Boot-image rows in the order the boot table lists them, part name first and image file second;
// only the vendor row has its required field at 0.
const PATCHINFO g_rgUpdtBootPatchTemplate[UPDT_BOOT_PATCH_COUNT] = {
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 0},
};

// Six flash rows in flash order; each part name must match a FIS directory entry, since the plan
// looks every working row up by name and fails on any it cannot find.
const PATCHINFO g_rgUpdtFlashPatchTemplate[UPDT_FLASH_PATCH_COUNT] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 1},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 1},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0, 1},
    {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0, 1},
};

// Part names map to /dev/mtd0 through /dev/mtd5 in the same order as the flash template; the pair
// of null pointers ends walks over the table.
const UPDT_MTD_DEVICE g_rgUpdtMtdDeviceTemplate[UPDT_FLASH_PATCH_COUNT + 1] = {
    {"RedBoot", "/dev/mtd0"},        {"zImage", "/dev/mtd1"},        {"rd.gz", "/dev/mtd2"}, {"vendor", "/dev/mtd3"},
    {"RedBoot Config", "/dev/mtd4"}, {"FIS Directory", "/dev/mtd5"}, {nullptr, nullptr},
};

// Working state, zero at start as static storage; the ninth flash row stays all zero and ends
// walks that stop at a null part name.
PATCHINFO g_rgUpdtFlashPatch[UPDT_FLASH_PATCH_MAX + 1];
int g_iUpdtFlashPatchCount;
PATCHINFO g_rgUpdtEmmcPatch[UPDT_BOOT_PATCH_COUNT];
int g_iUpdtEmmcPatchCount;
UPDT_MTD_DEVICE g_rgUpdtMtdDevice[UPDT_FLASH_PATCH_MAX + 1];
char gszDevMtdPartition[UPDT_DEV_MTD_PARTITION_SIZE];
// Set by UPDTInitPatchInfo from the FIS directory device; every block count in this file divides
// by it, so it is checked for zero before any division.
uint32_t gEraseBlockSize;

namespace {

const char kFile[] = "updater";

// These three partitions never give blocks to others and are skipped by the shift walk, so their
// start and size stay as the directory records them.
constexpr const char *kFixedPartitions[] = {"vendor", "RedBoot Config", "FIS Directory"};

// Blocks of eb bytes that n bytes take, rounded up (64-bit).
int64_t BlocksFor(uint64_t n, uint32_t eb) { return static_cast<int64_t>((n + eb - 1) / eb); }

// Whether row j may give blocks away: a resizable partition that is not the boot-loader image.
bool MayDonate(const PATCHINFO &row)
{
    // A row without a part name, or with one of the fixed names, never donates.
    return row.part != nullptr && !UPDTIsFixedPartition(row.part) && strcasecmp(row.part, UPDT_BOOTLOADER_IMAGE) != 0;
}

// Boot-loader comparison: whether the flash already holds the image (keep) or not (take).
bool BootLoaderMatchesFlash(const char *file, uint32_t datalen)
{
    // cksum reads the whole MTD device, so sizeFlash is the partition length; the copy is padded
    // to that length so both CRCs cover the same number of bytes. If the flash checksum cannot be
    // taken, the image counts as already present and is not written.
    char crcFlash[UPDT_CKSUM_WORD_SIZE];
    char sizeFlash[UPDT_CKSUM_WORD_SIZE];
    if (UPDTGetCksum(UPDT_BOOTLOADER_DEVICE, crcFlash, sizeFlash) != 0 || crcFlash[0] == '\0' || sizeFlash[0] == '\0')
        return true;

    // The copy is a file of this run's own from the start: what stood at its
    // path is removed and the file created exclusively, owned by root, so that
    // no one else can put another file in its place (/tmp is sticky) before
    // cp fills it, while it is padded or when its checksum is taken.
    VLIBIFd fd(VLIBCFixedCreate(UPDT_BOOTLOADER_COPY, 0644));
    // When the copy cannot be created the image is likewise treated as matching and skipped.
    if (fd.Get() < 0) {
        UPDT_LOG("fail to open %s", UPDT_BOOTLOADER_COPY);
        return true;
    }
    UpdtLine cmd;
    cmd.Text("/bin/cp ").Quoted(file).Text(" ").Quoted(UPDT_BOOTLOADER_COPY);
    const int code = VLIBCProcEnd(UPDTShellRun(cmd)).code;
    // A failed cp returns false, so the image is written.
    if (code != 0) {
        UPDT_LOG("fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", file, code);
        unlink(UPDT_BOOTLOADER_COPY);
        return false;
    }
    {
        // Appended through this run's own descriptor, after what cp wrote.
        if (lseek(fd.Get(), 0, SEEK_END) < 0) {
            UPDT_LOG("fail to open %s", UPDT_BOOTLOADER_COPY);
            unlink(UPDT_BOOTLOADER_COPY);
            return true;
        }
        // Pad with erased flash up to the partition's length.
        const long long want = strtoll(sizeFlash, nullptr, 10) - static_cast<long long>(datalen);
        // want is the partition length from cksum minus the image size; for example 262144 -
        // 200000 = 62144 bytes go out as fifteen full 4096-byte writes and one of 704. When want
        // is zero or negative nothing is appended.
        char ff[4096];
        memset(ff, 0xFF, sizeof(ff));
        for (long long done = 0; done < want;) {
            const size_t n =
                static_cast<size_t>(want - done < static_cast<long long>(sizeof(ff)) ? want - done : sizeof(ff));
            // A partial write advances done only by what was written, so the loop writes the
            // remainder next.
            const ssize_t w = write(fd.Get(), ff, n);
            if (w <= 0) {
                if (w < 0 && errno == EINTR)
                    continue;
                // A short copy has another CRC: the image is written, as for a different one.
                UPDT_LOG("fail to open %s", UPDT_BOOTLOADER_COPY);
                break;
            }
            done += w;
        }
    }
    char crcCopy[UPDT_CKSUM_WORD_SIZE];
    char sizeCopy[UPDT_CKSUM_WORD_SIZE];
    // The copy is removed right after its checksum, whatever the result; an unreadable CRC again
    // counts as a match.
    const int rc = UPDTGetCksum(UPDT_BOOTLOADER_COPY, crcCopy, sizeCopy);
    unlink(UPDT_BOOTLOADER_COPY);
    if (rc != 0 || crcCopy[0] == '\0')
        return true;
    return strcmp(crcCopy, crcFlash) == 0;
}

}  // namespace

// Walks the working device table, not the template, stopping at the first null name or after eight
// pairs; the first case-insensitive match wins.
const char *SzUPDTGetDeviceByName(const char *name)
{
    if (name == nullptr) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error");
        return nullptr;
    }
    for (const UPDT_MTD_DEVICE *p = g_rgUpdtMtdDevice; p < g_rgUpdtMtdDevice + UPDT_FLASH_PATCH_MAX && p->name; ++p) {
        if (strcasecmp(p->name, name) == 0)
            return p->device;
    }
    VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "unknown partition name [%s]", name);
    return nullptr;
}

// Compares at most the length of the entry's name field, so a name that fills the field without a
// terminator still compares; the first matching entry wins.
int GetIdxByName(const char *name, const FIS_ENTRY *rows, int count)
{
    if (name == nullptr || rows == nullptr) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error");
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (strncasecmp(name, rows[i].name, sizeof(rows[i].name)) == 0)
            return i;
    }
    VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "unknown partition name [%s]", name);
    return -1;
}

int UPDTIsFixedPartition(const char *name)
{
    if (name == nullptr)
        return 0;
    for (const char *fixed : kFixedPartitions) {
        if (strcasecmp(name, fixed) == 0)
            return 1;
    }
    return 0;
}

// Both words are cleared before anything else, so callers see empty strings on every failure path;
// the %15s widths keep each word within the 16-byte buffers.
int UPDTGetCksum(const char *path, char *crc, char *size)
{
    if (crc != nullptr)
        crc[0] = '\0';
    if (size != nullptr)
        size[0] = '\0';
    if (path == nullptr || crc == nullptr || size == nullptr) {
        UPDT_LOG_BARE("Fail to get checksum of %s\n", path ? path : "(null)");
        return -1;
    }
    UpdtLine cmd;
    cmd.Text(UPDT_CKSUM_PROGRAM).Text(" ").Quoted(path);
    // When the command line is not ok, no command runs and -1 is returned.
    FILE *out = cmd.ok() ? popen(cmd.c_str(), "r") : nullptr;
    if (out == nullptr) {
        UPDT_LOG_BARE("Fail to get checksum of %s\n", path);
        return -1;
    }
    if (fscanf(out, "%15s", crc) != 1) {
        crc[0] = '\0';
        UPDT_LOG("Fail to get checksum, err=%m");
    }
    // The size is read only after a CRC was read, so with no CRC both words stay empty while the
    // call still returns 0; callers test the first character.
    if (crc[0] == '\0' || fscanf(out, "%15s", size) != 1) {
        size[0] = '\0';
        UPDT_LOG("Fail to get file size, err=%m");
    }
    // Read the rest so that cksum is not stopped by a closed pipe.
    char rest[256];
    while (fgets(rest, sizeof(rest), out) != nullptr) {
    }
    pclose(out);
    return 0;
}

// Order: the FIS Directory device gives the erase-block size, the directory rows give the flash
// extent, every working row is matched to an entry and checked, then each row's blocks and balance
// are set and the total is held against the flash before the final check.
int UPDTInitPatchInfo(const FIS_ENTRY *rows, int count)
{
    if (rows == nullptr || count <= 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error ");
        return -1;
    }
    const char *fisDevice = SzUPDTGetDeviceByName("FIS Directory");
    struct mtd_info_user info {};
    if (fisDevice == nullptr || VANTMTDGetDeviceInfo(fisDevice, &info, sizeof(info)) != 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "fail to get device info");
        return -1;
    }
    gEraseBlockSize = info.erasesize;
    if (gEraseBlockSize == 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "gEraseBlockSize == 0");
        return -1;
    }
    const uint32_t eb = gEraseBlockSize;

    // When a name repeats in the directory, the last matching entry is the one kept.
    uint32_t fisBase = 0, fisSize = 0, bootBase = 0;
    for (int i = 0; i < count; ++i) {
        if (strncasecmp(rows[i].name, "FIS Directory", sizeof(rows[i].name)) == 0) {
            fisBase = rows[i].flash_base;
            fisSize = rows[i].size;
        } else if (strncasecmp(rows[i].name, "RedBoot", sizeof(rows[i].name)) == 0) {
            bootBase = rows[i].flash_base;
        }
    }
    // The directory must lie above the boot loader, because the extent runs from the boot loader's
    // base to the directory's end.
    if (fisSize == 0 || fisBase <= bootBase) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx",
                    static_cast<unsigned long>(fisBase), static_cast<unsigned long>(bootBase),
                    static_cast<unsigned long>(fisSize));
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "flashsize == 0");
        return -1;
    }
    // Example: boot loader at 0, directory at 0xFE0000 with size 0x20000 gives 0x1000000; the zero
    // test catches a 32-bit wrap of the sum.
    const uint32_t flashsize = fisBase + fisSize - bootBase;
    if (flashsize == 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "flashsize == 0");
        return -1;
    }
    UPDT_LOG_BARE("flashsize = 0x%08X, eraseblock = 0x%08X", flashsize, eb);
    // gEraseBlockSize is already set here, so an empty working table still returns 0 with the
    // block size known.
    const int working = updt_flash::WorkingRows();
    if (working <= 0)
        return 0;

    // The directory rows of the plan, checked before anything is measured against them.
    int idx[UPDT_FLASH_PATCH_MAX] = {};
    // Any working row whose part name has no directory entry ends the plan with -1.
    for (int i = 0; i < working; ++i) {
        const PATCHINFO &row = g_rgUpdtFlashPatch[i];
        idx[i] = GetIdxByName(row.part, rows, count);
        if (idx[i] < 0) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "get idx of partition %d [%s] fail", i, row.part ? row.part : "");
            return -1;
        }
    }
    const UpdtFlashExtent flash{bootBase, uint64_t{bootBase} + flashsize};
    if (UPDTCheckFlashDirectory(rows, idx, working, flash) != 0)
        return -1;

    int64_t total = 0;
    for (int i = 0; i < working; ++i) {
        PATCHINFO &row = g_rgUpdtFlashPatch[i];
        const FIS_ENTRY &e = rows[idx[i]];
        struct stat st {};
        bool take = false;
        int64_t nblock = 0;
        // A missing image file is logged but not fatal: the row keeps the directory's data length
        // and is not written.
        if (row.file == nullptr || stat(row.file, &st) != 0) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "file [%s] not included in the patch package ",
                        row.file ? row.file : "");
        } else {
            row.datalen = static_cast<uint32_t>(st.st_size);
            // Every image other than the boot loader is taken; the boot loader only when its
            // padded CRC differs from the flash.
            take = strcmp(row.file, UPDT_BOOTLOADER_IMAGE) != 0 || !BootLoaderMatchesFlash(row.file, row.datalen);
            if (!take) {
                UPDT_LOG("Skipping %s due to the checksum matches the given MTD or one of white list checksums",
                         row.file);
            }
        }
        row.size = e.size;
        row.start = e.flash_base;
        row.adjust = 0;
        if (take) {
            // Example with eb 65536: a 262144-byte partition holds 4 blocks and a 70000-byte image
            // needs (70000 + 65535) / 65536 = 2, so balance is 2; a 300000-byte image needs 5,
            // giving balance -1, left for the block moves to cover.
            nblock = BlocksFor(static_cast<uint64_t>(st.st_size), eb);
            row.balance = static_cast<int32_t>(row.size / eb - nblock);
            row.fneedupdate = 1;
            total += nblock;
        } else {
            // A kept row is planned with the data length the directory already records, so its
            // spare blocks can still be given to other rows.
            row.datalen = e.data_length;
            row.balance = static_cast<int32_t>(row.size / eb - BlocksFor(row.datalen, eb));
            row.fneedupdate = 0;
        }
        UPDT_LOG_BARE("PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] "
                      "balance[%d] fneedupdate[%d]",
                      row.part, row.file ? row.file : "", row.start, row.size, static_cast<unsigned long>(row.datalen),
                      static_cast<int>(nblock), row.balance, row.fneedupdate);
    }
    // Only taken rows add to total; with the example extent of 0x1000000 and eb 0x10000 the limit
    // is 256 blocks.
    if (total > flashsize / eb) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "the binary size exceeds flash size limit(total = %d)",
                    static_cast<int>(total));
        return -1;
    }
    return UPDTCheckFlashPlan(rows, count, working, flash);
}

// The first phase moves one block at a time into each row with negative balance from the donor
// with the highest balance; the second phase turns the adjust counts into new starts and sizes.
int ErrUPDTAdjustPartitionSize(PATCHINFO *rows, int count)
{
    if (rows == nullptr || count <= 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error ");
        return -1;
    }
    const uint32_t eb = gEraseBlockSize;
    for (int i = 0; i < count; ++i) {
        while (rows[i].balance < 0) {
            // Row 0 is the provisional donor only when it could be a candidate itself, so that
            // a fixed first row never loses a block the walk would not take from it.
            int donor = -1;
            int32_t best = INT32_MIN;
            // Ties go to row 0, then to the lowest index, because a later row replaces the donor
            // only with a strictly higher balance. When row i is row 0 and no other row beats its
            // own negative balance, best stays non-positive and the call fails.
            if (MayDonate(rows[0])) {
                donor = 0;
                best = rows[0].balance;
            }
            for (int j = 0; j < count; ++j) {
                if (j != i && MayDonate(rows[j]) && rows[j].balance > best) {
                    donor = j;
                    best = rows[j].balance;
                }
            }
            // Fails when no resizable row other than row i has a block to spare.
            if (donor < 0 || best <= 0) {
                VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "negative balance");
                return -1;
            }
            rows[donor].balance -= 1;
            rows[donor].adjust -= 1;
            rows[i].balance += 1;
            rows[i].adjust += 1;
        }
    }
    // Shift walk: resizable rows take their gained or lost blocks and move by what the rows
    // before them gained; fixed rows never move.
    int32_t shift = 0;
    // Example with resizable rows A, B, C having adjust +1, -1, 0: A grows by eb and shift becomes
    // 1; B starts eb later, shrinks by eb, and shift returns to 0; C is left unchanged and
    // unmarked. The walk stops at the first row without a part name.
    for (int i = 0; i < count && rows[i].part != nullptr; ++i) {
        if (UPDTIsFixedPartition(rows[i].part))
            continue;
        if (shift != 0 || rows[i].adjust != 0) {
            // Moved or resized rows are marked for writing even when their image matched the
            // flash.
            rows[i].fneedupdate = 1;
            rows[i].start += eb * static_cast<uint32_t>(shift);
            rows[i].size += eb * static_cast<uint32_t>(rows[i].adjust);
            shift += rows[i].adjust;
        }
    }
    return 0;
}
