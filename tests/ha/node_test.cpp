// Node status: the status file's lines, each node type on node 0, node 1 and
// neither, synchronisation-log paths, and the pair's status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "approot_fixture.h"
#include "ha_test_util.h"
#include "vant/ha.h"

namespace {

using ha_test::HaLines;

// Sets up the two-node pair: ha.conf names node0 as host0 and node1 as host1. Any earlier
// original-host file is removed and a new one is written only when original is given. The rows
// below show that the original host name decides which side this machine is: "node0\n" makes it
// node0, "node1" (no newline) makes it node1, and "other\n" makes it neither.
void Pair(const char *original)
{
    ha_test::WriteConf("host0=\"node0\"\nhost1=\"node1\"\n");
    // Every conf write in these tests is followed by removing the cache, so the next call reads
    // the host names just written.
    unlink(HA_CONF_CACHE_PATH);
    unlink("/tmp/.ha.hostname.original");
    if (original)
        ha_test::OriginalHost(original);
}

// Status bits taken from the rows: ONLINE 0x04, UNCLEAN 0x02, OFFLINE 0x08, STANDBY 0x10, ONFAIL
// 0x20, PENDING 0x40. Worked example: "OFFLINE UNCLEAN" gives 0x08|0x02 = 0x0A, which maps to
// status 6. Lowercase words and a space before the colon match nothing. When node0 has two lines,
// the later one wins. "xONLINEx" still counts as ONLINE, so the words are found inside the text.
TEST(HaNode, StatusLines)
{
    APPROOT_REQUIRE();
    struct Row {
        const char *line;
        int bits, status;
    } rows[] = {
        {.line = "node0: ONLINE", .bits = 0x04, .status = 3},
        {.line = "node0:ONLINE STANDBY", .bits = 0x14, .status = 4},
        {.line = "node0: OFFLINE UNCLEAN", .bits = 0x0A, .status = 6},
        {.line = "node0: OFFLINE", .bits = 0x08, .status = 6},
        {.line = "node0: ONLINE OFFLINE", .bits = 0x0C, .status = 5},
        {.line = "node0: PENDING", .bits = 0x40, .status = 0},
        {.line = "node0: ONLINE ONFAIL", .bits = 0x24, .status = 7},
        {.line = "node0: online", .bits = 0, .status = 0},
        {.line = "node0 : ONLINE", .bits = 0, .status = 0},
        {.line = "node0", .bits = 0, .status = 0},
        {.line = "node0: ONLINE\nnode0: OFFLINE", .bits = 0x08, .status = 6},
        {.line = "node1: ONLINE\nnode0: xONLINEx", .bits = 0x04, .status = 3},
    };
    // Before this point the calls answer as with HA off, as the next test shows.
    ha_test::ClusterUp up;
    Pair("node0\n");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        approot::WriteFile("/tmp/ha/ha_node_status", std::string(r.line) + "\n");
        EXPECT_EQ(HANodeStatusParse("node0"), r.bits);
        // With the original host node0, the local node and host0 are the same node, so both must
        // give the row's status.
        EXPECT_EQ(HANodeCrmStatusGet(HA_NODE_HOST0), r.status);
        EXPECT_EQ(HANodeCrmStatusGet(HA_NODE_LOCAL), r.status);
    }
    // A null name gives 0 bits and logs one EINVAL error.
    EXPECT_EQ(HANodeStatusParse(nullptr), 0);
    EXPECT_EQ(HaLines("err", strerror(EINVAL)), 1);
    // Only the two rows whose bits come out as 0x08 produce this info line, even though each row
    // asks for two node types.
    EXPECT_EQ(HaLines("info", "node:3. crmst:0x8"), 2) << "logged with the type and the bits";
    unlink("/tmp/ha/ha_node_status");
    // Without the status file no bits are found, and the open failure is logged with the path.
    EXPECT_EQ(HANodeStatusParse("node0"), 0);
    EXPECT_EQ(HaLines("err", "Failed to open /tmp/ha/ha_node_status: "), 1);
}

// Shows how each node type resolves against the configured pair and the original host name, with
// HA off and then on.
TEST(HaNode, NodeTypesOnEitherNode)
{
    APPROOT_REQUIRE();
    // HA off: standalone for the local side and node 0, none for the others, no file read.
    EXPECT_EQ(HANodeCrmStatusGet(HA_NODE_LOCAL), 1);
    EXPECT_EQ(HANodeCrmStatusGet(HA_NODE_HOST0), 1);
    EXPECT_EQ(HANodeCrmStatusGet(HA_NODE_REMOTE), 2);
    EXPECT_EQ(HANodeCrmStatusGet(HA_NODE_HOST1), 2);
    // Type 0 is no node type and gives 0 even with HA off.
    EXPECT_EQ(HANodeCrmStatusGet(0), 0);
    ha_test::ClusterUp up;
    approot::WriteFile("/tmp/ha/ha_node_status", "node0: ONLINE\nnode1: OFFLINE\n");
    struct Row {
        const char *original;
        int local, remote, node0, node1;
    } rows[] = {{.original = "node0\n", .local = 3, .remote = 6, .node0 = 3, .node1 = 6},
                {.original = "node1", .local = 6, .remote = 3, .node0 = 3, .node1 = 6},
                {.original = "other\n", .local = 0, .remote = 0, .node0 = 3, .node1 = 6}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.original);
        Pair(r.original);
        // On node1 the local and remote answers swap. On a machine that is neither node, local and
        // remote give 0, while host0 and host1 still answer from the status file.
        EXPECT_EQ(HANodeCrmStatusGet(HA_NODE_LOCAL), r.local);
        EXPECT_EQ(HANodeCrmStatusGet(HA_NODE_REMOTE), r.remote);
        EXPECT_EQ(HANodeCrmStatusGet(HA_NODE_HOST0), r.node0);
        EXPECT_EQ(HANodeCrmStatusGet(HA_NODE_HOST1), r.node1);
        EXPECT_EQ(HANodeCrmStatusGet(5), 0);
        char host[64] = {};
        // HANodeHostGet returns 1 once it has copied the configured name, whatever the local side
        // is.
        EXPECT_EQ(HANodeHostGet(HA_NODE_HOST1, host, sizeof(host)), 1);
        EXPECT_STREQ(host, "node1");
    }
    EXPECT_EQ(HaLines("info", "Failed to check node 2"), 1);
    ha_test::WriteConf("host0=\"node0\"\nhost1=\"\"\n");
    unlink(HA_CONF_CACHE_PATH);
    // An empty host1 is treated like a missing peer, which gives the same 2 that HA off gives for
    // the remote side.
    EXPECT_EQ(HANodeCrmStatusGet(HA_NODE_HOST1), 2) << "an empty name is no node";
    char host[64];
    // Fails with 0, logging a debug line, when the configured name is empty; an unknown type (7)
    // also gives 0.
    EXPECT_EQ(HANodeHostGet(HA_NODE_HOST1, host, sizeof(host)), 0);
    EXPECT_EQ(HaLines("debug", "Failed to get host"), 1);
    EXPECT_EQ(HANodeHostGet(7, host, sizeof(host)), 0);
}

// The log side follows the node the type resolves to: node0 gives "left" and node1 gives "right".
// For example, with original node1, type 2 gives left and type 4 gives right. Kind 0 selects the
// vantha prefix, kind 1 vantlogset, and kind 2 has no prefix.
TEST(HaNode, SyncLogPaths)
{
    APPROOT_REQUIRE();
    char path[64];
    // With HA off, every path request fails with a warning.
    EXPECT_EQ(HANodeSyncLogPathGet(1, 0, path, sizeof(path)), -1);
    EXPECT_EQ(HaLines("warning", "HA is not running"), 1);
    ha_test::ClusterUp up;
    struct Row {
        const char *original;
        int type, kind;
        const char *path;     // null: refused
        const char *message;  // its line
    } rows[] = {
        {.original = "node0\n", .type = 2, .kind = 0, .path = "/var/lib/ha/sync/vantha_right.log", .message = nullptr},
        {.original = "node0\n", .type = 1, .kind = 0, .path = "/var/lib/ha/sync/vantha_left.log", .message = nullptr},
        {.original = "node1\n",
         .type = 2,
         .kind = 1,
         .path = "/var/lib/ha/sync/vantlogset_left.log",
         .message = nullptr},
        {.original = "node1\n",
         .type = 3,
         .kind = 1,
         .path = "/var/lib/ha/sync/vantlogset_left.log",
         .message = nullptr},
        {.original = "node1\n", .type = 4, .kind = 0, .path = "/var/lib/ha/sync/vantha_right.log", .message = nullptr},
        {.original = "node0\n", .type = 3, .kind = 2, .path = nullptr, .message = "Failed to get log prefix"},
        {.original = "other\n", .type = 1, .kind = 0, .path = nullptr, .message = "Unknown node type: 0"},
        {.original = "node0\n", .type = 5, .kind = 1, .path = nullptr, .message = "Unknown node type: 5"},
        {.original = "node0\n", .type = 0, .kind = 0, .path = nullptr, .message = "Unknown node type"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + "/" + std::to_string(r.kind));
        Pair(r.original);
        memset(path, 0, sizeof(path));
        // Counting the matching lines first lets only a new line satisfy the check. Type 0 is
        // logged as a warning and every other refusal as an error.
        int before = r.message ? HaLines(r.type == 0 ? "warning" : "err", r.message) : 0;
        EXPECT_EQ(HANodeSyncLogPathGet(r.type, r.kind, path, sizeof(path)), r.path ? 0 : -1);
        if (r.path) {
            EXPECT_STREQ(path, r.path);
        } else {
            EXPECT_EQ(HaLines(r.type == 0 ? "warning" : "err", r.message), before + 1);
        }
    }
    Pair("node0\n");
    // Here the path is "/var/lib/ha/sync/vantlogset_right.log", which is longer than 20 bytes, so
    // the call fails instead of cutting the path.
    EXPECT_EQ(HANodeSyncLogPathGet(2, 1, path, 20), -1) << "does not fit";
}

// Pair status from the rows: both ONLINE gives 1. A peer missing from the file, in standby, or
// ONLINE OFFLINE gives 2. node0 OFFLINE with node1 ONLINE ONFAIL gives 3. HA off gives 4.
TEST(HaNode, PairStatus)
{
    APPROOT_REQUIRE();
    EXPECT_EQ(HAStatusGet(), 4) << "HA off";
    ha_test::ClusterUp up;
    Pair("node0\n");
    struct Row {
        const char *status_file;
        int pair;
    } rows[] = {
        {"node0: ONLINE\nnode1: ONLINE\n", 1},         {"node0: ONLINE\n", 2},  // node 1 has state 0
        {"node0: ONLINE STANDBY\nnode1: ONLINE\n", 2}, {"node0: OFFLINE\nnode1: ONLINE ONFAIL\n", 3},
        {"node0: ONLINE\nnode1: ONLINE OFFLINE\n", 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.status_file);
        approot::WriteFile("/tmp/ha/ha_node_status", r.status_file);
        EXPECT_EQ(HAStatusGet(), r.pair);
    }
    ha_test::WriteConf("host0=\"node0\"\nhost1=\"\"\n");
    unlink(HA_CONF_CACHE_PATH);
    approot::WriteFile("/tmp/ha/ha_node_status", "node0: ONLINE\n");
    // With an empty host1, a single online node gives 5 instead of the 2 that a missing line
    // gives.
    EXPECT_EQ(HAStatusGet(), 5) << "one node online, the other absent";
    // Removing the pacemaker pid file turns the answer back to 4, so that file is part of the
    // running check.
    unlink("/var/run/pacemaker.pid");
    EXPECT_EQ(HAStatusGet(), 4) << "the cluster daemons do not both run";
}

}  // namespace

namespace {

// Start stages from scripted --locate answers (the stand-in gives one answer for
// every resource asked) and from the questions asked.
TEST(HaNodeStages, StartStages)
{
    APPROOT_REQUIRE();
    EXPECT_EQ(HANodeResourcesStarted(HA_NODE_LOCAL), 0) << "HA off";
    ha_test::ClusterUp up;
    Pair("node0\n");
    approot::WriteFile("/tmp/ha/ha_node_status", "node0: ONLINE\nnode1: OFFLINE\n");
    // Only the local or remote type is accepted, and an offline remote node gives stage 0.
    EXPECT_EQ(HANodeResourcesStarted(HA_NODE_HOST0), 0) << "only local or remote";
    EXPECT_EQ(HANodeResourcesStarted(HA_NODE_REMOTE), 0) << "not online";
    const std::string fakes = "/.approot/fakes/crm_resource";
    approot::WriteFile(fakes + ".out", "resource X is running on: node0\n");
    // The scripted answer is returned for every resource asked. Here DUMMY_END runs on node0
    // (local), so only that one resource is asked and the stage is 1.
    EXPECT_EQ(HANodeResourcesStarted(HA_NODE_LOCAL), 1);
    EXPECT_EQ(approot::ReadFile(fakes + ".args"), "--resource DUMMY_END --locate\n");
    // The args file collects every question asked, so it is cleared before the next call.
    unlink((fakes + ".args").c_str());
    approot::WriteFile(fakes + ".out", "resource X is running on: node1\n");
    // When each answer names node1, all three resources are asked in this order and the result is
    // 3.
    EXPECT_EQ(HANodeResourcesStarted(HA_NODE_LOCAL), 3);
    EXPECT_EQ(approot::ReadFile(fakes + ".args"),
              "--resource DUMMY_END --locate\n--resource DUMMY_START --locate\n--resource CONF_SYNC --locate\n");
    approot::WriteFile("/var/lib/ha/ha.safemode.info", "");
    // With the safe-mode file present, stage 5 is returned even for the offline remote node; the
    // boosted variant gives the same 5.
    EXPECT_EQ(HANodeResourcesStarted(HA_NODE_REMOTE), 5) << "safe mode even when the node is offline";
    EXPECT_EQ(HANodeResourcesStartedBoosted(), 5);
}

// An online node whose name in ha.conf is refused for a command: stage 0, the
// refusal logged by the node unit, and the cluster manager never asked.
TEST(HaNodeStages, RefusedHostNameAsksNothing)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    // The peer name starts with a dash, which the node unit refuses to pass on to a command.
    ha_test::WriteConf("host0=\"node0\"\nhost1=\"-node1\"\n");
    unlink(HA_CONF_CACHE_PATH);
    ha_test::OriginalHost("node0\n");
    approot::WriteFile("/tmp/ha/ha_node_status", "node0: ONLINE\n-node1: ONLINE\n");
    // Asserting that the peer is online ensures the 0 below comes from the refused name, not from
    // an offline node.
    ASSERT_EQ(HANodeCrmStatusGet(HA_NODE_REMOTE), HA_STATUS_ONLINE);
    EXPECT_EQ(HANodeResourcesStarted(HA_NODE_REMOTE), 0);
    // An empty args file shows that the cluster manager was never run.
    EXPECT_EQ(approot::ReadFile("/.approot/fakes/crm_resource.args"), "");
    int refused = 0;
    // Exactly one error line must have the node prefix and the hostname message.
    for (const auto &line : approot::Syslog())
        if (line.severity == "err" && line.text.rfind("[HA-ERROR] node:", 0) == 0 &&
            line.text.ends_with(": Failed to get node's hostname"))
            ++refused;
    EXPECT_EQ(refused, 1);
}

}  // namespace
