// The real `updater` program in a fresh appliance root, started as the update
// service starts it: argv[0] inside the patch directory /volume1/upd@te.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "updater_e2e_util.h"
#include "vant_test/emulated.h"

namespace {

using approot::Launch;
using approot::RunResult;
using updater_e2e::Dump;
using updater_e2e::HistoryMessages;

constexpr const char *kUpdater = "/volume1/upd@te/updater";
constexpr const char *kProgress = "/tmp/update.progress";
using updater_e2e::kHistory;
constexpr const char *kNcqScript = "/usr/vant/etc/rc.d/J30DisableNCQ.sh";
// What the service may have left from an earlier run: modes other than the
// update run must not touch it.
constexpr const char *kOldProgress = "P:40:      ";

Launch Appliance(bool emmc = false)
{
    Launch l;
    l.File("/etc.defaults/vantinfo.conf",
           std::string("unique=\"vant_kestrel_vs18\"\nsupport_emmc_boot=\"") + (emmc ? "yes" : "no") + "\"\n")
        .Dir("/volume1/upd@te")
        .Copy(approot::BuildDir() + "/updater/updater", kUpdater)
        .File(kProgress, kOldProgress);
    return l;
}

RunResult RunUpdater(const Launch &l, const std::vector<std::string> &args)
{
    std::vector<std::string> command{kUpdater};
    command.insert(command.end(), args.begin(), args.end());
    return l.Run(command);
}

// The updater's command line as another program inside the root starts it.
// An ARM build is run through the emulator, its argv[0] kept.
std::vector<std::string> UpdaterCommand(const std::vector<std::string> &args)
{
    std::vector<std::string> command = vant_test::ProgramStart(kUpdater, kUpdater);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// The history log holds exactly the one start line of this invocation.
void ExpectOneStartLine(const RunResult &r)
{
    const std::string log = r.File(kHistory);
    EXPECT_TRUE(
        std::regex_match(log, std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\tStart of the update\\.\\.\\.\n")))
        << log;
    EXPECT_TRUE(r.SyslogHas("err", "Start of the updater..."));
}

// ---- The options ----

struct OptionCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *progress;  // content of the progress file afterwards
    const char *logLine;   // an error line that must be logged
    const char *out;       // text that standard output must hold (empty: nothing)
};

void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

constexpr const char *kRefused = "A:-21:      ";
constexpr const char *kUsage =
    "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"
    " -g: for group update\n"
    " -v: specify an avaible volume for upgrade task.\n"
    " -x: decompress hda1.tgz to VantUpgrade.tar, default to mv hda1.tgz to VantUpgrade.tar.gz\n"
    " -d: specify an upd@ter path and check version of system on disk.\n"
    " -a: check the recover patch is available or not.\n"
    " -k: execute pre/post hook\n";

class Options : public testing::TestWithParam<OptionCase> {};

TEST_P(Options, Table)
{
    const OptionCase &c = GetParam();
    const RunResult r = RunUpdater(Appliance(), c.args);
    EXPECT_EQ(r.status, c.status) << Dump(r);
    EXPECT_EQ(r.File(kProgress), c.progress);
    if (c.logLine[0] != '\0') {
        EXPECT_TRUE(r.SyslogHas("err", c.logLine)) << Dump(r);
    }
    if (c.out[0] != '\0') {
        // One banner line, then the usage text.
        const size_t firstLine = r.out.find('\n');
        ASSERT_NE(firstLine, std::string::npos);
        EXPECT_EQ(r.out.substr(firstLine + 1), c.out);
    } else {
        EXPECT_EQ(r.out, "");
    }
    ExpectOneStartLine(r);
}

// The reading itself is tested on its own (options_test.cpp); these rows show
// its wiring into the program: usage text, refusal codes, log lines, dispatch.
INSTANTIATE_TEST_SUITE_P(
    Cases, Options,
    testing::Values(
        OptionCase{"help", {"-h"}, 0, kOldProgress, "", kUsage},
        OptionCase{"refusal_before_help", {"-z", "-h"}, 255, kRefused, "updater: invalid option [?]", ""},
        OptionCase{"f_refused", {"-f", "x"}, 255, kRefused, "updater: invalid option [f]", ""},
        OptionCase{"hook_in_capitals", {"-k", "PRE"}, 255, kRefused, "updater: invalid option for -k [pre/post]", ""},
        OptionCase{"words_between_and_double_dash",
                   {"word", "-l", "cht", "other", "-k", "post", "--", "-z"},
                   0,
                   kOldProgress,
                   "",
                   ""}));

// flock(1) holds the lock on the progress file while the updater refuses an
// option: the refusal's line is dropped, the file keeps its line, and the
// updater does not wait for the holder (which waits for it).
TEST(UpdaterProgram, HeldProgressLockDropsTheLineWithoutHanging)
{
    std::vector<std::string> command{"/usr/bin/flock", kProgress};
    for (const std::string &word : UpdaterCommand({"-z"}))
        command.push_back(word);
    const RunResult r = Appliance().Run(command);
    EXPECT_EQ(r.status, 255) << Dump(r);
    EXPECT_EQ(r.File(kProgress), kOldProgress);
    EXPECT_TRUE(r.SyslogHas("err", "updater: invalid option [?]"));
}

// ---- Mode precedence ----

// A line only the pre-check logs in these roots (they hold no strings file for it).
constexpr const char *kPreCheckLine = "Failed to get strings!";

struct ModeCase {
    const char *name;
    bool installer;
    std::vector<std::string> args;
    int status;
    const char *logLine;     // the line of the mode that ran
    const char *notLine;     // a line of a mode that must not run
    bool updateRun = false;  // the update run ran: it ends with its own progress line
};

void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class Modes : public testing::TestWithParam<ModeCase> {};

TEST_P(Modes, OnlyTheFirstModeRuns)
{
    const ModeCase &c = GetParam();
    if (c.updateRun)
        SKIP_IF_EMULATED(
            "the update run's release request is system call 405, the ARM kernel's own call under qemu-arm");
    Launch l = Appliance();
    if (c.installer)
        l.NoInitrd();
    const RunResult r = RunUpdater(l, c.args);
    EXPECT_EQ(r.status, c.status) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", c.logLine)) << Dump(r);
    if (c.notLine[0] != '\0') {
        EXPECT_FALSE(r.SyslogHas("err", c.notLine)) << Dump(r);
    }
    if (c.updateRun) {
        // No patch in the patch directory: the analysis refuses it (code 7).
        EXPECT_EQ(r.File(kProgress), "A:-7:      ");
        EXPECT_EQ(HistoryMessages(r).back(), "Failed to accomplish the update! (errno = 7)") << r.File(kHistory);
    } else {
        EXPECT_EQ(r.File(kProgress), kOldProgress);
        ExpectOneStartLine(r);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Modes,
    testing::Values(
        ModeCase{"normal_disk_check_refused",
                 false,
                 {"-d", "/volume1/upd@te", "-p"},
                 255,
                 "Bad parameters: is network install: 0",
                 kPreCheckLine},
        ModeCase{"normal_recovery_before_precheck",
                 false,
                 {"-p", "-a", "/mnt/sys"},
                 255,
                 "fail to verify recover patch at /mnt/sys/.vant/patch",
                 kPreCheckLine},
        ModeCase{"normal_precheck_before_hooks", false, {"-k", "pre", "-p"}, 62, kPreCheckLine, "hooks"},
        // No HA and no key vault here: the re-key row fails, which the pre-hooks pass over.
        ModeCase{"normal_pre_hooks_before_post",
                 false,
                 {"-k", "post", "-k", "pre"},
                 0,
                 "execute hook action for version: 23722",
                 "post-hook"},
        // The pre-hook table's vault row would run on this build: the post-hooks never log it.
        ModeCase{"normal_post_hooks",
                 false,
                 {"-k", "post"},
                 0,
                 "Start of the updater...",
                 "execute hook action for version: 23722"},
        ModeCase{"normal_update_run", false, {"-x", "-s"}, 7, "fail to analyze, error = 7", "", true},
        ModeCase{"installer_ignores_precheck", true, {"-p"}, 7, "fail to analyze, error = 7", kPreCheckLine, true},
        ModeCase{"installer_ignores_hooks", true, {"-k", "pre"}, 7, "fail to analyze, error = 7", "hooks", true},
        ModeCase{"installer_recovery",
                 true,
                 {"-p", "-a", "/mnt/sys"},
                 255,
                 "fail to verify recover patch at /mnt/sys/.vant/patch",
                 "fail to analyze"},
        // No system partition in this root: the mount fails, exit status 5.
        ModeCase{"installer_disk_check_first",
                 true,
                 {"-a", "/mnt/sys", "-d", "/volume1/upd@te"},
                 5,
                 "fail to mount root partition at /tmpRoot",
                 "recover patch"}));

TEST(UpdaterProgram, InitrdOfAnyKindMeansNormalMode)
{
    // /initrd as a regular file, not the usual folder: still normal mode.
    const RunResult r = RunUpdater(Appliance().Remove("/initrd").Touch("/initrd"), {"-p"});
    EXPECT_EQ(r.status, 62);
    EXPECT_TRUE(r.SyslogHas("err", kPreCheckLine)) << Dump(r);
    EXPECT_FALSE(r.SyslogHas("err", "fail to analyze")) << Dump(r);
}

// ---- Installer mode's disk preparation ----

Launch WithNcqScript(int exitStatus)
{
    Launch l = Appliance();
    l.File(kNcqScript, "#!/bin/sh\necho ran >> /tmp/ncq.ran\nexit " + std::to_string(exitStatus) + "\n")
        .Chmod(kNcqScript, 0755)
        .Keep("/tmp");
    return l;
}

TEST(UpdaterProgram, InstallerRunsTheNcqScript)
{
    const RunResult ok = RunUpdater(WithNcqScript(0).NoInitrd(), {"-a", "/mnt/sys"});
    EXPECT_EQ(ok.File("/tmp/ncq.ran"), "ran\n");
    EXPECT_TRUE(ok.SyslogHas("err", "Disable NCQ done")) << Dump(ok);

    const RunResult failed = RunUpdater(WithNcqScript(1).NoInitrd(), {"-a", "/mnt/sys"});
    EXPECT_EQ(failed.File("/tmp/ncq.ran"), "ran\n");
    EXPECT_FALSE(failed.SyslogHas("err", "Disable NCQ done"));
    EXPECT_TRUE(failed.SyslogHas("err", "fail to verify recover patch at /mnt/sys/.vant/patch"));

    const RunResult normal = RunUpdater(WithNcqScript(0), {"-a", "/mnt/sys"});
    EXPECT_FALSE(normal.Has("/tmp/ncq.ran"));
}

TEST(UpdaterProgram, IgnoredSigchldIsReset)
{
    // The service may start us with SIGCHLD ignored: the script's exit status must still be seen.
    std::vector<std::string> command{"/usr/bin/perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec {$ARGV[0]} @ARGV or exit 127"};
    for (const std::string &word : UpdaterCommand({"-a", "/mnt/sys"}))
        command.push_back(word);
    const RunResult r = WithNcqScript(0).NoInitrd().Run(command);
    EXPECT_EQ(r.File("/tmp/ncq.ran"), "ran\n") << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", "Disable NCQ done")) << Dump(r);
}

}  // namespace

namespace {

// ---- -d: the system installed on a system partition ----
//
// The partition is a loop device with a real file system at the model's
// system device node. Its files are written through a mount at /mnt/disk,
// which a small shell wrapper removes before the updater starts; after the
// updater the wrapper saves the root's mount table, so that every case can
// check that /tmpRoot was unmounted again.

constexpr const char *kPatchDir = "/volume1/upd@te";
constexpr const char *kDiskMount = "/mnt/disk";
constexpr const char *kMountsAfter = "/tmp/mounts.after";
constexpr const char *kModel = "vant_kestrel_vs18";

// The VERSION of an installed system (productversion left out when empty).
std::string SystemVersion(int major, int minor, int build, const std::string &product = "")
{
    std::string text = "majorversion=\"" + std::to_string(major) + "\"\nminorversion=\"" + std::to_string(minor) +
                       "\"\nbuildphase=\"0\"\nbuildnumber=\"" + std::to_string(build) + "\"\n";
    if (!product.empty())
        text += "productversion=\"" + product + "\"\n";
    return text;
}

// The VERSION of a patch, with its sizes.
std::string PatchVersion(int major, int minor, int build, bool withUnique = true)
{
    return std::string(withUnique ? std::string("unique=\"") + kModel + "\"\n" : "") + "majorversion=\"" +
           std::to_string(major) + "\"\nminorversion=\"" + std::to_string(minor) + "\"\nbuildphase=\"0\"\n" +
           "productversion=\"" + std::to_string(major) + "." + std::to_string(minor) + "\"\nbuildnumber=\"" +
           std::to_string(build) + "\"\nextractsize=\"1024\"\npackageextractsize=\"64\"\n" +
           "indexdbextractsize=\"8\"\nvanthdpackimgextractsize=\"16\"\n";
}

struct DiskCase {
    const char *name;
    bool raid;                 // the model's vantinfo.conf says supportraid="yes"
    bool emmc;                 // support_emmc_boot="yes"
    const char *device;        // node of the partition image; empty: no partition at all
    const char *fstype;        // file system made on it; empty: none
    std::string diskVersion;   // etc.defaults/VERSION on the partition; empty: none
    bool diskModel;            // etc.defaults/vantinfo.conf with the model on the partition
    bool mountedBefore;        // the partition is already mounted at /tmpRoot when the updater starts
    std::string patchVersion;  // VERSION in /volume1/upd@te; empty: none
    const char *otherDir;      // a second patch directory; empty: none
    std::string otherVersion;  // its VERSION
    std::vector<std::string> args;
    int status;
    const char *logLine;  // a line that must be logged; empty: the start line is the only one
    const char *history;  // the line after the start line in the history log; empty: none
};

void PrintTo(const DiskCase &c, std::ostream *os) { *os << c.name; }

class SystemOnDisk : public testing::TestWithParam<DiskCase> {};

TEST_P(SystemOnDisk, Table)
{
    const DiskCase &c = GetParam();
    Launch l = Appliance(c.emmc);
    l.File("/etc.defaults/vantinfo.conf", std::string("unique=\"") + kModel + "\"\nsupport_emmc_boot=\"" +
                                              (c.emmc ? "yes" : "no") + "\"\nsupportraid=\"" + (c.raid ? "yes" : "no") +
                                              "\"\n")
        .NoInitrd();
    std::string prepare = "true";
    if (c.device[0] != '\0') {
        l.Disk(c.device, "16M" + std::string(c.fstype[0] != '\0' ? ":" : "") + c.fstype);
        if (c.fstype[0] != '\0') {
            l.Mount(c.device, kDiskMount);
            if (c.diskModel)
                l.File(std::string(kDiskMount) + "/etc.defaults/vantinfo.conf",
                       std::string("unique=\"") + kModel + "\"\n");
            if (!c.diskVersion.empty())
                l.File(std::string(kDiskMount) + "/etc.defaults/VERSION", c.diskVersion);
            prepare = std::string("umount ") + kDiskMount;
            if (c.mountedBefore)
                prepare += std::string(" && mkdir /tmpRoot && mount ") + c.device + " /tmpRoot";
        }
    }
    if (!c.patchVersion.empty())
        l.File(std::string(kPatchDir) + "/VERSION", c.patchVersion);
    if (c.otherDir[0] != '\0')
        l.File(std::string(c.otherDir) + "/VERSION", c.otherVersion);

    std::vector<std::string> command{
        "/bin/sh", "-c", prepare + " || exit 120\n\"$@\"\nrc=$?\ncat /proc/mounts > " + kMountsAfter + "\nexit $rc\n",
        "sh"};
    for (const std::string &word : UpdaterCommand(c.args))
        command.push_back(word);
    const RunResult r = l.Run(command);

    EXPECT_EQ(r.status, c.status) << Dump(r);
    if (c.logLine[0] != '\0') {
        EXPECT_TRUE(r.SyslogHas("err", c.logLine)) << Dump(r);
    } else {
        ASSERT_EQ(r.syslog.size(), 1u) << Dump(r);
        EXPECT_NE(r.syslog[0].text.find("Start of the updater..."), std::string::npos) << Dump(r);
    }
    // /tmpRoot is unmounted again, whatever the outcome.
    const std::string mounts = r.File(kMountsAfter);
    EXPECT_NE(mounts, "");
    EXPECT_EQ(mounts.find(" /tmpRoot "), std::string::npos) << mounts;
    // -d writes no progress line of its own.
    EXPECT_EQ(r.File(kProgress), kOldProgress);
    std::vector<std::string> history{"Start of the update..."};
    if (c.history[0] != '\0')
        history.push_back(c.history);
    EXPECT_EQ(HistoryMessages(r), history) << r.File(kHistory);
}

const std::string kPatch = PatchVersion(7, 1, 8000);

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemOnDisk,
    testing::Values(DiskCase{"older_installed_system",
                             false,
                             false,
                             "/dev/sda1",
                             "ext4",
                             SystemVersion(6, 2, 7000),
                             true,
                             false,
                             kPatch,
                             "",
                             "",
                             {"-d", kPatchDir},
                             0,
                             "orgBuildNumber = 7000, newBuildNumber=8000",
                             "Upgrade from version 6.2.0.7000 to version 7.1.8000"},
                    DiskCase{"older_installed_product_version",
                             false,
                             false,
                             "/dev/sda1",
                             "ext2",
                             SystemVersion(6, 2, 7000, "6.2.4"),
                             true,
                             false,
                             kPatch,
                             "",
                             "",
                             {"-d", kPatchDir},
                             0,
                             "orgBuildNumber = 7000, newBuildNumber=8000",
                             "Upgrade from version 6.2.4.7000 to version 7.1.8000"},
                    DiskCase{"equal_build",
                             false,
                             false,
                             "/dev/sda1",
                             "ext4",
                             SystemVersion(7, 1, 8000),
                             true,
                             false,
                             kPatch,
                             "",
                             "",
                             {"-d", kPatchDir},
                             0,
                             "orgBuildNumber = 8000, newBuildNumber=8000",
                             "Upgrade from version 7.1.0.8000 to version 7.1.8000"},
                    DiskCase{"newer_installed_build",
                             false,
                             false,
                             "/dev/sda1",
                             "ext4",
                             SystemVersion(7, 1, 8001),
                             true,
                             false,
                             kPatch,
                             "",
                             "",
                             {"-d", kPatchDir},
                             10,
                             "orgBuildNumber = 8001, newBuildNumber=8000",
                             ""},
                    // Installer mode: an old installed build is compared directly, no intermediate release asked for.
                    DiskCase{"very_old_installed_build",
                             false,
                             false,
                             "/dev/sda1",
                             "ext4",
                             SystemVersion(5, 2, 3000),
                             true,
                             false,
                             kPatch,
                             "",
                             "",
                             {"-d", kPatchDir},
                             0,
                             "orgBuildNumber = 3000, newBuildNumber=8000",
                             "Upgrade from version 5.2.0.3000 to version 7.1.8000"},
                    DiskCase{"installed_major_below_2",
                             false,
                             false,
                             "/dev/sda1",
                             "ext4",
                             SystemVersion(1, 5, 7000),
                             true,
                             false,
                             kPatch,
                             "",
                             "",
                             {"-d", kPatchDir},
                             13,
                             "orgMajorVersion=1, patch version: 7",
                             ""},
                    DiskCase{"patch_major_below_2",
                             false,
                             false,
                             "/dev/sda1",
                             "ext4",
                             SystemVersion(6, 2, 7000),
                             true,
                             false,
                             PatchVersion(1, 5, 8000),
                             "",
                             "",
                             {"-d", kPatchDir},
                             13,
                             "orgMajorVersion=6, patch version: 1",
                             ""},
                    // A disk without a readable system passes, before the patch is read.
                    DiskCase{"no_version_on_disk",
                             false,
                             false,
                             "/dev/sda1",
                             "ext4",
                             "",
                             true,
                             false,
                             "",
                             "",
                             "",
                             {"-d", kPatchDir},
                             0,
                             "fail to read major version in /tmpRoot//etc.defaults/VERSION",
                             ""},
                    DiskCase{"empty_file_system",
                             false,
                             false,
                             "/dev/sda1",
                             "ext4",
                             "",
                             false,
                             false,
                             kPatch,
                             "",
                             "",
                             {"-d", kPatchDir},
                             0,
                             "fail to read company in /tmpRoot//etc.defaults/vantinfo.conf",
                             ""},
                    DiskCase{"invalid_installed_build",
                             false,
                             false,
                             "/dev/sda1",
                             "ext4",
                             SystemVersion(6, 2, 0),
                             true,
                             false,
                             kPatch,
                             "",
                             "",
                             {"-d", kPatchDir},
                             0,
                             "bad buildnumber or version of system in [/tmpRoot]: 0, 6, 2",
                             ""},
                    DiskCase{"missing_patch_version",
                             false,
                             false,
                             "/dev/sda1",
                             "ext4",
                             SystemVersion(6, 2, 7000),
                             true,
                             false,
                             "",
                             "",
                             "",
                             {"-d", kPatchDir},
                             7,
                             "the file [/volume1/upd@te/VERSION]",
                             ""},
                    // The patch names no model: refused with no line of its own, before any comparison.
                    DiskCase{"patch_without_model",
                             false,
                             false,
                             "/dev/sda1",
                             "ext4",
                             SystemVersion(6, 2, 7000),
                             true,
                             false,
                             PatchVersion(7, 1, 8000, false),
                             "",
                             "",
                             {"-d", kPatchDir},
                             9,
                             "",
                             ""},
                    // The last of -d, -v and -r names the patch directory.
                    DiskCase{"later_v_wins",
                             false,
                             false,
                             "/dev/sda1",
                             "ext4",
                             SystemVersion(7, 1, 8500),
                             true,
                             false,
                             kPatch,
                             "/volume2",
                             PatchVersion(7, 1, 9000),
                             {"-d", kPatchDir, "-v", "/volume2"},
                             0,
                             "orgBuildNumber = 8500, newBuildNumber=9000",
                             "Upgrade from version 7.1.0.8500 to version 7.1.9000"},
                    DiskCase{"earlier_v_replaced",
                             false,
                             false,
                             "/dev/sda1",
                             "ext4",
                             SystemVersion(7, 1, 8500),
                             true,
                             false,
                             kPatch,
                             "/volume2",
                             PatchVersion(7, 1, 9000),
                             {"-v", "/volume2", "-d", kPatchDir},
                             10,
                             "orgBuildNumber = 8500, newBuildNumber=8000",
                             ""},
                    // -g on an eMMC system names /tmp, which holds no VERSION.
                    DiskCase{"g_after_d_on_emmc",
                             false,
                             true,
                             "/dev/sda1",
                             "ext4",
                             SystemVersion(6, 2, 7000),
                             true,
                             false,
                             kPatch,
                             "",
                             "",
                             {"-d", kPatchDir, "-g"},
                             7,
                             "the file [/tmp/VERSION]",
                             ""},
                    DiskCase{"g_after_d_without_emmc",
                             false,
                             false,
                             "/dev/sda1",
                             "ext4",
                             SystemVersion(6, 2, 7000),
                             true,
                             false,
                             kPatch,
                             "",
                             "",
                             {"-d", kPatchDir, "-g"},
                             0,
                             "orgBuildNumber = 7000, newBuildNumber=8000",
                             "Upgrade from version 6.2.0.7000 to version 7.1.8000"},
                    DiskCase{"g_before_d_on_emmc",
                             false,
                             true,
                             "/dev/sda1",
                             "ext4",
                             SystemVersion(6, 2, 7000),
                             true,
                             false,
                             kPatch,
                             "",
                             "",
                             {"-g", "-d", kPatchDir},
                             0,
                             "orgBuildNumber = 7000, newBuildNumber=8000",
                             "Upgrade from version 6.2.0.7000 to version 7.1.8000"},
                    // The installer left the partition mounted at /tmpRoot: it is used as it is, then unmounted.
                    DiskCase{"already_mounted",
                             false,
                             false,
                             "/dev/sda1",
                             "ext4",
                             SystemVersion(6, 2, 7000),
                             true,
                             true,
                             kPatch,
                             "",
                             "",
                             {"-d", kPatchDir},
                             0,
                             "already mounted. dev=/dev/sda1, path=/tmpRoot",
                             "Upgrade from version 6.2.0.7000 to version 7.1.8000"},
                    // A RAID-capable model keeps its system on /dev/md0.
                    DiskCase{"raid_older_installed",
                             true,
                             false,
                             "/dev/md0",
                             "ext4",
                             SystemVersion(6, 2, 7000),
                             true,
                             false,
                             kPatch,
                             "",
                             "",
                             {"-d", kPatchDir},
                             0,
                             "orgBuildNumber = 7000, newBuildNumber=8000",
                             "Upgrade from version 6.2.0.7000 to version 7.1.8000"},
                    DiskCase{"raid_newer_installed",
                             true,
                             false,
                             "/dev/md0",
                             "ext4",
                             SystemVersion(7, 1, 8001),
                             true,
                             false,
                             kPatch,
                             "",
                             "",
                             {"-d", kPatchDir},
                             10,
                             "orgBuildNumber = 8001, newBuildNumber=8000",
                             ""},
                    DiskCase{"raid_model_ignores_sda1",
                             true,
                             false,
                             "/dev/sda1",
                             "ext4",
                             SystemVersion(6, 2, 7000),
                             true,
                             false,
                             kPatch,
                             "",
                             "",
                             {"-d", kPatchDir},
                             5,
                             "fail to mount root partition at /tmpRoot",
                             ""},
                    // The system device cannot be mounted.
                    DiskCase{"partition_without_file_system",
                             false,
                             false,
                             "/dev/sda1",
                             "",
                             "",
                             false,
                             false,
                             kPatch,
                             "",
                             "",
                             {"-d", kPatchDir},
                             5,
                             "fail to mount root partition at /tmpRoot",
                             ""},
                    DiskCase{"no_system_partition",
                             false,
                             false,
                             "",
                             "",
                             "",
                             false,
                             false,
                             kPatch,
                             "",
                             "",
                             {"-d", kPatchDir},
                             5,
                             "fail to mount root partition at /tmpRoot",
                             ""}));

}  // namespace
