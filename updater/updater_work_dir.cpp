// The run's private folder under /tmp, its mount point and its removal.
#include "updater_work_dir.h"

#include <sys/stat.h>

#include "updater_child.h"
#include "updater_log.h"
#include "vant/core/owners.h"

namespace {

const char kFile[] = "updater";

constexpr const char *kBootMountName = "bootmnt";

// The folder of this run. Never destroyed: the end of the run removes it
// (UPDTWorkDirRemove), with the unmount and the log line that a removal at exit
// would not give.
VLIBIPrivateDir &g_workDir = *new VLIBIPrivateDir;
// Its mount point's path, kept for the callers' const char * ("" while there is no folder).
std::string g_bootMount;

bool Ready()
{
    if (g_workDir.Valid())
        return true;
    if (g_workDir.Make(UPDT_WORK_DIR_PREFIX) == 0)
        return true;
    UPDT_LOG("failed to make a folder %s.XXXXXX [%m]", UPDT_WORK_DIR_PREFIX);
    return false;
}

// Whether something is mounted on path: it lies on another file system than its folder.
// The path is not followed: a link standing there is no mount point, and the
// unmount would take the file system the link points at.
bool MountedOn(const std::string &path, const char *folder)
{
    struct stat point {};
    struct stat parent {};
    return lstat(path.c_str(), &point) == 0 && stat(folder, &parent) == 0 && point.st_dev != parent.st_dev;
}

}  // namespace

std::string UPDTWorkPath(const char *name) { return Ready() ? g_workDir.In(name) : std::string(); }

const char *UPDTBootMount()
{
    // Made once per folder: a pointer handed out stays valid until the folder goes.
    if (g_bootMount.empty() && Ready())
        g_bootMount = g_workDir.In(kBootMountName);
    return g_bootMount.c_str();
}

void UPDTWorkDirRemove()
{
    if (!g_workDir.Valid())
        return;
    const std::string folder = g_workDir.Path();
    const std::string mountPoint = g_workDir.In(kBootMountName);
    if (MountedOn(mountPoint, folder.c_str()) && UPDTUmount(mountPoint.c_str()) != 0)
        UPDT_LOG("failed to unmount %s", mountPoint.c_str());
    g_bootMount.clear();
    if (g_workDir.Remove() != 0)
        UPDT_LOG("failed to remove %s [%m]", folder.c_str());
}
