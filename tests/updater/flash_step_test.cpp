// The flash step on the simulated appliance: the eMMC boot partition (/dev/sda4, an ext2 disk
// mounted by the real /bin/mount), the MTD flash of the simulated kernel, a tmpfs /volume1
// holding the patch, and the patch's boot-loader script. The step runs in-process from the
// patch directory as the update run calls it; the restore block's calls follow where the run
// would make them. Each case compares whole images: the flash image and the eMMC files. The flash
// starts locked, so a write or a restore that skips an unlock fails.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "flash_test_util.h"
#include "hostile_nodes.h"
#include "sim_test_util.h"
#include "unfinished_text.h"
#include "updater_boot.h"
#include "updater_child.h"
#include "updater_codes.h"
#include "updater_flash_step.h"
#include "updater_run.h"
#include "updater_settings.h"
#include "updater_unfinished.h"
#include "vant_test/files.h"
#include "vant_test/virtual_clock.h"

namespace {

using simk::SimEnv;
using vant_test::Mounted;
using vant_test::PutFile;

constexpr const char *kVolume = "/volume1";
constexpr const char *kPatchDir = "/volume1/upd@te";
constexpr const char *kEmmcImage = "/tmp/sda4.img";
constexpr const char *kInspect = "/inspect";
constexpr uint32_t kFlash = 0x400000;
constexpr const char *kMarker = "/var/lib/vantupdate/update.unfinished";
// The flash dumps and the run's record: root's own folder beside the marker.
constexpr const char *kFlashBackup = "/var/lib/vantupdate/b@ckup";

using Files = std::map<std::string, std::string>;

std::string Bytes(uint8_t seed, size_t n)
{
    const std::vector<uint8_t> b = flashtest::ImageBytes(seed, n);
    return std::string(b.begin(), b.end());
}

std::string Read(const std::string &path) { return approot::ReadFile(path); }

std::vector<std::string> Words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

// A line of a checksum list for dir/name, made without the platform library: the
// appliance's cksum, the size plus the probe offset 0, the sum of the first four bytes; any
// further words after them.
std::string ListLine(const std::string &dir, const std::string &name, const std::string &extra = "")
{
    const approot::Captured c = approot::RunCaptured({"/usr/bin/cksum", "-o", "3", dir + "/" + name});
    EXPECT_EQ(c.status, 0);
    const std::vector<std::string> w = Words(c.out);
    if (w.size() < 2)
        return "";
    const std::string content = Read(dir + "/" + name);
    int sum = 0;
    for (size_t i = 0; i < 4 && i < content.size(); ++i)
        sum += static_cast<unsigned char>(content[i]);
    return w[0] + " " + w[1] + " " + name + " " + std::to_string(content.size()) + " " + std::to_string(sum) + extra +
           "\n";
}

// The boot images on the eMMC before the run (an earlier system left an rd.bin of its own),
// and the patch's images.
const Files kOldEmmc = {{"zImage", Bytes(1, 300000)},
                        {"rd.gz", Bytes(2, 200000)},
                        {"rd.bin", Bytes(4, 150000)},
                        {"vendor", Bytes(3, 50000)}};
const Files kPatchImages = {
    {"zImage", Bytes(11, 0x100000)}, {"rd.bin", Bytes(12, 0x100000)}, {"vendor", Bytes(13, 0x20000)}};

// The patch's checksum list, of the images it holds: the ramdisk's line names rd.bin and
// carries the part name "rd.gz" after its five words, which the boot install's pattern finds.
std::string PatchList()
{
    std::string list;
    for (const char *name : {"zImage", "rd.bin", "vendor"}) {
        if (approot::Exists(std::string(kPatchDir) + "/" + name))
            list += ListLine(kPatchDir, name, strcmp(name, "rd.bin") == 0 ? " rd.gz" : "");
    }
    return list;
}

struct Appliance {
    bool emmc = true;
    bool emmcDisk = true;  // /dev/sda4 present
    bool group = false;
    const char *volumeSize = "64m";
    Files patch = kPatchImages;
    bool patchList = true;
};

void WriteSystem(bool emmc)
{
    PutFile("/etc.defaults/vantinfo.conf",
            std::string("unique=\"vant_kestrel_vs18\"\nsupport_emmc_boot=\"") + (emmc ? "yes" : "no") + "\"\n");
    PutFile(
        "/etc.defaults/VERSION",
        "majorversion=\"2\"\nminorversion=\"1\"\nbuildphase=\"GM\"\nproductversion=\"2.1\"\nbuildnumber=\"7300\"\n");
}

// Makes the eMMC boot partition: an ext2 disk as /dev/sda4 holding the old images and their list.
void MakeEmmc(SimEnv &env)
{
    ASSERT_EQ(approot::RunCaptured({"/bin/truncate", "-s", "8M", kEmmcImage}).status, 0);
    ASSERT_EQ(approot::RunCaptured({"/sbin/mke2fs", "-q", "-F", "-t", "ext2", kEmmcImage}).status, 0);
    ASSERT_TRUE(env.AttachBlockDevice(kEmmcImage, "sda4"));
    mkdir("/seed", 0755);
    ASSERT_EQ(mount("/dev/sda4", "/seed", "ext2", 0, nullptr), 0) << strerror(errno);
    std::string list;
    for (const auto &[name, content] : kOldEmmc) {
        PutFile(std::string("/seed/") + name, content);
        list += ListLine("/seed", name);
    }
    PutFile("/seed/checksum.vant", list);
    ASSERT_EQ(umount("/seed"), 0);
}

// Sets up the appliance and enters the patch directory with the run's settings.
void Prepare(SimEnv &env, const Appliance &a)
{
    // The system partition of a box that finished its last update: no marker stands.
    std::error_code ec;
    std::filesystem::remove_all("/var/lib/vantupdate", ec);
    WriteSystem(a.emmc);
    mkdir(kVolume, 0755);
    ASSERT_EQ(mount("volume1", kVolume, "tmpfs", 0, (std::string("size=") + a.volumeSize).c_str()), 0);
    ASSERT_EQ(mkdir(kPatchDir, 0755), 0);
    PutFile(std::string(kPatchDir) + "/VERSION",
            "unique=\"vant_kestrel_vs18\"\nmajorversion=\"2\"\nminorversion=\"1\"\nbuildphase=\"GM\"\n"
            "productversion=\"2.1\"\nbuildnumber=\"7400\"\nextractsize=\"1\"\npackageextractsize=\"1\"\n"
            "indexdbextractsize=\"1\"\nvanthdpackimgextractsize=\"1\"\n");
    for (const auto &[name, content] : a.patch)
        PutFile(std::string(kPatchDir) + "/" + name, content);
    if (a.patchList)
        PutFile(std::string(kPatchDir) + "/checksum.vant", PatchList());
    if (a.emmc && a.emmcDisk)
        MakeEmmc(env);
    ASSERT_TRUE(flashtest::LoadFlashTables(kPatchDir));
    snprintf(g_updtSettings.volumePath, sizeof(g_updtSettings.volumePath), "%s", kVolume);
    g_updtSettings.emmcBoot = a.emmc;
    g_updtSettings.groupUpdate = a.group;
    unlink("/tmp/update.message");
}

// Every file of the eMMC boot partition, read through a mount of its own.
Files EmmcFiles()
{
    Files out;
    mkdir(kInspect, 0755);
    if (mount("/dev/sda4", kInspect, "ext2", MS_RDONLY, nullptr) != 0)
        return out;
    for (const auto &e : std::filesystem::directory_iterator(kInspect)) {
        if (e.is_regular_file())
            out[e.path().filename().string()] = Read(e.path().string());
    }
    umount(kInspect);
    return out;
}

// The files of a folder (empty when it does not exist).
Files FolderFiles(const std::string &dir)
{
    Files out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        if (e.is_regular_file())
            out[e.path().filename().string()] = Read(e.path().string());
    }
    return out;
}

// The restore block of the run on an eMMC system, as the run calls it after a failed write.
void RestoreBlock(const UpdtFlashOutcome &out)
{
    UPDTMountEmmcBoot();
    EXPECT_EQ(UPDTBootRestore(g_updtFlash.emmcPatch, g_updtFlash.emmcPatchCount), 0);
    UPDTUmount(UPDTBootMount());
    EXPECT_EQ(UPDTRollBack(out.partitions, out.partitionCount), 0);
}

// The progress lines the step wrote, in order ("P:10"), as the kernel saw them written.
simk::Config RecordingProgress()
{
    simk::Config cfg = LockedSimConfig();
    cfg.watched_files = {"/tmp/update.progress"};
    return cfg;
}

std::vector<std::string> ProgressLines(SimEnv &env)
{
    std::vector<std::string> out;
    for (const simk::JournalEntry &e : env.kernel.Journal()) {
        const size_t at = e.record.find(" data=");
        if (e.request != "FILEWRITE" || at == std::string::npos)
            continue;
        const std::string line = e.record.substr(at + 6);
        out.push_back(line.substr(0, line.find(':', 2)));
    }
    return out;
}

// The folder of the marker and the flash dumps on a file system of 1 MiB (root's, 0700): the
// first dump (RedBoot, 256 KiB) fits, the second (zImage, 1.6 MiB) does not.
void FillFlashBackupFolder()
{
    ASSERT_EQ(approot::RunCaptured({"/bin/mkdir", "-p", "/var/lib/vantupdate"}).status, 0);
    ASSERT_EQ(mount("full", "/var/lib/vantupdate", "tmpfs", 0, "size=1m,mode=0700"), 0) << strerror(errno);
}

// After the head, the write's values: from 60, never falling, ending at 100.
void ExpectProgress(const std::vector<std::string> &lines, const std::vector<std::string> &head)
{
    ASSERT_GT(lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(head.size())), head);
    int last = 60;
    for (size_t i = head.size(); i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].substr(0, 2), "P:") << lines[i];
        const int v = std::stoi(lines[i].substr(2));
        EXPECT_GE(v, last) << i;
        EXPECT_LE(v, 100) << i;
        last = v;
    }
    EXPECT_EQ(lines.back(), "P:100");
}

// ---- Successful runs ----

TEST(FlashStep, EmmcSystemInstallsTheBootImagesThenTheFlash)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(RecordingProgress(), [](SimEnv &env) {
        Prepare(env, {});
        const std::vector<uint8_t> before = env.kernel.ReadImage(0, kFlash);
        UpdtFlashOutcome out{};
        UPDTFlashUpdate(0, 0, &out);
        EXPECT_EQ(out.code, 0);
        EXPECT_EQ(out.wayOn, UPDT_FLASH_TO_POST_ACTION);
        ASSERT_EQ(out.partitionCount, 6);
        EXPECT_EQ(Read("/tmp/update.progress").substr(0, 6), "P:100:");
        EXPECT_TRUE(env.Logged("fail to malloc mtd driver buffer, error = 38")) << "ENOSYS: the step goes on";
        // 50, 60, 70, back to the flash backup's 30 and up, 80, back to the write's 60 and up.
        ExpectProgress(ProgressLines(env), {"A:10", "P:0", "P:10", "P:20", "P:30", "P:40", "P:50", "P:60", "P:70",
                                            "P:30", "P:35", "P:40", "P:45", "P:50", "P:55", "P:80", "P:60"});
        EXPECT_FALSE(Mounted(UPDTBootMount()));

        const Files emmc = EmmcFiles();
        EXPECT_TRUE(emmc.at("zImage") == kPatchImages.at("zImage"));
        EXPECT_TRUE(emmc.at("rd.bin") == kPatchImages.at("rd.bin"));
        EXPECT_TRUE(emmc.at("rd.gz") == kOldEmmc.at("rd.gz")) << "the ramdisk is installed as rd.bin";
        EXPECT_TRUE(emmc.at("vendor") == kPatchImages.at("vendor"));
        EXPECT_EQ(emmc.at("checksum.vant"), PatchList()) << "exactly the patch's lines, in row order";
        for (const auto &[name, content] : kOldEmmc)
            EXPECT_TRUE(Read(std::string(kVolume) + "/vantb@ckup/" + name) == content) << name;

        // The flash: the new zImage, rd.bin and vendor at the planned partitions.
        const std::vector<FIS_ENTRY> dir = flashtest::ReadDirectory();
        ASSERT_EQ(dir.size(), 6u);
        for (int i : {1, 2, 3}) {
            const std::string &img = kPatchImages.at(i == 1 ? "zImage" : i == 2 ? "rd.bin" : "vendor");
            const std::vector<uint8_t> got = env.kernel.ReadImage(dir[i].flash_base, img.size());
            EXPECT_TRUE(std::string(got.begin(), got.end()) == img) << dir[i].name;
            EXPECT_EQ(dir[i].data_length, img.size()) << dir[i].name;
        }
        EXPECT_TRUE(env.kernel.ReadImage(0, 0x40000) == std::vector<uint8_t>(before.begin(), before.begin() + 0x40000))
            << "RedBoot is not in the patch";
        EXPECT_TRUE(env.Logged("updater:") && env.Logged("The Emmc exist."));
        free(out.partitions);
    });
}

TEST(FlashStep, MtdOnlySystemWritesTheFlash)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(RecordingProgress(), [](SimEnv &env) {
        Prepare(env, {.emmc = false});
        UpdtFlashOutcome out{};
        UPDTFlashUpdate(0, 0, &out);
        EXPECT_EQ(out.code, 0);
        ASSERT_EQ(out.partitionCount, 6);
        ExpectProgress(ProgressLines(env),
                       {"A:10", "P:0", "P:10", "P:20", "P:30", "P:35", "P:40", "P:45", "P:50", "P:55", "P:60", "P:60"});
        const std::vector<FIS_ENTRY> dir = flashtest::ReadDirectory();
        const std::vector<uint8_t> got = env.kernel.ReadImage(dir[1].flash_base, 0x100000);
        EXPECT_TRUE(std::string(got.begin(), got.end()) == kPatchImages.at("zImage"));
        EXPECT_FALSE(env.Logged("The Emmc exist."));
        EXPECT_FALSE(approot::Exists(std::string(kVolume) + "/vantb@ckup"));
        EXPECT_TRUE(approot::Exists(std::string(kFlashBackup) + "/mtd_zImage"));
        EXPECT_FALSE(approot::Exists(std::string(kPatchDir) + "/b@ckup")) << "nothing written into the patch";
        // The flash step completed: the marker is gone before the step hands over.
        EXPECT_EQ(out.unfinished, 0);
        EXPECT_FALSE(approot::Exists(kMarker));
        EXPECT_TRUE(approot::Exists(std::string(kFlashBackup) + "/update.record"));
        free(out.partitions);
    });
}

// /dev/sda4 already on the mount point: no mount runs, the images go there.
TEST(FlashStep, AlreadyMountedPartitionIsNotMountedAgain)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(LockedSimConfig(), [](SimEnv &env) {
        Prepare(env, {});
        mkdir(UPDTBootMount(), 0755);
        ASSERT_EQ(approot::RunCaptured({"/bin/mount", "/dev/sda4", UPDTBootMount()}).status, 0);
        UpdtFlashOutcome out{};
        UPDTFlashUpdate(0, 0, &out);
        EXPECT_EQ(out.code, 0);
        EXPECT_TRUE(env.Logged(std::string("root [/dev/sda4] is already mounted on [") + UPDTBootMount() + "]"));
        EXPECT_FALSE(env.Logged("Fail to mount volume"));
        EXPECT_TRUE(EmmcFiles().at("zImage") == kPatchImages.at("zImage"));
        free(out.partitions);
    });
}

// Another file system on the mount point, over a mount of /dev/sda4 or on its own: files written
// there would not reach the eMMC, and the step does not stack /dev/sda4 over what it does not
// know. It ends with 21, nothing written to the eMMC, the flash or the file system on top.
TEST(FlashStep, BootImagesGoOnlyToTheEmmcDevice)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    for (const bool sda4Below : {true, false}) {
        SCOPED_TRACE(sda4Below ? "another file system over /dev/sda4" : "another file system under the mount point");
        RunSim(LockedSimConfig(), [&](SimEnv &env) {
            Prepare(env, {});
            const Files emmcBefore = EmmcFiles();
            mkdir(UPDTBootMount(), 0755);
            if (sda4Below) {
                ASSERT_EQ(approot::RunCaptured({"/bin/mount", "/dev/sda4", UPDTBootMount()}).status, 0);
            }
            ASSERT_EQ(mount("over", UPDTBootMount(), "tmpfs", 0, "size=16m,mode=0755"), 0);
            // The file system on top looks like the boot partition.
            for (const auto &[name, content] : kOldEmmc)
                PutFile(std::string(UPDTBootMount()) + "/" + name, content);
            const std::vector<uint8_t> before = env.kernel.ReadImage(0, kFlash);
            UpdtFlashOutcome out{};
            UPDTFlashUpdate(0, 0, &out);
            EXPECT_EQ(out.code, UPDT_ERR_VERIFY);
            EXPECT_EQ(out.wayOn, UPDT_FLASH_TO_RELEASE);
            EXPECT_TRUE(env.Logged(std::string("/dev/sda4 is not mounted on ") + UPDTBootMount()));
            EXPECT_TRUE(env.Logged(std::string("[") + UPDTBootMount() +
                                   "] holds another file system: /dev/sda4 is not mounted there"));
            EXPECT_TRUE(FolderFiles(UPDTBootMount()) == kOldEmmc) << "the file system on top as it was";
            EXPECT_EQ(umount(UPDTBootMount()), 0);
            if (sda4Below) {
                EXPECT_EQ(umount(UPDTBootMount()), 0);
            }
            EXPECT_FALSE(Mounted(UPDTBootMount())) << "nothing stacked by the step";
            EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == before) << "the whole flash image";
            EXPECT_TRUE(EmmcFiles() == emmcBefore) << "every file of the eMMC";
            EXPECT_FALSE(approot::Exists(std::string(kVolume) + "/vantb@ckup"));
            free(out.partitions);
        });
    }
}

// The mount point lies in a folder of the run's own under /tmp (root's, mode 0700), so
// nothing another user leaves in /tmp, at the fixed name /tmp/bootmnt of earlier versions
// or anywhere else, stands in its way: the step completes, the planted node is left as it
// was and never followed, and at the end of the run the folder goes with nothing mounted.
TEST(FlashStep, MountPointLiesInAFolderOfTheRunsOwn)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    for (const approot::Hostile kind : approot::kHostileKinds) {
        SCOPED_TRACE(approot::HostileName(kind));
        RunSim(DefaultSimConfig(), [&](SimEnv &env) {
            Prepare(env, {});
            approot::RemoveNode("/tmp/bootmnt");
            ASSERT_TRUE(approot::PlantHostile(kind, "/tmp/bootmnt"));
            const std::string node = approot::NodeOf("/tmp/bootmnt");
            UpdtFlashOutcome out{};
            UPDTFlashUpdate(0, 0, &out);
            EXPECT_EQ(out.code, 0);
            EXPECT_TRUE(EmmcFiles().at("zImage") == kPatchImages.at("zImage"));
            EXPECT_EQ(approot::NodeOf("/tmp/bootmnt"), node);
            EXPECT_EQ(approot::ReadFile(approot::kHostileTarget), approot::kHostileTargetContent);
            const std::string mountPoint = UPDTBootMount();
            const std::string folder = mountPoint.substr(0, mountPoint.rfind('/'));
            EXPECT_EQ(folder.rfind("/tmp/updater.", 0), 0u) << folder;
            struct stat st {};
            ASSERT_EQ(lstat(folder.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            // The restore block mounts again; the end of the run unmounts and removes.
            UPDTMountEmmcBoot();
            ASSERT_TRUE(UPDTEmmcBootMounted());
            UPDTWorkDirRemove();
            EXPECT_FALSE(approot::Exists(folder));
            EXPECT_EQ(Read("/proc/self/mounts").find(folder), std::string::npos) << "nothing left mounted";
            free(out.partitions);
        });
    }
}

// ---- The fault matrix: one row per failure point ----

struct FaultCase {
    const char *name;
    std::function<void(Appliance &, simk::Config &)> setUp;
    std::function<void(SimEnv &)> provoke;  // after Prepare, before the step
    int code;
    char letter;
    UpdtFlashWayOn wayOn;
    const char *logged;
    enum { EmmcUnchanged, EmmcNew, EmmcRestoredByBlock } emmc;
    bool flashUnchanged;  // as before the step (also after the restore block and the run's end)
    // 1: the run's marker of an unfinished update stands after the step (a failure after the
    // backups, the record and the marker); the run's end puts the old boot media back and clears it.
    int unfinished = 0;
};

void NoChange(Appliance &, simk::Config &) {}

// The processes the step makes up to the boot-loader script's shell: counted on a run of its own
// on the same appliance (the script exits at once), as the forks journaled before the progress
// value that follows the script (30 on an eMMC system).
unsigned ForksUpToTheScript(const Appliance &a)
{
    const std::string count = "/tmp/forks.to.script";
    simk::Config cfg = RecordingProgress();
    cfg.trap_forks = true;
    RunSim(cfg, [&](SimEnv &env) {
        Prepare(env, a);
        PutFile(std::string(kPatchDir) + "/uboot_do_upd.sh", "exit 0\n");
        env.kernel.ClearJournal();
        UpdtFlashOutcome out{};
        UPDTFlashUpdate(0, 0, &out);
        EXPECT_EQ(out.code, 0);
        free(out.partitions);
        unsigned forks = 0;
        for (const simk::JournalEntry &e : env.kernel.Journal()) {
            if (e.request == "FILEWRITE" && e.record.find(" data=P:30:") != std::string::npos) {
                PutFile(count, std::to_string(forks));
                return;
            }
            forks += e.request == "FORK";
        }
        ADD_FAILURE() << "no progress value 30 after the script";
    });
    const std::string forks = approot::ReadFile(count);
    return forks.empty() ? 0 : static_cast<unsigned>(std::stoul(forks));
}

// The forks of the step before the script's shell, on the appliance of the case that fails it.
unsigned g_forksToScript = 0;

const std::vector<FaultCase> &FaultCases()
{
    static const std::vector<FaultCase> cases = {
        {.name = "reserve refused (EPERM)",
         .setUp = [](Appliance &, simk::Config &c) { c.sys405 = -EPERM; },
         .provoke = [](SimEnv &) {},
         .code = UPDT_ERR_MTD_BUFFER,
         .letter = 'A',
         .wayOn = UPDT_FLASH_TO_RELEASE,
         .logged = "fail to malloc mtd driver buffer, error = 1",
         .emmc = FaultCase::EmmcUnchanged,
         .flashUnchanged = true},
        // The script runs after the backups, the record and the marker: its failure leaves the
        // marker to the run's end.
        {.name = "script killed by a signal",
         .setUp = NoChange,
         .provoke = [](SimEnv &) { PutFile(std::string(kPatchDir) + "/uboot_do_upd.sh", "kill -9 $$\n"); },
         .code = UPDT_ERR_FLASH_SETUP,
         .letter = 'P',
         .wayOn = UPDT_FLASH_TO_RELEASE,
         .logged = "fail to check if the uboot update is needed",
         .emmc = FaultCase::EmmcUnchanged,
         .flashUnchanged = true,
         .unfinished = 1},
        {.name = "script cannot be started (no process can be made)",
         .setUp =
             [](Appliance &a, simk::Config &c) {
                 g_forksToScript = ForksUpToTheScript(a);
                 ASSERT_GT(g_forksToScript, 0u);
                 c.trap_forks = true;
             },
         .provoke =
             [](SimEnv &env) {
                 PutFile(std::string(kPatchDir) + "/uboot_do_upd.sh", "exit 0\n");
                 unsigned made = 0;
                 for (const simk::JournalEntry &e : env.kernel.Journal())
                     made += e.request == "FORK";
                 env.kernel.AddFault(
                     {.request = "FORK", .device = simk::kAnyDevice, .nth = made + g_forksToScript, .err = EAGAIN});
             },
         .code = UPDT_ERR_FLASH_SETUP,
         .letter = 'P',
         .wayOn = UPDT_FLASH_TO_RELEASE,
         .logged = "Execute /bin/sh uboot_do_upd.sh Error",
         .emmc = FaultCase::EmmcUnchanged,
         .flashUnchanged = true,
         .unfinished = 1},
        {.name = "eMMC mount fails",
         .setUp = [](Appliance &a, simk::Config &) { a.emmcDisk = false; },
         .provoke = [](SimEnv &) {},
         .code = UPDT_ERR_VERIFY,
         .letter = 'P',
         .wayOn = UPDT_FLASH_TO_RELEASE,
         .logged = "/dev/sda4 is not mounted on /tmp/updater.",
         .emmc = FaultCase::EmmcUnchanged,
         .flashUnchanged = true},
        {.name = "no zImage",
         .setUp = [](Appliance &a, simk::Config &) { a.patch.erase("zImage"); },
         .provoke = [](SimEnv &) {},
         .code = UPDT_ERR_FLASH_SETUP,
         .letter = 'P',
         .wayOn = UPDT_FLASH_TO_RELEASE,
         .logged = "Lake of zImage for upgrade",
         .emmc = FaultCase::EmmcUnchanged,
         .flashUnchanged = true},
        {.name = "boot backup fails",
         .setUp = NoChange,
         .provoke =
             [](SimEnv &) {
                 // An old copy that cannot be removed: never restored in place of this run's.
                 ASSERT_EQ(mkdir((std::string(kVolume) + "/vantb@ckup").c_str(), 0755), 0);
                 ASSERT_EQ(mkdir((std::string(kVolume) + "/vantb@ckup/zImage").c_str(), 0755), 0);
                 PutFile(std::string(kVolume) + "/vantb@ckup/zImage/x", "x");
             },
         .code = UPDT_ERR_BACKUP,
         .letter = 'P',
         .wayOn = UPDT_FLASH_TO_RELEASE,
         .logged = "fail to backup images. ",
         .emmc = FaultCase::EmmcUnchanged,
         .flashUnchanged = true},
        {.name = "install fails (no vendor line in the list)",
         .setUp = NoChange,
         .provoke =
             [](SimEnv &) {
                 PutFile(std::string(kPatchDir) + "/checksum.vant",
                         ListLine(kPatchDir, "zImage") + ListLine(kPatchDir, "rd.bin", " rd.gz"));
             },
         .code = UPDT_ERR_BOOT_INSTALL,
         .letter = 'P',
         .wayOn = UPDT_FLASH_TO_RELEASE,
         .logged = "failed to install images",
         .emmc = FaultCase::EmmcUnchanged,
         .flashUnchanged = true,
         .unfinished = 1},
        {.name = "verification fails",
         .setUp = NoChange,
         .provoke =
             [](SimEnv &) {
                 std::string list = PatchList();
                 list[0] = list[0] == '1' ? '2' : '1';  // the zImage line's CRC
                 PutFile(std::string(kPatchDir) + "/checksum.vant", list);
             },
         .code = UPDT_ERR_VERIFY,
         .letter = 'P',
         .wayOn = UPDT_FLASH_TO_RELEASE,
         .logged = "failed to verify images",
         .emmc = FaultCase::EmmcUnchanged,
         .flashUnchanged = true,
         .unfinished = 1},
        {.name = "no FIS directory",
         .setUp = NoChange,
         .provoke = [](SimEnv &) { unlink("/dev/mtd5"); },
         .code = UPDT_ERR_READ_FIS,
         .letter = 'P',
         .wayOn = UPDT_FLASH_TO_RELEASE,
         .logged = "fail to get partition info",
         .emmc = FaultCase::EmmcUnchanged,
         .flashUnchanged = true},
        {.name = "FIS directory without entries",
         .setUp = NoChange,
         .provoke =
             [](SimEnv &) {
                 ASSERT_EQ(VANTMTDUnlock("/dev/mtd5"), 0);
                 ASSERT_EQ(VANTMTDErasePartition("/dev/mtd5"), 0);
             },
         .code = UPDT_ERR_READ_FIS,
         .letter = 'P',
         .wayOn = UPDT_FLASH_TO_RELEASE,
         .logged = "fail to get partition info",
         .emmc = FaultCase::EmmcUnchanged,
         .flashUnchanged = true},
        {.name = "plan refused (image larger than the flash)",
         .setUp = [](Appliance &a, simk::Config &) { a.patch["RedBoot.msys"] = Bytes(20, kFlash + 1); },
         .provoke = [](SimEnv &) {},
         .code = UPDT_ERR_FLASH_SETUP,
         .letter = 'P',
         .wayOn = UPDT_FLASH_TO_RELEASE,
         .logged = "fail to initialize patch info ",
         .emmc = FaultCase::EmmcUnchanged,
         .flashUnchanged = true},
        {.name = "flash backup fails (its folder full)",
         .setUp = NoChange,
         .provoke = [](SimEnv &) { FillFlashBackupFolder(); },
         .code = UPDT_ERR_BACKUP,
         .letter = 'P',
         .wayOn = UPDT_FLASH_TO_RELEASE,
         .logged = "failed to backup images",
         .emmc = FaultCase::EmmcUnchanged,
         .flashUnchanged = true},
        {.name = "flash write fails",
         .setUp =
             [](Appliance &, simk::Config &c) {
                 c.faults.push_back({.request = "WRITE", .device = 2, .nth = 1, .err = EIO, .times = 3});
             },
         .provoke = [](SimEnv &) {},
         .code = UPDT_ERR_FLASH_WRITE,
         .letter = 'P',
         .wayOn = UPDT_FLASH_TO_RESTORE,
         .logged = "fail to patch new binaries!!",
         .emmc = FaultCase::EmmcRestoredByBlock,
         .flashUnchanged = true,
         .unfinished = 1},
    };
    return cases;
}

TEST(FlashStepFaults, EachFailurePoint)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    for (const FaultCase &c : FaultCases()) {
        SCOPED_TRACE(c.name);
        Appliance a;
        simk::Config cfg = LockedSimConfig();
        c.setUp(a, cfg);
        RunSim(cfg, [&](SimEnv &env) {
            Prepare(env, a);
            c.provoke(env);
            const std::vector<uint8_t> before = env.kernel.ReadImage(0, kFlash);
            const Files emmcBefore = EmmcFiles();
            UpdtFlashOutcome out{};
            UpdtRunRecord record;
            UPDTFlashUpdate(0, 0, &out, &record);
            EXPECT_EQ(out.code, c.code);
            EXPECT_EQ(out.letter, c.letter);
            EXPECT_EQ(out.wayOn, c.wayOn);
            EXPECT_TRUE(env.Logged(c.logged)) << c.logged;
            EXPECT_FALSE(Mounted(UPDTBootMount()));
            EXPECT_EQ(out.unfinished, c.unfinished);
            EXPECT_EQ(approot::Exists(kMarker), c.unfinished != 0);
            if (c.code == UPDT_ERR_MTD_BUFFER) {
                EXPECT_EQ(Read("/tmp/update.message"),
                          "extramsg=\"Please reboot the system and upgrade immediately.\"\n");
            }
            if (c.wayOn == UPDT_FLASH_TO_RESTORE)
                RestoreBlock(out);
            // The run's end: a marker that still stands puts the old boot media back (checked
            // against the record) and goes.
            if (out.unfinished) {
                UpdtRunState run{};
                run.record = record;
                run.unfinished = out.unfinished;
                UPDTPutBackAndClear(run);
                EXPECT_FALSE(run.restoreIncomplete);
                EXPECT_EQ(run.unfinished, 0);
                EXPECT_FALSE(approot::Exists(kMarker));
            }
            if (c.flashUnchanged) {
                EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == before) << "the whole flash image";
            }
            const Files emmc = EmmcFiles();
            if (a.emmcDisk) {
                if (c.emmc == FaultCase::EmmcNew) {
                    EXPECT_TRUE(emmc.at("zImage") == kPatchImages.at("zImage")) << "the eMMC keeps its new images";
                    EXPECT_TRUE(emmc.at("rd.bin") == kPatchImages.at("rd.bin"));
                    for (const auto &[name, content] : kOldEmmc)
                        EXPECT_TRUE(Read(std::string(kVolume) + "/vantb@ckup/" + name) == content) << name << " kept";
                } else {
                    // Every file as before, the partition's own rd.bin and the list included.
                    EXPECT_TRUE(emmc == emmcBefore) << "every file of the eMMC as before";
                    EXPECT_EQ(emmc.size(), kOldEmmc.size() + 1);
                }
            }
            free(out.partitions);
        });
    }
}

// The flash backup that fails leaves its partial folder (the run's end removes it, no marker
// standing); no marker is written and the flash is as before.
TEST(FlashStepFaults, PartialFlashBackupStays)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(LockedSimConfig(), [](SimEnv &env) {
        Prepare(env, {.emmc = false});
        FillFlashBackupFolder();
        const std::vector<uint8_t> before = env.kernel.ReadImage(0, kFlash);
        UpdtFlashOutcome out{};
        UPDTFlashUpdate(0, 0, &out);
        EXPECT_EQ(out.code, UPDT_ERR_BACKUP);
        EXPECT_TRUE(Read(std::string(kFlashBackup) + "/mtd_RedBoot") ==
                    std::string(reinterpret_cast<const char *>(before.data()), 0x40000));
        EXPECT_FALSE(approot::Exists(std::string(kFlashBackup) + "/update.record"));
        EXPECT_FALSE(approot::Exists(std::string(kPatchDir) + "/b@ckup"));
        EXPECT_EQ(out.unfinished, 0);
        EXPECT_FALSE(approot::Exists(kMarker));
        EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == before);
        free(out.partitions);
    });
}

// A small update keeps the partition's old list: a changed zImage fails its verification, and
// the images are restored.
TEST(FlashStepFaults, SmallUpdateVerifiesAgainstTheOldList)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(LockedSimConfig(), [](SimEnv &env) {
        Prepare(env, {});
        UpdtFlashOutcome out{};
        UPDTFlashUpdate(0, 1, &out);
        EXPECT_EQ(out.code, UPDT_ERR_VERIFY);
        EXPECT_FALSE(env.Logged("checksum generated by"));
        const Files emmc = EmmcFiles();
        for (const auto &[name, content] : kOldEmmc)
            EXPECT_TRUE(emmc.at(name) == content) << name;
        EXPECT_EQ(emmc.size(), kOldEmmc.size() + 1) << "the images and their list, nothing else";
    });
}

// A group update takes no backups and restores nothing: the failed install leaves what it copied.
TEST(FlashStepFaults, GroupUpdateRestoresNothing)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(LockedSimConfig(), [](SimEnv &env) {
        Prepare(env, {.group = true});
        PutFile(std::string(kPatchDir) + "/checksum.vant", ListLine(kPatchDir, "zImage"));
        UpdtFlashOutcome out{};
        UPDTFlashUpdate(0, 0, &out);
        EXPECT_EQ(out.code, UPDT_ERR_BOOT_INSTALL);
        EXPECT_TRUE(env.Logged("no backup of the boot images in a group update: nothing restored"));
        EXPECT_FALSE(approot::Exists(std::string(kVolume) + "/vantb@ckup"));
        const Files emmc = EmmcFiles();
        EXPECT_TRUE(emmc.at("zImage") == kPatchImages.at("zImage"));
        EXPECT_TRUE(emmc.at("vendor") == kOldEmmc.at("vendor"));
    });
}

// ---- Refusals before anything changes ----

// A layout the plan cannot take safely is refused before the eMMC step, the backups and the
// first erase: code 19, the whole flash image, every eMMC file and the backup folders as before.
struct LayoutRefusal {
    const char *name;
    std::function<void(simk::FlashLayout &)> layout;
    Files patch;  // images beyond the usual ones (the same name replaces one)
    const char *logged;
    std::function<void()> provoke = [] {};  // on the booted flash, before the step
};

// The boot loader as the flash holds it (the default layout's RedBoot data), with 0x8000
// erased bytes after it: the same as the flash once padded to the partition's length.
std::string KeptBootLoader()
{
    std::string image;
    for (uint32_t i = 0; i < 0x30000; ++i)
        image += static_cast<char>(simk::PatternByte(1, i));
    return image + std::string(0x8000, '\xFF');
}

const std::vector<LayoutRefusal> &LayoutRefusals()
{
    static const std::vector<LayoutRefusal> cases = {
        {.name = "overlapping directory rows",
         .layout = [](simk::FlashLayout &l) { l.parts[1].size = 0x1B0000; },
         .patch = {},
         .logged = "FIS directory rows [zImage] (0x00040000-0x001F0000) and [rd.gz] (0x001E0000-0x003B0000) overlap"},
        {.name = "row outside the flash",
         .layout =
             [](simk::FlashLayout &l) {
                 l.flash_size = 0x800000;
                 l.parts[4].offset = 0x400000;
             },
         .patch = {},
         .logged = "FIS directory row [RedBoot Config] (0x00400000-0x00410000) lies outside the flash "
                   "(0x00000000-0x00400000)"},
        // The image builder refuses such a row: the driver's own request writes it.
        {.name = "data length above the size",
         .layout = [](simk::FlashLayout &) {},
         .patch = {},
         .logged = "FIS directory row [vendor] holds 0x00040000 bytes of data in 0x00030000 bytes",
         .provoke =
             [] {
                 MTD_FIS_ENTRY_INFO e{};
                 memcpy(e.name, "vendor", 6);
                 e.start = 0x3B0000;
                 e.size = 0x30000;
                 e.datalen = 0x40000;
                 ASSERT_EQ(VANTMTDModifyFISEntry("/dev/mtd5", &e), 0);
             }},
        // rd.gz lies before zImage: the walk's shifts assume table order and would grow zImage
        // into vendor.
        {.name = "rows out of table order, blocks move",
         .layout =
             [](simk::FlashLayout &l) {
                 l.parts[2].offset = 0x040000;
                 l.parts[1].offset = 0x210000;
             },
         .patch = {{"zImage", Bytes(11, 0x1A0001)}},
         .logged = "planned partitions [zImage] (0x00210000-0x003C0000) and [vendor] (0x003B0000-0x003E0000) overlap"},
        // RedBoot grows by two blocks, taken from rd.gz: zImage, one block before the directory
        // at the flash's end, moves wholly past it (overlapping no row).
        {.name = "a row moved past the flash's end",
         .layout =
             [](simk::FlashLayout &l) {
                 l.parts[2].offset = 0x040000;
                 l.parts[3].offset = 0x210000;
                 l.parts[4].offset = 0x240000;
                 l.parts[1] = {"zImage", 0x3E0000, 0x010000, 0x8000, true, 2};
             },
         .patch = {{"RedBoot.msys", Bytes(15, 0x60000)}, {"zImage", Bytes(11, 0x8000)}},
         .logged = "planned partition [zImage] (0x00400000-0x00410000) leaves the flash"},
        // A directory row the plan does not name lies right after zImage, which grows into it.
        {.name = "a row grown over a directory row the plan does not know",
         .layout =
             [](simk::FlashLayout &l) {
                 l.parts[1].size = 0x190000;
                 l.parts.push_back({"spare", 0x1D0000, 0x010000, 0x8000, true, 9});
             },
         .patch = {{"zImage", Bytes(11, 0x1A0000)}},
         .logged = "planned partition [zImage] overlaps directory row [spare]"},
        // The boot loader's image is the flash's own padded with erased bytes: kept, so its row
        // counts the directory's data length and gives rd.gz a block (the tie goes to row 0).
        // Moved and shrunk, it must be written again, but its image no longer fits.
        {.name = "a kept boot loader shrunk below its image",
         .layout = [](simk::FlashLayout &) {},
         .patch = {{"RedBoot.msys", KeptBootLoader()},
                   {"zImage", Bytes(11, 0x190000)},
                   {"rd.bin", Bytes(12, 0x1E0000)}},
         .logged = "image [RedBoot.msys] (229376 bytes) is larger than partition 0 [RedBoot] (196608 bytes)"},
        {.name = "directory image while blocks move",
         .layout = [](simk::FlashLayout &) {},
         .patch = {{"zImage", Bytes(11, 0x1A0001)}, {"FIS Directory", Bytes(14, 0x10000)}},
         .logged = "the patch carries an image [FIS Directory] for [FIS Directory] while partitions move"},
    };
    return cases;
}

TEST(FlashStepRefusals, LayoutsThePlanCannotTake)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    for (const LayoutRefusal &c : LayoutRefusals()) {
        SCOPED_TRACE(c.name);
        simk::Config cfg = DefaultSimConfig();
        c.layout(cfg.layout);
        Appliance a;
        for (const auto &[name, content] : c.patch)
            a.patch[name] = content;
        RunSim(cfg, [&](SimEnv &env) {
            Prepare(env, a);
            c.provoke();
            const std::vector<uint8_t> before = env.kernel.ReadImage(0, cfg.layout.flash_size);
            const Files emmcBefore = EmmcFiles();
            UpdtFlashOutcome out{};
            UPDTFlashUpdate(0, 0, &out);
            EXPECT_EQ(out.code, UPDT_ERR_FLASH_SETUP);
            EXPECT_EQ(out.wayOn, UPDT_FLASH_TO_RELEASE);
            EXPECT_TRUE(env.Logged(c.logged)) << c.logged;
            EXPECT_TRUE(env.Logged("fail to initialize patch info "));
            EXPECT_TRUE(env.kernel.ReadImage(0, cfg.layout.flash_size) == before) << "the whole flash image";
            EXPECT_TRUE(EmmcFiles() == emmcBefore) << "every file of the eMMC";
            EXPECT_FALSE(approot::Exists(std::string(kPatchDir) + "/b@ckup"));
            EXPECT_FALSE(approot::Exists(std::string(kVolume) + "/vantb@ckup"));
            EXPECT_EQ(out.unfinished, 0);
            free(out.partitions);
        });
    }
}

// An update that did not finish left its marker (naming its record) in root's own folder, and
// this run can neither finish it nor put the old boot media back: the look at the marker, which
// comes before anything of the run, refuses it (exit 15 in the run) and changes nothing (no
// boot-loader script, no backup, no write; both backup folders and the marker as they were),
// and says why in extramsg and on standard error, naming the backup folders that stand.
struct UnfinishedCase {
    const char *name;
    std::string record;  // the record the marker names ("" for none)
    bool vouched;        // the marker holds the record's SHA-256
    bool group;          // -g
    bool twoBoot;        // the two-boot-partition platform
    std::string why;     // the reason the message gives
    const char *kept;    // the folders the message names ("" for none)
    updater_e2e::Advice advice;
    std::string markerEmmc = "/volume1/vantb@ckup";  // the eMMC folder the marker names
};

// The kept backups below: the zImage partition's dump and the eMMC's copy of the kernel, with
// their sums (SHA-256 of the texts, computed apart).
constexpr const char *kKeptDump = "the old zImage partition";
constexpr const char *kKeptDumpSum = "163cbed9c2cc2791d37364586abf892b41334a5e5e192b57a2f0a8bf0663b891";
constexpr const char *kKeptCopy = "the old kernel\n";
constexpr const char *kKeptCopySum = "22dfdcd48b39f839e34d25805ff8a79ecba4024855ef6442715fdf65d44d1757";

// A record of another patch in the form its writer writes, over the backups below: the
// directory's zImage row, kept, its dump with dumpSum; emmcLines: the eMMC lines.
std::string OtherPatchRecord(const std::string &emmcBackup, const std::string &dumpSum, const std::string &emmcLines)
{
    return "vantupdate-record\t1\npatch\t" + std::string(64, 'a') + "\nversion\t7.0-1\nflash_backup\t" + kFlashBackup +
           "\nemmc_backup\t" + emmcBackup +
           "\nfis\tzImage\t0x00040000\t0x00000000\t0x001A0000\t0x00000000\t0x00150000\t0x00000000\t0x00000000\n"
           "row\tzImage\tzImage\t0x00040000\t0x00150000\t0x001A0000\t0\t0\t0\tkept\t-\n"
           "dump\tmtd_zImage\t24\t" +
           dumpSum + "\n" + emmcLines + "end\n";
}

TEST(UnfinishedRefusals, EverythingIsLeftAlone)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const std::string both = std::string(kFlashBackup) + " and /volume1/vantb@ckup";
    const std::string copyLine = std::string("emmc_copy\tzImage\t15\t") + kKeptCopySum + "\n";
    const std::string record = OtherPatchRecord("/volume1/vantb@ckup", kKeptDumpSum, copyLine);
    const std::vector<UnfinishedCase> cases = {
        {.name = "a record the marker does not vouch for",
         .record = record,
         .vouched = false,
         .group = false,
         .twoBoot = false,
         .why = "its record cannot be read",
         .kept = both.c_str(),
         .advice = updater_e2e::Advice::kByHand},
        {.name = "no record",
         .record = "",
         .vouched = false,
         .group = false,
         .twoBoot = false,
         .why = "its record cannot be read",
         .kept = both.c_str(),
         .advice = updater_e2e::Advice::kByHand},
        {.name = "a torn record",
         .record = "vantupdate-record\t1\npatch\t",
         .vouched = true,
         .group = false,
         .twoBoot = false,
         .why = "its record cannot be read",
         .kept = both.c_str(),
         .advice = updater_e2e::Advice::kByHand},
        {.name = "a group update",
         .record = record,
         .vouched = true,
         .group = true,
         .twoBoot = false,
         .why = "a group update makes no backups",
         .kept = both.c_str(),
         .advice = updater_e2e::Advice::kGroup},
        {.name = "the two-boot-partition platform",
         .record = record,
         .vouched = true,
         .group = false,
         .twoBoot = true,
         .why = "this platform keeps no such backups",
         .kept = both.c_str(),
         .advice = updater_e2e::Advice::kByHand},
        {.name = "a record of the other boot medium",
         .record = OtherPatchRecord("", kKeptDumpSum, ""),
         .vouched = true,
         .group = false,
         .twoBoot = false,
         .why = "it was made on another boot medium",
         .kept = kFlashBackup,
         .advice = updater_e2e::Advice::kByHand,
         .markerEmmc = ""},
        // The marker names other copies than its record: the record is not the marker's.
        {.name = "a marker naming other eMMC copies than its record",
         .record = record,
         .vouched = true,
         .group = false,
         .twoBoot = false,
         .why = "its record cannot be read",
         .kept = both.c_str(),
         .advice = updater_e2e::Advice::kByHand,
         .markerEmmc = "/volume1/other@ckup"},
        {.name = "another patch whose kept dump is not the one recorded",
         .record = OtherPatchRecord("/volume1/vantb@ckup", std::string(64, 'b'), copyLine),
         .vouched = true,
         .group = false,
         .twoBoot = false,
         .why = std::string("its backup does not match its record: ") + kFlashBackup + "/mtd_zImage",
         .kept = both.c_str(),
         .advice = updater_e2e::Advice::kChanged},
        {.name = "another patch whose kept eMMC copy is not the one recorded",
         .record = OtherPatchRecord("/volume1/vantb@ckup", kKeptDumpSum,
                                    "emmc_copy\tzImage\t15\t" + std::string(64, 'c') + "\n"),
         .vouched = true,
         .group = false,
         .twoBoot = false,
         .why = "its backup does not match its record: /volume1/vantb@ckup/zImage",
         .kept = both.c_str(),
         .advice = updater_e2e::Advice::kChanged},
    };
    const std::string recordPath = std::string(kFlashBackup) + "/update.record";
    for (const UnfinishedCase &c : cases) {
        SCOPED_TRACE(c.name);
        RunSim(DefaultSimConfig(), [&](SimEnv &env) {
            Prepare(env, {});
            PutFile(std::string(kPatchDir) + "/uboot_do_upd.sh", "touch /tmp/script.ran\n");
            ASSERT_EQ(mkdir("/var/lib", 0755) == 0 || errno == EEXIST, true);
            ASSERT_EQ(mkdir("/var/lib/vantupdate", 0700), 0);
            ASSERT_EQ(mkdir(kFlashBackup, 0700), 0);
            ASSERT_EQ(mkdir("/volume1/vantb@ckup", 0700), 0);
            PutFile(std::string(kFlashBackup) + "/mtd_zImage", kKeptDump);
            PutFile("/volume1/vantb@ckup/zImage", kKeptCopy);
            if (!c.record.empty())
                PutFile(recordPath, c.record);
            // The marker as its writer writes it; one that does not vouch for the record holds another sum.
            std::string sum(64, '0');
            if (c.vouched) {
                const approot::Captured sha = approot::RunCaptured({"/usr/bin/sha256sum", recordPath});
                ASSERT_EQ(sha.status, 0);
                sum = sha.out.substr(0, 64);
            }
            const std::string marker = "record\t" + recordPath + "\nrecord_sha256\t" + sum + "\nflash_backup\t" +
                                       kFlashBackup + "\nemmc_backup\t" + c.markerEmmc + "\n";
            PutFile(kMarker, marker);
            const std::vector<uint8_t> before = env.kernel.ReadImage(0, kFlash);
            const Files emmcBefore = EmmcFiles();
            const Files flashBackup = FolderFiles(kFlashBackup);
            const Files emmcBackup = FolderFiles("/volume1/vantb@ckup");
            // Its standard error into a file for the length of the look.
            fflush(stderr);
            const int saved = dup(2);
            const int err = open("/tmp/stderr", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(saved, 0);
            ASSERT_GE(err, 0);
            dup2(err, 2);
            close(err);
            UpdtRunRecord kept;
            const UpdtUnfinished result = UPDTSettleUnfinished(c.group, c.twoBoot, true, &kept);
            fflush(stderr);
            dup2(saved, 2);
            close(saved);
            EXPECT_EQ(result, UpdtUnfinished::kRefused);
            const bool readable = c.why != "its record cannot be read";
            // A record of an earlier build names its version in the form it wrote then.
            const std::string text = updater_e2e::UnfinishedText(readable ? "7.0-1" : "", c.why, c.kept, c.advice);
            EXPECT_EQ(Read("/tmp/update.message"), "extramsg=\"" + text + "\"\n");
            EXPECT_EQ(Read("/tmp/stderr"), "updater: " + text + "\n");
            EXPECT_FALSE(approot::Exists("/tmp/script.ran")) << "the boot-loader script did not run";
            EXPECT_TRUE(env.kernel.ReadImage(0, kFlash) == before) << "the whole flash image";
            EXPECT_TRUE(EmmcFiles() == emmcBefore) << "every file of the eMMC";
            EXPECT_TRUE(FolderFiles(kFlashBackup) == flashBackup);
            EXPECT_TRUE(FolderFiles("/volume1/vantb@ckup") == emmcBackup);
            EXPECT_EQ(Read(kMarker), marker);
            EXPECT_FALSE(Mounted(UPDTBootMount()));
        });
    }
}

// ---- The boot-loader script ----

struct ScriptCase {
    const char *name;
    const char *patchDir;
    bool group;
    const char *script;
    int code;
    const char *args;  // what the script recorded: its arguments
};

TEST(FlashStepScript, RunsFromThePatchDirectoryWithItsArguments)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const ScriptCase cases[] = {
        {.name = "exit status 1 is ignored",
         .patchDir = kPatchDir,
         .group = false,
         .script = "exit 1\n",
         .code = 0,
         .args = "[]"},
        {.name = "group update passes -g",
         .patchDir = kPatchDir,
         .group = true,
         .script = "exit 0\n",
         .code = 0,
         .args = "[-g]"},
        {.name = "hostile patch directory name",
         .patchDir = "/volume1/a b'c\"$(touch pwned)",
         .group = false,
         .script = "exit 0\n",
         .code = 0,
         .args = "[]"},
    };
    for (const ScriptCase &c : cases) {
        SCOPED_TRACE(c.name);
        RunSim(LockedSimConfig(), [&](SimEnv &env) {
            Prepare(env, {.emmc = false, .group = c.group});
            if (strcmp(c.patchDir, kPatchDir) != 0) {
                ASSERT_EQ(rename(kPatchDir, c.patchDir), 0);
                ASSERT_TRUE(flashtest::LoadFlashTables(c.patchDir));
            }
            PutFile("uboot_do_upd.sh",
                    std::string("echo \"[$*]\" > /tmp/script.args; pwd > /tmp/script.cwd\n") + c.script);
            UpdtFlashOutcome out{};
            UPDTFlashUpdate(0, 0, &out);
            EXPECT_EQ(out.code, c.code);
            EXPECT_EQ(Read("/tmp/script.args"), std::string(c.args) + "\n");
            EXPECT_EQ(Read("/tmp/script.cwd"), std::string(c.patchDir) + "\n");
            EXPECT_FALSE(approot::Exists(std::string(c.patchDir) + "/pwned"));
            EXPECT_FALSE(approot::Exists("/pwned"));
            free(out.partitions);
        });
    }
}

// ---- The two-boot-partition path ----

// The second boot partition: an ext2 disk as /dev/vantboot2 holding the old images.
void MakeVantboot2(SimEnv &env)
{
    ASSERT_EQ(approot::RunCaptured({"/bin/truncate", "-s", "8M", "/tmp/vantboot2.img"}).status, 0);
    ASSERT_EQ(approot::RunCaptured({"/sbin/mke2fs", "-q", "-F", "-t", "ext2", "/tmp/vantboot2.img"}).status, 0);
    ASSERT_TRUE(env.AttachBlockDevice("/tmp/vantboot2.img", "vantboot2"));
    mkdir("/seed", 0755);
    ASSERT_EQ(mount("/dev/vantboot2", "/seed", "ext2", 0, nullptr), 0) << strerror(errno);
    for (const auto &[name, content] : kOldEmmc)
        PutFile(std::string("/seed/") + name, content);
    ASSERT_EQ(umount("/seed"), 0);
}

int BootLockValue()
{
    const int id = semget(0x09335808, 1, 0666);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

TEST(FlashStepTwoBoot, InstallsAndVerifiesUnderTheBootLock)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(RecordingProgress(), [](SimEnv &env) {
        Prepare(env, {.emmc = false});
        MakeVantboot2(env);
        // One pause of five seconds, with the boot partition unmounted, before the read-back.
        vant_test::VirtualClock clock;
        bool unmountedInThePause = false;
        clock.At(1, [&] { unmountedInThePause = !Mounted(UPDTBootMount()); });
        UpdtFlashOutcome out{};
        UPDTFlashUpdate(1, 0, &out);
        EXPECT_EQ(out.code, 0);
        EXPECT_EQ(clock.Waits(), std::vector<vant_test::Length>{std::chrono::seconds(5)});
        EXPECT_TRUE(unmountedInThePause);
        EXPECT_EQ(ProgressLines(env),
                  (std::vector<std::string>{"A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:70", "P:80", "P:100"}));
        EXPECT_EQ(out.partitionCount, 0);
        EXPECT_EQ(BootLockValue(), 1) << "the boot lock is free again";
        EXPECT_FALSE(Mounted(UPDTBootMount()));
        mkdir(kInspect, 0755);
        ASSERT_EQ(mount("/dev/vantboot2", kInspect, "ext2", MS_RDONLY, nullptr), 0);
        EXPECT_TRUE(Read(std::string(kInspect) + "/zImage") == kPatchImages.at("zImage"));
        EXPECT_EQ(Read(std::string(kInspect) + "/checksum.vant"), PatchList());
        umount(kInspect);
    });
}

TEST(FlashStepTwoBoot, GroupUpdateFailsAtTheFirstVerification)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(LockedSimConfig(), [](SimEnv &env) {
        Prepare(env, {.emmc = false, .group = true});
        std::string list = PatchList();
        list[0] = list[0] == '1' ? '2' : '1';
        PutFile(std::string(kPatchDir) + "/checksum.vant", list);
        MakeVantboot2(env);
        vant_test::VirtualClock clock;
        UpdtFlashOutcome out{};
        UPDTFlashUpdate(1, 0, &out);
        EXPECT_EQ(out.code, UPDT_ERR_VERIFY);
        EXPECT_EQ(out.wayOn, UPDT_FLASH_TO_RELEASE);
        EXPECT_EQ(clock.Waits(), std::vector<vant_test::Length>{std::chrono::seconds(5)});
        EXPECT_TRUE(env.Logged("failed to verify images, retry 0"));
        EXPECT_FALSE(env.Logged("failed to verify images, retry 1"));
        EXPECT_EQ(BootLockValue(), 1) << "the boot lock is free again";
        EXPECT_FALSE(Mounted(UPDTBootMount()));
    });
}

}  // namespace

// ---- The boot-image steps on their own, on a plain folder at the mount point ----

namespace {

// The boot table of a run and a mount point holding files; the patch as Prepare makes it.
void BootFolder(const Files &files)
{
    ASSERT_EQ(approot::RunCaptured({"/bin/rm", "-rf", UPDTBootMount()}).status, 0);
    ASSERT_EQ(mkdir(UPDTBootMount(), 0755), 0);
    for (const auto &[name, content] : files)
        PutFile(std::string(UPDTBootMount()) + "/" + name, content);
    UPDTLoadFlashTables(UpdtFlashTables::EmmcMtd);
}

std::string InBoot(const char *name) { return Read(std::string(UPDTBootMount()) + "/" + name); }
bool InBootExists(const char *name) { return approot::Exists(std::string(UPDTBootMount()) + "/" + name); }

}  // namespace

// An image that stood on the partition and could not be copied fails the backup (the install
// would overwrite its only copy); a restore never deletes it: it is left as it is and the
// restore reports -1; the others are put back.
TEST(BootImages, RestoreKeepsAnImageThatHasNoBackup)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(LockedSimConfig(), [](SimEnv &env) {
        Prepare(env, {.emmc = false});
        BootFolder(kOldEmmc);
        // The vendor copy cannot be made: a folder stands at its path in the backup.
        ASSERT_EQ(approot::RunCaptured({"/bin/mkdir", "-p", std::string(kVolume) + "/vantb@ckup/vendor/x"}).status, 0);
        PATCHINFO *rows = g_updtFlash.emmcPatch;
        ASSERT_EQ(VANTBootInitPatch(rows, 3), 0);
        EXPECT_EQ(UPDTBootBackup(rows, 3), -1) << "an existing vendor that cannot be copied fails the backup";
        EXPECT_TRUE(env.Logged("fail to remove the old copy /volume1/vantb@ckup/vendor, errno = 21"));
        EXPECT_TRUE(env.Logged("fail to backup images. vendor"));
        ASSERT_EQ(UPDTBootInstall(rows, 3, 0), 0);
        EXPECT_EQ(UPDTBootRestore(rows, 3), -1);
        EXPECT_TRUE(
            env.Logged(std::string("No backup of [") + UPDTBootMount() + "/vendor] from this run: left as it is"));
        EXPECT_TRUE(InBoot("zImage") == kOldEmmc.at("zImage"));
        EXPECT_TRUE(InBoot("rd.gz") == kOldEmmc.at("rd.gz"));
        EXPECT_TRUE(InBoot("vendor") == kPatchImages.at("vendor")) << "kept, not deleted";
        EXPECT_TRUE(InBoot("rd.bin") == kOldEmmc.at("rd.bin")) << "the partition's own rd.bin goes back";
    });
}

// A vendor image new to the partition is removed again; a copy an older run left in the
// backup folder is removed by the backup and never restored.
TEST(BootImages, RestoreRemovesOnlyWhatThisRunAdded)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(LockedSimConfig(), [](SimEnv &env) {
        Prepare(env, {.emmc = false});
        BootFolder({{"zImage", kOldEmmc.at("zImage")}, {"rd.gz", kOldEmmc.at("rd.gz")}});
        ASSERT_EQ(mkdir((std::string(kVolume) + "/vantb@ckup").c_str(), 0755), 0);
        PutFile(std::string(kVolume) + "/vantb@ckup/vendor", "an older run's vendor");
        PutFile(std::string(kVolume) + "/vantb@ckup/zImage", "an older run's kernel");
        PATCHINFO *rows = g_updtFlash.emmcPatch;
        ASSERT_EQ(VANTBootInitPatch(rows, 3), 0);
        ASSERT_EQ(UPDTBootBackup(rows, 3), 0);
        EXPECT_FALSE(approot::Exists(std::string(kVolume) + "/vantb@ckup/vendor"));
        EXPECT_TRUE(Read(std::string(kVolume) + "/vantb@ckup/zImage") == kOldEmmc.at("zImage"));
        // A file the partition does not hold is recorded as added, with no error.
        EXPECT_FALSE(env.Logged("fail to copy"));
        EXPECT_FALSE(env.Logged("fail to backup images"));
        std::string folder;
        std::vector<UpdtKeptFile> copies;
        std::vector<std::string> added;
        ASSERT_EQ(UPDTBootBackupRecord(&folder, &copies, &added), 0);
        EXPECT_EQ(folder, std::string(kVolume) + "/vantb@ckup");
        std::sort(added.begin(), added.end());
        EXPECT_EQ(added, (std::vector<std::string>{"checksum.vant", "rd.bin", "vendor"}));
        ASSERT_EQ(copies.size(), 2u);
        ASSERT_EQ(UPDTBootInstall(rows, 3, 0), 0);
        env.kernel.ClearJournal();
        EXPECT_EQ(UPDTBootRestore(rows, 3), 0);
        EXPECT_FALSE(InBootExists("vendor"));
        EXPECT_FALSE(InBootExists("rd.bin")) << "the rd.bin this run added goes";
        EXPECT_TRUE(InBoot("zImage") == kOldEmmc.at("zImage"));
        EXPECT_TRUE(InBoot("rd.gz") == kOldEmmc.at("rd.gz"));
        // Each copy goes back as a new file beside its target, synced, then renamed over it.
        size_t synced = 0;
        for (const simk::JournalEntry &e : env.kernel.Journal())
            synced += e.request == "FSYNC" && e.record == std::string("path=") + UPDTBootMount() + "/.restore.tmp";
        EXPECT_EQ(synced, copies.size());
        EXPECT_FALSE(InBootExists(".restore.tmp"));
    });
}

// The part name is a pattern, case ignored: "rd.gz" also takes a line naming rd_gz, "vendor" one
// naming VENDOR.sig, every matching line in list order; the list is rebuilt from the patch's
// lines alone.
TEST(BootImages, ChecksumLinesTakenByPattern)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(LockedSimConfig(), [](SimEnv &env) {
        Prepare(env, {.emmc = false, .patchList = false});
        PutFile(std::string(kPatchDir) + "/rd_gz", "another ramdisk");
        PutFile(std::string(kPatchDir) + "/VENDOR.sig", "the vendor image's signature");
        const std::string list = ListLine(kPatchDir, "zImage") + ListLine(kPatchDir, "rd_gz") +
                                 ListLine(kPatchDir, "rd.bin", " rd.gz") + ListLine(kPatchDir, "vendor") +
                                 ListLine(kPatchDir, "VENDOR.sig");
        PutFile(std::string(kPatchDir) + "/checksum.vant", list);
        BootFolder(kOldEmmc);
        PATCHINFO *rows = g_updtFlash.emmcPatch;
        ASSERT_EQ(VANTBootInitPatch(rows, 3), 0);
        ASSERT_EQ(UPDTBootInstall(rows, 3, 0), 0);
        EXPECT_EQ(InBoot("checksum.vant"), list) << "zImage, both rd.gz matches, both vendor matches";
        EXPECT_TRUE(env.Logged("checksum generated by [/bin/grep -i 'rd.gz' 'checksum.vant' >> '" +
                               UPDTWorkPath(UPDT_CHECKSUM_LIST_TMP) + "']"));
        // rd_gz is not on the partition: its line makes the verification fail.
        EXPECT_EQ(VANTBootVerifyPatch(UPDTBootMount()), -1);
        EXPECT_TRUE(env.Logged("VANTBootVerifyPatch("));
    });
}

// The install needs both version records: without the system's, the result is its code, never 0.
TEST(BootImages, InstallWithoutTheSystemVersionFails)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(LockedSimConfig(), [](SimEnv &env) {
        Prepare(env, {.emmc = false});
        unlink("/etc.defaults/VERSION");
        BootFolder(kOldEmmc);
        PATCHINFO *rows = g_updtFlash.emmcPatch;
        ASSERT_EQ(VANTBootInitPatch(rows, 3), 0);
        EXPECT_NE(UPDTBootInstall(rows, 3, 0), 0);
        EXPECT_TRUE(env.Logged("Failed to get sys (/) info"));
        EXPECT_TRUE(InBoot("zImage") == kOldEmmc.at("zImage")) << "nothing copied";
    });
}

// The backup copies are synced before the install starts: the journal shows this process's
// fsync of every copy, then the sync of their file system and the fsync of their folder, and no
// sync of the boot partition before the install. The folder is made root's alone (0700), each
// copy a file of root's that only root reads.
TEST(BootImages, BackupIsSyncedBeforeTheInstall)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(LockedSimConfig(), [](SimEnv &env) {
        Prepare(env, {.emmc = false});
        BootFolder(kOldEmmc);
        PATCHINFO *rows = g_updtFlash.emmcPatch;
        ASSERT_EQ(VANTBootInitPatch(rows, 3), 0);
        auto mySyncs = [&env] {
            std::vector<std::string> paths;
            for (const simk::JournalEntry &e : env.kernel.Journal()) {
                if ((e.request == "FSYNC" || e.request == "SYNCFS") && e.pid == static_cast<pid_t>(syscall(SYS_gettid)))
                    paths.push_back(e.request + " " + e.record);
            }
            return paths;
        };
        env.kernel.ClearJournal();
        ASSERT_EQ(UPDTBootBackup(rows, 3), 0);
        std::vector<std::string> expected;
        for (const char *name : {"zImage", "rd.gz", "rd.bin", "vendor"})
            expected.push_back(std::string("FSYNC path=/volume1/vantb@ckup/") + name);
        expected.push_back("SYNCFS path=/volume1/vantb@ckup");
        expected.push_back("FSYNC path=/volume1/vantb@ckup");
        EXPECT_EQ(mySyncs(), expected);
        struct stat st {};
        ASSERT_EQ(lstat("/volume1/vantb@ckup", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, 0u);
        for (const auto &[name, content] : kOldEmmc) {
            ASSERT_EQ(lstat((std::string("/volume1/vantb@ckup/") + name).c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
            EXPECT_EQ(st.st_uid, 0u) << name;
        }
        ASSERT_EQ(UPDTBootInstall(rows, 3, 0), 0);
        const std::vector<std::string> all = mySyncs();
        ASSERT_GT(all.size(), expected.size());
        EXPECT_EQ(all[expected.size()], std::string("FSYNC path=") + UPDTBootMount() + "/zImage")
            << "the install's first sync follows";
        for (const auto &[name, content] : kOldEmmc)
            EXPECT_TRUE(Read(std::string(kVolume) + "/vantb@ckup/" + name) == content) << name;
    });
}

// What stands at "<volume>/vantb@ckup" and is not root's own folder that no one else may write
// (another user's node or folder, a link, root's folder open to everyone) is never written
// into or through: it is moved aside as it is, to "vantb@ckup.foreign.<pid>.<time>", and the
// backup goes into a new folder of root's (0700). (A hard link to a root-only file cannot be
// made on the volume's own file system.)
TEST(BootImages, BackupFolderThatIsNotRootsOwnIsMovedAside)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const std::string folder = std::string(kVolume) + "/vantb@ckup";
    for (const approot::Hostile kind : approot::kHostileKinds) {
        if (kind == approot::Hostile::ForeignHardLink)
            continue;
        SCOPED_TRACE(approot::HostileName(kind));
        RunSim(LockedSimConfig(), [&](SimEnv &env) {
            Prepare(env, {.emmc = false});
            BootFolder(kOldEmmc);
            ASSERT_TRUE(approot::PlantHostile(kind, folder));
            if (kind == approot::Hostile::Folder) {
                ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
            }
            const std::string node = approot::NodeOf(folder);
            PATCHINFO *rows = g_updtFlash.emmcPatch;
            ASSERT_EQ(VANTBootInitPatch(rows, 3), 0);
            ASSERT_EQ(UPDTBootBackup(rows, 3), 0);
            std::vector<std::string> aside;
            for (const auto &e : std::filesystem::directory_iterator(kVolume)) {
                if (e.path().filename().string().rfind("vantb@ckup.foreign.", 0) == 0)
                    aside.push_back(e.path().string());
            }
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(approot::NodeOf(aside[0]), node) << "moved aside as it was";
            EXPECT_TRUE(env.Logged(folder + " is not root's own folder: moved aside as " + aside[0]));
            struct stat st {};
            ASSERT_EQ(lstat(folder.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_TRUE(FolderFiles(folder) == kOldEmmc) << "the copies in the new folder";
            EXPECT_EQ(approot::ReadFile(approot::kHostileTarget), approot::kHostileTargetContent);
            if (kind == approot::Hostile::ForeignFile) {
                EXPECT_EQ(approot::ReadFile(aside[0]), approot::kForgedContent);
            }
            if (kind == approot::Hostile::ForeignFolder || kind == approot::Hostile::Folder) {
                EXPECT_TRUE(FolderFiles(aside[0]).empty()) << "nothing written into it";
            }
        });
    }
}

// A volume mount point with a blank, quotes and "$(...)" names the backup folder as it is and
// runs nothing else. (The volume itself must stand: the backup makes only its own folder.)
TEST(BootImages, HostileVolumePathRunsNothing)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(LockedSimConfig(), [](SimEnv &env) {
        Prepare(env, {.emmc = false});
        BootFolder(kOldEmmc);
        const std::string volume = "/v 'x\"$(touch /pwned)";
        snprintf(g_updtSettings.volumePath, sizeof(g_updtSettings.volumePath), "%s", volume.c_str());
        ASSERT_EQ(volume, g_updtSettings.volumePath);
        PATCHINFO *rows = g_updtFlash.emmcPatch;
        ASSERT_EQ(VANTBootInitPatch(rows, 3), 0);
        EXPECT_EQ(UPDTBootBackup(rows, 3), -1) << "a volume that does not stand is not made";
        EXPECT_FALSE(approot::Exists(volume));
        ASSERT_EQ(approot::RunCaptured({"/bin/mkdir", "-p", volume}).status, 0);
        ASSERT_EQ(UPDTBootBackup(rows, 3), 0);
        ASSERT_EQ(UPDTBootInstall(rows, 3, 0), 0);
        EXPECT_EQ(UPDTBootRestore(rows, 3), 0);
        EXPECT_TRUE(Read(volume + "/vantb@ckup/zImage") == kOldEmmc.at("zImage"));
        EXPECT_TRUE(InBoot("zImage") == kOldEmmc.at("zImage"));
        EXPECT_FALSE(approot::Exists("/pwned"));
    });
}

// Two boot partitions, every verification failing: five attempts (retry 0 to 4), then the
// run's restore block; the boot lock is free afterwards.
TEST(FlashStepTwoBoot, FifthFailedVerificationGoesToTheRestore)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(LockedSimConfig(), [](SimEnv &env) {
        Prepare(env, {.emmc = false});
        std::string list = PatchList();
        list[0] = list[0] == '1' ? '2' : '1';
        PutFile(std::string(kPatchDir) + "/checksum.vant", list);
        MakeVantboot2(env);
        vant_test::VirtualClock clock;
        UpdtFlashOutcome out{};
        UPDTFlashUpdate(1, 0, &out);
        EXPECT_EQ(out.code, UPDT_ERR_VERIFY);
        EXPECT_EQ(out.wayOn, UPDT_FLASH_TO_RESTORE);
        EXPECT_EQ(clock.Waits(), std::vector<vant_test::Length>(5, std::chrono::seconds(5)));
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(env.Logged("failed to verify images, retry " + std::to_string(i)));
        EXPECT_FALSE(env.Logged("failed to verify images, retry 5"));
        EXPECT_EQ(BootLockValue(), 1);
        EXPECT_FALSE(Mounted(UPDTBootMount()));
    });
}

// ---- The copies' folder and files, and the mount point, against what stands there ----

namespace {

constexpr const char *kCopies = "/volume1/vantb@ckup";

// The names beside kCopies that a folder standing there was moved aside to.
std::vector<std::string> CopiesMovedAside()
{
    std::vector<std::string> aside;
    for (const auto &e : std::filesystem::directory_iterator(kVolume)) {
        if (e.path().filename().string().rfind("vantb@ckup.foreign.", 0) == 0)
            aside.push_back(e.path().string());
    }
    return aside;
}

// Another user's folder at the copies' name that no one else may write (its owner may): it is
// not root's own, so it is moved aside as it is, its file untouched, and the copies go into a
// new folder of root's.
TEST(BootImages, BackupFolderOfAnotherUserClosedToOthersIsMovedAside)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    for (const mode_t mode : {0755u, 0700u}) {
        SCOPED_TRACE(mode);
        RunSim(LockedSimConfig(), [&](SimEnv &env) {
            Prepare(env, {.emmc = false});
            BootFolder(kOldEmmc);
            ASSERT_EQ(mkdir(kCopies, mode), 0);
            PutFile(std::string(kCopies) + "/zImage", "forged\n");
            ASSERT_EQ(chown((std::string(kCopies) + "/zImage").c_str(), approot::kNobody, approot::kNobody), 0);
            ASSERT_EQ(chown(kCopies, approot::kNobody, approot::kNobody), 0);
            ASSERT_EQ(chmod(kCopies, mode), 0);
            const std::string node = approot::NodeOf(kCopies);
            PATCHINFO *rows = g_updtFlash.emmcPatch;
            ASSERT_EQ(VANTBootInitPatch(rows, 3), 0);
            ASSERT_EQ(UPDTBootBackup(rows, 3), 0);
            const std::vector<std::string> aside = CopiesMovedAside();
            ASSERT_EQ(aside.size(), 1u) << "the folder that stood there is moved aside";
            EXPECT_EQ(approot::NodeOf(aside[0]), node);
            EXPECT_TRUE(FolderFiles(aside[0]) == Files({{"zImage", "forged\n"}})) << "nothing written into it";
            struct stat st {};
            ASSERT_EQ(lstat(kCopies, &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_TRUE(FolderFiles(kCopies) == kOldEmmc) << "the copies in the new folder";
        });
    }
}

// A copy is a new file: when the removal of a copy's old name reports the name free although a
// link stands there (as when one is put there right after the removal), the copy is neither
// written through the link nor into a file with another name there. The backup fails, and the
// file the link or the second name reaches keeps its content.
TEST(BootImages, CopyIsNeverWrittenThroughWhatStandsAtItsName)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const std::string reached = std::string(kVolume) + "/other/secret";
    const struct {
        const char *what;
        int (*plant)(const char *reached, const char *at);
    } cases[] = {
        {"a link to root's file", symlink},
        {"a second name of root's file", link},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        simk::Config cfg = LockedSimConfig();
        cfg.trap_files = true;
        RunSim(cfg, [&](SimEnv &env) {
            Prepare(env, {.emmc = false});
            BootFolder(kOldEmmc);
            ASSERT_EQ(mkdir(kCopies, 0700), 0);
            PutFile(reached, "secret=1\n", 0600);
            ASSERT_EQ(c.plant(reached.c_str(), (std::string(kCopies) + "/zImage").c_str()), 0);
            PATCHINFO *rows = g_updtFlash.emmcPatch;
            ASSERT_EQ(VANTBootInitPatch(rows, 3), 0);
            // From here every removal answers that the name is free and removes nothing.
            env.kernel.AddFault({"UNLINK", simk::kAnyDevice, 1, ENOENT, 100000});
            EXPECT_EQ(UPDTBootBackup(rows, 3), -1);
            const std::string now = Read(reached);
            EXPECT_TRUE(now == "secret=1\n")
                << "a copy was written through the name: it holds " << now.size() << " bytes";
        });
    }
}

// A link standing where the boot partition's mount point is made, to a folder of root's on the
// same file system, is no mount point: the partition is mounted neither there nor where it points.
TEST(BootImages, LinkAtTheMountPointIsNotMountedThrough)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(LockedSimConfig(), [](SimEnv &env) {
        Prepare(env, {});
        const std::string target = "/tmp/elsewhere";
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        ASSERT_EQ(symlink(target.c_str(), UPDTBootMount()), 0);
        UPDTMountEmmcBoot();
        EXPECT_FALSE(UPDTEmmcBootMounted());
        EXPECT_FALSE(Mounted(target)) << "mounted through the link";
        if (Mounted(target)) {
            umount(target.c_str());
        }
    });
}

}  // namespace
