// The marker of an unfinished update and the record of a run, seen from outside the
// real static `updater` on the simulated appliance (eMMC model or MTD only): the order
// in which the backups, the record and the marker are made durable before the first
// change; the ordinary failures, which end with their code before any change and leave
// no marker; other users' objects at the marker's places; and what a run does over a
// real marker. Runs on x86_64 only: under qemu-arm, 405 is the ARM kernel's own call.
#include <gtest/gtest.h>

#include <functional>
#include <map>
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
using updater_e2e::FlashPatch;
using updater_e2e::PartitionData;
using updater_e2e::PatchFolder;

constexpr const char *kNeedsSimKernel =
    "the update run needs the simulated appliance kernel (system call 405), which qemu-arm cannot host";

constexpr const char *kPatchDir = "/volume1/upd@te";
constexpr const char *kUpdater = "/volume1/upd@te/updater";
constexpr const char *kJournal = "/tmp/journal";
constexpr const char *kMarker = "/var/lib/vantupdate/update.unfinished";
// The flash dumps and the run's record, root's own folder beside the marker.
constexpr const char *kFlashBackup = "/var/lib/vantupdate/b@ckup";
constexpr const char *kModel = "vant_kestrel_vs18";
const std::string kOldKernel(60000, 'k');
const std::string kOldRamdisk(40000, 'r');
const std::string kOldVendor(30000, 'v');

// A patch other than FlashPatch(): another system archive, so another checksum list, and a
// kernel of its own.
const PatchFolder &OtherPatch()
{
    static const PatchFolder patch({"--system-kib", "300", "--image", "zImage=0xF8000"});
    return patch;
}

enum class Model { MtdOnly, EmmcWithVendor, EmmcWithoutVendor };

// Stands in for cp: before a copy of the install into the boot partition (mounted at bootmnt
// in the run's private folder /tmp/updater.XXXXXX) it syncs that mount point, so that the
// journal shows where the install starts. With /tmp/cut.at holding n, the n-th such copy kills
// the updater (pid in /tmp/updater.pid) instead, as a power cut. With /tmp/readonly.at holding
// n, the n-th such copy first remounts the partition read-only (that copy and every write
// through that mount fail). With /tmp/tamper.copy, the first such copy first changes the
// kept copy of the old kernel in the eMMC backup (one byte more).
constexpr const char *kCpWrapper = R"SH(#!/bin/sh
for last; do :; done
case "$last" in
/tmp/updater.*/bootmnt|/tmp/updater.*/bootmnt/*)
    /usr/bin/sync "${last%%/bootmnt*}/bootmnt"
    if [ -s /tmp/cut.at ]; then
        n=$(( $(cat /tmp/cut.at) - 1 ))
        echo "$n" > /tmp/cut.at
        if [ "$n" -eq 0 ]; then : > /tmp/cut.at; kill -9 "$(cat /tmp/updater.pid)"; exit 1; fi
    fi
    if [ -s /tmp/readonly.at ]; then
        n=$(( $(cat /tmp/readonly.at) - 1 ))
        echo "$n" > /tmp/readonly.at
        if [ "$n" -eq 0 ]; then : > /tmp/readonly.at; mount -o remount,ro "${last%%/bootmnt*}/bootmnt"; fi
    fi
    if [ -e /tmp/tamper.copy ]; then rm /tmp/tamper.copy; printf Z >> /volume1/vantb@ckup/zImage; fi
    ;;
esac
exec /opt/real/cp "$@"
)SH";

// The appliance with its flash (locked, journaled) and, for the eMMC models, the boot
// partition /dev/sda4 holding the old images; the patch in /volume1/upd@te.
Launch Appliance(Model model, const PatchFolder &patch = FlashPatch(), const std::string &simOptions = "")
{
    Launch l;
    const bool emmc = model != Model::MtdOnly;
    l.File("/etc.defaults/vantinfo.conf", std::string("unique=\"") + kModel + "\"\nsupport_emmc_boot=\"" +
                                              (emmc ? "yes" : "no") + "\"\nsupportraid=\"no\"\n")
        .File("/etc.defaults/VERSION",
              "majorversion=\"7\"\nminorversion=\"0\"\nbuildphase=\"0\"\nbuildnumber=\"7500\"\n")
        .Disk("/dev/sda1", "64M", "ext4")
        .Tmpfs("/volume1", "64M")
        .Copy(patch.dir(), kPatchDir)
        .Fake("cksum")
        .Fake("sfdisk", "/sbin/sfdisk")
        .Copy("/usr/bin/cp", "/opt/real/cp")
        .File("/usr/bin/cp", kCpWrapper)
        .Chmod("/usr/bin/cp", 0755)
        .Keep("/volume1")
        .Keep("/var/lib")
        .Option("--simkernel", std::string("--journal ") + kJournal + " --locked " + simOptions);
    if (emmc) {
        l.Disk("/dev/sda4", "16M", "ext4")
            .Mount("/dev/sda4", "/mnt/emmc")
            .File("/mnt/emmc/zImage", kOldKernel)
            .File("/mnt/emmc/rd.gz", kOldRamdisk);
        if (model == Model::EmmcWithVendor)
            l.File("/mnt/emmc/vendor", kOldVendor);
    }
    return l;
}

// Shell lines of a scenario, run in one appliance root one after the other.
// The state of the boot media and the marker under a name: the flash image, the eMMC's files.
std::string Snapshot(const std::string &tag)
{
    return "cp /tmp/flash.img /tmp/flash." + tag +
           "\nif [ -b /dev/sda4 ]; then mount /dev/sda4 /mnt/emmc && mkdir -p /tmp/emmc." + tag +
           " && for f in /mnt/emmc/*; do [ -f \"$f\" ] && cp \"$f\" /tmp/emmc." + tag +
           "/; done; umount /mnt/emmc; fi\n[ -e " + kMarker + " ] && echo yes > /tmp/marker." + tag + "\n";
}

// A run of the updater at path with its arguments; its status in /tmp/rc.<tag>, then its snapshot.
std::string RunUpdater(const std::string &tag, const std::string &path = kUpdater, const std::string &args = "")
{
    return "\"" + path + "\" " + args + " &\necho $! > /tmp/updater.pid\nwait $!\necho $? > /tmp/rc." + tag +
           "\nfor m in /tmp/updater.*/bootmnt; do umount \"$m\"; done 2>/dev/null\n" + Snapshot(tag);
}

// A scenario: the eMMC unmounted, provoke, the state before, then the script's runs.
RunResult Play(const Launch &l, const std::string &script, const std::string &provoke = "true")
{
    return l.Run({"/bin/sh", "-c",
                  "if mountpoint -q /mnt/emmc; then umount /mnt/emmc; fi\n" + provoke + " || exit 120\n" +
                      Snapshot("before") + script});
}

int Status(const RunResult &r, const std::string &tag)
{
    const std::string rc = r.File("/tmp/rc." + tag);
    return rc.empty() ? -1 : std::stoi(rc);
}

bool MarkerAt(const RunResult &r, const std::string &tag) { return r.Has("/tmp/marker." + tag); }

// The eMMC's files of a snapshot, by name.
std::map<std::string, std::string> Emmc(const RunResult &r, const std::string &tag)
{
    std::map<std::string, std::string> files;
    const std::string prefix = "/tmp/emmc." + tag + "/";
    for (const auto &[path, entry] : r.files) {
        if (path.compare(0, prefix.size(), prefix) == 0)
            files[path.substr(prefix.size())] = r.File(path);
    }
    return files;
}

// The boot media of a snapshot are those of another, byte for byte.
void SameMedia(const RunResult &r, const std::string &tag, const std::string &as)
{
    EXPECT_TRUE(r.File("/tmp/flash." + tag) == r.File("/tmp/flash." + as)) << "the flash after " << tag;
    EXPECT_TRUE(Emmc(r, tag) == Emmc(r, as)) << "the eMMC after " << tag;
}

// A completed update of the patch: its images on the flash and the eMMC, no marker, the flash
// backup folder gone (the state of the root's end: the last run's), nothing written into the
// patch directory.
void Completed(const RunResult &r, const std::string &tag, bool emmc, const PatchFolder &patch = FlashPatch())
{
    EXPECT_EQ(Status(r, tag), 0) << Dump(r);
    const std::string kernel = approot::ReadFile(patch.dir() + "/zImage");
    EXPECT_TRUE(PartitionData(r.File("/tmp/flash." + tag), "zImage") == kernel) << "the patch's kernel on the flash";
    if (emmc) {
        EXPECT_TRUE(Emmc(r, tag)["zImage"] == kernel) << "the patch's kernel on the eMMC";
    }
    EXPECT_FALSE(MarkerAt(r, tag));
    EXPECT_FALSE(r.Has(kFlashBackup)) << "the backups removed";
    EXPECT_FALSE(r.Has(std::string(kPatchDir) + "/b@ckup"));
}

// ---- The order of the syncs and the first change ----

// The journal's sync lines of the volume, the marker's folder and the boot partition, and the
// flash's changes (erase, write, directory entry), the temporary file's random name made fixed.
std::vector<std::string> SyncsAndChanges(const RunResult &r)
{
    std::vector<std::string> out;
    const std::regex keep(
        "^(-|file|folder) (FSYNC|SYNCFS|FDATASYNC) path=(/volume1|/var/lib |/var/lib/vantupdate|/tmp/updater\\.)|"
        "^mtd[0-9]+ (MEMERASE|WRITE|FISENTRY) ");
    const std::regex temp("(update\\.record|update\\.unfinished)\\.[A-Za-z0-9]+");
    // The run's private folder, whatever mkdtemp named it.
    const std::regex runFolder("/tmp/updater\\.[A-Za-z0-9]+/bootmnt");
    const std::string journal = r.File(kJournal);
    size_t at = 0;
    while (at < journal.size()) {
        size_t nl = journal.find('\n', at);
        if (nl == std::string::npos)
            nl = journal.size();
        const std::string line = journal.substr(at, nl - at);
        at = nl + 1;
        if (!std::regex_search(line, keep))
            continue;
        // A flash change counts once, as "<mtd> <request>".
        if (line[0] == 'm')
            out.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
        else
            out.push_back(
                std::regex_replace(std::regex_replace(line, temp, "$1.TMP"), runFolder, "/tmp/updater.X/bootmnt"));
    }
    return out;
}

// Up to and including the first change of a boot medium.
std::vector<std::string> UntilFirstChange(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const std::string &line : lines) {
        out.push_back(line);
        if (line[0] == 'm' || line.find("path=/tmp/updater.X/bootmnt") != std::string::npos)
            break;
    }
    return out;
}

struct OrderCase {
    const char *name;
    Model model;
    std::vector<std::string> expected;
};

void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.name; }

class UnfinishedOrder : public testing::TestWithParam<OrderCase> {};

// The updater traced by strace, each process into a file of its own (/tmp/order.trace.<pid>):
// their removals and syncs.
const std::string kTraceArgs = std::string("-ff -qq -e trace=unlink,unlinkat,rmdir,fsync -e signal=none ") +
                               "-E ASAN_OPTIONS=detect_leaks=0 -o /tmp/order.trace " + kUpdater;

// The traced calls of the updater's own process: the trace of the lowest process id (its
// children come after it), one call a line.
std::vector<std::string> OwnCalls(const RunResult &r)
{
    const std::string prefix = "/tmp/order.trace.";
    std::string own;
    long lowest = -1;
    for (const auto &[path, entry] : r.files) {
        if (path.compare(0, prefix.size(), prefix) != 0)
            continue;
        const long pid = std::stol(path.substr(prefix.size()));
        if (lowest < 0 || pid < lowest) {
            lowest = pid;
            own = path;
        }
    }
    std::vector<std::string> calls;
    const std::string trace = own.empty() ? "" : r.File(own);
    for (size_t at = 0; at < trace.size();) {
        size_t nl = trace.find('\n', at);
        if (nl == std::string::npos)
            nl = trace.size();
        calls.push_back(trace.substr(at, nl - at));
        at = nl + 1;
    }
    return calls;
}

// The marker's removal is synced (its folder's fsync) before the first removal of anything of
// the flash backup folder, which is removed whole after it, and its removal synced too.
void MarkerGoesFirst(const RunResult &r)
{
    const std::vector<std::string> calls = OwnCalls(r);
    const std::regex marker("unlinkat\\((\\d+), \"update\\.unfinished\", 0\\) += 0");
    const std::regex backup("unlinkat\\(\\d+, \"(mtd_[^\"]*|update\\.record|b@ckup)\"");
    size_t removed = calls.size(), synced = calls.size(), folder = calls.size();
    std::smatch m;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (removed == calls.size() && std::regex_search(calls[i], m, marker))
            removed = i;
        else if (removed < calls.size() && synced == calls.size() &&
                 std::regex_match(calls[i], std::regex("fsync\\(" + m[1].str() + "\\) += 0")))
            synced = i;
        if (std::regex_search(calls[i], backup)) {
            EXPECT_GT(i, synced) << "removed before the marker's removal was synced: " << calls[i];
            folder = std::regex_search(calls[i], std::regex("\"b@ckup\", AT_REMOVEDIR\\) += 0")) ? i : folder;
        }
    }
    ASSERT_LT(removed, calls.size()) << "the marker was removed";
    ASSERT_LT(synced, calls.size()) << "and its folder synced";
    ASSERT_LT(folder, calls.size()) << "the flash backup folder was removed";
    bool syncedAfter = false;
    for (size_t i = folder + 1; i < calls.size(); ++i)
        syncedAfter = syncedAfter || calls[i].rfind("fsync(", 0) == 0;
    EXPECT_TRUE(syncedAfter) << "the folder's removal synced";
}

// The backups synced (the marker's folder synced into /var/lib before the flash dumps), then
// the record (file and folder), then the marker (its folder's name, the file and the folder),
// then the first change; after the last change the marker's removal is synced before the
// flash backup folder goes.
TEST_P(UnfinishedOrder, BackupsThenRecordThenMarkerThenTheFirstChange)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const OrderCase &c = GetParam();
    ASSERT_TRUE(FlashPatch().ok()) << FlashPatch().error();
    const RunResult r = Play(Appliance(c.model), RunUpdater("1", "/usr/bin/strace", kTraceArgs));
    Completed(r, "1", c.model != Model::MtdOnly);
    const std::vector<std::string> lines = SyncsAndChanges(r);
    EXPECT_EQ(UntilFirstChange(lines), c.expected) << r.File(kJournal);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "folder FSYNC path=/var/lib/vantupdate -> 0") << r.File(kJournal);
    MarkerGoesFirst(r);
}

std::vector<std::string> Record()
{
    return {"folder FSYNC path=/var/lib -> 0",
            "- SYNCFS path=/var/lib/vantupdate/b@ckup -> 0",
            "file FSYNC path=/var/lib/vantupdate/b@ckup/update.record.TMP -> 0",
            "folder FSYNC path=/var/lib/vantupdate/b@ckup -> 0",
            "folder FSYNC path=/var/lib -> 0",
            "file FSYNC path=/var/lib/vantupdate/update.unfinished.TMP -> 0",
            "folder FSYNC path=/var/lib/vantupdate -> 0"};
}

std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Models, UnfinishedOrder,
    testing::Values(OrderCase{.name = "emmc",
                              .model = Model::EmmcWithVendor,
                              .expected = Cat(Cat({"file FSYNC path=/volume1/vantb@ckup/zImage -> 0",
                                                   "file FSYNC path=/volume1/vantb@ckup/rd.gz -> 0",
                                                   "file FSYNC path=/volume1/vantb@ckup/vendor -> 0",
                                                   "- SYNCFS path=/volume1/vantb@ckup -> 0",
                                                   "folder FSYNC path=/volume1/vantb@ckup -> 0"},
                                                  Record()),
                                              {"folder FSYNC path=/tmp/updater.X/bootmnt -> 0"})},
                    OrderCase{
                        .name = "mtd_only", .model = Model::MtdOnly, .expected = Cat(Record(), {"mtd1 MEMERASE"})}),
    [](const testing::TestParamInfo<OrderCase> &info) { return std::string(info.param.name); });

// ---- Ordinary failures: their code before any change, no marker, and the next run succeeds ----

// Fills the volume up to free KiB left.
std::string FillVolume(int freeKib)
{
    return "avail=$(df -k --output=avail /volume1 | tail -n 1) && head -c $(( (avail - " + std::to_string(freeKib) +
           ") * 1024 )) /dev/zero > /volume1/fill";
}

// The flash's dumps: every partition of the directory, 4 MiB together.
constexpr int kDumpsKib = 4096;

// The marker's folder, and in it the flash backup folder, on a file system of their own of kib
// KiB (root's alone); the repair unmounts it.
std::string SmallBackupFolder(int kib)
{
    return "mkdir -p /var/lib/vantupdate && mount -t tmpfs -o size=" + std::to_string(kib) +
           "k,mode=0700 backups /var/lib/vantupdate";
}

// 241 characters: "<folder>/RedBoot Config" (256) fits no path of the flash write.
const std::string kLongPatchDir = "/volume1/" + std::string(232, 'p');

struct FailureCase {
    const char *name;
    Model model;
    std::string provoke;  // before the first run
    std::string repair;   // between the runs: the space freed, the patch put right
    std::string updater;  // the first run's program
    std::function<void(Launch &)> setup;
    int status;
    const char *logLine;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class UnfinishedFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(UnfinishedFailure, EndsWithItsCodeBeforeAnyChangeAndTheNextRunSucceeds)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const FailureCase &c = GetParam();
    ASSERT_TRUE(FlashPatch().ok()) << FlashPatch().error();
    Launch l = Appliance(c.model);
    if (c.setup)
        c.setup(l);
    const RunResult r = Play(
        l, RunUpdater("1", c.updater.empty() ? kUpdater : c.updater) + c.repair + "\n" + RunUpdater("2"), c.provoke);
    EXPECT_EQ(Status(r, "1"), c.status) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", c.logLine)) << c.logLine << "\n" << Dump(r);
    SameMedia(r, "1", "before");
    EXPECT_FALSE(MarkerAt(r, "1")) << "nothing changed: no marker";
    Completed(r, "2", true);
}

std::vector<FailureCase> FailureRows(Model model)
{
    std::vector<FailureCase> rows = {
        // The ramdisk's line of the patch's list lacks its part name: the eMMC install fails.
        {.name = "rd_line_without_part_name",
         .model = model,
         .provoke = "cp /volume1/upd@te/checksum.vant /tmp/good.list && "
                    "sed -i '/ rd\\.bin /s/ rd\\.gz$//' /volume1/upd@te/checksum.vant",
         .repair = "cp /tmp/good.list /volume1/upd@te/checksum.vant",
         .status = 16,
         .logLine = "failed to install images"},
        // Every path of the flash write is formed before the first backup.
        {.name = "long_patch_directory",
         .model = model,
         .provoke = "cp -a /volume1/upd@te " + kLongPatchDir,
         .repair = "rm -rf " + kLongPatchDir,
         .updater = kLongPatchDir + "/updater",
         .status = 15,
         .logLine = "the write or restore of [RedBoot Config] cannot be formed"},
        // The copy of the checksum list the partition holds cannot be made.
        {.name = "list_copy_fails",
         .model = model,
         .provoke = "mount /dev/sda4 /mnt/emmc && echo 'old list' > /mnt/emmc/checksum.vant && umount /mnt/emmc && "
                    "mkdir -p /volume1/vantb@ckup/checksum.vant/x",
         .repair = "rm -rf /volume1/vantb@ckup",
         .status = 15,
         .logLine = "fail to backup images. checksum.vant"},
        // The volume full before the dumps (at the eMMC copies).
        {.name = "volume_full_before_the_dumps",
         .model = model,
         .provoke = FillVolume(16),
         .repair = "rm /volume1/fill",
         .status = 15,
         .logLine = "failed to backup images"},
        // The flash backup folder full: between two dumps (RedBoot's 256 KiB fit, zImage's
        // 1664 KiB do not), at the record (the dumps fill it), at the marker (one page left
        // after the dumps, which the record takes).
        {.name = "backup_folder_full_between_dumps",
         .model = model,
         .provoke = SmallBackupFolder(512),
         .repair = "umount /var/lib/vantupdate",
         .status = 15,
         .logLine = "failed to backup images"},
        {.name = "backup_folder_full_at_the_record",
         .model = model,
         .provoke = SmallBackupFolder(kDumpsKib),
         .repair = "umount /var/lib/vantupdate",
         .status = 15,
         .logLine = "fail to write /var/lib/vantupdate/b@ckup/update.record, errno = 28"},
        {.name = "no_space_for_the_marker",
         .model = model,
         .provoke = SmallBackupFolder(kDumpsKib + 4),
         .repair = "umount /var/lib/vantupdate",
         .status = 15,
         .logLine = "fail to write /var/lib/vantupdate/update.unfinished, errno = 28"},
    };
    if (model == Model::EmmcWithVendor) {
        rows.push_back({.name = "vendor_copy_fails",
                        .model = model,
                        .provoke = "mkdir -p /volume1/vantb@ckup/vendor/x",
                        .repair = "rm -rf /volume1/vantb@ckup",
                        .status = 15,
                        .logLine = "fail to backup images. vendor"});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(WithVendor, UnfinishedFailure, testing::ValuesIn(FailureRows(Model::EmmcWithVendor)),
                         [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(WithoutVendor, UnfinishedFailure, testing::ValuesIn(FailureRows(Model::EmmcWithoutVendor)),
                         [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// The install fails, and the kept copy of the old kernel no longer matches its record (changed
// during the install): neither the eMMC restore nor the put-back at the run's end writes it, the
// eMMC is in between, so the marker and every backup stay; a rerun of the corrected patch
// (another checksum list) is refused with 15, naming the copy, and changes nothing.
TEST(UnfinishedFailedRestore, KeepsTheMarker)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    ASSERT_TRUE(FlashPatch().ok()) << FlashPatch().error();
    const RunResult r = Play(Appliance(Model::EmmcWithVendor),
                             RunUpdater("1") + "cp /tmp/good.list /volume1/upd@te/checksum.vant\n" + RunUpdater("2"),
                             "cp /volume1/upd@te/checksum.vant /tmp/good.list && "
                             "sed -i '/ rd\\.bin /s/ rd\\.gz$//' /volume1/upd@te/checksum.vant && "
                             "touch /tmp/tamper.copy");
    EXPECT_EQ(Status(r, "1"), 16) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", "Restore [zImage] fail")) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", "the kept backups do not match their record: /volume1/vantb@ckup/zImage"))
        << Dump(r);
    EXPECT_TRUE(Emmc(r, "1") != Emmc(r, "before")) << "the eMMC is in between";
    EXPECT_EQ(Emmc(r, "1")["rd.gz"], kOldRamdisk) << "what matched its copy is back";
    EXPECT_EQ(Emmc(r, "1")["vendor"], kOldVendor);
    EXPECT_TRUE(MarkerAt(r, "1")) << Dump(r);

    EXPECT_EQ(Status(r, "2"), 15) << Dump(r);
    SameMedia(r, "2", "1");
    EXPECT_TRUE(MarkerAt(r, "2"));
    EXPECT_EQ(r.File("/volume1/vantb@ckup/zImage"), kOldKernel + "Z") << "the eMMC's backup is kept";
    EXPECT_TRUE(r.Has(std::string(kFlashBackup) + "/update.record")) << "the flash's backup is kept";
    EXPECT_TRUE(r.Has(std::string(kFlashBackup) + "/mtd_zImage"));
    const std::string text = updater_e2e::UnfinishedText(
        updater_e2e::kPatchVersion, "its backup does not match its record: /volume1/vantb@ckup/zImage",
        "/var/lib/vantupdate/b@ckup and /volume1/vantb@ckup", updater_e2e::Advice::kChanged);
    EXPECT_EQ(r.File("/tmp/update.message"), "extramsg=\"" + text + "\"\n") << Dump(r);
}

// The install fails and so does the eMMC restore (the partition's mount turned read-only
// during the install): the marker still stands at the run's end, which mounts the partition
// again, puts the old boot media back (checked against the record), and only then removes the
// marker and the backups. The run ends with its code, the boot media as before.
TEST(UnfinishedFailedRestore, TheRunsEndPutsTheMediaBack)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    ASSERT_TRUE(FlashPatch().ok()) << FlashPatch().error();
    const RunResult r = Play(Appliance(Model::EmmcWithVendor), RunUpdater("1"), "echo 2 > /tmp/readonly.at");
    EXPECT_EQ(Status(r, "1"), 16) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", "failed to install images")) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", "Restore [zImage] fail")) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", "the old boot media go back from the backups of the unfinished update")) << Dump(r);
    SameMedia(r, "1", "before");
    EXPECT_FALSE(MarkerAt(r, "1"));
    EXPECT_FALSE(r.Has(kFlashBackup)) << Dump(r);
}

// ---- Markers: other users' objects, and runs over a real marker ----

// nobody's objects at or around the marker's places. At the marker's own places (its folder, the
// marker's name) a marker could stand unseen: the run is refused (15) before anything, saying
// which path, and nothing there is moved or written through. At the old places in /tmp and on
// the volume they are no marker: the run goes on, and root writes through none of them.
struct ForeignCase {
    const char *name;
    std::string plant;              // shell, as root (chown gives the objects to nobody)
    std::string args;               // the run's options
    const char *refusal = nullptr;  // the path the refusal names; null: the run goes on
};

void PrintTo(const ForeignCase &c, std::ostream *os) { *os << c.name; }

class UnfinishedForeign : public testing::TestWithParam<ForeignCase> {};

TEST_P(UnfinishedForeign, IsNoMarkerAndIsNotWrittenThrough)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const ForeignCase &c = GetParam();
    ASSERT_TRUE(FlashPatch().ok()) << FlashPatch().error();
    const std::string plant = "mkdir -p /var/lib /tmp/nobody && echo victim > /tmp/victim && " + c.plant +
                              " && chown -h -R 65534:65534 /tmp/nobody && ls -lnR /var/lib > /tmp/varlib.before";
    const RunResult r = Play(Appliance(Model::EmmcWithVendor),
                             RunUpdater("1", kUpdater, c.args) + "ls -lnR /var/lib > /tmp/varlib.after\n", plant);
    EXPECT_EQ(r.File("/tmp/victim"), "victim\n") << "nothing written through a link";
    for (const auto &[path, content] : r.files)
        EXPECT_NE(path.rfind("/tmp/nobody/update.unfinished", 0), 0u) << path << ": written into nobody's folder";
    if (c.refusal != nullptr) {
        EXPECT_EQ(Status(r, "1"), 15) << Dump(r);
        EXPECT_EQ(r.File("/tmp/update.progress").substr(0, 6), "P:-15:");
        const std::string message = r.File("/tmp/update.message");
        EXPECT_NE(message.find(std::string("No update can run on this box: ") + c.refusal), std::string::npos)
            << message;
        SameMedia(r, "1", "before");
        EXPECT_EQ(r.File("/tmp/varlib.after"), r.File("/tmp/varlib.before")) << "nothing moved or removed";
        return;
    }
    EXPECT_EQ(Status(r, "1"), 0) << Dump(r);
    EXPECT_FALSE(MarkerAt(r, "1"));
    // The folder a run wrote its marker in (a group update writes none) is root's alone.
    const auto folder = r.files.find("/var/lib/vantupdate");
    if (c.args != "-g") {
        ASSERT_NE(folder, r.files.end());
        EXPECT_EQ(folder->second.type, 'd');
        EXPECT_EQ(folder->second.uid, 0u);
        EXPECT_EQ(folder->second.mode & 022, 0u);
    }
}

const std::string kMarkerText = "record\t/volume1/upd@te/b@ckup/update.record\n";

INSTANTIATE_TEST_SUITE_P(
    Objects, UnfinishedForeign,
    testing::Values(
        ForeignCase{.name = "nobodys_folder_with_a_file",
                    .plant = "mkdir /var/lib/vantupdate && printf '" + kMarkerText +
                             "' > /var/lib/vantupdate/update.unfinished && chown -R 65534:65534 /var/lib/vantupdate",
                    .refusal = "/var/lib/vantupdate belongs to user 65534"},
        ForeignCase{.name = "link_to_nobodys_folder",
                    .plant = "ln -s /tmp/nobody /var/lib/vantupdate && chown -h 65534:65534 /var/lib/vantupdate",
                    .refusal = "/var/lib/vantupdate is a link"},
        ForeignCase{.name = "fifo_in_nobodys_folder",
                    .plant = "mkdir /var/lib/vantupdate && mkfifo /var/lib/vantupdate/update.unfinished && "
                             "chown -R 65534:65534 /var/lib/vantupdate",
                    .refusal = "/var/lib/vantupdate belongs to user 65534"},
        ForeignCase{.name = "link_to_roots_file_in_nobodys_folder",
                    .plant = "mkdir /var/lib/vantupdate && ln -s /tmp/victim /var/lib/vantupdate/update.unfinished && "
                             "ln -s /tmp/victim /var/lib/vantupdate/.update.unfinished.tmp && "
                             "chown -h -R 65534:65534 /var/lib/vantupdate",
                    .refusal = "/var/lib/vantupdate belongs to user 65534"},
        ForeignCase{.name = "nobodys_file_in_roots_folder",
                    .plant = "mkdir -m 700 /var/lib/vantupdate && printf '" + kMarkerText +
                             "' > /var/lib/vantupdate/update.unfinished && "
                             "chown 65534:65534 /var/lib/vantupdate/update.unfinished",
                    .refusal = "/var/lib/vantupdate/update.unfinished is not root's own regular file with one name"},
        ForeignCase{.name = "old_place_in_tmp_group_update",
                    .plant = "mkdir /tmp/vantb@ckup && touch /tmp/vantb@ckup/update.unfinished && "
                             "chown -R 65534:65534 /tmp/vantb@ckup",
                    .args = "-g"},
        ForeignCase{.name = "old_place_on_the_volume",
                    .plant = "mkdir /volume1/vantb@ckup && touch /volume1/vantb@ckup/update.unfinished && "
                             "chown -R 65534:65534 /volume1/vantb@ckup"}),
    [](const testing::TestParamInfo<ForeignCase> &info) { return std::string(info.param.name); });

// A real marker: the first run is cut (killed) at its second copy onto the eMMC, after the
// marker, with the eMMC half installed. Then another run, which looks at the marker before
// anything else: the same patch finishes the update (whatever build the system has since);
// another patch has the old boot media put back byte for byte first (the marker and the
// backups removed), then goes on as on a box never cut; a run that can do neither is refused
// with 15 before anything else (no patch program, no change), the marker and the backups kept.
struct OverMarkerCase {
    const char *name;
    std::string between;  // shell between the runs
    std::string updater;  // the second run's program
    std::string args;     // its options
    enum { Finished, PutBackThenUpdated, PutBackThenRefused, Refused } ending;
    int status;
    std::string why = "";  // a refusal's reason
    bool readable = true;  // the refusal could read the record (and names its version)
    updater_e2e::Advice advice = updater_e2e::Advice::kByHand;  // what the refusal advises
};

void PrintTo(const OverMarkerCase &c, std::ostream *os) { *os << c.name; }

// How often text stands in all.
size_t Count(const std::string &all, const std::string &text)
{
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
        ++n;
    return n;
}

// The syslog's error lines that hold the text.
size_t SyslogLines(const RunResult &r, const std::string &text)
{
    size_t n = 0;
    for (const approot::SyslogLine &l : r.syslog)
        n += l.severity == "err" && l.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// What the runs did about the unfinished update, said (line "" for nothing): exactly once on
// standard error and once in the log, and in no line of the history, whose lines stay the usual ones.
void SaidOnce(const RunResult &r, const std::string &line)
{
    EXPECT_EQ(Count(r.err, "updater: the update to "), line.empty() ? 0u : 1u) << r.err;
    if (!line.empty()) {
        EXPECT_EQ(Count(r.err, "updater: " + line + "\n"), 1u) << r.err;
        EXPECT_EQ(SyslogLines(r, line), 1u) << Dump(r);
    }
    const std::string history = r.File("/var/log/vantupdate.log");
    EXPECT_EQ(history.find("power loss"), std::string::npos) << history;
    EXPECT_EQ(history.find("the old boot media"), std::string::npos) << history;
}

class UnfinishedOverMarker : public testing::TestWithParam<OverMarkerCase> {};

TEST_P(UnfinishedOverMarker, SamePatchFinishesAnotherIsPutBackFirstTheRestIsRefused)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const OverMarkerCase &c = GetParam();
    ASSERT_TRUE(FlashPatch().ok()) << FlashPatch().error();
    ASSERT_TRUE(OtherPatch().ok()) << OtherPatch().error();
    Launch l = Appliance(Model::EmmcWithVendor);
    l.Tmpfs("/volume2", "64M").Copy(OtherPatch().dir(), "/volume1/other");
    // The second run's patch program notes that it ran.
    const std::string program = c.updater.substr(0, c.updater.rfind('/')) + "/updater_manutil";
    const std::string plant =
        "printf '#!/bin/sh\\ntouch /tmp/manutil.ran\\n' > " + program + " && chmod 755 " + program;
    const RunResult r = Play(l, RunUpdater("1") + plant + "\n" + c.between + "\n" + RunUpdater("2", c.updater, c.args),
                             "cp -a /volume1/upd@te /volume1/again && echo 2 > /tmp/cut.at");
    ASSERT_TRUE(MarkerAt(r, "1")) << "the cut left the marker\n" << Dump(r);
    EXPECT_TRUE(Emmc(r, "1") != Emmc(r, "before")) << "the eMMC is in between";
    const bool putBack =
        c.ending == OverMarkerCase::PutBackThenUpdated || c.ending == OverMarkerCase::PutBackThenRefused;
    EXPECT_EQ(r.SyslogHas("err", "another patch: the kept backups are checked, then the old boot media put back"),
              c.updater == "/volume1/other/updater")
        << Dump(r);
    EXPECT_EQ(r.SyslogHas("err", "the old boot media are back: this run goes on as on a box never cut"), putBack)
        << Dump(r);
    EXPECT_EQ(r.Has("/tmp/manutil.ran"),
              c.ending == OverMarkerCase::Finished || c.ending == OverMarkerCase::PutBackThenUpdated)
        << "the patch program runs after the look at the marker, and only on a run that goes on";
    SaidOnce(r, c.ending == OverMarkerCase::Finished ? updater_e2e::FinishedLine(updater_e2e::kPatchVersion)
                : putBack                            ? updater_e2e::PutBackFirstLine(updater_e2e::kPatchVersion)
                                                     : "");
    switch (c.ending) {
    case OverMarkerCase::Finished:
        Completed(r, "2", true);
        EXPECT_TRUE(r.SyslogHas("err", "the same patch: the unfinished update is finished from its backup in "
                                       "/var/lib/vantupdate/b@ckup"))
            << Dump(r);
        break;
    case OverMarkerCase::PutBackThenUpdated: Completed(r, "2", true, OtherPatch()); break;
    case OverMarkerCase::PutBackThenRefused:
        // The old boot media as they were before the first run, byte for byte.
        EXPECT_EQ(Status(r, "2"), c.status) << Dump(r);
        SameMedia(r, "2", "before");
        EXPECT_FALSE(MarkerAt(r, "2"));
        EXPECT_FALSE(r.Has(kFlashBackup)) << "the backups removed";
        break;
    case OverMarkerCase::Refused: {
        EXPECT_EQ(Status(r, "2"), c.status) << Dump(r);
        EXPECT_EQ(r.File("/tmp/update.progress").substr(0, 6), "P:-15:");
        SameMedia(r, "2", "1");
        EXPECT_TRUE(MarkerAt(r, "2"));
        EXPECT_TRUE(r.Has(std::string(kFlashBackup) + "/update.record")) << "the kept backups stay";
        EXPECT_TRUE(r.Has(std::string(kFlashBackup) + "/mtd_zImage"));
        EXPECT_TRUE(r.Has("/volume1/vantb@ckup/zImage"));
        const std::string text =
            updater_e2e::UnfinishedText(c.readable ? updater_e2e::kPatchVersion : "", c.why,
                                        "/var/lib/vantupdate/b@ckup and /volume1/vantb@ckup", c.advice);
        EXPECT_EQ(r.File("/tmp/update.message"), "extramsg=\"" + text + "\"\n") << Dump(r);
        EXPECT_EQ(Count(r.err, "updater: " + text + "\n"), 1u) << r.err;
        EXPECT_TRUE(r.SyslogHas("err", text)) << Dump(r);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UnfinishedOverMarker,
    testing::Values(OverMarkerCase{.name = "same_patch_other_folder",
                                   .between = "",
                                   .updater = "/volume1/again/updater",
                                   .args = "",
                                   .ending = OverMarkerCase::Finished,
                                   .status = 0},
                    OverMarkerCase{.name = "same_patch_other_volume",
                                   .between = "",
                                   .updater = kUpdater,
                                   .args = "-v /volume2",
                                   .ending = OverMarkerCase::Finished,
                                   .status = 0},
                    // The version rule would refuse the patch now: it is not applied to a run that finishes.
                    OverMarkerCase{.name = "same_patch_over_a_newer_system",
                                   .between = "sed -i 's/7500/9000/' /etc.defaults/VERSION",
                                   .updater = kUpdater,
                                   .args = "",
                                   .ending = OverMarkerCase::Finished,
                                   .status = 0},
                    // The flash skip does not apply to a run that finishes.
                    OverMarkerCase{.name = "same_patch_marked_noflashupdate",
                                   .between = "touch /volume1/upd@te/noflashupdate",
                                   .updater = kUpdater,
                                   .args = "",
                                   .ending = OverMarkerCase::Finished,
                                   .status = 0},
                    OverMarkerCase{.name = "another_patch",
                                   .between = "",
                                   .updater = "/volume1/other/updater",
                                   .args = "",
                                   .ending = OverMarkerCase::PutBackThenUpdated,
                                   .status = 0},
                    // The put-back comes before the analysis, which then refuses the patch.
                    OverMarkerCase{.name = "another_patch_refused_by_the_version_rule",
                                   .between = "sed -i 's/7500/9000/' /etc.defaults/VERSION",
                                   .updater = "/volume1/other/updater",
                                   .args = "",
                                   .ending = OverMarkerCase::PutBackThenRefused,
                                   .status = 10},
                    OverMarkerCase{.name = "group_update",
                                   .between = "",
                                   .updater = kUpdater,
                                   .args = "-g",
                                   .ending = OverMarkerCase::Refused,
                                   .status = 15,
                                   .why = "a group update makes no backups",
                                   .advice = updater_e2e::Advice::kGroup},
                    OverMarkerCase{.name = "another_patch_over_a_changed_dump",
                                   .between = "printf Z >> /var/lib/vantupdate/b@ckup/mtd_zImage",
                                   .updater = "/volume1/other/updater",
                                   .args = "",
                                   .ending = OverMarkerCase::Refused,
                                   .status = 15,
                                   .why = "its backup does not match its record: /var/lib/vantupdate/b@ckup/mtd_zImage",
                                   .advice = updater_e2e::Advice::kChanged},
                    // The record no longer has the sum the marker holds.
                    OverMarkerCase{.name = "changed_record",
                                   .between = "echo >> /var/lib/vantupdate/b@ckup/update.record",
                                   .updater = kUpdater,
                                   .args = "",
                                   .ending = OverMarkerCase::Refused,
                                   .status = 15,
                                   .why = "its record cannot be read",
                                   .readable = false}),
    [](const testing::TestParamInfo<OverMarkerCase> &info) { return std::string(info.param.name); });

// A run that cannot finish the cut update, and a run that fails after its own first change: each
// puts the old boot media back, ends with its failure's code and says what it did in one line.
// The flash's first write fails, and its two retries: the first run is cut on the eMMC, before the flash.
struct FailedRunCase {
    const char *name;
    bool cut;  // the first run is cut and the same update run again; else one run fails
    std::string line;
};

void PrintTo(const FailedRunCase &c, std::ostream *os) { *os << c.name; }

class UnfinishedFailedRun : public testing::TestWithParam<FailedRunCase> {};

TEST_P(UnfinishedFailedRun, PutsTheOldMediaBackAndSaysSo)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const FailedRunCase &c = GetParam();
    ASSERT_TRUE(FlashPatch().ok()) << FlashPatch().error();
    const std::string last = c.cut ? "2" : "1";
    const RunResult r =
        Play(Appliance(Model::EmmcWithVendor, FlashPatch(), "--fault WRITE:mtd1:1:5:3"),
             c.cut ? RunUpdater("1") + RunUpdater("2") : RunUpdater("1"), c.cut ? "echo 2 > /tmp/cut.at" : "true");
    if (c.cut) {
        ASSERT_TRUE(MarkerAt(r, "1")) << "the cut left the marker\n" << Dump(r);
    }
    EXPECT_EQ(Status(r, last), 20) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", "fail to patch new binaries")) << Dump(r);
    SameMedia(r, last, "before");
    EXPECT_FALSE(MarkerAt(r, last));
    SaidOnce(r, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UnfinishedFailedRun,
    testing::Values(FailedRunCase{.name = "the_same_update_cannot_finish",
                                  .cut = true,
                                  .line = updater_e2e::NotFinishedLine(updater_e2e::kPatchVersion)},
                    FailedRunCase{.name = "an_update_fails_its_flash_write",
                                  .cut = false,
                                  .line = updater_e2e::RolledBackLine(updater_e2e::kPatchVersion)}),
    [](const testing::TestParamInfo<FailedRunCase> &info) { return std::string(info.param.name); });

// A refusal over a real marker advises what fits its cause: where no run can help (a changed
// backup, a record that is not the marker's, one of the other boot medium) it says so, and the
// same update run again is refused as any other. Nothing changes, the marker and the backups stay.
struct AdviceCase {
    const char *name;
    std::string between;  // shell between the cut run and the refused one
    std::string why;
    bool readable;  // the record read (its version named)
    updater_e2e::Advice advice;
};

void PrintTo(const AdviceCase &c, std::ostream *os) { *os << c.name; }

class UnfinishedAdvice : public testing::TestWithParam<AdviceCase> {};

TEST_P(UnfinishedAdvice, FitsTheCause)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const AdviceCase &c = GetParam();
    ASSERT_TRUE(FlashPatch().ok()) << FlashPatch().error();
    const RunResult r = Play(Appliance(Model::EmmcWithVendor), RunUpdater("1") + c.between + "\n" + RunUpdater("2"),
                             "echo 2 > /tmp/cut.at");
    ASSERT_TRUE(MarkerAt(r, "1")) << "the cut left the marker\n" << Dump(r);
    EXPECT_EQ(Status(r, "2"), 15) << Dump(r);
    SameMedia(r, "2", "1");
    EXPECT_TRUE(MarkerAt(r, "2"));
    EXPECT_TRUE(r.Has(std::string(kFlashBackup) + "/mtd_zImage")) << "the kept backups stay";
    EXPECT_TRUE(r.Has("/volume1/vantb@ckup/zImage"));
    const std::string text =
        updater_e2e::UnfinishedText(c.readable ? updater_e2e::kPatchVersion : "", c.why,
                                    "/var/lib/vantupdate/b@ckup and /volume1/vantb@ckup", c.advice);
    EXPECT_EQ(r.File("/tmp/update.message"), "extramsg=\"" + text + "\"\n") << Dump(r);
    EXPECT_EQ(Count(r.err, "updater: " + text + "\n"), 1u) << r.err;
    EXPECT_TRUE(r.SyslogHas("err", text)) << Dump(r);
    SaidOnce(r, "");
}

// The marker's sum set to the record's again after the record was changed.
const std::string kVouchAgain =
    "s=$(sha256sum /var/lib/vantupdate/b@ckup/update.record | cut -c1-64) && "
    "sed -i \"s/^record_sha256\t.*/record_sha256\t$s/\" /var/lib/vantupdate/update.unfinished";

INSTANTIATE_TEST_SUITE_P(
    Causes, UnfinishedAdvice,
    testing::Values(AdviceCase{.name = "same_update_over_a_changed_dump",
                               .between = "printf Z >> /var/lib/vantupdate/b@ckup/mtd_zImage",
                               .why = "its backup does not match its record: /var/lib/vantupdate/b@ckup/mtd_zImage",
                               .readable = true,
                               .advice = updater_e2e::Advice::kChanged},
                    AdviceCase{.name = "record_cannot_be_read",
                               .between = "chmod 666 /var/lib/vantupdate/b@ckup/update.record",
                               .why = "its record cannot be read",
                               .readable = false,
                               .advice = updater_e2e::Advice::kByHand},
                    AdviceCase{.name = "marker_names_other_emmc_copies",
                               .between = "sed -i 's|^emmc_backup\t.*|emmc_backup\t/volume1/other@ckup|' "
                                          "/var/lib/vantupdate/update.unfinished",
                               .why = "its record cannot be read",
                               .readable = false,
                               .advice = updater_e2e::Advice::kByHand},
                    AdviceCase{.name = "record_names_another_flash_folder",
                               .between = "sed -i 's|^flash_backup\t.*|flash_backup\t/var/lib/vantupdate/other|' "
                                          "/var/lib/vantupdate/b@ckup/update.record && " +
                                          kVouchAgain,
                               .why = "its record cannot be read",
                               .readable = false,
                               .advice = updater_e2e::Advice::kByHand},
                    AdviceCase{.name = "made_on_another_boot_medium",
                               .between = "sed -i 's/support_emmc_boot=\"yes\"/support_emmc_boot=\"no\"/' "
                                          "/etc.defaults/vantinfo.conf",
                               .why = "it was made on another boot medium",
                               .readable = true,
                               .advice = updater_e2e::Advice::kByHand}),
    [](const testing::TestParamInfo<AdviceCase> &info) { return std::string(info.param.name); });

}  // namespace
