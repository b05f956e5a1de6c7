// -k pre and -k post of the real `updater` program in fresh appliance roots:
// the version gates of the hook tables, the HA pre-hook against the HA fakes
// (tests/approot/fakes: vantha, crm_node) and a real rsync daemon on the
// root's own loopback, and the key vault's re-key row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "ha_event_script.h"
#include "updater_e2e_util.h"
#include "vant_test/emulated.h"
#include "vant_test/scratch_dir.h"
#include "vault_fixture.h"

namespace {

using approot::Launch;
using approot::RunResult;
using updater_e2e::Dump;

constexpr const char *kUpdater = "/volume1/upd@te/updater";
constexpr const char *kScript = "/tmp/ha/handle_ais.sh";
constexpr const char *kPeerScript = "/peer/tmp/ha/handle_ais.sh";
constexpr const char *kVaultRowLine = "execute hook action for version: 23722";

// An appliance whose running build is buildLine's value (nullptr: no "buildnumber" key).
Launch Appliance(const char *build)
{
    std::string version = "majorversion=\"7\"\nminorversion=\"1\"\nproductversion=\"7.1\"\n";
    if (build)
        version += std::string("buildnumber=\"") + build + "\"\n";
    Launch l;
    l.File("/etc.defaults/vantinfo.conf", "unique=\"vant_kestrel_vs18\"\n")
        .File("/etc.defaults/VERSION", version)
        .Dir("/volume1/upd@te")
        .Copy(approot::BuildDir() + "/updater/updater", kUpdater);
    return l;
}

// The updater's command line as a shell inside the root starts it (an ARM build
// through the emulator, its argv[0] kept).
std::string UpdaterLine(const std::string &mode)
{
    std::string line;
    for (const std::string &word : vant_test::ProgramStart(kUpdater, kUpdater))
        line += word + " ";
    return line + "-k " + mode;
}

// ---- Version gates ----

struct GateCase {
    const char *name;
    const char *build;  // nullptr: no "buildnumber"
    bool vaultRowRuns;
};

void PrintTo(const GateCase &c, std::ostream *os) { *os << c.name; }

class VersionGates : public testing::TestWithParam<GateCase> {};

// No HA here: the HA hook has nothing to do. The vault row runs on builds up
// to 23722 and fails (no vault, no machine identity): logged by the hook and
// by the runner, and the pre-hook run still ends with 0.
TEST_P(VersionGates, Table)
{
    const GateCase &c = GetParam();
    const RunResult r = Appliance(c.build).Run({kUpdater, "-k", "pre"});
    EXPECT_EQ(r.status, 0) << Dump(r);
    EXPECT_EQ(r.SyslogHas("err", kVaultRowLine), c.vaultRowRuns) << Dump(r);
    EXPECT_EQ(r.SyslogHas("err", "UpdateVantPKIVaultKey fail (load)"), c.vaultRowRuns) << Dump(r);
    EXPECT_EQ(r.SyslogHas("err", "failed to execute action: 23722"), c.vaultRowRuns) << Dump(r);
    EXPECT_FALSE(r.SyslogHas("err", "interruptted")) << Dump(r);
    EXPECT_FALSE(r.SyslogHas("err", "Failed to get buildnum")) << Dump(r);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionGates,
                         testing::Values(GateCase{.name = "no_buildnumber", .build = nullptr, .vaultRowRuns = true},
                                         GateCase{.name = "build_23722", .build = "23722", .vaultRowRuns = true},
                                         GateCase{.name = "build_23723", .build = "23723", .vaultRowRuns = false},
                                         GateCase{.name = "build_25000", .build = "25000", .vaultRowRuns = false},
                                         GateCase{.name = "not_a_number", .build = "23x", .vaultRowRuns = true},
                                         GateCase{
                                             .name = "beyond_32_bits", .build = "4294967296", .vaultRowRuns = true}),
                         [](const testing::TestParamInfo<GateCase> &i) { return std::string(i.param.name); });

// The post-hooks on the active node of a healthy pair on a build whose
// pre-hooks would re-key the vault: none of the pre-hooks runs (the HA
// status command is never asked, nothing goes to the peer, no vault row).
TEST(Hooks, PostHooksEndWithZero)
{
    Launch l = Appliance(nullptr);
    l.Fake("vantha", "/usr/vant/vantha/sbin/vantha")
        .Fake("crm_node", "/usr/bin/crm_node")
        .Touch("/tmp/.ha.running")
        .Touch("/tmp/ha_role_active")
        .File("/run/fakes/vantha/status", "healthy\n");
    const RunResult r = l.Run({kUpdater, "-k", "post"});
    EXPECT_EQ(r.status, 0) << Dump(r);
    EXPECT_FALSE(r.SyslogHas("err", "post-hook of version")) << Dump(r);
    EXPECT_FALSE(r.SyslogHas("err", kVaultRowLine)) << Dump(r);
    EXPECT_FALSE(r.Has("/run/fakes/vantha.args")) << Dump(r);
    EXPECT_EQ(r.File("/run/fakes/crm_node.args"), "");
}

// The re-key row on a legacy vault: the appliance's machine inputs through the
// kernel entries and a processor description bound over /proc/cpuinfo.
TEST(Hooks, LegacyVaultIsResealedWithTheCurrentKey)
{
    const VaultVectorRow &row = vault_fixture::Row("base");
    // The vault's bytes go in and come back through a short folder of this machine.
    const vant_test::ScratchDir dir("/tmp", "vault");
    ASSERT_TRUE(dir.ok());
    const std::string copy = dir / "Sone.9";
    ASSERT_TRUE(approot::WriteFile(copy, vault_fixture::Bytes(row.legacyVault)));
    Launch l = Appliance("23722");
    l.Kernel("vant_serial", row.serial)
        .Kernel("vant_internal_netif_num", row.netifNum)
        .Kernel("vant_mac_addresses", row.macs)
        .File("/.approot/cpuinfo", row.cpuinfo)
        .Option("--cpuinfo", "/.approot/cpuinfo")
        .Copy(copy, "/.system_info/Sone.9")
        .Chmod("/.system_info/Sone.9", 0644)
        .File("/var/packages/Hypervale/target/lib/libvantpki.so.6", "ELF")
        .Keep("/.system_info")
        .Keep("/var/packages");
    const RunResult r = l.Run({kUpdater, "-k", "pre"});
    EXPECT_EQ(r.status, 0) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", kVaultRowLine)) << Dump(r);
    EXPECT_FALSE(r.SyslogHas("err", "UpdateVantPKIVaultKey fail")) << Dump(r);
    EXPECT_FALSE(r.Has("/var/packages/Hypervale/target/lib/libvantpki.so.6"));
    ASSERT_TRUE(r.Has("/.system_info/Sone.9"));
    EXPECT_EQ(r.files.at("/.system_info/Sone.9").mode, 0400u);

    // The script opens the new vault with the current key of this machine.
    ASSERT_TRUE(approot::WriteFile(copy, r.File("/.system_info/Sone.9")));
    EXPECT_EQ(vault_fixture::OpenedByScript(row, copy), std::optional<std::string>(kVaultPayloadHex));
}

// ---- The HA pre-hook against a real rsync daemon ----

struct HaCase {
    const char *name;
    int status;             // of updater -k pre
    const char *line;       // a line the run logs (empty: none asked)
    bool ha = true;         // /tmp/.ha.running
    bool active = true;     // /tmp/ha_role_active
    bool twinfold = false;  // /var/packages/Twinfold/INFO
    bool daemon = true;     // the peer's rsync daemon runs
    const char *password = "vantpass\n";
    const char *status_ = "healthy\n";  // vantha's answers (nullptr: silent)
    const char *name_ = "vantpeer\n";
    const char *address = "127.0.0.1\n";
    const char *crmNodeExit = nullptr;  // crm_node's exit status (nullptr: 0)
    // What the hook did: vantha asked, script edited and copied, message sent.
    bool asked = true;
    bool edited = true;
    bool copied = true;
    bool sent = true;
    // Shell lines run as root right before the updater: what another user
    // planted at the event script's place (nobody's objects by chown).
    const char *plant = nullptr;
    // The script's content afterwards when it is not edited (nullptr: not a file to read).
    const char *kept = kHaEventScript;
};

void PrintTo(const HaCase &c, std::ostream *os) { *os << c.name; }

// Words that fill vantha's answer buffers (64 and 1024 bytes), an address line
// that fills 1024 bytes without its line end, and an address that fits its own
// buffer but not the rsync destination around it.
const std::string kStatusTooLong = std::string(64, 'h') + "\n";
const std::string kNameTooLong = std::string(1024, 'n') + "\n";
const std::string kAddressLineTooLong(1100, '1');
const std::string kAddressTooLong = std::string(1010, '1') + "\n";

class HaPreHook : public testing::TestWithParam<HaCase> {};

TEST_P(HaPreHook, Table)
{
    const HaCase &c = GetParam();
    Launch l = Appliance(nullptr);
    l.Fake("vantha", "/usr/vant/vantha/sbin/vantha")
        .Fake("crm_node", "/usr/bin/crm_node")
        .File(kScript, kHaEventScript)
        .Chmod(kScript, 0755)
        .File("/etc/rsyncd.conf",
              "use chroot = no\npid file = /run/rsyncd.pid\n[vantha_root]\n\tpath = /peer\n\tread only = no\n"
              "\tuid = root\n\tgid = root\n\tauth users = root\n\tsecrets file = /etc/rsyncd.secrets\n")
        .File("/etc/rsyncd.secrets", "root:vantpass\n")
        .Chmod("/etc/rsyncd.secrets", 0600)
        .File("/usr/vant/vantha/etc/confsync/rsync.pw", c.password)
        .Chmod("/usr/vant/vantha/etc/confsync/rsync.pw", 0600)
        .Dir("/peer")
        .Keep("/peer");
    if (c.ha)
        l.Touch("/tmp/.ha.running");
    if (c.active)
        l.Touch("/tmp/ha_role_active");
    if (c.twinfold)
        l.File("/var/packages/Twinfold/INFO", "package=\"Twinfold\"\n");
    if (c.status_)
        l.File("/run/fakes/vantha/status", c.status_);
    if (c.name_)
        l.File("/run/fakes/vantha/remote-name", c.name_);
    if (c.address)
        l.File("/run/fakes/vantha/remote-drbdip", c.address);
    if (c.crmNodeExit)
        l.File("/run/fakes/crm_node.exit", c.crmNodeExit);
    // The daemon listens on the root's own loopback before the updater starts.
    std::string sh;
    if (c.daemon)
        sh = "/usr/bin/rsync --daemon --config=/etc/rsyncd.conf --address=127.0.0.1 --port=874 || exit 120\n"
             "until grep -q '^ *[0-9]*: 0100007F:036A 00000000:0000 0A' /proc/net/tcp; do sleep 0.05; done\n";
    if (c.plant)
        sh += c.plant;
    // A hook that waits for ever is stopped and fails the row instead of hanging it.
    sh += "exec /usr/bin/timeout -s KILL 120 " + UpdaterLine("pre");
    const RunResult r = l.Run({"/bin/sh", "-c", sh});
    EXPECT_EQ(r.status, c.status) << Dump(r);
    if (c.line[0] != '\0') {
        EXPECT_TRUE(r.SyslogHas("err", c.line)) << Dump(r);
    }
    // A failing hard hook stops the table before the vault row.
    EXPECT_EQ(r.SyslogHas("err", kVaultRowLine), c.status == 0) << Dump(r);
    if (c.status != 0) {
        EXPECT_TRUE(r.SyslogHas("err", "upgrade flow is interruptted by hard type pre-hook, err=255")) << Dump(r);
    }

    EXPECT_EQ(r.Has("/run/fakes/vantha.args"), c.asked) << Dump(r);
    const std::string edited = r.File(kScript);
    if (!c.edited) {
        if (c.kept) {
            EXPECT_EQ(edited, c.kept);
        }
    } else {
        // Edited as a file of root's in place of the old one, with its mode; no private copy is left.
        ASSERT_TRUE(r.Has(kScript));
        EXPECT_EQ(r.files.at(kScript).type, 'f');
        EXPECT_EQ(r.files.at(kScript).mode, 0755u);
        EXPECT_EQ(r.files.at(kScript).uid, 0u);
        for (const auto &[path, entry] : r.files)
            EXPECT_EQ(path.rfind("/tmp/ha/.", 0), std::string::npos) << path;
        // The branch stands before each label and the script is still valid shell.
        EXPECT_LT(edited.find("\"UPDT_PRE\")\n\tlog \"[UPDT_PRE]\"\n"), edited.find("\"STRUCT  \")")) << edited;
        EXPECT_EQ(CountOf(edited, "\t;;\n\"STRUCT  \")\n"), 2u) << edited;
        EXPECT_EQ(approot::RunCaptured({"/bin/sh", "-n", "-c", edited}).status, 0) << edited;
    }
    if (c.copied) {
        EXPECT_EQ(r.File(kPeerScript), edited);
    } else {
        EXPECT_FALSE(r.Has(kPeerScript)) << Dump(r);
    }
    EXPECT_EQ(r.File("/run/fakes/crm_node.args"), c.sent ? "[--node=vantpeer][--mesg=UPDT_PRE]\n" : "");
}

using Edit = void (*)(HaCase &);

// A row that stops before the event script is edited (or has nothing to do).
HaCase Early(const char *name, int status, const char *line, Edit edit)
{
    HaCase c{.name = name, .status = status, .line = line};
    c.edited = c.copied = c.sent = false;
    edit(c);
    return c;
}

// A row whose copy to the peer fails: the script is edited, nothing is sent.
HaCase SyncFails(const char *name, Edit edit)
{
    HaCase c{.name = name, .status = 255, .line = "Failed to sync the updated handle ais file to remote"};
    c.copied = c.sent = false;
    edit(c);
    return c;
}

std::vector<HaCase> HaCases()
{
    HaCase crmNodeFails{
        .name = "crm_node_status_accepted", .status = 0, .line = ""};  // its exit status is not looked at
    crmNodeFails.crmNodeExit = "1";
    return {
        HaCase{.name = "happy_path", .status = 0, .line = ""},
        crmNodeFails,
        SyncFails("wrong_password", [](HaCase &c) { c.password = "wrong\n"; }),
        SyncFails("no_daemon", [](HaCase &c) { c.daemon = false; }),
        SyncFails("address_too_long_for_the_destination", [](HaCase &c) { c.address = kAddressTooLong.c_str(); }),
        Early("status_silent", 255, "Failed to get HA status", [](HaCase &c) { c.status_ = nullptr; }),
        Early("status_over_long", 255, "Failed to get HA status",
              [](HaCase &c) { c.status_ = kStatusTooLong.c_str(); }),
        Early("not_healthy", 0, "HA is not healthy(degraded), skip run pre hook",
              [](HaCase &c) { c.status_ = "degraded\n"; }),
        Early("name_silent", 255, "Failed to get remote host name", [](HaCase &c) { c.name_ = nullptr; }),
        Early("name_over_long", 255, "Failed to get remote host name",
              [](HaCase &c) { c.name_ = kNameTooLong.c_str(); }),
        Early("address_silent", 255, "Failed to get remote drbd ip", [](HaCase &c) { c.address = nullptr; }),
        Early("address_line_over_long", 255, "Failed to get remote drbd ip",
              [](HaCase &c) { c.address = kAddressLineTooLong.c_str(); }),
        Early("no_ha", 0, "", [](HaCase &c) { c.ha = c.asked = false; }),
        Early("passive_node", 0, "", [](HaCase &c) { c.active = c.asked = false; }),
        Early("twinfold_installed", 0, "",
              [](HaCase &c) {
                  c.twinfold = true;
                  c.asked = false;
              }),
        // What nobody planted is refused at once: never edited, never sent.
        Early("foreign_event_folder", 255, "Refused /tmp/ha:",
              [](HaCase &c) { c.plant = "chown -R 65534:65534 /tmp/ha && chmod 0777 /tmp/ha || exit 121\n"; }),
        Early("foreign_event_folder_with_a_link_to_a_root_file", 255, "Refused /tmp/ha:",
              [](HaCase &c) {
                  c.plant = "mkdir -m 0700 /root/private && echo root-only >/root/private/secret && "
                            "rm /tmp/ha/handle_ais.sh && ln -s /root/private/secret /tmp/ha/handle_ais.sh && "
                            "chown -hR 65534:65534 /tmp/ha && chmod 0777 /tmp/ha || exit 121\n";
                  c.kept = nullptr;
              }),
        Early("foreign_event_script", 255, "Refused /tmp/ha/handle_ais.sh: not root's",
              [](HaCase &c) { c.plant = "chown 65534:65534 /tmp/ha/handle_ais.sh || exit 121\n"; }),
        Early("event_folder_others_may_write", 255,
              "Refused /tmp/ha:", [](HaCase &c) { c.plant = "chmod 0777 /tmp/ha || exit 121\n"; }),
        Early("event_script_fifo", 255, "Refused /tmp/ha/handle_ais.sh: ",
              [](HaCase &c) {
                  c.plant = "rm /tmp/ha/handle_ais.sh && mkfifo /tmp/ha/handle_ais.sh || exit 121\n";
                  c.kept = nullptr;
              }),
        Early("event_script_folder", 255, "Refused /tmp/ha/handle_ais.sh: ",
              [](HaCase &c) {
                  c.plant = "rm /tmp/ha/handle_ais.sh && mkdir /tmp/ha/handle_ais.sh || exit 121\n";
                  c.kept = nullptr;
              }),
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, HaPreHook, testing::ValuesIn(HaCases()),
                         [](const testing::TestParamInfo<HaCase> &i) { return std::string(i.param.name); });

}  // namespace
