// The patch analysis in the appliance root, in process: the system partition
// measured through the partition tool (the fake /sbin/sfdisk, answering from a
// table) or, on RAID models, /dev/md0 (a loop device); the order of the steps;
// the volume space test against tmpfs volumes of exact sizes; the system on
// the disk in installer mode (/dev/sda1, a real ext4); the messages left for
// the user.
//
// The launcher provides (see CMakeLists.txt): /sbin/sfdisk the fake, /dev/md0
// a 32 MB loop device without file system, /dev/sda1 a 16 MB ext4.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "updater_analysis.h"
#include "updater_child.h"
#include "updater_settings.h"
#include "vant_test/files.h"

namespace {

using approot::ReadFile;
using vant_test::Mounted;
using vant_test::PutFile;

// Each patch's unique defaults to this and the running vantinfo.conf always names it, so a patch
// matches the model unless a case changes its unique.
constexpr const char *kModel = "vant_kestrel_vs18";
// Analyze unlinks this before each run, and the tests expect "" from ReadFile when the analysis
// left no message.
constexpr const char *kMessageFile = "/tmp/update.message";
// The expectations read each call of the fake partition tool here as one line of its arguments,
// e.g. "-l -uS -N1 /dev/sda".
constexpr const char *kSfdiskCalls = "/run/sfdisk/calls";
constexpr const char *kDiskMount = "/mnt/disk";

// VERSION text as key="value" lines with buildphase fixed at 0; SystemVersion(6, 2, 8000) gives
// majorversion "6", minorversion "2", buildnumber "8000".
std::string SystemVersion(int major, int minor, int build)
{
    return "majorversion=\"" + std::to_string(major) + "\"\nminorversion=\"" + std::to_string(minor) +
           "\"\nbuildphase=\"0\"\nbuildnumber=\"" + std::to_string(build) + "\"\n";
}

// The defaults pass every step against the default fixture: build 8001 is newer than the running
// 8000, the model matches, and extractsize 100000 KB fits the default partition 1.
struct Patch {
    int build = 8001;
    std::string extractsize = "100000";
    std::string packageextractsize = "64";
    std::string unique = kModel;
};

// The sizes go in as text unchanged, so cases can give negative or out-of-range numbers and see
// how the analysis parses them.
std::string PatchVersion(const Patch &p)
{
    return "unique=\"" + p.unique + "\"\nmajorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"0\"\n" +
           "productversion=\"7.1\"\nbuildnumber=\"" + std::to_string(p.build) + "\"\nextractsize=\"" + p.extractsize +
           "\"\npackageextractsize=\"" + p.packageextractsize +
           "\"\nindexdbextractsize=\"8\"\nvanthdpackimgextractsize=\"16\"\n";
}

// sfdisk listing lines of /dev/sda: partition 1 of p1 sectors, partition 3 starting at p3start.
std::string PartitionTable(int64_t p1, uint64_t p3start)
{
    // Partition 1 runs from sector 2048 to 2048 + p1 - 1, so it has p1 sectors; p1 = 220480 gives
    // the line "2048  222527  220480", which the cases below read as 110240 KB. Partition 3 always
    // has 100001 sectors.
    return "/dev/sda1   2048  " + std::to_string(2048 + p1 - 1) + "  " + std::to_string(p1) +
           "  fd  Linux raid autodetect\n/dev/sda3   " + std::to_string(p3start) + "  " +
           std::to_string(p3start + 100000) + "  100001  fd  Linux raid autodetect\n";
}

// The message file holds a single extramsg line; Message("") would not equal an empty file.
std::string Message(const std::string &text) { return "extramsg=\"" + text + "\"\n"; }

// Expected whenever the partition checks end the analysis with 16, RAID devices included.
const std::string kSystemVolumeText =
    "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory default.";

// Each test runs with a fresh patch directory as its working directory, where Analyze puts the
// patch's VERSION.
class Analysis : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Subclasses check IsSkipped() after calling this, since the test may stop here.
        APPROOT_REQUIRE();
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
        // literal.
        char dir[] = "/tmp/patch.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        patchDir_ = dir;
        ASSERT_EQ(chdir(dir), 0);
        // Build 8000 is older than the default patch's 8001, so default patches are not refused by
        // the version rule.
        Running(8000, false);
        // A partition 1 large enough for every patch below that is not about its size.
        Table(PartitionTable(4980480, 9437184));
    }
    // Leaves the patch directory so that it is not the working directory after the test; the
    // directory itself stays.
    void TearDown() override { chdir("/"); }

    // The running system: its VERSION and vantinfo.conf (RAID or not).
    void Running(int build, bool raid)
    {
        PutFile("/etc.defaults/VERSION", SystemVersion(6, 2, build));
        PutFile("/etc.defaults/vantinfo.conf",
                std::string("unique=\"") + kModel + "\"\nsupportraid=\"" + (raid ? "yes" : "no") + "\"\n");
    }
    // The fake sfdisk answers its listings from this table.
    void Table(const std::string &table) { PutFile("/run/sfdisk/table", table); }
    // A device named in the silent file gets no listing from the fake tool; an empty string
    // removes the file so that every device is listed again.
    void Silent(const std::string &devices)
    {
        if (devices.empty())
            unlink("/run/sfdisk/silent");
        else
            PutFile("/run/sfdisk/silent", devices);
    }
    // Runs the analysis on the patch; the message file and the tool's calls start empty.
    int Analyze(const Patch &p, int installer = 0)
    {
        PutFile(patchDir_ + "/VERSION", PatchVersion(p));
        unlink(kMessageFile);
        unlink(kSfdiskCalls);
        // The mode is set in the settings as well as passed as the argument, so both agree during
        // the call.
        g_updtSettings.installerMode = installer;
        PatchVersionInfo info{};
        // info starts zeroed and is kept in patch_ whatever rc is, so a failed run leaves what was
        // parsed up to the failure.
        const int rc = UPDTAnalyzePatch(installer, &info);
        patch_ = info;
        return rc;
    }

    std::string patchDir_;
    PatchVersionInfo patch_{};
};

// ---- The system partition ----

struct PartitionCase {
    const char *what;
    int64_t p1;
    uint64_t p3start;
    const char *silent;
    const char *extractsize;
    // The analysis's return code; 16 goes with the system volume message.
    int result;
    // A log line is checked only where the return code and message cannot tell the path apart.
    const char *logLine;  // only where it is the sole evidence; nullptr: none
};

// The need is extractsize + 10240 KB and the partition must hold at least that: 220480 sectors are
// 110240 KB, enough for 100000 + 10240, while 220478 fall short by one. With partition 3 at
// 1333332, partition 1 sizes of 530082 and 273042 sectors are credited 361431 KB instead of their
// own size; a start of 1333331, or no listing of partition 3, falls back to the measured 265041
// KB. 530084 sectors are 265042 KB, exactly 254802 + 10240.
TEST_F(Analysis, SystemPartitionFromThePartitionTable)
{
    const PartitionCase cases[] = {
        {.what = "110240 KB holds 100000 + 10240",
         .p1 = 220480,
         .p3start = 9437184,
         .silent = "",
         .extractsize = "100000",
         .result = 0,
         .logLine = nullptr},
        {.what = "110239 KB does not",
         .p1 = 220478,
         .p3start = 9437184,
         .silent = "",
         .extractsize = "100000",
         .result = 16,
         .logLine = "System Partition is not sufficient. (110239 < 110240)"},
        {.what = "growable partition credited 361431 KB",
         .p1 = 530082,
         .p3start = 1333332,
         .silent = "",
         .extractsize = "351191",
         .result = 0,
         .logLine = nullptr},
        {.what = "growable partition, one KB too much",
         .p1 = 530082,
         .p3start = 1333332,
         .silent = "",
         .extractsize = "351192",
         .result = 16,
         .logLine = "System Partition is not sufficient. (361431 < 361432)"},
        {.what = "the other growable size",
         .p1 = 273042,
         .p3start = 1333332,
         .silent = "",
         .extractsize = "351191",
         .result = 0,
         .logLine = nullptr},
        {.what = "partition 3 too early: measured 265041 KB",
         .p1 = 530082,
         .p3start = 1333331,
         .silent = "",
         .extractsize = "254801",
         .result = 0,
         .logLine = "System Partition is not resizeable. (1333331)"},
        {.what = "partition 3 too early, one KB too much",
         .p1 = 530082,
         .p3start = 1333331,
         .silent = "",
         .extractsize = "254802",
         .result = 16,
         .logLine = "System Partition is not sufficient. (265041 < 265042)"},
        {.what = "no listing of partition 3: measured size",
         .p1 = 530082,
         .p3start = 1333332,
         .silent = "/dev/sda3\n",
         .extractsize = "254802",
         .result = 16,
         .logLine = "System Partition is not sufficient. (265041 < 265042)"},
        {.what = "no listing of partition 1",
         .p1 = 530082,
         .p3start = 1333332,
         .silent = "/dev/sda1\n",
         .extractsize = "0",
         .result = 16,
         .logLine = "RCPartitionConfigs(/dev/sda1) failed"},
        {.what = "not a growable size",
         .p1 = 530084,
         .p3start = 1333332,
         .silent = "",
         .extractsize = "254802",
         .result = 0,
         .logLine = nullptr},
        {.what = "negative extractsize",
         .p1 = 220478,
         .p3start = 9437184,
         .silent = "",
         .extractsize = "-20000",
         .result = 0,
         .logLine = nullptr},
        {.what = "huge extractsize does not wrap",
         .p1 = 220480,
         .p3start = 9437184,
         .silent = "",
         .extractsize = "9223372036854775807",
         .result = 16,
         .logLine = "System Partition is not sufficient. (110240 < 9223372036854775807)"},
        {.what = "a 4 TB partition's KB cut to 32 bits",
         .p1 = 8589934592LL,
         .p3start = 9437184,
         .silent = "",
         .extractsize = "0",
         .result = 16,
         .logLine = "System Partition is not sufficient. (0 < 10240)"},
    };
    // Every case runs in the same fixture, so Table and Silent are reset each time rather than
    // inherited from the previous case.
    for (const PartitionCase &c : cases) {
        SCOPED_TRACE(c.what);
        Table(PartitionTable(c.p1, c.p3start));
        Silent(c.silent);
        Patch p;
        p.extractsize = c.extractsize;
        EXPECT_EQ(Analyze(p), c.result);
        // A message is left only for 16; every passing case must leave none.
        EXPECT_EQ(ReadFile(kMessageFile), c.result == 16 ? Message(kSystemVolumeText) : "");
        if (c.logLine) {
            EXPECT_TRUE(approot::SyslogHas("err", c.logLine)) << c.logLine;
        }
        // Partition 1, then partition 3 once partition 1 was listed.
        const bool p1Listed = std::string(c.silent).find("sda1") == std::string::npos;
        // When partition 1 gets no listing the analysis stops after the first call and never asks
        // for partition 3.
        EXPECT_EQ(ReadFile(kSfdiskCalls),
                  std::string("-l -uS -N1 /dev/sda\n") + (p1Listed ? "-l -uS -N3 /dev/sda\n" : ""));
    }
}

// On a RAID model the size comes from /dev/md0 and the sfdisk listing is never asked for.
TEST_F(Analysis, RaidModelMeasuresMd0Only)
{
    Running(8000, true);
    // The device's size in KB by an independent tool.
    FILE *tool = popen("/usr/sbin/blockdev --getsize64 /dev/md0", "r");
    ASSERT_NE(tool, nullptr);
    unsigned long long bytes = 0;
    ASSERT_EQ(fscanf(tool, "%llu", &bytes), 1);
    pclose(tool);
    // Shifting by 10 turns bytes into KB, rounding down as a KB count of the device would.
    const long long kb = static_cast<long long>(bytes >> 10);
    // Above 10240 so that the fitting extractsize below is positive.
    ASSERT_GT(kb, 10240);

    Patch fits;
    // kb - 10240 makes the need exactly the device size, which passes; one KB more fails at 625.
    fits.extractsize = std::to_string(kb - 10240);
    EXPECT_EQ(Analyze(fits), 0);
    EXPECT_FALSE(approot::Exists(kSfdiskCalls)) << "the partition table is not read";

    Patch tooBig;
    tooBig.extractsize = std::to_string(kb - 10239);
    EXPECT_EQ(Analyze(tooBig), 16);
    EXPECT_EQ(ReadFile(kMessageFile), Message(kSystemVolumeText));
    EXPECT_TRUE(approot::SyslogHas("err", "System Partition is not sufficient. (" + std::to_string(kb) + " < " +
                                              std::to_string(kb + 1) + ")"));
    EXPECT_FALSE(approot::Exists(kSfdiskCalls));

    // A device that cannot be opened counts as too small.
    ASSERT_EQ(rename("/dev/md0", "/dev/md0.away"), 0);
    EXPECT_EQ(Analyze(fits), 16);
    EXPECT_EQ(ReadFile(kMessageFile), Message(kSystemVolumeText));
    EXPECT_TRUE(approot::SyslogHas("err", "Failed to open [/dev/md0]"));
    // Only EXPECTs stand between the renames, so the device name is restored for later tests even
    // when they fail.
    ASSERT_EQ(rename("/dev/md0.away", "/dev/md0"), 0);
}

// ---- Order of the steps ----

TEST_F(Analysis, StepOrder)
{
    Patch bad;
    bad.build = 0;  // a patch VERSION with a bad build number
    // The patch record is checked first: with its build at 0 the analysis returns 7 without
    // measuring anything.
    EXPECT_EQ(Analyze(bad), 7);
    EXPECT_FALSE(approot::Exists(kSfdiskCalls)) << "the partition is not measured";

    // Too small a partition gives 16 before an unreadable running VERSION is read.
    unlink("/etc.defaults/VERSION");
    Table(PartitionTable(220478, 9437184));
    EXPECT_EQ(Analyze(Patch{}), 16);
    EXPECT_FALSE(approot::SyslogHas("err", "fail to read major version")) << "the system was not read";
    Table(PartitionTable(220480, 9437184));
    // With a partition that fits, the unreadable running VERSION is reached and gives 6.
    EXPECT_EQ(Analyze(Patch{}), 6);
    EXPECT_TRUE(approot::SyslogHas("err", "fail to read major version in ///etc.defaults/VERSION"));

    // The version rule before the identity: an old running build needs an intermediate release.
    Running(7000, false);
    Patch otherModel;
    otherModel.unique = "vant_other";
    // 20 wins over the model mismatch, showing the version rule is checked first.
    EXPECT_EQ(Analyze(otherModel), 20);
    EXPECT_EQ(ReadFile(kMessageFile), Message("Please upgrade to VantOS 6.0-7321 first."));
    Running(8000, false);
    Patch older;
    older.build = 8000;
    older.unique = "vant_other";
    // A patch build equal to the running 8000 gives 10 before the other model would give 12.
    EXPECT_EQ(Analyze(older), 10);
}

TEST_F(Analysis, ModelIdentity)
{
    // The model match ignores case but not length: a shorter or longer name is refused with 12 and
    // no message for the user.
    struct {
        const char *unique;
        int result;
    } const cases[] = {
        {"vant_kestrel_vs18", 0}, {"VANT_Kestrel_VS18", 0},   {"vant_kestrel_vs19", 12},
        {"vant_kestrel_vs1", 12}, {"vant_kestrel_vs18x", 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.unique);
        Patch p;
        p.unique = c.unique;
        EXPECT_EQ(Analyze(p), c.result);
        EXPECT_EQ(ReadFile(kMessageFile), "");
    }
    // The mismatch is logged with both uniques; the log keeps matching lines from earlier cases
    // too.
    EXPECT_TRUE(approot::SyslogHas("err", "Org Unique = [vant_kestrel_vs18], New Unique=[vant_kestrel_vs19]"));
}

// ---- Volume space (running builds up to 7277: installer-mode cases) ----

class PackageSpace : public Analysis {
  protected:
    void SetUp() override
    {
        Analysis::SetUp();
        if (IsSkipped())
            return;
        // Running build 7000 is within the builds up to 7277 for which the volume test runs.
        Running(7000, false);
    }
    void TearDown() override
    {
        // All three are unmounted whatever the test mounted; umount of a path that is not mounted
        // just fails and is ignored.
        for (const char *v : {"/volume1", "/volume2", "/volumeUSB1"})
            umount(v);
        Analysis::TearDown();
    }
    // A tmpfs of exactly size, so free space is known in advance; flags can make it read-only.
    void Volume(const std::string &path, const std::string &size, unsigned long flags = 0)
    {
        std::filesystem::create_directories(path);
        ASSERT_EQ(mount("space", path.c_str(), "tmpfs", flags, ("size=" + size).c_str()), 0) << path;
    }
    static uint64_t FreeKB(const std::string &path)
    {
        struct statvfs st {};
        EXPECT_EQ(statvfs(path.c_str(), &st), 0);
        // Free space for unprivileged writers (f_bavail) in fragment-size units, converted to KB.
        return (static_cast<uint64_t>(st.f_bavail) * st.f_frsize) >> 10;
    }
    static std::string CapacityText(const std::string &megabytes)
    {
        return Message("Insufficient capacity for update. Please make sure the volume has at least " + megabytes +
                       " MB available.");
    }
};

TEST_F(PackageSpace, FreeSpaceEqualToTheNeedFails)
{
    Volume("/volume1", "4M");
    ASSERT_EQ(FreeKB("/volume1"), 4096u);
    Patch p;
    p.packageextractsize = "2048";  // needs 4096 KB: strictly more is required
    // The need is twice packageextractsize, 4096 KB, equal to the free 4096 KB, and equal is not
    // enough. The message asks for (4096 >> 10) + 1 = 5 MB, shown with two decimals.
    EXPECT_EQ(Analyze(p, 1), 16);
    EXPECT_EQ(ReadFile(kMessageFile), CapacityText("5.00"));
    EXPECT_TRUE(approot::SyslogHas("err", "[CheckPackageSize] Find [1] internal volume, external volume count= [0]"));
    EXPECT_TRUE(approot::SyslogHas("err", "CheckPackageSize, err=-1"));
    // The installer-mode run leaves nothing mounted at /tmpRoot after failing.
    EXPECT_FALSE(Mounted("/tmpRoot"));
}

TEST_F(PackageSpace, OnePageMorePasses)
{
    Volume("/volume1", "4100k");
    ASSERT_EQ(FreeKB("/volume1"), 4100u);
    Patch p;
    p.packageextractsize = "2048";
    // 4100 KB free is more than the 4096 KB needed.
    EXPECT_EQ(Analyze(p, 1), 0);
    EXPECT_EQ(ReadFile(kMessageFile), "");
    EXPECT_TRUE(approot::SyslogHas("err", "CheckPackageSize, err=0"));
}

TEST_F(PackageSpace, AnyInternalVolumeWithRoomPasses)
{
    Volume("/volume1", "1M");
    Volume("/volume2", "8M", MS_RDONLY);  // read-only: not listed
    Volume("/volumeUSB1", "8M");          // external
    Patch p;
    p.packageextractsize = "2048";
    // /volume1 is too small and neither the read-only /volume2 nor the USB volume can rescue it.
    EXPECT_EQ(Analyze(p, 1), 16);
    EXPECT_TRUE(approot::SyslogHas("err", "[CheckPackageSize] Find [2] internal volume, external volume count= [1]"));
    umount("/volume2");
    Volume("/volume2", "8M");
    // Once /volume2 is writable, one internal volume with room is enough despite /volume1.
    EXPECT_EQ(Analyze(p, 1), 0);
    EXPECT_TRUE(approot::SyslogHas("err", "[CheckPackageSize] Find [3] internal volume, external volume count= [1]"));
}

TEST_F(PackageSpace, WithoutInternalVolumesPasses)
{
    Patch p;
    p.packageextractsize = "2048";
    // With no internal volume at all the space test passes instead of failing.
    EXPECT_EQ(Analyze(p, 1), 0) << "no /volume mount at all";
    Volume("/volumeUSB1", "1M");
    EXPECT_EQ(Analyze(p, 1), 0) << "only a USB volume";
    EXPECT_FALSE(approot::SyslogHas("err", "internal volume"));
    EXPECT_TRUE(approot::SyslogHas("err", "CheckPackageSize, err=0"));
}

TEST_F(PackageSpace, NewerRunningBuildSkipsTheTest)
{
    Volume("/volume1", "1M");
    Patch p;
    p.packageextractsize = "2048";
    Running(7278, false);
    // From build 7278 on the space test is not run at all, so not even its log lines appear.
    EXPECT_EQ(Analyze(p, 1), 0);
    EXPECT_FALSE(approot::SyslogHas("err", "CheckPackageSize"));
    Running(7277, false);
    // 7277 is the last build still tested, and the 1 MB volume fails.
    EXPECT_EQ(Analyze(p, 1), 16);
}

TEST_F(PackageSpace, HugeAndNegativeSizesNeedEverything)
{
    Volume("/volume1", "8M");
    // Twice the size saturates at 2^64 - 1 KB (a negative size counts as huge): (that >> 10) + 1 MB.
    for (const char *size : {"9223372036854775807", "-1", "-9223372036854775808"}) {
        SCOPED_TRACE(size);
        Patch p;
        p.packageextractsize = size;
        EXPECT_EQ(Analyze(p, 1), 16);
        EXPECT_EQ(ReadFile(kMessageFile), CapacityText("18014398509481984.00"));
    }
    // Doubling saturates instead of wrapping: 2500 gives 5000, INT64_MAX gives 2^64 - 2, and any
    // negative size gives 2^64 - 1.
    struct {
        int64_t size;
        uint64_t needed;
    } const needs[] = {
        {0, 0}, {2500, 5000}, {INT64_MAX, UINT64_MAX - 1}, {-1, UINT64_MAX}, {INT64_MIN, UINT64_MAX},
    };
    for (const auto &n : needs)
        EXPECT_EQ(UPDTPackageSpaceNeededKB(n.size), n.needed) << n.size;
}

TEST_F(PackageSpace, WalkSharedWithThePreCheck)
{
    Volume("/volume1", "4M");
    // The same strict rule as above: 4095 KB fits in 4096 KB free, 4096 does not. The name given
    // only labels the log lines.
    EXPECT_EQ(UPDTCheckVolumeSpace("CheckPackageSizeFullVolume", 4095), UPDT_SPACE_ROOM);
    EXPECT_EQ(UPDTCheckVolumeSpace("CheckPackageSizeFullVolume", 4096), UPDT_SPACE_TOO_LITTLE);
    EXPECT_TRUE(
        approot::SyslogHas("err", "[CheckPackageSizeFullVolume] Find [1] internal volume, external volume count= [0]"));
    EXPECT_TRUE(approot::SyslogHas("err", "CheckPackageSizeFullVolume, err=-1"));
    EXPECT_FALSE(approot::Exists(kMessageFile)) << "the walk leaves telling the user to its caller";
}

// ---- Installer mode: the system on the disk ----

class OnDisk : public Analysis {
  protected:
    void SetUp() override
    {
        Analysis::SetUp();
        if (IsSkipped())
            return;
        // The running build is 8000 again, after the volume cases' 7000.
        Running(8000, false);
    }
    // The system installed on /dev/sda1: its VERSION, or none (a blank disk).
    void Installed(int build)
    {
        std::filesystem::create_directories(kDiskMount);
        ASSERT_EQ(mount("/dev/sda1", kDiskMount, "ext4", 0, nullptr), 0);
        // Removing what an earlier call wrote lets build 0 really leave a blank disk.
        std::filesystem::remove_all(std::string(kDiskMount) + "/etc.defaults");
        if (build > 0) {
            PutFile(std::string(kDiskMount) + "/etc.defaults/VERSION", SystemVersion(7, 1, build));
            PutFile(std::string(kDiskMount) + "/etc.defaults/vantinfo.conf",
                    std::string("unique=\"") + kModel + "\"\n");
        }
        // Unmounted again so the analysis mounts the disk itself.
        ASSERT_EQ(umount(kDiskMount), 0);
    }
};

// In installer mode the build on the disk is compared with the patch's 8001: only a newer
// installed build refuses with 10; a blank disk passes.
TEST_F(OnDisk, InstalledSystemAgainstThePatch)
{
    struct {
        const char *what;
        int installed;  // 0: blank disk
        int result;
    } const cases[] = {
        {.what = "blank disk", .installed = 0, .result = 0},
        {.what = "equal build", .installed = 8001, .result = 0},
        {.what = "older build", .installed = 7500, .result = 0},
        {.what = "newer build", .installed = 8002, .result = 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Installed(c.installed);
        EXPECT_EQ(Analyze(Patch{}, 1), c.result);
        // Each installer run leaves /tmpRoot unmounted, the passing ones too.
        EXPECT_FALSE(Mounted("/tmpRoot"));
    }
    EXPECT_TRUE(approot::SyslogHas("err", "orgBuildNumber = 8002, newBuildNumber=8001"));
}

TEST_F(OnDisk, EveryInstallerReturnUnmountsTmpRoot)
{
    Installed(8001);
    struct {
        const char *what;
        Patch patch;
        int result;
    } cases[] = {
        {.what = "patch record unreadable", .patch = Patch{}, .result = 7},
        {.what = "partition too small", .patch = Patch{}, .result = 16},
        {.what = "other model", .patch = Patch{}, .result = 12},
    };
    // Each case changes one field of the default patch to reach a different failing return.
    cases[0].patch.build = 0;
    // 999999999 KB plus 10240 exceeds the default partition 1.
    cases[1].patch.extractsize = "999999999";
    cases[2].patch.unique = "vant_other";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(UPDT_ROOT_MOUNT);
        // The disk is mounted at UPDT_ROOT_MOUNT before each run, so the test sees whether the
        // failing return takes it down.
        ASSERT_EQ(mount("/dev/sda1", UPDT_ROOT_MOUNT, "ext4", 0, nullptr), 0);
        EXPECT_EQ(Analyze(c.patch, 1), c.result);
        EXPECT_FALSE(Mounted("/tmpRoot"));
    }
    // Outside installer mode /tmpRoot is not touched.
    ASSERT_EQ(mount("/dev/sda1", UPDT_ROOT_MOUNT, "ext4", 0, nullptr), 0);
    // Outside installer mode the analysis leaves the mount standing.
    EXPECT_EQ(Analyze(Patch{}, 0), 0);
    EXPECT_TRUE(Mounted("/tmpRoot"));
    // Unmounted by hand, since nothing else removes it before the next test.
    umount(UPDT_ROOT_MOUNT);
}

TEST_F(OnDisk, SystemDeviceThatCannotBeMounted)
{
    ASSERT_EQ(rename("/dev/sda1", "/dev/sda1.away"), 0);
    // With the device gone the root partition cannot be mounted and the analysis returns 5.
    EXPECT_EQ(Analyze(Patch{}, 1), 5);
    EXPECT_TRUE(approot::SyslogHas("err", "fail to mount root partition at /tmpRoot"));
    EXPECT_FALSE(Mounted("/tmpRoot"));
    // Restored so later tests find the disk device again.
    ASSERT_EQ(rename("/dev/sda1.away", "/dev/sda1"), 0);
}

}  // namespace
