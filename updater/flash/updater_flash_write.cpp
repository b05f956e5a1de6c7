// Flash backup, write, verification and rollback of the MTD partitions.
#include "updater_flash_write.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "updater_child.h"
#include "updater_codes.h"
#include "updater_flash_internal.h"
#include "updater_settings.h"
#include "updater_state_files.h"
#include "vant/core/owners.h"
#include "vant/platform/mtd.h"

namespace {

const char kFile[] = "updater";

// 60 to 100 by the done count against the total; 60 while the total is 0.
void WriteFlashProgress(const UpdtFlashState &flash)
{
    const uint64_t total = flash.progressTotal;
    const uint64_t value = total == 0 ? 60 : 60 + flash.progressDone * 40 / total;
    UPDTSetProgress(PROGRESS_FLASH, static_cast<int>(value > 100 ? 100 : value));
}

// The backup folder: "<patch directory>/b@ckup", or the kept one of the update this run finishes.
UpdtLine BackupDir()
{
    UpdtLine dir;
    if (g_updtFlash.backupDir[0] != '\0')
        dir.Text(g_updtFlash.backupDir);
    else
        dir.Text(g_updtSettings.patchDir).Text("/").Text(UPDT_FLASH_BACKUP_DIR);
    return dir;
}

// "<patch directory>/<file>", or a failed line.
UpdtLine ImagePath(const char *file)
{
    UpdtLine path;
    path.Text(g_updtSettings.patchDir).Text("/").Text(file);
    return path;
}

bool FlushFolder(const char *dir)
{
    VLIBIFd fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Get() >= 0 && syncfs(fd.Get()) == 0;
}

// The directory entry of a row through the FIS directory device.
int SetFisEntry(const char *name, uint32_t start, uint32_t size, uint32_t datalen)
{
    MTD_FIS_ENTRY_INFO entry{};
    if (name != nullptr)
        memcpy(entry.name, name, strnlen(name, sizeof(entry.name) - 1));
    entry.start = start;
    entry.size = size;
    entry.datalen = datalen;
    return VANTMTDModifyFISEntry(gszDevMtdPartition, &entry);
}

enum class Attempt { kDone, kUsedUp, kFailNow };

// One attempt at a row: unlock, erase the whole partition, write and read back.
// The erase moves the progress counters of flash.
Attempt WriteAttempt(UpdtFlashState &flash, const PATCHINFO &row, const char *device, const char *image, size_t attempt,
                     uint64_t before)
{
    flash.progressDone = flash.eraseCredit + 2 * before;
    WriteFlashProgress(flash);
    if (VANTMTDUnlock(device) != 0) {
        VANT_LOG_NAMED(LOG_ERR, "UPDTDoPatch", "unlock [%s] fail", device);
        return Attempt::kUsedUp;
    }
    UPDT_LOG_FN("UPDTDoPatch", "Try to Erase MTD Partition(%s), [%zd/%d]...", device, attempt, UPDT_FLASH_ATTEMPTS);
    struct mtd_info_user info {};
    if (VANTMTDGetDeviceInfo(device, &info, sizeof(info)) != 0) {
        UPDT_LOG_BARE("Failed to get information of the device [%s]!!\n", device);
        return Attempt::kFailNow;
    }
    // An erase block of 0 cannot divide the tail: refused like one above the erase step.
    if (info.erasesize > UPDT_FLASH_ERASE_STEP || info.erasesize == 0) {
        UPDT_LOG_FN("UPDTDoPatch", "ERROR!! Erase Size Per Cycle Smaller Than Flash Minimal Erase Size!!");
        return Attempt::kFailNow;
    }
    const uint32_t size = info.size;
    const uint32_t tail = size & (UPDT_FLASH_ERASE_STEP - 1);
    if (tail % info.erasesize != 0) {
        VANT_LOG_NAMED(LOG_ERR, "UPDTDoPatch", "VANTMTDErasePartition() fail, Erase MTD rest of size fail !!");
        return Attempt::kUsedUp;
    }
    for (uint32_t off = 0; off < size - tail; off += UPDT_FLASH_ERASE_STEP) {
        if (VANTMTDErasePartitionRange(device, off, UPDT_FLASH_ERASE_STEP) != 0)
            VANT_LOG_NAMED(LOG_ERR, "UPDTDoPatch", "VANTMTDErasePartitionRange() %d - %d fail", off,
                           off + UPDT_FLASH_ERASE_STEP);
        flash.progressDone += 5ull * UPDT_FLASH_ERASE_STEP;
        WriteFlashProgress(flash);
    }
    for (uint32_t k = 0, off = size - tail; k < tail / info.erasesize; ++k, off += info.erasesize) {
        if (VANTMTDErasePartitionRange(device, off, info.erasesize) != 0)
            VANT_LOG_NAMED(LOG_ERR, "UPDTDoPatch", "VANTMTDErasePartitionRange() %d - %d fail", off,
                           off + info.erasesize);
        flash.progressDone += 5ull * info.erasesize;
        WriteFlashProgress(flash);
    }
    flash.eraseCredit += 5ull * size;

    UPDT_LOG_FN("UPDTDoPatch", "Try to Write MTD Partition(%s), [%zd/%d]...", device, attempt, UPDT_FLASH_ATTEMPTS);
    if (UPDTCopyFile(image, device, row.datalen, UPDT_FLASH_WRITE_BUFFER) != 0)
        return Attempt::kUsedUp;
    UPDT_LOG_FN("UPDTDoPatch", "Try to Verify MTD Partition(%s), [%zd/%d]...", device, attempt, UPDT_FLASH_ATTEMPTS);
    if (UPDTVerifyFile(image, device, row.datalen, UPDT_FLASH_VERIFY_BUFFER) != 0)
        return Attempt::kUsedUp;
    return Attempt::kDone;
}

// Places the row's partition (start, size), then erases, writes and reads back image
// in up to three attempts. 0 or -1 (logged).
int WriteRow(UpdtFlashState &flash, const PATCHINFO &row, const char *device, const char *image, uint64_t before)
{
    if (VANTMTDModifyPartitionSize(device, row.start, row.size) != 0) {
        VANT_LOG_NAMED(LOG_ERR, "UPDTDoPatch", "VANTMTDModifyPartitionSize() fail");
        return -1;
    }
    size_t attempt = 0;
    Attempt result = Attempt::kUsedUp;
    for (; attempt < UPDT_FLASH_ATTEMPTS; ++attempt) {
        result = WriteAttempt(flash, row, device, image, attempt, before);
        if (result != Attempt::kUsedUp)
            break;
    }
    if (result != Attempt::kDone) {
        UPDT_LOG_FN("UPDTDoPatch", "Try to Update [%s] %zd counts failed ...", device,
                    result == Attempt::kFailNow ? attempt : static_cast<size_t>(UPDT_FLASH_ATTEMPTS));
        return -1;
    }
    return 0;
}

// Reads up to len bytes, retrying interrupted reads. The count, or -1.
ssize_t ReadSome(int fd, char *buf, size_t len)
{
    for (;;) {
        const ssize_t n = read(fd, buf, len);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// Reads exactly len bytes unless the end comes first. The count, or -1.
ssize_t ReadFull(int fd, char *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        const ssize_t n = ReadSome(fd, buf + got, len - got);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

int UPDTFlashDumpPath(char *buf, size_t size, const char *name)
{
    if (buf == nullptr || size == 0 || name == nullptr)
        return -1;
    UpdtLine path = BackupDir();
    path.Text("/mtd_").Name(name);
    if (!path.ok() || strlen(path.c_str()) >= size) {
        buf[0] = '\0';
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "the path of the dump of [%.16s] does not fit", name);
        return -1;
    }
    snprintf(buf, size, "%s", path.c_str());
    return 0;
}

namespace {

constexpr const char kBackupSite[] = "UPDTBackupOldPartition";

// The command that replaces the backup folder by an empty one.
UpdtLine BackupFolderCommand(const UpdtLine &dir)
{
    UpdtLine cmd;
    cmd.Text("/bin/rm -rf ").Quoted(dir.c_str()).Text("; /bin/mkdir -p ").Quoted(dir.c_str());
    return cmd;
}

// The dump of directory row k: its device and the dd line. False (logged) when a path or
// the line does not fit, or the row has no device.
bool DumpCommand(const FIS_ENTRY &row, UpdtLine *dd)
{
    char name[17] = {};
    memcpy(name, row.name, strnlen(row.name, 16));
    const char *device = SzUPDTGetDeviceByName(name);
    if (device == nullptr) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(kBackupSite), "fail to get device path");
        return false;
    }
    char dump[UPDT_FLASH_CMD_SIZE];
    if (UPDTFlashDumpPath(dump, sizeof(dump), name) != 0)
        return false;
    dd->Text("/bin/dd if=").Quoted(device).Text(" of=").Quoted(dump).Text(" bs=16384");
    if (!dd->ok()) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(kBackupSite), "the command for the dump of [%s] does not fit", name);
        return false;
    }
    return true;
}

// The rollback's restore of one row from its dump.
bool RestoreCommand(const char *name, const char *device, UpdtLine *dd)
{
    char dump[UPDT_FLASH_CMD_SIZE];
    if (UPDTFlashDumpPath(dump, sizeof(dump), name) == 0)
        dd->Text("/bin/dd if=").Quoted(dump).Text(" of=").Quoted(device).Text(" bs=131072");
    if (dump[0] == '\0' || !dd->ok()) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE("UPDTRollBack"), "the command to restore [%s] does not fit", name);
        return false;
    }
    return true;
}

}  // namespace

int UPDTCheckFlashLines(const FIS_ENTRY *rows, int count)
{
    if (rows == nullptr || count <= 0)
        return -1;
    const UpdtLine dir = BackupDir();
    if (!dir.ok() || !BackupFolderCommand(dir).ok()) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(kBackupSite), "the command for the backup folder does not fit");
        return -1;
    }
    for (int k = 0; k < count; ++k) {
        UpdtLine dd;
        if (!DumpCommand(rows[k], &dd))
            return -1;
    }
    const UpdtFlashState &flash = g_updtFlash;
    for (int i = 0; i < flash.WorkingRows(); ++i) {
        const PATCHINFO &row = flash.flashPatch[i];
        if (row.part == nullptr)
            continue;
        const char *device = SzUPDTGetDeviceByName(row.part);
        const UpdtLine image = ImagePath(row.file ? row.file : "");
        UpdtLine dd;
        if (device == nullptr || !image.ok() || !RestoreCommand(row.part, device, &dd)) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "the write or restore of [%s] cannot be formed", row.part);
            return -1;
        }
    }
    return 0;
}

int UPDTDumpPartitions(const FIS_ENTRY *rows, int count, bool progress)
{
    if (rows == nullptr || count <= 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(kBackupSite), "parameter error ");
        return -1;
    }
    const UpdtLine dir = BackupDir();
    const UpdtLine cmd = BackupFolderCommand(dir);
    if (!dir.ok() || !cmd.ok()) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(kBackupSite), "the command for the backup folder does not fit");
        return -1;
    }
    UPDT_LOG_BARE("szCmd=[%s]", cmd.c_str());
    if (UPDTExecute(cmd.c_str()) != 0)
        return -1;

    for (int k = 0; k < count; ++k) {
        UpdtLine dd;
        if (!DumpCommand(rows[k], &dd))
            return -1;
        VANT_LOG_AT(LOG_ERR, VANT_SITE(kBackupSite), "command=[%s]", dd.c_str());
        if (UPDTExecute(dd.c_str()) != 0)
            return -1;
        if (progress)
            UPDTSetProgress(PROGRESS_FLASH, 30 + 5 * k);
    }
    // The dumps must be on the volume before the first erase.
    if (!FlushFolder(dir.c_str())) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(kBackupSite), "fail to sync the backup folder [%s], errno = %d", dir.c_str(),
                    errno);
        return -1;
    }
    return 0;
}

int UPDTBackupOldPartition(const FIS_ENTRY *rows, int count) { return UPDTDumpPartitions(rows, count, true); }

const char *UPDTFlashBackupDir(char *buf, size_t size)
{
    const UpdtLine dir = BackupDir();
    snprintf(buf, size, "%s", dir.ok() ? dir.c_str() : "");
    return buf;
}

int UPDTDoPatch(const FIS_ENTRY *rows, int count)
{
    if (rows == nullptr || count <= 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error ");
        return -1;
    }
    UpdtFlashState &flash = g_updtFlash;
    const int working = flash.WorkingRows();
    for (int i = 0; i < working; ++i) {
        if (flash.flashPatch[i].balance < 0) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "NEED RESIZE THE PARTITION");
            if (ErrUPDTAdjustPartitionSize(flash.flashPatch, working) != 0) {
                VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "fail to resize");
                return -1;
            }
            break;
        }
    }
    uint64_t bytes = 0;
    for (int i = 0; i < working; ++i) {
        if (flash.flashPatch[i].fneedupdate == 1)
            bytes += flash.flashPatch[i].datalen;
    }
    flash.progressTotal = static_cast<uint64_t>(7.7 * static_cast<double>(flash.progressTotal + bytes));

    uint64_t before = 0;  // bytes of the rows to be written before this one
    for (int i = 0; i < working; ++i) {
        const PATCHINFO &row = flash.flashPatch[i];
        if (row.fneedupdate != 1) {
            VANT_LOG_NAMED(LOG_ERR, "UPDTDoPatch", "skip updating [%s]", row.part ? row.part : "");
            continue;
        }
        const char *device = SzUPDTGetDeviceByName(row.part);
        if (device == nullptr) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "fail to get device path");
            return -1;
        }
        const UpdtLine image = ImagePath(row.file);
        if (!image.ok()) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "the path of image [%s] does not fit", row.file ? row.file : "");
            return -1;
        }
        if (WriteRow(flash, row, device, image.c_str(), before) != 0)
            return -1;
        if (SetFisEntry(row.part, row.start, row.size, row.datalen) != 0) {
            VANT_LOG_NAMED(LOG_ERR, "UPDTDoPatch", "VANTMTDModifyFISEntry() fail");
            return -1;
        }
        VANT_LOG_NAMED(LOG_ERR, "UPDTDoPatch", "Finish updating [%s]", row.part);
        before += row.datalen;
    }
    return 0;
}

namespace {

// The loop shared by the write and the read-back: src is read in pieces of bufBytes, and each
// piece is handed to step with the other file's descriptor (and, for the read-back, a second
// buffer); the done count
// grows by every piece and the progress is written. A source shorter or longer than expected
// is only logged.
template <typename Step>
int TransferLoop(const char *fn, const char *src, const char *other, int otherFlags, int64_t expected, int bufBytes,
                 Step step)
{
    if (src == nullptr || other == nullptr || expected == 0 || bufBytes <= 0)
        return -1;
    VLIBIFd in(open(src, O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) {
        UPDT_LOG_FN(fn, "open [%s] error: (%d) %s.", src, errno, strerror(errno));
        return -1;
    }
    VLIBIFd out(open(other, otherFlags | O_CLOEXEC));
    if (out.Get() < 0) {
        UPDT_LOG_FN(fn, "open [%s] error: (%d) %s.", other, errno, strerror(errno));
        return -1;
    }
    std::unique_ptr<char[]> a(new (std::nothrow) char[static_cast<size_t>(bufBytes)]);
    // The read-back reads the flash into a second buffer; the write needs none.
    const bool readBack = (otherFlags & O_ACCMODE) == O_RDONLY;
    std::unique_ptr<char[]> b(readBack ? new (std::nothrow) char[static_cast<size_t>(bufBytes)] : nullptr);
    if (!a || (readBack && !b)) {
        UPDT_LOG_FN(fn, "malloc [%zd] fail: (%d) %s.", static_cast<ssize_t>(bufBytes), ENOMEM, strerror(ENOMEM));
        return -1;
    }
    int64_t total = 0;
    for (;;) {
        const ssize_t n = ReadSome(in.Get(), a.get(), static_cast<size_t>(bufBytes));
        if (n == 0)
            break;
        if (n < 0) {
            UPDT_LOG_FN(fn, "read file [%s] error: (%d) %s.", src, errno, strerror(errno));
            return -1;
        }
        if (!step(out.Get(), a.get(), b.get(), static_cast<size_t>(n), total))
            return -1;
        total += n;
        g_updtFlash.progressDone += static_cast<uint64_t>(n);
        WriteFlashProgress(g_updtFlash);
    }
    if (total != expected) {
        UPDT_LOG_FN(fn, "read file [%s] only %lld bytes, %lld bytes needed: (%d) %s.", src,
                    static_cast<long long>(total), static_cast<long long>(expected), errno, strerror(errno));
    }
    return 0;
}

}  // namespace

int UPDTCopyFile(const char *src, const char *dst, int64_t expected, int bufBytes)
{
    const char *fn = __func__;
    // The device is opened without creation or truncation.
    return TransferLoop(fn, src, dst, O_WRONLY, expected, bufBytes,
                        [&](int out, const char *data, char *, size_t n, int64_t) {
                            if (write(out, data, n) == static_cast<ssize_t>(n))
                                return true;
                            UPDT_LOG_FN(fn, "write file [%s] error: (%d) %s.", dst, errno, strerror(errno));
                            return false;
                        });
}

int UPDTVerifyFile(const char *src, const char *dev, int64_t expected, int bufBytes)
{
    const char *fn = __func__;
    // Reading stops at the end of src: flash bytes behind the image are not compared.
    return TransferLoop(fn, src, dev, O_RDONLY, expected, bufBytes,
                        [&](int flash, const char *data, char *back, size_t n, int64_t offset) {
                            if (ReadFull(flash, back, n) != static_cast<ssize_t>(n)) {
                                UPDT_LOG_FN(fn, "read file [%s] error: (%d) %s.", dev, errno, strerror(errno));
                                return false;
                            }
                            if (memcmp(data, back, n) == 0)
                                return true;
                            UPDT_LOG_FN(fn, "compare file [%s] vs [%s] error at offset 0x%lld", src, dev,
                                        static_cast<long long>(offset));
                            return false;
                        });
}

namespace {

// Restores one planned row from its dump; false (logged) at the first failing step.
bool RestoreRow(int i, const PATCHINFO &row, const FIS_ENTRY *rows, int count)
{
    const int idx = GetIdxByName(row.part, rows, count);
    if (idx < 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE("UPDTRollBack"), "get idx of partition %d [%s] fail", i,
                    row.part ? row.part : "");
        return false;
    }
    const FIS_ENTRY &old = rows[idx];
    char name[17] = {};
    memcpy(name, old.name, strnlen(old.name, 16));
    const char *device = SzUPDTGetDeviceByName(row.part);
    if (device == nullptr) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE("UPDTRollBack"), "fail to get device path");
        return false;
    }
    UpdtLine dd;
    if (!RestoreCommand(name, device, &dd))
        return false;
    if (VANTMTDModifyPartitionSize(device, old.flash_base, old.size) != 0) {
        VANT_LOG_NAMED(LOG_ERR, "UPDTRollBack", "VANTMTDModifyPartitionSize() fail");
        return false;
    }
    if (VANTMTDUnlock(device) != 0) {
        VANT_LOG_NAMED(LOG_ERR, "UPDTRollBack", "unlock [%s] fail", device);
        return false;
    }
    UPDT_LOG_FN("UPDTRollBack", "VANTMTDErasePartition(%s)...", device);
    if (VANTMTDErasePartition(device) != 0) {
        VANT_LOG_NAMED(LOG_ERR, "UPDTRollBack", "VANTMTDErasePartition() fail");
        return false;
    }
    VANT_LOG_AT(LOG_ERR, VANT_SITE("UPDTRollBack"), "command=[%s]", dd.c_str());
    if (UPDTExecute(dd.c_str()) != 0)
        return false;
    if (SetFisEntry(name, old.flash_base, old.size, old.data_length) != 0) {
        VANT_LOG_NAMED(LOG_ERR, "UPDTRollBack", "VANTMTDModifyFISEntry() fail");
        return false;
    }
    return true;
}

}  // namespace

int UPDTRollBack(const FIS_ENTRY *rows, int count)
{
    if (rows == nullptr || count <= 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error ");
        return -1;
    }
    const int working = g_updtFlash.WorkingRows();
    int result = 0;
    for (int i = 0; i < working; ++i) {
        const PATCHINFO &row = g_updtFlash.flashPatch[i];
        if (row.fneedupdate != 1) {
            VANT_LOG_NAMED(LOG_ERR, "UPDTRollBack", "skip recoverying [%s]", row.part ? row.part : "");
            continue;
        }
        // A failed row stays as it is; the others are still restored.
        if (!RestoreRow(i, row, rows, count)) {
            VANT_LOG_NAMED(LOG_ERR, "UPDTRollBack", "fail to restore [%s]", row.part ? row.part : "");
            result = -1;
        }
    }
    return result;
}

int UPDTRewriteOldDirectory(const FIS_ENTRY *rows, int count)
{
    const char *fis = "FIS Directory";
    const int idx = GetIdxByName(fis, rows, count);
    const char *device = SzUPDTGetDeviceByName(fis);
    char dump[UPDT_FLASH_CMD_SIZE];
    if (idx < 0 || device == nullptr || UPDTFlashDumpPath(dump, sizeof(dump), fis) != 0)
        return -1;
    UPDT_LOG_FN(__func__, "the directory as it was before the update goes back to [%s] first", device);
    // Written by the same road as an image: the whole partition from its dump.
    PATCHINFO row{};
    row.part = fis;
    row.start = rows[idx].flash_base;
    row.size = rows[idx].size;
    row.datalen = rows[idx].size;
    UpdtFlashState &flash = g_updtFlash;
    const int rc = WriteRow(flash, row, device, dump, 0);
    // The update's own progress starts from nothing.
    flash.progressDone = 0;
    flash.eraseCredit = 0;
    return rc;
}
