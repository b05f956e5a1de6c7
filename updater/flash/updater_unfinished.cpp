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
#include <ctime>
#include <memory>

#include "updater_boot.h"
#include "updater_boot_backup.h"
#include "updater_child.h"
#include "updater_flash_backup.h"
#include "updater_flash_step.h"
#include "updater_flash_write.h"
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
// alone. create: made (0700) when missing, another owner's object there moved aside first,
// and its name synced into /var/lib (every time, so that every run makes the same requests).
// -1 when it is not there or not root's.
int OpenMarkerFolder(bool create)
{
    VLIBIFd lib(OpenVarLib(create));
    if (!lib.Valid())
        return -1;
    const char *name = UPDT_UNFINISHED_DIR + strlen("/var/lib/");
    if (create && ((mkdirat(lib.Get(), name, 0700) != 0 && errno != EEXIST) || fsync(lib.Get()) != 0))
        return -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        VLIBIFd dir(openat(lib.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (dir.Valid() && fstat(dir.Get(), &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
            return dir.Release();
        if (!create)
            return -1;
        // Not root's alone (or not a folder): never trusted, never written through. Moved aside.
        char aside[64];
        snprintf(aside, sizeof(aside), "%s.foreign.%ld.%ld", name, static_cast<long>(getpid()),
                 static_cast<long>(time(nullptr)));
        UPDT_LOG("%s is not root's own folder: moved aside as /var/lib/%s", UPDT_UNFINISHED_DIR, aside);
        if (renameat(lib.Get(), name, lib.Get(), aside) != 0 || mkdirat(lib.Get(), name, 0700) != 0 ||
            fsync(lib.Get()) != 0)
            return -1;
    }
    return -1;
}

// Every kept copy and dump of the record against its size and sum, before anything is
// written back. "" when all hold, else what does not.
std::string KeptBackupsDiffer(const UpdtRunRecord &record)
{
    std::string missing;
    for (const UpdtKeptFile &dump : record.dumps) {
        VLIBIFd fd;
        if (UPDTOpenKeptFile(record.flashBackup, dump, &fd) != 0)
            missing += (missing.empty() ? "" : ", ") + record.flashBackup + "/" + dump.name;
    }
    for (const UpdtKeptFile &copy : record.emmcCopies) {
        VLIBIFd fd;
        if (UPDTOpenKeptFile(record.emmcBackup, copy, &fd) != 0)
            missing += (missing.empty() ? "" : ", ") + record.emmcBackup + "/" + copy.name;
    }
    return missing;
}

// The eMMC boot partition put back as the record holds it, mounted for that alone.
int PutBackEmmc(const UpdtRunRecord &record)
{
    UPDTMountEmmcBoot();
    if (!UPDTEmmcBootMounted()) {
        UPDT_LOG("%s is not mounted on %s: the eMMC files are not put back", UPDT_EMMC_BOOT_DEVICE, UPDTBootMount());
        return -1;
    }
    VLIBIMountGuard mounted(UPDTBootMount(), UPDTUmount);
    return UPDTBootPutBack(record);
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
    const std::string missing = KeptBackupsDiffer(record);
    if (!missing.empty()) {
        UPDT_LOG("the kept backups do not match their record: %s", missing.c_str());
        if (why != nullptr)
            *why = "its backup does not match its record: " + missing;
        if (cause != nullptr)
            *cause = UpdtStuck::kChanged;
        return -1;
    }
    UPDT_LOG("the old boot media go back from the backups of the unfinished update");
    if (g_updtFlash.devMtdPartition[0] == '\0')
        UPDTLoadFlashTables(emmc ? UpdtFlashTables::EmmcMtd : UpdtFlashTables::Mtd);
    int rc = 0;
    if (emmc && PutBackEmmc(record) != 0)
        rc = -1;
    if (UPDTPutBackFlash(record) != 0)
        rc = -1;
    if (rc != 0 && why != nullptr)
        *why = "the old boot media did not read back as their backups";
    if (rc != 0 && cause != nullptr)
        *cause = UpdtStuck::kRunAgain;
    return rc;
}

UpdtUnfinished UPDTSettleUnfinished(bool group, bool twoBoot, bool emmc, UpdtRunRecord *record)
{
    std::string recordPath;
    std::string recordSum;
    std::string emmcBackup;
    *record = UpdtRunRecord{};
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
            UPDTTellUnfinished(*record, UpdtStuck::kRunAgain, "its marker could not be removed", emmc);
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
        return 0;
    if (unlinkat(dir.Get(), UPDT_UNFINISHED_MARKER, 0) != 0 && errno != ENOENT) {
        UPDT_LOG("fail to remove %s/%s, errno = %d, %s", UPDT_UNFINISHED_DIR, UPDT_UNFINISHED_MARKER, errno,
                 strerror(errno));
        return -1;
    }
    if (fsync(dir.Get()) != 0) {
        UPDT_LOG("fail to sync %s, errno = %d, %s", UPDT_UNFINISHED_DIR, errno, strerror(errno));
        return -1;
    }
    return 0;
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
