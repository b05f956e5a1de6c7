// The run's private folder: what the update run needs in /tmp that nothing
// outside the program reads lies in a folder of root's own, made fresh by
// mkdtemp ("/tmp/updater.XXXXXX", mode 0700) at its first use and removed at
// the end of the run, so that nothing another user puts in /tmp stands in its
// way or is ever followed, read or trusted: the eMMC boot partition's mount
// point and the boot partition's new checksum list. (The progress and message
// files stay at their fixed paths: the update service reads them.)
#pragma once

#include <string>

inline constexpr const char *UPDT_WORK_DIR_PREFIX = "/tmp/updater";

// "<folder>/<name>", the folder made when the run has none yet; "" (logged)
// when it cannot be made.
std::string UPDTWorkPath(const char *name);
// The eMMC boot partition's mount point, "<folder>/bootmnt" (the folder made
// when needed; the mount point itself is made by the mount, UPDTMountEmmcBoot);
// "" when the folder cannot be made, which no mount or check accepts.
const char *UPDTBootMount();
// At the end of the run: unmounts what is still mounted on the mount point and
// removes the folder with what it holds; logged when something stays. Nothing
// when the run made no folder.
void UPDTWorkDirRemove();
