// Power cuts during an update run of the real `updater`, on the simulated appliance kernel, in
// one appliance root per case. The run is cut at every step of the whole run, through the
// staging to its end: right after each journaled flash request, sync, and rename, unlink,
// rmdir and mkdir on the volume, the marker's folder, /var/log, /tmp and the eMMC (mounted
// under /tmp), and inside the requests that take steps (CutPlaces); each case takes its share
// of the places. No boot medium changes in any run but while a marker stands.
// Every cut is judged by where it fell in the journal of the run it cut (PhaseAt): before that
// run's marker, while it stood, after its removal, or after the system was staged (its list
// synced). After each cut the box reboots (Reboot: what the cut left mounted unmounted, /tmp
// emptied, a completely staged system installed: exactly when the cut fell after the staging)
// and the same patch runs again. It ends 0 with its system staged, or 10 when the reboot
// installed its system (the version rule refuses the same build), and never 15 but when the
// kept backups fail their check against the record (then the refusal is right); the flash and
// every eMMC file are byte for byte those of its uncut run on the original box, the marker is
// gone, no "b@ckup" is left beside it, and "vantb@ckup" holds the copies of the files the
// update replaced: the old files', but when the cut fell after the marker's removal and before
// the staging, where the run after it updates a box already updated (AfterCut). The box
// reboots again and a newer patch runs (another build, other images of the same sizes): it must
// end 0 as its uncut run, with copies of the patch's files.
// At a spread of the cuts the same patch is skipped: the newer patch runs at once after the
// cut (putting the old boot media back first when the marker stands) and must end as its uncut
// run over what the cut left; that run is also cut at a spread of its own places, the box
// rebooted, and the newer patch run again is judged by where that second cut fell in the newer
// run's own journal, as above.
// The rollback sweeps cut a run whose write of rd.gz fails three times, so that the restore
// block's rollback runs; the runs after the cut run without the fault.
// Cuts that by themselves leave the flash without a boot loader or without a readable FIS
// directory are listed by their place; the kernel boots with its built-in table exactly when
// the cut left no directory. Each case prints its figures, and the places of its cuts that fell
// after a marker's removal.
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "powercut_util.h"

namespace {

using namespace powercut;

// What a cut left (after the reboot), kept to cut the newer patch's run after it.
constexpr const char *kCutCopy = "/sweep/cut";
// Every run journals its file-system steps, which are places to cut.
constexpr const char *kFileSteps = " --trap-files";

bool BootLoaderPresent(const std::string &flash, const std::string &original, const std::string &patchLoader)
{
    for (const Row &r : Directory(original.substr(kDirectoryAt, kDirectorySize))) {
        if (r.name == "RedBoot" && flash.compare(r.base, r.datalen, original, r.base, r.datalen) == 0)
            return true;
    }
    return !patchLoader.empty() && flash.compare(0, patchLoader.size(), patchLoader) == 0;
}

// What an update with the patch in patchDir leaves, judged without the updater: the directory
// names the six partitions inside the flash without overlap, each image of the patch lies at
// its partition's start with its length as the data length, the partitions the patch has no
// image for keep their bytes; the eMMC holds the patch's images, its old rd.gz and the patch's
// checksum lines of the three images (those that contain the partition name, as the install
// picks them). "" when it does.
std::string NotUpdated(const State &s, const State &original, bool emmc, const std::string &patchDir)
{
    if (!ReadableDirectory(s.flash))
        return "no readable FIS directory";
    std::vector<Row> rows = Directory(s.flash.substr(kDirectoryAt, kDirectorySize));
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.base < b.base; });
    for (size_t i = 0; i < rows.size(); ++i) {
        if (uint64_t{rows[i].base} + rows[i].size > s.flash.size())
            return rows[i].name + " leaves the flash";
        if (i > 0 && uint64_t{rows[i - 1].base} + rows[i - 1].size > rows[i].base)
            return rows[i - 1].name + " overlaps " + rows[i].name;
    }
    const std::vector<Row> oldRows = Directory(original.flash.substr(kDirectoryAt, kDirectorySize));
    const std::pair<const char *, const char *> images[] = {
        {"RedBoot.msys", "RedBoot"}, {"zImage", "zImage"}, {"rd.bin", "rd.gz"}, {"vendor", "vendor"}};
    for (const Row &r : rows) {
        std::string image;
        for (const auto &[file, part] : images) {
            if (r.name == part)
                image = approot::ReadFile(patchDir + "/" + file);
        }
        if (!image.empty()) {
            if (r.datalen != image.size() || s.flash.compare(r.base, image.size(), image) != 0)
                return r.name + " does not hold the patch's image";
        } else if (r.name != "FIS Directory") {
            for (const Row &o : oldRows) {
                if (o.name == r.name && (o.base != r.base || o.size != r.size ||
                                         s.flash.compare(r.base, r.size, original.flash, o.base, o.size) != 0))
                    return r.name + " changed";
            }
        }
    }
    if (!emmc)
        return "";
    const std::string list = approot::ReadFile(patchDir + "/checksum.vant");
    std::string picked;
    for (const char *part : {"zImage", "rd.gz", "vendor"}) {
        const std::regex pattern(part, std::regex::icase);
        for (const std::string &line : Lines(list)) {
            if (!line.empty() && std::regex_search(line, pattern))
                picked += line + "\n";
        }
    }
    Files expected = original.emmc;
    for (const char *file : {"zImage", "rd.bin", "vendor"})
        expected[file] = approot::ReadFile(patchDir + "/" + file);
    expected["checksum.vant"] = picked;
    return s.emmc == expected ? "" : "eMMC files:" + FilesDifference(expected, s.emmc);
}

// The value of a "key<TAB>value" line of a text ("" when there is none).
std::string Field(const std::string &text, const std::string &key)
{
    for (const std::string &line : Lines(text)) {
        if (line.rfind(key + "\t", 0) == 0)
            return line.substr(key.size() + 1);
    }
    return "";
}

// Why the kept backups of the marker fail their check against the record, checked with
// sha256sum ("" when they pass): the only case in which a run may refuse with 15.
std::string KeptBackupsFail()
{
    const std::string marker = approot::ReadFile(kMarker);
    if (marker.empty())
        return "";
    const std::string record = approot::ReadFile(Field(marker, "record"));
    if (record.empty())
        return "the record cannot be read";
    const std::string folders[] = {Field(marker, "flash_backup"), Field(marker, "emmc_backup")};
    std::string why;
    const std::regex kept("(dump|emmc_copy)\t([^\t]+)\t[0-9]+\t([0-9a-f]{64})");
    for (const std::string &line : Lines(record)) {
        std::smatch m;
        if (!std::regex_match(line, m, kept))
            continue;
        const std::string file = folders[m[1] == "dump" ? 0 : 1] + "/" + m[2].str();
        const approot::Captured sum = Sh("sha256sum < '" + file + "'");
        if (sum.status != 0 || sum.out.substr(0, 64) != m[3].str())
            why += " " + file;
    }
    return why.empty() ? "" : "kept backups that fail their check:" + why;
}

// Why a run's result is not the expected one ("" when it is): its status, the flash and the
// eMMC files byte for byte those of the patch's uncut run on the original box (target), no
// marker, no "b@ckup" beside it, and (when given) "vantb@ckup" holding exactly these copies.
std::string NotTheResult(int status, int expected, const State &after, const State &target, bool emmc,
                         const Files *copies = nullptr)
{
    if (status != expected)
        return "status " + std::to_string(status) + ", not " + std::to_string(expected);
    std::string why;
    if (after.flash != target.flash)
        why += "; the flash differs from its uncut result at " + FirstDifference(after.flash, target.flash);
    if (emmc && after.emmc != target.emmc)
        why += "; the eMMC files differ from its uncut result:" + FilesDifference(target.emmc, after.emmc);
    if (after.marker)
        why += "; the marker stands";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(kFlashBackup, ec)))
        why += std::string("; ") + kFlashBackup + " is left, holding" + FilesDifference({}, after.flashBackup);
    if (copies != nullptr && after.bootBackup != *copies)
        why += std::string("; ") + kBootBackup + " does not hold the copies of the files the update replaced:" +
               FilesDifference(*copies, after.bootBackup);
    return why.empty() ? "" : std::to_string(status) + why;
}

// The journal's lines of the marker's writing (its rename into place) and removal, and of the
// staged list's sync.
constexpr const char *kMarkerWritten = "^- RENAME from=\\S+ to=/var/lib/vantupdate/update\\.unfinished -> 0$";
constexpr const char *kMarkerRemoved = "^- UNLINK path=/var/lib/vantupdate/update\\.unfinished -> 0$";
constexpr const char *kListSynced = "^file FSYNC path=/volume1/checksum\\.vant -> 0$";

// Where a cut fell in its run, read from that run's own journal.
enum class Phase {
    Before,   // before the run's own marker: its update has changed no boot medium yet
    Between,  // the run's own marker stands: the boot media are between the old and the new
    Settled,  // its marker removed again: the media updated (or put back by its rollback), nothing staged
    Staged,   // its system archive and list synced on the volume: the next boot installs the system
};

const char *Name(Phase p)
{
    switch (p) {
    case Phase::Before: return "before its marker";
    case Phase::Between: return "while its marker stood";
    case Phase::Settled: return "after its marker's removal, nothing staged";
    case Phase::Staged: return "after its system was staged";
    }
    return "?";
}

// Whether request k (from 1) of a run was done when the run was cut at place ("K" right after
// request K, "K:S" inside it).
bool DoneAt(size_t k, const std::string &place)
{
    const size_t at = std::stoul(place);
    return place.find(':') == std::string::npos ? k <= at : k < at;
}

Phase PhaseAt(const std::string &place, const std::vector<std::string> &requests)
{
    static const std::regex written(kMarkerWritten), removed(kMarkerRemoved), list(kListSynced);
    // A marker an earlier run left, and its removal by this run's put-back, come before its own.
    bool own = false, stands = false, staged = false;
    for (size_t k = 1; k <= requests.size() && DoneAt(k, place); ++k) {
        if (std::regex_match(requests[k - 1], written))
            own = stands = true;
        else if (own && std::regex_match(requests[k - 1], removed))
            stands = false;
        else if (own && std::regex_match(requests[k - 1], list))
            staged = true;
    }
    return !own ? Phase::Before : stands ? Phase::Between : staged ? Phase::Staged : Phase::Settled;
}

// The requests of a run that change a boot medium while no marker stands (" none" when there is
// none): a flash erase, write or directory entry, or a file of the eMMC boot partition made
// durable, renamed or removed. markerBefore: an earlier run's marker stood when it began.
std::string ChangesWithoutMarker(const std::vector<std::string> &requests, bool markerBefore)
{
    static const std::regex change(
        "^mtd[0-9]+ (MEMERASE|WRITE|FISENTRY) |"
        "^\\S+ (FSYNC|RENAME|UNLINK) (path|from)=/tmp/updater\\.[^/ ]+/bootmnt/\\S+ .*-> 0$");
    static const std::regex written(kMarkerWritten), removed(kMarkerRemoved);
    bool stands = markerBefore;
    std::string out;
    for (size_t k = 1; k <= requests.size(); ++k) {
        const std::string &r = requests[k - 1];
        if (std::regex_match(r, written))
            stands = true;
        else if (std::regex_match(r, removed))
            stands = false;
        else if (!stands && std::regex_search(r, change))
            out.append(" ").append(std::to_string(k)).append(" (").append(r).append(")");
    }
    return out.empty() ? " none" : out;
}

// What the run of a patch after a cut of that patch's own run must end with, by where the cut
// fell: when the reboot installed its system, the version rule refuses the build and the copies
// stay those the cut run made of the files it replaced (base); after its marker's removal, an
// update of a box already updated keeps copies of the files the cut run left (settled); else
// the update is finished, or done anew over the same files, with copies of base.
struct Expected {
    int status;
    const Files *copies;
};

Expected AfterCut(Phase phase, const Files &base, const Files &settled)
{
    switch (phase) {
    case Phase::Staged: return {UPDT_ERR_BUILD_NOT_NEWER, &base};
    case Phase::Settled: return {UPDT_OK, &settled};
    default: return {UPDT_OK, &base};
    }
}

// Whether a system is staged on the volume: an archive and its list.
bool Staged()
{
    for (const char *name : kStagedArchives) {
        if (approot::Exists(std::string("/volume1/") + name) && ListedArchive(name))
            return true;
    }
    return false;
}

// Whether a request is a file-system step on the places that are cut: the volume, the marker's
// folder, /var/log, /tmp (the eMMC is mounted below it).
bool FileStep(const std::string &request)
{
    static const std::regex any("^- (RENAME|UNLINK|RMDIR|MKDIR) ");
    return std::regex_search(request, any);
}
bool CutFileStep(const std::string &request)
{
    static const std::regex cut(
        "^- (RENAME|UNLINK|RMDIR|MKDIR) (path|from)=(/volume1|/var/lib/vantupdate|/var/log|/tmp)[/ ]");
    return std::regex_search(request, cut);
}

// The places of a run to cut, from the simulated kernel's list ("K" right after request K,
// "K:S" inside it after S of its steps): after every request but the file-system steps
// elsewhere than on the places that are cut; inside every request other than a write after its
// first and after its last step (an erase of several blocks done in part, the directory's block
// erased but not yet written); inside a write after its first step, for the first and the last
// write of each series of writes to one device (a partition written in part at its start and at
// its end). The steps between behave as their neighbours.
std::vector<std::string> CutPlaces(const std::vector<std::string> &cuts, const std::vector<std::string> &requests)
{
    auto write = [&](size_t k) {
        return k >= 1 && k <= requests.size() && requests[k - 1].find(" WRITE ") != std::string::npos;
    };
    auto device = [&](size_t k) { return requests[k - 1].substr(0, requests[k - 1].find(' ')); };
    // The last step of each request: the place before the next request's (or the end).
    std::map<size_t, std::string> lastStep;
    for (const std::string &place : cuts) {
        if (place.find(':') != std::string::npos)
            lastStep[std::stoul(place)] = place;
    }
    std::vector<std::string> out;
    for (const std::string &place : cuts) {
        const size_t colon = place.find(':');
        const size_t k = std::stoul(place);
        const bool firstStep = colon != std::string::npos && place.substr(colon + 1) == "1";
        if (k > requests.size() || (FileStep(requests[k - 1]) && !CutFileStep(requests[k - 1]))) {
            continue;
        } else if (colon == std::string::npos) {
            out.push_back(place);
        } else if (!write(k)) {
            if (firstStep || lastStep[k] == place)
                out.push_back(place);
        } else if (firstStep &&
                   (!write(k - 1) || device(k - 1) != device(k) || !write(k + 1) || device(k + 1) != device(k))) {
            out.push_back(place);
        }
    }
    return out;
}

// Requests of a run whose place right after them is not among the places to cut.
std::string UncutRequests(const std::vector<std::string> &requests, const std::vector<std::string> &places,
                          const std::string &pattern)
{
    const std::regex re(pattern);
    std::string missing;
    for (size_t k = 1; k <= requests.size(); ++k) {
        if (std::regex_search(requests[k - 1], re) &&
            std::find(places.begin(), places.end(), std::to_string(k)) == places.end())
            missing.append(" ").append(std::to_string(k));
    }
    return missing;
}

size_t Count(const std::vector<std::string> &requests, const std::string &pattern)
{
    const std::regex re(pattern);
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                             [&](const std::string &r) { return std::regex_search(r, re); }));
}

// "place (request ...)"
std::string Where(const std::string &place, const std::vector<std::string> &requests)
{
    return place + " (request " + requests[std::stoul(place) - 1] + ")";
}

// The appliance whose runs are cut, kept as a cut left it, and judged.
class CutAppliance : public Appliance {
  protected:
    // The uncut update of each patch on the original box.
    void UpdateUncut()
    {
        const bool emmc = sweep().emmc;
        ASSERT_EQ(Run(kFileSteps), UPDT_OK);
        uncut_ = Capture(emmc);
        ASSERT_EQ(NotUpdated(uncut_, original_, emmc, kPatchDir), "") << "the uncut update";
        ASSERT_TRUE(Staged()) << "the uncut update stages the system";
        ASSERT_EQ(CopiesOf(original_.emmc), uncut_.bootBackup) << "the uncut update keeps copies of the old files";
        ASSERT_EQ(Reboot(), 0) << "the reboot installs the staged system";
        EXPECT_EQ(Run(kFileSteps), UPDT_ERR_BUILD_NOT_NEWER) << "the same build once installed";
        Restore();
        ASSERT_EQ(Run(kFileSteps, {kNewerUpdater}), UPDT_OK);
        newer_ = Capture(emmc);
        ASSERT_EQ(NotUpdated(newer_, original_, emmc, kNewerDir), "") << "the newer patch's uncut update";
        const Files copies = CopiesOf(original_.emmc);
        ASSERT_EQ(NotTheResult(0, 0, newer_, newer_, emmc, &copies), "") << "the newer patch's uncut update";
        ASSERT_TRUE(newer_.flash != uncut_.flash) << "the newer patch's images differ";
        Restore();
    }

    // What "vantb@ckup" holds after an update of this box whose eMMC files were base: the
    // copies of the files the update may change (an MTD-only box's folder stays as it was).
    Files CopiesOf(const Files &base) const
    {
        if (!sweep().emmc)
            return original_.bootBackup;
        Files out;
        for (const char *name : kBackedUpNames) {
            const auto it = base.find(name);
            if (it != base.end())
                out[name] = it->second;
        }
        return out;
    }

    // Keeps the flash, the volume, the marker's folder, the system's VERSION and the eMMC boot
    // partition as a cut (and the reboot after it) left them.
    void KeepCut()
    {
        UnmountBoot();
        ASSERT_EQ(Sh(std::string("rm -rf ") + kCutCopy + " && mkdir " + kCutCopy + " && cp " + kFlash + " " + kCutCopy +
                     "/flash.img && cp -a /volume1 " + kCutCopy + "/volume && cp " + kVersion + " " + kCutCopy +
                     "/VERSION && if [ -e " + kMarkerDir + " ]; then cp -a " + kMarkerDir + " " + kCutCopy +
                     "/marker; fi" +
                     (sweep().emmc ? std::string(" && dd if=") + kEmmcDevice + " of=" + kCutCopy +
                                         "/sda4.img bs=1M iflag=direct 2>/dev/null"
                                   : std::string()))
                      .status,
                  0);
    }

    // The appliance as KeepCut kept it.
    void BackToCut()
    {
        UnmountBoot();
        ASSERT_EQ(Sh(std::string("rm -rf /volume1/* ") + kMarkerDir + " && " + EmptyTmp() + " && cp -a " + kCutCopy +
                     "/volume/. /volume1/ && cp " + kCutCopy + "/flash.img " + kFlash + " && cp " + kCutCopy +
                     "/VERSION " + kVersion + " && if [ -e " + kCutCopy + "/marker ]; then cp -a " + kCutCopy +
                     "/marker " + kMarkerDir + "; fi" +
                     (sweep().emmc ? std::string(" && dd if=") + kCutCopy + "/sda4.img of=" + kEmmcDevice +
                                         " bs=1M oflag=direct conv=notrunc,fsync 2>/dev/null && blockdev --flushbufs " +
                                         kEmmcDevice
                                   : std::string()))
                      .status,
                  0);
    }

    State uncut_;  // the patch's uncut update on the original box
    State newer_;  // the newer patch's
};

class UpdatePowerCut : public CutAppliance, public testing::WithParamInterface<std::pair<int, int>> {
  protected:
    const Sweep &sweep() const override { return kSweeps[GetParam().first]; }
};

// Counts of one kind of cut.
struct Tally {
    int cuts = 0;
    int finished = 0;        // the same patch ended 0
    int versionRefused = 0;  // the same patch ended 10 after the reboot installed its system
    int putBack = 0;         // the newer patch ran over a standing marker and ended as uncut
    int refused = 0;         // a run ended 15, its kept backups failing their check
    int newer = 0;           // the newer patch ended as uncut
    int phases[4] = {};      // the cuts by where they fell in their run (Phase)
    std::string completed;   // the places that fell after the run's marker's removal

    void Count(Phase phase, const std::string &place, const std::vector<std::string> &requests)
    {
        ++phases[static_cast<int>(phase)];
        if (phase == Phase::Settled || phase == Phase::Staged)
            completed.append("\n    ").append(Where(place, requests)).append(": ").append(Name(phase));
    }
};

// First cuts of a case after which the newer patch runs at once, and the places of each of those
// runs that are cut.
constexpr size_t kNewerAtOncePerCase = 2;
constexpr size_t kNewerCutsPerRun = 3;
// The share of each case's places that is cut: every VANT_SWEEP_STRIDE-th one (set by the
// build, tests/updater/CMakeLists.txt).
constexpr size_t kPlaceStride = VANT_SWEEP_STRIDE;

TEST_P(UpdatePowerCut, EveryCutIsFinishedAndANewerPatchUpdatesAfterIt)
{
    const Sweep &s = sweep();
    const int chunk = GetParam().second;

    // The uncut update of each patch on the original box, and the uncut run of the sweep (with
    // its fault) whose places are cut.
    UpdateUncut();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(Run(std::string(s.fault) + kFileSteps), s.status);
    const std::vector<std::string> requests = Lines(approot::ReadFile(kJournal));
    const std::vector<std::string> places = CutPlaces(Lines(approot::ReadFile(kCuts)), requests);
    ASSERT_GT(requests.size(), 100u);
    ASSERT_GT(places.size(), requests.size() / 2);
    // Every step that makes something durable or moves it is a place to cut: each sync, and
    // each rename, unlink, rmdir and mkdir on the volume, the marker's folder, /var/log, /tmp.
    EXPECT_EQ(UncutRequests(requests, places, " (FSYNC|SYNCFS|FDATASYNC|SYNC) "), "");
    EXPECT_EQ(UncutRequests(requests, places,
                            "^- (RENAME|UNLINK|RMDIR|MKDIR) (path|from)=(/volume1|/var/lib/vantupdate|/var/log|/tmp)/"),
              "");
    EXPECT_GE(Count(requests, "FSYNC path=/var/lib/vantupdate/[^/ ]+ "), 1u) << "the marker";
    EXPECT_GE(Count(requests, "FSYNC path=/var/lib/vantupdate "), 1u) << "the marker's folder";
    EXPECT_GE(Count(requests, "FSYNC path=/var/lib/vantupdate/b@ckup/"), 1u) << "the record";
    EXPECT_GE(Count(requests, "SYNCFS path=/var/lib/vantupdate/b@ckup "), 1u) << "the dumps";
    EXPECT_GE(Count(requests, "UNLINK path=/var/lib/vantupdate/update\\.unfinished "), 1u) << "the marker's removal";
    EXPECT_GE(Count(requests, "RMDIR path=/var/lib/vantupdate/b@ckup "), 1u) << "the dumps' folder removed";
    // No boot medium changes but under a marker.
    EXPECT_EQ(ChangesWithoutMarker(requests, false), " none");
    if (s.emmc) {
        for (const auto &[name, content] : OldEmmc())
            EXPECT_GE(Count(requests, "FSYNC path=/volume1/vantb@ckup/" + name + " "), 1u) << name;
        // The images one by one; the partition's checksum list with the whole system.
        for (const char *name : {"zImage", "rd.bin", "vendor"})
            EXPECT_GE(Count(requests, std::string("FSYNC path=/tmp/updater\\.[^/ ]+/bootmnt/") + name + " "), 1u)
                << name;
        EXPECT_GE(Count(requests, "- SYNC "), 1u);
    }
    if (s.status == UPDT_OK) {
        // The staged system is on the disk before the backups go: the archive's bytes, its
        // list, their names; the names of the files moved after it too.
        const size_t archive = FindRequest(requests, "^file FSYNC path=/volume1/VantUpgrade\\.tar(\\.gz)? -> 0$");
        const size_t list = FindRequest(requests, kListSynced, false, archive);
        const size_t names = FindRequest(requests, "^folder FSYNC path=/volume1 -> 0$", false, list);
        const size_t moved =
            FindRequest(requests, "^- RENAME from=\\S+ to=/volume1/VantUpgradePackages ", false, names);
        const size_t movedNames = FindRequest(requests, "^folder FSYNC path=/volume1 -> 0$", false, moved);
        const size_t backups = FindRequest(requests, "^- UNLINK path=/var/lib/vantupdate/b@ckup/", false, list);
        EXPECT_TRUE(archive > 0 && list > archive && names > list && moved > names && movedNames > moved &&
                    backups > movedNames)
            << "archive " << archive << ", list " << list << ", names " << names << ", packages moved " << moved
            << ", their names " << movedNames << ", backups removed " << backups;
    } else {
        const State failed = Capture(s.emmc);
        EXPECT_TRUE(failed.flash == original_.flash) << "the rollback restores the flash";
        EXPECT_TRUE(failed.emmc == original_.emmc)
            << "the restore block restores the eMMC files:" << FilesDifference(original_.emmc, failed.emmc);
        EXPECT_FALSE(failed.marker) << "the marker goes after a complete rollback";
    }
    // The copies an update keeps of the old files, of the patch's files (an update after the
    // patch's), and of what the cut run leaves once its marker is gone (the patch's files, or
    // the old ones after its rollback).
    const Files oldCopies = CopiesOf(original_.emmc);
    const Files patchCopies = CopiesOf(uncut_.emmc);
    const Files &settledCopies = s.status == UPDT_OK ? patchCopies : oldCopies;

    // This case's own places are chunk, chunk + step, ... (step: the cases times the stride);
    // after every m-th of them (at an offset of the case's own, so that the cases together
    // spread them over the run) the newer patch also runs at once, and is cut.
    const size_t step = static_cast<size_t>(s.chunks) * kPlaceStride;
    const size_t own = (places.size() - static_cast<size_t>(chunk) + step - 1) / step;
    const size_t every = std::max<size_t>(1, own / kNewerAtOncePerCase);
    const size_t offset = static_cast<size_t>(chunk) * every / static_cast<size_t>(s.chunks);

    Tally first, atOnce, second;
    int inside = 0, fileSteps = 0;
    std::string noBootLoader, noDirectoryPlaces;
    for (size_t i = static_cast<size_t>(chunk), m = 0; i < places.size(); i += step, ++m) {
        const std::string &place = places[i];
        const Phase phase = PhaseAt(place, requests);
        const std::string where = "cut at " + Where(place, requests) + ", " + Name(phase);
        first.Count(phase, place, requests);
        Restore();
        inside += place.find(':') != std::string::npos;
        fileSteps += FileStep(requests[std::stoul(place) - 1]);
        EXPECT_EQ(Run(std::string(s.fault) + kFileSteps + " --cut " + place), kCutStatus) << where;
        const State cut = Capture(s.emmc);
        if (!BootLoaderPresent(cut.flash, original_.flash, patchLoader_))
            noBootLoader += " " + place;
        const bool directory = ReadableDirectory(cut.flash);
        if (!directory)
            noDirectoryPlaces += " " + place;
        const int installed = Reboot();
        EXPECT_EQ(installed == 0, phase == Phase::Staged)
            << where << ": the reboot installs the system exactly when the cut fell after its list was synced";
        const bool twice = m % every == offset;
        if (twice)
            KeepCut();

        // The same patch.
        ++first.cuts;
        const approot::Captured same = RunCapturing(std::string("--reboot") + kFileSteps);
        EXPECT_EQ(same.err.find(kBuiltInTable) != std::string::npos, !directory)
            << where
            << ": the kernel takes its built-in table exactly when the cut left no directory; it said: " << same.err;
        const std::string sameWhy = KeptBackupsFail();
        const Expected expected = AfterCut(phase, oldCopies, settledCopies);
        const std::string notSame =
            NotTheResult(same.status, expected.status, Capture(s.emmc), uncut_, s.emmc, expected.copies);
        const bool refused = same.status == UPDT_ERR_BACKUP && !sameWhy.empty();
        if (notSame.empty() && (expected.status != UPDT_OK || Staged())) {
            ++(expected.status == UPDT_OK ? first.finished : first.versionRefused);
        } else if (refused) {
            ++first.refused;
        } else {
            ADD_FAILURE() << where << "\n  the same patch after the reboot ("
                          << (installed == 0 ? "its system installed" : "nothing installed")
                          << ") does not end as its uncut run"
                          << (notSame.empty() ? " with its system staged" : ": " + notSame)
                          << (same.status == UPDT_ERR_BACKUP ? ", refused although its kept backups pass their check"
                                                             : "")
                          << "; progress " << approot::ReadFile("/tmp/update.progress");
        }

        // The newer patch after the next reboot: an update of the patch's files.
        Reboot();
        const int newerStatus = Run(std::string("--reboot") + kFileSteps, {kNewerUpdater});
        const std::string newerWhy =
            NotTheResult(newerStatus, UPDT_OK, Capture(s.emmc), newer_, s.emmc, refused ? nullptr : &patchCopies);
        if (newerWhy.empty())
            ++first.newer;
        else
            ADD_FAILURE() << where << "\n  the same patch ended " << same.status
                          << "; the newer patch after it does not end as uncut: " << newerWhy;
        if (!twice)
            continue;

        // The newer patch at once after the cut, uncut, then cut at a spread of its own places.
        // It updates what the cut run left once a marker of that run is put back.
        const Files &base = phase == Phase::Settled || phase == Phase::Staged ? settledCopies : oldCopies;
        ++atOnce.cuts;
        BackToCut();
        const int direct = Run(std::string("--reboot") + kFileSteps, {kNewerUpdater});
        const std::string directWhy = NotTheResult(direct, UPDT_OK, Capture(s.emmc), newer_, s.emmc, &base);
        const std::vector<std::string> newerRequests = Lines(approot::ReadFile(kJournal));
        EXPECT_EQ(ChangesWithoutMarker(newerRequests, cut.marker), " none") << where << ", the newer patch at once";
        if (directWhy.empty()) {
            ++atOnce.newer;
            atOnce.putBack += cut.marker;
        } else if (direct == UPDT_ERR_BACKUP && !KeptBackupsFail().empty()) {
            ++atOnce.refused;
        } else {
            ADD_FAILURE() << where << (cut.marker ? " (the marker standing)" : "")
                          << "\n  the newer patch run at once does not end as uncut: " << directWhy;
        }
        const Files newerCopies = CopiesOf(newer_.emmc);
        const std::vector<std::string> newerPlaces = CutPlaces(Lines(approot::ReadFile(kCuts)), newerRequests);
        for (size_t k = 0; k < kNewerCutsPerRun && !newerPlaces.empty(); ++k) {
            const std::string &again =
                newerPlaces[((2 * k + 1) * newerPlaces.size() / (2 * kNewerCutsPerRun) + m) % newerPlaces.size()];
            // Judged by where this cut fell in the newer patch's own run.
            const Phase secondPhase = PhaseAt(again, newerRequests);
            const std::string twiceWhere = where + ", the newer patch run at once cut at " +
                                           Where(again, newerRequests) + ", " + Name(secondPhase);
            ++second.cuts;
            second.Count(secondPhase, again, newerRequests);
            BackToCut();
            EXPECT_EQ(Run(std::string("--reboot") + kFileSteps + " --cut " + again, {kNewerUpdater}), kCutStatus)
                << twiceWhere;
            const bool marker = Capture(s.emmc).marker;
            EXPECT_EQ(Reboot() == 1, secondPhase == Phase::Staged)
                << twiceWhere << ": the reboot installs the system exactly when the cut fell after its list was synced";
            const int third = Run(std::string("--reboot") + kFileSteps, {kNewerUpdater});
            const Expected after = AfterCut(secondPhase, base, newerCopies);
            const std::string thirdWhy =
                NotTheResult(third, after.status, Capture(s.emmc), newer_, s.emmc, after.copies);
            if (thirdWhy.empty()) {
                ++second.newer;
                second.putBack += marker;
            } else if (third == UPDT_ERR_BACKUP && !KeptBackupsFail().empty()) {
                ++second.refused;
            } else {
                ADD_FAILURE() << twiceWhere << "\n  the newer patch run after it does not end as uncut: " << thirdWhy;
            }
        }
    }
    printf("%s chunk %d of %d: %zu requests, %zu places to cut; cuts %d (%d inside a request, %d after a "
           "file-system step)\n",
           s.name, chunk, s.chunks, requests.size(), places.size(), first.cuts, inside, fileSteps);
    printf("  same patch after the cut: finished (0) %d, refused by the version rule after the install (10) %d, "
           "refused (15, kept backups failing) %d; newer patch after it as uncut %d\n",
           first.finished, first.versionRefused, first.refused, first.newer);
    printf("  newer patch at once after the cut: %d runs, as uncut %d (putting back %d), refused %d\n", atOnce.cuts,
           atOnce.newer, atOnce.putBack, atOnce.refused);
    printf("  those runs cut again: %d cuts, the next run as uncut %d (over a standing marker %d), refused %d\n",
           second.cuts, second.newer, second.putBack, second.refused);
    for (const Tally *t : {&first, &second}) {
        printf("  %s: before the marker %d, while it stood %d, after its removal %d, after the staging %d\n",
               t == &first ? "cuts by where they fell" : "second cuts by where they fell in the newer run",
               t->phases[0], t->phases[1], t->phases[2], t->phases[3]);
    }
    printf("  second cuts after the newer run's marker's removal:%s\n",
           second.completed.empty() ? " none" : second.completed.c_str());
    printf("  no boot loader:%s\n  no directory:%s\n", noBootLoader.empty() ? " none" : noBootLoader.c_str(),
           noDirectoryPlaces.empty() ? " none" : noDirectoryPlaces.c_str());
}

// The judge of a second cut. The patch's run is cut inside its flash write; the newer patch run
// at once puts the old boot media back and updates them; that run is cut at places of its own
// and the newer patch runs again. Each second cut is judged by where it fell in the newer run's
// own journal, whatever the first cut was: before its marker (the put-back's removal of the
// first marker) and inside its flash write the update is finished over the old files; at its
// marker's removal the box is already updated and the run after it updates it again, keeping
// copies of the updated files; during the removal of its backups its system is staged, the
// reboot installs it and the version rule refuses the build. Each result also fails the
// reading of a place that expects another end.
class SecondCutJudge : public CutAppliance {
  protected:
    const Sweep &sweep() const override { return kSweeps[0]; }
};

TEST_F(SecondCutJudge, WhereTheSecondCutFellInItsOwnRunDecidesTheEnd)
{
    UpdateUncut();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(Run(kFileSteps), UPDT_OK);
    const std::vector<std::string> requests = Lines(approot::ReadFile(kJournal));
    const size_t write = FindRequest(requests, "^mtd[0-9]+ WRITE ");
    ASSERT_GT(write, 0u);
    const std::string firstCut = std::to_string(write) + ":1";
    ASSERT_EQ(PhaseAt(firstCut, requests), Phase::Between);
    Restore();
    ASSERT_EQ(Run(std::string(kFileSteps) + " --cut " + firstCut), kCutStatus);
    ASSERT_EQ(Reboot(), -1);
    ASSERT_TRUE(approot::Exists(kMarker)) << "the first cut left the marker";
    KeepCut();
    ASSERT_EQ(Run(std::string("--reboot") + kFileSteps, {kNewerUpdater}), UPDT_OK);
    const std::vector<std::string> newerRequests = Lines(approot::ReadFile(kJournal));
    const std::vector<std::string> newerPlaces = CutPlaces(Lines(approot::ReadFile(kCuts)), newerRequests);

    const size_t written = FindRequest(newerRequests, kMarkerWritten);
    const size_t putBack = FindRequest(newerRequests, kMarkerRemoved);
    const size_t removed = FindRequest(newerRequests, kMarkerRemoved, false, written);
    const size_t backups = FindRequest(newerRequests, "^- UNLINK path=/var/lib/vantupdate/b@ckup/", false, removed);
    const size_t flash = FindRequest(newerRequests, "^mtd[0-9]+ WRITE ", false, written);
    ASSERT_TRUE(putBack > 0 && putBack < written && written < flash && flash < removed && removed < backups)
        << putBack << " " << written << " " << flash << " " << removed << " " << backups;

    const Files oldCopies = CopiesOf(original_.emmc);
    const Files newerCopies = CopiesOf(newer_.emmc);
    ASSERT_NE(oldCopies, newerCopies);
    const struct {
        const char *name;
        std::string place;
        Phase phase;
    } cases[] = {
        {"at the put-back's removal of the first run's marker", std::to_string(putBack), Phase::Before},
        {"inside its flash write", std::to_string(flash) + ":1", Phase::Between},
        {"at its marker's removal", std::to_string(removed), Phase::Settled},
        {"during the removal of its backups", std::to_string(backups), Phase::Staged},
    };
    for (const auto &c : cases) {
        const std::string where = std::string("the newer run cut ") + c.name + ", " + Where(c.place, newerRequests);
        EXPECT_NE(std::find(newerPlaces.begin(), newerPlaces.end(), c.place), newerPlaces.end()) << where;
        EXPECT_EQ(PhaseAt(c.place, newerRequests), c.phase) << where << ": " << Name(PhaseAt(c.place, newerRequests));
        BackToCut();
        ASSERT_EQ(Run(std::string("--reboot") + kFileSteps + " --cut " + c.place, {kNewerUpdater}), kCutStatus)
            << where;
        EXPECT_EQ(approot::Exists(kMarker), c.phase == Phase::Between) << where;
        EXPECT_EQ(Reboot() == 1, c.phase == Phase::Staged) << where;
        const int third = Run(std::string("--reboot") + kFileSteps, {kNewerUpdater});
        const State after = Capture(true);
        const Expected expected = AfterCut(c.phase, oldCopies, newerCopies);
        EXPECT_EQ(NotTheResult(third, expected.status, after, newer_, true, expected.copies), "") << where;
        for (const Phase other : {Phase::Between, Phase::Settled, Phase::Staged}) {
            const Expected wrong = AfterCut(other, oldCopies, newerCopies);
            if (wrong.status != expected.status || *wrong.copies != *expected.copies) {
                EXPECT_NE(NotTheResult(third, wrong.status, after, newer_, true, wrong.copies), "")
                    << where << ", read as a cut " << Name(other);
            }
        }
    }
}

std::vector<std::pair<int, int>> AllChunks()
{
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < static_cast<int>(std::size(kSweeps)); ++i) {
        for (int c = 0; c < kSweeps[i].chunks; ++c)
            out.push_back({i, c});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sweeps, UpdatePowerCut, testing::ValuesIn(AllChunks()),
                         [](const testing::TestParamInfo<std::pair<int, int>> &p) {
                             return std::string(kSweeps[p.param.first].name) + "Chunk" + std::to_string(p.param.second);
                         });

}  // namespace
