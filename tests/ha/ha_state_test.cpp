// Run state of the pair, the cluster daemons, the log writer, node status
// names, heartbeat interfaces, binding progress and the pair's addresses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "approot_fixture.h"
#include "ha_test_util.h"
#include "vant/ha.h"

namespace {

using ha_test::HaLines;
using ha_test::HaMarkersClear;
using ha_test::HaOn;

// One row of the HAIsRunning decision table. It holds the files set up before the call, the answer
// expected, and whether the negative marker is left afterwards. The running field takes three
// values: "file" writes the package marker through HaOn, "dir" makes a directory at the same path,
// and "" leaves nothing there.
struct RunRow {
    const char *name;
    const char *running;     // "file", "dir" or ""
    bool not_running;        // negative marker present
    const char *support_ha;  // value in /etc.defaults/vantinfo.conf, null: no key
    const char *runha;       // value in /etc/vantinfo.conf, null: no key
    int expected;
    bool marker_after;  // /tmp/.ha.not.running exists after the call
};

// A null value still writes the file, but with only the unique line, so the file exists and lacks
// the key. For example, ("/etc/vantinfo.conf", "runha", "no") gives unique="vant_x" followed by
// runha="no".
void WriteVantinfo(const char *path, const char *key, const char *value)
{
    std::string text = "unique=\"vant_x\"\n";
    if (value)
        text += std::string(key) + "=\"" + value + "\"\n";
    approot::WriteFile(path, text);
}

// The rows expect four rules. The package marker wins even over the negative marker. Otherwise an
// existing negative marker answers 0. Otherwise both keys must say yes in any letter case. Every 0
// reached from the keys or from a directory at the marker path leaves /tmp/.ha.not.running behind.
TEST(HaRunState, DecisionTable)
{
    APPROOT_REQUIRE();
    const RunRow rows[] = {
        {.name = "package marker beats all",
         .running = "file",
         .not_running = true,
         .support_ha = nullptr,
         .runha = nullptr,
         .expected = 1,
         .marker_after = true},
        {.name = "negative marker answers",
         .running = "",
         .not_running = true,
         .support_ha = "yes",
         .runha = "yes",
         .expected = 0,
         .marker_after = true},
        {.name = "both keys yes",
         .running = "",
         .not_running = false,
         .support_ha = "yes",
         .runha = "yes",
         .expected = 1,
         .marker_after = false},
        {.name = "both keys in capitals",
         .running = "",
         .not_running = false,
         .support_ha = "YES",
         .runha = "Yes",
         .expected = 1,
         .marker_after = false},
        {.name = "runha absent",
         .running = "",
         .not_running = false,
         .support_ha = "yes",
         .runha = nullptr,
         .expected = 0,
         .marker_after = true},
        {.name = "runha no",
         .running = "",
         .not_running = false,
         .support_ha = "yes",
         .runha = "no",
         .expected = 0,
         .marker_after = true},
        {.name = "support_ha absent",
         .running = "",
         .not_running = false,
         .support_ha = nullptr,
         .runha = "yes",
         .expected = 0,
         .marker_after = true},
        {.name = "directory named .ha.running",
         .running = "dir",
         .not_running = false,
         .support_ha = nullptr,
         .runha = nullptr,
         .expected = 0,
         .marker_after = true},
    };
    // Each row starts from cleared markers and a removed configuration cache, and rewrites both
    // vantinfo files, so no answer or marker carries over from the row before.
    for (const RunRow &r : rows) {
        SCOPED_TRACE(r.name);
        HaMarkersClear();
        if (std::string(r.running) == "file")
            HaOn();
        else if (std::string(r.running) == "dir")
            mkdir("/tmp/.ha.running", 0755);
        if (r.not_running)
            approot::WriteFile("/tmp/.ha.not.running", "");
        WriteVantinfo("/etc.defaults/vantinfo.conf", "support_ha", r.support_ha);
        WriteVantinfo("/etc/vantinfo.conf", "runha", r.runha);
        EXPECT_EQ(HAIsRunning(), r.expected);
        EXPECT_EQ(approot::Exists("/tmp/.ha.not.running"), r.marker_after);
    }
    // HaLineCount counts every "[HA-" syslog line of the whole test, so 0 means none of the eight
    // calls wrote one.
    EXPECT_EQ(ha_test::HaLineCount(), 0) << "HAIsRunning logs nothing of its own";
}

// A yes is not remembered, but a no is. It writes the negative marker, and that marker keeps
// answering 0 even after runha is set back to yes, until the file is removed.
TEST(HaRunState, YesIsNotCachedNoIsKeptUntilTheMarkerGoes)
{
    APPROOT_REQUIRE();
    WriteVantinfo("/etc.defaults/vantinfo.conf", "support_ha", "yes");
    WriteVantinfo("/etc/vantinfo.conf", "runha", "yes");
    EXPECT_EQ(HAIsRunning(), 1);
    WriteVantinfo("/etc/vantinfo.conf", "runha", "no");
    EXPECT_EQ(HAIsRunning(), 0) << "a yes is read again on every call";
    // The no answer from the keys is what created the marker checked here.
    EXPECT_TRUE(approot::Exists("/tmp/.ha.not.running"));
    WriteVantinfo("/etc/vantinfo.conf", "runha", "yes");
    EXPECT_EQ(HAIsRunning(), 0) << "the marker outlives the configuration change";
    // Once the marker is gone, the next call reads the keys again and sees runha="yes".
    unlink("/tmp/.ha.not.running");
    EXPECT_EQ(HAIsRunning(), 1);
}

// The role and safe mode files only count while HA runs. Before HaOn both queries answer 0 even
// though both files exist.
TEST(HaRunState, RoleAndSafeModeOnlyWhileHaRuns)
{
    APPROOT_REQUIRE();
    approot::WriteFile("/tmp/ha_role_active", "");
    approot::WriteFile("/var/lib/ha/ha.safemode.info", "");
    // Nothing makes HA run at this point: there is no package marker and no vantinfo keys.
    EXPECT_EQ(HAIsRoleActive(), 0);
    EXPECT_EQ(HAIsSafeMode(), 0);
    // Clearing removes any negative marker and cached configuration left by the calls above before
    // the package marker is written.
    HaMarkersClear();
    HaOn();
    EXPECT_EQ(HAIsRoleActive(), 1);
    EXPECT_EQ(HAIsSafeMode(), 1);
    // With HA running, each query follows the file's presence at the time of the call, so removing
    // the files turns both answers to 0 straight away.
    unlink("/tmp/ha_role_active");
    unlink("/var/lib/ha/ha.safemode.info");
    EXPECT_EQ(HAIsRoleActive(), 0);
    EXPECT_EQ(HAIsSafeMode(), 0);
    EXPECT_EQ(ha_test::HaLineCount(), 0);
}

// Pid files of a live child, a reaped one, 0 and garbage.
TEST(HaRunState, ClusterDaemonsByPidFile)
{
    APPROOT_REQUIRE();
    // The sleeping child supplies a pid that stays alive for the whole test. The null shared_ptr's
    // deleter kills and reaps it when the test leaves, including on an early ASSERT return.
    pid_t live = fork();
    if (live == 0) {
        execl("/bin/sleep", "sleep", "1000", static_cast<char *>(nullptr));
        // If the exec fails, the child exits at once instead of returning into the test runner.
        _exit(127);
    }
    ASSERT_GT(live, 0);
    std::shared_ptr<void> reap(nullptr, [live](void *) {
        kill(live, SIGKILL);
        waitpid(live, nullptr, 0);
    });
    // This child is reaped before use, so its pid names a process that has already finished.
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string alive = std::to_string(live) + "\n", reaped = std::to_string(gone) + "\n";
    // A mismatch message is expected only when exactly one daemon counts as running. Rows where
    // neither counts expect 0 and no log line. A pid of 0 and text that is not a number both count
    // as not running.
    struct Row {
        std::string corosync, pacemaker;  // pid file contents, "-" for no file
        int cluster;
        const char *mismatch;  // expected ERROR text, or null
    } rows[] = {
        {.corosync = alive, .pacemaker = alive, .cluster = 1, .mismatch = nullptr},
        {.corosync = alive, .pacemaker = reaped, .cluster = 0, .mismatch = "ERROR. corosync:1. pcmk:0."},
        {.corosync = "0\n", .pacemaker = alive, .cluster = 0, .mismatch = "ERROR. corosync:0. pcmk:1."},
        {.corosync = "garbage\n", .pacemaker = alive, .cluster = 0, .mismatch = "ERROR. corosync:0. pcmk:1."},
        {.corosync = reaped, .pacemaker = "-", .cluster = 0, .mismatch = nullptr},
        {.corosync = "", .pacemaker = "x1\n", .cluster = 0, .mismatch = nullptr},
    };
    // The running total of expected error lines. HaLineCount is checked against it after every
    // row, so a row without a mismatch must add no line at all.
    int logged = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.corosync + "/" + r.pacemaker);
        // Both pid files are removed first, so that a "-" row really has no file.
        unlink("/var/run/corosync.pid");
        unlink("/var/run/pacemaker.pid");
        if (r.corosync != "-")
            approot::WriteFile("/var/run/corosync.pid", r.corosync);
        if (r.pacemaker != "-")
            approot::WriteFile("/var/run/pacemaker.pid", r.pacemaker);
        EXPECT_EQ(HAIsClusterRunning(), r.cluster);
        if (r.mismatch) {
            ++logged;
            // The mismatch line must be the newest syslog line and must be written at err
            // severity.
            auto lines = approot::Syslog();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().severity, "err");
            EXPECT_NE(lines.back().text.find(r.mismatch), std::string::npos) << lines.back().text;
        }
        EXPECT_EQ(ha_test::HaLineCount(), logged);
    }
    EXPECT_TRUE(approot::SyslogHas("err", "[HA-ERROR] ha:"));
}

TEST(HaLog, PrefixPriorityAndCallersErrno)
{
    APPROOT_REQUIRE();
    // errno is set before the call, so %m must render ENOSPC's text. The call must also leave
    // errno unchanged for the caller.
    errno = ENOSPC;
    HALog(LOG_WARNING, "[HA-%s] %s:%d: write failed: %m", "WARN", "conf", 7);
    EXPECT_EQ(errno, ENOSPC);
    auto lines = approot::Syslog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].facility, "user");
    EXPECT_EQ(lines[0].severity, "warning");
    // The format arguments expand as printf does, so "[HA-%s] %s:%d" with "WARN", "conf" and 7
    // becomes "[HA-WARN] conf:7".
    EXPECT_EQ(lines[0].text, std::string("[HA-WARN] conf:7: write failed: ") + strerror(ENOSPC));
}

TEST(HaStatus, Names)
{
    // Index 8 and the separate -1 check both expect "unknown", so codes outside 1..7 map to the
    // same name as code 0.
    const char *names[] = {"unknown",         "standalone", "none",  "online", "warning_online",
                           "warning_offline", "offline",    "error", "unknown"};
    for (int code = 0; code <= 8; ++code)
        EXPECT_STREQ(HAStatusName(code), names[code]) << code;
    EXPECT_STREQ(HAStatusName(-1), "unknown");
}

std::string IfConf(bool all_enabled)
{
    std::string text;
    for (int i = 0; i < 12; ++i) {
        std::string n = std::to_string(i);
        bool plain = all_enabled || i == 0, bond = all_enabled || i == 1;
        text += "ha_if" + n + "=\"eth" + n + "\"\nha_ip" + n + "=\"10.1." + n + ".1\"\nha_netmask" + n +
                "=\"255.255.0.0\"\nha_if_enabled" + n + "=\"" + (plain ? "true" : "false") + "\"\n";
        text += "ha_bond_if" + n + "=\"bond" + n + "\"\nha_bond_ip" + n + "=\"10.2." + n + ".1\"\nha_bond_netmask" + n +
                "=\"255.254.0.0\"\nha_bond_if_enabled" + n + "=\"" + (bond ? "true" : "false") + "\"\n";
    }
    return text;
}

TEST(HaHeartbeat, PlainBeforeBondInLanOrder)
{
    APPROOT_REQUIRE();
    // The appended ha_if_enabled2="True" must not add eth2: the result stays at two entries.
    ASSERT_TRUE(ha_test::WriteConf(IfConf(false) + "ha_if_enabled2=\"True\"\n"));
    HA_HEARTBEAT_IF list[12];
    // Filling the array with 0x5a bytes makes untouched entries show up. Entry 2's empty name
    // proves the unused entries are cleared, and entry 1's reserved field must read 0.
    memset(list, 0x5a, sizeof(list));
    // Entries go in LAN order, with the plain interface before the bond of the same index, so eth0
    // from index 0 comes before bond1 from index 1.
    ASSERT_EQ(HAHeartbeatIfListGet(list, 12), 2);
    EXPECT_STREQ(list[0].name, "eth0");
    EXPECT_STREQ(list[0].ip, "10.1.0.1");
    EXPECT_STREQ(list[0].netmask, "255.255.0.0");
    EXPECT_STREQ(list[1].name, "bond1");
    EXPECT_STREQ(list[1].ip, "10.2.1.1");
    EXPECT_STREQ(list[1].netmask, "255.254.0.0");
    EXPECT_EQ(list[1].reserved, 0u);
    EXPECT_STREQ(list[2].name, "") << "the rest is cleared";
}

// 24 enabled interfaces into an array of exactly 12 (AddressSanitizer watches its end).
TEST(HaHeartbeat, TwentyFourEnabledFillTwelve)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(ha_test::WriteConf(IfConf(true)));
    // The array is on the heap with exactly 12 entries, so AddressSanitizer catches any write past
    // the twelfth.
    std::unique_ptr<HA_HEARTBEAT_IF[]> list(new HA_HEARTBEAT_IF[12]);
    // Twenty-four enabled interfaces fill the twelve entries with LANs 0..5 in pairs: entries 10
    // and 11 are eth5 and bond5. The overflow is logged once and still returns 12.
    ASSERT_EQ(HAHeartbeatIfListGet(list.get(), 12), 12);
    EXPECT_STREQ(list[10].name, "eth5");
    EXPECT_STREQ(list[11].name, "bond5");
    EXPECT_EQ(HaLines("err", "Too many heartbeat interfaces"), 1);
    // A capacity of 11 is refused with -1, and one error line carries the text of EINVAL.
    EXPECT_EQ(HAHeartbeatIfListGet(list.get(), 11), -1);
    EXPECT_EQ(HaLines("err", strerror(EINVAL)), 1);
}

// An enabled interface whose name cannot be read still takes its entry (the
// name stays empty); the next one goes after it.
TEST(HaHeartbeat, EntryWithAFailedReadCounts)
{
    APPROOT_REQUIRE();
    // LAN 0's plain interface has no ha_if0 key. Its entry still counts, with an empty name and
    // the ip and netmask read. One error naming index 0 is logged, and bond0 goes into entry 1.
    ASSERT_TRUE(ha_test::WriteConf("ha_if_enabled0=\"true\"\nha_ip0=\"10.1.0.1\"\nha_netmask0=\"255.255.0.0\"\n"
                                   "ha_bond_if_enabled0=\"true\"\nha_bond_if0=\"bond0\"\nha_bond_ip0=\"10.2.0.1\"\n"
                                   "ha_bond_netmask0=\"255.254.0.0\"\n"));
    HA_HEARTBEAT_IF list[12];
    memset(list, 0x5a, sizeof(list));
    ASSERT_EQ(HAHeartbeatIfListGet(list, 12), 2);
    EXPECT_STREQ(list[0].name, "");
    EXPECT_STREQ(list[0].ip, "10.1.0.1");
    EXPECT_STREQ(list[0].netmask, "255.255.0.0");
    EXPECT_STREQ(list[1].name, "bond0");
    EXPECT_STREQ(list[1].ip, "10.2.0.1");
    EXPECT_EQ(ha_test::HaLines("err", "Failed to get if from conf. 0."), 1);
}

TEST(HaBinding, ProgressAndBindingState)
{
    APPROOT_REQUIRE();
    // progress starts at -1, so the check below shows the getter writes 0 even when it fails.
    int progress = -1;
    // A missing status file gives HAIsBinding 0 without any log line, unlike HABindingProgressGet
    // just after.
    EXPECT_EQ(HAIsBinding(), 0) << "no status file";
    EXPECT_EQ(HaLines("err", "Failed to get binding progress"), 0);
    EXPECT_EQ(HABindingProgressGet(&progress), -1);
    EXPECT_EQ(progress, 0);
    EXPECT_EQ(HaLines("err", "Failed to get binding progress [0x"), 1);
    ASSERT_EQ(HABindingProgressSet(3), 0);
    ASSERT_EQ(HAUnbindingProgressSet(5), 0);
    // Each setter keeps the other's key, so the file holds both quoted values, BINDING first.
    EXPECT_EQ(approot::ReadFile("/tmp/.ha.status"), "BINDING=\"3\"\nUNBINDING=\"5\"\n");
    EXPECT_EQ(HABindingProgressGet(&progress), 0);
    EXPECT_EQ(progress, 3);
    EXPECT_EQ(HAUnbindingProgressGet(&progress), 0);
    EXPECT_EQ(progress, 5);
    EXPECT_EQ(HAIsBinding(), 1);
    // BINDING=7 no longer counts as binding, while 3 did.
    ASSERT_EQ(HABindingProgressSet(7), 0);
    EXPECT_EQ(HAIsBinding(), 0);
    // The passive marker file makes HAIsBinding answer 1 even with BINDING=7.
    approot::WriteFile("/tmp/.ha_passive_is_binding", "");
    EXPECT_EQ(HAIsBinding(), 1);
    unlink("/tmp/.ha_passive_is_binding");
    // With only an UNBINDING key, HAIsBinding answers 0 and logs the failed read. Together with
    // the earlier failed getter, that makes two such lines.
    approot::WriteFile("/tmp/.ha.status", "UNBINDING=\"2\"\n");
    EXPECT_EQ(HAIsBinding(), 0);
    EXPECT_EQ(HaLines("err", "Failed to get binding progress"), 2) << "logged on every call without the key";
    // An unreadable value is read as progress 0 with success, and HAIsBinding counts it as
    // binding.
    approot::WriteFile("/tmp/.ha.status", "BINDING=\"x\"\n");
    EXPECT_EQ(HABindingProgressGet(&progress), 0);
    EXPECT_EQ(progress, 0);
    EXPECT_EQ(HAIsBinding(), 1);
}

TEST(HaAddresses, LocalOrRemoteListWhileHaRuns)
{
    APPROOT_REQUIRE();
    // The address lists carry spaces, tabs, CR and blank lines around the entries. Matches must
    // still work on the trimmed lines.
    approot::WriteFile("/var/lib/ha/ip.local", "10.0.0.4\n  10.0.0.5 \t\n");
    approot::WriteFile("/var/lib/ha/ip.remote", "\n10.0.0.9\r\n");
    // No package marker exists yet, so even a listed address answers 0.
    EXPECT_EQ(HAIsHaIp("10.0.0.5"), 0) << "HA does not run";
    HaMarkersClear();
    HaOn();
    EXPECT_EQ(HAIsHaIp("10.0.0.5"), 1);
    EXPECT_EQ(HAIsHaIp("10.0.0.9"), 1);
    EXPECT_EQ(HAIsHaIp("10.0.0.1"), 0);
    // Only a whole line matches: a prefix of a listed address answers 0.
    EXPECT_EQ(HAIsHaIp("10.0.0"), 0);
    EXPECT_EQ(HAIsHaIp(""), 0);
    EXPECT_EQ(HAIsHaIp(nullptr), 0);
}

}  // namespace
