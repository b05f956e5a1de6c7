// Power cuts during an update run of the real `updater`, on the simulated appliance kernel, in
// one appliance root per case. The run is cut right after each of its journaled requests, and
// inside the requests that take steps (CutPlaces), each case taking its share of the places;
// the appliance is rebooted (flash locked, /tmp emptied, the eMMC boot partition unmounted)
// and the same patch is run again. For every cut one of these must hold:
//   success: the rerun ends with 0 and the whole flash image and every file of the eMMC boot
//            partition are byte for byte those of an uncut run, itself checked against the
//            patch (NotUpdated);
//   refusal: the rerun ends with 15 ("P:-15:", an "extramsg" saying the previous update did
//            not finish) and changed nothing (flash, eMMC files, "b@ckup" and "vantb@ckup" as
//            the cut left them), and the old flash and the old eMMC files can be had again:
//            either they are still in place, or the dumps of "b@ckup" written at the extents of
//            the dumped FIS directory rebuild the old flash, and the copies of "vantb@ckup" put
//            back (the images the patch added removed) rebuild the old eMMC files.
// The rollback sweeps cut a run whose write of rd.gz fails three times, so that the restore
// block's rollback runs; their reruns run without the fault and must end as an uncut update.
// Cuts that by themselves leave the flash without a boot loader or without a readable FIS
// directory are listed by their place; the rerun assertion holds for them too. A cut between
// the erase of the directory's block and its write leaves no directory: the kernel then boots
// with the partitions of its built-in table (and says so), and only then. Each case prints its
// numbers: cuts tried, byte-exact successes, refusals with the backups intact.
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "sim_test_util.h"
#include "updater_codes.h"

namespace {

namespace fs = std::filesystem;

// Outside /tmp, which a reboot empties.
constexpr const char *kOriginal = "/sweep/orig.img";
constexpr const char *kFlash = "/sweep/flash.img";
constexpr const char *kJournal = "/sweep/journal";
constexpr const char *kCuts = "/sweep/cuts";
constexpr const char *kVolumeCopy = "/sweep/volume";
constexpr const char *kEmmcCopy = "/sweep/sda4.img";
constexpr const char *kEmmcView = "/sweep/emmc";
constexpr const char *kPatchDir = "/volume1/upd@te";
constexpr const char *kUpdater = "/volume1/upd@te/updater";
constexpr const char *kFlashBackup = "/volume1/upd@te/b@ckup";
constexpr const char *kBootBackup = "/volume1/vantb@ckup";
constexpr const char *kRunFolders = "/tmp/updater.";  // the runs' private folders
constexpr const char *kEmmcDevice = "/dev/sda4";
constexpr const char *kModel = "vant_kestrel_vs18";
constexpr uint32_t kDirectoryAt = 0x3F0000;
constexpr uint32_t kDirectorySize = 0x10000;
constexpr size_t kEntrySize = 256;
constexpr int kCutStatus = 128 + SIGKILL;  // the power cut kills the run
// What the simulated kernel says when it boots without a readable directory.
constexpr const char *kBuiltInTable = "partitions from the built-in table";

using Files = std::map<std::string, std::string>;  // path below a folder -> content

// Empties the root's /tmp as a reboot does, but for the entry that holds the build folder,
// which the root binds in read-only when the repository lies under /tmp.
std::string EmptyTmp()
{
    const std::string build = approot::BuildDir();
    std::string keep = "/tmp/.none";
    if (build.rfind("/tmp/", 0) == 0)
        keep = build.substr(0, build.find('/', 5));
    return "find /tmp -mindepth 1 -maxdepth 1 ! -path '" + keep + "' -exec rm -rf {} +";
}

struct Sweep {
    const char *name;
    bool emmc;                        // an eMMC boot partition beside the flash
    std::vector<std::string> images;  // make_patch --image values
    const char *fault;                // simkernel fault of the cut runs ("" for none)
    int status;                       // exit status of the uncut run with that fault
    int chunks;                       // cases the cuts are shared between
};

// zImage one byte over its partition: a block moves from rd.gz and both move on the flash.
const std::vector<std::string> kGrowingKernel = {"zImage=0x1A0001", "rd.bin=0x100000"};
// The boot loader one block over its partition: it takes a block from rd.gz; zImage moves.
const std::vector<std::string> kGrowingBootLoader = {"RedBoot.msys=0x50000", "zImage=0x20000", "rd.bin=0x20000"};
constexpr const char *kRdWriteFails = "--fault WRITE:mtd2:1:5:3";

const Sweep kSweeps[] = {
    {.name = "EmmcWrite", .emmc = true, .images = kGrowingKernel, .fault = "", .status = UPDT_OK, .chunks = 7},
    {.name = "EmmcRollback",
     .emmc = true,
     .images = kGrowingKernel,
     .fault = kRdWriteFails,
     .status = UPDT_ERR_FLASH_WRITE,
     .chunks = 7},
    {.name = "MtdWrite", .emmc = false, .images = kGrowingKernel, .fault = "", .status = UPDT_OK, .chunks = 7},
    {.name = "MtdRollback",
     .emmc = false,
     .images = kGrowingKernel,
     .fault = kRdWriteFails,
     .status = UPDT_ERR_FLASH_WRITE,
     .chunks = 7},
    {.name = "BootLoaderWrite",
     .emmc = false,
     .images = kGrowingBootLoader,
     .fault = "",
     .status = UPDT_OK,
     .chunks = 4},
    {.name = "BootLoaderRollback",
     .emmc = false,
     .images = kGrowingBootLoader,
     .fault = kRdWriteFails,
     .status = UPDT_ERR_FLASH_WRITE,
     .chunks = 4},
};

// Bytes that differ from file to file and from the patch's images.
std::string Bytes(const std::string &seed, size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 2166136261u;
    for (char c : seed)
        x = (x ^ static_cast<uint8_t>(c)) * 16777619u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// The eMMC boot partition before the update: the images, an rd.bin and the checksum list.
const Files &OldEmmc()
{
    static const Files files = {{"zImage", Bytes("old kernel", 300000)},
                                {"rd.gz", Bytes("old ramdisk", 200000)},
                                {"rd.bin", Bytes("old rd.bin", 150000)},
                                {"vendor", Bytes("old vendor", 30000)},
                                {"checksum.vant", "1 300000 zImage 300000 4\n2 200000 rd.gz 200000 8\n"}};
    return files;
}

// The files of the eMMC boot partition an update may change, whose old copies "vantb@ckup"
// may hold, and among them those the install copies from the patch: without a copy they are
// the patch's, and putting the partition back means removing them.
const char *const kBackedUpNames[] = {"zImage", "rd.gz", "rd.bin", "vendor", "checksum.vant"};
const char *const kInstalledNames[] = {"zImage", "rd.bin", "vendor", "checksum.vant"};

approot::Captured Sh(const std::string &script) { return approot::RunCaptured({"/bin/sh", "-ec", script}); }

// Every regular file below dir (lost+found skipped), by its path below dir.
Files ReadTree(const std::string &dir)
{
    Files out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), dir).string();
        if (rel == "lost+found") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            out[rel] = approot::ReadFile(it->path().string());
    }
    return out;
}

// A reboot unmounts the eMMC boot partition that a cut run left mounted on the mount point
// in its private folder /tmp/updater.XXXXXX (before /tmp is emptied or the partition
// rewritten underneath).
void UnmountBoot()
{
    std::istringstream mounts(approot::ReadFile("/proc/self/mounts"));
    std::vector<std::string> points;
    for (std::string source, point, rest; mounts >> source >> point && std::getline(mounts, rest);)
        if (point.rfind(kRunFolders, 0) == 0)
            points.push_back(point);
    for (auto it = points.rbegin(); it != points.rend(); ++it)
        if (umount2(it->c_str(), 0) != 0 && errno != EINVAL)
            ADD_FAILURE() << "cannot unmount " << *it << ": " << strerror(errno);
}

Files EmmcFiles()
{
    if (mount(kEmmcDevice, kEmmcView, "ext4", MS_RDONLY, nullptr) != 0)
        return {{"<mount failed>", std::to_string(errno)}};
    Files files = ReadTree(kEmmcView);
    umount2(kEmmcView, 0);
    return files;
}

// What the next boot finds.
struct State {
    std::string flash;
    Files emmc;
    Files flashBackup;  // "b@ckup"
    Files bootBackup;   // "vantb@ckup"
};

State Capture(bool emmc)
{
    UnmountBoot();
    State s;
    s.flash = approot::ReadFile(kFlash);
    if (emmc)
        s.emmc = EmmcFiles();
    s.flashBackup = ReadTree(kFlashBackup);
    s.bootBackup = ReadTree(kBootBackup);
    return s;
}

uint32_t Le32(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

struct Row {
    std::string name;
    uint32_t base, size, datalen;
};

// The entries of a FIS directory partition's bytes, up to the first erased one.
std::vector<Row> Directory(const std::string &block)
{
    std::vector<Row> rows;
    for (size_t at = 0; at + kEntrySize <= block.size() && static_cast<uint8_t>(block[at]) != 0xFF; at += kEntrySize) {
        rows.push_back({.name = std::string(block.c_str() + at, strnlen(block.c_str() + at, 16)),
                        .base = Le32(block, at + 16),
                        .size = Le32(block, at + 24),
                        .datalen = Le32(block, at + 32)});
    }
    return rows;
}

// A directory that names the six partitions of the platform.
bool ReadableDirectory(const std::string &flash)
{
    std::vector<std::string> names;
    for (const Row &r : Directory(flash.substr(kDirectoryAt, kDirectorySize)))
        names.push_back(r.name);
    std::sort(names.begin(), names.end());
    return names == std::vector<std::string>{"FIS Directory", "RedBoot", "RedBoot Config", "rd.gz", "vendor", "zImage"};
}

// The boot loader at the start of the flash: the old one, or the patch's.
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

std::string FirstDifference(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            char at[32];
            snprintf(at, sizeof(at), "byte 0x%zX", i);
            return at;
        }
    }
    return "none";
}

std::string FilesDifference(const Files &a, const Files &b)
{
    std::string out;
    for (const auto &[name, content] : a) {
        const auto other = b.find(name);
        if (other == b.end())
            out += " " + name + " (only before)";
        else if (other->second != content)
            out += " " + name + " (differs)";
    }
    for (const auto &[name, content] : b) {
        if (a.count(name) == 0)
            out += " " + name + " (only after)";
    }
    return out.empty() ? " none" : out;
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

// Why the rerun is not a byte-exact success ("" when it is).
std::string NotTheUncutResult(int status, const State &after, const State &uncut, bool emmc)
{
    if (status != 0)
        return "status " + std::to_string(status);
    if (after.flash != uncut.flash)
        return "0, but the flash differs from the uncut run's at " + FirstDifference(after.flash, uncut.flash);
    if (emmc && after.emmc != uncut.emmc)
        return "0, but the eMMC files differ from the uncut run's:" + FilesDifference(uncut.emmc, after.emmc);
    return "";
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
    why += Changed(cut, after) + BackupsDoNotRebuild(cut, original, emmc);
    return why.empty() ? "" : "15" + why;
}

class UpdatePowerCut : public testing::TestWithParam<std::pair<int, int>> {
  protected:
    const Sweep &sweep() const { return kSweeps[GetParam().first]; }

    // The model, the running system, the patch (made by the patch builder), backups an earlier
    // successful run left, the old eMMC files; then a copy of all of it and the old flash.
    void SetUp() override
    {
        SKIP_IF_EMULATED(kNeedsSimKernel);
        const Sweep &s = sweep();
        ASSERT_TRUE(approot::WriteFile("/etc.defaults/vantinfo.conf",
                                       std::string("unique=\"") + kModel + "\"\nsupport_emmc_boot=\"" +
                                           (s.emmc ? "yes" : "no") + "\"\nsupportraid=\"no\"\n"));
        ASSERT_TRUE(approot::WriteFile("/etc.defaults/VERSION", "majorversion=\"7\"\nminorversion=\"0\"\n"
                                                                "buildphase=\"0\"\nbuildnumber=\"7500\"\n"));
        ASSERT_EQ(Sh(std::string("mkdir -p ") + kEmmcView + " '" + kPatchDir + "' '" + kFlashBackup + "' '" +
                     kBootBackup + "' && cp '" + approot::BuildDir() + "/updater/updater' '" + kUpdater + "'")
                      .status,
                  0);
        std::vector<std::string> make = {VANT_MAKE_PATCH, kPatchDir, "--system-kib",
                                         "256",           "--cksum", "/.approot/real/cksum"};
        for (const std::string &image : s.images) {
            make.push_back("--image");
            make.push_back(image);
        }
        const approot::Captured made = approot::RunCaptured(make, "", {"ASAN_OPTIONS=detect_leaks=0"});
        ASSERT_EQ(made.status, 0) << made.err;
        patchLoader_ = approot::ReadFile(std::string(kPatchDir) + "/RedBoot.msys");
        ASSERT_TRUE(approot::WriteFile(std::string(kFlashBackup) + "/mtd_zImage", "flash of the earlier system"));
        ASSERT_TRUE(approot::WriteFile(std::string(kBootBackup) + "/zImage", "kernel of the earlier update"));
        if (s.emmc) {
            ASSERT_EQ(mount(kEmmcDevice, kEmmcView, "ext4", 0, nullptr), 0) << strerror(errno);
            for (const auto &[name, content] : OldEmmc())
                ASSERT_TRUE(approot::WriteFile(std::string(kEmmcView) + "/" + name, content));
            ASSERT_EQ(umount2(kEmmcView, 0), 0);
            // The file system writes its data past the device's page cache: read the device itself.
            ASSERT_EQ(
                Sh(std::string("dd if=") + kEmmcDevice + " of=" + kEmmcCopy + " bs=1M iflag=direct 2>/dev/null").status,
                0);
        }
        ASSERT_EQ(Sh(std::string("cp -a /volume1 ") + kVolumeCopy).status, 0);
        ASSERT_EQ(
            approot::RunCaptured({VANT_SIMKERNEL_PROGRAM, "--image", kOriginal, "--build", "--", "/bin/true"}).status,
            0);
        Restore();
        original_ = Capture(s.emmc);
        ASSERT_EQ(original_.flash.size(), 0x400000u);
        ASSERT_TRUE(!s.emmc || original_.emmc == OldEmmc()) << FilesDifference(OldEmmc(), original_.emmc);
    }

    // The appliance as it was before the update.
    void Restore()
    {
        UnmountBoot();
        ASSERT_EQ(Sh("rm -rf /volume1/* /var/log/vantupdate.log && " + EmptyTmp() + " && cp -a " + kVolumeCopy +
                     "/. /volume1/ && cp " + kOriginal + " " + kFlash +
                     // Straight to the device: the next mount reads file data from there, not from
                     // the device's page cache.
                     (sweep().emmc ? std::string(" && dd if=") + kEmmcCopy + " of=" + kEmmcDevice +
                                         " bs=1M oflag=direct conv=notrunc,fsync 2>/dev/null && blockdev --flushbufs " +
                                         kEmmcDevice
                                   : std::string()))
                      .status,
                  0);
    }

    // The updater on the simulated kernel with these options (the flash locked, as at every
    // boot); its journal and cut places are kJournal's and kCuts' only.
    static int Run(const std::string &options) { return RunCapturing(options).status; }
    static approot::Captured RunCapturing(const std::string &options)
    {
        unlink(kJournal);
        unlink(kCuts);
        std::vector<std::string> argv = {
            VANT_SIMKERNEL_PROGRAM, "--locked", "--image", kFlash, "--journal", kJournal, "--cuts", kCuts};
        const std::regex word("\\S+");
        for (auto it = std::sregex_iterator(options.begin(), options.end(), word); it != std::sregex_iterator(); ++it)
            argv.push_back(it->str());
        argv.push_back("--");
        argv.push_back(kUpdater);
        return approot::RunCaptured(argv);
    }

    std::string patchLoader_;
    State original_;
};

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return lines;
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

TEST_P(UpdatePowerCut, EveryCutEndsInAByteExactRerunOrARefusalWithItsBackups)
{
    const Sweep &s = sweep();
    const int chunk = GetParam().second;

    // The uncut update, and the uncut run of the sweep (with its fault) whose places are cut.
    ASSERT_EQ(Run(""), UPDT_OK);
    const State uncut = Capture(s.emmc);
    ASSERT_EQ(NotUpdated(uncut, original_, s.emmc), "") << "the uncut update";
    Restore();
    ASSERT_EQ(Run(s.fault), s.status);
    const std::vector<std::string> requests = Lines(approot::ReadFile(kJournal));
    const std::vector<std::string> places = CutPlaces(Lines(approot::ReadFile(kCuts)), requests);
    ASSERT_GT(requests.size(), 100u);
    ASSERT_GT(places.size(), requests.size());
    if (s.status != UPDT_OK) {
        const State failed = Capture(s.emmc);
        EXPECT_TRUE(failed.flash == original_.flash) << "the rollback restores the flash";
        EXPECT_TRUE(failed.emmc == original_.emmc)
            << "the restore block restores the eMMC files:" << FilesDifference(original_.emmc, failed.emmc);
    }

    int cuts = 0, inside = 0, successes = 0, refusals = 0, noDirectorySuccesses = 0, noDirectoryRefusals = 0;
    std::string noBootLoader, noDirectory;
    for (size_t i = static_cast<size_t>(chunk); i < places.size(); i += static_cast<size_t>(s.chunks)) {
        const std::string &place = places[i];
        const std::string where = "cut at " + place + " (request " + requests[std::stoul(place) - 1] + ")";
        Restore();
        ++cuts;
        inside += place.find(':') != std::string::npos;
        EXPECT_EQ(Run(std::string(s.fault) + " --cut " + place), kCutStatus) << where;
        const State cut = Capture(s.emmc);
        if (!BootLoaderPresent(cut.flash, original_.flash, patchLoader_))
            noBootLoader += " " + place;
        const bool directory = ReadableDirectory(cut.flash);
        if (!directory)
            noDirectory += " " + place;

        const approot::Captured run = RunCapturing("--reboot");
        const int rerun = run.status;
        EXPECT_EQ(run.err.find(kBuiltInTable) != std::string::npos, !directory)
            << where
            << ": the kernel takes its built-in table exactly when the cut left no directory; it said: " << run.err;
        const State after = Capture(s.emmc);
        const std::string notSuccess = NotTheUncutResult(rerun, after, uncut, s.emmc);
        const std::string notRefusal = NotASafeRefusal(rerun, cut, after, original_, s.emmc);
        if (notSuccess.empty()) {
            ++successes;
            noDirectorySuccesses += !directory;
        } else if (notRefusal.empty()) {
            ++refusals;
            noDirectoryRefusals += !directory;
        } else {
            ADD_FAILURE() << where << (directory ? "" : " (no directory left)")
                          << "\n  the rerun is no byte-exact success: " << notSuccess
                          << "\n  nor a refusal that keeps its backups: " << notRefusal;
        }
    }
    printf("%s chunk %d of %d: %zu requests, %zu places to cut; cuts tried %d (%d inside a request), byte-exact "
           "successes %d, refusals with backups intact %d\n",
           s.name, chunk, s.chunks, requests.size(), places.size(), cuts, inside, successes, refusals);
    printf("  no boot loader:%s\n  no directory:%s (byte-exact successes %d, refusals with backups intact %d)\n",
           noBootLoader.empty() ? " none" : noBootLoader.c_str(), noDirectory.empty() ? " none" : noDirectory.c_str(),
           noDirectorySuccesses, noDirectoryRefusals);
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
