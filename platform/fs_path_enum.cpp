// Mount points of the mount table, filtered by prefix and read-only state.
#include <mntent.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "vant/core/list.h"
#include "vant/core/log.h"
#include "vant/platform/fs.h"

namespace {
const char kFile[] = "fs_path_enum";
}  // namespace

int VANTFSPathEnum(const FS_PATH_FILTER *filter, SzList **list)
{
    if (!list || !*list) {
        VANT_LOG(LOG_DEBUG, "bad parameter");
        return -1;
    }
    FILE *table = setmntent("/proc/mounts", "r");
    if (!table) {
        VANT_LOG(LOG_DEBUG, "Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    int result = 0;
    struct mntent entry;
    char buffer[4096];
    while (getmntent_r(table, &entry, buffer, sizeof(buffer))) {
        if (entry.mnt_type && strcmp(entry.mnt_type, "aufs") == 0)
            continue;
        if (filter && filter->szPrefix && strncmp(entry.mnt_dir, filter->szPrefix, strlen(filter->szPrefix)) != 0)
            continue;
        if (filter && filter->flags) {
            const char *opts = entry.mnt_opts ? entry.mnt_opts : "";
            const bool keep = (strncmp(opts, "ro", 2) == 0 && (filter->flags & FS_PATH_FILTER_RO)) ||
                              (strncmp(opts, "rw", 2) == 0 && (filter->flags & FS_PATH_FILTER_RW));
            if (!keep)
                continue;
        }
        // A mount point missing from the answer would make a caller under-count
        // volumes, so a failed append fails the whole enumeration.
        if (VLIBCSzListPush(list, entry.mnt_dir) < 0) {
            VANT_LOG(LOG_ERR, "Failed to append %s", entry.mnt_dir);
            result = -1;
            break;
        }
    }
    endmntent(table);
    return result;
}
