// The backup of the boot images on the volume and their restore: the copies in
// "<volume>/vantb@ckup" (root's own folder, new files made without following a link, synced),
// each copy's size and sum for the run's record, the restore of what the install changed, and
// the put-back of an unfinished update's files from checked copies, read back.
#include "updater_boot_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "updater_boot.h"
#include "updater_boot_internal.h"
#include "updater_flash_table.h"
#include "updater_kept_file.h"
#include "updater_log.h"
#include "updater_settings.h"
#include "vant/core/owners.h"

namespace {

const char kFile[] = "updater";

using updt_boot::Marked;
using updt_boot::OnBootPartition;
using updt_boot::OtherName;

// The new file of a restore beside the one it replaces on the partition.
constexpr const char *kRestoreTemporary = ".restore.tmp";

// What a cut inside a restore left of its new file: never a file of the partition.
void RemoveRestoreLeftover()
{
    const std::string path = OnBootPartition(kRestoreTemporary);
    if (unlink(path.c_str()) == 0)
        UPDT_LOG("removed %s, left by a cut restore", path.c_str());
}

// What the backup of this run knows of one row's image on the partition.
enum class BackupState {
    None,          // no backup ran for the row in this run
    Copied,        // this run's copy is in the backup folder
    AbsentBefore,  // the partition did not hold the image: a new image
    NotCopied,     // the partition held the image, but it could not be copied
};

// The backup of this run, by file name on the partition (the names are the
// tables' literals): each row's part and, where the install writes its image
// under another name (rd.bin for rd.gz), that file too.
struct BackupRecord {
    const char *name;
    BackupState state;
    UpdtKeptFile kept;  // a copy's size and sum
};
BackupRecord g_rgBootBackup[2 * UPDT_BOOT_PATCH_COUNT + 1];
// The folder of this run's copies: "<volume>/vantb@ckup", or the kept one of the
// unfinished update this run finishes.
std::string g_szBootBackupFolder;

const BackupRecord *Recorded(const char *name)
{
    for (const BackupRecord &r : g_rgBootBackup) {
        if (r.name && name && strcmp(r.name, name) == 0)
            return &r;
    }
    return nullptr;
}

void Record(const char *name, BackupState state, const UpdtKeptFile &kept = {})
{
    for (BackupRecord &r : g_rgBootBackup) {
        if (!r.name || strcmp(r.name, name) == 0) {
            r = BackupRecord{name, state, kept};
            return;
        }
    }
}

void ForgetBackup()
{
    for (BackupRecord &r : g_rgBootBackup)
        r = BackupRecord{nullptr, BackupState::None, {}};
}

std::string DefaultBackupFolder() { return std::string(g_updtSettings.volumePath) + "/" + UPDT_BOOT_BACKUP_DIR; }

std::string BackupFolder() { return g_szBootBackupFolder.empty() ? DefaultBackupFolder() : g_szBootBackupFolder; }

// Copies everything of in to out. False when a read or write fails.
bool CopyData(int in, int out)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = read(in, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

// The backup folder "<volume>/vantb@ckup" as root's own folder, opened: made (0700) when
// missing; another user's object there, or a folder others may write, is moved aside first
// and never written through. -1 (logged) when it cannot be had.
int OpenBackupFolder(const std::string &folder)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        VLIBIFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (dir.Valid() && fstat(dir.Get(), &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
            return dir.Release();
        if (!dir.Valid() && errno == ENOENT) {
            if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
                break;
            continue;
        }
        const std::string aside = folder + ".foreign." + std::to_string(getpid()) + "." + std::to_string(time(nullptr));
        UPDT_LOG("%s is not root's own folder: moved aside as %s", folder.c_str(), aside.c_str());
        if (rename(folder.c_str(), aside.c_str()) != 0 || mkdir(folder.c_str(), 0700) != 0)
            break;
    }
    UPDT_LOG("fail to create %s, errno = %d, %s", folder.c_str(), errno, strerror(errno));
    return -1;
}

// Copies the partition's file name into the backup folder (dir): Copied with its size and sum,
// AbsentBefore when the partition does not hold it, NotCopied when it stands there and the copy
// failed. The copy is a new file of root's, made without following a link, and synced.
BackupState BackupFile(int dir, const std::string &folder, const char *name, UpdtKeptFile *kept)
{
    const std::string source = OnBootPartition(name);
    // A copy left by an older run must never be restored by this one.
    if (unlinkat(dir, name, 0) != 0 && errno != ENOENT) {
        UPDT_LOG("fail to remove the old copy %s/%s, errno = %d, %s", folder.c_str(), name, errno, strerror(errno));
        return BackupState::NotCopied;
    }
    VLIBIFd in(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.Valid())
        return errno == ENOENT ? BackupState::AbsentBefore : BackupState::NotCopied;
    struct stat st {};
    VLIBIFd out(openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The copy must be on the disk before the install overwrites the original.
    const bool copied = fstat(in.Get(), &st) == 0 && S_ISREG(st.st_mode) && out.Valid() &&
                        CopyData(in.Get(), out.Get()) && fsync(out.Get()) == 0 && out.Close() == 0;
    if (!copied) {
        UPDT_LOG("fail to copy %s to %s/%s, errno = %d, %s", source.c_str(), folder.c_str(), name, errno,
                 strerror(errno));
        return BackupState::NotCopied;
    }
    kept->name = name;
    return UPDTFileDigest(folder + "/" + name, &kept->size, &kept->sha256) == 0 ? BackupState::Copied
                                                                                : BackupState::NotCopied;
}

// Writes the checked copy (read through copy, from its start) onto the partition as target: a
// new file beside it, synced, read back against the copy's recorded size and sum, then renamed
// over it, so that a cut leaves the old or the whole file and bytes that changed after the check
// never take its place. 0, or -1 (logged; failure, when given, says why; the target is as it was).
int PutCopyBack(int copy, const UpdtKeptFile &kept, const std::string &target, std::string *failure = nullptr)
{
    const std::string temporary = OnBootPartition(kRestoreTemporary);
    unlink(temporary.c_str());
    VLIBIFd out(open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    uint64_t size = 0;
    std::string sum;
    const bool written = out.Valid() && lseek(copy, 0, SEEK_SET) == 0 && CopyData(copy, out.Get()) &&
                         fsync(out.Get()) == 0 && lseek(out.Get(), 0, SEEK_SET) == 0;
    const bool same =
        written && UPDTDigestFd(out.Get(), temporary, &size, &sum) == 0 && size == kept.size && sum == kept.sha256;
    if (written && !same) {
        UPDT_LOG("%s is not written back: its copy changed after its check", target.c_str());
        if (failure != nullptr)
            *failure = "its copy changed after its check: not written";
        unlink(temporary.c_str());
        return -1;
    }
    if (!same || out.Close() != 0 || rename(temporary.c_str(), target.c_str()) != 0) {
        UPDT_LOG("fail to write %s back, errno = %d, %s", target.c_str(), errno, strerror(errno));
        if (failure != nullptr)
            *failure = std::string("its write failed (") + strerror(errno) + "): not written";
        unlink(temporary.c_str());
        return -1;
    }
    return 0;
}

// Puts one file of the partition back as this run's backup found it: the checked copy
// back, or the removal of a file the partition did not hold (a file already gone
// counts as removed: the install may never have copied it). 0, or -1 when that
// failed or when the file stood there and has no copy (it is then left as it is).
int RestoreFile(const BackupRecord *recorded, const char *name)
{
    const std::string target = OnBootPartition(name);
    int result = 0;
    switch (recorded ? recorded->state : BackupState::None) {
    case BackupState::Copied: {
        VLIBIFd copy;
        result = UPDTOpenKeptFile(BackupFolder(), recorded->kept, &copy) == 0
                     ? PutCopyBack(copy.Get(), recorded->kept, target)
                     : -1;
        UPDT_LOG("Copying file [%s/%s] as [%s], result[%d]", BackupFolder().c_str(), name, target.c_str(), result);
        break;
    }
    case BackupState::AbsentBefore:
        // Added by this run: the partition did not hold it.
        result = unlink(target.c_str());
        if (result != 0 && errno == ENOENT)
            result = 0;
        UPDT_LOG("Removing file [%s], result[%d]", target.c_str(), result);
        break;
    default:
        // It stood there before and no copy of it exists: keep what is there.
        UPDT_LOG("No backup of [%s] from this run: left as it is", target.c_str());
        result = -1;
        break;
    }
    if (result != 0)
        UPDT_LOG("Restore [%s] fail, remove it from vantboot", name);
    return result;
}

// Whether the partition holds each backed-up file as its copy and none of the added ones.
bool PartitionAsBackedUp()
{
    bool same = true;
    for (const BackupRecord &r : g_rgBootBackup) {
        if (r.name == nullptr)
            continue;
        const std::string target = OnBootPartition(r.name);
        struct stat st {};
        if (r.state == BackupState::AbsentBefore && lstat(target.c_str(), &st) == 0) {
            UPDT_LOG("[%s] is still on the partition", target.c_str());
            same = false;
        }
        uint64_t size = 0;
        std::string sum;
        if (r.state == BackupState::Copied &&
            (UPDTFileDigest(target, &size, &sum) != 0 || size != r.kept.size || sum != r.kept.sha256)) {
            UPDT_LOG("[%s] does not read back as its copy", target.c_str());
            same = false;
        }
    }
    return same;
}

// Takes the kept backup of an unfinished update as this run's backup, each copy checked against
// its recorded size and sum when check. 0, or -1 (logged) when one differs or a name is unknown.
int TakeKeptBackup(const std::string &folder, const std::vector<UpdtKeptFile> &copies,
                   const std::vector<std::string> &added, bool check)
{
    ForgetBackup();
    RemoveRestoreLeftover();
    g_szBootBackupFolder = folder;
    // The names are the tables' literals, as the backup of the first run recorded them.
    auto literal = [](const std::string &name) -> const char * {
        for (const PATCHINFO &row : g_rgUpdtBootPatchTemplate) {
            if (name == row.part)
                return row.part;
            if (name == row.file)
                return row.file;
        }
        return name == UPDT_CHECKSUM_LIST ? UPDT_CHECKSUM_LIST : nullptr;
    };
    auto set = [&](const std::string &name, BackupState state, const UpdtKeptFile &kept) {
        const char *known = literal(name);
        if (known == nullptr) {
            UPDT_LOG("the record names an unknown boot file [%s]", name.c_str());
            return false;
        }
        Record(known, state, kept);
        return true;
    };
    for (const UpdtKeptFile &kept : copies) {
        VLIBIFd fd;
        if ((check && UPDTOpenKeptFile(folder, kept, &fd) != 0) || !set(kept.name, BackupState::Copied, kept))
            return -1;
    }
    for (const std::string &name : added) {
        if (!set(name, BackupState::AbsentBefore, {}))
            return -1;
    }
    return 0;
}

}  // namespace

int UPDTBootBackup(PATCHINFO *rows, int count)
{
    ForgetBackup();
    RemoveRestoreLeftover();
    g_szBootBackupFolder = DefaultBackupFolder();
    if (!rows)
        return -1;
    const std::string folder = BackupFolder();
    VLIBIFd dir(OpenBackupFolder(folder));
    if (!dir.Valid()) {
        UPDT_LOG("fail to create %s.", UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    int rc = 0;
    auto backUp = [&](const char *name) {
        UpdtKeptFile kept;
        const BackupState state = BackupFile(dir.Get(), folder, name, &kept);
        Record(name, state, kept);
        if (state != BackupState::NotCopied)
            return true;
        // Nothing is installed over a file whose copy failed: the install would
        // overwrite its only copy.
        UPDT_LOG("fail to backup images. %s", name);
        rc = -1;
        return false;
    };
    for (int i = 0; i < count && rc == 0; ++i) {
        const PATCHINFO &row = rows[i];
        if (!Marked(row))
            continue;
        for (const char *name : {row.part, OtherName(row)}) {
            if (name != nullptr && !backUp(name))
                break;
        }
    }
    // The install replaces the list: keep the one that matches the old images.
    if (rc == 0)
        backUp(UPDT_CHECKSUM_LIST);
    // The copies' names in their folder, and the folder's in the volume, too.
    if (rc == 0 && (syncfs(dir.Get()) != 0 || fsync(dir.Get()) != 0)) {
        UPDT_LOG("fail to sync %s, errno = %d, %s", folder.c_str(), errno, strerror(errno));
        rc = -1;
    }
    return rc;
}

int UPDTBootRestore(PATCHINFO *rows, int count)
{
    if (!rows)
        return -1;
    int rc = 0;
    bool restored = false;
    for (int i = 0; i < count; ++i) {
        const PATCHINFO &row = rows[i];
        if (!Marked(row)) {
            UPDT_LOG("Skip restoring [%s]", row.part ? row.part : "");
            continue;
        }
        restored = true;
        UPDT_LOG("Restoring [%s]", row.part);
        if (RestoreFile(Recorded(row.part), row.part) != 0)
            rc = -1;
        // The image the install wrote under its own name: an existing one goes back, a new one goes.
        if (const char *other = OtherName(row); other && RestoreFile(Recorded(other), other) != 0)
            rc = -1;
    }
    // The list goes back with the images it describes (nothing to do without a backup of it).
    const BackupRecord *list = Recorded(UPDT_CHECKSUM_LIST);
    if (restored && list != nullptr && list->state != BackupState::None && RestoreFile(list, UPDT_CHECKSUM_LIST) != 0)
        rc = -1;
    sync();
    return rc;
}

int UPDTBootBackupRecord(std::string *folder, std::vector<UpdtKeptFile> *copies, std::vector<std::string> *added)
{
    *folder = BackupFolder();
    copies->clear();
    added->clear();
    for (const BackupRecord &r : g_rgBootBackup) {
        if (r.name == nullptr)
            continue;
        if (r.state == BackupState::AbsentBefore)
            added->push_back(r.name);
        else if (r.state == BackupState::Copied)
            copies->push_back(r.kept);
        else if (r.state != BackupState::None)
            return -1;
    }
    return 0;
}

int UPDTBootUseKeptBackup(const std::string &folder, const std::vector<UpdtKeptFile> &copies,
                          const std::vector<std::string> &added)
{
    return TakeKeptBackup(folder, copies, added, true);
}

int UPDTBootPutBack(const UpdtRunRecord &record, const UpdtKeptFds &copies, UpdtPutBackReport *report)
{
    if (TakeKeptBackup(record.emmcBackup, record.emmcCopies, record.emmcAdded, false) != 0) {
        report->notBack.push_back("the eMMC files (the record names a file this updater does not know: none written)");
        return -1;
    }
    int rc = 0;
    for (const BackupRecord &r : g_rgBootBackup) {
        if (r.name == nullptr)
            continue;
        const std::string target = OnBootPartition(r.name);
        std::string failure = "no checked copy of it: not written";
        int result = -1;
        if (r.state == BackupState::Copied) {
            const auto copy = copies.find(r.kept.name);
            if (copy != copies.end())
                result = PutCopyBack(copy->second.Get(), r.kept, target, &failure);
            UPDT_LOG("Copying file [%s/%s] as [%s], result[%d]", BackupFolder().c_str(), r.name, target.c_str(),
                     result);
        } else if (r.state == BackupState::AbsentBefore) {
            // Added by the update: the partition did not hold it.
            result = unlink(target.c_str()) == 0 || errno == ENOENT ? 0 : -1;
            failure = "the update added it, and it could not be removed";
            UPDT_LOG("Removing file [%s], result[%d]", target.c_str(), result);
        }
        if (result == 0) {
            report->emmcBack.push_back(r.name);
        } else {
            report->notBack.push_back(std::string("the eMMC file ") + r.name + " (" + failure + ")");
            rc = -1;
        }
    }
    sync();
    if (rc == 0 && !PartitionAsBackedUp()) {
        report->notBack.push_back("the eMMC files (they do not read back as their copies)");
        rc = -1;
    }
    return rc;
}
