// The mounted internal and expansion-unit volumes, sorted by number.
#include "platform_log.h"
#include "platform_owner.h"
#include "vant/core/error.h"
#include "vant/platform/volume.h"

namespace {
const char kFile[] = "volume_mount_vol_info_enum";
}

VOLUME_INFO *VANTVolumeMountVolInfoEnum(int firstOnly, int flags)
{
    int mask = VOLUME_LOCATION_INTERNAL | VOLUME_LOCATION_EUNIT;
    const VOLUME_TABLE_CALLBACK filter{VANTVolumeTableLocationFilter, &mask};
    VOLUME_TABLE_ROW *rows = nullptr;
    if (VANTVolumeTableEnum(&rows, &filter) != 0) {
        VANT_PLATFORM_LOG(LOG_ERR, "Fail to enum volume table");
        VLIBCErrSet(VERR_VOLUME_TABLE, kFile, __LINE__);
        return nullptr;
    }
    vant::platform::Owner<VOLUME_TABLE_ROW, VANTVolumeTableListFree> owned(rows);
    VOLUME_INFO *list = nullptr;
    if (VANTVolumeInfoListFromTable(&list, rows, firstOnly, flags) != 0) {
        VANT_PLATFORM_LOG(LOG_ERR, "Fail to get vol info list by vol tab list");
        VLIBCErrSet(VERR_VOLUME_LIST, kFile, __LINE__);
        return nullptr;
    }
    list = VANTVolumeInfoListSort(list);
    VLIBCErrSet(VERR_NONE, kFile, __LINE__);
    return list;
}
