// The mounted internal and expansion-unit volumes, sorted by number.
#include "vant/core/error.h"
#include "vant/core/log.h"
#include "vant/platform/volume.h"

namespace {
const char kFile[] = "volume_mount_vol_info_enum";
}

// Null with VERR_VOLUME_TABLE or VERR_VOLUME_LIST on failure; a missing volume table or no
// matching row also gives null, but with VERR_NONE.
VOLUME_INFO *VANTVolumeMountVolInfoEnum(int firstOnly, int flags)
{
    int mask = VOLUME_LOCATION_INTERNAL | VOLUME_LOCATION_EUNIT;
    const VOLUME_TABLE_CALLBACK filter{VANTVolumeTableLocationFilter, &mask};
    VOLUME_TABLE_ROW *rows = nullptr;
    if (VANTVolumeTableEnum(&rows, &filter) != 0) {
        VANT_LOG(LOG_ERR, "Fail to enum volume table");
        VANT_ERR_SET(VERR_VOLUME_TABLE);
        return nullptr;
    }
    VOLUME_INFO *list = nullptr;
    // The rows come in reverse line order and each record is pushed to the front, so the list
    // starts in table order.
    const int built = VANTVolumeInfoListFromTable(&list, rows, firstOnly, flags);
    VANTVolumeTableListFree(rows);
    if (built != 0) {
        VANT_LOG(LOG_ERR, "Fail to get vol info list by vol tab list");
        VANT_ERR_SET(VERR_VOLUME_LIST);
        return nullptr;
    }
    // Ascending by volume number, whatever the table's line order.
    list = VANTVolumeInfoListSort(list);
    VANT_ERR_SET(VERR_NONE);
    return list;
}
