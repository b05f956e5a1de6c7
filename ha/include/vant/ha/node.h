// The nodes of the HA pair as the cluster sees them.
#pragma once

// State words of a node in /tmp/ha/ha_node_status, as bits.
enum HA_NODE_STATE : int {
    HA_NODE_STATE_UNCLEAN = 0x02,
    HA_NODE_STATE_ONLINE = 0x04,
    HA_NODE_STATE_OFFLINE = 0x08,
    HA_NODE_STATE_STANDBY = 0x10,
    HA_NODE_STATE_ONFAIL = 0x20,
    HA_NODE_STATE_PENDING = 0x40,
};

// Host name of a node type (HA_NODE_TYPE) into buffer; 1, or 0.
int HANodeHostGet(int type, char *buffer, int size);
// Synchronisation-log path of a node: kind 0 "vantha_", 1 "vantlogset_"; 0 or -1.
int HANodeSyncLogPathGet(int type, int kind, char *buffer, int size);
// HA_NODE_STATE bits of a host (the last line naming it), 0 when unknown.
int HANodeStatusParse(const char *host);
// HA_STATUS of a node (0 when it cannot be told).
int HANodeCrmStatusGet(int type);
// Start stage 0..5 of the HA resources on the local (1) or remote (2) node:
// 1 all ended, 2 the four main ones run, 3 starting, 4 DUMMY_START runs, 5 safe mode.
int HANodeResourcesStarted(int type);
// The same for the local node, inside the priority boost.
int HANodeResourcesStartedBoosted();
