// Start stage of the HA resources on a node of the pair, from safe mode, the
// node's status and where the cluster manager locates the stage resources.
#include "ha_base_internal.h"
#include "ha_boost_internal.h"
#include "vant/ha/crm.h"
#include "vant/ha/ha.h"
#include "vant/ha/node.h"
#include "vant/ha/util.h"

namespace {
// The node unit's name in log lines.
constexpr char kFile[] = "node";
}  // namespace

int HANodeResourcesStarted(int type)
{
    if ((type != HA_NODE_LOCAL && type != HA_NODE_REMOTE) || HAIsRunning() == 0)
        return 0;
    if (HAIsSafeMode() == 1)
        return 5;
    if (HANodeCrmStatusGet(type) != HA_STATUS_ONLINE)
        return 0;
    char host[HA_HOSTNAME_SIZE] = {};
    if (HANodeHostGet(type, host, sizeof(host)) != 1) {
        HA_ERR("Failed to get node's hostname");
        return 0;
    }
    if (HACrmResourceLocate(host, "DUMMY_END") == 1)
        return 1;
    if (HACrmResourceLocate(host, "DUMMY_START") == 1)
        return 4;
    for (const char *resource : {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"})
        if (HACrmResourceLocate(host, resource) != 1)
            return 3;
    return 2;
}

int HANodeResourcesStartedBoosted()
{
    HAIBoost boost;
    return HANodeResourcesStarted(HA_NODE_LOCAL);
}
