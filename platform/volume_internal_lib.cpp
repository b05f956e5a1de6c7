// The builder of volume lists: a record per volume-table row with the kind
// from the mount path and the sizes of the mounted file system.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "vant/core/error.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"
#include "vant/platform/fs.h"
#include "vant/platform/volume.h"

namespace {

const char kFile[] = "volume_internal_lib";

// Copies text into a field; false when it does not fit whole.
template <size_t N> bool CopyWhole(char (&field)[N], const char *text)
{
    const int n = snprintf(field, N, "%s", text);
    return n >= 0 && static_cast<size_t>(n) < N;
}

// Swaps the records held by the links a and b (a before b) by rewriting
// links. Returns the link that now holds the record that was at a.
VOLUME_INFO **SwapRecords(VOLUME_INFO **a, VOLUME_INFO **b)
{
    VOLUME_INFO *first = *a;
    VOLUME_INFO *second = *b;
    if (first->pNext == second) {
        first->pNext = second->pNext;
        second->pNext = first;
        *a = second;
        return &second->pNext;
    }
    VOLUME_INFO *after = second->pNext;
    second->pNext = first->pNext;
    first->pNext = after;
    *a = second;
    *b = first;
    return b;
}

}  // namespace

int VANTVolumeInfoListFromTable(VOLUME_INFO **list, const VOLUME_TABLE_ROW *rows, int firstOnly, int flags)
{
    if (list == nullptr) {
        VANT_LOG(LOG_ERR, "Bad parameters");
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    VOLUME_INFO *made = nullptr;  // this call's records, newest first
    for (const VOLUME_TABLE_ROW *row = rows; row != nullptr; row = row->pNext) {
        VLIBIOwned<VOLUME_INFO> info(static_cast<VOLUME_INFO *>(calloc(1, sizeof(VOLUME_INFO))));
        if (!info) {
            VANT_LOG(LOG_ERR, "Fail to allocate. errno=%m");
            VANT_ERR_SET(VERR_NO_MEMORY);
            VANTVolumeInfoListFree(made);
            return -1;
        }
        if ((row->location & (VOLUME_LOCATION_INTERNAL | VOLUME_LOCATION_EUNIT)) != 0 &&
            VANTVolumeIsUsedByGlusterfs(row->szMountPath) == 1 && (flags & VOLUME_LIST_KEEP_GLUSTER) == 0)
            continue;
        VOLUME_PATH_INFO parsed{};
        if (VANTVolumePathParse(row->szMountPath, &parsed) != 1) {
            VANT_LOG(LOG_ERR, "Failed to parse volume path: %s", row->szMountPath);
            VANTVolumeInfoListFree(made);
            return -1;
        }
        // A cut mount point would name another folder: such a volume is left out. The
        // device path is only shown, and is cut to the record's 31 characters.
        if (!CopyWhole(info->szMountPath, row->szMountPath)) {
            VANT_LOG(LOG_ERR, "Volume %s on %s does not fit the volume record, left out", row->szMountPath,
                     row->szDevice);
            continue;
        }
        const size_t deviceLength = strnlen(row->szDevice, sizeof(info->szDevice) - 1);
        memcpy(info->szDevice, row->szDevice, deviceLength);
        info->szDevice[deviceLength] = '\0';
        FS_INFO *fsInfo = nullptr;
        const int found = VANTFSInfoGet(row->szMountPath, &fsInfo);
        VLIBIOwned<FS_INFO> fs(found == 1 ? fsInfo : nullptr);
        if (found < 0)
            VANT_LOG(LOG_ERR, "Failed to get file system information: %s", row->szMountPath);
        info->number = parsed.number;
        info->type = parsed.type;
        info->container = row->container;
        if (fs) {
            info->hasFsInfo = 1;
            info->writable = row->status != VOLUME_STATUS_CRASHED && fs->readOnly != 2 ? 1 : 0;
            info->ullAvailBytes = fs->ullAvailBytes;
            info->ullTotalBytes = fs->ullTotalBytes;
            info->fsType = fs->fsType;
        } else {
            info->fsType = -1;
        }
        info->pNext = made;
        made = info.release();
        if (firstOnly)
            break;
    }
    VOLUME_INFO **tail = list;
    while (*tail != nullptr)
        tail = &(*tail)->pNext;
    *tail = made;
    return 0;
}

void VANTVolumeInfoListFree(VOLUME_INFO *list)
{
    while (list != nullptr)
        free(std::exchange(list, list->pNext));
}

VOLUME_INFO *VANTVolumeInfoListSort(VOLUME_INFO *list)
{
    for (VOLUME_INFO **position = &list; *position != nullptr; position = &(*position)->pNext) {
        for (VOLUME_INFO **scan = &(*position)->pNext; *scan != nullptr; scan = &(*scan)->pNext) {
            if ((*scan)->number < (*position)->number)
                scan = SwapRecords(position, scan);
        }
    }
    return list;
}
