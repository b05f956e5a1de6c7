// Questions to the cluster manager of the HA pair (the Twinfold package's tools).
#pragma once

#include <set>
#include <string>

#define HA_CRM_BIN "/var/packages/Twinfold/target/usr/bin"
#define HA_IPADDR2_AGENT "/var/packages/Twinfold/target/lib/ocf/resource.d/vantrel/IPaddr2"

// Rule constraints on DUMMY_START, by constraint id.
enum HA_RULE_TYPE : int {
    HA_RULE_SYNC_DONE = 0,
    HA_RULE_SPACE_SYNC = 1,
    HA_RULE_SERV_FAIL = 2,
    HA_RULE_MEMSIZE = 3,
    HA_RULE_PING_SERVER = 4,
    HA_RULE_SB = 5,  // one per node: "RULE_SB_<host>"
    HA_RULE_VER_MISMATCH = 6,
};

// 1 unless the resource carries is-managed "false".
int HACrmIsResourceManaged(const char *resource);
// 1 when the resource carries a target-role meta attribute.
int HACrmHasTargetRole(const char *resource);
// 1 when a location constraint of that id exists.
int HACrmLocationExists(const char *constraint);
// 1 when that rule constraint exists for that node (HA_NODE_TYPE).
int HACrmConstraintExists(int node_type, int rule);
// 1 when any rule constraint exists for that node.
int HACrmRuleQuery(int node_type);
// 1 when the cluster configuration has that node.
int HACrmIsNodeExist(int node_type);
// 1 when the node's status holds fail counts.
int HACrmHasFailedOps(int node_type);
// 1 when the resource runs on host (on any node for a null host).
int HACrmResourceLocate(const char *host, const char *resource);
int HACrmResourceIsRunning(const char *resource);
// Replaces *nodes by the cluster's members that are not lost; their number, or -1.
int HACrmNodeListGet(std::set<std::string> *nodes);
// 1 when the IP resource carries is-managed "false".
int HACrmIsIpUnmanaged();
// The constraint id of a rule (1024-byte buffer); 1, or 0.
int HACrmRuleIdGet(char *id, int rule, const char *host);
// Runs argv (argv[0] the tool's path) and asks check(name) up to 5 times, 3 s
// apart; 1 when the check gave wanted, else 0.
int HACrmWaitCheck(const char *name, int (*check)(const char *), int wanted, char *const argv[]);
// Sets the IP resource's is-managed (1 true, 0 false) under the cluster-operation
// lock and waits for it; 0 (a timeout is only logged).
int HACrmIpSetManaged(int managed);
int HACrmUnmanageIp();
int HACrmManageIp();
// Removes the DUMMY_START preferences and the target roles and is-managed left
// on the HA resources; 0.
int HACrmCleanState();
// Adds (add 1) or removes a rule constraint of a node; 0, or -1.
int HACrmSetConstraint(int add, int node_type, int rule);
// Removes every rule constraint of the node; 0.
int HACrmRemoveConstraint(int node_type);
// Starts (0) or stops (non-zero) the IP address through its resource agent,
// outside the cluster manager; 1 when the agent succeeded, else 0.
int HAIpResourceRun(int stop);
// Stops and starts the IP address with the resource unmanaged meanwhile; 0, or -1.
int HACrmRestartIp();
// Brings a node back online (clearstate, then online until it stays online); always 1.
int HACrmNodeOnline(int node_type);
// Puts a node into standby and waits until the HA resources have left it; 1
// when they did and the local node has no failed operation, else 0.
int HACrmStandby(int node_type);
// Waits until the HA resources have started on the local node; 1 or 0.
int HACrmCheckAllEnd();
// Sends the remote node the unbind message, waits until it is offline and
// lost, deletes its records and its rule constraints; 0, or -1 when it could not start.
int HAUnbindRemote(const char *message);
// The configuration's admin epoch raised by one: the tool's exit status, or -1.
int HACrmBumpAdminEpoch();
// Placeholders of the cluster interface: 0, -1 and -1.
int HACrmStub0();
int HACrmStub1();
int HACrmStub2();
