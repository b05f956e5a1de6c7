// The pre-check (-p) end to end: the real `updater` started from its patch
// directory in a fresh appliance root, one table of fixtures → (reason file,
// exit status). Expected reasons are composed from the strings file given to
// the patch; the non-English ones come from ICU's locale data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "updater_e2e_util.h"
#include "vant_test/emulated.h"

namespace {

using approot::Launch;
using approot::RunResult;

// The patch directory sits on the /volume1 tmpfs. Build puts the updater, the patch's VERSION and
// the texts/<lang>/strings files beneath it.
constexpr const char *kPatch = "/volume1/upd@te";
constexpr const char *kUpdater = "/volume1/upd@te/updater";
// This is where the pre-check leaves its verdict as a can_continue line and a reason line. Every
// expectation in this file reads this path.
constexpr const char *kReason = "/tmp/customized_reason";
// Used as Expect::canContinue to demand that no reason file exists. It is compared as a
// std::string, so the text counts, not the pointer.
constexpr const char *kNone = "<none>";  // no reason file
// The history log is preset with kOldHistory, so the snapshot test can check that the run only
// appends to it.
constexpr const char *kHistory = "/var/log/vantupdate.log";
constexpr const char *kOldHistory = "2026/01/01 00:00:00\tolder run\n";

// key → text of one strings file, in file order.
using Texts = std::vector<std::pair<std::string, std::string>>;

// Each line is split at its first '=', so a value may itself hold '='. Lines without '=' are
// dropped, and a missing file gives an empty list. Duplicate keys are kept in file order.
Texts LoadTexts(const std::string &lang)
{
    std::ifstream in(std::string(VANT_PRECHECK_TEXTS) + "/" + lang + "/strings");
    Texts texts;
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            texts.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return texts;
}

// A linear search that returns the first entry with the key. A key removed with "\x01" yields "".
// Fill("", ...) then also gives "", which is why MissingHard1TextStillBlocks expects No("").
std::string Get(const Texts &texts, const std::string &key)
{
    for (const auto &[k, v] : texts)
        if (k == key)
            return v;
    return "";  // a missing text counts as empty
}

// Replaces the first entry with the key in place, so it keeps its file position, or erases it when
// value is null. The return right after erase keeps the invalidated iterator from being advanced.
// An unknown key is appended at the end, and only when a value is given.
void Set(Texts &texts, const std::string &key, const std::string *value)
{
    for (auto it = texts.begin(); it != texts.end(); ++it) {
        if (it->first != key)
            continue;
        if (value)
            it->second = *value;
        else
            texts.erase(it);
        return;
    }
    if (value)
        texts.emplace_back(key, *value);
}

// The inverse of LoadTexts: one key=value line each, newline-terminated, in list order. Loading
// the result again gives the same list.
std::string Serialize(const Texts &texts)
{
    std::string out;
    for (const auto &[k, v] : texts)
        out += k + "=" + v + "\n";
    return out;
}

// Replaces the first "%s" (the texts of these tests hold no other '%').
std::string Fill(const std::string &text, const std::string &arg)
{
    // Without "%s" the text comes back unchanged, so a text with no placeholder ignores the
    // argument.
    const size_t at = text.find("%s");
    return at == std::string::npos ? text : text.substr(0, at) + arg + text.substr(at + 2);
}

// The markup the updater writes around each package's display name. Expectations append these
// directly after the matching description text.
std::string Item(const std::string &name) { return "<li style=\"list-style-position: inside;\">" + name + "</li>"; }

// One appliance and patch.
struct Fixture {
    std::string lang = "enu";
    // These are written to /etc.defaults/VERSION. The patch's own VERSION is fixed at 7.2-64551.
    int major = 7, minor = 1, build = 25000;
    std::string osName;                  // "" : the key is absent (the system's name is then "VantOS")
    bool ha = false;                     // HA runs (/tmp/.ha.running)
    bool active = true;                  // this node's role is active
    std::vector<std::string> enabled;    // packages with /var/packages/<id>/enabled
    std::vector<std::string> installed;  // packages the package manager knows
    // The cases use 40000000 to draw the full_volume_desc finding and 1 to pass the space check.
    long long packageKB = 64;            // the patch's packageextractsize
    std::string gridleaf;                // Gridleaf INFO version; "-" a folder without INFO
    bool driftsync = false;
    bool dr = false, skipDr = false;
    // Build sets both uid and gid of the marker to this value.
    uid_t skipDrOwner = 0;                     // owner of the skip marker
    std::string ldapAutoStart;                 // ldap-server's base file "auto_start"; "" none
    std::string lunVolume;                     // tmpfs size of /volume2 (volumetab, internal); "" none
    std::string lunTrg, lunLun;                // @iSCSITrg and @iSCSI/LUN lun files; "" none
    // TextsOf applies these both to the strings file put in the patch and to the texts used for
    // expectations, so both sides follow each replacement.
    std::map<std::string, std::string> texts;  // replaced texts; "\x01" removes the key
    std::string oldReason;                     // reason file left by an earlier run; "" none
    // When false, the patch holds only the English strings file that Build always copies. A
    // non-English language then has no strings file.
    bool stringsFile = true;                   // the language's strings file is in the patch
    std::string ldapOverride;                  // ldap-server's override layer file; "" none
};

// Every status used in this file is either 0 or 62.
struct Expect {
    int status;
    std::string canContinue;  // kNone: no reason file
    std::string reason;
};

// Overrides are applied in the map's key order, on top of the test data for s.lang. Build writes
// this same result into the patch and the tests build expectations from it, so the two agree byte
// for byte.
Texts TextsOf(const Fixture &s)
{
    Texts texts = LoadTexts(s.lang);
    for (const auto &[key, value] : s.texts) {
        if (value == "\x01")
            Set(texts, key, nullptr);
        else
            Set(texts, key, &value);
    }
    return texts;
}

// The updater's command line, run by a shell in the root that first measures
// /volume2's free space with GNU stat (an ARM build runs under the emulator).
std::vector<std::string> Command(const std::string &lang)
{
    // The script measures /volume2 and then execs "$@". "sh" becomes $0 and the updater's words
    // become the arguments. stat's errors are dropped, so a root without /volume2 just leaves
    // /root/volume2.free empty. Other tests rewrite command[2], so the script must stay at index
    // 2.
    std::vector<std::string> command{"/bin/sh", "-c",
                                     "stat -f -c '%a %S' /volume2 >/root/volume2.free 2>/dev/null; exec \"$@\"", "sh"};
    for (const std::string &word : vant_test::ProgramStart(kUpdater, kUpdater))
        command.push_back(word);
    // -p selects the pre-check and -l the language of the reason text.
    command.insert(command.end(), {"-p", "-l", lang});
    return command;
}

Launch Build(const Fixture &s)
{
    Launch l;
    // "unique" matches the unique line in the patch's VERSION below.
    std::string info = "unique=\"vant_kestrel_vs18\"\n";
    if (!s.osName.empty())
        info += "os_name=\"" + s.osName + "\"\n";
    // /volume1 is a 64M tmpfs holding the patch. The unmodified English strings always go in, and
    // /root is kept so the run's outputs can be read afterwards.
    l.File("/etc.defaults/vantinfo.conf", info)
        .File("/etc.defaults/VERSION", "majorversion=\"" + std::to_string(s.major) + "\"\nminorversion=\"" +
                                           std::to_string(s.minor) + "\"\nbuildphase=\"GM\"\nbuildnumber=\"" +
                                           std::to_string(s.build) + "\"\nproductversion=\"7.1\"\n")
        .Tmpfs("/volume1", "64M")
        .Dir(kPatch)
        .Copy(approot::BuildDir() + "/updater/updater", kUpdater)
        .File(std::string(kPatch) + "/VERSION",
              "unique=\"vant_kestrel_vs18\"\nmajorversion=\"7\"\nminorversion=\"2\"\nbuildphase=\"GM\"\n"
              "productversion=\"7.2\"\nbuildnumber=\"64551\"\nextractsize=\"100000\"\npackageextractsize=\"" +
                  std::to_string(s.packageKB) + "\"\nindexdbextractsize=\"10\"\nvanthdpackimgextractsize=\"10\"\n")
        .File(std::string(kPatch) + "/texts/enu/strings", Serialize(LoadTexts("enu")))
        .Fake("vantpkg", "/usr/vant/bin/vantpkg")
        .Dir("/var/packages")
        .File(kHistory, kOldHistory)
        .Keep("/root");
    // /volume1 is always listed. /volume2 gets a tmpfs and a volumetab line only when lunVolume is
    // set, and its lun files only exist under that condition.
    std::string table = "/dev/md1 /volume1 normal none loc-internal cnr-internal\n";
    if (!s.lunVolume.empty()) {
        l.Tmpfs("/volume2", s.lunVolume);
        table += "/dev/md2 /volume2 normal none loc-internal cnr-internal\n";
        if (!s.lunTrg.empty())
            l.File("/volume2/@iSCSITrg/iscsi_lun.conf", s.lunTrg);
        if (!s.lunLun.empty())
            l.File("/volume2/@iSCSI/LUN/iscsi_lun.conf", s.lunLun);
    }
    l.File("/run/vantstorage/volumetab", table);
    // This comes after the unmodified English copy above. For lang "enu" it rewrites the same
    // path, so the fixture's overrides win.
    if (s.stringsFile)
        l.File(std::string(kPatch) + "/texts/" + s.lang + "/strings", Serialize(TextsOf(s)));
    if (!s.ldapOverride.empty())
        l.File("/usr/vant/etc/vantservice.override/ldap-server.cfg", s.ldapOverride);
    if (s.ha)
        l.Touch("/tmp/.ha.running");
    // The active-role marker is only touched when HA runs. s.active has no effect without s.ha.
    if (s.ha && s.active)
        l.Touch("/tmp/ha_role_active");
    for (const std::string &id : s.enabled)
        l.Touch("/var/packages/" + id + "/enabled");
    std::string installed;
    for (const std::string &id : s.installed)
        installed += id + "\n";
    // The installed list is always written, even when empty.
    l.File("/run/fakes/vantpkg.installed", installed);
    // "-" makes a Gridleaf folder without INFO. Any other non-empty value becomes the INFO
    // version.
    if (s.gridleaf == "-")
        l.Dir("/var/packages/Gridleaf");
    else if (!s.gridleaf.empty())
        l.File("/var/packages/Gridleaf/INFO", "package=\"Gridleaf\"\nversion=\"" + s.gridleaf + "\"\n");
    if (s.driftsync)
        l.File("/var/packages/Driftsync/INFO", "package=\"Driftsync\"\nversion=\"1.0\"\n");
    // This file is always written, with runsystemdr "yes" or "no".
    l.File("/etc/vantinfo.conf", std::string("runsystemdr=\"") + (s.dr ? "yes" : "no") + "\"\n");
    if (s.skipDr)
        l.Touch("/tmp/.skip_dr_upgrade_check").Chown("/tmp/.skip_dr_upgrade_check", s.skipDrOwner, s.skipDrOwner);
    if (!s.ldapAutoStart.empty())
        l.File("/usr/vant/etc/vantservice.d/ldap-server.cfg", R"({"service_name":"ldap-server","auto_start":")" +
                                                                  s.ldapAutoStart +
                                                                  R"(","init_job_map":{"upstart":["ldap-server"]}})");
    // Left in place before the run, so cases can see whether the pre-check replaces it, keeps it
    // or removes it.
    if (!s.oldReason.empty())
        l.File(kReason, s.oldReason);
    return l;
}

// The common dump plus the reason file's contents, attached to failure messages.
std::string Dump(const RunResult &r)
{
    return updater_e2e::Dump(r) + "reason file: " + (r.Has(kReason) ? r.File(kReason) : "<none>") + "\n";
}

// The whole file is compared exactly, so an extra key, a different order or a missing trailing
// newline fails. With kNone only absence is checked.
void ExpectReason(const RunResult &r, const Expect &e)
{
    EXPECT_EQ(r.status, e.status) << Dump(r);
    if (e.canContinue == kNone) {
        EXPECT_FALSE(r.Has(kReason)) << Dump(r);
        return;
    }
    EXPECT_EQ(r.File(kReason), "can_continue=" + e.canContinue + "\nreason=" + e.reason + "\n") << Dump(r);
}

// Which libraries a case exercises beyond the HA library (which every case asks).
enum Needs { HA_ONLY, VOLUMES };

// setup changes a default Fixture. expect builds the verdict from the same texts that Build
// writes.
struct Case {
    const char *name;
    Needs needs;
    std::function<void(Fixture &)> setup;
    std::function<Expect(const Texts &)> expect;
};

// Makes gtest print a parameter by its case name.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// A soft finding still exits 62, while can_continue stays yes. For example, Yes("") gives {0,
// "yes", ""} and Yes("x") gives {62, "yes", "x"}.
Expect Yes(const std::string &reason)
{
    return {.status = reason.empty() ? 0 : 62, .canContinue = "yes", .reason = reason};
}
// A hard finding always exits 62 with can_continue=no.
Expect No(const std::string &reason) { return {.status = 62, .canContinue = "no", .reason = reason}; }

const std::vector<Case> &Cases()
{
    // Built once as a function-local static. In hard 1, builds under 7321 on major 6 expect
    // "6.0-7321". Major 5.2 below 5565 expects "5.2-5565", yet 5.2-5565 itself expects "6.0-7321".
    // An os_name in vantinfo.conf replaces "VantOS" in the text. For the LUNs, 102408k passes with
    // one lun section but fails once a second file adds [lun2]; files without sections pass.
    static const std::vector<Case> cases = {
        // ---- hard 1: the release to install first ----
        {.name = "Build7000Major6",
         .needs = HA_ONLY,
         .setup = [](Fixture &s) { s.build = 7000, s.major = 6, s.minor = 0; },
         .expect = [](const Texts &t) { return No(Fill(Get(t, "not_enough_version"), "VantOS 6.0-7321")); }},
        {.name = "Build5000Version502",
         .needs = HA_ONLY,
         .setup = [](Fixture &s) { s.build = 5000, s.major = 5, s.minor = 2; },
         .expect = [](const Texts &t) { return No(Fill(Get(t, "not_enough_version"), "VantOS 5.2-5565")); }},
        {.name = "Build5565Version502",
         .needs = HA_ONLY,
         .setup = [](Fixture &s) { s.build = 5565, s.major = 5, s.minor = 2; },
         .expect = [](const Texts &t) { return No(Fill(Get(t, "not_enough_version"), "VantOS 6.0-7321")); }},
        {.name = "Version402",
         .needs = HA_ONLY,
         .setup = [](Fixture &s) { s.build = 4000, s.major = 4, s.minor = 2; },
         .expect = [](const Texts &t) { return No(Fill(Get(t, "not_enough_version"), "VantOS 4.3")); }},
        {.name = "Version403",
         .needs = HA_ONLY,
         .setup = [](Fixture &s) { s.build = 4000, s.major = 4, s.minor = 3; },
         .expect = [](const Texts &t) { return No(Fill(Get(t, "not_enough_version"), "VantOS 5.0")); }},
        {.name = "Version200OwnOsName",
         .needs = HA_ONLY,
         .setup = [](Fixture &s) { s.build = 900, s.major = 2, s.minor = 0, s.osName = "NovaOS"; },
         .expect = [](const Texts &t) { return No(Fill(Get(t, "not_enough_version"), "NovaOS 2.1")); }},
        {.name = "Build7320",
         .needs = HA_ONLY,
         .setup = [](Fixture &s) { s.build = 7320, s.major = 6, s.minor = 2; },
         .expect = [](const Texts &t) { return No(Fill(Get(t, "not_enough_version"), "VantOS 6.0-7321")); }},
        {.name = "Build7321PassesHard1",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.build = 7321, s.major = 6, s.minor = 2; },
         .expect = [](const Texts &) { return Yes(""); }},
        {.name = "MissingHard1TextStillBlocks",
         .needs = HA_ONLY,
         .setup = [](Fixture &s) { s.build = 7000, s.major = 6, s.minor = 0, s.texts["not_enough_version"] = "\x01"; },
         .expect = [](const Texts &) { return No(""); }},
        // ---- hard 2: iSCSI LUNs on a nearly full volume (102404k: 100 MiB free once the lun file holds a page) ----
        {.name = "LunTrgOnFullVolume",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.lunVolume = "102404k", s.lunTrg = "[lun1]\nsize=1\n"; },
         .expect = [](const Texts &t) { return No(Get(t, "full_volume_desc") + "<br>[/volume2]"); }},
        {.name = "LunOnePageMore",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.lunVolume = "102408k", s.lunTrg = "[lun1]\nsize=1\n"; },
         .expect = [](const Texts &) { return Yes(""); }},
        {.name = "LunTrgWithoutSectionThenLun",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.lunVolume = "102408k", s.lunTrg = "size=1\n", s.lunLun = "[lun2]\n"; },
         .expect = [](const Texts &t) { return No(Get(t, "full_volume_desc") + "<br>[/volume2]"); }},
        {.name = "LunFilesWithoutSections",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.lunVolume = "102408k", s.lunTrg = "size=1\n", s.lunLun = "size=2\n"; },
         .expect = [](const Texts &) { return Yes(""); }},
        // ---- hard 3 and 4: only on an HA pair ----
        {.name = "LdapOnHaBuild15016",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.ha = true, s.build = 15016, s.ldapAutoStart = "yes"; },
         .expect = [](const Texts &t) { return No(Get(t, "ldap_with_pairguard_desc") + "<br>"); }},
        {.name = "LdapOnHaBuild15017",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.ha = true, s.build = 15017, s.ldapAutoStart = "yes"; },
         .expect = [](const Texts &) { return Yes(""); }},
        {.name = "LdapDisabledOnHa",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.ha = true, s.build = 15016, s.ldapAutoStart = "no"; },
         .expect = [](const Texts &) { return Yes(""); }},
        {.name = "LdapWithoutHa",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.build = 15016, s.ldapAutoStart = "yes"; },
         .expect = [](const Texts &) { return Yes(""); }},
        {.name = "HaUnsupportedPackages",
         .needs = VOLUMES,
         .setup =
             [](Fixture &s) {
                 // The packages are installed in this order.
                 s.ha = true, s.installed = {"Vastmount", "Hypervale"};
             },
         .expect =
             [](const Texts &t) {
                 // The expected list is "Hypervale, Vastmount", which is not the installed order.
                 return No(Fill(Get(t, "not_supported_pkg_for_pairguard"), "Hypervale, Vastmount"));
             }},
        {.name = "HaUnsupportedPackagesWithoutHa",
         .needs = VOLUMES,
         .setup =
             [](Fixture &s) {
                 // The same packages without HA draw no finding.
                 s.installed = {"Vastmount", "Hypervale"};
             },
         .expect = [](const Texts &) { return Yes(""); }},
        // ---- hard 5: disaster recovery ----
        {.name = "DisasterRecovery",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.dr = true; },
         .expect = [](const Texts &t) { return No(Get(t, "block_new_vantos_dr_desc") + "<br>"); }},
        {.name = "DisasterRecoverySkipped",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.dr = true, s.skipDr = true; },
         .expect = [](const Texts &) { return Yes(""); }},
        // Another user's marker does not lift the block.
        {.name = "DisasterRecoverySkipMarkerOfAnotherUser",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.dr = true, s.skipDr = true, s.skipDrOwner = approot::kNobody; },
         .expect = [](const Texts &t) { return No(Get(t, "block_new_vantos_dr_desc") + "<br>"); }},
        // ---- soft part ----
        {.name = "OnlyEpochsafe",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.enabled = {"Epochsafe"}; },
         .expect = [](const Texts &t) { return Yes(Get(t, "never_support_desc") + Item("Epoch Safe") + "<br>"); }},
        {.name = "BothPackageLists",
         .needs = VOLUMES,
         .setup =
             [](Fixture &s) {
                 // The enabled order here differs from the order in the expected reason below.
                 s.enabled = {"Gatewarden", "Nimbusx", "Starline", "Marvelcase", "CirrodropBackup"};
             },
         .expect =
             [](const Texts &t) {
                 // Each group lists its packages in an order that differs from the enabled order,
                 // under display names such as "Cirrodrop Backup" for CirrodropBackup. The
                 // incompatible group comes before the never-supported group.
                 return Yes(Get(t, "incompatible_desc") + Item("Marvelcase") + Item("Nimbusx") + "<br>" +
                            Get(t, "never_support_desc") + Item("Starline") + Item("Cirrodrop Backup") +
                            Item("Gate Warden") + "<br>");
             }},
        {.name = "SpaceTextAfterPackageText",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.enabled = {"Tapewise"}, s.packageKB = 40000000; },
         .expect =
             [](const Texts &t) {
                 // The package text comes before the space text.
                 return Yes(Get(t, "incompatible_desc") + Item("Tapewise") + "<br>" + Get(t, "full_volume_desc") +
                            "<br>");
             }},
        {.name = "SpaceJustEnough",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.packageKB = 1; },
         .expect = [](const Texts &) { return Yes(""); }},
        {.name = "Gridleaf241WithDriftsync",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.gridleaf = "2.4.1", s.driftsync = true; },
         .expect = [](const Texts &t) { return Yes(Get(t, "update_to_deskset3_and_replace_cloud") + "<br>"); }},
        {.name = "Gridleaf241",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.gridleaf = "2.4.1"; },
         .expect = [](const Texts &t) { return Yes(Get(t, "update_to_deskset3") + "<br>"); }},
        {.name = "Gridleaf30",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.gridleaf = "3.0"; },
         .expect = [](const Texts &) { return Yes(""); }},
        {.name = "Gridleaf09",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.gridleaf = "0.9"; },
         .expect = [](const Texts &) { return Yes(""); }},
        {.name = "GridleafWithoutInfo",
         .needs = VOLUMES,
         .setup = [](Fixture &s) { s.gridleaf = "-", s.driftsync = true; },
         .expect = [](const Texts &) { return Yes(""); }},
        {.name = "AllSoftFindings",
         .needs = VOLUMES,
         .setup =
             [](Fixture &s) {
                 // This case draws all four soft findings. Gridleaf 1.0 without Driftsync selects
                 // update_to_deskset3.
                 s.enabled = {"Nimbusx", "Weighshare"}, s.packageKB = 40000000, s.gridleaf = "1.0";
             },
         .expect =
             [](const Texts &t) {
                 // The findings appear in a fixed order: incompatible, never supported, space,
                 // then Gridleaf. Each group ends with "<br>".
                 return Yes(Get(t, "incompatible_desc") + Item("Nimbusx") + "<br>" + Get(t, "never_support_desc") +
                            Item("Weighshare") + "<br>" + Get(t, "full_volume_desc") + "<br>" +
                            Get(t, "update_to_deskset3") + "<br>");
             }},
        {.name = "NothingFound",
         .needs = VOLUMES,
         .setup = [](Fixture &) {},
         .expect = [](const Texts &) { return Yes(""); }},
        // ---- the reason file itself ----
        {.name = "PassiveNodeKeepsTheOldFile",
         .needs = HA_ONLY,
         .setup =
             [](Fixture &s) { s.ha = true, s.active = false, s.oldReason = "can_continue=no\nreason=old \"one\"\n"; },
         .expect = [](const Texts &) { return Expect{.status = 0, .canContinue = "no", .reason = "old \"one\""}; }},
        {.name = "MissingStringsFile",
         .needs = HA_ONLY,
         .setup =
             [](Fixture &s) { s.oldReason = "can_continue=yes\nreason=\n", s.lang = "jpn", s.stringsFile = false; },
         .expect = [](const Texts &) { return Expect{.status = 62, .canContinue = kNone, .reason = ""}; }},
        {.name = "HostileTexts",
         .needs = HA_ONLY,
         .setup =
             [](Fixture &s) {
                 // The expected reason is written out literally rather than built with Fill. Only
                 // the first "%s" is filled, other '%' sequences stay as they are, and "100%%"
                 // appears as "100%".
                 s.build = 7000, s.major = 6, s.minor = 0, s.texts["not_enough_version"] = "%n %x %s%s 100%% %";
             },
         .expect = [](const Texts &) { return No("%n %x VantOS 6.0-7321%s 100% %"); }},
    };
    // Returned by reference to the static, so ValuesIn copies from the same table every time.
    return cases;
}

class PreCheck : public testing::TestWithParam<Case> {};

// Every case in English; languages are tested below.
TEST_P(PreCheck, Table)
{
    // Each case gets a fresh Fixture, and with it a fresh root built from that Fixture.
    const Case &c = GetParam();
    Fixture s;
    c.setup(s);
    const RunResult r = Build(s).Run(Command(s.lang));
    // TextsOf is evaluated again here. It gives the same texts that Build wrote into the patch.
    ExpectReason(r, c.expect(TextsOf(s)));
    // Only the 102404k case checks the free space. 102404 KiB less the 4 KiB page held by the lun
    // file leaves 102400 KiB, which is 104857600 bytes.
    if (!s.lunVolume.empty() && s.lunVolume == "102404k") {
        // The volume had exactly 100 MiB free, measured by GNU stat.
        std::istringstream free(r.File("/root/volume2.free"));
        unsigned long long blocks = 0, size = 0;
        // %a is the count of available blocks and %S the fundamental block size, so their product
        // is the free bytes.
        free >> blocks >> size;
        EXPECT_EQ(blocks * size, 104857600ULL);
    }
}

// Tests are named after the cases, so each case name must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PreCheck, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// A strings file whose path does not fit the check's 1024 bytes counts as
// missing, although it is there: a cut path would name another file.
TEST(PreCheckStrings, PathTooLongCountsAsMissing)
{
    // Each segment adds 251 characters: 8 + 4 × 251 = 1012. The strings path then takes 1012 + 18
    // = 1030 bytes, over 1024.
    std::string dir = "/volume1";
    for (int i = 0; i < 4; ++i)
        dir += "/" + std::string(250, 'd');  // 1012 characters
    const std::string updater = dir + "/updater";
    // A default root, plus a second copy of the updater deep in the long folder, with its English
    // strings beside it.
    Launch l = Build(Fixture{});
    l.Copy(approot::BuildDir() + "/updater/updater", updater)
        .File(dir + "/texts/enu/strings", Serialize(LoadTexts("enu")))
        .File(kReason, "can_continue=yes\nreason=\n");
    // No shell wrapper and no -l here, so the updater runs with its default language.
    std::vector<std::string> command = vant_test::ProgramStart(updater, updater);
    command.push_back("-p");
    const RunResult r = l.Run(command);
    ExpectReason(r, Expect{.status = 62, .canContinue = kNone, .reason = ""});
    // The syslog must show the strings error, so the failure is known to come from the strings
    // lookup and not from another check.
    EXPECT_TRUE(r.SyslogHas("err", "Failed to get strings! [0x0100")) << Dump(r);
}

// ---- The reason file raced by another user ----

// User nobody puts something of nobody's own at the reason file's path while
// the pre-check runs: from a stand-in of the package manager, which the HA
// steps query between the removal of the old file at the start and the
// writing of the finding. A reason file (can_continue yes, mode 0666), a FIFO
// or a socket: the verdict written is the pre-check's, in a file of root's
// that no other user may write.
TEST(PreCheckRace, AnotherUsersReasonFileIsReplaced)
{
    // Each row plants one kind of file as nobody. kind is the text that stat's %F prints for it.
    const struct {
        const char *what;
        const char *plant;  // shell line run as nobody, inside single quotes
        const char *kind;   // what stat calls what was planted
    } rows[] = {
        {.what = "a file",
         .plant =
             R"(printf "can_continue=yes\nreason=<b>go</b>\n" > /tmp/customized_reason && chmod 666 /tmp/customized_reason)",
         .kind = "regular file"},
        {.what = "a FIFO", .plant = "mkfifo -m 666 /tmp/customized_reason", .kind = "fifo"},
        {.what = "a socket",
         .plant = R"sh(python3 -c "import socket; socket.socket(socket.AF_UNIX).bind(\"/tmp/customized_reason\")")sh",
         .kind = "socket"},
    };
    // Each row builds a fresh root, so one row's plant never carries over to the next.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Fixture s;
        // HA makes the updater query the package manager, and disaster recovery makes the verdict
        // a hard block.
        s.ha = true, s.dr = true;
        Launch l = Build(s);
        // Replaces vantpkg. It logs its arguments, then as uid and gid 65534 deletes the reason
        // file and plants the row's object. It records what is now at the path and exits 1.
        const std::string racer = std::string(R"(#!/bin/sh
echo "$*" >> /run/racer.turns
/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c '
    rm -f /tmp/customized_reason
    )") + row.plant + R"(
' 2>/dev/null
stat -c "%F %u" /tmp/customized_reason >> /run/racer.planted
exit 1
)";
        // The mode must allow execution, or the updater could not run the script.
        l.File("/usr/vant/bin/vantpkg", racer).Chmod("/usr/vant/bin/vantpkg", 0755);
        const RunResult r = l.Run(Command(s.lang));
        // Arguments containing "version" show that the script was called during the run.
        EXPECT_NE(r.File("/run/racer.turns").find("version"), std::string::npos) << "the racer had its turns";
        // The type and owner 65534 recorded in the file show that the plant really happened before
        // the verdict was written.
        EXPECT_NE(r.File("/run/racer.planted").find(std::string(row.kind) + " 65534\n"), std::string::npos)
            << r.File("/run/racer.planted");
        // Whatever was planted, the verdict is the disaster recovery block.
        ExpectReason(r, No(Get(TextsOf(s), "block_new_vantos_dr_desc") + "<br>"));
        EXPECT_TRUE(r.Has(kReason));
        // Skipping here keeps files.at from throwing when the file is missing. The EXPECT above
        // already reports that failure.
        if (!r.Has(kReason))
            continue;
        const approot::FileEntry &f = r.files.at(kReason);
        EXPECT_EQ(f.type, 'f');
        EXPECT_EQ(f.uid, 0u);
        // Neither group nor others may have write permission.
        EXPECT_EQ(f.mode & 0022, 0u) << std::oct << f.mode;
    }
}

// A reason file of root's own with a key the pre-check does not write, mode
// 0600 and group 100: left by an earlier pre-check, or put back by the
// package manager's stand-in between the removal at the start and the
// finding. The finding goes to a new file: the two keys alone, root's with
// group 0 and mode 0666 less the umask (022 here).
TEST(PreCheckReasonFile, MadeAfreshOverAnOldOneOfRoots)
{
    // A key the pre-check never writes. Its presence afterwards would show the old file was
    // reused.
    const std::string old = "can_continue=yes\nreason=old\nold_key=1\n";
    const struct {
        const char *what;
        bool putBack;  // by the stand-in while the pre-check runs, else there from the start
    } rows[] = {
        {.what = "left by an earlier pre-check", .putBack = false},
        {.what = "put back while the pre-check runs", .putBack = true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Fixture s;
        s.ha = true, s.dr = true;
        Launch l = Build(s);
        if (row.putBack) {
            // The script writes the old file back as root with mode 0600 and group 100, records
            // the result, and exits 1.
            l.File("/usr/vant/bin/vantpkg", "#!/bin/sh\necho \"$*\" >> /run/racer.turns\nprintf '" + old +
                                                "' > /tmp/customized_reason\n"
                                                "chmod 600 /tmp/customized_reason\n"
                                                "chown 0:100 /tmp/customized_reason\n"
                                                "stat -c '%a %u:%g' /tmp/customized_reason >> /run/racer.planted\n"
                                                "exit 1\n")
                .Chmod("/usr/vant/bin/vantpkg", 0755);
        } else {
            // The same old file, present before the run starts.
            l.File(kReason, old).Chmod(kReason, 0600).Chown(kReason, 0, 100);
        }
        std::vector<std::string> command = Command(s.lang);
        // Fixes the umask, so a new file gets 0666 & ~022 = 0644.
        command[2] = "umask 022; " + command[2];
        const RunResult r = l.Run(command);
        if (row.putBack) {
            EXPECT_NE(r.File("/run/racer.turns").find("version"), std::string::npos) << "the stand-in had its turns";
            // Confirms the put-back file existed with mode 600 and owner 0:100 during the run.
            EXPECT_NE(r.File("/run/racer.planted").find("600 0:100\n"), std::string::npos)
                << r.File("/run/racer.planted");
        }
        ExpectReason(r, No(Get(TextsOf(s), "block_new_vantos_dr_desc") + "<br>"));
        if (!r.Has(kReason))
            continue;
        const approot::FileEntry &f = r.files.at(kReason);
        EXPECT_EQ(f.type, 'f');
        EXPECT_EQ(f.uid, 0u);
        // Group 0 and mode 0644 differ from the old file's group 100 and mode 0600. Together with
        // ExpectReason's exact content match, they show the verdict went to a new file rather than
        // the old one.
        EXPECT_EQ(f.gid, 0u);
        EXPECT_EQ(f.mode, 0644u) << std::oct << f.mode;
    }
}

// ---- Languages ----

// The same findings in each language, byte for byte from its strings file.
TEST(PreCheckLanguages, SameFindingsInEachLanguage)
{
    // Each language runs one case with soft findings and one with a hard finding.
    for (const char *lang : {"enu", "jpn", "rus", "ell"}) {
        SCOPED_TRACE(lang);
        Fixture soft;
        soft.lang = lang;
        soft.enabled = {"Marvelcase", "Epochsafe"};
        soft.packageKB = 40000000;
        soft.gridleaf = "2.0";
        soft.driftsync = true;
        // The expectations use the same texts as the patch's strings file for this language.
        const Texts t = TextsOf(soft);
        // Marvelcase is incompatible, and Epochsafe is never supported and shown as "Epoch Safe".
        // The space check fails, and Gridleaf 2.0 with Driftsync selects the _and_replace_cloud
        // text.
        ExpectReason(Build(soft).Run(Command(lang)),
                     Yes(Get(t, "incompatible_desc") + Item("Marvelcase") + "<br>" + Get(t, "never_support_desc") +
                         Item("Epoch Safe") + "<br>" + Get(t, "full_volume_desc") + "<br>" +
                         Get(t, "update_to_deskset3_and_replace_cloud") + "<br>"));
        Fixture pair;
        pair.lang = lang;
        pair.ha = true;
        // Postwick-Server on an HA pair is a hard finding. It fills the text's "%s" alone.
        pair.installed = {"Postwick-Server"};
        ExpectReason(Build(pair).Run(Command(lang)),
                     No(Fill(Get(TextsOf(pair), "not_supported_pkg_for_pairguard"), "Postwick-Server")));
    }
}

// A 511-byte text of several-byte characters is shown whole (the "<br>" after
// it no longer fits); a 512-byte one is too long for its buffer and counts as missing.
TEST(PreCheckLanguages, TextLengthLimit)
{
    for (const char *lang : {"jpn", "rus", "ell"}) {
        SCOPED_TRACE(lang);
        const Texts base = LoadTexts(lang);
        // Guards the test data. The text must be exactly 511 bytes, or the limit is not being
        // tested.
        ASSERT_EQ(Get(base, "sample_511").size(), 511u);
        Fixture whole;
        whole.lang = lang;
        whole.dr = true;
        whole.texts["block_new_vantos_dr_desc"] = Get(base, "sample_511");
        // The expected reason has no trailing "<br>", because the text plus "<br>" no longer fit.
        ExpectReason(Build(whole).Run(Command(lang)), No(Get(base, "sample_511")));
        Fixture longer = whole;
        longer.texts["block_new_vantos_dr_desc"] = Get(base, "sample_512");
        const RunResult r = Build(longer).Run(Command(lang));
        // A 512-byte text is treated as missing, so only its "<br>" remains.
        ExpectReason(r, No("<br>"));
        EXPECT_TRUE(r.SyslogHas("err", "Failed to find key")) << Dump(r);
    }
}

// A filled text cut by its 512-byte buffer ends before a whole character: the
// reason file stays valid UTF-8 (checked by Python's decoder).
TEST(PreCheckLanguages, CutFallsBeforeAWholeCharacter)
{
    const Texts jpn = LoadTexts("jpn");
    // The part after the first space. If the text has no space, find gives npos, npos + 1 wraps to
    // 0, and day is the whole text.
    const std::string day = Get(jpn, "full_volume_desc").substr(Get(jpn, "full_volume_desc").find(' ') + 1);
    std::string tail;
    // Appends whole copies while another one still fits with two bytes to spare within 511.
    while (tail.size() + day.size() + 2 <= 511)
        tail += day;
    Fixture s;
    s.lang = "jpn";
    s.ha = true;
    s.installed = {"Hypervale"};
    // "%s" comes first, so the 9-byte package name precedes the tail.
    s.texts["not_supported_pkg_for_pairguard"] = "%s" + tail;
    const RunResult r = Build(s).Run(Command("jpn"));
    const std::string full = "Hypervale" + tail;
    // The filled text must exceed 511 bytes, or no cut happens.
    ASSERT_GT(full.size(), 511u);
    const std::string file = r.File(kReason);
    const std::string prefix = "can_continue=no\nreason=";
    ASSERT_EQ(file.rfind(prefix, 0), 0u) << Dump(r);
    // Drops the "can_continue=no\nreason=" prefix and the final newline.
    const std::string reason = file.substr(prefix.size(), file.size() - prefix.size() - 1);
    EXPECT_EQ(full.rfind(reason, 0), 0u);  // a prefix of the whole text
    // A UTF-8 character is at most 4 bytes, so a cut before a whole character loses at most 3 of
    // the 511 bytes.
    EXPECT_GE(reason.size(), 508u);
    EXPECT_LE(reason.size(), 511u);
    // The strict decode exits non-zero on any invalid UTF-8 sequence.
    const approot::Captured py =
        approot::RunCaptured({"python3", "-c", "import sys; sys.stdin.buffer.read().decode('utf-8')"}, reason);
    EXPECT_EQ(py.status, 0) << py.err;
}

// ---- What the pre-check changes ----

// Paths, types, modes, owners and contents of the root's trees, before and
// after the run, as Python's os.walk sees them.
constexpr const char *kSnapshot = R"PY(
import hashlib, os, sys
out = open(sys.argv[1], "w")
skip = sys.argv[2]  # the build folder bound into the root
for top in ("/tmp", "/var", "/run", "/etc", "/etc.defaults", "/volume1", "/usr/vant"):
    for dirpath, dirs, files in os.walk(top):
        dirs[:] = sorted(d for d in dirs if os.path.join(dirpath, d) != skip)
        for name in sorted(dirs + files):
            p = os.path.join(dirpath, name)
            st = os.lstat(p)
            if os.path.islink(p):
                data = "link:" + os.readlink(p)
            elif os.path.isfile(p):
                data = hashlib.sha256(open(p, "rb").read()).hexdigest()
            else:
                data = "dir" if os.path.isdir(p) else "other"
            out.write("%s\t%o\t%d:%d\t%s\n" % (p, st.st_mode, st.st_uid, st.st_gid, data))
)PY";

// The text up to the first tab is the key. The rest, made of mode, owner and content hash, is the
// value compared between snapshots.
std::map<std::string, std::string> ParseSnapshot(const std::string &text)
{
    std::map<std::string, std::string> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        entries[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
    return entries;
}

// Paths that differ between the two snapshots: "+path", "-path" or "~path".
std::vector<std::string> Changes(const std::string &before, const std::string &after)
{
    // Removals and changes come first in path order, then additions. That is why the test sorts
    // both lists before comparing.
    const auto b = ParseSnapshot(before), a = ParseSnapshot(after);
    std::vector<std::string> changes;
    for (const auto &[path, entry] : b) {
        auto it = a.find(path);
        if (it == a.end())
            changes.push_back("-" + path);
        else if (it->second != entry)
            changes.push_back("~" + path);
    }
    for (const auto &[path, entry] : a)
        if (!b.count(path))
            changes.push_back("+" + path);
    return changes;
}

// No /volume2 stat runs here. The shell takes a snapshot, runs the updater, keeps its status,
// takes a second snapshot and exits with the kept status.
RunResult RunWithSnapshots(const Fixture &s)
{
    Launch l = Build(s);
    l.File("/root/snapshot.py", kSnapshot);
    std::vector<std::string> command = Command(s.lang);
    // The build folder is passed quoted and excluded from the walk.
    const std::string skip = " '" + approot::BuildDir() + "'";
    command[2] = "python3 /root/snapshot.py /root/before" + skip +
                 " && \"$@\"; rc=$?; python3 /root/snapshot.py /root/after" + skip + "; exit $rc";
    return l.Run(command);
}

// Each case lists the paths it expects to change, prefixed "+", "-" or "~".
struct SnapshotCase {
    const char *name;
    std::function<void(Fixture &)> setup;
    std::vector<std::string> changes;  // sorted as Changes gives them
};

TEST(PreCheckChanges, OnlyTheReasonFileHistoryAndMarkers)
{
    // Without HA, the run adds the two not-running markers and a new reason file. On the HA pair,
    // the reason file that already exists shows as changed, and the malformed override file is
    // removed.
    const SnapshotCase cases[] = {
        {.name = "soft findings without HA",
         .setup = [](Fixture &s) { s.enabled = {"Tapewise"}, s.gridleaf = "2.1", s.packageKB = 40000000; },
         .changes = {"~/var/log/vantupdate.log", "+/tmp/.ha.not.running", "+/tmp/.systemdr.not.running",
                     "+/tmp/customized_reason"}},
        {.name = "hard finding on an HA pair, malformed ldap-server override removed",
         .setup =
             [](Fixture &s) {
                 s.ha = true, s.build = 15016, s.ldapAutoStart = "no", s.ldapOverride = "[1]",
                 s.installed = {"Rescuewell"}, s.oldReason = "can_continue=yes\nreason=\n";
             },
         .changes = {"-/usr/vant/etc/vantservice.override/ldap-server.cfg", "~/tmp/customized_reason",
                     "~/var/log/vantupdate.log"}},
    };
    for (const SnapshotCase &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture s;
        c.setup(s);
        const RunResult r = RunWithSnapshots(s);
        ASSERT_TRUE(r.Has("/root/before") && r.Has("/root/after")) << Dump(r);
        // Both cases have findings, so both exit 62.
        EXPECT_EQ(r.status, 62) << Dump(r);
        std::vector<std::string> expected = c.changes;
        // Sorted, like the actual list, so the order of the table does not matter.
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> changes = Changes(r.File("/root/before"), r.File("/root/after"));
        std::sort(changes.begin(), changes.end());
        EXPECT_EQ(changes, expected) << Dump(r);
        // The history log gained exactly its start line.
        const std::string history = r.File(kHistory);
        // The earlier history must remain unchanged at the start of the log.
        ASSERT_EQ(history.rfind(kOldHistory, 0), 0u);
        // Exactly one new line: a timestamp, a tab and the start message.
        EXPECT_TRUE(
            std::regex_match(history.substr(strlen(kOldHistory)),
                             std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\tStart of the update\\.\\.\\.\n")))
            << history;
        // The pre-check must leave neither the message file nor the progress file.
        EXPECT_FALSE(r.Has("/tmp/update.message"));
        EXPECT_FALSE(r.Has("/tmp/update.progress"));
    }
}

}  // namespace
