// The cluster-manager operations against the cluster stand-in at every tool
// path (tests/approot/fakes/cluster): exact argument vectors and the runner
// that started them (working directory and environment), exit status to
// result, the cluster-operation lock during each change, and waits that
// converge on the stand-in's state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "ha_test_util.h"
#include "vant/ha.h"
#include "vant_test/emulated.h"
#include "virtual_clock.h"

namespace {

// kDir is the folder the cluster tools share with the tests: their rules file, the two call logs
// and a state folder. Each state file is named by kind and subject ("constraint.", "role.",
// "location.", "managed." plus a name) and lists one value per line. kBin is where the tool
// binaries are unlinked to make them missing.
const std::string kDir = "/.approot/fakes/";
const std::string kState = kDir + "state/";
const std::string kBin = "/var/packages/Twinfold/target/usr/bin/";

// Rules overwrites cluster.rules whole, so every call drops the rules set before it. State and
// HasState act on the files under kState.
void State(const std::string &name, const std::string &content) { approot::WriteFile(kState + name, content); }
bool HasState(const std::string &name) { return approot::Exists(kState + name); }
void Rules(const std::string &text) { approot::WriteFile(kDir + "cluster.rules", text); }

// Splits the file at newlines without keeping them, with no empty entry after a final newline. The
// tests expect a file that was never written to give no lines.
std::vector<std::string> Lines(const std::string &file)
{
    std::vector<std::string> lines;
    std::istringstream in(approot::ReadFile(kDir + file));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
// Each call: the tool, then its arguments, TAB-separated.
std::vector<std::string> Calls() { return Lines("cluster.calls"); }
// Each call's tool, working directory, environment names, lock state (and the agent's values).
std::vector<std::string> Contexts() { return Lines("cluster.context"); }
// Removes both logs so that Calls and Contexts show only the calls made after this point. Each
// test calls it right before the operation it checks. unlink on a log that is already gone does no
// harm.
void Forget()
{
    unlink((kDir + "cluster.calls").c_str());
    unlink((kDir + "cluster.context").c_str());
}
// Returns the 0-based index-th TAB-separated field by reading fields up to it. For example,
// Field("a\tb\tc", 1) is "b". Past the last field, getline fails and leaves the string empty, so
// Field("a\tb", 5) is "".
std::string Field(const std::string &line, int index)
{
    std::istringstream in(line);
    std::string field;
    for (int i = 0; i <= index && std::getline(in, field, '\t'); ++i) {
    }
    return field;
}

// This machine is node 0 of a pair (ha.conf as given) whose node status file is status.
void PairOnNode0(const std::string &status = "", const std::string &conf = "host0=\"node0\"\nhost1=\"node1\"\n")
{
    ha_test::WriteConf(conf);
    ha_test::OriginalHost("node0\n");
    if (!status.empty())
        approot::WriteFile("/tmp/ha/ha_node_status", status);
}

// The runner of a call as the tool saw it. The test runs in /tmp with a
// variable of its own: the core's tool runner starts in / with PATH alone,
// VLIBCProcExecv and the popen functions keep both, the agent has OCF_ROOT alone.
std::string Runner(const std::string &context)
{
    const std::string cwd = Field(context, 1), names = Field(context, 2);
    if (cwd == "/" && names == "PATH")
        return "tool";
    if (cwd == "/tmp" && names == "OCF_ROOT")
        return "agent";
    if (cwd == "/tmp" && (" " + names + " ").find(" HA_TEST_MARK ") != std::string::npos)
        return "inherited";
    return "? " + context;
}

// Makes the test process run in /tmp with HA_TEST_MARK set for as long as the object lives. A
// child that keeps the parent's directory and environment then shows as "inherited", while the
// core's tool runner (/ with PATH) and the agent stay apart. The destructor puts both back.
class InTmpWithMark {
  public:
    InTmpWithMark()
    {
        EXPECT_EQ(chdir("/tmp"), 0);
        setenv("HA_TEST_MARK", "1", 1);
    }
    ~InTmpWithMark()
    {
        unsetenv("HA_TEST_MARK");
        EXPECT_EQ(chdir("/"), 0);
    }
};

// The check that clean state runs after deleting DRBD's is-managed attribute. It is the same XPath
// as the "is managed" query.
const char kManagedXPath[] =
    "//nvpair[@id=\"DRBD-meta_attributes-is-managed\" and @name=\"is-managed\" and @value=\"false\"]";

// Operation -> exact call and runner; the tool's exit -> result; the result
// when the tool is missing.
TEST(HaCluster, OperationTable)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    PairOnNode0("node0: ONLINE\nnode1: ONLINE\n");
    // locate.out and nodes.out are the output files that the rule hands to crm_resource and
    // crm_node. node1 is "lost" in nodes.out, so the node list holds the two members, node0 and
    // node2.
    approot::WriteFile("/tmp/locate.out", "resource DRBD is running on: node0\n");
    approot::WriteFile("/tmp/nodes.out", "1 node0 member\n2 node1 lost\n3 node2 member\n");
    // Each row is run twice: the tool exits with exit_a and the operation must return result_a,
    // then with exit_b and result_b. missing is the result once every tool file is unlinked. call
    // is the single call logged, with tool and arguments TAB-separated.
    struct Row {
        const char *name;
        std::function<int()> op;
        const char *call;    // tool TAB arguments
        const char *runner;  // tool, inherited, agent
        int exit_a, result_a, exit_b, result_b, missing;
    } rows[] = {
        {.name = "is managed",
         .op = [] { return HACrmIsResourceManaged("DRBD"); },
         .call =
             "cibadmin\t-Ql\t--xpath\t//nvpair[@id=\"DRBD-meta_attributes-is-managed\" and @name=\"is-managed\" and "
             "@value=\"false\"]",
         .runner = "inherited",
         .exit_a = 0,
         .result_a = 0,
         .exit_b = 105,
         .result_b = 1,
         .missing = 1},
        {.name = "ip unmanaged",
         .op = [] { return HACrmIsIpUnmanaged(); },
         .call = "cibadmin\t-Ql\t--xpath\t//nvpair[@id=\"IP-meta_attributes-is-managed\" and @name=\"is-managed\" and "
                 "@value=\"false\"]",
         .runner = "inherited",
         .exit_a = 0,
         .result_a = 1,
         .exit_b = 105,
         .result_b = 0,
         .missing = 0},
        {.name = "target role",
         .op = [] { return HACrmHasTargetRole("CONF_SYNC"); },
         .call = "cibadmin\t-Ql\t--xpath\t//nvpair[@id=\"CONF_SYNC-meta_attributes-target-role\" and "
                 "@name=\"target-role\"]",
         .runner = "inherited",
         .exit_a = 0,
         .result_a = 1,
         .exit_b = 105,
         .result_b = 0,
         .missing = 0},
        {.name = "location",
         .op = [] { return HACrmLocationExists("cli-standby-DUMMY_START"); },
         .call = "cibadmin\t-Ql\t--xpath\t//rsc_location[@id='cli-standby-DUMMY_START']",
         .runner = "tool",
         .exit_a = 0,
         .result_a = 1,
         .exit_b = 105,
         .result_b = 0,
         .missing = 0},
        {.name = "constraint",
         .op = [] { return HACrmConstraintExists(HA_NODE_REMOTE, HA_RULE_PING_SERVER); },
         .call = "cibadmin\t--query\t--xpath\t//rsc_location[@id=\"RULE_PING_SERVER\" and @node=\"node1\"]",
         .runner = "inherited",
         .exit_a = 0,
         .result_a = 1,
         .exit_b = 105,
         .result_b = 0,
         .missing = 0},
        {.name = "rule query",
         .op = [] { return HACrmRuleQuery(HA_NODE_HOST1); },
         .call =
             "cibadmin\t--query\t--local\t--xpath\t//rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_SPACE_SYNC\" "
             "or "
             "@id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or @id=\"RULE_PING_SERVER\" or @id=\"RULE_VER_MISMATCH\" "
             "or @id=\"RULE_SB_node1\") and (@node=\"node1\")]",
         .runner = "tool",
         .exit_a = 0,
         .result_a = 1,
         .exit_b = 105,
         .result_b = 0,
         .missing = 0},
        {.name = "node exists",
         .op = [] { return HACrmIsNodeExist(HA_NODE_LOCAL); },
         .call = "cibadmin\t--query\t--local\t--xpath\t//node[@id=\"node0\"]",
         .runner = "inherited",
         .exit_a = 0,
         .result_a = 1,
         .exit_b = 105,
         .result_b = 0,
         .missing = 0},
        {.name = "failed ops",
         .op = [] { return HACrmHasFailedOps(HA_NODE_REMOTE); },
         .call =
             "cibadmin\t--query\t--local\t--xpath\t//node_state[@id=\"node1\"]//nvpair[contains(@id,\"fail-count\")]",
         .runner = "inherited",
         .exit_a = 0,
         .result_a = 1,
         .exit_b = 105,
         .result_b = 0,
         .missing = 0},
        {.name = "admin epoch",
         .op = [] { return HACrmBumpAdminEpoch(); },
         .call = "cibadmin\t--modify\t--xml-text\t<cib admin_epoch=\"admin_epoch++\"/>",
         .runner = "tool",
         .exit_a = 0,
         .result_a = 0,
         .exit_b = 7,
         .result_b = 7,
         .missing = 255},
        {.name = "locate",
         .op = [] { return HACrmResourceLocate("node0", "DRBD"); },
         .call = "crm_resource\t--resource\tDRBD\t--locate",
         .runner = "inherited",
         .exit_a = 0,
         .result_a = 1,
         .exit_b = 1,
         .result_b = 0,
         .missing = 0},
        {.name = "locate 234",
         .op = [] { return HACrmResourceIsRunning("DRBD"); },
         .call = "crm_resource\t--resource\tDRBD\t--locate",
         .runner = "inherited",
         .exit_a = 234,
         .result_a = 1,
         .exit_b = 2,
         .result_b = 0,
         .missing = 0},
        {.name = "node list",
         .op =
             [] {
                 std::set<std::string> nodes{"kept"};
                 int n = HACrmNodeListGet(&nodes);
                 return n == 2 && nodes == std::set<std::string>{"node0", "node2"} ? 2 : n;
             },
         .call = "crm_node\t--list",
         .runner = "inherited",
         .exit_a = 0,
         .result_a = 2,
         .exit_b = 1,
         .result_b = -1,
         .missing = -1},
        {.name = "agent stop",
         .op = [] { return HAIpResourceRun(1); },
         .call = "IPaddr2\tstop",
         .runner = "agent",
         .exit_a = 0,
         .result_a = 1,
         .exit_b = 1,
         .result_b = 0,
         .missing = 0},
        {.name = "agent start",
         .op = [] { return HAIpResourceRun(0); },
         .call = "IPaddr2\tstart",
         .runner = "agent",
         .exit_a = 0,
         .result_a = 1,
         .exit_b = 7,
         .result_b = 0,
         .missing = 0},
    };
    // Made after the table and before the loop, because the operations run only in the loop and
    // must see /tmp and the mark.
    InTmpWithMark where;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string tool = Field(r.call, 0);
        // The rule line is TAB-separated: tool, argument pattern ("*" matches any), exit code,
        // then output file or "-" for none. Only the two tools whose output is parsed get an
        // output file.
        const std::string out = tool == "crm_node"       ? "/tmp/nodes.out"
                                : tool == "crm_resource" ? "/tmp/locate.out"
                                                         : "-";
        // Forget before each run leaves room for exactly one call and one context line, which the
        // checks below demand.
        for (auto [code, result] : {std::pair{r.exit_a, r.result_a}, std::pair{r.exit_b, r.result_b}}) {
            Forget();
            Rules(tool + "\t*\t" + std::to_string(code) + "\t" + out + "\n");
            EXPECT_EQ(r.op(), result) << "exit " << code;
            EXPECT_EQ(Calls(), std::vector<std::string>{r.call});
            // ASSERT rather than EXPECT, so that Contexts()[0] is never read from an empty vector.
            ASSERT_EQ(Contexts().size(), 1u);
            EXPECT_EQ(Runner(Contexts()[0]), r.runner);
        }
    }
    // The same operations with every tool gone.
    for (const char *tool : {"cibadmin", "crm_resource", "crm_node"})
        ASSERT_EQ(unlink((kBin + tool).c_str()), 0);
    ASSERT_EQ(unlink(HA_IPADDR2_AGENT), 0);
    Forget();
    for (const Row &r : rows)
        EXPECT_EQ(r.op(), r.missing) << r.name << ", tool missing";
    EXPECT_TRUE(Calls().empty());
}

// Queries run without the cluster-operation lock; every change runs its tools
// with it held and lets go of it; the state converges without a wait.
TEST(HaCluster, LockHeldDuringEachChangeAndFreeAfter)
{
    APPROOT_REQUIRE();
    PairOnNode0();
    ha_test::VirtualClock clock;
    // calls is the number of context lines the change must log. The 14 of clean state and of
    // remove-all are seven change-and-check pairs.
    struct Row {
        const char *name;
        std::function<int()> op;
        size_t calls;
    } rows[] = {
        {.name = "unmanage", .op = [] { return HACrmUnmanageIp(); }, .calls = 2},
        {.name = "manage", .op = [] { return HACrmManageIp(); }, .calls = 2},
        {.name = "set managed", .op = [] { return HACrmIpSetManaged(0); }, .calls = 2},
        {.name = "clean state", .op = [] { return HACrmCleanState(); }, .calls = 14},
        {.name = "add constraint", .op = [] { return HACrmSetConstraint(1, HA_NODE_REMOTE, HA_RULE_SB); }, .calls = 2},
        {.name = "remove constraint",
         .op = [] { return HACrmSetConstraint(0, HA_NODE_REMOTE, HA_RULE_SB); },
         .calls = 2},
        {.name = "remove all", .op = [] { return HACrmRemoveConstraint(HA_NODE_LOCAL); }, .calls = 14},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Forget();
        EXPECT_EQ(r.op(), 0);
        // Field 3 of each context is the lock state as the tool saw it, so every tool of a change
        // must have run while the lock was held.
        EXPECT_EQ(Contexts().size(), r.calls);
        for (const std::string &c : Contexts())
            EXPECT_EQ(Field(c, 3), "lock held") << c;
        // flock -n fails at once if another holder has the lock, so status 0 shows that the
        // operation let go of it.
        EXPECT_EQ(approot::RunCaptured({"/usr/bin/flock", "-n", "/tmp/ha/.ha.crm_operation.lock", "true"}).status, 0);
    }
    EXPECT_TRUE(clock.Sleeps().empty()) << "every check saw the change at once";
    // "remove constraint" ran on the remote, node1, so the state of that node's RULE_SB constraint
    // is gone.
    EXPECT_FALSE(HasState("constraint.RULE_SB_node1"));
    // These queries follow HACrmIpSetManaged(0), the last IP change, so IP reads as unmanaged. No
    // location state exists, so DRBD is not running. Every tool of a query sees the lock free.
    Forget();
    EXPECT_EQ(HACrmIsIpUnmanaged(), 1);
    EXPECT_EQ(HACrmResourceIsRunning("DRBD"), 0);
    for (const std::string &c : Contexts())
        EXPECT_EQ(Field(c, 3), "lock free") << c;
}

// The seven clean-state steps, each a change and its check, in order; the first
// removal takes effect only on its second run, after one wait of 3 s.
TEST(HaCluster, CleanStateSevenStepsInOrder)
{
    APPROOT_REQUIRE();
    // One state file for each of the seven steps, so every delete has something to remove and
    // every check finds it gone.
    State("constraint.cli-standby-DUMMY_START", "node0\n");
    State("constraint.cli-prefer-DUMMY_START", "node1\n");
    for (const char *r : {"INFO_SET", "CONF_SYNC", "CHECKPOINT_LAST", "DRBD"})
        State(std::string("role.") + r, "Stopped\n");
    State("managed.DRBD", "false\n");
    // The rule's pattern is the arguments joined by spaces, while the call log joins them by TABs.
    // Only the first delete has a rule of its own, and this one carries an extra fifth field.
    Rules("crm\tconfigure delete cli-standby-DUMMY_START\t0\t-\t1\n");
    ha_test::VirtualClock clock;
    EXPECT_EQ(HACrmCleanState(), 0);
    // The single 3 s sleep lies between the check that still finds the standby constraint and the
    // repeated delete.
    EXPECT_EQ(clock.Sleeps(), std::vector<unsigned>{3});
    std::vector<std::string> expected;
    // Each step is a change followed by its -Ql check for the same object, which is the order
    // expected in the log.
    auto step = [&](const std::string &change, const std::string &check) {
        expected.push_back(change);
        expected.push_back("cibadmin\t-Ql\t--xpath\t" + check);
    };
    // The same delete and check appear twice: the first check still found the constraint, so the
    // step was run again after the wait.
    step("crm\tconfigure\tdelete\tcli-standby-DUMMY_START", "//rsc_location[@id='cli-standby-DUMMY_START']");
    step("crm\tconfigure\tdelete\tcli-standby-DUMMY_START", "//rsc_location[@id='cli-standby-DUMMY_START']");
    step("crm\tconfigure\tdelete\tcli-prefer-DUMMY_START", "//rsc_location[@id='cli-prefer-DUMMY_START']");
    for (const std::string r : {"INFO_SET", "CONF_SYNC", "CHECKPOINT_LAST", "DRBD"})
        step("crm_resource\t--resource\t" + r + "\t--delete-parameter\ttarget-role\t--meta",
             "//nvpair[@id=\"" + r + "-meta_attributes-target-role\" and @name=\"target-role\"]");
    step("crm_resource\t--resource\tDRBD\t--delete-parameter\tis-managed\t--meta", kManagedXPath);
    EXPECT_EQ(Calls(), expected);
    for (const char *s : {"constraint.cli-standby-DUMMY_START", "constraint.cli-prefer-DUMMY_START", "role.INFO_SET",
                          "role.DRBD", "managed.DRBD"})
        EXPECT_FALSE(HasState(s)) << s;
}

// Start stages from each resource's own location.
TEST(HaCluster, StartStagesPerResource)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    PairOnNode0("node0: ONLINE\nnode1: ONLINE\n");
    // local and remote are what HANodeResourcesStarted returns for each node. local_calls is the
    // number of tool calls the local query makes, so a row also fixes how soon that query stops
    // asking.
    struct Row {
        const char *name;
        std::vector<std::pair<const char *, const char *>> locations;
        int local, remote;
        int local_calls;
    } rows[] = {
        {.name = "all four on node0",
         .locations = {{"CONF_SYNC", "node0"}, {"INFO_SET", "node0"}, {"CHECKPOINT_LAST", "node0"}, {"DRBD", "node0"}},
         .local = 2,
         .remote = 3,
         .local_calls = 6},
        {.name = "DUMMY_START on node1",
         .locations = {{"DUMMY_START", "node1"}, {"CONF_SYNC", "node0"}},
         .local = 3,
         .remote = 4,
         .local_calls = 4},
        {.name = "DUMMY_START on both",
         .locations = {{"DUMMY_START", "node1\nnode0"}},
         .local = 4,
         .remote = 4,
         .local_calls = 2},
        {.name = "DRBD on node1",
         .locations = {{"CONF_SYNC", "node0\nnode1"},
                       {"INFO_SET", "node0\nnode1"},
                       {"CHECKPOINT_LAST", "node0\nnode1"},
                       {"DRBD", "node1"}},
         .local = 3,
         .remote = 2,
         .local_calls = 6},
        {.name = "DUMMY_END",
         .locations = {{"DUMMY_END", "node1"}, {"DUMMY_START", "node0"}},
         .local = 4,
         .remote = 1,
         .local_calls = 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The previous row's location files are removed. A resource with no file is then located
        // nowhere, and a file can name several nodes, one per line.
        ha_test::RemoveTree(kState);
        for (const auto &[resource, nodes] : r.locations)
            State(std::string("location.") + resource, std::string(nodes) + "\n");
        // Forget comes before the local query only, so the call count covers the local query alone
        // and not the remote one.
        Forget();
        EXPECT_EQ(HANodeResourcesStarted(HA_NODE_LOCAL), r.local);
        EXPECT_EQ(Calls().size(), static_cast<size_t>(r.local_calls));
        EXPECT_EQ(HANodeResourcesStarted(HA_NODE_REMOTE), r.remote);
    }
    // The state left by the last row (DUMMY_END on node1, DUMMY_START on node0) gives 4 locally.
    // Field 2 of a "crm_resource --resource X --locate" call is X, so asked lists the resources in
    // the order they were queried.
    Forget();
    EXPECT_EQ(HANodeResourcesStarted(HA_NODE_LOCAL), 4);
    std::vector<std::string> asked;
    for (const std::string &call : Calls())
        asked.push_back(Field(call, 2));
    EXPECT_EQ(asked, (std::vector<std::string>{"DUMMY_END", "DUMMY_START"}));
}

// A pair whose other node has no name: nothing about the remote runs.
TEST(HaCluster, RemoteWithoutANameRunsNothing)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    // An empty host1 leaves node 0's peer without a name, and the status must be 5 before the
    // checks begin.
    PairOnNode0("node0: ONLINE\n", "host0=\"node0\"\nhost1=\"\"\n");
    ASSERT_EQ(HAStatusGet(), 5);
    // Made after HAStatusGet, so only sleeps taken by the remote operations count.
    ha_test::VirtualClock clock;
    // Every remote operation returns its fixed answer without running a tool: 0 for the queries,
    // -1 for the constraint changes, 1 for node online. Three of them log the failed host-name
    // lookup.
    EXPECT_EQ(HACrmConstraintExists(HA_NODE_REMOTE, HA_RULE_SYNC_DONE), 0);
    EXPECT_EQ(HACrmIsNodeExist(HA_NODE_REMOTE), 0);
    EXPECT_EQ(HACrmHasFailedOps(HA_NODE_REMOTE), 0);
    EXPECT_EQ(HACrmRuleQuery(HA_NODE_REMOTE), 0);
    EXPECT_EQ(HACrmSetConstraint(1, HA_NODE_REMOTE, HA_RULE_MEMSIZE), -1);
    EXPECT_EQ(HACrmSetConstraint(0, HA_NODE_REMOTE, HA_RULE_SB), -1);
    EXPECT_EQ(HANodeResourcesStarted(HA_NODE_REMOTE), 0);
    EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0);
    EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
    EXPECT_EQ(ha_test::HaLines("err", "Failed to get host name of node type 2"), 3);
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(clock.Sleeps().empty());
}

// This machine is node 1, whose own entry is still empty, and node 0 is online:
// the pair's status is 5 while the remote (node 0) has a name. The remote's
// constraint query stops at the status rule; another query about the same
// remote still runs.
TEST(HaCluster, RemoteAtPairStatusFiveRunsNothing)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    PairOnNode0("node0: ONLINE\n", "host0=\"node0\"\nhost1=\"\"\n");
    // Overrides the original host that PairOnNode0 wrote, so this machine is node 1, whose host1
    // is empty, and the remote is node 0.
    ha_test::OriginalHost("node1\n");
    State("constraint.RULE_SYNC_DONE", "node0\n");
    ASSERT_EQ(HAStatusGet(), 5);
    char remote[64] = {};
    // The remote's name can be resolved (1 with "node0"), so the query below stops because of the
    // pair status and not for lack of a name.
    ASSERT_EQ(HANodeHostGet(HA_NODE_REMOTE, remote, sizeof(remote)), 1);
    ASSERT_STREQ(remote, "node0");
    Forget();
    // The RULE_SYNC_DONE constraint exists on node0 in the state, yet the answer is 0 with no call
    // made.
    EXPECT_EQ(HACrmConstraintExists(HA_NODE_REMOTE, HA_RULE_SYNC_DONE), 0);
    EXPECT_TRUE(Calls().empty());
    // The pattern ends in "*", so it matches the node query with any XPath that starts with
    // //node, and the tool exits 0.
    Rules("cibadmin\t--query --local --xpath //node*\t0\t-\n");
    EXPECT_EQ(HACrmIsNodeExist(HA_NODE_REMOTE), 1);
    EXPECT_EQ(Calls(), std::vector<std::string>{"cibadmin\t--query\t--local\t--xpath\t//node[@id=\"node0\"]"});
}

// Another process holds the cluster-operation lock: each change tries it
// eleven times, one second apart, logs that it could not have it and is made
// all the same.
TEST(HaCluster, ChangeGoesAheadWithoutTheLock)
{
    APPROOT_REQUIRE();
    PairOnNode0();
    State("constraint.cli-standby-DUMMY_START", "node0\n");
    // Another holder has the cluster-operation lock for the whole test, so every change below
    // meets a lock it cannot get.
    ha_test::Holder holder("/tmp/ha/.ha.crm_operation.lock");
    ASSERT_TRUE(holder.held());
    struct Row {
        const char *name;
        std::function<int()> op;
        const char *message;
        std::function<bool()> done;
    } rows[] = {
        {.name = "set managed",
         .op = [] { return HACrmIpSetManaged(0); },
         .message = "Failed to lock file for operating IP",
         .done = [] { return approot::ReadFile(kState + "managed.IP") == "false\n"; }},
        {.name = "clean state",
         .op = [] { return HACrmCleanState(); },
         .message = "Failed to lock for clean state",
         .done = [] { return !HasState("constraint.cli-standby-DUMMY_START"); }},
        {.name = "add constraint",
         .op = [] { return HACrmSetConstraint(1, HA_NODE_REMOTE, HA_RULE_MEMSIZE); },
         .message = "Failed to lock for setting constraint",
         .done = [] { return HasState("constraint.RULE_MEMSIZE"); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Forget();
        // A clock per row, so that Sleeps covers only this row: ten 1 s sleeps between eleven
        // tries.
        ha_test::VirtualClock clock;
        EXPECT_EQ(r.op(), 0);
        EXPECT_EQ(clock.Sleeps(), std::vector<unsigned>(10, 1));
        EXPECT_EQ(ha_test::HaLines("err", r.message), 1);
        // done reads the state the change should leave, which shows the change was made after the
        // lock attempts failed.
        EXPECT_TRUE(r.done());
        EXPECT_FALSE(Calls().empty());
    }
}

// The interface change run by a boosted storage handler: the agent inherits
// the boost; the unmanage and manage waits converge on the stand-in's state.
TEST(HaCluster, InterfaceChangeFromABoostedHandler)
{
    APPROOT_REQUIRE();
    ha_test::HaOn();
    ha_test::WriteConf("ha_bond_if1=\"bond1\"\nha_bond_if_enabled1=\"true\"\n");
    // The probe takes this name as its program name, either through the link below or through the
    // emulator.
    const std::string name = "vantscgi_VANT.Storage.CGI.probe";
    // Natively the probe runs by that name through a link; under the emulator qemu-arm gives it the name.
    if (!VANT_EMULATED) {
        ASSERT_EQ(symlink(HA_BOOST_PROBE, ("/usr/bin/" + name).c_str()), 0);
    }
    std::vector<std::string> argv =
        VANT_EMULATED ? vant_test::ProgramStart(HA_BOOST_PROBE, name) : std::vector<std::string>{name};
    argv.push_back("ifdisable");
    // The probe disables the interface: ha_bond_if_enabled1 becomes "false" in ha.conf and the IP
    // agent is stopped and started between an unmanage and a manage.
    approot::Captured run = approot::RunCaptured(argv);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("result 0  "), std::string::npos) << run.out;
    EXPECT_EQ(ha_test::Conf(), "ha_bond_if1=\"bond1\"\nha_bond_if_enabled1=\"false\"\n");
    // The unmanage and the manage differ only in the last argument ("false", then "true"), and
    // each is followed by the is-managed=false check.
    const std::string unmanage =
        "crm_resource\t--resource\tIP\t--set-parameter\tis-managed\t--meta\t--parameter-value\t";
    const std::string check = "cibadmin\t-Ql\t--xpath\t//nvpair[@id=\"IP-meta_attributes-is-managed\" and "
                              "@name=\"is-managed\" and @value=\"false\"]";
    EXPECT_EQ(Calls(), (std::vector<std::string>{unmanage + "false", check, "IPaddr2\tstop", "IPaddr2\tstart",
                                                 unmanage + "true", check}));
    std::vector<std::string> agent;
    // Only the agent's two contexts (stop and start) carry the priority fields, in fields 4 to 6:
    // nice value, IO class, OOM setting.
    for (const std::string &c : Contexts())
        if (Field(c, 0) == "IPaddr2")
            agent.push_back(c);
    ASSERT_EQ(agent.size(), 2u);
    for (const std::string &c : agent) {
        EXPECT_EQ(Field(c, 2), "OCF_ROOT") << "exactly the agent's environment";
        EXPECT_EQ(Field(c, 4), "nice -15");
        EXPECT_EQ(Field(c, 5), "io realtime: prio 0");
        // An OOM setting other than -900 passes only if the probe's output holds the text checked
        // below.
        const bool oom_lowered = Field(c, 6) == "oom -900";
        if (!oom_lowered) {
            EXPECT_NE(run.out.find(" 0x0B00"), std::string::npos) << "the OOM write was refused: " << run.out;
        }
    }
}

// The whole unbinding in the order the tools saw it: the remote is removed from
// the member list by the right node id in the first pass.
TEST(HaCluster, UnbindingInOrderAcrossTools)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    // node1 is OFFLINE, and the DRBD addresses are given for both nodes.
    PairOnNode0("node0: ONLINE\nnode1: OFFLINE\n",
                "host0=\"node0\"\nhost1=\"node1\"\ndrbd_ip0=\"169.254.1.2\"\ndrbd_ip1=\"169.254.1.1\"\n");
    // The nodes state lists each node as id, name and membership. node1 starts as a member with
    // its own id.
    State("nodes", "1084752129 node0 member\n16907945 node1 member\n");
    State("constraint.RULE_SB_node1", "node1\n");
    ha_test::VirtualClock clock;
    // Marks node1 "lost" part-way through, at clock point 1, and one 1 s sleep is taken before the
    // 30 s one.
    clock.At(1, [] { State("nodes", "1084752129 node0 member\n16907945 node1 lost\n"); });
    EXPECT_EQ(HAUnbindRemote("bye"), 0);
    EXPECT_EQ(clock.Sleeps(), (std::vector<unsigned>{1, 30}));
    // The unbind message goes to node1 first. The node is then fenced, cleared and deleted,
    // removed from the member list by its own id from the nodes state, and dropped from the CIB
    // and corosync. Each --list pair reads the member list again.
    std::vector<std::string> expected{
        "crm_node\t--node\tnode1\t--mesg\tUNBIND  bye",
        "crm_node\t--list",
        "crm_node\t--list",
        "crm\t-F\tnode\tfence\tnode1",
        "crm\t-F\tnode\tclearstate\tnode1",
        "crm\tnode\tdelete\tnode1",
        "crm_node\t-R\t16907945\t--force",
        "cibadmin\t--delete\t--obj_type\tnodes\t--crm_xml\t<node uname=\"node1\"/>",
        "cibadmin\t--delete\t--obj_type\tstatus\t--crm_xml\t<node_state uname=\"node1\"/>",
        "corosync-objctl\t-d\truntime.totem.pg.mrp.srp.members.node1",
        "crm_node\t--list",
        "crm_node\t--list"};
    // Then each of the seven location rules is deleted and checked, in this fixed order, with the
    // remote's split-brain rule named after node1.
    for (const char *id : {"RULE_SYNC_DONE", "RULE_SPACE_SYNC", "RULE_SERV_FAIL", "RULE_MEMSIZE", "RULE_PING_SERVER",
                           "RULE_SB_node1", "RULE_VER_MISMATCH"}) {
        expected.push_back(std::string("cibadmin\t--delete\t--xpath\t//rsc_location[@id='") + id + "']");
        expected.push_back(std::string("cibadmin\t-Ql\t--xpath\t//rsc_location[@id='") + id + "']");
    }
    EXPECT_EQ(Calls(), expected);
    // Only node0's line is left in the member list, so the removal went by node1's id and not
    // node0's.
    EXPECT_EQ(approot::ReadFile(kState + "nodes"), "1084752129 node0 member\n");
    EXPECT_FALSE(HasState("constraint.RULE_SB_node1"));
}

// Check-all-end's second wait: DUMMY_END runs on the other node and the four
// resources come to this one, each asked in order until the first missing one.
TEST(HaCluster, CheckAllEndSecondWaitPerResource)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    PairOnNode0();
    State("location.DUMMY_END", "node1\n");
    ha_test::VirtualClock clock;
    // Resources arrive on node0 part-way through: CONF_SYNC and INFO_SET (which also lists node1)
    // first, then CHECKPOINT_LAST and DRBD.
    clock.At(1, [] {
        State("location.CONF_SYNC", "node0\n");
        State("location.INFO_SET", "node1\nnode0\n");
    });
    clock.At(2, [] {
        State("location.CHECKPOINT_LAST", "node0\n");
        State("location.DRBD", "node0\n");
    });
    EXPECT_EQ(HACrmCheckAllEnd(), 1);
    EXPECT_EQ(clock.Sleeps(), (std::vector<unsigned>{30, 30}));
    const std::string failed =
        "cibadmin\t--query\t--local\t--xpath\t//node_state[@id=\"node0\"]//nvpair[contains(@id,\"fail-count\")]";
    auto locate = [](const std::string &r) { return "crm_resource\t--resource\t" + r + "\t--locate"; };
    // Each pass locates the resources in order and stops at the first one not on node0, then
    // queries node0's failed operations. The first pass stops at CONF_SYNC and the second at
    // CHECKPOINT_LAST. The third finds all four and makes no failure query.
    EXPECT_EQ(Calls(), (std::vector<std::string>{locate("DUMMY_END"), locate("DUMMY_END"), locate("CONF_SYNC"), failed,
                                                 locate("CONF_SYNC"), locate("INFO_SET"), locate("CHECKPOINT_LAST"),
                                                 failed, locate("CONF_SYNC"), locate("INFO_SET"),
                                                 locate("CHECKPOINT_LAST"), locate("DRBD")}));
}

}  // namespace
