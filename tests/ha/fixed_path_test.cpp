// Every fixed path of the HA library against what another user may leave
// there: in /tmp the kinds user nobody can make (FIFO, socket, link, file,
// folder, a hard link to a file of root's, and a folder of root's in place of
// the file), in the folders only
// root may write (/var/lib/ha, /var/run, root's /tmp/ha) the kinds alone (FIFO,
// socket, folder). Per row the call answers as with nothing planted (never
// trusting, never following), what stands at the path is left as it was or
// replaced by a file of root's, the real files stay byte-identical, and the
// call never waits: it runs in a child with a bounded life.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "ha_test_util.h"
#include "hostile_nodes.h"
#include "vant/ha.h"

namespace {

using approot::Hostile;

constexpr size_t kKinds = std::size(approot::kHostileKinds);

// What stands at the path after the call.
enum class After {
    Same,  // left as it was (refused, or never looked at)
    Ours,  // replaced by a regular file of root's
};

// Answers of the calls, as small exit codes of the bounded child.
enum : int {
    kNode0 = 10,    // HAGetOriginalHostname: "node0"
    kVantbox = 11,  // the system host name
    kNoName = 12,   // -1
    kOther = 13,
    kLiveSn = 20,    // HAConfGet of ha_sn: the live file's value
    kCachedSn = 21,  // the value of root's cache
    kNoSn = 22,
    kFailed = 99,
};

struct Row {
    const char *name;
    const char *path;
    bool root_only;                     // the kinds are made by root in a folder only root may write
    std::function<void()> base;         // the appliance around the path
    std::function<void()> legit;        // the real object at the path
    std::function<int()> call;          // in the bounded child
    int clean, real;                    // answers with nothing planted, with the real object
    std::array<int, kKinds> hostile;    // answers per approot::kHostileKinds
    std::array<After, kKinds> after;    // what stands there afterwards, per kind
    const char *forged = nullptr;       // what nobody writes into a file of its own there
    const char *forged_name = nullptr;  // in nobody's folder at the path: this file gets forged
};

// The same answer for every kind.
std::array<int, kKinds> All(int answer)
{
    std::array<int, kKinds> all;
    all.fill(answer);
    return all;
}
// Another user's link or file, and a hard link, count as absent; a FIFO, socket or folder is refused.
std::array<int, kKinds> AbsentOrRefused(int absent, int refused)
{
    return {refused, refused, absent, absent, refused, refused, absent};
}
std::array<After, kKinds> Left()
{
    std::array<After, kKinds> left;
    left.fill(After::Same);
    return left;
}
// A writer replaces all but root's own folder, which it refuses (nobody's folder is moved aside).
std::array<After, kKinds> Replaced()
{
    return {After::Ours, After::Ours, After::Ours, After::Ours, After::Ours, After::Same, After::Ours};
}

int Hostname()
{
    char name[64] = {};
    const int r = HAGetOriginalHostname(name);
    if (r < 0)
        return kNoName;
    return std::string(name) == "node0" ? kNode0 : std::string(name) == "vantbox" ? kVantbox : kOther;
}

int Sn()
{
    char sn[64] = {};
    if (HAConfGet(HA_CONF_HA_SN, 0, sn, sizeof(sn)) != 0)
        return kNoSn;
    return std::string(sn) == "SN0000HA" ? kLiveSn : std::string(sn) == "CACHEDSN" ? kCachedSn : kOther;
}

int ProgressSetThenGet()
{
    int progress = 0;
    if (HABindingProgressSet(5) != 0 || HABindingProgressGet(&progress) != 0)
        return kFailed;
    return progress;
}

int Lock(int type)
{
    FILE *handle = nullptr;
    if (HAResourceLock(&handle, type, 0) != 0)
        return 1;
    return HAResourceUnlock(&handle) == 0 ? 0 : kFailed;
}

void File(const char *path, const char *content) { ASSERT_TRUE(approot::WriteFile(path, content)); }
void Marker(const char *path) { File(path, ""); }

// The files that hold real data in every case: byte-identical after each call.
const char *const kRealFiles[] = {
    HA_CONF_PATH,
    "/var/lib/ha/ha.hostname.original",
    "/var/lib/ha/ip.remote",
    "/etc.defaults/vantinfo.conf",
    approot::kHostileTarget,
};

std::map<std::string, std::string> Snapshot()
{
    std::map<std::string, std::string> files;
    for (const char *p : kRealFiles) {
        struct stat st {};
        // Read only a regular file: the row may have planted a FIFO at one of these paths.
        files[p] = lstat(p, &st) != 0 ? "<none>" : S_ISREG(st.st_mode) ? approot::ReadFile(p) : approot::NodeOf(p);
    }
    return files;
}

// The HA paths a case may leave behind, removed before the next one.
const char *const kLeftovers[] = {
    "/tmp/.ha.hostname.original",
    HA_CONF_CACHE_PATH,
    "/tmp/.ha.running",
    "/tmp/.ha.not.running",
    "/tmp/ha_role_active",
    "/tmp/.ha_passive_is_binding",
    "/tmp/.ha.status",
    "/tmp/ha",
    "/var/lib/ha",
    "/var/run/corosync.pid",
    "/var/run/pacemaker.pid",
};

void Fresh(const Row &r)
{
    for (const char *p : kLeftovers)
        approot::RemoveNode(p);
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    ASSERT_TRUE(approot::WriteFile(HA_CONF_PATH, ha_test::FullConf()));
    ASSERT_EQ(approot::RunCaptured({"/bin/mkdir", "-p", "/var/lib/ha", "/root/private"}).status, 0);
    ASSERT_TRUE(approot::WriteFile(approot::kHostileTarget, approot::kHostileTargetContent, 0600));
    if (r.root_only && strncmp(r.path, "/tmp/ha/", 8) == 0) {
        ASSERT_EQ(mkdir("/tmp/ha", 0755), 0);
    }
    if (r.base)
        r.base();
}

// Nobody's content in nobody's own object at the path.
void Forge(const Row &r, Hostile kind)
{
    std::string target;
    if (kind == Hostile::ForeignFile && r.forged)
        target = r.path;
    else if (kind == Hostile::ForeignFolder && r.forged_name)
        target = std::string(r.path) + "/" + r.forged_name;
    if (target.empty())
        return;
    const std::string content = r.forged;
    ASSERT_EQ(approot::RunAs(approot::kNobody, approot::kNobody,
                             [&] { return approot::WriteFile(target, content, 0666) ? 0 : 1; }),
              0);
}

// The call's answer, and for a planted kind (after given) what stands there afterwards.
void Check(const Row &r, const std::string &what, int answer, const After *after = nullptr)
{
    SCOPED_TRACE(what);
    const auto real = Snapshot();
    const std::string before = approot::NodeOf(r.path);
    EXPECT_EQ(approot::RunBounded(r.call), answer) << "-1: the call waited and was stopped";
    if (!after) {
    } else if (*after == After::Same) {
        EXPECT_EQ(approot::NodeOf(r.path), before);
    } else {
        struct stat st {};
        ASSERT_EQ(lstat(r.path, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
    }
    EXPECT_EQ(Snapshot(), real);
    EXPECT_EQ(approot::ReadFile(approot::kHostileTarget), approot::kHostileTargetContent);
}

void RunRow(const Row &r)
{
    Fresh(r);
    Check(r, "nothing there", r.clean);
    if (r.legit) {
        Fresh(r);
        r.legit();
        Check(r, "the real one", r.real);
    }
    for (size_t k = 0; k < kKinds; ++k) {
        const Hostile kind = approot::kHostileKinds[k];
        if (r.root_only && kind != Hostile::Fifo && kind != Hostile::Socket && kind != Hostile::Folder)
            continue;
        Fresh(r);
        if (r.root_only) {
            ASSERT_TRUE(approot::PlantAsRoot(kind, r.path));
        } else {
            ASSERT_TRUE(approot::PlantHostile(kind, r.path));
            Forge(r, kind);
        }
        Check(r, std::string(r.root_only ? "root's " : "") + approot::HostileName(kind), r.hostile[k], &r.after[k]);
    }
}

void PairNode0() { File(HA_CONF_PATH, "host0=\"node0\"\nhost1=\"node1\"\nha_sn=\"SN0000HA\"\n"); }

std::vector<Row> Rows()
{
    std::vector<Row> rows = {
        // This machine's original name: a planted name or link is absent, a
        // FIFO, socket or folder refused; the lasting copy answers.
        {.name = "OriginalHostWithSavedCopy",
         .path = "/tmp/.ha.hostname.original",
         .root_only = false,
         .base = [] { File("/var/lib/ha/ha.hostname.original", "node0\n"); },
         .legit = [] { File("/tmp/.ha.hostname.original", "node0\n"); },
         .call = Hostname,
         .clean = kNode0,
         .real = kNode0,
         .hostile = All(kNode0),
         .after = Left(),
         .forged = "node1\n"},
        // Without the copy the system name stands in only where nothing is
        // there: a refused node fails the call.
        {.name = "OriginalHostAlone",
         .path = "/tmp/.ha.hostname.original",
         .root_only = false,
         .base = nullptr,
         .legit = [] { File("/tmp/.ha.hostname.original", "node0\n"); },
         .call = Hostname,
         .clean = kVantbox,
         .real = kNode0,
         .hostile = AbsentOrRefused(kVantbox, kNoName),
         .after = Left(),
         .forged = "node1\n"},
        {.name = "SavedOriginalHost",
         .path = "/var/lib/ha/ha.hostname.original",
         .root_only = true,
         .base = nullptr,
         .legit = [] { File("/var/lib/ha/ha.hostname.original", "node0\n"); },
         .call = Hostname,
         .clean = kVantbox,
         .real = kNode0,
         .hostile = All(kNoName),
         .after = Left()},
        // The ha.conf cache: the live file answers, the cache becomes ours.
        {.name = "ConfCache",
         .path = HA_CONF_CACHE_PATH,
         .root_only = false,
         .base = nullptr,
         .legit = [] { File(HA_CONF_CACHE_PATH, "ha_sn=\"CACHEDSN\"\n"); },
         .call = Sn,
         .clean = kLiveSn,
         .real = kCachedSn,
         .hostile = All(kLiveSn),
         .after = Replaced(),
         .forged = "ha_sn=\"FORGED\"\n"},
        // Markers count only as root's regular files.
        {.name = "RunningMarker",
         .path = "/tmp/.ha.running",
         .root_only = false,
         .base = [] { File("/etc.defaults/vantinfo.conf", "support_ha=\"no\"\n"); },
         .legit = [] { Marker("/tmp/.ha.running"); },
         .call = HAIsRunning,
         .clean = 0,
         .real = 1,
         .hostile = All(0),
         .after = Left(),
         .forged = ""},
        {.name = "NotRunningMarkerIgnored",
         .path = "/tmp/.ha.not.running",
         .root_only = false,
         .base =
             [] {
                 File("/etc.defaults/vantinfo.conf", "support_ha=\"yes\"\n");
                 File("/etc/vantinfo.conf", "runha=\"yes\"\n");
             },
         .legit = [] { Marker("/tmp/.ha.not.running"); },
         .call = HAIsRunning,
         .clean = 1,
         .real = 0,
         .hostile = All(1),
         .after = Left(),
         .forged = ""},
        // The negative marker is made ours in place of what stands there.
        {.name = "NotRunningMarkerMade",
         .path = "/tmp/.ha.not.running",
         .root_only = false,
         .base = [] { File("/etc.defaults/vantinfo.conf", "support_ha=\"no\"\n"); },
         .legit = nullptr,
         .call = HAIsRunning,
         .clean = 0,
         .real = 0,
         .hostile = All(0),
         .after = Replaced(),
         .forged = ""},
        {.name = "RoleActiveMarker",
         .path = "/tmp/ha_role_active",
         .root_only = false,
         .base = [] { Marker("/tmp/.ha.running"); },
         .legit = [] { Marker("/tmp/ha_role_active"); },
         .call = HAIsRoleActive,
         .clean = 0,
         .real = 1,
         .hostile = All(0),
         .after = Left(),
         .forged = ""},
        {.name = "PassiveBindingMarker",
         .path = "/tmp/.ha_passive_is_binding",
         .root_only = false,
         .base = nullptr,
         .legit = [] { Marker("/tmp/.ha_passive_is_binding"); },
         .call = HAIsBinding,
         .clean = 0,
         .real = 1,
         .hostile = All(0),
         .after = Left(),
         .forged = ""},
        // The status file: nobody's progress is none; a write makes it ours.
        {.name = "StatusFileRead",
         .path = "/tmp/.ha.status",
         .root_only = false,
         .base = nullptr,
         .legit = [] { File("/tmp/.ha.status", "BINDING=\"3\"\n"); },
         .call = HAIsBinding,
         .clean = 0,
         .real = 1,
         .hostile = All(0),
         .after = Left(),
         .forged = "BINDING=\"3\"\n"},
        {.name = "StatusFileWritten",
         .path = "/tmp/.ha.status",
         .root_only = false,
         .base = nullptr,
         .legit = [] { File("/tmp/.ha.status", "BINDING=\"3\"\n"); },
         .call = ProgressSetThenGet,
         .clean = 5,
         .real = 5,
         .hostile = {5, 5, 5, 5, 5, kFailed, 5},
         .after = Replaced(),
         .forged = "BINDING=\"3\"\n"},
        // The folder of the node status and the locks: only root's 0755 one.
        {.name = "LockFolder",
         .path = "/tmp/ha",
         .root_only = false,
         .base = nullptr,
         .legit = [] { ASSERT_EQ(mkdir("/tmp/ha", 0755), 0); },
         .call = [] { return Lock(HA_LOCK_SPACE); },
         .clean = 0,
         .real = 0,
         .hostile = {1, 1, 1, 1, 1, 0, 1},
         .after = Left()},
        {.name = "NodeStatusFolder",
         .path = "/tmp/ha",
         .root_only = false,
         .base = [] { PairNode0(); },
         .legit =
             [] {
                 ASSERT_EQ(mkdir("/tmp/ha", 0755), 0);
                 File("/tmp/ha/ha_node_status", "node0: ONLINE\n");
             },
         .call = [] { return HANodeStatusParse("node0"); },
         .clean = 0,
         .real = HA_NODE_STATE_ONLINE,
         .hostile = All(0),
         .after = Left(),
         .forged = "node0: ONLINE\n",
         .forged_name = "ha_node_status"},
        {.name = "NodeStatusFile",
         .path = "/tmp/ha/ha_node_status",
         .root_only = true,
         .base = nullptr,
         .legit = [] { File("/tmp/ha/ha_node_status", "node0: ONLINE\n"); },
         .call = [] { return HANodeStatusParse("node0"); },
         .clean = 0,
         .real = HA_NODE_STATE_ONLINE,
         .hostile = All(0),
         .after = Left()},
        // The address lists and the daemons' pid files, in root's folders.
        {.name = "LocalAddressList",
         .path = "/var/lib/ha/ip.local",
         .root_only = true,
         .base =
             [] {
                 Marker("/tmp/.ha.running");
                 File("/var/lib/ha/ip.remote", "10.0.0.6\n");
             },
         .legit = [] { File("/var/lib/ha/ip.local", "10.0.0.5\n"); },
         .call = [] { return HAIsHaIp("10.0.0.5"); },
         .clean = 0,
         .real = 1,
         .hostile = All(0),
         .after = Left()},
        {.name = "RemoteAddressList",
         .path = "/var/lib/ha/ip.remote",
         .root_only = true,
         .base = [] { Marker("/tmp/.ha.running"); },
         .legit = [] { File("/var/lib/ha/ip.remote", "10.0.0.5\n"); },
         .call = [] { return HAIsHaIp("10.0.0.5"); },
         .clean = 0,
         .real = 1,
         .hostile = All(0),
         .after = Left()},
        {.name = "CorosyncPidFile",
         .path = "/var/run/corosync.pid",
         .root_only = true,
         .base = nullptr,
         .legit = [] { File("/var/run/corosync.pid", (std::to_string(getpid()) + "\n").c_str()); },
         .call = HAIsCorosyncRunning,
         .clean = 0,
         .real = 1,
         .hostile = All(0),
         .after = Left()},
        {.name = "PacemakerPidFile",
         .path = "/var/run/pacemaker.pid",
         .root_only = true,
         .base = nullptr,
         .legit = [] { File("/var/run/pacemaker.pid", (std::to_string(getpid()) + "\n").c_str()); },
         .call = HAIsPacemakerRunning,
         .clean = 0,
         .real = 1,
         .hostile = All(0),
         .after = Left()},
    };
    // Every lock file, in root's /tmp/ha: refused as it stands.
    static const std::pair<const char *, int> kLocks[] = {
        {"/tmp/ha/.ha.space.lock", HA_LOCK_SPACE},
        {"/tmp/ha/.ha.hdinfoset.lock", HA_LOCK_HDINFOSET},
        {"/tmp/ha/.ha.mdinfoset.lock", HA_LOCK_MDINFOSET},
        {"/tmp/ha/.ha.ifinfoset.lock", HA_LOCK_IFINFOSET},
        {"/tmp/ha/.ha.nodeinfoset.lock", HA_LOCK_NODEINFOSET},
        {"/tmp/ha/.ha.upgrade.lock", HA_LOCK_UPGRADE},
        {"/tmp/ha/.ha.vantlog.send.lock", HA_LOCK_VANTLOG_SEND},
        {"/tmp/ha/.ha.space.check.task.lock", HA_LOCK_SPACE_CHECK_TASK},
        {"/tmp/ha/.ha.load_overview.lock", HA_LOCK_LOAD_OVERVIEW},
        {"/tmp/ha/.ha.load_space.lock", HA_LOCK_LOAD_SPACE},
        {"/tmp/ha/.ha.crm_operation.lock", HA_LOCK_CRM_OPERATION},
        {"/tmp/ha/.ha.disk_info.lock", HA_LOCK_DISK_INFO},
        {"/tmp/ha/.ha.hb_operation.lock", HA_LOCK_HB_OPERATION},
        {"/tmp/ha/.ha.user_action_impact_conf.lock", HA_LOCK_USER_ACTION_IMPACT_CONF},
    };
    for (const auto &[path, type] : kLocks) {
        const int t = type;
        const char *p = path;
        rows.push_back({.name = "LockFile",
                        .path = p,
                        .root_only = true,
                        .base = nullptr,
                        .legit = [p] { Marker(p); },
                        .call = [t] { return Lock(t); },
                        .clean = 0,
                        .real = 0,
                        .hostile = All(1),
                        .after = Left()});
    }
    return rows;
}

void PrintTo(const Row &r, std::ostream *os) { *os << r.path; }

class HaFixedPaths : public testing::TestWithParam<Row> {};

TEST_P(HaFixedPaths, NeitherTrustedNorFollowedNorWaitedOn)
{
    APPROOT_REQUIRE();
    RunRow(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, HaFixedPaths, testing::ValuesIn(Rows()), [](const testing::TestParamInfo<Row> &i) {
    std::string name = i.param.name;
    if (name == "LockFile")
        name += std::to_string(i.index);
    return name;
});

// Root's /tmp/ha that group or others may write is refused like nobody's:
// the lock is not taken and the node status not read from it.
TEST(HaFixedPaths, LockFolderOthersMayWriteIsRefused)
{
    APPROOT_REQUIRE();
    for (mode_t mode : {0775, 0757, 01777}) {
        SCOPED_TRACE(mode);
        approot::RemoveNode("/tmp/ha");
        ASSERT_EQ(mkdir("/tmp/ha", 0755), 0);
        ASSERT_TRUE(approot::WriteFile("/tmp/ha/ha_node_status", "node0: ONLINE\n"));
        ASSERT_EQ(chmod("/tmp/ha", mode), 0);
        EXPECT_EQ(approot::RunBounded([] { return Lock(HA_LOCK_CRM_OPERATION); }), 1);
        EXPECT_EQ(approot::RunBounded([] { return HANodeStatusParse("node0"); }), 0);
        EXPECT_FALSE(approot::Exists("/tmp/ha/.ha.crm_operation.lock"));
    }
}

}  // namespace
