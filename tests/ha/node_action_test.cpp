// Node actions and unbinding on the virtual clock: the commands in order, the
// waits with their counts and intervals, the node states changed at chosen waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "approot_fixture.h"
#include "ha_test_util.h"
#include "vant/ha.h"
#include "virtual_clock.h"

namespace {

using ha_test::Answer;
using ha_test::Calls;
using ha_test::Forget;
using ha_test::HaLines;
using ha_test::Repeat;

// Writes the node status file. Tests rewrite it at chosen waits to move a node between ONLINE and
// OFFLINE.
void NodeStatus(const std::string &text) { approot::WriteFile("/tmp/ha/ha_node_status", text); }

// This machine is node 0 of a running pair; node 1 is the remote.
void PairOnNode0(const std::string &extra = "")
{
    // host0/host1 with the original host name node0 make this machine node 0. These drbd addresses
    // go with node id 16907945 in the unbind tests; the last test swaps them.
    ha_test::WriteConf("host0=\"node0\"\nhost1=\"node1\"\ndrbd_ip0=\"169.254.1.2\"\ndrbd_ip1=\"169.254.1.1\"\n" +
                       extra);
    ha_test::OriginalHost("node0\n");
}

TEST(HaNodeOnline, OnlineRunsNothingStaysOfflineTimesOut)
{
    APPROOT_REQUIRE();
    // ClusterUp writes the HA marker and both pid files for a live child, and keeps them until the
    // test ends.
    ha_test::ClusterUp up;
    PairOnNode0();
    NodeStatus("node0: ONLINE\nnode1: ONLINE\n");
    // The virtual clock records each sleep instead of waiting, so the long timeouts run at once.
    ha_test::VirtualClock clock;
    EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
    // An already online remote runs no crm command and only logs a debug line.
    EXPECT_EQ(Calls("crm"), "");
    EXPECT_EQ(HaLines("debug", "Remote node is online"), 1);
    NodeStatus("node0: ONLINE\nnode1: OFFLINE\n");
    EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
    // An offline remote gets one clearstate, then five online commands with four 10 s waits. The
    // call still returns 1 after the timeout error.
    EXPECT_EQ(Calls("crm"), "-F node clearstate node1\n" + Repeat("node online node1\n", 5));
    EXPECT_EQ(clock.Sleeps(), std::vector<unsigned>(4, 10));
    EXPECT_EQ(HaLines("err", "node online timeout: 6"), 1);
}

// Online in attempt 3 but not 10 s later: the retry message, one extra online command.
TEST(HaNodeOnline, RetryInAttemptThree)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    PairOnNode0();
    NodeStatus("node1: OFFLINE\n");
    ha_test::VirtualClock clock;
    // The node is ONLINE during the third wait and OFFLINE again at the fourth. That logs the
    // retry and costs one more online command and one more wait than the plain timeout.
    clock.At(3, [] { NodeStatus("node1: ONLINE\n"); });
    clock.At(4, [] { NodeStatus("node1: OFFLINE\n"); });
    EXPECT_EQ(HACrmNodeOnline(HA_NODE_HOST1), 1);
    EXPECT_EQ(HaLines("notice", "node online retry: 3"), 1);
    EXPECT_EQ(Calls("crm"), "-F node clearstate node1\n" + Repeat("node online node1\n", 6));
    EXPECT_EQ(clock.Sleeps(), std::vector<unsigned>(5, 10));
    EXPECT_EQ(HaLines("err", "node online timeout: 6"), 1);
}

TEST(HaStandby, UnknownHostRunsNothing)
{
    APPROOT_REQUIRE();
    // Only host0 is configured, so there is no host1 to put on standby: nothing runs and the call
    // returns 0.
    ha_test::WriteConf("host0=\"node0\"\n");
    EXPECT_EQ(HACrmStandby(HA_NODE_HOST1), 0);
    EXPECT_EQ(Calls("crm"), "");
}

TEST(HaStandby, ResourcesGoneButLocalFailed)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    PairOnNode0();
    // Answer sets the tool's exit code and output, and Calls returns the arguments it recorded.
    // Here cibadmin exiting 0 means fail counts were found on the local node.
    Answer("crm_resource", 0, "");  // runs nowhere
    Answer("cibadmin", 0);          // fail counts found
    EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0);
    EXPECT_EQ(HaLines("err", "Local has failed CRM operation"), 1);
    EXPECT_EQ(Calls("crm"), "node standby node1\n");
    EXPECT_EQ(Calls("cibadmin"),
              "--query --local --xpath //node_state[@id=\"node0\"]//nvpair[contains(@id,\"fail-count\")]\n");
    // Without local fail counts, the same standby returns 1.
    Answer("cibadmin", 1);
    EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 1);
}

TEST(HaStandby, TimeoutLeavesTheMarker)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    PairOnNode0();
    // DUMMY_START stays on node1, so standby never completes. The standby command repeats 602
    // times around 601 one-second waits, and a final clearstate follows.
    Answer("crm_resource", 0, "resource DUMMY_START is running on: node1\n");
    // The test makes /var/lib/ha before the call; the failure marker for node1 is expected inside
    // it.
    ASSERT_EQ(approot::RunCaptured({"/bin/mkdir", "-p", "/var/lib/ha"}).status, 0);  // the HA package's folder
    ha_test::VirtualClock clock;
    EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0);
    EXPECT_EQ(clock.Sleeps(), std::vector<unsigned>(601, 1));
    EXPECT_EQ(Calls("crm"), Repeat("node standby node1\n", 602) + "-F node clearstate node1\n");
    EXPECT_TRUE(approot::Exists("/var/lib/ha/ha_standby_failed-node1"));
    EXPECT_EQ(HaLines("err", "crm standby timeout (host: node1)"), 1);
}

// DUMMY_END never runs: after the first timeout the four resources are still asked for.
TEST(HaCheckAllEnd, BothWaitsTimeOut)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    PairOnNode0();
    NodeStatus("node0: ONLINE\n");
    Answer("crm_resource", 0, "");
    Answer("cibadmin", 1);
    ha_test::VirtualClock clock;
    EXPECT_EQ(HACrmCheckAllEnd(), 0);
    // The first wait is 161 waits of 30 s for DUMMY_END, and the second is 11 more. Each wait ends
    // with its own timeout error.
    EXPECT_EQ(clock.Sleeps(), std::vector<unsigned>(161 + 11, 30));
    EXPECT_EQ(HaLines("err", "Timed out on checking DUMMY_END"), 1);
    EXPECT_EQ(HaLines("err", "Timed out on checking all end, try to online again"), 1);
    EXPECT_EQ(HaLines("debug", "Remote node is online"), 1) << "the local node is online: nothing run";
    EXPECT_EQ(Calls("crm_resource"),
              Repeat("--resource DUMMY_END --locate\n", 163) + Repeat("--resource CONF_SYNC --locate\n", 12));
}

TEST(HaCheckAllEnd, DummyEndOnTheLocalNode)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    PairOnNode0();
    Answer("crm_resource", 0, "resource DUMMY_END is running on: node0\n");
    Answer("cibadmin", 1);
    ha_test::VirtualClock clock;
    // DUMMY_END on node0 answers 1 at once, with no wait.
    EXPECT_EQ(HACrmCheckAllEnd(), 1);
    EXPECT_TRUE(clock.Sleeps().empty());
    Answer("crm_resource", 0, "resource DUMMY_END is running on: node1\n");
    EXPECT_EQ(HACrmCheckAllEnd(), 0) << "DUMMY_END and the four run on the other node";
    // Sleeps accumulate on one clock, so all 11 waits come from the second call: with DUMMY_END on
    // node1, the first wait is skipped.
    EXPECT_EQ(clock.Sleeps(), std::vector<unsigned>(11, 30)) << "only the second wait";
}

// A failed operation on the local node stops either wait at the first check
// that sees it: no wait, no online attempt.
TEST(HaCheckAllEnd, LocalFailureStopsEitherWait)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    PairOnNode0();
    NodeStatus("node0: OFFLINE\n");
    Answer("cibadmin", 0);  // fail counts on the local node
    ha_test::VirtualClock clock;
    Answer("crm_resource", 0, "");  // DUMMY_END runs nowhere: the first wait
    // DUMMY_END runs nowhere, so the call is in the first wait. One locate sees the local failure
    // and the call returns 0 without sleeping.
    EXPECT_EQ(HACrmCheckAllEnd(), 0);
    EXPECT_TRUE(clock.Sleeps().empty());
    EXPECT_EQ(Calls("crm_resource"), "--resource DUMMY_END --locate\n");
    EXPECT_EQ(HaLines("err", "Local has failed operation"), 1);
    // Forget drops crm_resource's recorded calls. From here on, only the second call's locates are
    // compared.
    Forget("crm_resource");
    Answer("crm_resource", 0, "resource DUMMY_END is running on: node1\n");  // the second wait
    EXPECT_EQ(HACrmCheckAllEnd(), 0);
    EXPECT_TRUE(clock.Sleeps().empty());
    EXPECT_EQ(Calls("crm_resource"), Repeat("--resource DUMMY_END --locate\n", 2) + "--resource CONF_SYNC --locate\n");
    EXPECT_EQ(HaLines("err", "Local has failed operation"), 2);
    EXPECT_EQ(Calls("crm"), "") << "no online attempt";
}

TEST(HaUnbind, NoRemoteStillRemovesConstraints)
{
    APPROOT_REQUIRE();
    ha_test::WriteConf("host0=\"node0\"\nhost1=\"\"\n");
    ha_test::OriginalHost("node0\n");
    Answer("cibadmin", 1);
    // With no remote, the call returns -1 and warns. The two constraints are still deleted, and no
    // message goes to crm_node.
    EXPECT_EQ(HAUnbindRemote("bye"), -1);
    EXPECT_EQ(HaLines("warning", "No remote already"), 1);
    EXPECT_EQ(HaLines("notice", "crm remove constraint: 2"), 1);
    EXPECT_NE(Calls("cibadmin").find("--delete --xpath //rsc_location[@id='RULE_SYNC_DONE']"), std::string::npos);
    EXPECT_EQ(Calls("crm_node"), "");
}

// The whole unbinding: message, offline at once, lost after two waits, the
// records gone in the second pass, then the constraints.
TEST(HaUnbind, WholeUnbinding)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    PairOnNode0();
    NodeStatus("node0: ONLINE\nnode1: OFFLINE\n");
    Answer("crm_node", 0, "1 node0 member\n2 node1 member\n");
    Answer("cibadmin", 1);
    ha_test::VirtualClock clock;
    // The remote shows as lost at the second one-second wait, reappears as a member during the
    // first 30 s pass, and is gone from the list at the next. That needs two record passes, each
    // with fence, clearstate and delete.
    clock.At(2, [] { Answer("crm_node", 0, "1 node0 member\n2 node1 lost\n"); });    // lost
    clock.At(3, [] { Answer("crm_node", 0, "1 node0 member\n2 node1 member\n"); });  // back within 30 s
    clock.At(4, [] { Answer("crm_node", 0, "1 node0 member\n"); });                  // gone for good
    EXPECT_EQ(HAUnbindRemote("bye"), 0);
    EXPECT_EQ(clock.Sleeps(), (std::vector<unsigned>{1, 1, 30, 30, 30}));
    const std::string pass = "-F node fence node1\n-F node clearstate node1\nnode delete node1\n";
    EXPECT_EQ(Calls("crm"), pass + pass);
    EXPECT_EQ(Calls("crm_node"), "--node node1 --mesg UNBIND  bye\n" + Repeat("--list\n", 3) +
                                     "-R 16907945 --force\n--list\n--list\n-R 16907945 --force\n--list\n--list\n");
    EXPECT_EQ(Calls("corosync-objctl"), Repeat("-d runtime.totem.pg.mrp.srp.members.node1\n", 2));
    std::string records = "--delete --obj_type nodes --crm_xml <node uname=\"node1\"/>\n"
                          "--delete --obj_type status --crm_xml <node_state uname=\"node1\"/>\n";
    // cibadmin's calls must begin with both passes' node and status record deletions; the
    // constraint removals come after them.
    EXPECT_EQ(Calls("cibadmin").rfind(records + records, 0), 0u);
    EXPECT_EQ(HaLines("notice", "waiting remote offline:node1:6...."), 1);
    EXPECT_EQ(HaLines("notice", "waiting remote lost:node1..."), 1);
    EXPECT_EQ(HaLines("notice", "crm remove constraint: 2"), 1);
}

// The remote never goes: each wait ends at its own count (302 checks 1 s
// apart for offline, as many for lost, then 12 passes 30 s apart), and the
// constraints are removed all the same.
TEST(HaUnbind, EveryWaitEndsAtItsCount)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    PairOnNode0();
    NodeStatus("node0: ONLINE\nnode1: ONLINE\n");
    Answer("crm_node", 0, "1 node0 member\n2 node1 member\n");
    Answer("cibadmin", 1);
    ha_test::VirtualClock clock;
    EXPECT_EQ(HAUnbindRemote("bye"), 0);
    // 301 one-second waits for offline, 301 for lost, then 11 waits of 30 s between the 12 record
    // passes.
    std::vector<unsigned> waits(301, 1);  // offline
    waits.insert(waits.end(), 301, 1);    // lost
    waits.insert(waits.end(), 11, 30);    // record passes
    EXPECT_EQ(clock.Sleeps(), waits);
    // The 302 --list calls match the lost wait's checks. Each of the 12 record passes then adds a
    // removal by node id and one more list.
    EXPECT_EQ(Calls("crm_node"), "--node node1 --mesg UNBIND  bye\n" + Repeat("--list\n", 302) +
                                     Repeat("-R 16907945 --force\n--list\n", 12));
    EXPECT_EQ(Calls("crm"), Repeat("-F node fence node1\n-F node clearstate node1\nnode delete node1\n", 12));
    EXPECT_EQ(HaLines("notice", "waiting remote offline:node1:3...."), 11) << "attempts 0, 30, ... 300";
    EXPECT_EQ(HaLines("notice", "waiting remote lost:node1..."), 11);
    EXPECT_EQ(HaLines("err", "Timed out on waiting remote offline: node1"), 1);
    EXPECT_EQ(HaLines("err", "Timed out on waiting remote lost: node1"), 1);
    EXPECT_EQ(HaLines("err", "Timed out on waiting remote info deleted: node1"), 1);
    EXPECT_EQ(HaLines("notice", "crm remove constraint: 2"), 1);
}

TEST(HaUnbind, SecondLinkAddressGivesTheOtherNodeId)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    // drbd_ip0 and drbd_ip1 are swapped relative to PairOnNode0, and the removal is expected to
    // use node id 33685161 instead of 16907945.
    ha_test::WriteConf("host0=\"node0\"\nhost1=\"node1\"\ndrbd_ip0=\"169.254.1.1\"\ndrbd_ip1=\"169.254.1.2\"\n");
    ha_test::OriginalHost("node0\n");
    NodeStatus("node1: OFFLINE\n");
    Answer("crm_node", 0, "1 node0 member\n");
    Answer("cibadmin", 1);
    ha_test::VirtualClock clock;
    EXPECT_EQ(HAUnbindRemote("x"), 0);
    EXPECT_NE(Calls("crm_node").find("-R 33685161 --force\n"), std::string::npos);
}

}  // namespace
