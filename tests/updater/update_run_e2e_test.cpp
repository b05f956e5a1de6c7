// The update run of the real static `updater`, end to end: the program in the
// patch directory /volume1/upd@te of a fresh appliance root, started as the
// update service starts it, on the simulated appliance kernel (system call
// 405), with a system partition /dev/sda1 and the volume /volume1. The patch
// is made by the patch builder (make_patch). Runs on x86_64 only: under
// qemu-arm, 405 is the ARM kernel's own call and the supervisor cannot run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "hostile_nodes.h"
#include "updater_e2e_util.h"
#include "vant_test/emulated.h"
#include "vant_test/scratch_dir.h"

namespace {

using approot::Launch;
using approot::RunResult;
using updater_e2e::FlashPatch;
using updater_e2e::HistoryMessages;
using updater_e2e::PartitionData;
using updater_e2e::PatchFolder;

constexpr const char *kNeedsSimKernel =
    "the update run needs the simulated appliance kernel (system call 405), which qemu-arm cannot host";

constexpr const char *kPatchDir = "/volume1/upd@te";
constexpr const char *kUpdater = "/volume1/upd@te/updater";
constexpr const char *kProgress = "/tmp/update.progress";
constexpr const char *kMessage = "/tmp/update.message";
using updater_e2e::kHistory;
constexpr const char *kJournal = "/tmp/journal";
constexpr const char *kModel = "vant_kestrel_vs18";
// The flash dumps and the run's record: root's own folder beside the marker. An earlier run's
// dump left there (no marker standing).
constexpr const char *kFlashBackup = "/var/lib/vantupdate/b@ckup";
constexpr const char *kBackupFile = "/var/lib/vantupdate/b@ckup/mtd_zImage";
constexpr const char *kEarlierDump = "flash of the earlier system";
// What an earlier version left in the patch directory: no run writes or removes it.
constexpr const char *kOldBackupFile = "/volume1/upd@te/b@ckup/mtd_zImage";
constexpr const char *kOldBackup = "flash of an earlier version's run";
constexpr const char *kMarker = "/var/lib/vantupdate/update.unfinished";
constexpr const char *kRebootText = "Please reboot the system and upgrade immediately.";
// The message a release answered by this machine's own kernel leaves (unprivileged rows, which
// run without the simulated one): a 64-bit program's 405 is no call there (ENOSYS, no failure),
// a 32-bit program's is clock_adjtime64, which fails on the null record (EFAULT, refused).
constexpr const char *kMachineReleaseMessage = sizeof(long) == 8 ? "" : kRebootText;
constexpr const char *kCongratulations =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

const PatchFolder &NoFlashPatch()
{
    static const PatchFolder patch({"--no-flash", "--system-kib", "2048"});
    return patch;
}

std::string SystemVersion(const std::string &build = "7500")
{
    return "majorversion=\"7\"\nminorversion=\"0\"\nbuildphase=\"0\"\nbuildnumber=\"" + build + "\"\n";
}

// The model's vantinfo.conf with more lines.
std::string ModelInfo(const std::string &more)
{
    return std::string("unique=\"") + kModel + "\"\nsupport_emmc_boot=\"no\"\nsupportraid=\"no\"\n" + more;
}

// A patch VERSION like the builder's, with another model and major version.
std::string PatchVersionText(const std::string &unique, int major = 7)
{
    return (unique.empty() ? std::string() : "unique=\"" + unique + "\"\n") + "majorversion=\"" +
           std::to_string(major) + "\"\nminorversion=\"1\"\nbuildphase=\"0\"\nbuildnumber=\"8000\"\n" +
           "productversion=\"7.1\"\nextractsize=\"2048\"\npackageextractsize=\"64\"\nindexdbextractsize=\"0\"\n" +
           "vanthdpackimgextractsize=\"0\"\n";
}

// The appliance: model, running system, system partition (with the partition
// table of the appliance's system disk), volume, the patch (with the flash backup
// folder an earlier version left in it), the flash backup folder of an earlier
// run that left no marker, the appliance's cksum.
// A volume that holds the patch (whose size follows the build's updater) with
// 4 MiB to spare: less than decompressing the archive needs.
std::string TightVolume(const PatchFolder &patch)
{
    uintmax_t bytes = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(patch.dir()))
        if (e.is_regular_file())
            bytes += e.file_size();
    return std::to_string(bytes / 1024 + 4096) + "k";
}

Launch Appliance(const PatchFolder &patch, const std::string &volumeSize = "64M", bool systemPartition = true)
{
    Launch l;
    l.File("/etc.defaults/vantinfo.conf", ModelInfo("")).File("/etc.defaults/VERSION", SystemVersion());
    if (systemPartition)
        l.Disk("/dev/sda1", "64M", "ext4");
    l.Tmpfs("/volume1", volumeSize)
        .Copy(patch.dir(), kPatchDir)
        .Dir(std::string(kPatchDir) + "/b@ckup")
        .File(kOldBackupFile, kOldBackup)
        .Dir(kFlashBackup, 0700)
        .Chmod("/var/lib/vantupdate", 0700)
        .File(kBackupFile, kEarlierDump)
        .Fake("cksum")
        .Fake("sfdisk", "/sbin/sfdisk")
        .Keep("/volume1")
        .Keep("/var/lib/vantupdate");
    return l;
}

// On the simulated kernel, 405 answering with errno (0: success).
Launch &OnSimKernel(Launch &l, int sys405Errno = 38)
{
    return l.Option("--simkernel", std::string("--journal ") + kJournal + " --sys405 " + std::to_string(sys405Errno));
}

std::string Dump(const RunResult &r) { return updater_e2e::Dump(r) + "history:\n" + r.File(kHistory); }

// The last progress line: letter and value. The file is rewritten in place,
// so a shorter line leaves blanks of a longer one after its own.
std::string FinalProgress(const RunResult &r)
{
    const std::string text = r.File(kProgress);
    std::smatch m;
    if (!std::regex_match(text, m, std::regex("([ACPRS]:-?\\d+:) {6,}")))
        return "malformed: " + text;
    return m[1].str();
}

bool Staged(const RunResult &r)
{
    for (const char *name : {"/volume1/VantUpgrade.tar", "/volume1/VantUpgrade.tar.gz", "/volume1/checksum.vant",
                             "/volume1/VantUpgradePackages/base.spk"})
        if (r.Has(name))
            return true;
    return false;
}

// The journal's lines of system call 405.
std::vector<std::string> Requests405(const RunResult &r)
{
    std::vector<std::string> lines;
    const std::string journal = r.File(kJournal);
    const std::regex line("[^\n]*SYS405[^\n]*");
    for (auto it = std::sregex_iterator(journal.begin(), journal.end(), line); it != std::sregex_iterator(); ++it)
        lines.push_back(it->str());
    return lines;
}

std::string FailureLine(int code) { return "Failed to accomplish the update! (errno = " + std::to_string(code) + ")"; }

// ---- One table of every ending of the run without a flash step ----

struct EndCase {
    const char *name;
    const PatchFolder &(*patch)();
    std::function<void(Launch &)> setup;  // fixtures beyond the appliance
    std::vector<std::string> command;     // empty: the updater by its path, with args
    std::vector<std::string> args;
    int sys405;  // errno of system call 405; -1: this machine's kernel (unprivileged rows)
    int status;
    const char *progress;  // final progress line
    std::string history;   // last history line
    const char *message;   // "extramsg" of the message file; empty: the run's start left it empty
    // The earlier run's flash backup folder is still there: a run removes it when it looks at the
    // marker (and finds none), which only a run that ends before its patch directory skips.
    bool backupSurvives;
    bool staged;                  // the staged files are on the volume
    const char *logLine;          // a line that must be logged
    bool systemPartition = true;  // /dev/sda1 holds a file system
    bool installer = false;       // no /initrd: installer mode
    bool reserve = false;         // the flash step ran and reserved the MTD buffer first
};

void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

class UpdateRunEndings : public testing::TestWithParam<EndCase> {};

constexpr const char *kEarlierRefusal = "Insufficient capacity for update. Please make sure the volume has at least "
                                        "12.00 MB available.";

TEST_P(UpdateRunEndings, Table)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const EndCase &c = GetParam();
    const PatchFolder &patch = c.patch();
    ASSERT_TRUE(patch.ok()) << patch.error();
    Launch l = Appliance(patch, "64M", c.systemPartition);
    if (c.installer)
        l.NoInitrd();
    if (c.sys405 >= 0)
        OnSimKernel(l, c.sys405);
    // An earlier run's refusal, left by a run of the same user: this run's start replaces it.
    l.File(kMessage, std::string("extramsg=\"") + kEarlierRefusal + "\"\n");
    if (c.sys405 < 0)
        l.Chown(kMessage, approot::kNobody, approot::kNobody);
    if (c.setup)
        c.setup(l);
    std::vector<std::string> command = c.command.empty() ? std::vector<std::string>{kUpdater} : c.command;
    command.insert(command.end(), c.args.begin(), c.args.end());
    const RunResult r = l.Run(command);

    EXPECT_EQ(r.status, c.status) << Dump(r);
    EXPECT_EQ(FinalProgress(r), c.progress) << r.File(kProgress) << Dump(r);
    const std::vector<std::string> history = HistoryMessages(r);
    ASSERT_FALSE(history.empty()) << Dump(r);
    EXPECT_EQ(history.front(), "Start of the update...");
    EXPECT_EQ(history.back(), c.history) << Dump(r);
    // Only this run's own text, or none.
    EXPECT_EQ(r.File(kMessage), "extramsg=\"" + std::string(c.message) + "\"\n") << Dump(r);
    EXPECT_EQ(r.Has(kBackupFile), c.backupSurvives) << Dump(r);
    EXPECT_EQ(r.File(kOldBackupFile), kOldBackup) << "the patch directory's old backup is left alone";
    EXPECT_EQ(Staged(r), c.staged) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", c.logLine)) << Dump(r);
    if (c.sys405 >= 0) {
        // The release request, after the reserve where the flash step ran.
        const std::string answer = c.sys405 == 0 ? "0" : "-" + std::to_string(c.sys405);
        std::vector<std::string> requests{"- SYS405 arg=0 -> " + answer};
        if (c.reserve)
            requests.insert(requests.begin(), "- SYS405 arg=1 -> " + answer);
        EXPECT_EQ(Requests405(r), requests) << r.File(kJournal);
    }
}

// Fixture setups of the rows.
void Unprivileged(Launch &l, const std::string &startDir, mode_t mode)
{
    l.Dir(startDir)
        .Chown(startDir, approot::kNobody, approot::kNobody)
        .Chmod(startDir, mode)
        .File(kProgress, "")
        .Chmod(kProgress, 0666)
        .File(kHistory, "")
        .Chmod(kHistory, 0666)
        .User(approot::kNobody, approot::kNobody)
        .Cwd(startDir);
}

void PatchVersionFile(Launch &l, const std::string &content) { l.File(std::string(kPatchDir) + "/VERSION", content); }

void FailingXz(Launch &l)
{
    l.File("/usr/bin/xz", "#!/bin/sh\necho 'xz: broken' >&2\nexit 1\n").Chmod("/usr/bin/xz", 0755);
}

// argv[0] given apart from the program's path.
std::vector<std::string> WithArgv0(const std::string &argv0)
{
    return {"/usr/bin/perl", "-e", "exec {$ARGV[0]} @ARGV[1..$#ARGV] or exit 127", kUpdater, argv0};
}

// A model id of 128 characters, the most a "unique" value holds.
const std::string kLongModel = "vant_kestrel_" + std::string(115, 'q');
const std::string kLongArgv0 = "/volume1/" + std::string(250, 'd') + "/updater";
// A patch directory whose absolute path has 256 characters.
const std::string kDeepDir = std::string("/volume1/") + std::string(120, 'a') + "/" + std::string(126, 'b');

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRunEndings,
    testing::Values(
        EndCase{.name = "finished",
                .patch = NoFlashPatch,
                .setup = nullptr,
                .command = {},
                .args = {},
                .sys405 = 38,
                .status = 0,
                .progress = "R:0:",
                .history = kCongratulations,
                .message = "",
                .backupSurvives = false,
                .staged = true,
                .logLine = "==== Skip flash update ===="},
        EndCase{.name = "finished_with_s",
                .patch = NoFlashPatch,
                .setup = nullptr,
                .command = {},
                .args = {"-s", "-x"},
                .sys405 = 0,
                .status = 0,
                .progress = "S:0:",
                .history = kCongratulations,
                .message = "",
                .backupSurvives = false,
                .staged = true,
                .logLine = "Decompress hda1.tgz to VantUpgrade.tar"},
        EndCase{.name = "start_dir_unreadable",
                .patch = NoFlashPatch,
                .setup = [](Launch &l) { Unprivileged(l, "/start", 0333); },
                .command = {},
                .args = {},
                .sys405 = -1,
                .status = 1,
                .progress = "A:-1:",
                .history = FailureLine(1),
                .message = "",
                .backupSurvives = true,
                .staged = false,
                .logLine = "fail to open current directory. errno=13"},
        EndCase{.name = "start_dir_unsearchable",
                .patch = NoFlashPatch,
                .setup = [](Launch &l) { Unprivileged(l, "/start", 0600); },
                .command = {},
                .args = {},
                .sys405 = -1,
                .status = 1,
                .progress = "A:-1:",
                .history = FailureLine(1),
                .message = "",
                .backupSurvives = true,
                .staged = false,
                .logLine = "fail to open current directory. errno=13"},
        // The patch program takes the search right of the start directory mid-run.
        EndCase{.name = "return_to_start_dir_fails",
                .patch = NoFlashPatch,
                .setup =
                    [](Launch &l) {
                        Unprivileged(l, "/start", 0700);
                        // The marker's folder open to the run's look (still root's alone to write).
                        l.File(std::string(kPatchDir) + "/updater_manutil", "#!/bin/sh\nchmod 0600 /start\n")
                            .Chmod(std::string(kPatchDir) + "/updater_manutil", 0755)
                            .Chmod("/var/lib/vantupdate", 0755);
                    },
                .command = {},
                .args = {"-g"},
                .sys405 = -1,
                .status = 2,
                .progress = "R:-2:",
                .history = FailureLine(2),
                .message = kMachineReleaseMessage,
                .backupSurvives = true,
                .staged = false,
                .logLine = "fail to return to the start directory, errno = 13"},
        EndCase{.name = "patch_dir_missing",
                .patch = NoFlashPatch,
                .setup = nullptr,
                .command = WithArgv0("/volume1/missing/updater"),
                .args = {},
                .sys405 = 38,
                .status = 3,
                .progress = "A:-3:",
                .history = FailureLine(3),
                .message = "",
                .backupSurvives = true,
                .staged = false,
                .logLine = "fail to chdir, errno = 2"},
        EndCase{.name = "argv0_too_long",
                .patch = NoFlashPatch,
                .setup = nullptr,
                .command = WithArgv0(kLongArgv0),
                .args = {},
                .sys405 = 38,
                .status = 3,
                .progress = "A:-3:",
                .history = FailureLine(3),
                .message = "",
                .backupSurvives = true,
                .staged = false,
                .logLine = "program path too long"},
        EndCase{
            .name = "patch_dir_path_too_long",
            .patch = NoFlashPatch,
            .setup =
                [](Launch &l) {
                    l.Dir(kDeepDir).Copy(approot::BuildDir() + "/updater/updater", kDeepDir + "/updater").Cwd(kDeepDir);
                },
            .command = {"./updater"},
            .args = {},
            .sys405 = 38,
            .status = 3,
            .progress = "A:-3:",
            .history = FailureLine(3),
            .message = "",
            .backupSurvives = true,
            .staged = false,
            .logLine = "fail to get the patch directory, errno = 34"},
        // Small update: the identity check alone.
        EndCase{.name = "small_update_empty_version",
                .patch = NoFlashPatch,
                .setup = [](Launch &l) { PatchVersionFile(l, ""); },
                .command = {},
                .args = {"-r", "/volume1"},
                .sys405 = 38,
                .status = 12,
                .progress = "A:-12:",
                .history = FailureLine(12),
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "the file [/volume1/upd@te/VERSION] is not exist"},
        EndCase{.name = "small_update_other_model",
                .patch = NoFlashPatch,
                .setup = [](Launch &l) { PatchVersionFile(l, "unique=\"vant_kestrel_vs19\"\n"); },
                .command = {},
                .args = {"-r", "/volume1"},
                .sys405 = 38,
                .status = 12,
                .progress = "A:-12:",
                .history = FailureLine(12),
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "Org Unique = [vant_kestrel_vs18], New Unique=[vant_kestrel_vs19]"},
        // A group update skips the analysis, never the identity check of a small update.
        EndCase{.name = "group_small_update_other_model",
                .patch = NoFlashPatch,
                .setup = [](Launch &l) { PatchVersionFile(l, "unique=\"vant_kestrel_vs19\"\n"); },
                .command = {},
                .args = {"-g", "-r", "/volume1"},
                .sys405 = 38,
                .status = 12,
                .progress = "A:-12:",
                .history = FailureLine(12),
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "Org Unique = [vant_kestrel_vs18], New Unique=[vant_kestrel_vs19]"},
        // A patch "unique" too long to be read whole is refused, even where its
        // first 128 characters are the system's own.
        EndCase{.name = "small_update_unique_too_long",
                .patch = NoFlashPatch,
                .setup =
                    [](Launch &l) {
                        l.File("/etc.defaults/vantinfo.conf", "unique=\"" + kLongModel + "\"\n");
                        PatchVersionFile(l, "unique=\"" + kLongModel + "x\"\n");
                    },
                .command = {},
                .args = {"-r", "/volume1"},
                .sys405 = 38,
                .status = 12,
                .progress = "A:-12:",
                .history = FailureLine(12),
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "Fail to Read Patch Unique"},
        EndCase{.name = "analysis_unique_too_long",
                .patch = NoFlashPatch,
                .setup =
                    [](Launch &l) {
                        l.File("/etc.defaults/vantinfo.conf",
                               "unique=\"" + kLongModel + "\"\nsupport_emmc_boot=\"no\"\nsupportraid=\"no\"\n");
                        PatchVersionFile(l, "unique=\"" + kLongModel + "x\"\n" + PatchVersionText(""));
                    },
                .command = {},
                .args = {},
                .sys405 = 38,
                .status = 9,
                .progress = "A:-9:",
                .history = FailureLine(9),
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "fail to analyze, error = 9"},
        // argv[0] "/updater": the patch directory is "/".
        EndCase{.name = "argv0_in_the_root_folder",
                .patch = NoFlashPatch,
                .setup = [](Launch &l) { l.File("/VERSION", PatchVersionText(kModel)).Touch("/noflashupdate"); },
                .command = WithArgv0("/updater"),
                .args = {"-r", "/volume1"},
                .sys405 = 38,
                .status = 0,
                .progress = "R:0:",
                .history = kCongratulations,
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "==== Skip flash update ===="},
        EndCase{.name = "small_update_letter_case",
                .patch = NoFlashPatch,
                .setup = [](Launch &l) { PatchVersionFile(l, "unique=\"VANT_Kestrel_VS18\"\n"); },
                .command = {},
                .args = {"-r", "/volume1"},
                .sys405 = 38,
                .status = 0,
                .progress = "R:0:",
                .history = kCongratulations,
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "==== Skip flash update ===="},
        // The flash plan refuses a boot loader larger than the flash (code 19, no restore block).
        EndCase{.name = "flash_plan_refused",
                .patch = FlashPatch,
                .setup = nullptr,
                .command = {"/bin/sh", "-c", "head -c 4194305 /dev/zero > /volume1/upd@te/RedBoot.msys && exec \"$0\"",
                            kUpdater},
                .args = {},
                .sys405 = 38,
                .status = 19,
                .progress = "P:-19:",
                .history = FailureLine(19),
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "fail to initialize patch info ",
                .systemPartition = true,
                .installer = false,
                .reserve = true},
        // The release fails (EPERM): after a finished run the staged update stays.
        EndCase{.name = "release_fails_after_finished_run",
                .patch = NoFlashPatch,
                .setup = nullptr,
                .command = {},
                .args = {},
                .sys405 = 1,
                .status = 23,
                .progress = "R:-23:",
                .history = FailureLine(23),
                .message = kRebootText,
                .backupSurvives = false,
                .staged = true,
                .logLine = "fail to malloc mtd driver buffer, error = 1"},
        EndCase{.name = "release_fails_after_failure",
                .patch = NoFlashPatch,
                .setup = [](Launch &l) { PatchVersionFile(l, "unique=\"vant_kestrel_vs19\"\n"); },
                .command = {},
                .args = {"-r", "/volume1"},
                .sys405 = 1,
                .status = 23,
                .progress = "A:-23:",
                .history = FailureLine(23),
                .message = kRebootText,
                .backupSurvives = false,
                .staged = false,
                .logLine = "fail to analyze smallupdate Unique"},
        EndCase{.name = "staging_fails",
                .patch = NoFlashPatch,
                .setup = FailingXz,
                .command = {},
                .args = {"-x"},
                .sys405 = 38,
                .status = 26,
                .progress = "C:-26:",
                .history = FailureLine(26),
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "Fail to move/extract hda1 and packages!!"},
        // Dual-head model without a system partition: the recovery copy fails.
        EndCase{
            .name = "recovery_copy_fails_on_dual_head",
            .patch = NoFlashPatch,
            .setup = [](Launch &l) { l.File("/etc.defaults/vantinfo.conf", ModelInfo("support_dual_head=\"yes\"\n")); },
            .command = {},
            .args = {},
            .sys405 = 38,
            .status = 61,
            .progress = "C:-61:",
            .history = FailureLine(61),
            .message = "",
            .backupSurvives = false,
            .staged = false,
            .logLine = "Failed to backup image",
            .systemPartition = false},
        // Elsewhere its failure is only logged.
        EndCase{.name = "recovery_copy_fails_elsewhere",
                .patch = NoFlashPatch,
                .setup = nullptr,
                .command = {},
                .args = {},
                .sys405 = 38,
                .status = 0,
                .progress = "R:0:",
                .history = kCongratulations,
                .message = "",
                .backupSurvives = false,
                .staged = true,
                .logLine = "fail to mount root partition at /tmpRoot",
                .systemPartition = false},
        // The analysis's refusals: its code, letter "A", nothing changed.
        EndCase{.name = "analysis_system_not_mountable_in_installer_mode",
                .patch = NoFlashPatch,
                .setup = nullptr,
                .command = {},
                .args = {},
                .sys405 = 38,
                .status = 5,
                .progress = "A:-5:",
                .history = FailureLine(5),
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "fail to analyze, error = 5",
                .systemPartition = false,
                .installer = true},
        EndCase{.name = "analysis_no_system_version",
                .patch = NoFlashPatch,
                .setup = [](Launch &l) { l.Remove("/etc.defaults/VERSION"); },
                .command = {},
                .args = {},
                .sys405 = 38,
                .status = 6,
                .progress = "A:-6:",
                .history = FailureLine(6),
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "fail to analyze, error = 6"},
        EndCase{.name = "analysis_no_patch_version",
                .patch = NoFlashPatch,
                .setup = [](Launch &l) { l.Remove(std::string(kPatchDir) + "/VERSION"); },
                .command = {},
                .args = {},
                .sys405 = 38,
                .status = 7,
                .progress = "A:-7:",
                .history = FailureLine(7),
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "fail to analyze, error = 7"},
        EndCase{.name = "analysis_system_without_model",
                .patch = NoFlashPatch,
                .setup = [](Launch &l) { l.File("/etc.defaults/vantinfo.conf", "support_emmc_boot=\"no\"\n"); },
                .command = {},
                .args = {},
                .sys405 = 38,
                .status = 8,
                .progress = "A:-8:",
                .history = FailureLine(8),
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "fail to analyze, error = 8"},
        EndCase{.name = "analysis_patch_without_model",
                .patch = NoFlashPatch,
                .setup = [](Launch &l) { PatchVersionFile(l, PatchVersionText("")); },
                .command = {},
                .args = {},
                .sys405 = 38,
                .status = 9,
                .progress = "A:-9:",
                .history = FailureLine(9),
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "fail to analyze, error = 9"},
        EndCase{.name = "analysis_build_not_newer",
                .patch = NoFlashPatch,
                .setup = [](Launch &l) { l.File("/etc.defaults/VERSION", SystemVersion("8000")); },
                .command = {},
                .args = {},
                .sys405 = 38,
                .status = 10,
                .progress = "A:-10:",
                .history = FailureLine(10),
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "fail to analyze, error = 10"},
        EndCase{.name = "analysis_other_model",
                .patch = NoFlashPatch,
                .setup = [](Launch &l) { PatchVersionFile(l, PatchVersionText("vant_kestrel_vs19")); },
                .command = {},
                .args = {},
                .sys405 = 38,
                .status = 12,
                .progress = "A:-12:",
                .history = FailureLine(12),
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "fail to analyze, error = 12"},
        EndCase{.name = "analysis_major_below_2",
                .patch = NoFlashPatch,
                .setup = [](Launch &l) { PatchVersionFile(l, PatchVersionText(kModel, 1)); },
                .command = {},
                .args = {},
                .sys405 = 38,
                .status = 13,
                .progress = "A:-13:",
                .history = FailureLine(13),
                .message = "",
                .backupSurvives = false,
                .staged = false,
                .logLine = "fail to analyze, error = 13"},
        EndCase{
            .name = "analysis_system_partition_too_small",
            .patch = NoFlashPatch,
            .setup = [](Launch &l) { l.File("/run/sfdisk/output", "/dev/sda1 2048 22527 20480 83 Linux\n"); },
            .command = {},
            .args = {},
            .sys405 = 38,
            .status = 16,
            .progress = "A:-16:",
            .history = FailureLine(16),
            .message = "System volume is insufficient to extract upgrade patch, please backup all files and restore to "
                       "factory default.",
            .backupSurvives = false,
            .staged = false,
            .logLine = "fail to analyze, error = 16"},
        EndCase{.name = "analysis_intermediate_release_needed",
                .patch = NoFlashPatch,
                .setup =
                    [](Launch &l) {
                        l.File("/etc.defaults/VERSION",
                               "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"7000\"\n");
                    },
                .command = {},
                .args = {},
                .sys405 = 38,
                .status = 20,
                .progress = "A:-20:",
                .history = FailureLine(20),
                .message = "Please upgrade to VantOS 6.0-7321 first.",
                .backupSurvives = false,
                .staged = false,
                .logLine = "fail to analyze, error = 20"},
        // The message file is a FIFO: the refusal is not held up by it, and a file of root's own
        // holding the message takes its place (a FIFO left there is removed before the root is
        // copied out, and the row fails on the missing message).
        EndCase{.name = "analysis_refusal_with_message_fifo",
                .patch = NoFlashPatch,
                .setup =
                    [](Launch &l) {
                        l.File("/etc.defaults/VERSION",
                               "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"7000\"\n");
                    },
                .command = {"/bin/sh", "-c",
                            "rm /tmp/update.message && mkfifo /tmp/update.message || exit 120\ntimeout 60 "
                            "\"$0\"\nrc=$?\n[ -p /tmp/update.message ] "
                            "&& rm /tmp/update.message\nexit $rc\n",
                            kUpdater},
                .args = {},
                .sys405 = 38,
                .status = 20,
                .progress = "A:-20:",
                .history = FailureLine(20),
                .message = "Please upgrade to VantOS 6.0-7321 first.",
                .backupSurvives = false,
                .staged = false,
                .logLine = "fail to analyze, error = 20"}),
    [](const testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

// ---- Progress sequences, as written (strace records every write to the file) ----

// The progress lines the updater wrote, in order ("C:0", ...).
std::vector<std::string> ProgressWrites(const RunResult &r)
{
    std::vector<std::string> lines;
    const std::string trace = r.File("/tmp/progress.trace");
    const std::regex write("write(?:64)?\\(\\d+, \"([ACPRS]:-?\\d+):      \", \\d+(?:, 0)?\\) += \\d+");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), write); it != std::sregex_iterator(); ++it)
        lines.push_back((*it)[1].str());
    return lines;
}

std::vector<std::string> TracedCommand(const std::vector<std::string> &args)
{
    // The leak checker of a sanitizer build cannot run under ptrace.
    std::vector<std::string> command{"/usr/bin/strace",
                                     "-f",
                                     "-qq",
                                     "-e",
                                     "trace=write,pwrite64,405",
                                     "-e",
                                     "signal=none",
                                     "-E",
                                     "ASAN_OPTIONS=detect_leaks=0",
                                     "-o",
                                     "/tmp/progress.trace",
                                     kUpdater};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

struct SequenceCase {
    const char *name;
    std::vector<std::string> args;
    std::function<void(Launch &)> setup;
    const char *volumeSize;  // nullptr: the patch and 4 MiB, too little to decompress into: the archive is moved
    int status;
    const char *sequence;  // the progress writes joined by blanks, as a regular expression
};

void PrintTo(const SequenceCase &c, std::ostream *os) { *os << c.name; }

class UpdateRunProgress : public testing::TestWithParam<SequenceCase> {};

TEST_P(UpdateRunProgress, Sequence)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const SequenceCase &c = GetParam();
    ASSERT_TRUE(NoFlashPatch().ok()) << NoFlashPatch().error();
    Launch l = Appliance(NoFlashPatch(), c.volumeSize ? c.volumeSize : TightVolume(NoFlashPatch()));
    OnSimKernel(l);
    if (c.setup)
        c.setup(l);
    const RunResult r = l.Run(TracedCommand(c.args));
    EXPECT_EQ(r.status, c.status) << Dump(r);
    std::string joined;
    for (const std::string &line : ProgressWrites(r))
        joined += (joined.empty() ? "" : " ") + line;
    EXPECT_TRUE(std::regex_match(joined, std::regex(c.sequence))) << joined << "\n" << Dump(r);
    // One request, the release: its argument 0 and five zeros after it. strace knows 405 of a
    // 32-bit x86 program as clock_adjtime64 and shows that call's two arguments only.
    const std::string trace = r.File("/tmp/progress.trace");
    const bool wide = sizeof(long) == 8;
    const std::regex request(wide ? "syscall_0x195\\(([^)]*)\\)" : "clock_adjtime64\\(([^)]*)\\)");
    std::vector<std::string> requests;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), request); it != std::sregex_iterator(); ++it)
        requests.push_back((*it)[1].str());
    EXPECT_EQ(requests, std::vector<std::string>{wide ? "0, 0, 0, 0, 0, 0" : "CLOCK_REALTIME, NULL"}) << trace;
}

// The patch program records its arguments and working directory, and fails.
void RecordingPatchProgram(Launch &l)
{
    const std::string program = std::string(kPatchDir) + "/updater_manutil";
    l.File(program, "#!/bin/sh\necho \"$# $1 $2 $(pwd)\" > /tmp/manutil.args\nexit 3\n").Chmod(program, 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRunProgress,
    testing::Values(SequenceCase{.name = "noflashupdate_moved",
                                 .args = {},
                                 .setup = nullptr,
                                 .volumeSize = nullptr,
                                 .status = 0,
                                 .sequence = "C:0 C:70 C:100 R:0 R:0"},
                    SequenceCase{.name = "noflashupdate_decompressed",
                                 .args = {"-x", "-s"},
                                 .setup = nullptr,
                                 .volumeSize = "64M",
                                 .status = 0,
                                 .sequence = "C:0( C:([0-9]|[1-6][0-9]|70))* C:70 C:100 S:0 S:0"},
                    SequenceCase{.name = "group_update",
                                 .args = {"-g"},
                                 .setup = nullptr,
                                 .volumeSize = "64M",
                                 .status = 0,
                                 .sequence = "C:0 C:100 R:0 R:0"},
                    SequenceCase{
                        "group_small_update", {"-g", "-r", "/volume1"}, nullptr, "64M", 0, "C:0 C:100 R:0 R:0"},
                    SequenceCase{.name = "failing_run",
                                 .args = {"-r", "/volume1"},
                                 .setup = [](Launch &l) { PatchVersionFile(l, "unique=\"vant_kestrel_vs19\"\n"); },
                                 .volumeSize = "64M",
                                 .status = 12,
                                 .sequence = "A:-12"},
                    SequenceCase{.name = "failing_staging",
                                 .args = {"-x"},
                                 .setup = FailingXz,
                                 .volumeSize = "64M",
                                 .status = 26,
                                 .sequence = "C:0( C:0)* C:-26"}),
    [](const testing::TestParamInfo<SequenceCase> &info) { return std::string(info.param.name); });

TEST(UpdateRunPatchProgram, GetsThePatchDirectoryAndTheVolumeAndItsFailureIsOnlyLogged)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    ASSERT_TRUE(NoFlashPatch().ok()) << NoFlashPatch().error();
    Launch l = Appliance(NoFlashPatch());
    OnSimKernel(l);
    RecordingPatchProgram(l);
    const RunResult r = l.Run({kUpdater, "-g", "-v", "/volume1"});
    EXPECT_EQ(r.status, 0) << Dump(r);
    EXPECT_EQ(r.File("/tmp/manutil.args"), "2 /volume1/upd@te /volume1 /\n");
    EXPECT_TRUE(r.SyslogHas("err", "updater_manutil exist, execute updater_manutil")) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", "Fail to execute /volume1/upd@te/updater_manutil")) << Dump(r);
}

TEST(UpdateRunPatchProgram, KilledBySignalIsLoggedAsFailed)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    ASSERT_TRUE(NoFlashPatch().ok()) << NoFlashPatch().error();
    Launch l = Appliance(NoFlashPatch());
    OnSimKernel(l);
    const std::string program = std::string(kPatchDir) + "/updater_manutil";
    l.File(program, "#!/bin/sh\nkill -KILL $$\n").Chmod(program, 0755);
    const RunResult r = l.Run({kUpdater, "-g"});
    EXPECT_EQ(r.status, 0) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", "Fail to execute /volume1/upd@te/updater_manutil")) << Dump(r);
}

// The run looks at the marker before its patch program runs: none standing, the flash backup
// folder an earlier run left is gone by then.
TEST(UpdateRunPatchProgram, RunsAfterTheLookAtTheMarker)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    ASSERT_TRUE(NoFlashPatch().ok()) << NoFlashPatch().error();
    Launch l = Appliance(NoFlashPatch());
    OnSimKernel(l);
    const std::string program = std::string(kPatchDir) + "/updater_manutil";
    l.File(program, std::string("#!/bin/sh\nif [ -e ") + kFlashBackup +
                        " ]; then echo kept; else echo gone; fi > /tmp/manutil.saw\n")
        .Chmod(program, 0755);
    const RunResult r = l.Run({kUpdater});
    EXPECT_EQ(r.status, 0) << Dump(r);
    EXPECT_EQ(r.File("/tmp/manutil.saw"), "gone\n") << Dump(r);
    EXPECT_FALSE(r.Has(kBackupFile));
    EXPECT_EQ(r.File(kOldBackupFile), kOldBackup);
}

// Any kind of file counts: a folder named like the patch program or the marker.
TEST(UpdateRunPatchProgram, ExistenceOfAnyKind)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    ASSERT_TRUE(FlashPatch().ok()) << FlashPatch().error();
    Launch l = Appliance(FlashPatch());
    OnSimKernel(l);
    l.Dir(std::string(kPatchDir) + "/updater_manutil").Dir(std::string(kPatchDir) + "/noflashupdate");
    const RunResult r = l.Run({kUpdater, "-g"});
    EXPECT_EQ(r.status, 0) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", "Fail to execute /volume1/upd@te/updater_manutil")) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", "==== Skip flash update ====")) << Dump(r);
}

// ---- The reset of the upgrade reason after a failure ----

Launch FailingSmallUpdate(const std::string &build)
{
    Launch l = Appliance(NoFlashPatch());
    OnSimKernel(l);
    l.File("/etc.defaults/VERSION", SystemVersion(build));
    PatchVersionFile(l, "unique=\"vant_kestrel_vs19\"\n");
    return l;
}

// A failing small update (status 12) resets the upgrade reason on build 7135
// only; a finished run resets nothing.
struct ResetCase {
    const char *name;
    const char *build;  // of the running system
    bool failing;       // a small update of another model (12), else a finished run (0)
    int status;
    std::vector<const char *> logged;     // error lines the run logs
    std::vector<const char *> notLogged;  // and texts none of its lines hold
};

void PrintTo(const ResetCase &c, std::ostream *os) { *os << c.name; }

class UpdateRunReset : public testing::TestWithParam<ResetCase> {};

TEST_P(UpdateRunReset, OnlyAfterAFailureOnBuild7135)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const ResetCase &c = GetParam();
    Launch l = c.failing ? FailingSmallUpdate(c.build) : Appliance(NoFlashPatch());
    if (!c.failing) {
        OnSimKernel(l);
        l.File("/etc.defaults/VERSION", SystemVersion(c.build));
    }
    const RunResult r = c.failing ? l.Run({kUpdater, "-r", "/volume1"}) : l.Run({kUpdater, "-g"});
    EXPECT_EQ(r.status, c.status) << Dump(r);
    for (const char *line : c.logged)
        EXPECT_TRUE(r.SyslogHas("err", line)) << line << "\n" << Dump(r);
    for (const char *text : c.notLogged)
        EXPECT_FALSE(r.SyslogHas("err", text)) << text << "\n" << Dump(r);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateRunReset,
                         testing::Values(ResetCase{.name = "other_builds_only_log",
                                                   .build = "7136",
                                                   .failing = true,
                                                   .status = 12,
                                                   .logged = {"No need to reset reason for v.7136 "},
                                                   .notLogged = {"Start reset reason"}},
                                         ResetCase{
                                             .name = "build_7135_without_service_configuration",
                                             .build = "7135",
                                             .failing = true,
                                             .status = 12,
                                             .logged = {"Start reset reason for v.7135 ", "Failed to enum service"},
                                             .notLogged = {}},
                                         ResetCase{.name = "not_after_a_finished_run",
                                                   .build = "7135",
                                                   .failing = false,
                                                   .status = 0,
                                                   .logged = {},
                                                   .notLogged = {"reset reason"}}),
                         [](const testing::TestParamInfo<ResetCase> &info) { return std::string(info.param.name); });

// A progress file of nobody's own (mode 0666) left in /tmp: the run that fails
// with 12 writes its progress into a file of root's in its place, which no
// other user may rewrite afterwards (to "R:0", say).
TEST(UpdateRunStateFiles, AnotherUsersProgressFileIsReplaced)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    Launch l = FailingSmallUpdate("7136");
    l.File(kProgress, "R:0:      ").Chown(kProgress, approot::kNobody, approot::kNobody).Chmod(kProgress, 0666);
    const RunResult r = l.Run({kUpdater, "-r", "/volume1"});
    EXPECT_EQ(r.status, 12) << Dump(r);
    ASSERT_TRUE(r.Has(kProgress));
    const approot::FileEntry &f = r.files.at(kProgress);
    EXPECT_EQ(f.uid, 0u);
    EXPECT_EQ(f.mode & 0022, 0u) << std::oct << f.mode;
    EXPECT_EQ(FinalProgress(r).substr(1), ":-12:") << r.File(kProgress);
}

// ---- The README's demo scenario ----

// The text between two lines of the demo's output that start with these headings.
std::string Section(const std::string &out, const std::string &from, const std::string &to)
{
    const size_t begin = out.find(from);
    const size_t end = out.find(to, begin == std::string::npos ? 0 : begin);
    if (begin == std::string::npos || end == std::string::npos)
        return "missing: " + from;
    return out.substr(begin + from.size(), end - begin - from.size());
}

// Group key -> group value of each line of text that matches re.
std::map<std::string, std::string> Pairs(const std::string &text, const std::string &re, int key = 1, int value = 2)
{
    std::map<std::string, std::string> pairs;
    const std::regex line(re);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        pairs[(*it)[key].str()] = (*it)[value].str();
    return pairs;
}

TEST(UpdateRunDemo, ScenarioOfTheReadme)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const approot::Captured c =
        approot::RunCaptured({"/bin/bash", std::string(VANT_SOURCE_DIR) + "/scripts/demo_run.sh", approot::BuildDir()},
                             "", {"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    // Each change of the progress file once (the run writes most lines many times over),
    // the count of lines written, then the exit status.
    std::vector<std::string> shown;
    const std::regex line("  progress ([ACPRS]:-?\\d+)\n");
    for (auto it = std::sregex_iterator(c.out.begin(), c.out.end(), line); it != std::sregex_iterator(); ++it)
        shown.push_back((*it)[1].str());
    std::string progress;
    for (size_t i = 0; i < shown.size(); ++i) {
        progress += (i == 0 ? "" : " ") + shown[i];
        EXPECT_TRUE(i == 0 || shown[i] != shown[i - 1]) << "shown twice in a row: " << shown[i];
    }
    EXPECT_TRUE(std::regex_match(progress, std::regex("A:10 P:0( P:\\d+)* P:100 C:0( C:\\d+)* C:70 C:100 R:0")))
        << progress;
    std::smatch count;
    ASSERT_TRUE(
        std::regex_search(c.out, count, std::regex("\\n  \\((\\d+) progress lines written, (\\d+) changes\\)\\n")))
        << c.out;
    EXPECT_EQ(std::stoul(count[2].str()), shown.size());
    EXPECT_GT(std::stoul(count[1].str()), 2 * shown.size()) << "P:100 alone is written many times";
    EXPECT_NE(c.out.find("==== exit status: 0\n"), std::string::npos) << c.out;
    // The new boot images: on the flash (the FIS directory's data lengths are the
    // images') and on the eMMC boot partition.
    const std::string before = Section(c.out, "==== the appliance before the update\n", "==== update run");
    const std::string after = Section(c.out, "==== the appliance after the update\n", "---- staged on /volume1");
    EXPECT_NE(before.find("zImage           0x00040000 0x001A0000 0x00150000"), std::string::npos) << before;
    EXPECT_NE(after.find("zImage           0x00040000 0x001A0000 0x00100000"), std::string::npos) << after;
    EXPECT_NE(after.find("rd.gz            0x001E0000 0x001D0000 0x00100000"), std::string::npos) << after;
    const std::string emmcBefore = Section(before, "---- eMMC boot partition /dev/sda4\n", "./zImage");
    const std::string emmcAfter = Section(after, "---- eMMC boot partition /dev/sda4\n", "./zImage");
    EXPECT_NE(emmcBefore, emmcAfter) << "a new kernel on the eMMC boot partition";
    // The staged archive with its checksum line, the recovery copy, the history.
    EXPECT_TRUE(std::regex_search(c.out, std::regex("\\n  \\d+ 16777216 VantUpgrade\\.tar \\d+ \\d+\\n"))) << c.out;
    const std::string recovery = Section(c.out, "---- recovery copy", "---- /tmp/update.message");
    EXPECT_TRUE(std::regex_search(recovery, std::regex("    \\d+ \\d+ updater \\d+ \\d+\\n"))) << recovery;
    const size_t historyAt = c.out.find("---- history /var/log/vantupdate.log\n");
    ASSERT_NE(historyAt, std::string::npos) << c.out;
    const std::string history = c.out.substr(historyAt);
    EXPECT_NE(history.find("Upgrade from version 7.0.7500 to version 7.1.8000"), std::string::npos) << history;
    EXPECT_NE(history.find(kCongratulations), std::string::npos) << history;
    // The closing table agrees with the checksums listed before and after the run.
    const std::string table = Section(c.out, "==== before / after\n", "---- eMMC files");
    const size_t emmcTableAt = c.out.find("---- eMMC files (/dev/sda4)\n");
    const std::string emmcTable = emmcTableAt == std::string::npos ? "missing" : c.out.substr(emmcTableAt);
    const auto flashBefore = Pairs(before, "  /dev/(mtd\\d) ([0-9a-f]{32})\n");
    const auto flashAfter = Pairs(after, "  /dev/(mtd\\d) ([0-9a-f]{32})\n");
    const auto flashState = Pairs(table, "  (mtd\\d) +\\S.*? +(changed|unchanged)\n");
    ASSERT_EQ(flashBefore.size(), 6u) << before;
    EXPECT_EQ(flashState.size(), 6u) << table;
    for (const auto &[dev, sum] : flashBefore)
        EXPECT_EQ(flashState.count(dev) ? flashState.at(dev) : "missing",
                  sum == flashAfter.at(dev) ? "unchanged" : "changed")
            << dev;
    EXPECT_NE(table.find("  mtd1   zImage           changed\n"), std::string::npos) << table;
    const auto emmcSumsBefore = Pairs(before, "  ([0-9a-f]{32})  \\./(\\S+)\n", 2, 1);  // file -> checksum
    const auto emmcSumsAfter = Pairs(after, "  ([0-9a-f]{32})  \\./(\\S+)\n", 2, 1);
    const auto emmcState = Pairs(emmcTable, "  (\\S+) +(changed|unchanged|added|removed)\n");
    std::map<std::string, std::string> emmcExpected;  // file -> state, from the two listings
    for (const auto &[file, sum] : emmcSumsBefore)
        emmcExpected[file] = "removed";
    for (const auto &[file, sum] : emmcSumsAfter)
        emmcExpected[file] = !emmcSumsBefore.count(file)      ? "added"
                             : emmcSumsBefore.at(file) == sum ? "unchanged"
                                                              : "changed";
    EXPECT_EQ(emmcState, emmcExpected) << emmcTable;
    EXPECT_EQ(emmcState.count("rd.bin") ? emmcState.at("rd.bin") : "", "added") << emmcTable;
}

// ---- Full updates and the flash step's faults, through the run ----
//
// The flash is the simulated kernel's image /tmp/flash.img; a wrapper keeps a
// copy of it as the run starts. On the eMMC model /dev/sda4 holds the old boot
// images, written through a mount the wrapper removes first; after the run the
// wrapper copies the partition's files out.

constexpr const char *kFlashImage = "/tmp/flash.img";
constexpr const char *kFlashBefore = "/tmp/flash.before";
const std::string kOldKernel(60000, 'k');  // fixture texts travel as launcher arguments (< 128 KiB)
const std::string kOldRamdisk(40000, 'r');
const std::string kOldVendor(30000, 'v');

struct FlashCase {
    const char *name;
    bool emmc;
    std::string simOptions;  // faults of the simulated kernel
    std::vector<std::string> args;
    std::function<void(Launch &)> setup;
    int status;
    const char *progress;
    enum { FlashBefore, FlashNew, FlashPartlyRestored } flash;  // byte for byte as before, or the patch's images
    bool emmcNew;         // /dev/sda4 holds the patch's kernel; else its old images
    bool backupSurvives;  // the run's own flash dumps are still there (the earlier run's never are)
    bool staged;
    const char *logLine;
    std::string provoke = "";  // shell run after the flash copy, before the updater
    std::string repair = "";   // shell run after the updater, before the eMMC is read back
    // The marker of an unfinished update the run leaves: only where the boot media were
    // changed and not put back.
    bool marker = false;
    std::function<void(const RunResult &)> check = nullptr;  // further checks of the row
};

void PrintTo(const FlashCase &c, std::ostream *os) { *os << c.name; }

class UpdateRunFlash : public testing::TestWithParam<FlashCase> {};

TEST_P(UpdateRunFlash, Table)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const FlashCase &c = GetParam();
    ASSERT_TRUE(FlashPatch().ok()) << FlashPatch().error();
    Launch l = Appliance(FlashPatch());
    // The flash starts locked: the write and the restore block unlock what they change.
    l.Option("--simkernel", std::string("--journal ") + kJournal + " --locked " + c.simOptions);
    std::string prepare = std::string("cp ") + kFlashImage + " " + kFlashBefore;
    std::string after = "true";
    if (c.emmc) {
        l.File("/etc.defaults/vantinfo.conf",
               std::string("unique=\"") + kModel + "\"\nsupport_emmc_boot=\"yes\"\nsupportraid=\"no\"\n")
            .Disk("/dev/sda4", "16M", "ext4")
            .Mount("/dev/sda4", "/mnt/emmc")
            .File("/mnt/emmc/zImage", kOldKernel)
            .File("/mnt/emmc/rd.gz", kOldRamdisk)
            .File("/mnt/emmc/vendor", kOldVendor);
        prepare += " && umount /mnt/emmc";
        after = "mount /dev/sda4 /mnt/emmc && mkdir -p /tmp/emmc && cp /mnt/emmc/* /tmp/emmc/";
    }
    if (c.setup)
        c.setup(l);
    if (!c.provoke.empty())
        prepare += " && " + c.provoke;
    if (!c.repair.empty())
        after = c.repair + "\n" + after;
    // What the run leaves of its private folders in /tmp (its own, the checksum walks'), and
    // of mounts on them: nothing, whatever the ending.
    const std::string leftover = "{ ls -d /tmp/updater.* /tmp/cksum.??????; grep -e ' /tmp/updater' -e ' /tmp/cksum' "
                                 "/proc/self/mounts; } > /tmp/leftover 2>/dev/null";
    std::vector<std::string> command{
        "/bin/sh", "-c", prepare + " || exit 120\n\"$@\"\nrc=$?\n" + leftover + "\n" + after + "\nexit $rc\n", "sh",
        kUpdater};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const RunResult r = l.Run(command);

    EXPECT_EQ(r.status, c.status) << Dump(r);
    EXPECT_EQ(FinalProgress(r), c.progress) << Dump(r);
    const std::string flash = r.File(kFlashImage);
    const std::string before = r.File(kFlashBefore);
    ASSERT_EQ(flash.size(), 0x400000u);
    ASSERT_EQ(before.size(), 0x400000u);
    const std::string kernel = approot::ReadFile(FlashPatch().dir() + "/zImage");
    if (c.flash == FlashCase::FlashNew) {
        EXPECT_TRUE(PartitionData(flash, "zImage") == kernel) << "the patch's kernel on the flash";
        EXPECT_TRUE(PartitionData(flash, "rd.gz") == approot::ReadFile(FlashPatch().dir() + "/rd.bin"));
    } else if (c.flash == FlashCase::FlashBefore) {
        EXPECT_TRUE(flash == before) << "the whole flash as before, byte for byte";
    }
    if (c.emmc) {
        EXPECT_EQ(r.File("/tmp/emmc/zImage") == kernel, c.emmcNew);
        if (!c.emmcNew) {
            EXPECT_TRUE(r.File("/tmp/emmc/zImage") == kOldKernel);
            EXPECT_TRUE(r.File("/tmp/emmc/rd.gz") == kOldRamdisk);
            EXPECT_TRUE(r.File("/tmp/emmc/vendor") == kOldVendor);
        }
    }
    // zImage's partition as the flash held it before the run (the default layout's extent).
    EXPECT_EQ(r.Has(kBackupFile) && r.File(kBackupFile) == before.substr(0x40000, 0x1A0000), c.backupSurvives)
        << Dump(r);
    EXPECT_NE(r.File(kBackupFile), kEarlierDump) << "the earlier run's folder went when the run looked at the marker";
    EXPECT_EQ(r.File(kOldBackupFile), kOldBackup) << "the patch directory's old backup is left alone";
    EXPECT_EQ(Staged(r), c.staged) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", c.logLine)) << Dump(r);
    EXPECT_EQ(r.Has(kMarker), c.marker) << Dump(r);
    // Never beside the backups any more.
    EXPECT_FALSE(r.Has(std::string(kPatchDir) + "/b@ckup/update.unfinished")) << Dump(r);
    EXPECT_FALSE(r.Has("/volume1/vantb@ckup/update.unfinished")) << Dump(r);
    EXPECT_EQ(r.File("/tmp/leftover"), "") << "the run's private folders are gone, nothing is mounted there";
    if (c.check)
        c.check(r);
}

// A failure of the flash step on the eMMC model: nothing staged, the flash backup folder gone.
FlashCase FlashFault(const char *name, std::string provoke, int status, const char *progress, bool emmcNew,
                     const char *logLine, std::string simOptions = "", std::vector<std::string> args = {})
{
    FlashCase c{.name = name,
                .emmc = true,
                .simOptions = std::move(simOptions),
                .args = std::move(args),
                .setup = nullptr,
                .status = status,
                .progress = progress,
                .flash = FlashCase::FlashBefore,
                .emmcNew = emmcNew,
                .backupSurvives = false,
                .staged = false,
                .logLine = logLine};
    c.provoke = std::move(provoke);
    return c;
}

FlashCase Repaired(FlashCase c, std::string repair)
{
    c.repair = std::move(repair);
    return c;
}

FlashCase Checked(FlashCase c, std::function<void(const RunResult &)> check)
{
    c.check = std::move(check);
    return c;
}

// The patch's boot-loader script notes what stands when it runs (the flash dumps and the record,
// the marker, on the eMMC model the partition's kernel still the one its backup holds), then
// kills its shell.
FlashCase WithNotingScript(FlashCase c)
{
    c.setup = [](Launch &l) {
        l.File(std::string(kPatchDir) + "/uboot_do_upd.sh",
               "{ LC_ALL=C ls /var/lib/vantupdate/b@ckup\n"
               "  [ -e /var/lib/vantupdate/update.unfinished ] && echo marker\n"
               "  for k in /tmp/updater.*/bootmnt/zImage; do\n"
               "    [ -e \"$k\" ] && cmp -s \"$k\" /volume1/vantb@ckup/zImage && echo old kernel\n"
               "  done\n"
               "} > /tmp/script.saw\n"
               "kill -9 $$\n");
    };
    return c;
}

// What the script saw: every backup, the record and the marker; on the eMMC model the old kernel.
void ScriptRanAfterTheMarker(const RunResult &r, bool emmc)
{
    std::string expected = "mtd_FIS Directory\nmtd_RedBoot\nmtd_RedBoot Config\nmtd_rd.gz\nmtd_vendor\nmtd_zImage\n"
                           "update.record\nmarker\n";
    if (emmc)
        expected += "old kernel\n";
    EXPECT_EQ(r.File("/tmp/script.saw"), expected) << Dump(r);
}

// A full update that completes: the patch's images on the flash (and on the eMMC model's
// boot partition), the archive staged, "b@ckup" gone.
FlashCase Completed(const char *name, bool emmc)
{
    return FlashCase{.name = name,
                     .emmc = emmc,
                     .simOptions = "",
                     .args = {},
                     .setup = nullptr,
                     .status = 0,
                     .progress = "R:0:",
                     .flash = FlashCase::FlashNew,
                     .emmcNew = emmc,
                     .backupSurvives = false,
                     .staged = true,
                     .logLine = "==== Finish flash update ===="};
}

FlashCase Unfinished(FlashCase c)
{
    c.marker = true;
    return c;
}

// The put-back at the run's end fails too: the user is told why and where the backups are.
void RollbackAndPutBackFailed(const RunResult &r)
{
    EXPECT_TRUE(r.SyslogHas("err", "the old boot media are not wholly back: the marker and the backups stay"))
        << Dump(r);
    const std::string text =
        updater_e2e::UnfinishedText(updater_e2e::kPatchVersion,
                                    "its old boot media could not be put back wholly: the flash partition rd.gz (its "
                                    "write or read-back failed: it holds neither its dump nor what it held before) did "
                                    "not go back; every other file and partition of the boot media holds its backup",
                                    "/var/lib/vantupdate/b@ckup", updater_e2e::Advice::kRunAgain);
    EXPECT_EQ(r.File(kMessage), "extramsg=\"" + text + "\"\n") << Dump(r);
    EXPECT_TRUE(r.Has(std::string(kFlashBackup) + "/update.record"));
}

// The eMMC's list of its old images: CRC and size as the appliance's cksum gives them, the
// size again and the sum of the first four bytes.
std::string OldEmmcList()
{
    std::string script = "cd /mnt/emmc && {";
    for (const auto &[name, content] : {std::pair<const char *, const std::string &>{"zImage", kOldKernel},
                                        {"rd.gz", kOldRamdisk},
                                        {"vendor", kOldVendor}}) {
        const int sum = 4 * static_cast<unsigned char>(content[0]);
        script += std::string(" cksum -o 3 ") + name + " | { read crc size rest; echo \"$crc $size " + name +
                  " $size " + std::to_string(sum) + "\"; };";
    }
    return script + " } > /tmp/old.list && mv /tmp/old.list checksum.vant && cd / && umount /mnt/emmc";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UpdateRunFlash,
    testing::Values(
        FlashFault("reserve_refused", "true", 23, "A:-23:", false, "fail to malloc mtd driver buffer, error = 1",
                   "--sys405 1"),
        // The script runs after the backups, the record and the marker, before the install; its
        // failure leaves the marker to the run's end, which puts the media back and clears it.
        Checked(WithNotingScript(FlashFault("script_killed", "true", 19, "P:-19:", false,
                                            "fail to check if the uboot update is needed")),
                [](const RunResult &r) { ScriptRanAfterTheMarker(r, true); }),
        // A wiped superblock: the eMMC boot partition cannot be mounted (put back before it is read).
        Repaired(FlashFault("emmc_mount_fails",
                            "dd if=/dev/sda4 of=/tmp/sda4.head bs=4k count=1 2>/dev/null && "
                            "dd if=/dev/zero of=/dev/sda4 bs=4k count=1 conv=notrunc 2>/dev/null",
                            21, "P:-21:", false, "/dev/sda4 is not mounted on /tmp/updater."),
                 "dd if=/tmp/sda4.head of=/dev/sda4 bs=4k count=1 conv=notrunc 2>/dev/null"),
        FlashFault("no_zimage", "rm /volume1/upd@te/zImage", 19, "P:-19:", false, "Lake of zImage for upgrade"),
        FlashFault("boot_backup_fails", "mkdir -p /volume1/vantb@ckup/zImage && echo x > /volume1/vantb@ckup/zImage/x",
                   15, "P:-15:", false, "fail to backup images. "),
        // Every backup and the marker are made before the install: the eMMC restore, then the
        // run's end puts the boot media back (checked against the record), clears the marker and
        // removes the flash backup folder.
        FlashFault("install_fails",
                   "grep -v ' vendor ' /volume1/upd@te/checksum.vant > /tmp/list && "
                   "cat /tmp/list > /volume1/upd@te/checksum.vant",
                   16, "P:-16:", false, "failed to install images"),
        FlashFault("verification_fails",
                   "sed -i '/ zImage /{s/^1/#/;s/^[02-9]/1/;s/^#/2/}' /volume1/upd@te/checksum.vant", 21,
                   "P:-21:", false, "failed to verify images"),
        // The flash is read and planned before the boot install: a flash that cannot take the
        // patch leaves the eMMC's old images.
        FlashFault("no_fis_directory", "rm /dev/mtd5", 18, "P:-18:", false, "fail to get partition info"),
        FlashFault("plan_refused", "head -c 4194305 /dev/zero > /volume1/upd@te/RedBoot.msys", 19, "P:-19:", false,
                   "fail to initialize patch info "),
        // The flash backup folder (on a file system of 512 KiB, root's alone) fills during the
        // flash dumps, which come before the eMMC install: nothing changed, no marker stands,
        // and the run's end removes the partial folder.
        FlashFault("flash_backup_fails", "mount -t tmpfs -o size=512k,mode=0700 dumps /var/lib/vantupdate", 15,
                   "P:-15:", false, "failed to backup images"),
        FlashFault("small_update_zimage_differs_from_old_list", "mount /dev/sda4 /mnt/emmc && " + OldEmmcList(), 21,
                   "P:-21:", false, "failed to verify images", "", {"-r", "/volume1"})),
    [](const testing::TestParamInfo<FlashCase> &info) { return std::string(info.param.name); });

// User nobody racing the flash step: a stand-in of the system shell, which
// every command line of the step goes through (cp, cksum, ...), first lets
// nobody remove what stands at the step's temporary paths and put a file of
// nobody's there (a forged checksum line; an empty file, or, once it holds
// the boot-loader copy, the flash's own bytes), then runs the real shell. The
// racer always gets its turn between the step's own actions.
void RacingShell(Launch &l)
{
    const std::string racer = R"(#!/opt/real/sh
echo "$*" >> /run/racer.turns
[ -s /run/flash.mtd0 ] || { cat /dev/mtd0 > /run/flash.mtd0; chmod 644 /run/flash.mtd0; } 2>/dev/null
/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /opt/real/sh -c '
    rm -f /tmp/checksum.vant.tmp && echo "0 0 forged 0 0" > /tmp/checksum.vant.tmp
    if [ -w /tmp/imgbuff.tmp ]; then cat /run/flash.mtd0 > /tmp/imgbuff.tmp
    else rm -f /tmp/imgbuff.tmp && : > /tmp/imgbuff.tmp && chmod 666 /tmp/imgbuff.tmp; fi
' 2>/dev/null
exec /opt/real/sh "$@"
)";
    l.Copy("/usr/bin/dash", "/opt/real/sh").File("/usr/bin/sh", racer).Chmod("/usr/bin/sh", 0755);
}

// What the racer left must reach neither the eMMC's checksum list nor the
// boot-loader decision: the list holds exactly the patch's lines of the
// eMMC's images (as grep -i selects them, in table order), and the boot
// loader is compared with its own copy, as in the run without a racer.
void NothingPlantedReachesTheStep(const RunResult &r)
{
    EXPECT_NE(r.File("/run/racer.turns").find("/bin/cp"), std::string::npos) << "the racer had its turns";
    EXPECT_EQ(r.File("/tmp/emmc/checksum.vant"), r.File("/tmp/expected.list")) << Dump(r);
    EXPECT_EQ(r.File("/tmp/emmc/checksum.vant").find("forged"), std::string::npos);
    EXPECT_FALSE(r.SyslogHas("err", "fail to open /tmp/imgbuff.tmp")) << Dump(r);
    EXPECT_EQ(r.SyslogHas("err", "Skipping RedBoot.msys"), false) << Dump(r);
}

FlashCase Raced(FlashCase c)
{
    c.setup = RacingShell;
    // A boot-loader image other than the flash's: compared, then written.
    c.provoke = "head -c 196608 /dev/zero | tr '\\000' Z > /volume1/upd@te/RedBoot.msys";
    c.repair = "for p in zImage rd.gz vendor; do grep -i \"$p\" /volume1/upd@te/checksum.vant; done "
               ">/tmp/expected.list";
    c.check = NothingPlantedReachesTheStep;
    return c;
}

INSTANTIATE_TEST_SUITE_P(Raced, UpdateRunFlash,
                         testing::Values(Raced(Completed("emmc_and_mtd_update_raced_by_nobody", true))),
                         [](const testing::TestParamInfo<FlashCase> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Cases, UpdateRunFlash,
                         testing::Values(Completed("mtd_only_update", false), Completed("emmc_and_mtd_update", true),
                                         // The write of rd.gz fails three times: the restore block puts the flash (and
                                         // the eMMC images, remounted) back; "b@ckup" goes.
                                         FlashCase{.name = "write_fails_restored",
                                                   .emmc = true,
                                                   .simOptions = "--fault WRITE:mtd2:1:5:3",
                                                   .args = {},
                                                   .setup = nullptr,
                                                   .status = 20,
                                                   .progress = "P:-20:",
                                                   .flash = FlashCase::FlashBefore,
                                                   .emmcNew = false,
                                                   .backupSurvives = false,
                                                   .staged = false,
                                                   .logLine = "fail to patch new binaries!!"},
                                         FlashCase{.name = "write_fails_mtd_only",
                                                   .emmc = false,
                                                   .simOptions = "--fault WRITE:mtd2:1:5:3",
                                                   .args = {},
                                                   .setup = nullptr,
                                                   .status = 20,
                                                   .progress = "P:-20:",
                                                   .flash = FlashCase::FlashBefore,
                                                   .emmcNew = false,
                                                   .backupSurvives = false,
                                                   .staged = false,
                                                   .logLine = "fail to patch new binaries!!"},
                                         // The rollback fails too, and so does the put-back at the run's end: the
                                         // flash backup, the only copy of the old flash, and the marker stay.
                                         Unfinished(FlashCase{.name = "write_and_rollback_fail",
                                                              .emmc = false,
                                                              .simOptions = "--fault WRITE:mtd2:1:5:1000",
                                                              .args = {},
                                                              .setup = nullptr,
                                                              .status = 20,
                                                              .progress = "P:-20:",
                                                              .flash = FlashCase::FlashPartlyRestored,
                                                              .emmcNew = false,
                                                              .backupSurvives = true,
                                                              .staged = false,
                                                              .logLine = "UPDTRollBack() fail",
                                                              .check = RollbackAndPutBackFailed}),
                                         // On the MTD-only model the script runs after the dumps, the record and
                                         // the marker, before the first write.
                                         Checked(WithNotingScript(FlashCase{
                                                     .name = "script_killed_mtd_only",
                                                     .emmc = false,
                                                     .simOptions = "",
                                                     .args = {},
                                                     .setup = nullptr,
                                                     .status = 19,
                                                     .progress = "P:-19:",
                                                     .flash = FlashCase::FlashBefore,
                                                     .emmcNew = false,
                                                     .backupSurvives = false,
                                                     .staged = false,
                                                     .logLine = "fail to check if the uboot update is needed"}),
                                                 [](const RunResult &r) { ScriptRanAfterTheMarker(r, false); }),
                                         // After a completed flash step the staging fails: the flash goes back.
                                         FlashCase{.name = "staging_fails_after_flash",
                                                   .emmc = true,
                                                   .simOptions = "",
                                                   .args = {"-x"},
                                                   .setup = FailingXz,
                                                   .status = 26,
                                                   .progress = "C:-26:",
                                                   .flash = FlashCase::FlashBefore,
                                                   .emmcNew = false,
                                                   .backupSurvives = false,
                                                   .staged = false,
                                                   .logLine = "Fail to move/extract hda1 and packages!!"}),
                         [](const testing::TestParamInfo<FlashCase> &info) { return std::string(info.param.name); });

// ---- What another user leaves in /tmp ----
//
// User nobody's FIFO, socket, link (to a root-only file), file or folder, or a hard link to
// a root-only file, at a path of /tmp that a run of earlier versions needed: the eMMC boot
// partition's mount point, the boot partition's new checksum list, the checksum command's
// answer, the message file. A full update on the eMMC model completes: the patch's images on
// the eMMC and the flash. What was planted at a path the run no longer uses is left exactly
// as it was, never followed; the root-only file stays as it was.

// The kinds, and the paths nothing outside the program reads.
const approot::Hostile kPlantedKinds[] = {approot::Hostile::Fifo,          approot::Hostile::Socket,
                                          approot::Hostile::ForeignLink,   approot::Hostile::ForeignFile,
                                          approot::Hostile::ForeignFolder, approot::Hostile::ForeignHardLink};
const std::pair<const char *, const char *> kWorkPaths[] = {
    {"boot_mount_point", "/tmp/bootmnt"},
    {"new_checksum_list", "/tmp/checksum.vant.tmp"},
    {"checksum_answer", "/tmp/cksum.tmp"},
};

// A row name that lives as long as the test program.
const char *RowName(const std::string &name)
{
    static std::vector<std::unique_ptr<std::string>> names;
    names.push_back(std::make_unique<std::string>(name));
    return names.back()->c_str();
}

// The shell line that plants kind at path inside the root, and notes what stands there.
std::string Plant(approot::Hostile kind, const std::string &path)
{
    return std::string(VANT_PLANT_PROGRAM) + " " + approot::HostileWord(kind) + " " + path + " && stat -c '%F %u %i' " +
           path + " > /tmp/planted.before";
}

std::vector<FlashCase> PlantedAtWorkPaths()
{
    std::vector<FlashCase> rows;
    for (const auto &[label, path] : kWorkPaths) {
        for (const approot::Hostile kind : kPlantedKinds) {
            FlashCase c = Completed(RowName(std::string(label) + "_" + approot::HostileWord(kind)), true);
            c.provoke = Plant(kind, path);
            c.repair = std::string("stat -c '%F %u %i' ") + path + " > /tmp/planted.after; cat " +
                       approot::kHostileTarget + " > /tmp/target.after";
            c.check = [](const RunResult &r) {
                EXPECT_NE(r.File("/tmp/planted.before"), "");
                EXPECT_EQ(r.File("/tmp/planted.after"), r.File("/tmp/planted.before")) << "left as it was";
                EXPECT_EQ(r.File("/tmp/target.after"), approot::kHostileTargetContent);
            };
            rows.push_back(c);
        }
    }
    return rows;
}

// The message file stays where the update service reads it. A run that tells the user
// something and still installs everything: the release of the MTD buffer is refused (EPERM)
// after a complete update, so the run ends with 23 and writes "extramsg". Root's own regular
// file (one link) holds it; nobody's folder is moved aside as it was, nothing else is kept.
std::vector<FlashCase> PlantedAtMessageFile()
{
    std::vector<FlashCase> rows;
    for (const approot::Hostile kind : kPlantedKinds) {
        FlashCase c = Completed(RowName(std::string("message_file_") + approot::HostileWord(kind)), true);
        c.simOptions = "--fault SYS405:any:2:1";
        c.status = 23;
        c.progress = "R:-23:";
        c.logLine = "fail to malloc mtd driver buffer, error = 1";
        c.provoke = Plant(kind, kMessage);
        c.repair = std::string("stat -c '%F %U %h' ") + kMessage + " > /tmp/message.node; stat -c '%F %u %i' " +
                   kMessage + ".?????? > /tmp/aside.after 2>/dev/null; cat " + approot::kHostileTarget +
                   " > /tmp/target.after";
        c.check = [kind](const RunResult &r) {
            EXPECT_EQ(r.File(kMessage), std::string("extramsg=\"") + kRebootText + "\"\n");
            EXPECT_EQ(r.File("/tmp/message.node"), "regular file root 1\n");
            EXPECT_EQ(r.File("/tmp/aside.after"),
                      kind == approot::Hostile::ForeignFolder ? r.File("/tmp/planted.before") : "");
            EXPECT_EQ(r.File("/tmp/target.after"), approot::kHostileTargetContent);
        };
        rows.push_back(c);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(PlantedAtWorkPaths, UpdateRunFlash, testing::ValuesIn(PlantedAtWorkPaths()),
                         [](const testing::TestParamInfo<FlashCase> &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(PlantedAtMessageFile, UpdateRunFlash, testing::ValuesIn(PlantedAtMessageFile()),
                         [](const testing::TestParamInfo<FlashCase> &info) { return std::string(info.param.name); });

}  // namespace
