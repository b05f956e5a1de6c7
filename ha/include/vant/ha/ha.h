// Run state of the HA pair, its log writer, node status names, heartbeat
// interfaces and the binding progress.
#pragma once

#include <cstdint>

// 1 when HA runs on this machine, else 0 (a negative answer is kept in
// /tmp/.ha.not.running until /tmp/.ha.running appears or /tmp is cleared).
int HAIsRunning();
// 1 when HA runs and this node's role is the active one, else 0.
int HAIsRoleActive();
// 1 when HA runs and the pair is in safe mode, else 0.
int HAIsSafeMode();
// 1 when the daemon of the pid file runs, else 0.
int HAIsCorosyncRunning();
int HAIsPacemakerRunning();
// 1 when both cluster daemons run; a mismatch is logged.
int HAIsClusterRunning();

// One system-log line at the priority (user facility, with the pid). The
// format carries the "[HA-%s] %s:%d: " prefix; "%m" gives the caller's errno.
void HALog(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Status of one node of the pair.
enum HA_STATUS : int {
    HA_STATUS_STANDALONE = 1,
    HA_STATUS_NONE = 2,
    HA_STATUS_ONLINE = 3,
    HA_STATUS_WARNING_ONLINE = 4,
    HA_STATUS_WARNING_OFFLINE = 5,
    HA_STATUS_OFFLINE = 6,
    HA_STATUS_ERROR = 7,
};
// Constant name of a node status ("unknown" for other codes).
const char *HAStatusName(int status);

// Status of the pair as a whole.
enum HA_PAIR_STATUS : int {
    HA_PAIR_STATUS_HEALTHY = 1,  // both nodes online
    HA_PAIR_STATUS_OTHER = 2,    // any other combination
    HA_PAIR_STATUS_ERROR = 3,    // a node in error
    HA_PAIR_STATUS_OFF = 4,      // HA or the cluster daemons not running, or a node standalone
    HA_PAIR_STATUS_SINGLE = 5,   // one node online, the other absent
};

// HA_PAIR_STATUS of the pair, from both nodes' status.
int HAStatusGet();

// Which node a question is about.
enum HA_NODE_TYPE : int {
    HA_NODE_LOCAL = 1,
    HA_NODE_REMOTE = 2,
    HA_NODE_HOST0 = 3,
    HA_NODE_HOST1 = 4,
};

// One enabled heartbeat interface.
struct HA_HEARTBEAT_IF {
    char name[16];
    char ip[20];
    char netmask[20];
    uint32_t reserved;  // left zero
};
static_assert(sizeof(HA_HEARTBEAT_IF) == 60, "heartbeat interface entry");

enum : int { HA_HEARTBEAT_IF_COUNT = 12 };

// Fills up to 12 entries (count must be 12) from the enabled interfaces of
// ha.conf in LAN order, plain before bond; the number filled, or -1.
int HAHeartbeatIfListGet(HA_HEARTBEAT_IF *list, int count);

// Progress values of binding and unbinding the pair (/tmp/.ha.status); 7: done.
int HABindingProgressGet(int *progress);
int HABindingProgressSet(int progress);
int HAUnbindingProgressGet(int *progress);
int HAUnbindingProgressSet(int progress);
// 1 while the passive side is being bound, else 0.
int HAIsBinding();
// 1 when HA runs and the address is one of the pair's HA addresses, else 0.
int HAIsHaIp(const char *address);
