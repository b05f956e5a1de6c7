// The eight-partition flash variant: layout, plan, format, write and rollback.
#include "updater_flash_msys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "updater_child.h"
#include "updater_codes.h"
#include "updater_flash_internal.h"
#include "updater_flash_write.h"
#include "updater_settings.h"
#include "updater_state_files.h"
#include "vant/core/owners.h"

namespace {

constexpr int kRows = UPDT_MSYS_PARTITIONS;
constexpr uint32_t kEraseBlock = UPDT_MSYS_ERASE_BLOCK;

// The working table holds the eight rows and the caller gave at least eight layout rows.
bool EightRows(VantLogSite site, const void *rows, int count)
{
    if (rows != nullptr && count >= kRows && g_updtFlash.flashPatchCount == kRows)
        return true;
    VANT_LOG_AT(LOG_ERR, site, "parameter error ");
    return false;
}

uint32_t BlocksFor(uint64_t bytes) { return static_cast<uint32_t>((bytes + kEraseBlock - 1) / kEraseBlock); }

// Whether path is a regular file that can be opened for reading (a FIFO is not waited for).
bool ReadableFile(const char *path)
{
    VLIBIFd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    return fd.Valid() && fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode);
}

const char *PartName(int j) { return g_updtFlash.flashPatch[j].part ? g_updtFlash.flashPatch[j].part : ""; }

// "/bin/dd if='SOURCE' of='/dev/mtdJ' bs=16384". A dump holds the whole old partition: for a
// partition that gave blocks away (dumpOf, its planned row) only what fits its new size is
// written, all of its data (its balance stayed at 0 or above).
UpdtLine DdCommand(const char *source, int j, const PATCHINFO *dumpOf)
{
    char dev[24];
    snprintf(dev, sizeof(dev), "/dev/mtd%d", j);
    UpdtLine cmd;
    cmd.Text("/bin/dd if=").Quoted(source).Text(" of=").Quoted(dev).Text(" bs=16384");
    if (dumpOf != nullptr) {
        char count[32];
        snprintf(count, sizeof(count), " count=%u", dumpOf->size / kEraseBlock);
        cmd.Text(count);
    }
    return cmd;
}

// What row j is written from: its image in the patch directory when that exists, else
// (never in a group update, which makes no dumps) the dump of its partition. fromDump
// tells which. False (logged) when the path does not fit.
bool SourceOf(int j, const FIS_ENTRY &layout, char *path, size_t size, bool *fromDump)
{
    const PATCHINFO &row = g_updtFlash.flashPatch[j];
    UpdtLine image;
    image.Text(g_updtSettings.patchDir).Text("/").Text(row.file);
    struct stat st {};
    *fromDump = !g_updtSettings.groupUpdate && !(image.ok() && stat(image.c_str(), &st) == 0);
    if (*fromDump)
        return UPDTFlashDumpPath(path, size, layout.name) == 0;
    if (!image.ok() || strlen(image.c_str()) >= size) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE("UPDTMSysDoPatch"), "the path of image [%s] does not fit",
                    row.file ? row.file : "");
        return false;
    }
    snprintf(path, size, "%s", image.c_str());
    return true;
}

// The planned layout before the format wipes the flash: every partition has
// blocks, they add up to the flash, and every image to be written fits its
// partition's planned size (a fixed partition keeps its size whatever blocks
// the moves gave it). A dump is cut to its new size by its dd. False (logged).
bool EveryRowFits(const char (*source)[UPDT_FLASH_CMD_SIZE], const bool *fromDump)
{
    uint64_t total = 0;
    for (int j = 0; j < kRows; ++j) {
        const PATCHINFO &row = g_updtFlash.flashPatch[j];
        total += BlocksFor(row.size);
        if (row.size == 0) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE("UPDTMSysDoPatch"), "partition %d [%s] would have no blocks", j,
                        PartName(j));
            return false;
        }
        struct stat st {};
        if (source[j][0] == '\0' || fromDump[j])
            continue;
        if (stat(source[j], &st) != 0 || static_cast<uint64_t>(st.st_size) > row.size) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE("UPDTMSysDoPatch"),
                        "image [%s] (%lld bytes) does not fit partition %d [%s] (%u bytes)", source[j],
                        static_cast<long long>(st.st_size), j, PartName(j), row.size);
            return false;
        }
    }
    if (total > UPDT_MSYS_FLASH_UNITS) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE("UPDTMSysDoPatch"), "the planned partitions need %llu blocks of %d",
                    static_cast<unsigned long long>(total), UPDT_MSYS_FLASH_UNITS);
        return false;
    }
    return true;
}

}  // namespace

int UPDTMSysGetPartitionInfo(FIS_ENTRY *rows)
{
    if (!EightRows(VANT_SITE(__func__), rows, kRows))
        return -1;
    VLIBIFd fd(open(UPDT_MSYS_FLASH_DEVICE, O_RDWR | O_CLOEXEC));
    if (!fd.Valid()) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "fail to open /dev/mtd0, errno = %d", errno);
        return -1;
    }
    UPDT_MSYS_LAYOUT_PAIR pairs[kRows] = {};
    if (ioctl(fd.Get(), UPDT_MSYS_REQ_LAYOUT, pairs) < 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "fail to get partition information, errno = %d", errno);
        return -1;
    }
    // The partitions lie back to back from the start of the flash.
    uint32_t base = 0;
    for (int j = 0; j < kRows; ++j) {
        FIS_ENTRY &row = rows[j];
        memset(&row, 0, sizeof(row));
        const char *part = g_updtFlash.flashPatch[j].part;
        if (part != nullptr)
            memcpy(row.name, part, strnlen(part, sizeof(row.name) - 1));
        row.flash_base = base;
        row.size = pairs[j].size;
        row.data_length = pairs[j].datalen;
        base += pairs[j].size;
    }
    return kRows;
}

int UPDTMSysInitPatchInfo(const FIS_ENTRY *rows, int count)
{
    if (!EightRows(VANT_SITE(__func__), rows, count))
        return -1;
    gEraseBlockSize = kEraseBlock;
    UPDT_LOG_BARE("Available flash units = %d blocks, eraseblock = %d bytes", static_cast<int>(UPDT_MSYS_FLASH_UNITS),
                  static_cast<int>(kEraseBlock));
    int64_t total = 0;
    for (int i = 0; i < kRows; ++i) {
        PATCHINFO &row = g_updtFlash.flashPatch[i];
        const FIS_ENTRY &layout = rows[i];
        struct stat st {};
        const bool present = row.file != nullptr && stat(row.file, &st) == 0;
        uint32_t nblock = 0;
        if (present) {
            row.datalen = static_cast<uint32_t>(st.st_size);
            nblock = BlocksFor(static_cast<uint64_t>(st.st_size));
        } else {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "file [%s] not included in the patch package ",
                        row.file ? row.file : "");
            row.datalen = layout.data_length;
            nblock = BlocksFor(layout.data_length);
        }
        row.size = layout.size;
        row.start = layout.flash_base;
        row.balance = static_cast<int32_t>(static_cast<int64_t>(layout.size / kEraseBlock) - nblock);
        row.adjust = 0;
        row.fneedupdate = present ? 1 : 0;
        // Kept rows count too: the whole flash is formatted when it is re-partitioned.
        total += nblock;
        UPDT_LOG_BARE("PATCHINFO: partition[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] "
                      "balance[%d] fneedupdate[%d]",
                      row.part ? row.part : "", row.file ? row.file : "", row.start, row.size,
                      static_cast<unsigned long>(row.datalen), static_cast<int>(nblock), row.balance, row.fneedupdate);
    }
    if (total > UPDT_MSYS_FLASH_UNITS) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "the binary size exceeds flash size limit(total = %d blocks)",
                    static_cast<int>(total));
        return -1;
    }
    return 0;
}

int UPDTMSysFormat(const unsigned *blocks, int n)
{
    if (n != kRows || blocks == nullptr) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error");
        return -1;
    }
    VLIBIFd fd(open(UPDT_MSYS_FLASH_DEVICE, O_RDWR | O_CLOEXEC));
    if (!fd.Valid()) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "failed to open /dev/mtd0, errno = %d", errno);
        return -1;
    }
    // The unit count goes by value, as a full register.
    if (ioctl(fd.Get(), UPDT_MSYS_REQ_FORMAT, static_cast<unsigned long>(UPDT_MSYS_FLASH_UNITS)) < 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "failed to format, errno = %d", errno);
        return -1;
    }
    uint32_t counts[kRows];
    for (int k = 0; k < kRows; ++k)
        counts[k] = blocks[k];
    if (ioctl(fd.Get(), UPDT_MSYS_REQ_PARTITION, counts) < 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "failed to partition, errno = %d", errno);
        return -1;
    }
    return 0;
}

int UPDTMSysDoPatch(const FIS_ENTRY *rows, int count, int *repartitioned)
{
    if (!EightRows(VANT_SITE(__func__), repartitioned != nullptr ? rows : nullptr, count))
        return -1;
    bool needRepartition = false;
    for (int j = 0; j < kRows; ++j)
        needRepartition = needRepartition || g_updtFlash.flashPatch[j].balance < 0;
    if (needRepartition)
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "NEED RE-PARTITION!!");
    const bool everyRow = needRepartition || *repartitioned != 0;

    // Every source must be there, and every command formed, before anything is wiped: the
    // format wipes the whole flash, each dd its partition.
    char source[kRows][UPDT_FLASH_CMD_SIZE] = {};
    bool fromDump[kRows] = {};
    for (int j = 0; j < kRows; ++j) {
        if (!everyRow && g_updtFlash.flashPatch[j].fneedupdate == 0)
            continue;
        if (!SourceOf(j, rows[j], source[j], sizeof(source[j]), &fromDump[j]))
            return -1;
        if (!ReadableFile(source[j])) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "failed to update. [%s] does not exist", source[j]);
            return -1;
        }
    }
    // The block moves change only the working table; the sizes they plan bound the dumps' copies.
    if (needRepartition && ErrUPDTAdjustPartitionSize(g_updtFlash.flashPatch, kRows) != 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "fail to resize");
        return -1;
    }
    UpdtLine cmd[kRows];
    for (int j = 0; j < kRows; ++j) {
        if (source[j][0] == '\0')
            continue;
        cmd[j] = DdCommand(source[j], j, fromDump[j] ? &g_updtFlash.flashPatch[j] : nullptr);
        if (!cmd[j].ok()) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "the command to write [%s] does not fit", PartName(j));
            return -1;
        }
    }
    if (!EveryRowFits(source, fromDump))
        return -1;
    if (needRepartition) {
        unsigned blocks[kRows];
        for (int k = 0; k < kRows; ++k)
            blocks[k] = BlocksFor(g_updtFlash.flashPatch[k].size);
        // Set before the format: a format that did its work but a partition request that failed
        // leave a wiped flash whose layout only a rollback with the old layout puts right.
        *repartitioned = 1;
        if (UPDTMSysFormat(blocks, kRows) != 0) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "fail to resize");
            return -1;
        }
    }

    for (int j = 0; j < kRows; ++j) {
        if (*repartitioned == 0 && g_updtFlash.flashPatch[j].fneedupdate == 0) {
            VANT_LOG_FN(LOG_ERR, "skip updating [%s]", PartName(j));
            continue;
        }
        UPDT_LOG_BARE("szCmd=[%s]", cmd[j].c_str());
        if (UPDTExecute(cmd[j].c_str()) != 0)
            return -1;
        UPDTSetProgress(PROGRESS_FLASH, 65 + 5 * j);
        VANT_LOG_FN(LOG_ERR, "Finish updating [%s]", PartName(j));
    }
    return 0;
}

int UPDTMSysRollBack(const FIS_ENTRY *rows, int count, int repartitioned)
{
    if (!EightRows(VANT_SITE(__func__), rows, count))
        return -1;
    // All eight dumps there, and every command formed, before the format or the first dd.
    UpdtLine cmd[kRows];
    for (int j = 0; j < kRows; ++j) {
        char dump[UPDT_FLASH_CMD_SIZE];
        if (UPDTFlashDumpPath(dump, sizeof(dump), rows[j].name) != 0)
            return -1;
        if (!ReadableFile(dump)) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "failed to roll back. [%s] does not exist", dump);
            return -1;
        }
        cmd[j] = DdCommand(dump, j, nullptr);
        if (!cmd[j].ok()) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "the command to restore [%s] does not fit", PartName(j));
            return -1;
        }
    }
    if (repartitioned == 1) {
        unsigned blocks[kRows];
        for (int k = 0; k < kRows; ++k)
            blocks[k] = BlocksFor(rows[k].size);
        if (UPDTMSysFormat(blocks, kRows) != 0) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "fail to resize");
            return -1;
        }
    }
    // Every partition is rewritten, also those the write never reached; a failed one does not
    // stop the others.
    int result = 0;
    for (int j = 0; j < kRows; ++j) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "command=[%s]", cmd[j].c_str());
        if (UPDTExecute(cmd[j].c_str()) != 0) {
            VANT_LOG_FN(LOG_ERR, "fail to restore [%s]", PartName(j));
            result = -1;
            continue;
        }
        UPDTSetProgress(PROGRESS_FLASH, 65 + 5 * j);
        VANT_LOG_FN(LOG_ERR, "Finish updating [%s]", PartName(j));
    }
    return result;
}
