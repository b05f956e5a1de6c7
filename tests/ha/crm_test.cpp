// Questions to the cluster manager against recording stand-ins of its tools
// (tests/approot/fakes/recorder at the tools' paths): the exact arguments of
// each call, exit status and output to result, and the wait on the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "ha_test_util.h"
#include "vant/core/error.h"
#include "vant/ha.h"
#include "virtual_clock.h"

namespace {

using ha_test::Answer;
using ha_test::Calls;
using ha_test::Forget;
using ha_test::HaLines;
using ha_test::Repeat;

void PairOnNode0()
{
    ha_test::WriteConf("host0=\"node0\"\nhost1=\"node1\"\n");
    ha_test::OriginalHost("node0\n");
}

// Each row answers the next cibadmin call with exit_code and compares the query's return with
// result. A null args skips the call check, and an empty args requires that cibadmin was not run
// at all. The managed query is inverted: a match on is-managed "false" (exit 0) returns 0, while
// exit 6 returns 1. The epoch bump passes the exit status through, so 3 gives 3.
TEST(HaCrm, XPathQueries)
{
    APPROOT_REQUIRE();
    ha_test::HaOn();
    PairOnNode0();
    approot::WriteFile("/tmp/ha/ha_node_status", "node0: ONLINE\nnode1: ONLINE\n");
    struct Row {
        const char *name;
        std::function<int()> query;
        int exit_code, result;
        const char *args;
    } rows[] = {
        {.name = "managed, matched",
         .query = [] { return HACrmIsResourceManaged("DRBD"); },
         .exit_code = 0,
         .result = 0,
         .args = "-Ql --xpath //nvpair[@id=\"DRBD-meta_attributes-is-managed\" and @name=\"is-managed\" and "
                 "@value=\"false\"]"},
        {.name = "managed, not matched",
         .query = [] { return HACrmIsResourceManaged("DRBD"); },
         .exit_code = 6,
         .result = 1,
         .args = nullptr},
        {.name = "ip unmanaged",
         .query = [] { return HACrmIsIpUnmanaged(); },
         .exit_code = 0,
         .result = 1,
         .args = "-Ql --xpath //nvpair[@id=\"IP-meta_attributes-is-managed\" and @name=\"is-managed\" and "
                 "@value=\"false\"]"},
        {.name = "target role",
         .query = [] { return HACrmHasTargetRole("INFO_SET"); },
         .exit_code = 0,
         .result = 1,
         .args = "-Ql --xpath //nvpair[@id=\"INFO_SET-meta_attributes-target-role\" and @name=\"target-role\"]"},
        {.name = "location",
         .query = [] { return HACrmLocationExists("cli-prefer-DUMMY_START"); },
         .exit_code = 0,
         .result = 1,
         .args = "-Ql --xpath //rsc_location[@id='cli-prefer-DUMMY_START']"},
        {.name = "location absent",
         .query = [] { return HACrmLocationExists("cli-prefer-DUMMY_START"); },
         .exit_code = 1,
         .result = 0,
         .args = nullptr},
        {.name = "node exists",
         .query = [] { return HACrmIsNodeExist(HA_NODE_REMOTE); },
         .exit_code = 0,
         .result = 1,
         .args = "--query --local --xpath //node[@id=\"node1\"]"},
        {.name = "failed ops",
         .query = [] { return HACrmHasFailedOps(HA_NODE_LOCAL); },
         .exit_code = 0,
         .result = 1,
         .args = "--query --local --xpath //node_state[@id=\"node0\"]//nvpair[contains(@id,\"fail-count\")]"},
        {.name = "constraint",
         .query = [] { return HACrmConstraintExists(HA_NODE_HOST1, HA_RULE_SB); },
         .exit_code = 0,
         .result = 1,
         .args = "--query --xpath //rsc_location[@id=\"RULE_SB_node1\" and @node=\"node1\"]"},
        {.name = "rule query",
         .query = [] { return HACrmRuleQuery(HA_NODE_HOST0); },
         .exit_code = 0,
         .result = 1,
         .args = "--query --local --xpath //rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_SPACE_SYNC\" or "
                 "@id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or @id=\"RULE_PING_SERVER\" or "
                 "@id=\"RULE_VER_MISMATCH\" or @id=\"RULE_SB_node0\") and (@node=\"node0\")]"},
        {.name = "epoch",
         .query = [] { return HACrmBumpAdminEpoch(); },
         .exit_code = 3,
         .result = 3,
         .args = "--modify --xml-text <cib admin_epoch=\"admin_epoch++\"/>"},
        {.name = "unknown node type",
         .query = [] { return HACrmIsNodeExist(7); },
         .exit_code = 0,
         .result = 0,
         .args = ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Forget clears what earlier rows recorded, so Calls shows only this row's command line.
        Forget("cibadmin");
        Answer("cibadmin", r.exit_code);
        EXPECT_EQ(r.query(), r.result);
        if (r.args) {
            // The recorder writes one line per call, so one call with args shows up as args plus a
            // newline.
            EXPECT_EQ(Calls("cibadmin"), *r.args ? std::string(r.args) + "\n" : "");
        }
    }
    // The log is counted only after every row has run, so each message must appear exactly once
    // across the whole table.
    EXPECT_EQ(HaLines("info", "Query node existence with XPath: //node[@id=\"node1\"]"), 1);
    EXPECT_EQ(HaLines("debug", "HACrmIsNodeExist: 2"), 1);
    EXPECT_EQ(HaLines("info", "Query failed operations with XPath: "), 1);
}

// With cibadmin unlinked, each query reads as "nothing found". Managed gives 1, unmanaged 0 and
// location 0, while the epoch bump returns the runner's status unchanged.
TEST(HaCrm, MissingToolAnswersNothingFound)
{
    APPROOT_REQUIRE();
    unlink(HA_CRM_BIN "/cibadmin");
    EXPECT_EQ(HACrmIsResourceManaged("IP"), 1);
    EXPECT_EQ(HACrmIsIpUnmanaged(), 0);
    EXPECT_EQ(HACrmLocationExists("cli-standby-DUMMY_START"), 0);
    EXPECT_EQ(HACrmBumpAdminEpoch(), 255) << "the core's runner: a program that cannot be run ends with 255";
}

// Rule numbers 0 to 6 map to fixed ids, and only rule 5 appends the host, as RULE_SB_<host>. A
// rule outside that range, or rule 5 without a host, returns 0 and leaves the buffer as it was. A
// host given for another rule is ignored.
TEST(HaCrm, RuleIds)
{
    struct Row {
        int rule;
        const char *host, *id;
    } rows[] = {{.rule = 0, .host = nullptr, .id = "RULE_SYNC_DONE"},
                {.rule = 4, .host = "x", .id = "RULE_PING_SERVER"},
                {.rule = 5, .host = "node1", .id = "RULE_SB_node1"},
                {.rule = 6, .host = nullptr, .id = "RULE_VER_MISMATCH"},
                {.rule = 5, .host = nullptr, .id = nullptr},
                {.rule = 7, .host = "x", .id = nullptr},
                {.rule = -1, .host = "x", .id = nullptr}};
    for (const Row &r : rows) {
        // The buffer is pre-filled so a failing call can be shown not to write to it.
        char id[1024] = "untouched";
        EXPECT_EQ(HACrmRuleIdGet(id, r.rule, r.host), r.id ? 1 : 0) << r.rule;
        EXPECT_STREQ(id, r.id ? r.id : "untouched");
    }
    char id[1024];
    // "RULE_SB_" is 8 characters, plus 1020 of 'h', plus the terminator, gives 1029 bytes, which
    // is more than the 1024-byte buffer, so the call returns 0.
    EXPECT_EQ(HACrmRuleIdGet(id, 5, std::string(1020, 'h').c_str()), 0) << "does not fit";
    EXPECT_EQ(HACrmStub0(), 0);
    EXPECT_EQ(HACrmStub1(), -1);
    EXPECT_EQ(HACrmStub2(), -1);
}

TEST(HaCrm, ResourceLocations)
{
    APPROOT_REQUIRE();
    // Before ClusterUp the cluster reads as not running: the call returns 0 and crm_resource is
    // never run.
    EXPECT_EQ(HACrmResourceLocate(nullptr, "IP"), 0) << "cluster not running";
    EXPECT_EQ(Calls("crm_resource"), "");
    // ClusterUp lasts to the end of the test, so every row below runs with the cluster up.
    ha_test::ClusterUp up;
    // Each output line after the colon names a node, and a null host accepts any node. Words after
    // the node name, such as "Master", still match. Surrounding spaces and quotes are stripped,
    // and lines without a colon are skipped. Exit 234 is treated like success and its output is
    // parsed. Exit 1 fails with an error logged, even when the output names the host. The last row
    // lists no node name, so it returns 0 even with a null host.
    struct Row {
        int exit_code;
        const char *out, *host;
        int result;
        bool message;
    } rows[] = {
        {.exit_code = 0, .out = "resource IP is running on: node0\n", .host = "node0", .result = 1, .message = false},
        {.exit_code = 0, .out = "resource IP is running on: node0\n", .host = "node1", .result = 0, .message = false},
        {.exit_code = 0,
         .out = "resource IP is running on: node1 Master\n",
         .host = nullptr,
         .result = 1,
         .message = false},
        {.exit_code = 0,
         .out = "resource IP is running on: node1 Master\n",
         .host = "node1",
         .result = 1,
         .message = false},
        {.exit_code = 0,
         .out = "  \"resource IP is running on: node0\"  \nno colon here\n",
         .host = "node0",
         .result = 1,
         .message = false},
        {.exit_code = 234, .out = "", .host = nullptr, .result = 0, .message = false},
        {.exit_code = 234, .out = "resource IP is running on: node0\n", .host = "node0", .result = 1, .message = false},
        {.exit_code = 1, .out = "resource IP is running on: node0\n", .host = "node0", .result = 0, .message = true},
        {.exit_code = 0,
         .out = "resource IP is running on:\nresource IP is running on: \n",
         .host = nullptr,
         .result = 0,
         .message = false},
    };
    // HaLines counts the whole log, so the expected number of error lines builds up row by row.
    int messages = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.out) + " exit " + std::to_string(r.exit_code));
        Forget("crm_resource");
        Answer("crm_resource", r.exit_code, r.out);
        EXPECT_EQ(HACrmResourceLocate(r.host, "IP"), r.result);
        EXPECT_EQ(Calls("crm_resource"), "--resource IP --locate\n");
        messages += r.message;
        EXPECT_EQ(HaLines("err", "Failed to get resource location of IP"), messages);
    }
    // The recorder still gives the last row's output, which names no node, so DRBD reads as not
    // running.
    EXPECT_EQ(HACrmResourceIsRunning("DRBD"), 0);
    // The error state is reset first, so the checks that follow see only what the null resource
    // name sets.
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(HACrmResourceLocate("node0", nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_STREQ(VLIBCErrGetFile(), "libcrm");
}

// Only lines with exactly a number, a name and "member" count. "lost", an extra field, a double
// space and the blank line are all skipped, which leaves node0 and node4. The set is replaced, not
// merged, so "old" is removed.
TEST(HaCrm, NodeList)
{
    APPROOT_REQUIRE();
    std::set<std::string> nodes = {"old"};
    Answer("crm_node", 0, "1 node0 member\n2 node1 lost\n3 node2 member extra\n4  node3 member\n\n5 node4 member\n");
    EXPECT_EQ(HACrmNodeListGet(&nodes), 2);
    EXPECT_EQ(nodes, (std::set<std::string>{"node0", "node4"}));
    EXPECT_EQ(Calls("crm_node"), "--list\n");
    Answer("crm_node", 1, "1 node9 member\n");
    // On a failed or missing crm_node the call returns -1 and leaves the caller's set as it was.
    EXPECT_EQ(HACrmNodeListGet(&nodes), -1);
    EXPECT_EQ(nodes, (std::set<std::string>{"node0", "node4"})) << "kept on failure";
    unlink(HA_CRM_BIN "/crm_node");
    EXPECT_EQ(HACrmNodeListGet(&nodes), -1);
}

// Ignores the id it is passed; the check turns true as soon as the marker file exists.
int CheckCount(const char *) { return approot::Exists("/tmp/check.yes") ? 1 : 0; }

// Each attempt runs argv and then the check. A check that is never true gives five runs with four
// 3-second virtual sleeps between them, then a return of 0 and one timeout error in the log.
TEST(HaCrm, WaitCheckOnTheVirtualClock)
{
    APPROOT_REQUIRE();
    std::string tool = HA_CRM_BIN "/crm";
    char *argv[] = {tool.data(), const_cast<char *>("configure"), const_cast<char *>("delete"),
                    const_cast<char *>("cli-standby-DUMMY_START"), nullptr};
    {
        ha_test::VirtualClock clock;
        EXPECT_EQ(HACrmWaitCheck("cli-standby-DUMMY_START", CheckCount, 1, argv), 0);
        EXPECT_EQ(clock.Sleeps(), std::vector<unsigned>(4, 3));
    }
    std::string once = "configure delete cli-standby-DUMMY_START\n", five;
    for (int i = 0; i < 5; ++i)
        five += once;
    EXPECT_EQ(Calls("crm"), five);
    EXPECT_EQ(HaLines("err", "check cli-standby-DUMMY_START timeout"), 1);
    Forget("crm");
    {
        ha_test::VirtualClock clock;
        // Here the check first holds on the third attempt, after two 3-second sleeps (6 virtual
        // seconds), and the wait returns 1.
        clock.At(2, [] { approot::WriteFile("/tmp/check.yes", ""); });
        EXPECT_EQ(HACrmWaitCheck("x", CheckCount, 1, argv), 1);
        EXPECT_EQ(clock.Elapsed(), 6u);
    }
    EXPECT_EQ(Calls("crm"), once + once + once) << "the command runs again in every attempt";
}

}  // namespace

namespace {

// flock -n fails at once if another process holds the lock. A zero status shows the change being
// tested released the crm operation lock before returning.
bool CrmLockFree()
{
    return approot::RunCaptured({"/usr/bin/flock", "-n", "/tmp/ha/.ha.crm_operation.lock", "true"}).status == 0;
}

// cibadmin answers "not found" to every query: each clean-state step ends at its first check.
TEST(HaCrmChange, CleanStateStepsInOrder)
{
    APPROOT_REQUIRE();
    Answer("cibadmin", 1);
    ha_test::VirtualClock clock;
    // The steps run in a fixed order: the two crm deletes of the cli constraints first, then the
    // four target-role removals, then DRBD is-managed. Each command is followed by its cibadmin
    // check, which shows up as the interleaved query lines.
    EXPECT_EQ(HACrmCleanState(), 0);
    EXPECT_TRUE(clock.Sleeps().empty());
    EXPECT_EQ(Calls("crm"), "configure delete cli-standby-DUMMY_START\nconfigure delete cli-prefer-DUMMY_START\n");
    EXPECT_EQ(Calls("crm_resource"), "--resource INFO_SET --delete-parameter target-role --meta\n"
                                     "--resource CONF_SYNC --delete-parameter target-role --meta\n"
                                     "--resource CHECKPOINT_LAST --delete-parameter target-role --meta\n"
                                     "--resource DRBD --delete-parameter target-role --meta\n"
                                     "--resource DRBD --delete-parameter is-managed --meta\n");
    EXPECT_EQ(Calls("cibadmin"),
              "-Ql --xpath //rsc_location[@id='cli-standby-DUMMY_START']\n"
              "-Ql --xpath //rsc_location[@id='cli-prefer-DUMMY_START']\n"
              "-Ql --xpath //nvpair[@id=\"INFO_SET-meta_attributes-target-role\" and @name=\"target-role\"]\n"
              "-Ql --xpath //nvpair[@id=\"CONF_SYNC-meta_attributes-target-role\" and @name=\"target-role\"]\n"
              "-Ql --xpath //nvpair[@id=\"CHECKPOINT_LAST-meta_attributes-target-role\" and @name=\"target-role\"]\n"
              "-Ql --xpath //nvpair[@id=\"DRBD-meta_attributes-target-role\" and @name=\"target-role\"]\n"
              "-Ql --xpath //nvpair[@id=\"DRBD-meta_attributes-is-managed\" and @name=\"is-managed\" and "
              "@value=\"false\"]\n");
    EXPECT_TRUE(CrmLockFree());
}

TEST(HaCrmChange, Constraints)
{
    APPROOT_REQUIRE();
    PairOnNode0();
    Answer("cibadmin", 0);  // every location "exists"
    ha_test::VirtualClock clock;
    // A first argument of 1 adds the rule. It creates an rsc_location for DUMMY_START with score
    // -INFINITY on the remote node (node1, given PairOnNode0). The single existence check
    // succeeds, so there is no sleep.
    EXPECT_EQ(HACrmSetConstraint(1, HA_NODE_REMOTE, HA_RULE_SB), 0);
    EXPECT_EQ(Calls("cibadmin"),
              "--create -X <configuration ><constraints ><rsc_location id=\"RULE_SB_node1\" node=\"node1\" "
              "rsc=\"DUMMY_START\" score=\"-INFINITY\"/></constraints></configuration>\n"
              "-Ql --xpath //rsc_location[@id='RULE_SB_node1']\n");
    EXPECT_EQ(HaLines("info", "Add constraint RULE_SB_node1 on node node1"), 1);
    Forget("cibadmin");
    Answer("cibadmin", 1);  // and now none does
    // Removal deletes each of the seven rule ids in rule-number order, which puts RULE_SB_node0
    // (rule 5) before RULE_VER_MISMATCH (rule 6). Each delete is followed by one absence check,
    // which passes at once because cibadmin exits 1.
    EXPECT_EQ(HACrmRemoveConstraint(HA_NODE_LOCAL), 0);
    std::string expected;
    for (const char *id : {"RULE_SYNC_DONE", "RULE_SPACE_SYNC", "RULE_SERV_FAIL", "RULE_MEMSIZE", "RULE_PING_SERVER",
                           "RULE_SB_node0", "RULE_VER_MISMATCH"})
        expected += std::string("--delete --xpath //rsc_location[@id='") + id + "']\n" +
                    "-Ql --xpath //rsc_location[@id='" + id + "']\n";
    EXPECT_EQ(Calls("cibadmin"), expected);
    EXPECT_EQ(HaLines("notice", "crm remove constraint: 1"), 1);
    EXPECT_TRUE(clock.Sleeps().empty());
    // Without a host name: a removal by id alone still works, a node's own rule does not.
    ha_test::WriteConf("host0=\"\"\nhost1=\"\"\n");
    // Removing the cache makes the empty host names in the rewritten config take effect.
    unlink(HA_CONF_CACHE_PATH);
    EXPECT_EQ(HACrmSetConstraint(0, HA_NODE_HOST1, HA_RULE_SYNC_DONE), 0);
    // Removing RULE_SB and adding RULE_MEMSIZE both need the node's name. Each fails with -1 and
    // logs once, which gives the count of 2.
    EXPECT_EQ(HACrmSetConstraint(0, HA_NODE_HOST1, HA_RULE_SB), -1);
    EXPECT_EQ(HACrmSetConstraint(1, HA_NODE_HOST1, HA_RULE_MEMSIZE), -1);
    EXPECT_EQ(HaLines("err", "Failed to get host name of node type 4"), 2);
    EXPECT_TRUE(CrmLockFree());
}

// Restart of the IP address: unmanaged, stopped, started, managed again; the
// managed check never comes true here, so that wait times out on the clock.
TEST(HaCrmChange, RestartIp)
{
    // The manage wait that follows never sees "managed", so it repeats the manage command five
    // times.
    APPROOT_REQUIRE();
    Answer("cibadmin", 0);  // is-managed "false" matched: unmanaged
    {
        ha_test::VirtualClock clock;
        EXPECT_EQ(HACrmRestartIp(), 0);
        EXPECT_EQ(clock.Sleeps(), std::vector<unsigned>(4, 3));
    }
    const std::string unmanage = "--resource IP --set-parameter is-managed --meta --parameter-value false\n";
    const std::string manage = "--resource IP --set-parameter is-managed --meta --parameter-value true\n";
    // The unmanage check succeeds on its first try and runs crm_resource once. The manage step
    // then reruns its command in each of the five attempts.
    EXPECT_EQ(Calls("crm_resource"), unmanage + Repeat(manage, 5));
    EXPECT_EQ(Calls("IPaddr2"), "stop\nstart\n");
    EXPECT_EQ(HaLines("notice", "HA crm unmanage IP"), 1);
    EXPECT_EQ(HaLines("notice", "HA crm manage IP"), 1);
    EXPECT_EQ(HaLines("err", "check IP timeout"), 1);
    Forget("crm_resource");
    Forget("IPaddr2");
    // A failing stop ends the restart at once: start is not run, and the IP is never set managed
    // again.
    Answer("IPaddr2", 1);
    EXPECT_EQ(HACrmRestartIp(), -1);
    EXPECT_EQ(HaLines("err", "Failed to stop ip"), 1);
    EXPECT_EQ(Calls("IPaddr2"), "stop\n");
    EXPECT_EQ(Calls("crm_resource"), unmanage) << "left unmanaged";
    unlink(HA_IPADDR2_AGENT);
    // HAIpResourceRun(1) runs the agent with "stop" and HAIpResourceRun(0) with "start". With no
    // agent file it returns 0.
    EXPECT_EQ(HAIpResourceRun(0), 0) << "a missing agent";
    EXPECT_TRUE(CrmLockFree());
}

TEST(HaCrmChange, InterfaceSettingsAndRestart)
{
    APPROOT_REQUIRE();
    // With cibadmin exiting 1, the IP reads as managed.
    Answer("cibadmin", 1);  // managed: the manage wait ends at once; the unmanage one waits
    ha_test::WriteConf("ha_bond_if1=\"bond1\"\nha_bond_if_enabled1=\"true\"\n");
    // While HA is off the call only logs an error and returns -1, before touching the config.
    EXPECT_EQ(HAConfIfEnabledSet("bond1", "10.9.9.9", "255.0.0.0", 0), -1);
    EXPECT_EQ(HaLines("err", "ha not runnign"), 1);
    ha_test::HaOn();
    ha_test::VirtualClock clock;
    // For an existing bond entry with enable 0, the call rewrites only its enabled key to "false"
    // and restarts the IP agent with stop, then start.
    EXPECT_EQ(HAConfIfEnabledSet("bond1", "10.9.9.9", "255.0.0.0", 0), 0);
    EXPECT_EQ(ha_test::Conf(), "ha_bond_if1=\"bond1\"\nha_bond_if_enabled1=\"false\"\n");
    EXPECT_EQ(Calls("IPaddr2"), "stop\nstart\n");
    // An interface not yet in the config gets four new keys, in interface, ip, netmask, enabled
    // order. The index matches the number in the name, as with eth2 writing keys ending in 2.
    EXPECT_EQ(HAConfIfEnabledSet("eth2", "10.2.2.2", "255.255.0.0", 1), 0);
    EXPECT_EQ(ha_test::Conf(), "ha_bond_if1=\"bond1\"\nha_bond_if_enabled1=\"false\"\nha_if2=\"eth2\"\n"
                               "ha_ip2=\"10.2.2.2\"\nha_netmask2=\"255.255.0.0\"\nha_if_enabled2=\"true\"\n");
    EXPECT_EQ(HAConfIfEnabledSet("wlan0", "1", "2", 1), -1);
    EXPECT_EQ(HaLines("err", "Failed to parse interface wlan0"), 1);
    // A key that cannot be written: every write and the restart still happen, then -1.
    Forget("IPaddr2");
    // Making the package's config tree read-only makes each key write fail, while the IP restart
    // still runs.
    auto ro = approot::ScopedMount::ReadOnly("/usr/vant/etc/packages/Twinfold");
    ASSERT_TRUE(ro.ok());
    EXPECT_EQ(HAConfIfEnabledSet("ovs_eth3", "10.3.3.3", "255.0.0.0", 1), -1);
    EXPECT_EQ(HaLines("err", "Failed to set config:30. idx:3."), 1);
    EXPECT_EQ(HaLines("err", "Failed to set config:33. idx:3."), 1);
    EXPECT_EQ(Calls("IPaddr2"), "stop\nstart\n");
}

}  // namespace

namespace {

// The agent runs with exactly OCF_ROOT in its environment, outside the core's runner.
TEST(HaCrmChange, AgentEnvironment)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(approot::WriteFile(HA_IPADDR2_AGENT,
                                   "#!/bin/sh\ntr '\\0' '\\n' < /proc/$$/environ > /tmp/agent.env\n"
                                   "echo \"$1\" >> /tmp/agent.args\n",
                                   0755));
    // The marker set in the test's environment must not reach the agent, which shows that only
    // OCF_ROOT is passed.
    setenv("HA_TEST_MARK", "1", 1);
    EXPECT_EQ(HAIpResourceRun(1), 1);
    EXPECT_EQ(HAIpResourceRun(0), 1);
    unsetenv("HA_TEST_MARK");
    EXPECT_EQ(approot::ReadFile("/tmp/agent.env"), "OCF_ROOT=/var/packages/Twinfold/target/lib/ocf\n");
    EXPECT_EQ(approot::ReadFile("/tmp/agent.args"), "stop\nstart\n");
}

}  // namespace
