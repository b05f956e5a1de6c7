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

// Path of the copied updater inside the patch directory; every run uses it as argv[0], whether
// started directly by RunUpdater or through UpdaterCommand behind a wrapper program.
constexpr const char *kUpdater = "/volume1/upd@te/updater";
// Progress file that the tests read back and compare whole, so any extra or rewritten byte fails a
// row.
constexpr const char *kProgress = "/tmp/update.progress";
using updater_e2e::kHistory;
// WithNcqScript writes a shell script at this path; installer-mode tests check whether the updater
// ran it and whether it saw the script's exit status.
constexpr const char *kNcqScript = "/usr/vant/etc/rc.d/J30DisableNCQ.sh";
// What the service may have left from an earlier run: modes other than the
// update run must not touch it.
constexpr const char *kOldProgress = "P:40:      ";

// Builds a fresh root with the model's vantinfo.conf, the patch directory, the built updater
// copied into it, and the progress file seeded with kOldProgress. The seed lets a test tell
// whether the mode under test wrote the file. emmc only changes support_emmc_boot. SystemOnDisk
// writes vantinfo.conf again afterwards to add supportraid.
Launch Appliance(bool emmc = false)
{
    Launch l;
    // The setup calls are chained on l. Nothing runs until Run is called on the returned Launch.
    l.File("/etc.defaults/vantinfo.conf",
           std::string("unique=\"vant_kestrel_vs18\"\nsupport_emmc_boot=\"") + (emmc ? "yes" : "no") + "\"\n")
        .Dir("/volume1/upd@te")
        .Copy(approot::BuildDir() + "/updater/updater", kUpdater)
        .File(kProgress, kOldProgress);
    return l;
}

// Starts the updater directly as the root's command, argv[0] being kUpdater and args following in
// order. Tests that need a wrapper program in front use UpdaterCommand instead.
RunResult RunUpdater(const Launch &l, const std::vector<std::string> &args)
{
    std::vector<std::string> command{kUpdater};
    command.insert(command.end(), args.begin(), args.end());
    // Run returns the exit status, standard output, syslog lines and file contents that the checks
    // read.
    return l.Run(command);
}

// The updater's command line as another program inside the root starts it.
// An ARM build is run through the emulator, its argv[0] kept.
std::vector<std::string> UpdaterCommand(const std::vector<std::string> &args)
{
    // Both arguments are kUpdater: the program to start and the argv[0] it should see. The
    // returned words are meant to follow a wrapper's own words on one command line.
    std::vector<std::string> command = vant_test::ProgramStart(kUpdater, kUpdater);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// The history log holds exactly the one start line of this invocation.
void ExpectOneStartLine(const RunResult &r)
{
    // regex_match must match the whole log, so a second line of any kind fails. The timestamp is
    // matched by digit shape only (four-digit year, slashes, a time of day), followed by a tab.
    const std::string log = r.File(kHistory);
    EXPECT_TRUE(
        std::regex_match(log, std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\tStart of the update\\.\\.\\.\n")))
        << log;
    // The syslog says "updater" where the history says "update". Both checks are needed because
    // the two logs are written separately.
    EXPECT_TRUE(r.SyslogHas("err", "Start of the updater..."));
}

// ---- The options ----

struct OptionCase {
    const char *name;
    std::vector<std::string> args;
    // Expected exit status of the updater. Refused options give 255.
    int status;
    // Compared exactly. kOldProgress means the mode left the file alone, and kRefused means the
    // refusal wrote its own line.
    const char *progress;  // content of the progress file afterwards
    // Empty string skips the syslog check.
    const char *logLine;   // an error line that must be logged
    // When set, the check drops the first output line (a banner whose text is not fixed here) and
    // compares the rest exactly. When empty, the whole of standard output must be empty, banner
    // included.
    const char *out;       // text that standard output must hold (empty: nothing)
};

// GoogleTest calls this overload to print a parameter, so failures and test names show the row's
// name rather than the struct's bytes.
void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

// Progress content after a refused option. It replaces kOldProgress, so refusing an option writes
// the file.
constexpr const char *kRefused = "A:-21:      ";
// Expected usage text after the banner, compared byte for byte, spelling included, so it must
// change together with the program's own text.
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
    // Rows show that an unknown option is refused before -h is acted on (no usage printed), that
    // -f is refused too, and that -k takes only lowercase pre or post. Stray words between options
    // and everything after "--" are passed over: -z after "--" is not refused, the run exits 0,
    // and it prints nothing.
    const OptionCase &c = GetParam();
    // Each row gets its own fresh root, so one row's progress or history can never reach another.
    const RunResult r = RunUpdater(Appliance(), c.args);
    EXPECT_EQ(r.status, c.status) << Dump(r);
    // For -h and the stray-words row this stays kOldProgress: those runs end without writing
    // progress.
    EXPECT_EQ(r.File(kProgress), c.progress);
    if (c.logLine[0] != '\0') {
        EXPECT_TRUE(r.SyslogHas("err", c.logLine)) << Dump(r);
    }
    // Rows with expected output are the only ones checked for the banner. Every other row must
    // leave standard output completely empty.
    if (c.out[0] != '\0') {
        // One banner line, then the usage text.
        const size_t firstLine = r.out.find('\n');
        // ASSERT stops the row here, so substr below never runs on npos + 1.
        ASSERT_NE(firstLine, std::string::npos);
        EXPECT_EQ(r.out.substr(firstLine + 1), c.out);
    } else {
        EXPECT_EQ(r.out, "");
    }
    // Every row, refusals included, leaves exactly one start line in the history and the start
    // line in syslog.
    ExpectOneStartLine(r);
}

// The reading itself is tested on its own (options_test.cpp); these rows show
// its wiring into the program: usage text, refusal codes, log lines, dispatch.
INSTANTIATE_TEST_SUITE_P(
    Cases, Options,
    testing::Values(
        OptionCase{.name = "help", .args = {"-h"}, .status = 0, .progress = kOldProgress, .logLine = "", .out = kUsage},
        OptionCase{.name = "refusal_before_help",
                   .args = {"-z", "-h"},
                   .status = 255,
                   .progress = kRefused,
                   .logLine = "updater: invalid option [?]",
                   .out = ""},
        OptionCase{.name = "f_refused",
                   .args = {"-f", "x"},
                   .status = 255,
                   .progress = kRefused,
                   .logLine = "updater: invalid option [f]",
                   .out = ""},
        OptionCase{.name = "hook_in_capitals",
                   .args = {"-k", "PRE"},
                   .status = 255,
                   .progress = kRefused,
                   .logLine = "updater: invalid option for -k [pre/post]",
                   .out = ""},
        OptionCase{.name = "words_between_and_double_dash",
                   .args = {"word", "-l", "cht", "other", "-k", "post", "--", "-z"},
                   .status = 0,
                   .progress = kOldProgress,
                   .logLine = "",
                   .out = ""}));

// flock(1) holds the lock on the progress file while the updater refuses an
// option: the refusal's line is dropped, the file keeps its line, and the
// updater does not wait for the holder (which waits for it).
TEST(UpdaterProgram, HeldProgressLockDropsTheLineWithoutHanging)
{
    // flock(1) takes the lock on the progress file and then runs the rest of its arguments as a
    // child, holding the lock until the child exits.
    std::vector<std::string> command{"/usr/bin/flock", kProgress};
    // The updater's words go after flock's own, so an emulated ARM build keeps its emulator prefix
    // and argv[0].
    for (const std::string &word : UpdaterCommand({"-z"}))
        command.push_back(word);
    // If the updater blocked on the lock, this Run would never return, since flock waits for the
    // updater before releasing.
    const RunResult r = Appliance().Run(command);
    EXPECT_EQ(r.status, 255) << Dump(r);
    // The refusal's kRefused line is not written: the file still holds the seed from Appliance.
    EXPECT_EQ(r.File(kProgress), kOldProgress);
    // The refusal is still logged even though its progress line was dropped.
    EXPECT_TRUE(r.SyslogHas("err", "updater: invalid option [?]"));
}

// ---- Mode precedence ----

// A line only the pre-check logs in these roots (they hold no strings file for it).
constexpr const char *kPreCheckLine = "Failed to get strings!";

struct ModeCase {
    const char *name;
    // True removes /initrd from the root, which puts the updater in installer mode.
    // InitrdOfAnyKindMeansNormalMode shows that any /initrd, even a regular file, means normal
    // mode.
    bool installer;
    std::vector<std::string> args;
    int status;
    // Checked at err level in syslog.
    const char *logLine;     // the line of the mode that ran
    // Empty string skips this check.
    const char *notLine;     // a line of a mode that must not run
    // Rows that reach the update run are skipped under emulation and get the simulated kernel.
    bool updateRun = false;  // the update run ran: it ends with its own progress line
};

// Lets GoogleTest show the row's name in test names and failure output.
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class Modes : public testing::TestWithParam<ModeCase> {};

TEST_P(Modes, OnlyTheFirstModeRuns)
{
    const ModeCase &c = GetParam();
    // Under qemu-arm, call 405 would reach the ARM kernel's own call, so the simulated kernel's
    // answer could not be relied on.
    if (c.updateRun)
        SKIP_IF_EMULATED(
            "the update run's release request is system call 405, the ARM kernel's own call under qemu-arm");
    Launch l = Appliance();
    // Without /initrd the updater takes installer mode.
    if (c.installer)
        l.NoInitrd();
    // The update run's release request is system call 405: the simulated kernel answers it as a
    // kernel without it (ENOSYS), for 32-bit programs too (this machine's 405 is clock_adjtime64 there).
    if (c.updateRun)
        l.Option("--simkernel", "");
    // Arguments are passed as given, so a row's order of options is part of what it tests.
    const RunResult r = RunUpdater(l, c.args);
    EXPECT_EQ(r.status, c.status) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", c.logLine)) << Dump(r);
    // Any line of the lower-ranked mode would show that more than one mode ran.
    if (c.notLine[0] != '\0') {
        EXPECT_FALSE(r.SyslogHas("err", c.notLine)) << Dump(r);
    }
    if (c.updateRun) {
        // No patch in the patch directory: the analysis refuses it (code 7).
        EXPECT_EQ(r.File(kProgress), "A:-7:      ");
        // Only the last history message is checked: the update run may log more lines before it
        // fails.
        EXPECT_EQ(HistoryMessages(r).back(), "Failed to accomplish the update! (errno = 7)") << r.File(kHistory);
    } else {
        // Modes other than the update run leave the seeded progress file as it was.
        EXPECT_EQ(r.File(kProgress), kOldProgress);
        // Those modes also add nothing to the history beyond the start line.
        ExpectOneStartLine(r);
    }
}

// Rows fix the order between modes regardless of argument order. In normal mode, -d is refused
// (status 255) and wins over everything. Recovery (-a) comes before the pre-check (-p), the
// pre-check before hooks, and pre-hooks before post-hooks. A plain -x -s reaches the update run.
// In installer mode -p and -k are ignored and the update run proceeds. The disk check (-d) still
// comes before recovery (-a), and recovery before the update run.
INSTANTIATE_TEST_SUITE_P(
    Cases, Modes,
    testing::Values(ModeCase{.name = "normal_disk_check_refused",
                             .installer = false,
                             .args = {"-d", "/volume1/upd@te", "-p"},
                             .status = 255,
                             .logLine = "Bad parameters: is network install: 0",
                             .notLine = kPreCheckLine},
                    ModeCase{.name = "normal_recovery_before_precheck",
                             .installer = false,
                             .args = {"-p", "-a", "/mnt/sys"},
                             .status = 255,
                             .logLine = "fail to verify recover patch at /mnt/sys/.vant/patch",
                             .notLine = kPreCheckLine},
                    ModeCase{.name = "normal_precheck_before_hooks",
                             .installer = false,
                             .args = {"-k", "pre", "-p"},
                             .status = 62,
                             .logLine = kPreCheckLine,
                             .notLine = "hooks"},
                    // No HA and no key vault here: the re-key row fails, which the pre-hooks pass over.
                    ModeCase{.name = "normal_pre_hooks_before_post",
                             .installer = false,
                             .args = {"-k", "post", "-k", "pre"},
                             .status = 0,
                             .logLine = "execute hook action for version: 23722",
                             .notLine = "post-hook"},
                    // The pre-hook table's vault row would run on this build: the post-hooks never log it.
                    ModeCase{.name = "normal_post_hooks",
                             .installer = false,
                             .args = {"-k", "post"},
                             .status = 0,
                             .logLine = "Start of the updater...",
                             .notLine = "execute hook action for version: 23722"},
                    ModeCase{.name = "normal_update_run",
                             .installer = false,
                             .args = {"-x", "-s"},
                             .status = 7,
                             .logLine = "fail to analyze, error = 7",
                             .notLine = "",
                             .updateRun = true},
                    ModeCase{.name = "installer_ignores_precheck",
                             .installer = true,
                             .args = {"-p"},
                             .status = 7,
                             .logLine = "fail to analyze, error = 7",
                             .notLine = kPreCheckLine,
                             .updateRun = true},
                    ModeCase{.name = "installer_ignores_hooks",
                             .installer = true,
                             .args = {"-k", "pre"},
                             .status = 7,
                             .logLine = "fail to analyze, error = 7",
                             .notLine = "hooks",
                             .updateRun = true},
                    ModeCase{.name = "installer_recovery",
                             .installer = true,
                             .args = {"-p", "-a", "/mnt/sys"},
                             .status = 255,
                             .logLine = "fail to verify recover patch at /mnt/sys/.vant/patch",
                             .notLine = "fail to analyze"},
                    // No system partition in this root: the mount fails, exit status 5.
                    ModeCase{.name = "installer_disk_check_first",
                             .installer = true,
                             .args = {"-a", "/mnt/sys", "-d", "/volume1/upd@te"},
                             .status = 5,
                             .logLine = "fail to mount root partition at /tmpRoot",
                             .notLine = "recover patch"}));

TEST(UpdaterProgram, InitrdOfAnyKindMeansNormalMode)
{
    // /initrd as a regular file, not the usual folder: still normal mode.
    const RunResult r = RunUpdater(Appliance().Remove("/initrd").Touch("/initrd"), {"-p"});
    // 62 is the pre-check's status, as in the normal_precheck_before_hooks row.
    EXPECT_EQ(r.status, 62);
    EXPECT_TRUE(r.SyslogHas("err", kPreCheckLine)) << Dump(r);
    // The update run's analysis line is absent, so installer mode was not chosen.
    EXPECT_FALSE(r.SyslogHas("err", "fail to analyze")) << Dump(r);
}

// ---- Installer mode's disk preparation ----

Launch WithNcqScript(int exitStatus)
{
    // Starts from the plain appliance, so /initrd is present and the mode stays normal unless the
    // caller adds NoInitrd.
    Launch l = Appliance();
    // The script appends one "ran" line per run, so a marker of exactly "ran\n" proves it ran
    // once. Its exit status is the given number.
    l.File(kNcqScript, "#!/bin/sh\necho ran >> /tmp/ncq.ran\nexit " + std::to_string(exitStatus) + "\n")
        .Chmod(kNcqScript, 0755)
        .Keep("/tmp");
    return l;
}

TEST(UpdaterProgram, InstallerRunsTheNcqScript)
{
    // Installer mode with -a: the script runs before recovery verification, and its exit status 0
    // leads to the done line.
    const RunResult ok = RunUpdater(WithNcqScript(0).NoInitrd(), {"-a", "/mnt/sys"});
    EXPECT_EQ(ok.File("/tmp/ncq.ran"), "ran\n");
    EXPECT_TRUE(ok.SyslogHas("err", "Disable NCQ done")) << Dump(ok);

    // Exit status 1: the script still ran, no done line is logged, and the updater goes on to
    // verify the recover patch anyway.
    const RunResult failed = RunUpdater(WithNcqScript(1).NoInitrd(), {"-a", "/mnt/sys"});
    EXPECT_EQ(failed.File("/tmp/ncq.ran"), "ran\n");
    EXPECT_FALSE(failed.SyslogHas("err", "Disable NCQ done"));
    EXPECT_TRUE(failed.SyslogHas("err", "fail to verify recover patch at /mnt/sys/.vant/patch"));

    // Same script, but /initrd is present (normal mode): the script is never started, so no marker
    // exists.
    const RunResult normal = RunUpdater(WithNcqScript(0), {"-a", "/mnt/sys"});
    EXPECT_FALSE(normal.Has("/tmp/ncq.ran"));
}

TEST(UpdaterProgram, IgnoredSigchldIsReset)
{
    // The service may start us with SIGCHLD ignored: the script's exit status must still be seen.
    std::vector<std::string> command{"/usr/bin/perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec {$ARGV[0]} @ARGV or exit 127"};
    // The updater's words become Perl's @ARGV, emulator prefix included for an ARM build.
    for (const std::string &word : UpdaterCommand({"-a", "/mnt/sys"}))
        command.push_back(word);
    const RunResult r = WithNcqScript(0).NoInitrd().Run(command);
    // The marker shows the script ran at all.
    EXPECT_EQ(r.File("/tmp/ncq.ran"), "ran\n") << Dump(r);
    // The done line needs exit status 0 to have been read. With SIGCHLD left ignored, the child
    // would be reaped automatically and its status lost.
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
// Mount used only to write the partition's files from the test side. The wrapper unmounts it
// before the updater starts, so the updater sees an unmounted partition.
constexpr const char *kDiskMount = "/mnt/disk";
// The wrapper copies /proc/mounts here after the updater exits, recording which mounts the updater
// left behind.
constexpr const char *kMountsAfter = "/tmp/mounts.after";
// Written into the root's vantinfo.conf, the partition's vantinfo.conf and, by default, the patch
// VERSION, so model checks match unless a row removes one of them.
constexpr const char *kModel = "vant_kestrel_vs18";

// The VERSION of an installed system (productversion left out when empty).
std::string SystemVersion(int major, int minor, int build, const std::string &product = "")
{
    // buildphase is always 0. The rows show the history naming 6.2/7000 as 6.2.0.7000 without a
    // product version and as 6.2.4.7000 with "6.2.4".
    std::string text = "majorversion=\"" + std::to_string(major) + "\"\nminorversion=\"" + std::to_string(minor) +
                       "\"\nbuildphase=\"0\"\nbuildnumber=\"" + std::to_string(build) + "\"\n";
    if (!product.empty())
        text += "productversion=\"" + product + "\"\n";
    return text;
}

// The VERSION of a patch, with its sizes.
std::string PatchVersion(int major, int minor, int build, bool withUnique = true)
{
    // productversion is always major.minor, and the history names the patch as that plus the
    // build, e.g. 7.1.8000. The size fields are fixed. withUnique false drops the model line,
    // which the patch_without_model row expects refused with status 9.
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
    // Exit status of the updater, passed through the wrapper's exit $rc. 120 would mean the
    // wrapper's own preparation failed.
    int status;
    const char *logLine;  // a line that must be logged; empty: the start line is the only one
    const char *history;  // the line after the start line in the history log; empty: none
};

void PrintTo(const DiskCase &c, std::ostream *os) { *os << c.name; }

class SystemOnDisk : public testing::TestWithParam<DiskCase> {};

// Each row builds a root in installer mode, optionally a 16M partition image at the row's device
// node with files written through a temporary mount, and the patch VERSION files. It then runs the
// updater behind a shell wrapper and checks status, syslog, progress, history, and that /tmpRoot
// is not mounted afterwards.
TEST_P(SystemOnDisk, Table)
{
    const DiskCase &c = GetParam();
    // c.emmc is also given to Appliance, but the vantinfo.conf written just below is the one the
    // rows rely on.
    Launch l = Appliance(c.emmc);
    l.File("/etc.defaults/vantinfo.conf", std::string("unique=\"") + kModel + "\"\nsupport_emmc_boot=\"" +
                                              (c.emmc ? "yes" : "no") + "\"\nsupportraid=\"" + (c.raid ? "yes" : "no") +
                                              "\"\n")
        .NoInitrd();
    // "true" keeps the wrapper's "prepare || exit 120" a no-op when there is nothing to unmount.
    std::string prepare = "true";
    // An empty device means no image at all, so the model's system node does not exist
    // (no_system_partition).
    if (c.device[0] != '\0') {
        // The spec is a size, optionally followed by a colon and a file system type. For example,
        // "ext4" gives "16M:ext4", and an empty fstype gives just "16M", an image with no file
        // system.
        l.Disk(c.device, "16M" + std::string(c.fstype[0] != '\0' ? ":" : "") + c.fstype);
        // Files can only be placed on a partition that has a file system to mount.
        if (c.fstype[0] != '\0') {
            l.Mount(c.device, kDiskMount);
            if (c.diskModel)
                l.File(std::string(kDiskMount) + "/etc.defaults/vantinfo.conf",
                       std::string("unique=\"") + kModel + "\"\n");
            if (!c.diskVersion.empty())
                l.File(std::string(kDiskMount) + "/etc.defaults/VERSION", c.diskVersion);
            // Set only after the files are written, so the wrapper unmounts the test's mount
            // before the updater runs.
            prepare = std::string("umount ") + kDiskMount;
            // Adds a mount of the same device at /tmpRoot, creating the directory first, to look
            // like a partition the installer left mounted.
            if (c.mountedBefore)
                prepare += std::string(" && mkdir /tmpRoot && mount ") + c.device + " /tmpRoot";
        }
    }
    if (!c.patchVersion.empty())
        l.File(std::string(kPatchDir) + "/VERSION", c.patchVersion);
    if (c.otherDir[0] != '\0')
        l.File(std::string(c.otherDir) + "/VERSION", c.otherVersion);

    // sh -c runs the script with "sh" as $0 and the updater's words as $1 onward. It prepares the
    // mounts (exit 120 on failure), runs "$@", keeps its status, saves /proc/mounts, and then
    // exits with the updater's status.
    std::vector<std::string> command{
        "/bin/sh", "-c", prepare + " || exit 120\n\"$@\"\nrc=$?\ncat /proc/mounts > " + kMountsAfter + "\nexit $rc\n",
        "sh"};
    // UpdaterCommand keeps argv[0] and any emulator prefix behind the wrapper.
    for (const std::string &word : UpdaterCommand(c.args))
        command.push_back(word);
    const RunResult r = l.Run(command);

    EXPECT_EQ(r.status, c.status) << Dump(r);
    if (c.logLine[0] != '\0') {
        EXPECT_TRUE(r.SyslogHas("err", c.logLine)) << Dump(r);
    } else {
        // With no expected line, syslog must hold exactly one line. For example,
        // patch_without_model is refused with status 9 and only the start line.
        ASSERT_EQ(r.syslog.size(), 1u) << Dump(r);
        EXPECT_NE(r.syslog[0].text.find("Start of the updater..."), std::string::npos) << Dump(r);
    }
    // /tmpRoot is unmounted again, whatever the outcome.
    const std::string mounts = r.File(kMountsAfter);
    // Non-empty proves the wrapper reached its cat, i.e. the updater returned.
    EXPECT_NE(mounts, "");
    // The spaces around the path match /proc/mounts' mount-point field exactly, so a longer path
    // starting with /tmpRoot would not count.
    EXPECT_EQ(mounts.find(" /tmpRoot "), std::string::npos) << mounts;
    // -d writes no progress line of its own.
    EXPECT_EQ(r.File(kProgress), kOldProgress);
    // The history always starts with the start line. Only rows whose comparison passes add an
    // "Upgrade from version ... to version ..." line.
    std::vector<std::string> history{"Start of the update..."};
    if (c.history[0] != '\0')
        history.push_back(c.history);
    // HistoryMessages yields the message texts, so timestamps do not enter the comparison.
    EXPECT_EQ(HistoryMessages(r), history) << r.File(kHistory);
}

// Patch VERSION shared by most rows: 7.1 build 8000, named 7.1.8000 in the history.
const std::string kPatch = PatchVersion(7, 1, 8000);

// Rows show the -d outcomes. An installed build above the patch's gives 10, while an equal or
// lower one gives 0 with an Upgrade line, even from 5.2. A major version below 2 on either side
// gives 13. A disk without a readable version, model or valid build gives 0 with a line and no
// history. A missing patch VERSION gives 7 and a patch without a model gives 9. A mount failure
// gives 5, as on RAID models, which look only at /dev/md0. The last of -d and -v names the patch
// directory. -g after -d on eMMC names /tmp.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemOnDisk,
    testing::Values(DiskCase{.name = "older_installed_system",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(6, 2, 7000),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 0,
                             .logLine = "orgBuildNumber = 7000, newBuildNumber=8000",
                             .history = "Upgrade from version 6.2.0.7000 to version 7.1.8000"},
                    DiskCase{.name = "older_installed_product_version",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext2",
                             .diskVersion = SystemVersion(6, 2, 7000, "6.2.4"),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 0,
                             .logLine = "orgBuildNumber = 7000, newBuildNumber=8000",
                             .history = "Upgrade from version 6.2.4.7000 to version 7.1.8000"},
                    DiskCase{.name = "equal_build",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(7, 1, 8000),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 0,
                             .logLine = "orgBuildNumber = 8000, newBuildNumber=8000",
                             .history = "Upgrade from version 7.1.0.8000 to version 7.1.8000"},
                    DiskCase{.name = "newer_installed_build",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(7, 1, 8001),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 10,
                             .logLine = "orgBuildNumber = 8001, newBuildNumber=8000",
                             .history = ""},
                    // Installer mode: an old installed build is compared directly, no intermediate release asked for.
                    DiskCase{.name = "very_old_installed_build",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(5, 2, 3000),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 0,
                             .logLine = "orgBuildNumber = 3000, newBuildNumber=8000",
                             .history = "Upgrade from version 5.2.0.3000 to version 7.1.8000"},
                    DiskCase{.name = "installed_major_below_2",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(1, 5, 7000),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 13,
                             .logLine = "orgMajorVersion=1, patch version: 7",
                             .history = ""},
                    DiskCase{.name = "patch_major_below_2",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(6, 2, 7000),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = PatchVersion(1, 5, 8000),
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 13,
                             .logLine = "orgMajorVersion=6, patch version: 1",
                             .history = ""},
                    // A disk without a readable system passes, before the patch is read.
                    DiskCase{.name = "no_version_on_disk",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = "",
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = "",
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 0,
                             .logLine = "fail to read major version in /tmpRoot//etc.defaults/VERSION",
                             .history = ""},
                    DiskCase{.name = "empty_file_system",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = "",
                             .diskModel = false,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 0,
                             .logLine = "fail to read company in /tmpRoot//etc.defaults/vantinfo.conf",
                             .history = ""},
                    DiskCase{.name = "invalid_installed_build",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(6, 2, 0),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 0,
                             .logLine = "bad buildnumber or version of system in [/tmpRoot]: 0, 6, 2",
                             .history = ""},
                    DiskCase{.name = "missing_patch_version",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(6, 2, 7000),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = "",
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 7,
                             .logLine = "the file [/volume1/upd@te/VERSION]",
                             .history = ""},
                    // The patch names no model: refused with no line of its own, before any comparison.
                    DiskCase{.name = "patch_without_model",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(6, 2, 7000),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = PatchVersion(7, 1, 8000, false),
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 9,
                             .logLine = "",
                             .history = ""},
                    // The last of -d, -v and -r names the patch directory.
                    DiskCase{.name = "later_v_wins",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(7, 1, 8500),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "/volume2",
                             .otherVersion = PatchVersion(7, 1, 9000),
                             .args = {"-d", kPatchDir, "-v", "/volume2"},
                             .status = 0,
                             .logLine = "orgBuildNumber = 8500, newBuildNumber=9000",
                             .history = "Upgrade from version 7.1.0.8500 to version 7.1.9000"},
                    DiskCase{.name = "earlier_v_replaced",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(7, 1, 8500),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "/volume2",
                             .otherVersion = PatchVersion(7, 1, 9000),
                             .args = {"-v", "/volume2", "-d", kPatchDir},
                             .status = 10,
                             .logLine = "orgBuildNumber = 8500, newBuildNumber=8000",
                             .history = ""},
                    // -g on an eMMC system names /tmp, which holds no VERSION.
                    DiskCase{.name = "g_after_d_on_emmc",
                             .raid = false,
                             .emmc = true,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(6, 2, 7000),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir, "-g"},
                             .status = 7,
                             .logLine = "the file [/tmp/VERSION]",
                             .history = ""},
                    DiskCase{.name = "g_after_d_without_emmc",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(6, 2, 7000),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir, "-g"},
                             .status = 0,
                             .logLine = "orgBuildNumber = 7000, newBuildNumber=8000",
                             .history = "Upgrade from version 6.2.0.7000 to version 7.1.8000"},
                    DiskCase{.name = "g_before_d_on_emmc",
                             .raid = false,
                             .emmc = true,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(6, 2, 7000),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-g", "-d", kPatchDir},
                             .status = 0,
                             .logLine = "orgBuildNumber = 7000, newBuildNumber=8000",
                             .history = "Upgrade from version 6.2.0.7000 to version 7.1.8000"},
                    // The installer left the partition mounted at /tmpRoot: it is used as it is, then unmounted.
                    DiskCase{.name = "already_mounted",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(6, 2, 7000),
                             .diskModel = true,
                             .mountedBefore = true,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 0,
                             .logLine = "already mounted. dev=/dev/sda1, path=/tmpRoot",
                             .history = "Upgrade from version 6.2.0.7000 to version 7.1.8000"},
                    // A RAID-capable model keeps its system on /dev/md0.
                    DiskCase{.name = "raid_older_installed",
                             .raid = true,
                             .emmc = false,
                             .device = "/dev/md0",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(6, 2, 7000),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 0,
                             .logLine = "orgBuildNumber = 7000, newBuildNumber=8000",
                             .history = "Upgrade from version 6.2.0.7000 to version 7.1.8000"},
                    DiskCase{.name = "raid_newer_installed",
                             .raid = true,
                             .emmc = false,
                             .device = "/dev/md0",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(7, 1, 8001),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 10,
                             .logLine = "orgBuildNumber = 8001, newBuildNumber=8000",
                             .history = ""},
                    DiskCase{.name = "raid_model_ignores_sda1",
                             .raid = true,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "ext4",
                             .diskVersion = SystemVersion(6, 2, 7000),
                             .diskModel = true,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 5,
                             .logLine = "fail to mount root partition at /tmpRoot",
                             .history = ""},
                    // The system device cannot be mounted.
                    DiskCase{.name = "partition_without_file_system",
                             .raid = false,
                             .emmc = false,
                             .device = "/dev/sda1",
                             .fstype = "",
                             .diskVersion = "",
                             .diskModel = false,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 5,
                             .logLine = "fail to mount root partition at /tmpRoot",
                             .history = ""},
                    DiskCase{.name = "no_system_partition",
                             .raid = false,
                             .emmc = false,
                             .device = "",
                             .fstype = "",
                             .diskVersion = "",
                             .diskModel = false,
                             .mountedBefore = false,
                             .patchVersion = kPatch,
                             .otherDir = "",
                             .otherVersion = "",
                             .args = {"-d", kPatchDir},
                             .status = 5,
                             .logLine = "fail to mount root partition at /tmpRoot",
                             .history = ""}));

}  // namespace
