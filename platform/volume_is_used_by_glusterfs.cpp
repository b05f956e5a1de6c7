// Whether a volume holds bricks of the gluster storage service.
#include "vant/core/conf.h"
#include "vant/core/dir.h"
#include "vant/core/list.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"
#include "vant/platform/serial.h"
#include "vant/platform/volume.h"

namespace {
const char kFile[] = "volume_is_used_by_glusterfs";
}

// Answers 1 when the mount root holds at least one "@brick" entry; 0 when this node is no storage
// node, the root kind is not searched or nothing matches; a negative value when a check fails.
int VANTVolumeIsUsedByGlusterfs(const char *path)
{
    if (path == nullptr) {
        VANT_LOG(LOG_ERR, "Bad Parameter.");
        return -1;
    }
    const int storageNode = VANTGlusterIsStorageNode();
    if (storageNode < 0) {
        VANT_LOG(LOG_ERR, "Failed to check storage node of glusterservice.");
        return storageNode;
    }
    if (storageNode == 0)
        return 0;
    VOLUME_ROOT_INFO root{};
    if (VANTVolumePathRootGet(path, &root) != 0)
        return -1;
    // Only internal roots, and X roots when dual head is supported, are searched.
    const bool examined =
        root.type == VOLUME_TYPE_INTERNAL || (root.type == VOLUME_TYPE_X && VLIBCConfSupportDualHead());
    if (!examined)
        return 0;
    VLIBIOwned<SzList> bricks(VLIBCSzListAlloc(1024));
    if (!bricks) {
        VANT_LOG(LOG_ERR, "Failed to alloc list.");
        return -1;
    }
    // The enumeration gets the list's address, so ownership is released for the call and retaken
    // on whatever block it leaves.
    SzList *list = bricks.release();
    const int count = VLIBCFileEnumDir(root.szRoot, "@brick", &list, 0);
    bricks.reset(list);
    return count >= 1 ? 1 : count;
}
