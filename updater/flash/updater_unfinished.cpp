// The record of an update run and the marker of an unfinished update.
#include "updater_unfinished.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "updater_flash_backup.h"
#include "updater_log.h"
#include "updater_put_back.h"
#include "updater_state_files.h"
#include "updater_unfinished_text.h"
#include "vant/core/owners.h"

namespace {

const char kFile[] = "updater";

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

// The folder that holds the marker's folder: a real folder of root's that no one else may
// write; a link to it is followed only when root owns what it reaches. -1 when it cannot be
// opened (errno), or (EPERM) when it is not such a folder: flaw, when given, then says why.
int OpenVarLib(bool create, std::string *flaw = nullptr)
{
    if (create) {
        mkdir("/var", 0755);
        mkdir("/var/lib", 0755);
    }
    VLIBIFd lib(open("/var/lib", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!lib.Valid() || fstat(lib.Get(), &st) != 0)
        return -1;
    if (std::string why = FolderFlaw(st); !why.empty()) {
        if (flaw != nullptr)
            *flaw = std::move(why);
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
    if (!FolderFlaw(st).empty()) {
        errno = EPERM;
        return -1;
    }
    return dir.Release();
}

// Whether a marker at its place would be seen: /var/lib root's folder that no one else may write
// (through a link only to such a folder), /var/lib/vantupdate root's own folder (no link) that no
// one else may write, and at the marker's name nothing or root's own regular file with one name.
// A missing folder is trusted: no marker stands in it. why: the path and what is wrong with it.
bool MarkerPlaceTrusted(std::string *why)
{
    const std::string dirPath = UPDT_UNFINISHED_DIR;
    const std::string markerPath = dirPath + "/" + UPDT_UNFINISHED_MARKER;
    std::string libFlaw;
    VLIBIFd lib(OpenVarLib(false, &libFlaw));
    if (!lib.Valid()) {
        if (errno == ENOENT)
            return true;
        *why = !libFlaw.empty() ? "/var/lib " + libFlaw
                                : std::string("/var/lib cannot be opened as a folder (") + strerror(errno) + ")";
        return false;
    }
    struct stat st {};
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

UpdtUnfinished UPDTSettleUnfinished(bool group, bool twoBoot, bool emmc, UpdtRunRecord *record)
{
    std::string recordPath;
    std::string recordSum;
    std::string emmcBackup;
    *record = UpdtRunRecord{};
    std::string untrusted;
    if (!MarkerPlaceTrusted(&untrusted)) {
        UPDT_LOG("the place of the marker cannot be trusted: %s", untrusted.c_str());
        UPDTTellUntrusted(untrusted);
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
    UPDTTellMarkerKept(record, err, newMedia, rc == 0);
    return rc;
}
