// The simulated appliance of the power-cut tests: an eMMC or MTD-only model with its running
// system, a patch made by the patch builder and a newer one, and the old eMMC files; the real
// static `updater` run on the simulated kernel with a journal and the places a cut can land; the
// reboot (what a cut left mounted unmounted, /tmp emptied, a completely staged system installed);
// what the next boot finds (the whole flash image, the eMMC files, the backup folders).
#pragma once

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

namespace powercut {

namespace fs = std::filesystem;

// Outside /tmp, which a reboot empties.
inline constexpr const char *kOriginal = "/sweep/orig.img";
inline constexpr const char *kFlash = "/sweep/flash.img";
inline constexpr const char *kJournal = "/sweep/journal";
inline constexpr const char *kCuts = "/sweep/cuts";
inline constexpr const char *kVolumeCopy = "/sweep/volume";
inline constexpr const char *kEmmcCopy = "/sweep/sda4.img";
inline constexpr const char *kEmmcView = "/sweep/emmc";
inline constexpr const char *kPatchDir = "/volume1/upd@te";
inline constexpr const char *kUpdater = "/volume1/upd@te/updater";
// The newer patch: a higher build, other image contents of the same sizes.
inline constexpr const char *kNewerDir = "/volume1/upd@te.newer";
inline constexpr const char *kNewerUpdater = "/volume1/upd@te.newer/updater";
inline constexpr const char *kNewerVersion = "7.1.8100";
inline constexpr const char *kNewerSeed = "7";
// The appliance's system and marker folder as the box had them (the reboot's install and the
// runs change them).
inline constexpr const char *kVersionCopy = "/sweep/VERSION";
inline constexpr const char *kMarkerDirCopy = "/sweep/vantupdate";
inline constexpr const char *kVersion = "/etc.defaults/VERSION";
// What a staging leaves on the volume: the system archive (moved, or decompressed), its
// one-line list, and what comes with it.
inline constexpr const char *kStagedArchives[] = {"VantUpgrade.tar.gz", "VantUpgrade.tar"};
inline constexpr const char *kStagedList = "/volume1/checksum.vant";
inline constexpr const char *kStagedExtras = "/volume1/VantUpgradePackages /volume1/VantUpgradeIndexdb.txz "
                                             "/volume1/VantUpgradeVanthdpackImg.txz";
inline constexpr const char *kGnuCksum = "/.approot/real/cksum";
inline constexpr const char *kFlashBackup = "/var/lib/vantupdate/b@ckup";
inline constexpr const char *kBootBackup = "/volume1/vantb@ckup";
inline constexpr const char *kRunFolders = "/tmp/updater.";  // the runs' private folders
inline constexpr const char *kEmmcDevice = "/dev/sda4";
// Root's folder of the marker that an update has not finished, and the marker.
inline constexpr const char *kMarkerDir = "/var/lib/vantupdate";
inline constexpr const char *kMarker = "/var/lib/vantupdate/update.unfinished";
inline constexpr const char *kModel = "vant_kestrel_vs18";
inline constexpr uint32_t kDirectoryAt = 0x3F0000;
inline constexpr uint32_t kDirectorySize = 0x10000;
inline constexpr size_t kEntrySize = 256;
inline constexpr int kCutStatus = 128 + SIGKILL;  // the power cut kills the run
// What the simulated kernel says when it boots without a readable directory.
inline constexpr const char *kBuiltInTable = "partitions from the built-in table";

using Files = std::map<std::string, std::string>;  // path below a folder -> content

// Empties the root's /tmp as a reboot does, but for the entry that holds the build folder,
// which the root binds in read-only when the repository lies under /tmp.
inline std::string EmptyTmp()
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
    int chunks;                       // cases the cuts are shared between (about equal shares of time)
};

// zImage one byte over its partition: a block moves from rd.gz and both move on the flash.
inline const std::vector<std::string> kGrowingKernel = {"zImage=0x1A0001", "rd.bin=0x100000"};
// The boot loader one block over its partition: it takes a block from rd.gz; zImage moves.
inline const std::vector<std::string> kGrowingBootLoader = {"RedBoot.msys=0x50000", "zImage=0x20000", "rd.bin=0x20000"};
inline constexpr const char *kRdWriteFails = "--fault WRITE:mtd2:1:5:3";

inline const Sweep kSweeps[] = {
    {.name = "EmmcWrite", .emmc = true, .images = kGrowingKernel, .fault = "", .status = UPDT_OK, .chunks = 16},
    {.name = "EmmcRollback",
     .emmc = true,
     .images = kGrowingKernel,
     .fault = kRdWriteFails,
     .status = UPDT_ERR_FLASH_WRITE,
     .chunks = 24},
    {.name = "MtdWrite", .emmc = false, .images = kGrowingKernel, .fault = "", .status = UPDT_OK, .chunks = 12},
    {.name = "MtdRollback",
     .emmc = false,
     .images = kGrowingKernel,
     .fault = kRdWriteFails,
     .status = UPDT_ERR_FLASH_WRITE,
     .chunks = 16},
    {.name = "BootLoaderWrite",
     .emmc = false,
     .images = kGrowingBootLoader,
     .fault = "",
     .status = UPDT_OK,
     .chunks = 6},
    {.name = "BootLoaderRollback",
     .emmc = false,
     .images = kGrowingBootLoader,
     .fault = kRdWriteFails,
     .status = UPDT_ERR_FLASH_WRITE,
     .chunks = 12},
};

// Bytes that differ from file to file and from the patch's images.
inline std::string Bytes(const std::string &seed, size_t n)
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
inline const Files &OldEmmc()
{
    static const Files files = {{"zImage", Bytes("old kernel", 300000)},
                                {"rd.gz", Bytes("old ramdisk", 200000)},
                                {"rd.bin", Bytes("old rd.bin", 150000)},
                                {"vendor", Bytes("old vendor", 30000)},
                                {"checksum.vant", "1 300000 zImage 300000 4\n2 200000 rd.gz 200000 8\n"}};
    return files;
}

// The files of the eMMC boot partition an update may change: before it changes them, it keeps
// their copies in "vantb@ckup".
inline const char *const kBackedUpNames[] = {"zImage", "rd.gz", "rd.bin", "vendor", "checksum.vant"};

inline approot::Captured Sh(const std::string &script) { return approot::RunCaptured({"/bin/sh", "-ec", script}); }

// "CRC SIZE" of GNU cksum over what a shell line writes.
inline std::string CksumOf(const std::string &producer)
{
    const approot::Captured c = Sh(producer + " | " + kGnuCksum);
    return c.status == 0 ? c.out.substr(0, c.out.find_last_not_of("\n") + 1) : "cksum failed: " + c.err;
}

// A patch as the reboot's install knows it: its VERSION, and the cksum of its system archive
// as moved and as decompressed, which tell its staged system from another patch's.
struct PatchInfo {
    std::string dir;
    std::string version;
    std::string archive;
    std::string system;
};

inline PatchInfo DescribePatch(const std::string &dir)
{
    const std::string archive = dir + "/hda1.tgz";
    return {.dir = dir,
            .version = approot::ReadFile(dir + "/VERSION"),
            .archive = CksumOf("cat '" + archive + "'"),
            .system = CksumOf("xz -dc '" + archive + "'")};
}

// Whether the staged archive on the volume has its list, and the list is the archive's: one
// line, the archive's "CRC SIZE NAME" as GNU cksum prints it, then the two numbers of the
// platform's probe.
inline bool ListedArchive(const std::string &name)
{
    const approot::Captured line = Sh(std::string("cd /volume1 && ") + kGnuCksum + " '" + name + "'");
    const std::string list = approot::ReadFile(kStagedList);
    std::smatch m;
    return line.status == 0 && std::regex_match(list, m, std::regex("(\\d+ \\d+ [^ \n]+) -?\\d+ -?\\d+\n")) &&
           m[1].str() + "\n" == line.out;
}

// Every regular file below dir (lost+found skipped), by its path below dir.
inline Files ReadTree(const std::string &dir)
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

// A reboot unmounts the eMMC boot partition that a cut run left mounted (before /tmp is
// emptied or the partition rewritten underneath).
inline void UnmountBoot()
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

inline Files EmmcFiles()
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
    Files flashBackup;    // "b@ckup"
    Files bootBackup;     // "vantb@ckup"
    bool marker = false;  // the marker that an update has not finished stands
};

inline State Capture(bool emmc)
{
    UnmountBoot();
    State s;
    s.flash = approot::ReadFile(kFlash);
    if (emmc)
        s.emmc = EmmcFiles();
    s.flashBackup = ReadTree(kFlashBackup);
    s.bootBackup = ReadTree(kBootBackup);
    std::error_code ec;
    s.marker = fs::exists(fs::symlink_status(kMarker, ec));
    return s;
}

inline uint32_t Le32(const std::string &s, size_t at)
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
inline std::vector<Row> Directory(const std::string &block)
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
inline bool ReadableDirectory(const std::string &flash)
{
    std::vector<std::string> names;
    for (const Row &r : Directory(flash.substr(kDirectoryAt, kDirectorySize)))
        names.push_back(r.name);
    std::sort(names.begin(), names.end());
    return names == std::vector<std::string>{"FIS Directory", "RedBoot", "RedBoot Config", "rd.gz", "vendor", "zImage"};
}

inline std::string FirstDifference(const std::string &a, const std::string &b)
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

inline std::string FilesDifference(const Files &a, const Files &b)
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

// The media of a state are those of another, byte for byte: "" or where they differ.
inline std::string MediaDiffer(const State &a, const State &b)
{
    std::string why;
    if (a.flash != b.flash)
        why += " flash at " + FirstDifference(a.flash, b.flash);
    if (a.emmc != b.emmc)
        why += " eMMC:" + FilesDifference(b.emmc, a.emmc);
    return why;
}

inline std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return lines;
}

// The index (from 1, the --cut value) in a run's journal of the first request after request
// `after` that matches pattern, or of the last one when last; 0 when none.
inline size_t FindRequest(const std::vector<std::string> &requests, const std::string &pattern, bool last = false,
                          size_t after = 0)
{
    const std::regex re(pattern);
    size_t found = 0;
    for (size_t k = after + 1; k <= requests.size(); ++k) {
        if (std::regex_search(requests[k - 1], re)) {
            found = k;
            if (!last)
                break;
        }
    }
    return found;
}

// The appliance of one sweep's model and patch, in the case's own root.
class Appliance : public testing::Test {
  protected:
    virtual const Sweep &sweep() const = 0;

    // The model, the running system, the patch and the newer one (made by the patch builder),
    // backups an earlier successful run left, the old eMMC files; then a copy of all of it and
    // the old flash.
    void SetUp() override
    {
        SKIP_IF_EMULATED(kNeedsSimKernel);
        const Sweep &s = sweep();
        ASSERT_TRUE(approot::WriteFile("/etc.defaults/vantinfo.conf",
                                       std::string("unique=\"") + kModel + "\"\nsupport_emmc_boot=\"" +
                                           (s.emmc ? "yes" : "no") + "\"\nsupportraid=\"no\"\n"));
        ASSERT_TRUE(approot::WriteFile("/etc.defaults/VERSION", "majorversion=\"7\"\nminorversion=\"0\"\n"
                                                                "buildphase=\"0\"\nbuildnumber=\"7500\"\n"));
        ASSERT_EQ(Sh(std::string("mkdir -p ") + kEmmcView + " '" + kPatchDir + "' '" + kNewerDir + "' '" + kBootBackup +
                     "' && mkdir -p -m 0700 " + kMarkerDir + " " + kFlashBackup + " && cp '" + approot::BuildDir() +
                     "/updater/updater' '" + kUpdater + "' && cp '" + kUpdater + "' '" + kNewerUpdater + "'")
                      .status,
                  0);
        for (const auto &[dir, extra] : {std::pair<std::string, std::vector<std::string>>{kPatchDir, {}},
                                         {kNewerDir, {"--version", kNewerVersion, "--seed", kNewerSeed}}}) {
            std::vector<std::string> make = {VANT_MAKE_PATCH, dir, "--system-kib", "256", "--cksum", kGnuCksum};
            for (const std::string &image : s.images) {
                make.push_back("--image");
                make.push_back(image);
            }
            make.insert(make.end(), extra.begin(), extra.end());
            const approot::Captured made = approot::RunCaptured(make, "", {"ASAN_OPTIONS=detect_leaks=0"});
            ASSERT_EQ(made.status, 0) << made.err;
            patches_.push_back(DescribePatch(dir));
        }
        ASSERT_NE(patches_[0].archive, patches_[1].archive);
        ASSERT_NE(patches_[0].system, patches_[1].system);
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
        ASSERT_EQ(Sh(std::string("cp -a /volume1 ") + kVolumeCopy + " && cp -a " + kMarkerDir + " " + kMarkerDirCopy +
                     " && cp " + kVersion + " " + kVersionCopy)
                      .status,
                  0);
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
        ASSERT_EQ(Sh(std::string("rm -rf /volume1/* /var/log/vantupdate.log ") + kMarkerDir + " && " + EmptyTmp() +
                     " && cp -a " + kVolumeCopy + "/. /volume1/ && cp -a " + kMarkerDirCopy + " " + kMarkerDir +
                     " && cp " + kVersionCopy + " " + kVersion + " && cp " + kOriginal + " " + kFlash +
                     // Straight to the device: the next mount reads file data from there, not from
                     // the device's page cache.
                     (sweep().emmc ? std::string(" && dd if=") + kEmmcCopy + " of=" + kEmmcDevice +
                                         " bs=1M oflag=direct conv=notrunc,fsync 2>/dev/null && blockdev --flushbufs " +
                                         kEmmcDevice
                                   : std::string()))
                      .status,
                  0);
    }

    // The box's boot: what a cut left mounted unmounted, /tmp emptied, and a system staged
    // completely (an archive whose list is present and is its list) installed: the build of its
    // patch written into /etc.defaults/VERSION and the staged files consumed. An archive
    // without its list stays. The index in patches_ of the patch installed, -1 for none.
    int Reboot()
    {
        UnmountBoot();
        EXPECT_EQ(Sh(EmptyTmp()).status, 0);
        for (const char *name : kStagedArchives) {
            const std::string archive = std::string("/volume1/") + name;
            if (!approot::Exists(archive) || !ListedArchive(name))
                continue;
            // The moved archive is the patch's hda1.tgz; the decompressed one its system.
            const bool moved = name == std::string(kStagedArchives[0]);
            const std::string sum = CksumOf("cat '" + archive + "'");
            for (size_t i = 0; i < patches_.size(); ++i) {
                if (sum == (moved ? patches_[i].archive : patches_[i].system)) {
                    EXPECT_TRUE(approot::WriteFile(kVersion, patches_[i].version));
                    EXPECT_EQ(Sh("rm -rf '" + archive + "' " + kStagedList + " " + kStagedExtras).status, 0);
                    return static_cast<int>(i);
                }
            }
            ADD_FAILURE() << archive << " is listed but is no patch's system";
        }
        return -1;
    }

    // The updater on the simulated kernel with these options (the flash locked, as at every
    // boot); its journal and cut places are kJournal's and kCuts' only.
    static int Run(const std::string &options, const std::vector<std::string> &program = {kUpdater})
    {
        return RunCapturing(options, program).status;
    }
    // (or the given program instead of the updater, reading input)
    static approot::Captured RunCapturing(const std::string &options,
                                          const std::vector<std::string> &program = {kUpdater},
                                          const std::string &input = "")
    {
        unlink(kJournal);
        unlink(kCuts);
        std::vector<std::string> argv = {
            VANT_SIMKERNEL_PROGRAM, "--locked", "--image", kFlash, "--journal", kJournal, "--cuts", kCuts};
        const std::regex word("\\S+");
        for (auto it = std::sregex_iterator(options.begin(), options.end(), word); it != std::sregex_iterator(); ++it)
            argv.push_back(it->str());
        argv.push_back("--");
        argv.insert(argv.end(), program.begin(), program.end());
        return approot::RunCaptured(argv, input);
    }

    std::string patchLoader_;
    State original_;
    std::vector<PatchInfo> patches_;  // the patch, the newer one
};

}  // namespace powercut
