// What another user plants in /tmp, and host names that are no host names,
// against the cluster stand-in (tests/approot/fakes/cluster): a planted name
// never reaches a fence or delete command, a planted cache never reaches an
// XPath query, and a call whose host name is refused runs nothing at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "ha_test_util.h"
#include "hostile_nodes.h"
#include "vant/ha.h"
#include "virtual_clock.h"

namespace {

using approot::Hostile;

const std::string kDir = "/.approot/fakes/";
const char kOriginal[] = "/tmp/.ha.hostname.original";
const char kSaved[] = "/var/lib/ha/ha.hostname.original";
const char kPair[] = "host0=\"node0\"\nhost1=\"node1\"\ndrbd_ip0=\"169.254.1.1\"\ndrbd_ip1=\"169.254.1.2\"\n"
                     "ha_sn=\"SN0000HA\"\n";

std::vector<std::string> Calls()
{
    std::vector<std::string> lines;
    std::istringstream in(approot::ReadFile(kDir + "cluster.calls"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &l : lines)
        text += l + "\n";
    return text;
}

void Fresh()
{
    for (const char *p : {kOriginal, HA_CONF_CACHE_PATH, "/var/lib/ha"})
        approot::RemoveNode(p);
    unlink((kDir + "cluster.calls").c_str());
    unlink((kDir + "cluster.context").c_str());
    approot::RemoveNode(kDir + "state");
    ASSERT_TRUE(approot::WriteFile(kDir + "state/nodes", "1084752129 node0 member\n33685161 node1 member\n"));
    ASSERT_TRUE(approot::WriteFile("/tmp/ha/ha_node_status", "node0: ONLINE\nnode1: OFFLINE\n"));
    ASSERT_TRUE(ha_test::WriteConf(kPair));
}

// The whole unbinding on the virtual clock, the remote leaving the member list
// at the first wait; its result.
int Unbind()
{
    ha_test::VirtualClock clock;
    clock.At(1, [] { approot::WriteFile(kDir + "state/nodes", "1084752129 node0 member\n33685161 node1 lost\n"); });
    return HAUnbindRemote("bye");
}

// Node 0, its original name kept in its lasting copy: whatever nobody plants
// where the HA package keeps the name in /tmp, the unbinding fences and
// deletes node 1 and never names node 0 (a planted "node1" trusted would make
// node 0 take itself for the peer).
TEST(HaPlanted, OriginalHostNameNeverTurnsTheUnbindingOnItself)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    for (Hostile kind : approot::kHostileKinds) {
        SCOPED_TRACE(approot::HostileName(kind));
        Fresh();
        ASSERT_TRUE(approot::WriteFile(kSaved, "node0\n"));
        ASSERT_TRUE(approot::PlantHostile(kind, kOriginal));
        if (kind == Hostile::ForeignFile) {
            ASSERT_EQ(approot::RunAs(approot::kNobody, approot::kNobody,
                                     [] { return approot::WriteFile(kOriginal, "node1\n", 0666) ? 0 : 1; }),
                      0);
        }
        const std::string before = approot::NodeOf(kOriginal);
        EXPECT_EQ(approot::RunBounded([] { return Unbind() == 0 ? 0 : 1; }), 0);
        const std::string calls = Joined(Calls());
        EXPECT_NE(calls.find("crm\t-F\tnode\tfence\tnode1\n"), std::string::npos) << calls;
        EXPECT_NE(calls.find("crm\tnode\tdelete\tnode1\n"), std::string::npos) << calls;
        EXPECT_EQ(calls.find("node0"), std::string::npos) << calls;
        EXPECT_EQ(approot::NodeOf(kOriginal), before);
        EXPECT_EQ(approot::ReadFile(approot::kHostileTarget), approot::kHostileTargetContent);
    }
}

// Without a lasting copy, on a pair whose system host name is neither node: a
// FIFO, socket or folder where the name should be fails the unbinding before
// anything runs, instead of the system name making this node the peer.
TEST(HaPlanted, RefusedOriginalHostNameRunsNothing)
{
    APPROOT_REQUIRE();
    ASSERT_EQ(sethostname("vantpair", 8), 0);
    ha_test::ClusterUp up;
    for (Hostile kind : {Hostile::Fifo, Hostile::Socket, Hostile::ForeignFolder, Hostile::Folder}) {
        SCOPED_TRACE(approot::HostileName(kind));
        Fresh();
        ASSERT_TRUE(approot::PlantHostile(kind, kOriginal));
        EXPECT_EQ(approot::RunBounded([] { return Unbind() == -1 ? 0 : 1; }), 0);
        EXPECT_EQ(Calls(), std::vector<std::string>{});
        EXPECT_EQ(approot::RunBounded([] { return HACrmIsNodeExist(HA_NODE_REMOTE); }), 0);
        EXPECT_EQ(Calls(), std::vector<std::string>{});
    }
}

// nobody's cache with a forged serial number and a peer name built to widen
// an XPath query: the live file answers, the query names node 1 alone.
TEST(HaPlanted, PlantedCacheNeverReachesAQuery)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    Fresh();
    ASSERT_TRUE(approot::WriteFile(kOriginal, "node0\n"));
    ASSERT_TRUE(approot::PlantHostile(Hostile::ForeignFile, HA_CONF_CACHE_PATH));
    ASSERT_EQ(approot::RunAs(approot::kNobody, approot::kNobody,
                             [] {
                                 return approot::WriteFile(HA_CONF_CACHE_PATH,
                                                           "host1=\"evil\\\" or \\\"1\\\"=\\\"1\"\n"
                                                           "ha_sn=\"FORGED\"\n",
                                                           0666)
                                            ? 0
                                            : 1;
                             }),
              0);
    char sn[64] = {};
    ASSERT_EQ(HAGetSN(0, sn, sizeof(sn)), 0);
    EXPECT_STREQ(sn, "SN0000HA");
    HACrmIsNodeExist(HA_NODE_REMOTE);  // the stand-in holds no node records: not found
    EXPECT_EQ(Calls(), std::vector<std::string>{"cibadmin\t--query\t--local\t--xpath\t//node[@id=\"node1\"]"});
}

// Host names from root's own ha.conf that are no host names: every call that
// would put one into a command or a query fails and runs nothing; a name of
// letters, digits, hyphens and dots runs as before.
TEST(HaPlanted, InvalidHostNameRunsNothing)
{
    APPROOT_REQUIRE();
    ha_test::ClusterUp up;
    const std::vector<std::function<int()>> calls = {
        [] { return Unbind(); },
        [] { return HACrmIsNodeExist(HA_NODE_REMOTE); },
        [] { return HACrmHasFailedOps(HA_NODE_REMOTE); },
        [] { return HACrmRuleQuery(HA_NODE_REMOTE); },
        [] { return HACrmConstraintExists(HA_NODE_REMOTE, HA_RULE_SB); },
        [] { return HACrmSetConstraint(1, HA_NODE_REMOTE, HA_RULE_PING_SERVER); },
        [] { return HACrmStandby(HA_NODE_REMOTE); },
    };
    for (const char *name : {"evil\" or \"1\"=\"1", "-F", "--force", "node 1", "node1;reboot", "../../etc/x", ".node1",
                             "node_1", "node1\\"}) {
        SCOPED_TRACE(name);
        Fresh();
        ASSERT_TRUE(approot::WriteFile(kOriginal, "node0\n"));
        ASSERT_TRUE(ha_test::WriteConf(std::string("host0=\"node0\"\nhost1=\"") + name + "\"\n"));
        for (size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_LE(calls[i](), 0);
        }
        EXPECT_EQ(Calls(), std::vector<std::string>{});
        const int logged = ha_test::HaLines("err", "Invalid host name of node type 4");
        char host[64] = {};
        EXPECT_EQ(HANodeHostGet(HA_NODE_HOST1, host, sizeof(host)), 0);
        EXPECT_STREQ(host, "");
        EXPECT_EQ(ha_test::HaLines("err", "Invalid host name of node type 4"), logged + 1);
    }
    Fresh();
    ASSERT_TRUE(approot::WriteFile(kOriginal, "node0\n"));
    ASSERT_TRUE(ha_test::WriteConf("host0=\"node0\"\nhost1=\"Node-1.pair\"\n"));
    HACrmIsNodeExist(HA_NODE_REMOTE);
    EXPECT_EQ(Calls(), std::vector<std::string>{"cibadmin\t--query\t--local\t--xpath\t//node[@id=\"Node-1.pair\"]"});
}

}  // namespace
