// Markers of an unfinished update beside the flash and eMMC backups.
#include "updater_unfinished.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "updater_boot.h"
#include "updater_flash_write.h"
#include "updater_log.h"
#include "updater_settings.h"
#include "updater_state_files.h"
#include "vant/core/owners.h"

namespace {

const char kFile[] = "updater";

std::string Folder(int which)
{
    return which == UPDT_UNFINISHED_FLASH ? std::string(g_updtSettings.patchDir) + "/" + UPDT_FLASH_BACKUP_DIR
                                          : std::string(g_updtSettings.volumePath) + "/" + UPDT_BOOT_BACKUP_DIR;
}

std::string Marker(int which) { return Folder(which) + "/" + UPDT_UNFINISHED_MARKER; }

bool SyncFolder(const std::string &folder)
{
    VLIBIFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Valid() && fsync(fd.Get()) == 0;
}

}  // namespace

// Whatever stands at the marker's path counts: only its certain absence lets a run go on.
bool UPDTUnfinishedStands(int which)
{
    struct stat st {};
    return lstat(Marker(which).c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool UPDTPreviousRunUnfinished()
{
    std::string kept;
    for (int which : {UPDT_UNFINISHED_FLASH, UPDT_UNFINISHED_EMMC}) {
        if (!UPDTUnfinishedStands(which))
            continue;
        UPDT_LOG("an earlier update did not finish: %s stands", Marker(which).c_str());
        kept += (kept.empty() ? "" : " and ") + Folder(which);
    }
    if (kept.empty())
        return false;
    const std::string text = "The previous update did not finish. Its backup is kept in " + kept + ".";
    UPDTSetExtraMessage(text.c_str());
    return true;
}

int UPDTMarkUnfinished(int which)
{
    const std::string marker = Marker(which);
    bool ok = false;
    {
        VLIBIFd fd(open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        char text[96];
        const time_t now = time(nullptr);
        struct tm tm {};
        localtime_r(&now, &tm);
        const size_t n = strftime(text, sizeof(text), "update started %Y/%m/%d %H:%M:%S has not finished\n", &tm);
        ok = fd.Valid() && write(fd.Get(), text, n) == static_cast<ssize_t>(n) && fsync(fd.Get()) == 0;
    }
    // The marker must be on the volume before the first change it stands for.
    if (ok && SyncFolder(Folder(which)))
        return 0;
    UPDT_LOG("fail to write %s, errno = %d, %s", marker.c_str(), errno, strerror(errno));
    return -1;
}

void UPDTClearUnfinished(int which)
{
    const std::string marker = Marker(which);
    if (unlink(marker.c_str()) != 0 && errno != ENOENT) {
        UPDT_LOG("fail to remove %s, errno = %d, %s", marker.c_str(), errno, strerror(errno));
        return;
    }
    SyncFolder(Folder(which));
}
