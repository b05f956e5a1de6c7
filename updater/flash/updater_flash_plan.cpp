// The flash plan: the boot-loader comparison and the plan of the working
// flash table against the FIS directory, checked before anything is written.
#include "updater_flash_plan.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "updater_child.h"
#include "updater_flash_check.h"
#include "updater_flash_internal.h"
#include "vant/core/fixed_path.h"
#include "vant/core/owners.h"

namespace {

const char kFile[] = "updater";

// Blocks of eb bytes that n bytes take, rounded up (64-bit).
int64_t BlocksFor(uint64_t n, uint32_t eb) { return static_cast<int64_t>((n + eb - 1) / eb); }

// Boot-loader comparison: whether the flash already holds the image (keep) or not (take).
bool BootLoaderMatchesFlash(const char *file, uint32_t datalen)
{
    char crcFlash[UPDT_CKSUM_WORD_SIZE];
    char sizeFlash[UPDT_CKSUM_WORD_SIZE];
    if (UPDTGetCksum(UPDT_BOOTLOADER_DEVICE, crcFlash, sizeFlash) != 0 || crcFlash[0] == '\0' || sizeFlash[0] == '\0')
        return true;

    // The copy is a file of this run's own from the start: what stood at its
    // path is removed and the file created exclusively, owned by root, so that
    // no one else can put another file in its place (/tmp is sticky) before
    // cp fills it, while it is padded or when its checksum is taken.
    VLIBIFd fd(VLIBCFixedCreate(UPDT_BOOTLOADER_COPY, 0644));
    if (fd.Get() < 0) {
        UPDT_LOG("fail to open %s", UPDT_BOOTLOADER_COPY);
        return true;
    }
    UpdtLine cmd;
    cmd.Text("/bin/cp ").Quoted(file).Text(" ").Quoted(UPDT_BOOTLOADER_COPY);
    const int code = VLIBCProcEnd(UPDTShellRun(cmd)).code;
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
        char ff[4096];
        memset(ff, 0xFF, sizeof(ff));
        for (long long done = 0; done < want;) {
            const size_t n =
                static_cast<size_t>(want - done < static_cast<long long>(sizeof(ff)) ? want - done : sizeof(ff));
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
    const int rc = UPDTGetCksum(UPDT_BOOTLOADER_COPY, crcCopy, sizeCopy);
    unlink(UPDT_BOOTLOADER_COPY);
    if (rc != 0 || crcCopy[0] == '\0')
        return true;
    return strcmp(crcCopy, crcFlash) == 0;
}

}  // namespace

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
    VLIBIPipe out(VLIBCProcPopen(UPDT_CKSUM_PROGRAM, "r", path, static_cast<const char *>(nullptr)));
    if (!out) {
        UPDT_LOG_BARE("Fail to get checksum of %s\n", path);
        return -1;
    }
    if (fscanf(out.get(), "%15s", crc) != 1) {
        crc[0] = '\0';
        UPDT_LOG("Fail to get checksum, err=%m");
    }
    if (crc[0] == '\0' || fscanf(out.get(), "%15s", size) != 1) {
        size[0] = '\0';
        UPDT_LOG("Fail to get file size, err=%m");
    }
    // Read the rest so that cksum is not stopped by a closed pipe.
    char rest[256];
    while (fgets(rest, sizeof(rest), out.get()) != nullptr) {
    }
    return 0;
}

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

    uint32_t fisBase = 0, fisSize = 0, bootBase = 0;
    for (int i = 0; i < count; ++i) {
        if (strncasecmp(rows[i].name, "FIS Directory", sizeof(rows[i].name)) == 0) {
            fisBase = rows[i].flash_base;
            fisSize = rows[i].size;
        } else if (strncasecmp(rows[i].name, "RedBoot", sizeof(rows[i].name)) == 0) {
            bootBase = rows[i].flash_base;
        }
    }
    if (fisSize == 0 || fisBase <= bootBase) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx",
                    static_cast<unsigned long>(fisBase), static_cast<unsigned long>(bootBase),
                    static_cast<unsigned long>(fisSize));
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "flashsize == 0");
        return -1;
    }
    const uint32_t flashsize = fisBase + fisSize - bootBase;
    if (flashsize == 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "flashsize == 0");
        return -1;
    }
    UPDT_LOG_BARE("flashsize = 0x%08X, eraseblock = 0x%08X", flashsize, eb);
    const int working = g_updtFlash.WorkingRows();
    if (working <= 0)
        return 0;

    // The directory rows of the plan, checked before anything is measured against them.
    int idx[UPDT_FLASH_PATCH_MAX] = {};
    for (int i = 0; i < working; ++i) {
        const PATCHINFO &row = g_updtFlash.flashPatch[i];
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
        PATCHINFO &row = g_updtFlash.flashPatch[i];
        const FIS_ENTRY &e = rows[idx[i]];
        struct stat st {};
        bool take = false;
        int64_t nblock = 0;
        if (row.file == nullptr || stat(row.file, &st) != 0) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "file [%s] not included in the patch package ",
                        row.file ? row.file : "");
        } else {
            row.datalen = static_cast<uint32_t>(st.st_size);
            const UpdtRecordedSource recorded = g_updtFlash.bootLoaderSource;
            take = strcmp(row.file, UPDT_BOOTLOADER_IMAGE) != 0 ||
                   (recorded == UPDT_SOURCE_COMPARE ? !BootLoaderMatchesFlash(row.file, row.datalen)
                                                    : recorded == UPDT_SOURCE_IMAGE);
            if (!take) {
                UPDT_LOG("Skipping %s due to the checksum matches the given MTD or one of white list checksums",
                         row.file);
            }
        }
        row.size = e.size;
        row.start = e.flash_base;
        row.adjust = 0;
        if (take) {
            nblock = BlocksFor(static_cast<uint64_t>(st.st_size), eb);
            row.balance = static_cast<int32_t>(row.size / eb - nblock);
            row.fneedupdate = 1;
            total += nblock;
        } else {
            row.datalen = e.data_length;
            row.balance = static_cast<int32_t>(row.size / eb - BlocksFor(row.datalen, eb));
            row.fneedupdate = 0;
        }
        UPDT_LOG_BARE("PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] "
                      "balance[%d] fneedupdate[%d]",
                      row.part, row.file ? row.file : "", row.start, row.size, static_cast<unsigned long>(row.datalen),
                      static_cast<int>(nblock), row.balance, row.fneedupdate);
    }
    if (total > flashsize / eb) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "the binary size exceeds flash size limit(total = %d)",
                    static_cast<int>(total));
        return -1;
    }
    return UPDTCheckFlashPlan(g_updtFlash.flashPatch, rows, count, working, flash);
}
