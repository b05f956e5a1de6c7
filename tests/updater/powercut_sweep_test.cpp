// Power cuts during an update run of the real `updater`, on the simulated appliance kernel, in
// one appliance root per case. The run is cut at every step of the whole run, through the
// staging to its end: right after each journaled flash request, sync, and rename, unlink,
// rmdir and mkdir on the volume, the marker's folder, /var/log, /tmp and the eMMC (mounted
// under /tmp), and inside the requests that take steps (CutPlaces); each case takes its share
// of the places. After each cut the box reboots (Reboot: what the cut left mounted unmounted,
// /tmp emptied, a completely staged system installed) and the same patch runs again: it ends 0,
// or 10 when the reboot installed its system (the version rule refuses the same build), and
// never 15 but when the kept backups fail their check against the record (then the refusal is
// right). A run that ends 0 has staged the system. The box reboots again and a newer patch
// runs (another build, other images of the same sizes): it must end 0 with the whole flash and
// every eMMC file byte for byte those of its uncut run on the original box, the marker gone and
// no "b@ckup" left beside it.
// At a spread of the cuts the same patch is skipped: the newer patch runs at once after the
// cut (putting the old boot media back first when the marker stands) and must end as above;
// that run is also cut at a spread of its own places, the box rebooted, and the newer patch run
// again must end as above too (or with 10 when the reboot installed its system).
// The rollback sweeps cut a run whose write of rd.gz fails three times, so that the restore
// block's rollback runs; the runs after the cut run without the fault.
// Cuts that by themselves leave the flash without a boot loader or without a readable FIS
// directory are listed by their place; the kernel boots with its built-in table exactly when
// the cut left no directory. Each case prints its figures.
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

// Why a run of the newer patch is not its uncut result ("" when it is): exit 0 (10 when the
// reboot before it installed its system: the version rule refuses the same build), the flash
// and the eMMC files byte for byte those of its uncut run on the original box, no marker, no
// "b@ckup" beside it.
std::string NotTheNewerResult(int status, const State &after, const State &newer, bool emmc, bool installed = false)
{
    const int expected = installed ? UPDT_ERR_BUILD_NOT_NEWER : UPDT_OK;
    if (status != expected)
        return "status " + std::to_string(status) + (installed ? " (its system installed by the reboot)" : "");
    std::string why;
    if (after.flash != newer.flash)
        why += "; the flash differs from its uncut result at " + FirstDifference(after.flash, newer.flash);
    if (emmc && after.emmc != newer.emmc)
        why += "; the eMMC files differ from its uncut result:" + FilesDifference(newer.emmc, after.emmc);
    if (after.marker)
        why += "; the marker stands";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(kFlashBackup, ec)))
        why += std::string("; ") + kFlashBackup + " is left, holding" + FilesDifference({}, after.flashBackup);
    return why.empty() ? "" : std::to_string(status) + why;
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

class UpdatePowerCut : public Appliance, public testing::WithParamInterface<std::pair<int, int>> {
  protected:
    const Sweep &sweep() const override { return kSweeps[GetParam().first]; }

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
};

// Counts of one kind of cut.
struct Tally {
    int cuts = 0;
    int finished = 0;        // the same patch ended 0
    int versionRefused = 0;  // the same patch ended 10 after the reboot installed its system
    int putBack = 0;         // the newer patch ran over a standing marker and ended as uncut
    int refused = 0;         // a run ended 15, its kept backups failing their check
    int newer = 0;           // the newer patch ended as uncut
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
    ASSERT_EQ(Run(kFileSteps), UPDT_OK);
    const State uncut = Capture(s.emmc);
    ASSERT_EQ(NotUpdated(uncut, original_, s.emmc, kPatchDir), "") << "the uncut update";
    ASSERT_TRUE(Staged()) << "the uncut update stages the system";
    ASSERT_EQ(Reboot(), 0) << "the reboot installs the staged system";
    EXPECT_EQ(Run(kFileSteps), UPDT_ERR_BUILD_NOT_NEWER) << "the same build once installed";
    Restore();
    ASSERT_EQ(Run(kFileSteps, {kNewerUpdater}), UPDT_OK);
    const State newer = Capture(s.emmc);
    ASSERT_EQ(NotUpdated(newer, original_, s.emmc, kNewerDir), "") << "the newer patch's uncut update";
    ASSERT_EQ(NotTheNewerResult(0, newer, newer, s.emmc), "") << "the newer patch's uncut update";
    ASSERT_TRUE(newer.flash != uncut.flash) << "the newer patch's images differ";
    Restore();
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
        EXPECT_FALSE(failed.marker) << "the marker goes after a complete rollback";
    }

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
        const std::string where = "cut at " + Where(place, requests);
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
        const int expected = installed == 0 ? UPDT_ERR_BUILD_NOT_NEWER : UPDT_OK;
        if (same.status == expected && (expected != UPDT_OK || Staged())) {
            ++(expected == UPDT_OK ? first.finished : first.versionRefused);
        } else if (same.status == UPDT_ERR_BACKUP && !sameWhy.empty()) {
            ++first.refused;
        } else {
            ADD_FAILURE() << where << "\n  the same patch after the reboot ("
                          << (installed == 0 ? "its system installed" : "nothing installed") << ") ended "
                          << same.status << ", not " << expected
                          << (same.status == UPDT_OK ? " with its system staged" : "")
                          << (same.status == UPDT_ERR_BACKUP ? ", refused although its kept backups pass their check"
                                                             : "")
                          << "; progress " << approot::ReadFile("/tmp/update.progress");
        }

        // The newer patch after the next reboot.
        Reboot();
        const int newerStatus = Run(std::string("--reboot") + kFileSteps, {kNewerUpdater});
        const std::string newerWhy = NotTheNewerResult(newerStatus, Capture(s.emmc), newer, s.emmc);
        if (newerWhy.empty())
            ++first.newer;
        else
            ADD_FAILURE() << where << "\n  the same patch ended " << same.status
                          << "; the newer patch after it does not end as uncut: " << newerWhy;
        if (!twice)
            continue;

        // The newer patch at once after the cut, uncut, then cut at a spread of its own places.
        ++atOnce.cuts;
        BackToCut();
        const int direct = Run(std::string("--reboot") + kFileSteps, {kNewerUpdater});
        const std::string directWhy = NotTheNewerResult(direct, Capture(s.emmc), newer, s.emmc);
        if (directWhy.empty()) {
            ++atOnce.newer;
            atOnce.putBack += cut.marker;
        } else if (direct == UPDT_ERR_BACKUP && !KeptBackupsFail().empty()) {
            ++atOnce.refused;
        } else {
            ADD_FAILURE() << where << (cut.marker ? " (the marker standing)" : "")
                          << "\n  the newer patch run at once does not end as uncut: " << directWhy;
        }
        const std::vector<std::string> newerRequests = Lines(approot::ReadFile(kJournal));
        const std::vector<std::string> newerPlaces = CutPlaces(Lines(approot::ReadFile(kCuts)), newerRequests);
        for (size_t k = 0; k < kNewerCutsPerRun && !newerPlaces.empty(); ++k) {
            const std::string &again =
                newerPlaces[((2 * k + 1) * newerPlaces.size() / (2 * kNewerCutsPerRun) + m) % newerPlaces.size()];
            const std::string twiceWhere =
                where + ", the newer patch run at once cut at " + Where(again, newerRequests);
            ++second.cuts;
            BackToCut();
            EXPECT_EQ(Run(std::string("--reboot") + kFileSteps + " --cut " + again, {kNewerUpdater}), kCutStatus)
                << twiceWhere;
            const bool marker = Capture(s.emmc).marker;
            const bool installed = Reboot() == 1;
            const int third = Run(std::string("--reboot") + kFileSteps, {kNewerUpdater});
            const std::string thirdWhy = NotTheNewerResult(third, Capture(s.emmc), newer, s.emmc, installed);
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
    printf("  no boot loader:%s\n  no directory:%s\n", noBootLoader.empty() ? " none" : noBootLoader.c_str(),
           noDirectoryPlaces.empty() ? " none" : noDirectoryPlaces.c_str());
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
