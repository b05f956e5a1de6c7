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
constexpr const char *kModel = "vant_kestrel_vs18";
const std::string kOldKernel(60000, 'k');
const std::string kOldRamdisk(40000, 'r');
const std::string kOldVendor(30000, 'v');

// A patch other than FlashPatch(): another system archive, so another checksum list.
const PatchFolder &OtherPatch()
{
    static const PatchFolder patch({"--system-kib", "300"});
    return patch;
}

enum class Model { MtdOnly, EmmcWithVendor, EmmcWithoutVendor };

// Stands in for cp: before a copy into the boot partition (mounted at bootmnt in the run's
// private folder /tmp/updater.XXXXXX) it syncs that mount point, so that
// the journal shows where the install (or a restore) starts. With /tmp/cut.at holding n,
// the n-th such copy kills the updater (pid in /tmp/updater.pid) instead, as a power cut;
// with /tmp/fail.restore, a copy from the eMMC backup back onto the partition fails.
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
    case "$*" in
    *vantb@ckup*) if [ -e /tmp/fail.restore ]; then exit 1; fi ;;
    esac
    ;;
esac
exec /opt/real/cp "$@"
)SH";

// Stands in for rm: notes whether the marker still stood when "b@ckup" was removed.
constexpr const char *kRmWrapper = R"SH(#!/bin/sh
case "$*" in
*b@ckup*)
    if [ -e /var/lib/vantupdate/update.unfinished ]; then echo present; else echo absent; fi >> /tmp/rm.marker ;;
esac
exec /opt/real/rm "$@"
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
        .Copy("/usr/bin/rm", "/opt/real/rm")
        .File("/usr/bin/rm", kRmWrapper)
        .Chmod("/usr/bin/rm", 0755)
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

// A completed update of the patch: its images on the flash and the eMMC, no marker, "b@ckup" gone.
void Completed(const RunResult &r, const std::string &tag, bool emmc, const std::string &patchDir = kPatchDir)
{
    EXPECT_EQ(Status(r, tag), 0) << Dump(r);
    const std::string kernel = approot::ReadFile(FlashPatch().dir() + "/zImage");
    EXPECT_TRUE(PartitionData(r.File("/tmp/flash." + tag), "zImage") == kernel) << "the patch's kernel on the flash";
    if (emmc) {
        EXPECT_TRUE(Emmc(r, tag)["zImage"] == kernel) << "the patch's kernel on the eMMC";
    }
    EXPECT_FALSE(MarkerAt(r, tag));
    EXPECT_FALSE(r.Has(patchDir + "/b@ckup/update.record")) << "the backups removed";
    EXPECT_FALSE(r.Has(patchDir + "/b@ckup/mtd_zImage"));
}

// ---- The order of the syncs and the first change ----

// The journal's sync lines of the volume, the marker's folder and the boot partition, and the
// flash's changes (erase, write, directory entry), the temporary file's random name made fixed.
std::vector<std::string> SyncsAndChanges(const RunResult &r)
{
    std::vector<std::string> out;
    const std::regex keep(
        "^(-|file|folder) (FSYNC|SYNCFS|FDATASYNC) path=(/volume1|/var/lib/vantupdate|/tmp/updater\\.)|"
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

// The backups synced, then the record (file and folder), then the marker (file and folder),
// then the first change; after the last change the marker's removal is synced before
// "b@ckup" goes.
TEST_P(UnfinishedOrder, BackupsThenRecordThenMarkerThenTheFirstChange)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const OrderCase &c = GetParam();
    ASSERT_TRUE(FlashPatch().ok()) << FlashPatch().error();
    const RunResult r = Play(Appliance(c.model), RunUpdater("1"));
    Completed(r, "1", c.model != Model::MtdOnly);
    const std::vector<std::string> lines = SyncsAndChanges(r);
    EXPECT_EQ(UntilFirstChange(lines), c.expected) << r.File(kJournal);
    // The marker's removal is on the disk before the backups go.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "folder FSYNC path=/var/lib/vantupdate -> 0") << r.File(kJournal);
    const std::string removals = r.File("/tmp/rm.marker");
    EXPECT_NE(removals.find("absent"), std::string::npos) << "\"b@ckup\" was removed";
    EXPECT_EQ(removals.find("present"), std::string::npos) << "never while the marker stood";
}

std::vector<std::string> Record()
{
    return {
        "- SYNCFS path=/volume1/upd@te/b@ckup -> 0", "file FSYNC path=/volume1/upd@te/b@ckup/update.record.TMP -> 0",
        "folder FSYNC path=/volume1/upd@te/b@ckup -> 0",
        "file FSYNC path=/var/lib/vantupdate/update.unfinished.TMP -> 0", "folder FSYNC path=/var/lib/vantupdate -> 0"};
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
                                                   "- SYNCFS path=/volume1/vantb@ckup -> 0"},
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

// The pages the eMMC copies take on the volume (4 KiB each): the old kernel, ramdisk and vendor.
int CopiesKib(Model model) { return 4 * (15 + 10 + (model == Model::EmmcWithVendor ? 8 : 0)); }

// The flash's dumps: every partition of the directory, 4 MiB together.
constexpr int kDumpsKib = 4096;

const std::string kLongPatchDir = "/volume1/" + std::string(140, 'p');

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
    const int copies = CopiesKib(model);
    std::vector<FailureCase> rows = {
        // The ramdisk's line of the patch's list lacks its part name: the eMMC install fails.
        {.name = "rd_line_without_part_name",
         .model = model,
         .provoke = "cp /volume1/upd@te/checksum.vant /tmp/good.list && "
                    "sed -i '/ rd\\.bin /s/ rd\\.gz$//' /volume1/upd@te/checksum.vant",
         .repair = "cp /tmp/good.list /volume1/upd@te/checksum.vant",
         .status = 16,
         .logLine = "failed to install images"},
        // Every command line of the backup is formed before the first change.
        {.name = "long_patch_directory",
         .model = model,
         .provoke = "cp -a /volume1/upd@te " + kLongPatchDir,
         .repair = "rm -rf " + kLongPatchDir,
         .updater = kLongPatchDir + "/updater",
         .status = 15,
         .logLine = "failed to backup images"},
        // The copy of the checksum list the partition holds cannot be made.
        {.name = "list_copy_fails",
         .model = model,
         .provoke = "mount /dev/sda4 /mnt/emmc && echo 'old list' > /mnt/emmc/checksum.vant && umount /mnt/emmc && "
                    "mkdir -p /volume1/vantb@ckup/checksum.vant/x",
         .repair = "rm -rf /volume1/vantb@ckup",
         .status = 15,
         .logLine = "/bootmnt/checksum.vant' '/volume1/vantb@ckup/checksum.vant'"},
        // The volume full: before the dumps (the eMMC copies), between two dumps, at the record.
        {.name = "volume_full_before_the_dumps",
         .model = model,
         .provoke = FillVolume(16),
         .repair = "rm /volume1/fill",
         .status = 15,
         .logLine = "failed to backup images"},
        {.name = "volume_full_between_dumps",
         .model = model,
         .provoke = FillVolume(copies + 256 + 64),
         .repair = "rm /volume1/fill",
         .status = 15,
         .logLine = "failed to backup images"},
        {.name = "volume_full_at_the_record",
         .model = model,
         .provoke = FillVolume(copies + kDumpsKib),
         .repair = "rm /volume1/fill",
         .status = 15,
         .logLine = "fail to write /volume1/upd@te/b@ckup/update.record, errno = 28"},
        // The marker's folder full: the marker cannot be written whole.
        {.name = "no_space_for_the_marker",
         .model = model,
         .provoke = "mkdir -m 700 /var/lib/vantupdate && { head -c 1M /dev/zero > /var/lib/fill; true; }",
         .repair = "rm /var/lib/fill",
         .setup = [](Launch &l) { l.Tmpfs("/var/lib", "64k"); },
         .status = 15,
         .logLine = "fail to write /var/lib/vantupdate/update.unfinished, errno = 28"},
    };
    if (model == Model::EmmcWithVendor) {
        rows.push_back({.name = "vendor_copy_fails",
                        .model = model,
                        .provoke = "mkdir -p /volume1/vantb@ckup/vendor/x",
                        .repair = "rm -rf /volume1/vantb@ckup",
                        .status = 15,
                        .logLine = "/bootmnt/vendor' '/volume1/vantb@ckup/vendor'"});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(WithVendor, UnfinishedFailure, testing::ValuesIn(FailureRows(Model::EmmcWithVendor)),
                         [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(WithoutVendor, UnfinishedFailure, testing::ValuesIn(FailureRows(Model::EmmcWithoutVendor)),
                         [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// The install fails and so does the eMMC restore: the eMMC is in between, so the marker stays
// and a rerun of the corrected patch is refused with the kept backups named.
TEST(UnfinishedFailedRestore, KeepsTheMarker)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    ASSERT_TRUE(FlashPatch().ok()) << FlashPatch().error();
    const RunResult r = Play(Appliance(Model::EmmcWithVendor), RunUpdater("1"),
                             "sed -i '/ rd\\.bin /s/ rd\\.gz$//' /volume1/upd@te/checksum.vant && "
                             "touch /tmp/fail.restore");
    EXPECT_EQ(Status(r, "1"), 16) << Dump(r);
    EXPECT_TRUE(r.SyslogHas("err", "Restore [zImage] fail")) << Dump(r);
    EXPECT_TRUE(Emmc(r, "1") != Emmc(r, "before")) << "the eMMC is in between";
    EXPECT_TRUE(MarkerAt(r, "1")) << Dump(r);
    EXPECT_TRUE(r.Has("/volume1/vantb@ckup/zImage")) << "the eMMC's backup is kept";
}

// ---- Markers: other users' objects, and runs over a real marker ----

// nobody's objects at or around the marker's places. Only root's regular file in root's own
// folder is a marker: none of these refuses a run, and none makes root write through it.
struct ForeignCase {
    const char *name;
    std::string plant;  // shell, as root (chown gives the objects to nobody)
    std::string args;   // the run's options
};

void PrintTo(const ForeignCase &c, std::ostream *os) { *os << c.name; }

class UnfinishedForeign : public testing::TestWithParam<ForeignCase> {};

TEST_P(UnfinishedForeign, IsNoMarkerAndIsNotWrittenThrough)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const ForeignCase &c = GetParam();
    ASSERT_TRUE(FlashPatch().ok()) << FlashPatch().error();
    const std::string plant = "mkdir -p /var/lib /tmp/nobody && echo victim > /tmp/victim && " + c.plant +
                              " && chown -h -R 65534:65534 /tmp/nobody";
    const RunResult r = Play(Appliance(Model::EmmcWithVendor), RunUpdater("1", kUpdater, c.args), plant);
    EXPECT_EQ(Status(r, "1"), 0) << Dump(r);
    EXPECT_EQ(r.File("/tmp/victim"), "victim\n") << "nothing written through a link";
    for (const auto &[path, content] : r.files)
        EXPECT_NE(path.rfind("/tmp/nobody/update.unfinished", 0), 0u) << path << ": written into nobody's folder";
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
                             "' > /var/lib/vantupdate/update.unfinished && chown -R 65534:65534 /var/lib/vantupdate"},
        ForeignCase{.name = "link_to_nobodys_folder",
                    .plant = "ln -s /tmp/nobody /var/lib/vantupdate && chown -h 65534:65534 /var/lib/vantupdate"},
        ForeignCase{.name = "fifo_in_nobodys_folder",
                    .plant = "mkdir /var/lib/vantupdate && mkfifo /var/lib/vantupdate/update.unfinished && "
                             "chown -R 65534:65534 /var/lib/vantupdate"},
        ForeignCase{.name = "link_to_roots_file_in_nobodys_folder",
                    .plant = "mkdir /var/lib/vantupdate && ln -s /tmp/victim /var/lib/vantupdate/update.unfinished && "
                             "ln -s /tmp/victim /var/lib/vantupdate/.update.unfinished.tmp && "
                             "chown -h -R 65534:65534 /var/lib/vantupdate"},
        ForeignCase{.name = "nobodys_file_in_roots_folder",
                    .plant = "mkdir -m 700 /var/lib/vantupdate && printf '" + kMarkerText +
                             "' > /var/lib/vantupdate/update.unfinished && "
                             "chown 65534:65534 /var/lib/vantupdate/update.unfinished"},
        ForeignCase{.name = "old_place_in_tmp_group_update",
                    .plant = "mkdir /tmp/vantb@ckup && touch /tmp/vantb@ckup/update.unfinished && "
                             "chown -R 65534:65534 /tmp/vantb@ckup",
                    .args = "-g"},
        ForeignCase{.name = "old_place_on_the_volume",
                    .plant = "mkdir /volume1/vantb@ckup && touch /volume1/vantb@ckup/update.unfinished && "
                             "chown -R 65534:65534 /volume1/vantb@ckup"}),
    [](const testing::TestParamInfo<ForeignCase> &info) { return std::string(info.param.name); });

// A real marker: the first run is cut (killed) at its second copy onto the eMMC, after the
// marker, with the eMMC half installed. Then another run.
struct OverMarkerCase {
    const char *name;
    std::string provoke;
    std::string updater;  // the second run's program
    std::string args;     // its options
    int status;
};

void PrintTo(const OverMarkerCase &c, std::ostream *os) { *os << c.name; }

class UnfinishedOverMarker : public testing::TestWithParam<OverMarkerCase> {};

TEST_P(UnfinishedOverMarker, SamePatchFinishesAnythingElseIsRefused)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const OverMarkerCase &c = GetParam();
    ASSERT_TRUE(FlashPatch().ok()) << FlashPatch().error();
    ASSERT_TRUE(OtherPatch().ok()) << OtherPatch().error();
    Launch l = Appliance(Model::EmmcWithVendor);
    l.Tmpfs("/volume2", "64M").Copy(OtherPatch().dir(), "/volume1/other");
    const RunResult r = Play(l, RunUpdater("1") + RunUpdater("2", c.updater, c.args),
                             "cp -a /volume1/upd@te /volume1/again && echo 2 > /tmp/cut.at && " + c.provoke);
    ASSERT_TRUE(MarkerAt(r, "1")) << "the cut left the marker\n" << Dump(r);
    EXPECT_TRUE(Emmc(r, "1") != Emmc(r, "before")) << "the eMMC is in between";
    if (c.status == 0) {
        Completed(r, "2", true);
        EXPECT_TRUE(r.SyslogHas("err", "the same patch: the unfinished update is finished from its backup in "
                                       "/volume1/upd@te/b@ckup"))
            << Dump(r);
    } else {
        EXPECT_EQ(Status(r, "2"), c.status) << Dump(r);
        SameMedia(r, "2", "1");
        EXPECT_TRUE(MarkerAt(r, "2"));
        EXPECT_TRUE(r.Has("/volume1/upd@te/b@ckup/update.record")) << "the kept backups stay";
        EXPECT_NE(r.File("/tmp/update.message").find("The previous update did not finish"), std::string::npos)
            << Dump(r);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UnfinishedOverMarker,
    testing::Values(
        OverMarkerCase{
            .name = "same_patch_other_folder", .provoke = "true", .updater = "/volume1/again/updater", .status = 0},
        OverMarkerCase{.name = "same_patch_other_volume",
                       .provoke = "true",
                       .updater = kUpdater,
                       .args = "-v /volume2",
                       .status = 0},
        OverMarkerCase{.name = "group_update", .provoke = "true", .updater = kUpdater, .args = "-g", .status = 15},
        OverMarkerCase{.name = "another_patch", .provoke = "true", .updater = "/volume1/other/updater", .status = 15}),
    [](const testing::TestParamInfo<OverMarkerCase> &info) { return std::string(info.param.name); });

}  // namespace
