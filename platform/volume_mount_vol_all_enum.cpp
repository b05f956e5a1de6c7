// The mounted volumes: internal and expansion-unit ones first (sorted), then
// the external ones of a location mask (table order).
#include "vant/core/log.h"
#include "vant/platform/volume.h"

namespace {
const char kFile[] = "volume_mount_vol_all_enum";
}

VOLUME_INFO *VANTVolumeMountVolAllEnum(int firstOnly, int mask, int flags)
{
    // A zero mask means internal volumes only.
    if (mask == 0)
        mask = VOLUME_LOCATION_INTERNAL;
    VOLUME_INFO *list = nullptr;
    // Either bit brings in the whole sorted list of internal and expansion-unit volumes.
    if ((mask & (VOLUME_LOCATION_INTERNAL | VOLUME_LOCATION_EUNIT)) != 0)
        list = VANTVolumeMountVolInfoEnum(firstOnly, flags);
    // Not const, because the filter receives its address as its data.
    int external = mask & (VOLUME_LOCATION_USB | VOLUME_LOCATION_ESATA);
    if (external == 0)
        return list;
    const VOLUME_TABLE_CALLBACK filter{VANTVolumeTableLocationFilter, &external};
    VOLUME_TABLE_ROW *rows = nullptr;
    if (VANTVolumeTableEnum(&rows, &filter) != 0) {
        VANT_LOG(LOG_ERR, "Fail to enum volume table");
        VANT_LOG(LOG_ERR, "Fail to enum external volume");
        // A failure in the external part is only logged; the internal list is still returned.
        return list;
    }
    // Records are appended after the existing list, in table order, with flags 0; on failure
    // nothing is appended.
    const int built = VANTVolumeInfoListFromTable(&list, rows, firstOnly, 0);
    VANTVolumeTableListFree(rows);
    if (built != 0) {
        VANT_LOG(LOG_ERR, "Fail to get vol info list by vol tab list");
        VANT_LOG(LOG_ERR, "Fail to enum external volume");
    }
    return list;
}
