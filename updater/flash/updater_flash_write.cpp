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
    // Quiet writes still move the counters in the callers; only the shown value stays where it is.
    if (flash.quietProgress)
        return;
    const uint64_t total = flash.progressTotal;
    // Example: total 7700 and done 3850 give 60 + 3850 * 40 / 7700 = 80; if the done count passes
    // the total, the value is held at 100.
    const uint64_t value = total == 0 ? 60 : 60 + flash.progressDone * 40 / total;
    UPDTSetProgress(PROGRESS_FLASH, static_cast<int>(value > 100 ? 100 : value));
}

// "<patch directory>/<file>", or a failed line.
UpdtLine ImagePath(const char *file)
{
    // The caller checks ok(): a path that does not fit the line leaves it failed.
    UpdtLine path;
    path.Text(g_updtSettings.patchDir).Text("/").Text(file);
    return path;
}

}  // namespace

int UPDTSetFisEntry(const char *name, uint32_t start, uint32_t size, uint32_t datalen)
{
    // Zeroed so the name stays terminated and the fields that are not set go out as zero.
    MTD_FIS_ENTRY_INFO entry{};
    // At most one byte less than the field is copied, so the last byte stays zero and a longer
    // name is cut; a null name leaves the entry's name empty.
    if (name != nullptr)
        memcpy(entry.name, name, strnlen(name, sizeof(entry.name) - 1));
    entry.start = start;
    entry.size = size;
    entry.datalen = datalen;
    return VANTMTDModifyFISEntry(gszDevMtdPartition, &entry);
}

namespace {

// kDone: written and verified; kUsedUp: this attempt failed and the next may run; kFailNow: the
// device cannot be used, so no further attempt runs.
enum class Attempt { kDone, kUsedUp, kFailNow };

// One attempt at a row: unlock, erase the whole partition, write and read back.
// The erase moves the progress counters of flash.
Attempt WriteAttempt(UpdtFlashState &flash, const PATCHINFO &row, const char *device, const char *image, size_t attempt,
                     uint64_t before)
{
    // Each attempt restarts the done count at the credit of all earlier erases plus twice the
    // bytes of the rows already written (once written, once read back), so a retry rewinds its own
    // write progress.
    flash.progressDone = flash.eraseCredit + 2 * before;
    WriteFlashProgress(flash);
    // A failed unlock uses up the attempt, and the next attempt tries the unlock again.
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
    // The step is a power of two, so the mask yields the bytes past the last whole step. Example:
    // size 0x1A0000 with erase size 0x20000 gives tail 0x20000, which means three 512 KiB requests
    // and then one block.
    const uint32_t tail = size & (UPDT_FLASH_ERASE_STEP - 1);
    // A tail that is not a whole number of erase blocks cannot be erased exactly; the attempt
    // counts as used up.
    if (tail % info.erasesize != 0) {
        VANT_LOG_NAMED(LOG_ERR, "UPDTDoPatch", "VANTMTDErasePartition() fail, Erase MTD rest of size fail !!");
        return Attempt::kUsedUp;
    }
    for (uint32_t off = 0; off < size - tail; off += UPDT_FLASH_ERASE_STEP) {
        // A failed range erase is only logged; the write and the read-back then decide the
        // attempt.
        if (VANTMTDErasePartitionRange(device, off, UPDT_FLASH_ERASE_STEP) != 0)
            VANT_LOG_NAMED(LOG_ERR, "UPDTDoPatch", "VANTMTDErasePartitionRange() %d - %d fail", off,
                           off + UPDT_FLASH_ERASE_STEP);
        // Each erased byte counts five units of progress, the same weight that the erase credit
        // keeps for the whole partition below.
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
    // The credit keeps this erase's weight, so the next attempt, or the next row, starts after it.
    flash.eraseCredit += 5ull * size;

    UPDT_LOG_FN("UPDTDoPatch", "Try to Write MTD Partition(%s), [%zd/%d]...", device, attempt, UPDT_FLASH_ATTEMPTS);
    // The whole image file is written; a length other than datalen is only logged. A row with
    // datalen 0 fails every attempt, because the transfer loop refuses an expected length of 0.
    if (UPDTCopyFile(image, device, row.datalen, UPDT_FLASH_WRITE_BUFFER) != 0)
        return Attempt::kUsedUp;
    UPDT_LOG_FN("UPDTDoPatch", "Try to Verify MTD Partition(%s), [%zd/%d]...", device, attempt, UPDT_FLASH_ATTEMPTS);
    if (UPDTVerifyFile(image, device, row.datalen, UPDT_FLASH_VERIFY_BUFFER) != 0)
        return Attempt::kUsedUp;
    return Attempt::kDone;
}

}  // namespace

int UPDTWriteFlashRow(const PATCHINFO &row, const char *device, const char *image, uint64_t before)
{
    UpdtFlashState &flash = g_updtFlash;
    // The partition is placed once, before any attempt; if that fails, no attempt is made.
    if (VANTMTDModifyPartitionSize(device, row.start, row.size) != 0) {
        VANT_LOG_NAMED(LOG_ERR, "UPDTDoPatch", "VANTMTDModifyPartitionSize() fail");
        return -1;
    }
    size_t attempt = 0;
    Attempt result = Attempt::kUsedUp;
    // Only kUsedUp retries; kFailNow leaves the loop with attempt still at the failing attempt's
    // zero-based index.
    for (; attempt < UPDT_FLASH_ATTEMPTS; ++attempt) {
        result = WriteAttempt(flash, row, device, image, attempt, before);
        if (result != Attempt::kUsedUp)
            break;
    }
    if (result != Attempt::kDone) {
        // After kFailNow the logged count is the number of attempts before the one that failed.
        UPDT_LOG_FN("UPDTDoPatch", "Try to Update [%s] %zd counts failed ...", device,
                    result == Attempt::kFailNow ? attempt : static_cast<size_t>(UPDT_FLASH_ATTEMPTS));
        return -1;
    }
    return 0;
}

namespace {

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

int UPDTDoPatch(const FIS_ENTRY *rows, int count)
{
    if (rows == nullptr || count <= 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error ");
        return -1;
    }
    UpdtFlashState &flash = g_updtFlash;
    const int working = flash.WorkingRows();
    // The block moves run at most once, on the first row that does not fit, because a single call
    // resolves every negative row.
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
    // Counted after the moves, since those can mark more rows for writing.
    for (int i = 0; i < working; ++i) {
        if (flash.flashPatch[i].fneedupdate == 1)
            bytes += flash.flashPatch[i].datalen;
    }
    // The total the plan left is added before the scaling, so it is scaled as well.
    flash.progressTotal = static_cast<uint64_t>(7.7 * static_cast<double>(flash.progressTotal + bytes));

    uint64_t before = 0;  // bytes of the rows to be written before this one
    for (int i = 0; i < working; ++i) {
        const PATCHINFO &row = flash.flashPatch[i];
        // Skipped rows do not add to before, so the progress counts only rows that are written.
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
        // A failed row stops the walk; the rows already written keep their new images and FIS
        // entries.
        if (UPDTWriteFlashRow(row, device, image.c_str(), before) != 0)
            return -1;
        // A row's FIS entry changes only after that row is written and read back.
        if (UPDTSetFisEntry(row.part, row.start, row.size, row.datalen) != 0) {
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
    // An expected length of 0 is refused, as is a buffer size that is not positive.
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
        // A piece can be shorter than bufBytes; it is handed to step as it is.
        const ssize_t n = ReadSome(in.Get(), a.get(), static_cast<size_t>(bufBytes));
        if (n == 0)
            break;
        if (n < 0) {
            UPDT_LOG_FN(fn, "read file [%s] error: (%d) %s.", src, errno, strerror(errno));
            return -1;
        }
        // step receives the offset of the piece within src, which is the total before this piece.
        if (!step(out.Get(), a.get(), b.get(), static_cast<size_t>(n), total))
            return -1;
        total += n;
        // The write and the read-back each move the done count by every byte, which is the 2 *
        // before that WriteAttempt starts from.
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
                            // A short write fails the copy, and the rest of the piece is not
                            // retried.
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
                            // ReadFull reads the flash until it has n bytes or reaches the end; an
                            // early end fails the piece.
                            if (ReadFull(flash, back, n) != static_cast<ssize_t>(n)) {
                                UPDT_LOG_FN(fn, "read file [%s] error: (%d) %s.", dev, errno, strerror(errno));
                                return false;
                            }
                            if (memcmp(data, back, n) == 0)
                                return true;
                            // The offset is the start of the piece that differs, not of the first
                            // differing byte.
                            UPDT_LOG_FN(fn, "compare file [%s] vs [%s] error at offset 0x%lld", src, dev,
                                        static_cast<long long>(offset));
                            return false;
                        });
}
