// The flash backups and the rollback: dumps of every partition, the checks of
// every command line before the first change, and the restore of partitions
// from dumps checked against their sums, each partition read back.
#include "updater_flash_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "updater_child.h"
#include "updater_codes.h"
#include "updater_flash_internal.h"
#include "updater_flash_write.h"
#include "updater_kept_file.h"
#include "updater_settings.h"
#include "updater_state_files.h"
#include "updater_unfinished.h"
#include "vant/core/owners.h"
#include "vant/platform/mtd.h"

namespace {

const char kFile[] = "updater";
constexpr const char kBackupSite[] = "UPDTBackupOldPartition";
constexpr const char *kDirectoryName = "FIS Directory";

// The dumps of this run (or of the unfinished update it finishes) with their sizes and sums:
// the rollback writes only a dump that still has them.
std::vector<UpdtKeptFile> g_dumps;

// The flash backup folder, or the kept one of the update this run finishes.
UpdtLine BackupDir()
{
    UpdtLine dir;
    dir.Text(g_updtFlash.backupDir[0] != '\0' ? g_updtFlash.backupDir : UPDT_FLASH_BACKUP_DIR);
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

// The bytes root may still write on the file system of dir (0 when it cannot be asked).
uint64_t FreeBytes(const char *dir)
{
    struct statvfs vfs {};
    return statvfs(dir, &vfs) == 0 ? static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize : 0;
}

// The message of dumps that do not fit in dir: needed bytes for all of them, room the bytes its
// file system had free before the first.
void TellNoRoom(const char *dir, uint64_t needed, uint64_t room)
{
    const uint64_t kib = 1024;
    const uint64_t more = needed > room ? (needed - room + kib - 1) / kib : 0;
    const std::string text = std::string("The backup of the flash does not fit in ") + dir + ": it needs " +
                             std::to_string((needed + kib - 1) / kib) + " KB, and its file system had " +
                             std::to_string(room / kib) + " KB free. Nothing was changed. Free " +
                             (more > 0 ? "at least " + std::to_string(more) + " KB more" : std::string("more room")) +
                             " on the system partition (where /var/lib lies), then run the update again.";
    UPDT_LOG("%s", text.c_str());
    UPDTSetExtraMessage(text.c_str());
    fprintf(stderr, "updater: %s\n", text.c_str());
}

// The command that replaces the backup folder by an empty one.
UpdtLine BackupFolderCommand(const UpdtLine &dir)
{
    UpdtLine cmd;
    cmd.Text("/bin/rm -rf ").Quoted(dir.c_str()).Text("; /bin/mkdir -p -m 0700 ").Quoted(dir.c_str());
    return cmd;
}

std::string EntryName(const FIS_ENTRY &row) { return std::string(row.name, strnlen(row.name, sizeof(row.name))); }

// The dump of directory row k: its device and the dd line. False (logged) when a path or
// the line does not fit, or the row has no device.
bool DumpCommand(const FIS_ENTRY &row, UpdtLine *dd, std::string *path)
{
    const std::string name = EntryName(row);
    const char *device = SzUPDTGetDeviceByName(name.c_str());
    if (device == nullptr) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(kBackupSite), "fail to get device path");
        return false;
    }
    char dump[UPDT_FLASH_CMD_SIZE];
    if (UPDTFlashDumpPath(dump, sizeof(dump), name.c_str()) != 0)
        return false;
    dd->Text("/bin/dd if=").Quoted(device).Text(" of=").Quoted(dump).Text(" bs=16384");
    if (!dd->ok()) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(kBackupSite), "the command for the dump of [%s] does not fit", name.c_str());
        return false;
    }
    if (path != nullptr)
        *path = dump;
    return true;
}

// The kept dump of the partition name, opened and checked against its size and sum. -1 (logged)
// when this run has no such dump or it is not the one kept.
int OpenDump(const std::string &name, VLIBIFd *fd, uint64_t *size)
{
    const UpdtLine dir = BackupDir();
    for (const UpdtKeptFile &dump : g_dumps) {
        if (dump.name != "mtd_" + name)
            continue;
        *size = dump.size;
        return dir.ok() ? UPDTOpenKeptFile(dir.c_str(), dump, fd) : -1;
    }
    UPDT_LOG("no dump of [%s] is kept", name.c_str());
    return -1;
}

// The path through which a checked descriptor is read again by the writer: the same file,
// whatever its name now points to.
std::string ThroughDescriptor(const VLIBIFd &fd) { return "/proc/self/fd/" + std::to_string(fd.Get()); }

// Writes a checked dump onto device at (start, size) by the write's road (erase, write,
// read-back), without progress lines. 0 or -1 (logged).
int WriteDump(const char *name, const char *device, uint32_t start, uint32_t size, const VLIBIFd &dump, uint64_t length)
{
    PATCHINFO row{};
    row.part = name;
    row.start = start;
    row.size = size;
    row.datalen = static_cast<uint32_t>(length);
    const std::string source = ThroughDescriptor(dump);
    UpdtFlashState &flash = g_updtFlash;
    const bool quiet = flash.quietProgress;
    flash.quietProgress = true;
    const int rc = UPDTWriteFlashRow(row, device, source.c_str(), 0);
    flash.quietProgress = quiet;
    return rc;
}

// Whether device (its window set) starts with the bytes of the kept dump: their size and sum.
bool HoldsDump(const char *device, const UpdtKeptFile &dump)
{
    VLIBIFd flash(open(device, O_RDONLY | O_CLOEXEC));
    std::string sum;
    return flash.Valid() && UPDTDigestPrefix(flash.Get(), device, dump.size, &sum) == 0 && sum == dump.sha256;
}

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
    const std::string name = EntryName(old);
    const char *device = SzUPDTGetDeviceByName(row.part);
    if (device == nullptr) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE("UPDTRollBack"), "fail to get device path");
        return false;
    }
    VLIBIFd dump;
    uint64_t length = 0;
    if (OpenDump(name, &dump, &length) != 0)
        return false;
    UPDT_LOG_FN("UPDTRollBack", "restore [%s] from its dump...", device);
    if (WriteDump(name.c_str(), device, old.flash_base, old.size, dump, length) != 0)
        return false;
    if (UPDTSetFisEntry(name.c_str(), old.flash_base, old.size, old.data_length) != 0) {
        VANT_LOG_NAMED(LOG_ERR, "UPDTRollBack", "VANTMTDModifyFISEntry() fail");
        return false;
    }
    return true;
}

// What the put-back of one partition did.
enum class PutBack {
    kHeld,     // it held its dump already
    kWritten,  // written back from its dump and read back
    kFailed,   // not put back (failure says why and what it holds)
};

// Puts one recorded partition back at its recorded extent when it does not hold its dump, written
// through the dump's checked descriptor in dumps, after the bytes read through it were found
// unchanged; read back against the recorded sum.
PutBack PutBackPartition(const FIS_ENTRY &old, const UpdtKeptFds &dumps, std::string *failure)
{
    const std::string name = EntryName(old);
    const char *device = SzUPDTGetDeviceByName(name.c_str());
    const UpdtKeptFile *kept = nullptr;
    for (const UpdtKeptFile &dump : g_dumps)
        kept = dump.name == "mtd_" + name ? &dump : kept;
    const auto fd = kept != nullptr ? dumps.find(kept->name) : dumps.end();
    if (device == nullptr || fd == dumps.end()) {
        UPDT_LOG("the partition [%s] cannot be put back: no device or no checked dump", name.c_str());
        *failure = "no checked dump of it: not written";
        return PutBack::kFailed;
    }
    if (VANTMTDModifyPartitionSize(device, old.flash_base, old.size) != 0) {
        UPDT_LOG("fail to place [%s] at its recorded extent", name.c_str());
        *failure = "it could not be placed at its recorded extent: not written";
        return PutBack::kFailed;
    }
    if (HoldsDump(device, *kept))
        return PutBack::kHeld;
    const UpdtLine dir = BackupDir();
    if (!UPDTKeptFdIntact(fd->second.Get(), std::string(dir.ok() ? dir.c_str() : "") + "/" + kept->name, *kept)) {
        *failure = "its dump changed after its check: not written";
        return PutBack::kFailed;
    }
    UPDT_LOG("[%s] does not hold its dump: written back", name.c_str());
    if (WriteDump(name.c_str(), device, old.flash_base, old.size, fd->second, kept->size) != 0 ||
        !HoldsDump(device, *kept)) {
        UPDT_LOG("[%s] does not read back as its dump", name.c_str());
        *failure = "its write or read-back failed: it holds neither its dump nor what it held before";
        return PutBack::kFailed;
    }
    return PutBack::kWritten;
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
        if (!DumpCommand(rows[k], &dd, nullptr))
            return -1;
    }
    const UpdtFlashState &flash = g_updtFlash;
    for (int i = 0; i < flash.WorkingRows(); ++i) {
        const PATCHINFO &row = flash.flashPatch[i];
        if (row.part == nullptr)
            continue;
        const char *device = SzUPDTGetDeviceByName(row.part);
        const UpdtLine image = ImagePath(row.file ? row.file : "");
        if (device == nullptr || !image.ok()) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "the write or restore of [%s] cannot be formed", row.part);
            return -1;
        }
    }
    return 0;
}

int UPDTDumpPartitions(const FIS_ENTRY *rows, int count, bool progress)
{
    g_dumps.clear();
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
    // The folder lies in root's own folder of the marker, which no one else may reach.
    if (g_updtFlash.backupDir[0] == '\0' && !UPDTUnfinishedFolderReady())
        return -1;
    UPDT_LOG_BARE("szCmd=[%s]", cmd.c_str());
    if (UPDTExecute(cmd.c_str()) != 0)
        return -1;

    uint64_t needed = 0;
    for (int k = 0; k < count; ++k)
        needed += rows[k].size;
    const uint64_t room = FreeBytes(dir.c_str());
    for (int k = 0; k < count; ++k) {
        UpdtLine dd;
        std::string path;
        if (!DumpCommand(rows[k], &dd, &path))
            return -1;
        VANT_LOG_AT(LOG_ERR, VANT_SITE(kBackupSite), "command=[%s]", dd.c_str());
        if (UPDTExecute(dd.c_str()) != 0) {
            // A file system left without room for the rest: the dumps do not fit there.
            if (FreeBytes(dir.c_str()) < rows[k].size)
                TellNoRoom(dir.c_str(), needed, room);
            return -1;
        }
        UpdtKeptFile dump;
        dump.name = "mtd_" + EntryName(rows[k]);
        if (UPDTFileDigest(path, &dump.size, &dump.sha256) != 0)
            return -1;
        g_dumps.push_back(dump);
        if (progress)
            UPDTSetProgress(PROGRESS_FLASH, 30 + 5 * k);
    }
    // The dumps must be on the disk before the first erase.
    if (!FlushFolder(dir.c_str())) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(kBackupSite), "fail to sync the backup folder [%s], errno = %d", dir.c_str(),
                    errno);
        return -1;
    }
    return 0;
}

int UPDTBackupOldPartition(const FIS_ENTRY *rows, int count) { return UPDTDumpPartitions(rows, count, true); }

const std::vector<UpdtKeptFile> &UPDTDumpsMade() { return g_dumps; }

void UPDTUseKeptDumps(const std::string &folder, const std::vector<UpdtKeptFile> &dumps)
{
    snprintf(g_updtFlash.backupDir, sizeof(g_updtFlash.backupDir), "%s", folder.c_str());
    g_dumps = dumps;
}

const char *UPDTFlashBackupDir(char *buf, size_t size)
{
    const UpdtLine dir = BackupDir();
    snprintf(buf, size, "%s", dir.ok() ? dir.c_str() : "");
    return buf;
}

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
    const int idx = GetIdxByName(kDirectoryName, rows, count);
    const char *device = SzUPDTGetDeviceByName(kDirectoryName);
    VLIBIFd dump;
    uint64_t length = 0;
    if (idx < 0 || device == nullptr || OpenDump(kDirectoryName, &dump, &length) != 0)
        return -1;
    UPDT_LOG_FN(__func__, "the directory as it was before the update goes back to [%s] first", device);
    // Written by the same road as an image: the whole partition from its dump.
    const int rc = WriteDump(kDirectoryName, device, rows[idx].flash_base, rows[idx].size, dump, length);
    // The update's own progress starts from nothing.
    g_updtFlash.progressDone = 0;
    g_updtFlash.eraseCredit = 0;
    return rc;
}

int UPDTPutBackFlash(const UpdtRunRecord &record, const UpdtKeptFds &dumps, UpdtPutBackReport *report)
{
    UPDTUseKeptDumps(record.flashBackup, record.dumps);
    bool ok = true;
    auto putBack = [&](const FIS_ENTRY &row) {
        std::string failure;
        switch (PutBackPartition(row, dumps, &failure)) {
        case PutBack::kHeld: break;
        case PutBack::kWritten: report->flashBack.push_back(EntryName(row)); break;
        case PutBack::kFailed:
            report->notBack.push_back("the flash partition " + EntryName(row) + " (" + failure + ")");
            ok = false;
            break;
        }
    };
    // The directory first: the other partitions' entries stand then, whatever a cut left. A
    // failure ends only its partition.
    for (const FIS_ENTRY &row : record.directory) {
        if (EntryName(row) == kDirectoryName)
            putBack(row);
    }
    for (const FIS_ENTRY &row : record.directory) {
        if (EntryName(row) != kDirectoryName)
            putBack(row);
    }
    g_updtFlash.progressDone = 0;
    g_updtFlash.eraseCredit = 0;
    if (!ok)
        UPDT_LOG("the flash is not wholly put back");
    return ok ? 0 : -1;
}
