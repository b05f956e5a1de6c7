// The record of an update run and the marker of an unfinished update.
#include "updater_unfinished.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "updater_boot.h"
#include "updater_boot_backup.h"
#include "updater_child.h"
#include "updater_flash_backup.h"
#include "updater_flash_step.h"
#include "updater_flash_write.h"
#include "updater_kept_file.h"
#include "updater_log.h"
#include "updater_settings.h"
#include "updater_state_files.h"
#include "vant/core/owners.h"

namespace {

const char kFile[] = "updater";

// The folder that holds the marker's folder: a real folder of root's that no one else may
// write; a link to it is followed only when root owns what it reaches.
int OpenVarLib(bool create)
{
    if (create) {
        mkdir("/var", 0755);
        mkdir("/var/lib", 0755);
    }
    VLIBIFd lib(open("/var/lib", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!lib.Valid() || fstat(lib.Get(), &st) != 0)
        return -1;
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EPERM;
        return -1;
    }
    return lib.Release();
}

// The folder of the marker, opened without following links: the marker's folder is root's
// alone. create: made (0700) when missing, and its name synced into /var/lib (every time, so
// that every run makes the same requests). -1 when it is not there (ENOENT), or is not root's
// own folder that no one else may write: never trusted, never written through, never moved (an
// update run refuses it before anything, UPDTSettleUnfinished).
int OpenMarkerFolder(bool create)
{
    VLIBIFd lib(OpenVarLib(create));
    if (!lib.Valid())
        return -1;
    const char *name = UPDT_UNFINISHED_DIR + strlen("/var/lib/");
    if (create && ((mkdirat(lib.Get(), name, 0700) != 0 && errno != EEXIST) || fsync(lib.Get()) != 0))
        return -1;
    VLIBIFd dir(openat(lib.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!dir.Valid() || fstat(dir.Get(), &st) != 0)
        return -1;
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EPERM;
        return -1;
    }
    return dir.Release();
}

// What makes a folder of the marker's path untrusted ("" when nothing does): root's folder
// that no one else may write.
std::string FolderFlaw(const struct stat &st)
{
    if (!S_ISDIR(st.st_mode))
        return "is not a folder";
    if (st.st_uid != 0)
        return "belongs to user " + std::to_string(st.st_uid) + ", not to root";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[64];
        snprintf(mode, sizeof(mode), "may be written by others (mode %04o)", static_cast<unsigned>(st.st_mode & 07777));
        return mode;
    }
    return "";
}

// Whether a marker at its place would be seen: /var/lib root's folder that no one else may write
// (through a link only to such a folder), /var/lib/vantupdate root's own folder (no link) that no
// one else may write, and at the marker's name nothing or root's own regular file with one name.
// A missing folder is trusted: no marker stands in it. why: the path and what is wrong with it.
bool MarkerPlaceTrusted(std::string *why)
{
    const std::string dirPath = UPDT_UNFINISHED_DIR;
    const std::string markerPath = dirPath + "/" + UPDT_UNFINISHED_MARKER;
    VLIBIFd lib(open("/var/lib", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!lib.Valid() || fstat(lib.Get(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        *why = std::string("/var/lib cannot be opened as a folder (") + strerror(errno) + ")";
        return false;
    }
    if (const std::string flaw = FolderFlaw(st); !flaw.empty()) {
        *why = "/var/lib " + flaw;
        return false;
    }
    const char *name = UPDT_UNFINISHED_DIR + strlen("/var/lib/");
    if (fstatat(lib.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        *why = dirPath + " cannot be examined (" + strerror(errno) + ")";
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        *why = dirPath + " is a link";
        return false;
    }
    if (const std::string flaw = FolderFlaw(st); !flaw.empty()) {
        *why = dirPath + " " + flaw;
        return false;
    }
    VLIBIFd dir(openat(lib.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!dir.Valid()) {
        *why = dirPath + " cannot be opened (" + strerror(errno) + ")";
        return false;
    }
    if (fstatat(dir.Get(), UPDT_UNFINISHED_MARKER, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        *why = markerPath + " cannot be examined (" + strerror(errno) + ")";
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) {
        *why = markerPath + " is not root's own regular file with one name";
        return false;
    }
    return true;
}

// The refusal of an update run over a place of the marker that cannot be trusted.
void TellUntrusted(const std::string &why)
{
    const std::string text =
        "No update can run on this box: " + why + ", so the marker of an unfinished update (" + UPDT_UNFINISHED_DIR +
        "/" + UPDT_UNFINISHED_MARKER +
        ") cannot be trusted or could stand there unseen. Nothing was changed. Root must mend it before any "
        "update: /var/lib and " +
        UPDT_UNFINISHED_DIR +
        " root's own folders (not links) that no one else may write (mode 0700 or 0755), and the marker, when "
        "one stands, root's own regular file.";
    UPDTSetExtraMessage(text.c_str());
    fprintf(stderr, "updater: %s\n", text.c_str());
}

// Every kept copy and dump of the record opened and checked against its size and sum, before
// anything is written back; the put-back writes through these descriptors only. "" when all hold,
// else the ones that do not.
std::string OpenKeptBackups(const UpdtRunRecord &record, UpdtKeptFds *dumps, UpdtKeptFds *copies)
{
    std::string missing;
    auto open = [&](const std::string &folder, const UpdtKeptFile &kept, UpdtKeptFds *fds) {
        VLIBIFd fd;
        if (UPDTOpenKeptFile(folder, kept, &fd) == 0)
            (*fds)[kept.name] = std::move(fd);
        else
            missing += (missing.empty() ? "" : ", ") + folder + "/" + kept.name;
    };
    for (const UpdtKeptFile &dump : record.dumps)
        open(record.flashBackup, dump, dumps);
    for (const UpdtKeptFile &copy : record.emmcCopies)
        open(record.emmcBackup, copy, copies);
    return missing;
}

// The kept files whose checked descriptors no longer read as their record, "" when none.
std::string KeptBackupsChanged(const UpdtRunRecord &record, const UpdtKeptFds &dumps, const UpdtKeptFds &copies)
{
    std::string changed;
    auto check = [&](const std::string &folder, const UpdtKeptFile &kept, const UpdtKeptFds &fds) {
        const std::string path = folder + "/" + kept.name;
        const auto fd = fds.find(kept.name);
        if (fd == fds.end() || !UPDTKeptFdIntact(fd->second.Get(), path, kept))
            changed += (changed.empty() ? "" : ", ") + path;
    };
    for (const UpdtKeptFile &dump : record.dumps)
        check(record.flashBackup, dump, dumps);
    for (const UpdtKeptFile &copy : record.emmcCopies)
        check(record.emmcBackup, copy, copies);
    return changed;
}

std::string Join(const std::vector<std::string> &items, const char *separator)
{
    std::string out;
    for (const std::string &item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

// What a put-back that did not match left: what it wrote back, what it did not put back, and what
// stands now.
std::string PartialPutBack(const UpdtPutBackReport &report)
{
    std::vector<std::string> back;
    if (!report.emmcBack.empty())
        back.push_back("the eMMC files " + Join(report.emmcBack, ", "));
    if (!report.flashBack.empty())
        back.push_back("the flash partitions " + Join(report.flashBack, ", "));
    const std::string notBack = Join(report.notBack, ", ") + " did not go back";
    const std::string rest = "; every other file and partition of the boot media holds its backup";
    if (back.empty())
        return "its old boot media could not be put back wholly: " + notBack + rest;
    return "its old boot media were put back only in part: " + Join(back, " and ") + " were written back, but " +
           notBack + rest;
}

// Removes path and everything below it without following a link: what a cut left of the
// flash backup folder. 0 or -1.
int RemoveTree(int parent, const char *name)
{
    VLIBIFd dir(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!dir.Valid())
        return unlinkat(parent, name, 0) == 0 || errno == ENOENT ? 0 : -1;
    std::unique_ptr<DIR, int (*)(DIR *)> entries(fdopendir(dup(dir.Get())), closedir);
    int rc = entries ? 0 : -1;
    while (entries) {
        const dirent *e = readdir(entries.get());
        if (e == nullptr)
            break;
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 && RemoveTree(dir.Get(), e->d_name) != 0)
            rc = -1;
    }
    if (rc == 0 && unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        rc = -1;
    return rc;
}

}  // namespace

bool UPDTUnfinishedFolderReady()
{
    VLIBIFd dir(OpenMarkerFolder(true));
    if (dir.Valid())
        return true;
    UPDT_LOG("fail to make %s, errno = %d, %s", UPDT_UNFINISHED_DIR, errno, strerror(errno));
    return false;
}

int UPDTRemoveFlashBackupFolder()
{
    VLIBIFd dir(OpenMarkerFolder(false));
    if (!dir.Valid())
        return 0;
    const char *name = UPDT_FLASH_BACKUP_DIR + strlen(UPDT_UNFINISHED_DIR) + 1;
    struct stat st {};
    if (fstatat(dir.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return 0;
    if (RemoveTree(dir.Get(), name) != 0 || fsync(dir.Get()) != 0) {
        UPDT_LOG("fail to remove %s, errno = %d, %s", UPDT_FLASH_BACKUP_DIR, errno, strerror(errno));
        return -1;
    }
    return 0;
}

int UPDTPutBack(const UpdtRunRecord &record, bool emmc, std::string *why, UpdtStuck *cause)
{
    std::string ignored;
    std::string &said = why != nullptr ? *why : ignored;
    // Every kept file opened once and checked, and the eMMC mounted, before the first write.
    UpdtKeptFds dumps;
    UpdtKeptFds copies;
    const std::string missing = OpenKeptBackups(record, &dumps, &copies);
    if (!missing.empty()) {
        UPDT_LOG("the kept backups do not match their record: %s", missing.c_str());
        said = "its backup does not match its record: " + missing;
        if (cause != nullptr)
            *cause = UpdtStuck::kChanged;
        return -1;
    }
    std::optional<VLIBIMountGuard> mounted;
    if (emmc) {
        UPDTMountEmmcBoot();
        if (!UPDTEmmcBootMounted()) {
            UPDT_LOG("%s is not mounted on %s: nothing is put back", UPDT_EMMC_BOOT_DEVICE, UPDTBootMount());
            said = std::string("its eMMC boot partition ") + UPDT_EMMC_BOOT_DEVICE +
                   " could not be mounted, so nothing was put back";
            if (cause != nullptr)
                *cause = UpdtStuck::kRunAgain;
            return -1;
        }
        mounted.emplace(UPDTBootMount(), UPDTUmount);
    }
    // A kept file changed while the partition was mounted is found before anything is written.
    const std::string changed = KeptBackupsChanged(record, dumps, copies);
    if (!changed.empty()) {
        said = "its backup changed after it was checked: " + changed + "; nothing was put back";
        if (cause != nullptr)
            *cause = UpdtStuck::kChanged;
        return -1;
    }
    UPDT_LOG("the old boot media go back from the backups of the unfinished update");
    if (g_updtFlash.devMtdPartition[0] == '\0')
        UPDTLoadFlashTables(emmc ? UpdtFlashTables::EmmcMtd : UpdtFlashTables::Mtd);
    UpdtPutBackReport report;
    int rc = 0;
    if (emmc && UPDTBootPutBack(record, copies, &report) != 0)
        rc = -1;
    mounted.reset();
    if (UPDTPutBackFlash(record, dumps, &report) != 0)
        rc = -1;
    if (rc != 0) {
        said = PartialPutBack(report);
        UPDT_LOG("%s", said.c_str());
        if (cause != nullptr)
            *cause = UpdtStuck::kRunAgain;
    }
    return rc;
}

UpdtUnfinished UPDTSettleUnfinished(bool group, bool twoBoot, bool emmc, UpdtRunRecord *record)
{
    std::string recordPath;
    std::string recordSum;
    std::string emmcBackup;
    *record = UpdtRunRecord{};
    std::string untrusted;
    if (!MarkerPlaceTrusted(&untrusted)) {
        UPDT_LOG("the place of the marker cannot be trusted: %s", untrusted.c_str());
        TellUntrusted(untrusted);
        return UpdtUnfinished::kRefused;
    }
    if (!UPDTFindUnfinished(&recordPath, &recordSum, &emmcBackup)) {
        // A completed or put-back update's dumps, or those of a run cut before its marker.
        UPDTRemoveFlashBackupFolder();
        return UpdtUnfinished::kNone;
    }
    const char *why = nullptr;
    UpdtStuck cause = UpdtStuck::kByHand;
    std::string patch;
    if (UPDTReadRunRecord(recordPath, recordSum, emmcBackup, record) != 0) {
        why = "its record cannot be read";
    } else if (twoBoot) {
        why = "this platform keeps no such backups";
    } else if (group) {
        why = "a group update makes no backups";
        cause = UpdtStuck::kGroup;
    } else if (record->emmcBackup.empty() == emmc) {
        why = "it was made on another boot medium";
    }
    if (why == nullptr && UPDTPatchIdentity(&patch) == 0 && patch == record->patch) {
        UPDT_LOG("the same patch: the unfinished update is finished from its backup in %s",
                 record->flashBackup.c_str());
        return UpdtUnfinished::kFinish;
    }
    if (why == nullptr) {
        UPDT_LOG("another patch: the kept backups are checked, then the old boot media put back");
        std::string failed;
        if (UPDTPutBack(*record, emmc, &failed, &cause) != 0) {
            UPDTTellUnfinished(*record, cause, failed, emmc);
            return UpdtUnfinished::kRefused;
        }
        if (UPDTClearUnfinished() != 0) {
            UPDTKeepUnfinished(*record, errno, false);
            return UpdtUnfinished::kRefused;
        }
        UPDTRemoveFlashBackupFolder();
        UPDT_LOG("the old boot media are back: this run goes on as on a box never cut");
        UPDTTellRecovered(*record, UpdtRecovered::kPutBackFirst);
        *record = UpdtRunRecord{};
        return UpdtUnfinished::kNone;
    }
    UPDT_LOG("the unfinished update is not finished by this run: %s", why);
    UPDTTellUnfinished(*record, cause, why, emmc);
    return UpdtUnfinished::kRefused;
}

bool UPDTFindUnfinished(std::string *recordPath, std::string *recordSha256, std::string *emmcBackup)
{
    recordPath->clear();
    if (recordSha256 != nullptr)
        recordSha256->clear();
    if (emmcBackup != nullptr)
        emmcBackup->clear();
    VLIBIFd dir(OpenMarkerFolder(false));
    if (!dir.Valid())
        return false;
    VLIBIFd fd(openat(dir.Get(), UPDT_UNFINISHED_MARKER, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // Only root's own regular file with no other name counts.
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1)
        return false;
    std::string text;
    std::string sum;
    if (VLIBIReadFd(fd.Get(), &text, 64 * 1024))
        UPDTParseMarker(text, recordPath, &sum, emmcBackup);
    if (recordSha256 != nullptr)
        *recordSha256 = sum;
    UPDT_LOG("an earlier update did not finish: %s/%s stands (record [%s])", UPDT_UNFINISHED_DIR,
             UPDT_UNFINISHED_MARKER, recordPath->c_str());
    return true;
}

int UPDTMarkUnfinished(const UpdtRunRecord &record)
{
    VLIBIFd dir(OpenMarkerFolder(true));
    if (!dir.Valid()) {
        const int err = errno;
        UPDT_LOG("fail to make %s, errno = %d, %s", UPDT_UNFINISHED_DIR, err, strerror(err));
        const std::string why =
            std::string("The update could not make its folder ") + UPDT_UNFINISHED_DIR + " (" + strerror(err) + ").";
        UPDTSetExtraMessage(why.c_str());
        return -1;
    }
    const std::string recordPath = record.flashBackup + "/" + UPDT_RUN_RECORD;
    uint64_t size = 0;
    std::string sum;
    if (UPDTFileDigest(recordPath, &size, &sum) != 0)
        return -1;
    const std::string text = "record\t" + recordPath + "\nrecord_sha256\t" + sum + "\nflash_backup\t" +
                             record.flashBackup + "\nemmc_backup\t" + record.emmcBackup + "\n";
    // Written whole through a temporary file, synced, renamed, and the folder synced: the marker
    // must be on the disk, whole, before the first change it stands for.
    const std::string marker = std::string(UPDT_UNFINISHED_DIR) + "/" + UPDT_UNFINISHED_MARKER;
    VLIBIAtomicFile file;
    VLIBIAtomicFile::Step step = VLIBIAtomicFile::kSync;
    if (file.Open(marker.c_str()) == 0 && file.Write(text.data(), text.size()) == 0)
        step = file.Commit();
    if (step == VLIBIAtomicFile::kDone)
        return 0;
    const int err = errno;
    UPDT_LOG("fail to write %s, errno = %d, %s", marker.c_str(), err, strerror(err));
    const std::string why =
        "The update could not write its marker " + marker + " (" + strerror(err) + "): nothing was changed.";
    UPDTSetExtraMessage(why.c_str());
    // Nothing changed yet: no marker may stand for it.
    file.Discard();
    if (step == VLIBIAtomicFile::kSyncFolder)
        unlinkat(dir.Get(), UPDT_UNFINISHED_MARKER, 0);
    fsync(dir.Get());
    errno = err;
    return -1;
}

int UPDTClearUnfinished()
{
    VLIBIFd dir(OpenMarkerFolder(false));
    if (!dir.Valid())
        return errno == ENOENT ? 0 : -1;
    const char *step = "remove";
    int rc = unlinkat(dir.Get(), UPDT_UNFINISHED_MARKER, 0) != 0 && errno != ENOENT ? -1 : 0;
    if (rc == 0 && fsync(dir.Get()) != 0) {
        step = "sync the removal of";
        rc = -1;
    }
    if (rc == 0)
        return 0;
    const int err = errno;
    UPDT_LOG("fail to %s %s/%s, errno = %d, %s", step, UPDT_UNFINISHED_DIR, UPDT_UNFINISHED_MARKER, err, strerror(err));
    errno = err;
    return -1;
}

int UPDTKeepUnfinished(const UpdtRunRecord &record, int err, bool newMedia)
{
    const int rc = UPDTMarkUnfinished(record);
    UPDT_LOG("the marker %s over the %s boot media", rc == 0 ? "stands again" : "could not be written again",
             newMedia ? "new" : "old");
    std::string kept;
    for (const std::string &folder : {record.flashBackup, record.emmcBackup}) {
        struct stat st {};
        if (!folder.empty() && lstat(folder.c_str(), &st) == 0)
            kept += (kept.empty() ? "" : " and ") + folder;
    }
    const std::string update = record.version.empty() ? "the update" : "the update to " + record.version;
    const std::string marker = std::string(UPDT_UNFINISHED_DIR) + "/" + UPDT_UNFINISHED_MARKER;
    std::string text = (newMedia ? "The new boot images of " + update + " are installed"
                                 : "The old boot media are back from the backups of " + update) +
                       ", but the removal of its marker " + marker + " could not be made durable (" + strerror(err) +
                       ")" + (newMedia ? ", so its system was not staged. " : ". ") +
                       (rc == 0 ? "The marker stands again" : "The marker could not be written again") +
                       (kept.empty() ? std::string(". ") : ", and the backups are kept in " + kept + ". ");
    text += newMedia ? "Run the same update again: it finishes the update and stages its system."
                     : "Run the same update again to install it, or another update: it goes on from the old boot "
                       "media.";
    UPDTSetExtraMessage(text.c_str());
    fprintf(stderr, "updater: %s\n", text.c_str());
    return rc;
}

namespace {

// "The update to <version>", or "The previous update" when the record could not be read.
std::string UpdateName(const UpdtRunRecord &record, bool capital)
{
    if (record.version.empty())
        return capital ? "The previous update" : "the previous update";
    return (capital ? "The update to " : "the update to ") + record.version;
}

// What to do, for the cause of a refusal; kept: whether a backup folder stands.
std::string Advice(UpdtStuck cause, bool kept)
{
    const std::string marker = std::string(UPDT_UNFINISHED_DIR) + "/" + UPDT_UNFINISHED_MARKER;
    switch (cause) {
    case UpdtStuck::kGroup:
        return "Run an update without -g: the same update finishes it, any other puts the old boot media back "
               "first.";
    case UpdtStuck::kRunAgain:
        return "Do not restart the box: run an update again (the same update finishes it, any other puts the old "
               "boot media back first), and if that is refused too, leave the box running and ask for support.";
    case UpdtStuck::kChanged:
        return "Running an update again cannot help, nor can putting the backups back by hand while one fails its "
               "check. Do not restart the box: leave it running and ask for support, and keep the marker " +
               marker + " and the backups.";
    case UpdtStuck::kByHand: break;
    }
    if (!kept)
        return "Running an update again cannot help. Do not restart the box: leave it running and ask for support.";
    return "Running an update again cannot help. Do not restart the box: put the old boot media back by hand from "
           "the backups the marker " +
           marker +
           " names (the patch directory's documentation, 'Putting the old boot media back by hand'), or leave the "
           "box running and ask for support.";
}

}  // namespace

void UPDTTellUnfinished(const UpdtRunRecord &record, UpdtStuck cause, const std::string &why, bool emmc)
{
    // The folders the record names, or where a run keeps them when the record cannot be read;
    // only those that stand.
    const std::string flash = record.flashBackup.empty() ? std::string(UPDT_FLASH_BACKUP_DIR) : record.flashBackup;
    std::string copies = record.emmcBackup;
    if (copies.empty() && emmc && record.patch.empty())
        copies = std::string(g_updtSettings.volumePath) + "/" + UPDT_BOOT_BACKUP_DIR;
    std::string kept;
    for (const std::string &folder : {flash, copies}) {
        struct stat st {};
        if (!folder.empty() && lstat(folder.c_str(), &st) == 0)
            kept += (kept.empty() ? "" : " and ") + folder;
    }
    const std::string text =
        UpdateName(record, true) + " did not finish, and this run cannot go on over it: " + why + ". " +
        (kept.empty() ? std::string("No backup of it is left. ") : "Its backups are kept in " + kept + ". ") +
        Advice(cause, !kept.empty());
    UPDTSetExtraMessage(text.c_str());
    UPDT_LOG("%s", text.c_str());
    fprintf(stderr, "updater: %s\n", text.c_str());
}

void UPDTTellRecovered(const UpdtRunRecord &record, UpdtRecovered done)
{
    const std::string cut = UpdateName(record, false) + " did not finish before a power loss: ";
    std::string text;
    switch (done) {
    case UpdtRecovered::kFinished: text = cut + "finished it"; break;
    case UpdtRecovered::kPutBackFirst:
        text = cut + "put the old boot media back from its backups before this update";
        break;
    case UpdtRecovered::kNotFinished:
        text = cut + "could not finish it, put the old boot media back from its backups";
        break;
    case UpdtRecovered::kRolledBack:
        text = UpdateName(record, false) + " failed: put the old boot media back from its backups";
        break;
    }
    UPDT_LOG("%s", text.c_str());
    fprintf(stderr, "updater: %s\n", text.c_str());
}
