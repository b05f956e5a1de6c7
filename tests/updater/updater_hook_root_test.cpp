// The hook runner, the HA branch that the HA pre-hook inserts into the HA event
// script (run against the fakes /bin/crm and vantha), and the vault re-key on
// a real vault, each case in a fresh appliance root.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "ha_event_script.h"
#include "updater_hook.h"
#include "updater_hook_pre_lib.h"
#include "vant/platform/vault.h"
#include "vault_fixture.h"

namespace {

using vault_fixture::Bytes;
using vault_fixture::OpenedByScript;
using vault_fixture::Row;

std::string Log()
{
    std::string text;
    for (const approot::SyslogLine &l : approot::Syslog())
        text += l.severity + "\t" + l.text + "\n";
    return text;
}

// ---- The runner ----

int Returns0() { return 0; }
int Returns3() { return 3; }
int ReturnsMinus1() { return -1; }
int KilledBySigkill()
{
    raise(SIGKILL);
    return 0;
}
int KilledBySigsegv()
{
    // The default action, whatever a sanitizer installed.
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
    return 0;
}
// Tells the parent through the file system that it ran in a process of its own.
int RecordsItsPid()
{
    FILE *f = fopen("/tmp/action.pid", "w");
    if (!f)
        return 9;
    fprintf(f, "%d", static_cast<int>(getpid()));
    return fclose(f) == 0 ? 0 : 9;
}

struct ActionCase {
    const char *name;
    int (*action)();
    int result;
};

TEST(HookRunAction, ChildStatusTable)
{
    APPROOT_REQUIRE();
    const ActionCase cases[] = {
        {.name = "returns 0", .action = Returns0, .result = 0},
        {.name = "returns 3", .action = Returns3, .result = 3},
        {.name = "returns -1", .action = ReturnsMinus1, .result = 255},
        {.name = "killed by SIGKILL", .action = KilledBySigkill, .result = 128 + SIGKILL},
        {.name = "killed by SIGSEGV", .action = KilledBySigsegv, .result = 128 + SIGSEGV},
    };
    for (const ActionCase &c : cases)
        EXPECT_EQ(UPDTHookRunAction(c.action), c.result) << c.name;
    // Only the child ran the action.
    ASSERT_EQ(UPDTHookRunAction(RecordsItsPid), 0);
    const std::string pid = approot::ReadFile("/tmp/action.pid");
    EXPECT_FALSE(pid.empty());
    EXPECT_NE(pid, std::to_string(getpid()));
}

TEST(HookExecute, LimitsAndNullRow)
{
    APPROOT_REQUIRE();
    EXPECT_EQ(UPDTHookExecute(nullptr, 0), -1);
    EXPECT_TRUE(approot::SyslogHas("err", "bad parameter")) << Log();

    const HookEntry limited{100, Returns3, HOOK_TYPE_SOFT};
    const size_t before = approot::Syslog().size();
    EXPECT_EQ(UPDTHookExecute(&limited, 101), 0);  // above the limit: skipped, no line
    EXPECT_EQ(approot::Syslog().size(), before) << Log();
    EXPECT_EQ(UPDTHookExecute(&limited, 100), 3);
    EXPECT_TRUE(approot::SyslogHas("err", "execute hook action for version: 100")) << Log();
    EXPECT_TRUE(approot::SyslogHas("err", "failed to execute action: 100")) << Log();

    const HookEntry always{0, Returns0, HOOK_TYPE_HARD};
    const size_t before2 = approot::Syslog().size();
    EXPECT_EQ(UPDTHookExecute(&always, 4000000000u), 0);
    EXPECT_EQ(approot::Syslog().size(), before2) << Log();
}

// ---- The branch inserted into the HA event script ----

constexpr const char *kScript = "/tmp/ha/handle_ais.sh";

int Sed() { return approot::RunCaptured({"/bin/sed", "-i", UPDT_PRE_HOOK_HA_SED, kScript}).status; }

// Waits (up to a minute) until cond holds, looking again at every change in dir.
bool WaitFor(const std::string &dir, const std::function<bool()> &cond)
{
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0)
        return false;
    inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ok = cond();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 1000);
        char buf[4096];
        while (read(fd, buf, sizeof(buf)) > 0) {
        }
        ok = cond();
    }
    close(fd);
    return ok;
}

size_t CrmCalls() { return CountOf(approot::ReadFile("/run/fakes/crm.args"), "[status]\n"); }

TEST(HaBranch, InsertedBeforeEveryLabelAndAgainOnASecondRun)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(approot::WriteFile(kScript, kHaEventScript, 0755));
    ASSERT_EQ(Sed(), 0);
    std::string edited = approot::ReadFile(kScript);
    EXPECT_EQ(CountOf(edited, "\"UPDT_PRE\")\n\tlog \"[UPDT_PRE]\"\n"), 2u) << edited;
    EXPECT_EQ(CountOf(edited, "\t;;\n\"STRUCT  \")\n"), 2u) << edited;  // the branch ends right before each label
    EXPECT_EQ(approot::RunCaptured({"/bin/sh", "-n", kScript}).status, 0) << edited;
    // The rest of the script is unchanged.
    std::string rest = edited;
    for (size_t b; (b = rest.find("\"UPDT_PRE\")")) != std::string::npos;)
        rest.erase(b, rest.find("\t;;\n", b) + 4 - b);
    EXPECT_EQ(rest, kHaEventScript);

    ASSERT_EQ(Sed(), 0);
    edited = approot::ReadFile(kScript);
    EXPECT_EQ(CountOf(edited, "\"UPDT_PRE\")"), 4u);
    EXPECT_EQ(approot::RunCaptured({"/bin/sh", "-n", kScript}).status, 0) << edited;
}

// The peer's side: on UPDT_PRE it waits for a patch marker and its own standby,
// then keeps clearing the busy marker until it is online again.
TEST(HaBranch, PeerWaitsForStandbyClearsTheBusyMarkerAndEndsOnceOnline)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(approot::WriteFile(kScript, kHaEventScript, 0755));
    ASSERT_EQ(Sed(), 0);
    ASSERT_TRUE(approot::WriteFile("/run/fakes/vantha/local-name", "vantbox\n"));
    // Another node on standby, whose name holds this one's: not this node.
    ASSERT_TRUE(approot::WriteFile("/run/fakes/crm.status", "Node vantbox2: standby\nOnline: [ vantpeer ]\n"));
    ASSERT_TRUE(approot::WriteFile("/tmp/ha/ha_remote_busy", ""));
    ASSERT_TRUE(approot::WriteFile("/upd@te_passv.pat", ""));

    // The branch runs in the background: the pipe ends when it ends.
    FILE *branch = popen("exec /bin/sh /tmp/ha/handle_ais.sh UPDT_PRE", "r");
    ASSERT_NE(branch, nullptr);
    EXPECT_TRUE(WaitFor("/tmp/ha", [] { return approot::ReadFile("/tmp/ha/handle_ais.log") == "[UPDT_PRE]\n"; }));

    // Waiting: it asks the cluster again and again and leaves the marker alone.
    ASSERT_TRUE(WaitFor("/run/fakes", [] { return CrmCalls() >= 2; }));
    EXPECT_TRUE(approot::Exists("/tmp/ha/ha_remote_busy"));

    // On standby: the busy marker goes, and goes again when it comes back.
    ASSERT_TRUE(approot::WriteFile("/run/fakes/crm.status", "Node vantbox: standby\nOnline: [ vantpeer ]\n"));
    EXPECT_TRUE(WaitFor("/tmp/ha", [] { return !approot::Exists("/tmp/ha/ha_remote_busy"); }));
    const size_t calls = CrmCalls();
    ASSERT_TRUE(approot::WriteFile("/tmp/ha/ha_remote_busy", ""));
    EXPECT_TRUE(WaitFor("/tmp/ha", [] { return !approot::Exists("/tmp/ha/ha_remote_busy"); }));

    // Online again: the branch ends at its next look (about every ten seconds).
    ASSERT_TRUE(approot::WriteFile("/run/fakes/crm.status", "Online: [ vantbox vantpeer ]\n"));
    char buf[256];
    while (fread(buf, 1, sizeof(buf), branch) > 0) {
    }
    EXPECT_EQ(pclose(branch), 0);
    EXPECT_GT(CrmCalls(), calls);
    EXPECT_EQ(approot::ReadFile("/run/fakes/vantha.args"), "[--local-name]\n");
}

// ---- The vault re-key ----

constexpr const char *kLibraryCopies[] = {
    "/var/packages/Cratehold/target/lib/libvantpki.so",
    "/var/packages/Cratehold/target/lib/libvantpki.so.6",
    "/var/packages/Hypervale/target/lib/libvantpki.so",
    "/var/packages/Hypervale/target/lib/libvantpki.so.6",
    "/var/packages/Postwick-Server/target/lib/libvantpki.so",
    "/var/packages/Postwick-Server/target/lib/libvantpki.so.6",
    "/var/packages/QuickferryServer/target/lib/libvantpki.so",
    "/var/packages/QuickferryServer/target/lib/libvantpki.so.6",
};

class Rekey : public ::testing::Test {
  protected:
    void SetUp() override
    {
        APPROOT_REQUIRE();
        vault_fixture::Machine(Row("base"), cpuinfo_);
        ASSERT_EQ(mkdir(VAULT_DIR, 0755), 0);
        for (const char *copy : kLibraryCopies)
            ASSERT_TRUE(approot::WriteFile(copy, "ELF"));
    }
    static size_t CopiesLeft()
    {
        size_t n = 0;
        for (const char *copy : kLibraryCopies)
            n += approot::Exists(copy);
        return n;
    }
    std::optional<approot::ScopedMount> cpuinfo_;
};

TEST_F(Rekey, LegacyVaultIsResealedAndTheCopiesGo)
{
    ASSERT_TRUE(approot::WriteFile(VAULT_PATH, Bytes(Row("base").legacyVault), 0644));
    EXPECT_EQ(UpdateVantPKIVaultKey(), 0) << Log();
    EXPECT_EQ(OpenedByScript(Row("base"), VAULT_PATH), std::optional<std::string>(kVaultPayloadHex));
    EXPECT_EQ(CopiesLeft(), 0u);
    struct stat st {};
    ASSERT_EQ(stat(VAULT_PATH, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);

    // Now current: nothing more to do, nothing deleted.
    for (const char *copy : kLibraryCopies)
        ASSERT_TRUE(approot::WriteFile(copy, "ELF"));
    const std::string resealed = approot::ReadFile(VAULT_PATH);
    EXPECT_EQ(UpdateVantPKIVaultKey(), 0);
    EXPECT_TRUE(approot::SyslogHas("err", "new vault, skip update")) << Log();
    EXPECT_EQ(approot::ReadFile(VAULT_PATH), resealed);
    EXPECT_EQ(CopiesLeft(), 8u);
}

TEST_F(Rekey, FailedLoadChangesNothing)
{
    // A damaged vault (511 bytes).
    const std::string damaged = Bytes(Row("base").legacyVault).substr(0, 511);
    ASSERT_TRUE(approot::WriteFile(VAULT_PATH, damaged, 0400));
    EXPECT_EQ(UpdateVantPKIVaultKey(), -1);
    EXPECT_TRUE(approot::SyslogHas("err", "UpdateVantPKIVaultKey fail (load)")) << Log();
    EXPECT_FALSE(approot::SyslogHas("err", "UpdateVantPKIVaultKey fail (close)")) << Log();
    EXPECT_EQ(approot::ReadFile(VAULT_PATH), damaged);
    EXPECT_EQ(CopiesLeft(), 8u);
    EXPECT_EQ(approot::RunCaptured({"/bin/ls", "-A", VAULT_DIR}).out, "Sone.9\n");
}

}  // namespace
