// The record of an update run and the marker of an unfinished update.
#include "updater_unfinished.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "updater_boot.h"
#include "updater_flash_write.h"
#include "updater_log.h"
#include "updater_state_files.h"
#include "vant/core/owners.h"

namespace {

const char kFile[] = "updater";

// Where the way back by hand is described.
constexpr const char *kRecoveryText = "docs/patch-directory.md, \"After a power loss\"";

// The folder of the marker, opened without following links: /var/lib must be a real
// folder, and the marker's folder root's alone. create: made (0700) when missing, and
// another owner's object there moved aside first. -1 when it is not there or not root's.
int OpenMarkerFolder(bool create)
{
    if (create) {
        mkdir("/var", 0755);
        mkdir("/var/lib", 0755);
    }
    VLIBIFd lib(open("/var/lib", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!lib.Valid())
        return -1;
    const char *name = UPDT_UNFINISHED_DIR + strlen("/var/lib/");
    for (int attempt = 0; attempt < 2; ++attempt) {
        VLIBIFd dir(openat(lib.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (dir.Valid() && fstat(dir.Get(), &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
            return dir.Release();
        if (!create)
            return -1;
        if (!dir.Valid() && errno == ENOENT) {
            // The folder's own name must be on the disk before a marker in it counts.
            if ((mkdirat(lib.Get(), name, 0700) != 0 && errno != EEXIST) || fsync(lib.Get()) != 0)
                return -1;
            continue;
        }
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

}  // namespace

bool UPDTFindUnfinished(std::string *recordPath, std::string *recordSha256)
{
    recordPath->clear();
    if (recordSha256 != nullptr)
        recordSha256->clear();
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
        UPDTParseMarker(text, recordPath, &sum);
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
        UPDT_LOG("fail to make %s, errno = %d, %s", UPDT_UNFINISHED_DIR, errno, strerror(errno));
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

void UPDTTellUnfinished(const std::string &flashBackup, const std::string &emmcBackup)
{
    std::string kept = flashBackup.empty() ? std::string(UPDT_UNFINISHED_DIR) : flashBackup;
    if (!emmcBackup.empty())
        kept += " and " + emmcBackup;
    const std::string text = "The previous update did not finish. Its backup is kept in " + kept +
                             ". Run the same update again to finish it, or put the backup back as " + kRecoveryText +
                             " describes.";
    UPDTSetExtraMessage(text.c_str());
}
