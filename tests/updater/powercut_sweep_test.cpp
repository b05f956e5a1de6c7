// Power cuts during an update run of the real `updater`, on the simulated appliance kernel, in
// one appliance root per case. The run is cut right after each of its journaled requests (the
// flash requests, and the syncs of every eMMC copy, dump folder, installed image, record and
// marker), and inside the requests that take steps (CutPlaces), each case taking its share of
// the places; the appliance is rebooted (flash locked, /tmp emptied, the eMMC boot partition
// unmounted) and the same patch is run again. The rerun finishes the update: it ends with 0,
// the whole flash image and every file of the eMMC boot partition are byte for byte those of
// an uncut run (itself checked against the patch, NotUpdated), the marker is gone and "b@ckup"
// is removed as after an uncut run. Only where the cut left no readable FIS directory may the
// rerun instead refuse with 15 ("P:-15:", an "extramsg" saying the previous update did not
// finish), changing nothing (flash, eMMC files, "b@ckup" and "vantb@ckup" as the cut left
// them, the marker standing), with backups that rebuild the old flash and eMMC files: the
// dumps of "b@ckup" written at the extents of the dumped FIS directory, the copies of
// "vantb@ckup" put back and the images the patch added removed.
// At a spread of the cuts the rerun is cut too, at a spread of its own places, and a third run
// must finish the update in the same way.
// The rollback sweeps cut a run whose write of rd.gz fails three times, so that the restore
// block's rollback runs; their reruns run without the fault and must end as an uncut update.
// Cuts that by themselves leave the flash without a boot loader or without a readable FIS
// directory are listed by their place. A cut between the erase of the directory's block and
// its write leaves no directory: the kernel then boots with the partitions of its built-in
// table (and says so), and only then. Each case prints its numbers: cuts tried, byte-exact
// finishes, refusals (torn directory only), and the same for the cuts of a rerun.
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

// What a cut left, kept to cut its rerun again (outside /tmp and the volume).
constexpr const char *kCutCopy = "/sweep/cut";

bool BootLoaderPresent(const std::string &flash, const std::string &original, const std::string &patchLoader)
{
    for (const Row &r : Directory(original.substr(kDirectoryAt, kDirectorySize))) {
        if (r.name == "RedBoot" && flash.compare(r.base, r.datalen, original, r.base, r.datalen) == 0)
            return true;
    }
    return !patchLoader.empty() && flash.compare(0, patchLoader.size(), patchLoader) == 0;
}

// The flash with every dump of "b@ckup" written at its extent in the dumped directory; empty
// when a dump is missing or its size is not its partition's.
std::string RebuiltFlash(const State &s)
{
    const auto dir = s.flashBackup.find("mtd_FIS Directory");
    if (dir == s.flashBackup.end())
        return "";
    std::string flash = s.flash;
    const std::vector<Row> rows = Directory(dir->second);
    if (rows.empty())
        return "";
    for (const Row &r : rows) {
        const auto dump = s.flashBackup.find("mtd_" + r.name);
        if (dump == s.flashBackup.end() || dump->second.size() != r.size || uint64_t{r.base} + r.size > flash.size())
            return "";
        flash.replace(r.base, r.size, dump->second);
    }
    return flash;
}

// The eMMC files with the copies of "vantb@ckup" put back and the patch's other images removed.
Files RebuiltEmmc(const State &s)
{
    Files files = s.emmc;
    for (const char *name : kBackedUpNames) {
        const auto copy = s.bootBackup.find(name);
        if (copy != s.bootBackup.end())
            files[name] = copy->second;
        else if (std::find(std::begin(kInstalledNames), std::end(kInstalledNames), std::string(name)) !=
                 std::end(kInstalledNames))
            files.erase(name);
    }
    return files;
}

// What an update leaves, judged without the updater: the directory names the six partitions
// inside the flash without overlap, each image of the patch lies at its partition's start with
// its length as the data length, the partitions the patch has no image for keep their bytes;
// the eMMC holds the patch's images, its old rd.gz and the patch's checksum lines of the three
// images (those that contain the partition name, as the install picks them). "" when it does.
std::string NotUpdated(const State &s, const State &original, bool emmc)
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
                image = approot::ReadFile(std::string(kPatchDir) + "/" + file);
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
    const std::string list = approot::ReadFile(std::string(kPatchDir) + "/checksum.vant");
    std::string picked;
    for (const char *part : {"zImage", "rd.gz", "vendor"}) {
        const std::regex pattern(part, std::regex::icase);
        for (size_t at = 0; at < list.size();) {
            const size_t nl = list.find('\n', at);
            const std::string line = list.substr(at, nl - at);
            if (std::regex_search(line, pattern))
                picked += line + "\n";
            at = nl == std::string::npos ? list.size() : nl + 1;
        }
    }
    Files expected = original.emmc;
    for (const char *file : {"zImage", "rd.bin", "vendor"})
        expected[file] = approot::ReadFile(std::string(kPatchDir) + "/" + file);
    expected["checksum.vant"] = picked;
    return s.emmc == expected ? "" : "eMMC files:" + FilesDifference(expected, s.emmc);
}

std::string FinalProgress()
{
    const std::string text = approot::ReadFile("/tmp/update.progress");
    std::smatch m;
    return std::regex_match(text, m, std::regex("([ACPRS]:-?\\d+:) *")) ? m[1].str() : "malformed: " + text;
}

// Why the old flash and the old eMMC files cannot be had again from what a cut left ("" when
// they can): each is still in place, or rebuilt from its backups.
std::string BackupsDoNotRebuild(const State &cut, const State &original, bool emmc)
{
    std::string why;
    if (cut.flash != original.flash) {
        const std::string rebuilt = RebuiltFlash(cut);
        if (rebuilt.empty())
            why += "; the flash changed and b@ckup lacks dumps: holds" + FilesDifference({}, cut.flashBackup);
        else if (rebuilt != original.flash)
            why +=
                "; the dumps of b@ckup do not rebuild the old flash (" + FirstDifference(rebuilt, original.flash) + ")";
    }
    if (emmc && cut.emmc != original.emmc && RebuiltEmmc(cut) != original.emmc)
        why += "; vantb@ckup does not rebuild the old eMMC files:" + FilesDifference(original.emmc, RebuiltEmmc(cut));
    return why;
}

// What a rerun changed of what the cut left ("" when nothing).
std::string Changed(const State &cut, const State &after)
{
    std::string why;
    if (after.flash != cut.flash)
        why += "; the rerun changed the flash at " + FirstDifference(cut.flash, after.flash);
    if (after.emmc != cut.emmc)
        why += "; the rerun changed the eMMC files:" + FilesDifference(cut.emmc, after.emmc);
    if (after.flashBackup != cut.flashBackup)
        why += "; the rerun changed b@ckup:" + FilesDifference(cut.flashBackup, after.flashBackup);
    if (after.bootBackup != cut.bootBackup)
        why += "; the rerun changed vantb@ckup:" + FilesDifference(cut.bootBackup, after.bootBackup);
    return why;
}

// Why the rerun is not a refusal that kept what the cut left and its backups ("" when it is).
std::string NotASafeRefusal(int status, const State &cut, const State &after, const State &original, bool emmc)
{
    if (status != UPDT_ERR_BACKUP)
        return "status " + std::to_string(status);
    std::string why;
    if (FinalProgress() != "P:-15:")
        why += "; final progress " + FinalProgress();
    if (approot::ReadFile("/tmp/update.message").find("did not finish") == std::string::npos)
        why += "; extramsg: " + approot::ReadFile("/tmp/update.message");
    if (!after.marker)
        why += "; the marker is gone";
    why += Changed(cut, after) + BackupsDoNotRebuild(cut, original, emmc);
    return why.empty() ? "" : "15" + why;
}

// The places of a run to cut, from the simulated kernel's list ("K" right after request K,
// "K:S" inside it after S of its steps): after every request; inside every request other than
// a write after its first and after its last step (an erase of several blocks done in part, the
// directory's block erased but not yet written); inside a write after its first step, for the
// first and the last write of each series of writes to one device (a partition written in part
// at its start and at its end). The steps between behave as their neighbours.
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
        if (colon == std::string::npos) {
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

class UpdatePowerCut : public Appliance, public testing::WithParamInterface<std::pair<int, int>> {
  protected:
    const Sweep &sweep() const override { return kSweeps[GetParam().first]; }

    // Keeps the flash, the volume, the marker folder and the eMMC boot partition as a cut left them.
    void KeepCut()
    {
        UnmountBoot();
        ASSERT_EQ(Sh(std::string("rm -rf ") + kCutCopy + " && mkdir " + kCutCopy + " && cp " + kFlash + " " + kCutCopy +
                     "/flash.img && cp -a /volume1 " + kCutCopy + "/volume && if [ -e " + kMarkerDir +
                     " ]; then cp -a " + kMarkerDir + " " + kCutCopy + "/marker; fi" +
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
                     "/volume/. /volume1/ && cp " + kCutCopy + "/flash.img " + kFlash + " && if [ -e " + kCutCopy +
                     "/marker ]; then cp -a " + kCutCopy + "/marker " + kMarkerDir + "; fi" +
                     (sweep().emmc ? std::string(" && dd if=") + kCutCopy + "/sda4.img of=" + kEmmcDevice +
                                         " bs=1M oflag=direct conv=notrunc,fsync 2>/dev/null && blockdev --flushbufs " +
                                         kEmmcDevice
                                   : std::string()))
                      .status,
                  0);
    }
};

// Why a run is not the uncut update's end ("" when it is): exit 0, the flash and the eMMC files
// byte for byte the uncut run's, the marker gone, b@ckup removed and vantb@ckup as the uncut
// run leaves it: the old files' copies. When the cut fell after the update had completed (no
// marker, the boot media updated) the run after it is an update of an updated box, whose
// copies are those of the updated files.
std::string NotTheUncutResult(int status, const State &after, const State &uncut, bool emmc,
                              bool completedBefore = false)
{
    if (status != 0)
        return "status " + std::to_string(status);
    if (after.flash != uncut.flash)
        return "0, but the flash differs from the uncut run's at " + FirstDifference(after.flash, uncut.flash);
    if (emmc && after.emmc != uncut.emmc)
        return "0, but the eMMC files differ from the uncut run's:" + FilesDifference(uncut.emmc, after.emmc);
    std::error_code ec;
    if (after.marker)
        return "0, but the marker stands";
    if (fs::exists(fs::symlink_status(kFlashBackup, ec)))
        return "0, but b@ckup is kept, holding" + FilesDifference({}, after.flashBackup);
    Files copies = uncut.bootBackup;
    if (completedBefore) {
        for (auto &[name, content] : copies)
            content = uncut.emmc.count(name) != 0 ? uncut.emmc.at(name) : content;
    }
    if (after.bootBackup != copies)
        return "0, but vantb@ckup does not hold the copies of the files it replaced:" +
               FilesDifference(copies, after.bootBackup);
    return "";
}

// Counts of one kind of cut.
struct Tally {
    int cuts = 0, finished = 0, refused = 0;
};

// Whether a cut fell once the update had completed: no marker, the media updated.
bool CompletedAt(const State &cut, const State &uncut)
{
    return !cut.marker && cut.flash == uncut.flash && cut.emmc == uncut.emmc;
}

// Judges the run after a cut: a byte-exact finish, or (only when the cut left no readable
// directory) a refusal that keeps what the cut left and its backups. completed: the first cut of
// the box fell once the update had completed, so the runs after it updated an updated box.
void Judge(const std::string &where, int status, const State &cut, const State &after, const State &uncut,
           const State &original, bool emmc, bool completed, Tally *tally)
{
    ++tally->cuts;
    const bool directory = ReadableDirectory(cut.flash);
    const std::string notFinished = NotTheUncutResult(status, after, uncut, emmc, completed);
    const std::string notRefusal =
        directory ? "the cut left a readable directory" : NotASafeRefusal(status, cut, after, original, emmc);
    if (notFinished.empty())
        ++tally->finished;
    else if (notRefusal.empty())
        ++tally->refused;
    else
        ADD_FAILURE() << where << (directory ? "" : " (no directory left)")
                      << "\n  the run after it does not finish the update: " << notFinished
                      << "\n  nor is it a refusal that keeps its backups: " << notRefusal;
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
            missing += " " + std::to_string(k);
    }
    return missing;
}

size_t Count(const std::vector<std::string> &requests, const std::string &pattern)
{
    const std::regex re(pattern);
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                             [&](const std::string &r) { return std::regex_search(r, re); }));
}

// First cuts of a case whose rerun is cut too, and the places of each rerun that are cut.
constexpr size_t kTwiceCutsPerCase = 2;
// Every place is cut in the builds that run the program as shipped (release, i386); the
// sanitizer build, several times slower, cuts every second one of each case's places.
#ifndef VANT_SWEEP_STRIDE
#define VANT_SWEEP_STRIDE 1
#endif
constexpr size_t kPlaceStride = VANT_SWEEP_STRIDE;
constexpr size_t kRerunCutsPerCut = 5;

TEST_P(UpdatePowerCut, EveryCutIsFinishedByTheRerunOfTheSamePatch)
{
    const Sweep &s = sweep();
    const int chunk = GetParam().second;

    // The uncut update, and the uncut run of the sweep (with its fault) whose places are cut.
    ASSERT_EQ(Run(""), UPDT_OK);
    const State uncut = Capture(s.emmc);
    ASSERT_EQ(NotUpdated(uncut, original_, s.emmc), "") << "the uncut update";
    ASSERT_EQ(NotTheUncutResult(0, uncut, uncut, s.emmc), "") << "the uncut update";
    Restore();
    ASSERT_EQ(Run(s.fault), s.status);
    const std::vector<std::string> requests = Lines(approot::ReadFile(kJournal));
    const std::vector<std::string> places = CutPlaces(Lines(approot::ReadFile(kCuts)), requests);
    ASSERT_GT(requests.size(), 100u);
    ASSERT_GT(places.size(), requests.size());
    // The backups, the record and the marker are synced one by one, and each sync is a place
    // to cut: after every eMMC copy and installed image, the dump folder, the record, the marker.
    EXPECT_EQ(UncutRequests(requests, places, " (FSYNC|SYNCFS|FDATASYNC|SYNC) "), "");
    EXPECT_GE(Count(requests, "FSYNC path=/var/lib/vantupdate/"), 1u) << "the marker";
    EXPECT_GE(Count(requests, "FSYNC path=/var/lib/vantupdate "), 1u) << "the marker's folder";
    EXPECT_GE(Count(requests, "FSYNC path=/volume1/upd@te/b@ckup/"), 1u) << "the record";
    EXPECT_GE(Count(requests, "FSYNC path=/volume1/upd@te/b@ckup "), 1u) << "the record's folder";
    EXPECT_GE(Count(requests, "SYNCFS path=/volume1/upd@te/b@ckup "), 1u) << "the dumps";
    if (s.emmc) {
        for (const auto &[name, content] : OldEmmc())
            EXPECT_GE(Count(requests, "FSYNC path=/volume1/vantb@ckup/" + name + " "), 1u) << name;
        // The images one by one; the partition's checksum list with the whole system.
        for (const char *name : {"zImage", "rd.bin", "vendor"})
            EXPECT_GE(Count(requests, std::string("FSYNC path=/tmp/updater\\.[^/ ]+/bootmnt/") + name + " "), 1u)
                << name;
        EXPECT_GE(Count(requests, "- SYNC "), 1u);
    }
    if (s.status != UPDT_OK) {
        const State failed = Capture(s.emmc);
        EXPECT_TRUE(failed.flash == original_.flash) << "the rollback restores the flash";
        EXPECT_TRUE(failed.emmc == original_.emmc)
            << "the restore block restores the eMMC files:" << FilesDifference(original_.emmc, failed.emmc);
    }

    // This case's own places are chunk, chunk + step, ... (step: the cases times the stride);
    // every m-th of them (at an offset of the case's own, so that the cases together spread them
    // over the run) is cut twice.
    const size_t step = static_cast<size_t>(s.chunks) * kPlaceStride;
    const size_t own = (places.size() - static_cast<size_t>(chunk) + step - 1) / step;
    const size_t every = std::max<size_t>(1, own / kTwiceCutsPerCase);
    const size_t offset = static_cast<size_t>(chunk) * every / static_cast<size_t>(s.chunks);

    Tally first, second, noDirectory;
    int inside = 0;
    std::string noBootLoader, noDirectoryPlaces;
    for (size_t i = static_cast<size_t>(chunk), m = 0; i < places.size(); i += step, ++m) {
        const std::string &place = places[i];
        const std::string where = "cut at " + place + " (request " + requests[std::stoul(place) - 1] + ")";
        Restore();
        inside += place.find(':') != std::string::npos;
        EXPECT_EQ(Run(std::string(s.fault) + " --cut " + place), kCutStatus) << where;
        const State cut = Capture(s.emmc);
        if (!BootLoaderPresent(cut.flash, original_.flash, patchLoader_))
            noBootLoader += " " + place;
        const bool directory = ReadableDirectory(cut.flash);
        if (!directory)
            noDirectoryPlaces += " " + place;
        const bool twice = m % every == offset;
        if (twice)
            KeepCut();

        const approot::Captured run = RunCapturing("--reboot");
        EXPECT_EQ(run.err.find(kBuiltInTable) != std::string::npos, !directory)
            << where
            << ": the kernel takes its built-in table exactly when the cut left no directory; it said: " << run.err;
        const State after = Capture(s.emmc);
        const bool completed = CompletedAt(cut, uncut);
        Judge(where, run.status, cut, after, uncut, original_, s.emmc, completed, directory ? &first : &noDirectory);
        if (!twice || run.status != 0)
            continue;

        // The rerun, cut at a spread of its own places, and the run after that.
        const std::vector<std::string> rerunRequests = Lines(approot::ReadFile(kJournal));
        const std::vector<std::string> rerunPlaces = CutPlaces(Lines(approot::ReadFile(kCuts)), rerunRequests);
        for (size_t k = 0; k < kRerunCutsPerCut && !rerunPlaces.empty(); ++k) {
            const std::string &again =
                rerunPlaces[((2 * k + 1) * rerunPlaces.size() / (2 * kRerunCutsPerCut) + m) % rerunPlaces.size()];
            const std::string twiceWhere =
                where + ", its rerun cut at " + again + " (request " + rerunRequests[std::stoul(again) - 1] + ")";
            BackToCut();
            EXPECT_EQ(Run("--reboot --cut " + again), kCutStatus) << twiceWhere;
            const State cutAgain = Capture(s.emmc);
            const int third = Run("--reboot");
            Judge(twiceWhere, third, cutAgain, Capture(s.emmc), uncut, original_, s.emmc, completed, &second);
        }
    }
    const int cuts = first.cuts + noDirectory.cuts;
    printf("%s chunk %d of %d: %zu requests, %zu places to cut; cuts %d (%d inside a request), finished byte-exact %d, "
           "refused (torn directory only) %d\n",
           s.name, chunk, s.chunks, requests.size(), places.size(), cuts, inside, first.finished + noDirectory.finished,
           noDirectory.refused);
    printf("  reruns cut again %d, finished byte-exact by the next run %d, refused (torn directory only) %d\n",
           second.cuts, second.finished, second.refused);
    printf("  no boot loader:%s\n  no directory:%s (finished byte-exact %d, refused %d)\n",
           noBootLoader.empty() ? " none" : noBootLoader.c_str(),
           noDirectoryPlaces.empty() ? " none" : noDirectoryPlaces.c_str(), noDirectory.finished, noDirectory.refused);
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
