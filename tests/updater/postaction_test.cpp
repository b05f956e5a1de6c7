// The post-action against real mounts and tools in the appliance root: the
// staging decision around the volume's free space, decompression progress
// through a blocking fake xz, failures and their clean-up, the staged checksum
// list, the recovery copy with hostile file names, and the shell runner,
// mount and unmount steps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "approot_fixture.h"
#include "updater_postaction.h"
#include "updater_settings.h"
#include "vant/platform/patch.h"
#include "vant_test/emulated.h"
#include "vant_test/files.h"
#include "vant_test/virtual_clock.h"

namespace {

const std::string kVolume = "/volume1";
const std::string kPatch = "/volume1/upd@te";
// GNU cksum (the root's /usr/bin/cksum is the appliance's, a fake).
const char kGnuCksum[] = "/opt/gnu/cksum";

using approot::Exists;
using approot::ReadFile;
using vant_test::PutFile;

// A real xz stream of content, as the patch's hda1.tgz.
std::string XzOf(const std::string &content)
{
    PutFile("/tmp/plain", content);
    EXPECT_EQ(system("/usr/bin/xz -z -c /tmp/plain > /tmp/plain.xz"), 0);
    std::string packed = ReadFile("/tmp/plain.xz");
    unlink("/tmp/plain");
    unlink("/tmp/plain.xz");
    return packed;
}

uint64_t FreeKB(const std::string &path)
{
    struct statfs st {};
    EXPECT_EQ(statfs(path.c_str(), &st), 0);
    return (static_cast<uint64_t>(st.f_bavail) * st.f_bsize) >> 10;
}

std::vector<std::string> Words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

std::vector<std::string> SortedLines(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

class PostAction : public ::testing::Test {
  protected:
    void SetUp() override
    {
        APPROOT_REQUIRE();
        mkdir(kVolume.c_str(), 0755);
        ASSERT_EQ(mount("volume1", kVolume.c_str(), "tmpfs", 0, "size=64m"), 0) << strerror(errno);
        mounted_ = true;
        ASSERT_EQ(mkdir(kPatch.c_str(), 0755), 0);
        ASSERT_EQ(chdir(kPatch.c_str()), 0);
        mkdir("/run/fakes", 0755);
        patch_ = PatchVersionInfo{};
    }
    void TearDown() override
    {
        if (mounted_) {
            chdir("/");
            umount2(kVolume.c_str(), MNT_DETACH);
        }
    }
    // The patch's files with a correct checksum list made by the fake cksum.
    void MakePatch(const std::vector<std::pair<std::string, std::string>> &files)
    {
        std::string list;
        for (const auto &[name, content] : files) {
            PutFile(kPatch + "/" + name, content);
            list += ListLine(name);
        }
        PutFile(kPatch + "/checksum.vant", list);
    }
    // A line of the checksum list, made without the platform library: the
    // appliance's cksum, the size plus an offset (0), and the sum of the four
    // bytes there.
    static std::string ListLine(const std::string &name)
    {
        const std::string path = kPatch + "/" + name;
        const approot::Captured c = approot::RunCaptured({"/usr/bin/cksum", "-o", "3", path});
        EXPECT_EQ(c.status, 0);
        std::vector<std::string> w = Words(c.out);
        EXPECT_GE(w.size(), 2u);
        const std::string content = ReadFile(path);
        return w[0] + " " + w[1] + " " + name + " " + std::to_string(content.size()) + " " +
               std::to_string(ByteSum(content, 0)) + "\n";
    }
    // The sum of the (up to) four bytes at offset.
    static int ByteSum(const std::string &content, size_t offset)
    {
        int sum = 0;
        for (size_t i = offset; i < offset + 4 && i < content.size(); ++i)
            sum += static_cast<unsigned char>(content[i]);
        return sum;
    }
    // The staged list holds one line for the archive: GNU cksum's CRC and size
    // of it (the host's cksum, copied into the root beside the appliance's
    // fake), its name, the size plus a probe offset inside the file, and the
    // sum of the four bytes at that offset.
    void ExpectStagedChecksum(const std::string &archiveName)
    {
        const std::string list = ReadFile(kVolume + "/checksum.vant");
        ASSERT_EQ(std::count(list.begin(), list.end(), '\n'), 1) << list;
        const std::vector<std::string> words = Words(list);
        ASSERT_EQ(words.size(), 5u) << list;
        const std::string archive = kVolume + "/" + archiveName;
        const approot::Captured gnu = approot::RunCaptured({kGnuCksum, archive});
        ASSERT_EQ(gnu.status, 0) << gnu.err;
        EXPECT_EQ(Words(gnu.out), (std::vector<std::string>{words[0], words[1], archive}));
        EXPECT_EQ(words[2], archiveName);
        const std::string content = ReadFile(archive);
        ASSERT_GE(content.size(), 4u);
        const long long offset = std::stoll(words[3]) - static_cast<long long>(content.size());
        ASSERT_GE(offset, 0) << list;
        ASSERT_LE(offset, static_cast<long long>(content.size()) - 4) << list;
        EXPECT_EQ(std::stoi(words[4]), ByteSum(content, static_cast<size_t>(offset))) << list;
    }

    bool mounted_ = false;
    PatchVersionInfo patch_{};
};

// Need against the volume's measured free space: decompress only when the
// free space exceeds the need by more than 10239 KB.
TEST_F(PostAction, MoveOrDecompressAroundTheFreeSpace)
{
    const std::string content(300 * 1024, 'c');
    const std::string packed = XzOf(content);
    struct Row {
        const char *what;
        long long margin;  // need = free - margin
        int alwaysDecompress;
        bool zeroSizes;
        bool decompressed;
    } const rows[] = {
        {.what = "free exceeds need by 10240 KB",
         .margin = 10240,
         .alwaysDecompress = 0,
         .zeroSizes = false,
         .decompressed = true},
        {.what = "free exceeds need by 10239 KB",
         .margin = 10239,
         .alwaysDecompress = 0,
         .zeroSizes = false,
         .decompressed = false},
        {.what = "need above the free space",
         .margin = -5000,
         .alwaysDecompress = 0,
         .zeroSizes = false,
         .decompressed = false},
        {.what = "-x decompresses whatever the need",
         .margin = -5000,
         .alwaysDecompress = 1,
         .zeroSizes = false,
         .decompressed = true},
        {.what = "all four sizes 0", .margin = 0, .alwaysDecompress = 0, .zeroSizes = true, .decompressed = false},
        {.what = "sizes whose sum overflows",
         .margin = 0,
         .alwaysDecompress = 0,
         .zeroSizes = false,
         .decompressed = false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PutFile(kPatch + "/hda1.tgz", packed);
        // The previous row's results go first, so that the measure is what the staging sees.
        UPDTRemoveExtracted(kVolume.c_str());
        unlink((kVolume + "/checksum.vant").c_str());
        const long long freeKB = static_cast<long long>(FreeKB(kVolume));
        const long long need = freeKB - r.margin;
        patch_.extractsize = r.zeroSizes ? 0 : need - 3;
        patch_.packageextractsize = r.zeroSizes ? 0 : 1;
        patch_.indexdbextractsize = r.zeroSizes ? 0 : 1;
        patch_.vanthdpackimgextractsize = r.zeroSizes ? 0 : 1;
        const bool overflow = std::string(r.what) == "sizes whose sum overflows";
        if (overflow)
            patch_.extractsize = INT64_MAX;  // the need saturates instead of turning negative
        ASSERT_EQ(UPDTStageUpgradeFiles(&patch_, kPatch.c_str(), kVolume.c_str(), r.alwaysDecompress), 0);
        if (r.decompressed) {
            EXPECT_EQ(ReadFile(kVolume + "/VantUpgrade.tar"), content);
            EXPECT_FALSE(Exists(kVolume + "/VantUpgrade.tar.gz"));
            ExpectStagedChecksum("VantUpgrade.tar");
        } else {
            EXPECT_EQ(ReadFile(kVolume + "/VantUpgrade.tar.gz"), packed);
            EXPECT_FALSE(Exists(kVolume + "/VantUpgrade.tar"));
            EXPECT_FALSE(Exists(kPatch + "/hda1.tgz"));
            ExpectStagedChecksum("VantUpgrade.tar.gz");
            if (r.margin == 10239) {
                EXPECT_TRUE(approot::SyslogHas("err", "Require " + std::to_string(freeKB + 1) + " KB > free space " +
                                                          std::to_string(freeKB) + " KB"));
            }
            if (r.zeroSizes) {
                EXPECT_TRUE(approot::SyslogHas("err", "Bad parameters 0"));
            }
            if (overflow) {
                EXPECT_TRUE(approot::SyslogHas("err", "Require 9223372036854775807 KB > free space"));
            }
        }
        EXPECT_EQ(ReadFile("/tmp/update.progress").substr(0, 5), "C:70:");
    }
}

TEST_F(PostAction, DecompressionProgressValues)
{
    struct Row {
        long long bytes, extractKB;
        int value;
    } const rows[] = {
        {.bytes = 1000 * 1024, .extractKB = 2000, .value = 35}, {.bytes = 3000 * 1024, .extractKB = 2000, .value = 105},
        {.bytes = 1023, .extractKB = 2000, .value = 0},         {.bytes = 1000 * 1024, .extractKB = 0, .value = -1},
        {.bytes = 1000 * 1024, .extractKB = -4, .value = -1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(UPDTDecompressProgress(r.bytes, r.extractKB), r.value) << r.bytes << " / " << r.extractKB;
}

// The parent process of pid (from /proc), or -1.
pid_t ParentOf(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

// The fake xz writes 1000 KB and blocks: the parent reports 35 % of an
// extractsize of 2000 KB while the child runs, looking once a second, or
// sooner when its decompressing child (a child of this process, not yet
// collected) has ended.
TEST_F(PostAction, ProgressWhileTheChildDecompresses)
{
    ASSERT_EQ(mount("/opt/fakes/xz", "/usr/bin/xz", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    PutFile("/run/fakes/xz.kbytes", "1000");
    PutFile(kPatch + "/hda1.tgz", "not read by the fake");
    patch_.extractsize = 2000;
    vant_test::VirtualClock clock;
    bool seen = false;
    bool released = false;
    size_t completeAt = 0;  // the wait that first found the fake's output complete
    std::vector<bool> ownChild;
    clock.Each([&](size_t nth) {
        const pid_t child = clock.Children().at(nth - 1);
        ownChild.push_back(child > 0 && ParentOf(child) == getpid());
        if (released)
            return;
        seen = ReadFile("/tmp/update.progress").rfind("C:35:", 0) == 0;
        if (completeAt == 0 && Exists("/run/fakes/xz.waiting"))
            completeAt = nth;
        // A whole round after the output was complete the value can change no more: without it
        // the fake is released all the same, and the case fails instead of waiting for ever.
        if (seen || (completeAt != 0 && nth > completeAt)) {
            PutFile("/run/fakes/xz.release", "");
            released = true;
        }
    });
    const int result = UPDTStageUpgradeFiles(&patch_, kPatch.c_str(), kVolume.c_str(), 1);
    umount("/usr/bin/xz");
    EXPECT_TRUE(seen) << ReadFile("/tmp/update.progress");
    EXPECT_EQ(result, 0);
    ASSERT_GT(clock.Count(), 0u);
    EXPECT_EQ(clock.Waits(), std::vector<vant_test::Length>(clock.Count(), std::chrono::seconds(1)));
    EXPECT_EQ(ownChild, std::vector<bool>(clock.Count(), true)) << "every wait also ends with the child";
    EXPECT_EQ(ReadFile(kVolume + "/VantUpgrade.tar").size(), 1000u * 1024);
    ExpectStagedChecksum("VantUpgrade.tar");
}

// Without extractsize there is no percentage: a whole round after the fake
// wrote its output (the wait after the one that first saw it) leaves no
// progress file.
TEST_F(PostAction, NoProgressWithoutExtractSize)
{
    ASSERT_EQ(mount("/opt/fakes/xz", "/usr/bin/xz", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    PutFile("/run/fakes/xz.kbytes", "64");
    PutFile(kPatch + "/hda1.tgz", "not read by the fake");
    patch_.extractsize = 0;
    unlink("/tmp/update.progress");
    vant_test::VirtualClock clock;
    size_t outputSeenAt = 0;
    bool released = false;
    bool wrote = false;
    clock.Each([&](size_t nth) {
        if (outputSeenAt == 0) {
            if (Exists("/run/fakes/xz.waiting"))
                outputSeenAt = nth;
        } else if (!released) {
            wrote = Exists("/tmp/update.progress");
            PutFile("/run/fakes/xz.release", "");
            released = true;
        }
    });
    const int result = UPDTStageUpgradeFiles(&patch_, kPatch.c_str(), kVolume.c_str(), 1);
    umount("/usr/bin/xz");
    EXPECT_TRUE(released);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(result, 0);
}

TEST_F(PostAction, CorruptArchiveEndsWith26AndRemovesTheStagedFiles)
{
    // Packages of this patch and an index archive, which must not be moved.
    ASSERT_EQ(mkdir((kPatch + "/packages").c_str(), 0755), 0);
    PutFile(kPatch + "/packages/pkg.spk", "p");
    PutFile(kPatch + "/hda1.tgz", "this is not an xz stream");
    PutFile("/etc.defaults/vantinfo.conf", "pebblebox=\"yes\"\n");  // no recovery copy here
    patch_.extractsize = 10;
    UpdtPostActionArgs args{&patch_, kPatch.c_str(), kVolume.c_str(), 0, 0, 1};
    EXPECT_EQ(UPDTPostAction(&args), UPDT_ERR_STAGING);
    EXPECT_FALSE(Exists(kVolume + "/VantUpgrade.tar"));
    EXPECT_FALSE(Exists(kVolume + "/checksum.vant"));
    EXPECT_FALSE(Exists(kVolume + "/VantUpgradePackages"));
    EXPECT_TRUE(Exists(kPatch + "/packages/pkg.spk"));
    EXPECT_TRUE(Exists(kPatch + "/hda1.tgz"));
    EXPECT_TRUE(approot::SyslogHas("err", "Fail to move/extract hda1 and packages!!"));
}

TEST_F(PostAction, MovedArchiveGoesBackWhenItsChecksumFails)
{
    const std::string packed = XzOf("system");
    struct Row {
        const char *what;
        const char *knob;
    } const rows[] = {
        {"cksum prints nothing", "/run/fakes/cksum.silent"},
        {"cksum fails", "/run/fakes/cksum.fail"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PutFile(kPatch + "/hda1.tgz", packed);
        PutFile(r.knob, "");
        patch_.extractsize = 0;  // need 0: moved
        EXPECT_NE(UPDTStageUpgradeFiles(&patch_, kPatch.c_str(), kVolume.c_str(), 0), 0);
        unlink(r.knob);
        EXPECT_EQ(ReadFile(kPatch + "/hda1.tgz"), packed);
        EXPECT_FALSE(Exists(kVolume + "/VantUpgrade.tar.gz"));
        EXPECT_FALSE(Exists(kVolume + "/checksum.vant"));
    }
}

// The moved archive cannot go back (its patch folder turned read-only while
// the checksum ran): it is set aside on the volume, out of the staged names,
// and never removed.
TEST_F(PostAction, ArchiveThatCannotGoBackIsKeptOnTheVolume)
{
    const std::string patchFs = "/patchfs";
    mkdir(patchFs.c_str(), 0755);
    ASSERT_EQ(mount("patchfs", patchFs.c_str(), "tmpfs", 0, "size=8m"), 0) << strerror(errno);
    const std::string packed = XzOf("the only copy of the next system");
    PutFile(patchFs + "/hda1.tgz", packed);
    PutFile("/run/fakes/cksum.hold", "");
    PutFile("/run/fakes/cksum.fail", "");
    patch_.extractsize = 0;  // need 0: moved
    std::atomic<int> result{-2};
    std::thread stager([&] { result = UPDTStageUpgradeFiles(&patch_, patchFs.c_str(), kVolume.c_str(), 0); });
    for (int i = 0; i < 300 && !Exists("/run/fakes/cksum.waiting"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool held = Exists("/run/fakes/cksum.waiting");
    const int remount = mount(nullptr, patchFs.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    const int remountErrno = errno;
    PutFile("/run/fakes/cksum.release", "");
    stager.join();
    ASSERT_TRUE(held);
    ASSERT_EQ(remount, 0) << strerror(remountErrno);
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(Exists(patchFs + "/hda1.tgz"));
    EXPECT_EQ(ReadFile(kVolume + "/hda1.tgz"), packed);
    EXPECT_FALSE(Exists(kVolume + "/VantUpgrade.tar.gz"));
    EXPECT_FALSE(Exists(kVolume + "/checksum.vant"));
    EXPECT_TRUE(approot::SyslogHas("err", patchFs + "/hda1.tgz kept as " + kVolume + "/hda1.tgz"));
    umount2(patchFs.c_str(), MNT_DETACH);
}

TEST_F(PostAction, ArchiveOfTwoGiBIsRefusedAndMovedBack)
{
    const int fd = open((kPatch + "/hda1.tgz").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0x80000000LL), 0);  // sparse: the volume holds it
    close(fd);
    patch_.extractsize = 0;  // moved
    UpdtPostActionArgs args{&patch_, kPatch.c_str(), kVolume.c_str(), 0, 0, 0};
    PutFile("/etc.defaults/vantinfo.conf", "pebblebox=\"yes\"\n");
    EXPECT_EQ(UPDTPostAction(&args), UPDT_ERR_STAGING);
    struct stat st {};
    ASSERT_EQ(stat((kPatch + "/hda1.tgz").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0x80000000LL);
    EXPECT_FALSE(Exists(kVolume + "/VantUpgrade.tar.gz"));
    EXPECT_FALSE(Exists(kVolume + "/checksum.vant"));
}

TEST_F(PostAction, StagingReplacesThePreviousRunsResults)
{
    ASSERT_EQ(mkdir((kVolume + "/VantUpgradePackages").c_str(), 0755), 0);
    PutFile(kVolume + "/VantUpgradePackages/old.spk", "old");
    PutFile(kVolume + "/VantUpgrade.tar.gz", "old archive");
    PutFile(kVolume + "/checksum.vant", "1 2 VantUpgrade.tar.gz 3 4\n");
    PutFile(kVolume + "/VantUpgradeIndexdb.txz", "old index");
    ASSERT_EQ(mkdir((kPatch + "/packages").c_str(), 0755), 0);
    PutFile(kPatch + "/packages/new.spk", "new");
    PutFile(kPatch + "/indexdb.txz", "new index");
    PutFile(kPatch + "/vanthdpack_img.txz", "img");
    PutFile(kPatch + "/sas_fw_upgrade_tool", "#!/bin/sh\n", 0755);
    PutFile(kPatch + "/hda1.tgz", XzOf("new system"));
    patch_.extractsize = 1;
    ASSERT_EQ(UPDTStageUpgradeFiles(&patch_, kPatch.c_str(), kVolume.c_str(), 1), 0);
    EXPECT_EQ(ReadFile(kVolume + "/VantUpgrade.tar"), "new system");
    EXPECT_FALSE(Exists(kVolume + "/VantUpgrade.tar.gz"));
    EXPECT_TRUE(Exists(kVolume + "/VantUpgradePackages/new.spk"));
    EXPECT_FALSE(Exists(kVolume + "/VantUpgradePackages/old.spk"));
    EXPECT_FALSE(Exists(kVolume + "/VantUpgradePackages/packages"));
    EXPECT_EQ(ReadFile(kVolume + "/VantUpgradeIndexdb.txz"), "new index");
    EXPECT_EQ(ReadFile(kVolume + "/VantUpgradeVanthdpackImg.txz"), "img");
    EXPECT_TRUE(Exists(kVolume + "/sas_fw_upgrade_tool"));
    ExpectStagedChecksum("VantUpgrade.tar");
}

// Neither hda1.tgz in the patch nor an archive an earlier run moved to the volume: nothing can be
// staged, and the staging fails before it moves anything (a run never ends well with nothing
// staged). With the archive it succeeds; a tool of the patch that is not executable stays.
TEST_F(PostAction, NoArchiveFailsTheStagingAndAToolThatIsNotExecutableStays)
{
    PutFile(kPatch + "/sas_fw_upgrade_tool", "new", 0644);
    PutFile(kVolume + "/sas_fw_upgrade_tool", "old", 0755);
    ASSERT_EQ(mkdir((kPatch + "/packages").c_str(), 0755), 0);
    PutFile(kPatch + "/packages/new.spk", "new");
    EXPECT_EQ(UPDTStageUpgradeFiles(&patch_, kPatch.c_str(), kVolume.c_str(), 0), -1);
    EXPECT_TRUE(approot::SyslogHas("err", "neither " + kPatch + "/hda1.tgz nor a staged archive is there"));
    EXPECT_FALSE(Exists(kVolume + "/checksum.vant"));
    EXPECT_FALSE(Exists("/tmp/update.progress")) << "the staging never reached its progress value 70";
    EXPECT_FALSE(Exists(kVolume + "/VantUpgradePackages")) << "nothing moved";
    EXPECT_EQ(ReadFile(kPatch + "/packages/new.spk"), "new");
    EXPECT_EQ(ReadFile(kVolume + "/sas_fw_upgrade_tool"), "old");

    MakePatch({{"hda1.tgz", XzOf("new system")}});
    patch_.extractsize = 0;  // need 0: moved
    ASSERT_EQ(UPDTStageUpgradeFiles(&patch_, kPatch.c_str(), kVolume.c_str(), 0), 0);
    ExpectStagedChecksum("VantUpgrade.tar.gz");
    EXPECT_EQ(ReadFile("/tmp/update.progress").substr(0, 5), "C:70:");
    EXPECT_EQ(ReadFile(kVolume + "/VantUpgradePackages/new.spk"), "new");
    // The patch's copy is not executable: nothing is staged in its place, so
    // the volume's copy stays and the patch's is not moved.
    EXPECT_EQ(ReadFile(kVolume + "/sas_fw_upgrade_tool"), "old");
    EXPECT_TRUE(Exists(kPatch + "/sas_fw_upgrade_tool"));
}

// An earlier run moved the archive out of the patch directory (a cut may have fallen before
// its list was written): a rerun keeps the staged archive byte for byte, checks it against the
// patch's line for hda1.tgz (CRC and size) and gives it its list. An archive there that is not
// the patch's fails the staging, with no list.
TEST_F(PostAction, RerunOnAStagedPatchDirectoryKeepsTheStagedArchive)
{
    const std::string packed = XzOf("staged system");
    MakePatch({{"hda1.tgz", packed}});
    const std::vector<std::string> patchLine = Words(ReadFile(kPatch + "/checksum.vant"));
    ASSERT_EQ(mkdir((kPatch + "/packages").c_str(), 0755), 0);
    PutFile(kPatch + "/packages/new.spk", "new");
    patch_.extractsize = 0;  // need 0: moved
    ASSERT_EQ(UPDTStageUpgradeFiles(&patch_, kPatch.c_str(), kVolume.c_str(), 0), 0);
    ASSERT_FALSE(Exists(kPatch + "/hda1.tgz"));
    const std::string archive = ReadFile(kVolume + "/VantUpgrade.tar.gz");
    ASSERT_EQ(archive, packed);
    const std::vector<std::string> first = Words(ReadFile(kVolume + "/checksum.vant"));
    ASSERT_EQ(first.size(), 5u);

    for (const bool listLost : {false, true}) {
        SCOPED_TRACE(listLost ? "its list lost" : "its list there");
        if (listLost) {
            ASSERT_EQ(unlink((kVolume + "/checksum.vant").c_str()), 0);
        }
        EXPECT_EQ(UPDTStageUpgradeFiles(&patch_, kPatch.c_str(), kVolume.c_str(), 0), 0);
        EXPECT_EQ(ReadFile(kVolume + "/VantUpgrade.tar.gz"), archive);
        ExpectStagedChecksum("VantUpgrade.tar.gz");
        const std::vector<std::string> list = Words(ReadFile(kVolume + "/checksum.vant"));
        ASSERT_EQ(list.size(), 5u);
        EXPECT_EQ(std::vector<std::string>(list.begin(), list.begin() + 3),
                  std::vector<std::string>(first.begin(), first.begin() + 3));
        EXPECT_EQ(list[0], patchLine[0]) << "the patch's CRC of hda1.tgz";
        EXPECT_EQ(list[1], patchLine[1]) << "the patch's size of hda1.tgz";
        EXPECT_EQ(ReadFile(kVolume + "/VantUpgradePackages/new.spk"), "new");
    }

    // Another archive in its place (one byte changed): refused, and no list is left for it.
    std::string other = archive;
    other[other.size() / 2] = static_cast<char>(other[other.size() / 2] ^ 0x01);
    PutFile(kVolume + "/VantUpgrade.tar.gz", other);
    EXPECT_EQ(UPDTStageUpgradeFiles(&patch_, kPatch.c_str(), kVolume.c_str(), 0), -1);
    EXPECT_TRUE(approot::SyslogHas("err", kVolume + "/VantUpgrade.tar.gz is not the patch's hda1.tgz"));
    EXPECT_FALSE(Exists(kVolume + "/checksum.vant"));
    EXPECT_EQ(ReadFile(kVolume + "/VantUpgrade.tar.gz"), other) << "left as it is";

    // Another run's staged system, listed: it is not this patch's, and it stays staged as it was.
    ASSERT_EQ(UPDTWriteArchiveChecksum((kVolume + "/VantUpgrade.tar.gz").c_str()), 0);
    const std::string otherList = ReadFile(kVolume + "/checksum.vant");
    EXPECT_EQ(UPDTStageUpgradeFiles(&patch_, kPatch.c_str(), kVolume.c_str(), 0), -1);
    EXPECT_EQ(ReadFile(kVolume + "/VantUpgrade.tar.gz"), other);
    EXPECT_EQ(ReadFile(kVolume + "/checksum.vant"), otherList);
}

// What a run staged is taken back, and nothing else: the list, the moved archive back into its
// patch folder byte for byte, the packages it moved; an index archive of an earlier run stays.
// Staged by a rerun (the archive already on the volume), the archive goes back the same way.
TEST_F(PostAction, RemoveStagedTakesBackOnlyWhatTheRunStaged)
{
    const std::string packed = XzOf("the only copy of the system");
    for (const bool rerun : {false, true}) {
        SCOPED_TRACE(rerun ? "staged by a rerun" : "moved by this run");
        MakePatch({{"hda1.tgz", packed}});
        ASSERT_EQ(mkdir((kPatch + "/packages").c_str(), 0755), 0);
        PutFile(kPatch + "/packages/new.spk", "new");
        PutFile(kVolume + "/VantUpgradeIndexdb.txz", "an earlier run's index");
        patch_.extractsize = 0;  // need 0: moved
        if (rerun) {
            ASSERT_EQ(rename((kPatch + "/hda1.tgz").c_str(), (kVolume + "/VantUpgrade.tar.gz").c_str()), 0);
        }
        UpdtStaged staged{};
        ASSERT_EQ(UPDTStageUpgradeFiles(&patch_, kPatch.c_str(), kVolume.c_str(), 0, &staged), 0);
        EXPECT_TRUE(staged.archive && staged.moved && staged.packages);
        EXPECT_FALSE(staged.indexdb);
        ExpectStagedChecksum("VantUpgrade.tar.gz");

        UPDTRemoveStaged(&staged, kPatch.c_str(), kVolume.c_str());
        EXPECT_EQ(ReadFile(kPatch + "/hda1.tgz"), packed);
        EXPECT_FALSE(Exists(kVolume + "/VantUpgrade.tar.gz"));
        EXPECT_FALSE(Exists(kVolume + "/checksum.vant"));
        EXPECT_FALSE(Exists(kVolume + "/VantUpgradePackages"));
        EXPECT_EQ(ReadFile(kVolume + "/VantUpgradeIndexdb.txz"), "an earlier run's index");
        EXPECT_FALSE(staged.archive || staged.moved || staged.packages) << "cleared";
        ASSERT_EQ(system(("rm -rf '" + kPatch + "/packages' '" + kVolume + "/VantUpgradeIndexdb.txz'").c_str()), 0);
    }
}

// An earlier run's staged, moved archive (the only copy of its system) is held aside while this
// patch is staged: a staging that fails gives it back byte for byte, with its list when it was
// checked against it; one that succeeds replaces it.
TEST_F(PostAction, EarlierStagedArchiveIsGivenBackWhenTheStagingFails)
{
    const std::string earlier = XzOf("the earlier patch's system");
    PutFile(kVolume + "/VantUpgrade.tar.gz", earlier);
    ASSERT_EQ(UPDTWriteArchiveChecksum((kVolume + "/VantUpgrade.tar.gz").c_str()), 0);
    const std::string earlierList = ReadFile(kVolume + "/checksum.vant");
    patch_.extractsize = 0;  // need 0: moved
    struct Row {
        const char *what;
        const char *knob;  // of the fake cksum
        bool listed;       // the earlier archive gets its list back
    } const rows[] = {
        {"this archive too large for a list", nullptr, true},
        {"cksum fails: the earlier archive cannot be checked", "/run/fakes/cksum.fail", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const int fd = open((kPatch + "/hda1.tgz").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, r.knob ? 4096 : 0x80000000LL), 0);  // sparse
        close(fd);
        if (r.knob)
            PutFile(r.knob, "");
        EXPECT_EQ(UPDTStageUpgradeFiles(&patch_, kPatch.c_str(), kVolume.c_str(), 0), -1);
        if (r.knob)
            unlink(r.knob);
        EXPECT_EQ(ReadFile(kVolume + "/VantUpgrade.tar.gz"), earlier);
        EXPECT_FALSE(Exists(kVolume + "/VantUpgrade.tar.gz.earlier"));
        if (r.listed) {
            // Its list again (the probe's offset is chosen anew).
            ExpectStagedChecksum("VantUpgrade.tar.gz");
            EXPECT_EQ(Words(ReadFile(kVolume + "/checksum.vant")).at(0), Words(earlierList).at(0));
        } else
            EXPECT_FALSE(Exists(kVolume + "/checksum.vant"));
        EXPECT_TRUE(Exists(kPatch + "/hda1.tgz")) << "this patch's archive back in its folder";
        PutFile(kVolume + "/checksum.vant", earlierList);
    }

    const std::string packed = XzOf("this patch's system");
    PutFile(kPatch + "/hda1.tgz", packed);
    ASSERT_EQ(UPDTStageUpgradeFiles(&patch_, kPatch.c_str(), kVolume.c_str(), 0), 0);
    EXPECT_EQ(ReadFile(kVolume + "/VantUpgrade.tar.gz"), packed);
    ExpectStagedChecksum("VantUpgrade.tar.gz");
    EXPECT_FALSE(Exists(kVolume + "/VantUpgrade.tar.gz.earlier"));
}

// The staged list of an archive just under 2 GiB (sparse): the probe column,
// size plus offset, passes 2^31 - 1 and is printed as the 32-bit appliance
// prints it, a signed 32-bit value, on every target. The expected line was
// computed apart from this code: GNU cksum of the same file gives the CRC;
// srandom(1) makes the probe's offset random()'s first value, 1804289383, so
// the column is (2147479552 + 1804289383) - 2^32 = -343198361, and the sum is
// that of the four bytes 1 2 3 4 stored there.
TEST_F(PostAction, ChecksumLineOfAnArchiveJustUnderTwoGiBIsTheSameOnEveryTarget)
{
    const std::string archive = kVolume + "/VantUpgrade.tar";
    const int fd = open(archive.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 2147479552LL), 0);
    const unsigned char bytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(pwrite(fd, bytes, sizeof(bytes), 1804289383), 4);
    close(fd);
    srandom(1);
    ASSERT_EQ(random(), 1804289383);
    srandom(1);
    ASSERT_EQ(UPDTWriteArchiveChecksum(archive.c_str()), 0);
    EXPECT_EQ(ReadFile(kVolume + "/checksum.vant"), "1648778471 2147479552 VantUpgrade.tar -343198361 10\n");
}

// The recovery copy on the system partition (/dev/sda1, an ext4 image).
class Migration : public PostAction {
  protected:
    void SetUp() override
    {
        PostAction::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(Exists("/dev/sda1")) << "the launcher provides the system partition";
    }
    // Mounts the system partition elsewhere to look at the result.
    std::string Inspect()
    {
        mkdir("/inspect", 0755);
        EXPECT_EQ(mount("/dev/sda1", "/inspect", "ext4", 0, nullptr), 0) << strerror(errno);
        return "/inspect/.vant/patch";
    }
    static bool TmpRootMounted()
    {
        std::string mounts = ReadFile("/proc/self/mounts");
        return mounts.find(" /tmpRoot ") != std::string::npos;
    }
};

TEST_F(Migration, HostileNamesAreCopiedIntactAndRunNothing)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"zImage", "kernel"},        {"it's", "quote"}, {"semi;colon", "semi"}, {"$(id>pwned)", "dollar"},
        {"`id>pwned2`", "backtick"}, {"-rf", "dash"},   {"--help", "dashdash"},
    };
    MakePatch(files);
    PutFile(kPatch + "/hda1.tgz", "archive, not copied");
    PutFile(kPatch + "/checksum.vant", ReadFile(kPatch + "/checksum.vant") + ListLine("hda1.tgz"));
    const std::string patchList = ReadFile(kPatch + "/checksum.vant");

    ASSERT_EQ(UPDTSystemMigrationBackup(), 0);
    EXPECT_FALSE(TmpRootMounted());
    for (const char *dir : {"/", "/tmp", kPatch.c_str(), "/tmpRoot"}) {
        EXPECT_FALSE(Exists(std::string(dir) + "/pwned")) << dir;
        EXPECT_FALSE(Exists(std::string(dir) + "/pwned2")) << dir;
    }
    const std::string copy = Inspect();
    for (const auto &[name, content] : files)
        EXPECT_EQ(ReadFile(copy + "/" + name), content) << name;
    EXPECT_FALSE(Exists(copy + "/hda1.tgz"));
    // One line per copied file: the patch list's own line, as it was.
    std::vector<std::string> expected;
    for (const std::string &line : SortedLines(patchList))
        if (line.find(" hda1.tgz ") == std::string::npos)
            expected.push_back(line);
    EXPECT_EQ(SortedLines(ReadFile(copy + "/checksum.vant")), expected);
    umount("/inspect");
}

TEST_F(Migration, LinesArePickedByTheirWholeNameInAnyLetterCase)
{
    MakePatch({{"Kernel.BIN", "kernel"}, {"zImage", "z"}});
    std::string list = ReadFile(kPatch + "/checksum.vant");
    const std::string kernelLine = list.substr(0, list.find('\n') + 1);
    std::string lower = kernelLine;
    lower.replace(lower.find("Kernel.BIN"), 10, "kernel.bin");
    // A line of another file whose name holds this one is not picked.
    PutFile(kPatch + "/checksum.vant", lower + list.substr(kernelLine.size()) + "1 2 zImage.old 3 4\n");
    ASSERT_EQ(UPDTSystemMigrationBackup(), 0);
    const std::string copy = Inspect();
    const std::string copied = ReadFile(copy + "/checksum.vant");
    EXPECT_NE(copied.find(" kernel.bin "), std::string::npos) << copied;
    EXPECT_EQ(copied.find("zImage.old"), std::string::npos) << copied;
    EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 2) << copied;
    umount("/inspect");
}

TEST_F(Migration, FileWithoutAChecksumLineFailsAndLeavesNoPartialCopy)
{
    struct Row {
        const char *what;
        std::vector<std::pair<std::string, std::string>> files;  // with their lines
        const char *unlisted;                                    // a file no line names, or null
        const char *logged;
    } const rows[] = {
        {.what = "a file without a line",
         .files = {{"zImage", "kernel"}, {"rd.gz", "ramdisk"}},
         .unlisted = "extra file",
         .logged = "failed to get checksum, file(extra file), Error[1]"},
        // Only files that are never copied: the list would name none of the copy's files.
        {.what = "a list naming none of the copied files",
         .files = {{"hda1.tgz", "archive"}},
         .unlisted = nullptr,
         .logged = "failed to update recover patch checksum"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(system(("/bin/rm -rf '" + kPatch + "'/*").c_str()), 0);
        MakePatch(r.files);
        if (r.unlisted)
            PutFile(kPatch + "/" + r.unlisted, "no line can name me");
        EXPECT_NE(UPDTSystemMigrationBackup(), 0);
        EXPECT_FALSE(TmpRootMounted());
        EXPECT_TRUE(approot::SyslogHas("err", r.logged));
        EXPECT_TRUE(approot::SyslogHas("err", "fail to back up image to /tmpRoot/.vant/patch"));
        const std::string copy = Inspect();
        EXPECT_FALSE(Exists(copy));
        EXPECT_TRUE(Exists("/inspect/.vant"));
        umount("/inspect");
    }
}

// The updater's -a mode on a recovery copy made by the post-action: the
// program itself, started inside this root on the system partition mounted at
// /inspect. Intact: 0; one changed byte or a listed file missing: 255.
TEST_F(Migration, RecoveryCheckOfTheUpdaterOnTheCopy)
{
    SKIP_IF_EMULATED("starts the updater program from inside the root, which qemu-arm does not run as a child");
    MakePatch({{"zImage", "kernel image bytes"}, {"rd.gz", "ramdisk bytes"}, {"vendor", "vendor bytes"}});
    ASSERT_EQ(UPDTSystemMigrationBackup(), 0);
    const std::string copy = Inspect();
    const std::string failure = "fail to verify recover patch at /inspect/.vant/patch";
    auto check = [](const std::string &root) {
        return approot::RunCaptured({VANT_UPDATER_PROGRAM, "-a", root}).status;
    };

    EXPECT_EQ(check("/inspect"), 0);
    EXPECT_FALSE(approot::SyslogHas("err", failure));

    const std::string kernel = ReadFile(copy + "/zImage");
    std::string changed = kernel;
    changed[9] = static_cast<char>(changed[9] ^ 0x01);  // away from the probed bytes
    PutFile(copy + "/zImage", changed);
    EXPECT_EQ(check("/inspect"), 255);
    EXPECT_TRUE(approot::SyslogHas("err", failure));

    PutFile(copy + "/zImage", kernel);
    EXPECT_EQ(check("/inspect"), 0);
    ASSERT_EQ(unlink((copy + "/rd.gz").c_str()), 0);
    EXPECT_EQ(check("/inspect"), 255);
    EXPECT_EQ(check("/nowhere"), 255);
    umount("/inspect");
}

int MountCount(const std::string &dir)
{
    const std::string mounts = ReadFile("/proc/self/mounts");
    int count = 0;
    for (size_t at = mounts.find(" " + dir + " "); at != std::string::npos; at = mounts.find(" " + dir + " ", at + 1))
        ++count;
    return count;
}

TEST_F(Migration, MountRootPartitionAndUmount)
{
    // /tmpRoot holds another device first: the mount command runs and stacks.
    mkdir("/tmpRoot", 0755);
    ASSERT_EQ(mount("other", "/tmpRoot", "tmpfs", 0, "size=1m"), 0);
    ASSERT_EQ(UPDTMountRootPartition("/dev/sda1"), 0);
    EXPECT_EQ(MountCount("/tmpRoot"), 2);
    EXPECT_EQ(UPDTUmount("/tmpRoot"), 0);
    EXPECT_EQ(MountCount("/tmpRoot"), 1);
    EXPECT_EQ(UPDTUmount("/tmpRoot"), 0);
    EXPECT_EQ(MountCount("/tmpRoot"), 0);
    EXPECT_NE(UPDTUmount("/tmpRoot"), 0);

    // Already holding the device: nothing is mounted again.
    ASSERT_EQ(UPDTMountRootPartition("/dev/sda1"), 0);
    ASSERT_EQ(UPDTMountRootPartition("/dev/sda1"), 0);
    EXPECT_EQ(MountCount("/tmpRoot"), 1);

    // A mount below it: the recursive unmount takes both; installer mode's
    // forced unmount of the busy mount point fails.
    mkdir("/tmpRoot/sub", 0755);
    ASSERT_EQ(mount("sub", "/tmpRoot/sub", "tmpfs", 0, "size=1m"), 0);
    g_updtSettings.installerMode = 1;
    EXPECT_NE(UPDTUmount("/tmpRoot"), 0);
    g_updtSettings.installerMode = 0;
    EXPECT_EQ(MountCount("/tmpRoot"), 1);
    EXPECT_EQ(UPDTUmount("/tmpRoot"), 0);
    EXPECT_EQ(MountCount("/tmpRoot"), 0);
    EXPECT_EQ(MountCount("/tmpRoot/sub"), 0);

    // A device path is one argument of the mount command, never shell text.
    EXPECT_NE(UPDTMountRootPartition("/dev/x'; touch /pwned; '"), 0);
    EXPECT_NE(UPDTMountRootPartition("/dev/x; touch /pwned"), 0);
    EXPECT_FALSE(Exists("/pwned"));
}

// Which steps the post-action runs. The feature flags are kept per process,
// and every case runs in a process (and root) of its own.
class PostActionSteps : public Migration {
  protected:
    // A patch whose recovery copy fails (a file without a checksum line), with
    // a system archive to stage.
    void FailingPatch()
    {
        MakePatch({{"zImage", "kernel"}});
        PutFile(kPatch + "/unlisted", "no line");
        PutFile(kPatch + "/hda1.tgz", XzOf("system"));
        patch_.extractsize = 0;  // moved
    }
    bool Staged() const { return Exists(kVolume + "/VantUpgrade.tar.gz"); }
    bool RecoveryCopyTried() { return approot::SyslogHas("err", "fail to back up image to"); }
};

TEST_F(PostActionSteps, DualHeadMigrationFailureIs61AndStagesNothing)
{
    PutFile("/etc.defaults/vantinfo.conf", "support_dual_head=\"yes\"\n");
    FailingPatch();
    UpdtPostActionArgs args{&patch_, kPatch.c_str(), kVolume.c_str(), 0, 0, 0};
    EXPECT_EQ(UPDTPostAction(&args), UPDT_ERR_MIGRATION);
    EXPECT_TRUE(approot::SyslogHas("err", "Failed to backup image"));
    EXPECT_FALSE(Staged());
}

TEST_F(PostActionSteps, MigrationFailureElsewhereGoesOnWithTheStaging)
{
    FailingPatch();
    UpdtPostActionArgs args{&patch_, kPatch.c_str(), kVolume.c_str(), 0, 0, 0};
    EXPECT_EQ(UPDTPostAction(&args), 0);
    EXPECT_TRUE(RecoveryCopyTried());
    EXPECT_TRUE(Staged());
}

TEST_F(PostActionSteps, PebbleboxMakesNoRecoveryCopyEvenWithI)
{
    PutFile("/etc.defaults/vantinfo.conf", "pebblebox=\"yes\"\n");
    FailingPatch();
    UpdtPostActionArgs args{&patch_, kPatch.c_str(), kVolume.c_str(), 0, 1, 0};
    EXPECT_EQ(UPDTPostAction(&args), 0);
    EXPECT_FALSE(RecoveryCopyTried());
    EXPECT_TRUE(Staged());
}

TEST_F(PostActionSteps, SmallUpdateStagesNothingAndCopiesOnlyWithI)
{
    FailingPatch();
    UpdtPostActionArgs without{&patch_, kPatch.c_str(), kVolume.c_str(), 1, 0, 0};
    EXPECT_EQ(UPDTPostAction(&without), 0);
    EXPECT_FALSE(RecoveryCopyTried());
    EXPECT_FALSE(Staged());
    UpdtPostActionArgs with{&patch_, kPatch.c_str(), kVolume.c_str(), 1, 1, 0};
    EXPECT_EQ(UPDTPostAction(&with), 0);
    EXPECT_TRUE(RecoveryCopyTried());
    EXPECT_FALSE(Staged());
}

TEST(Execute, ExitStatusesAndSignals)
{
    struct Row {
        const char *command;
        int result;
    } const rows[] = {
        {"exit 0", 0},      {"exit 3", -1},
        {"kill -9 $$", -1},  // the shell itself killed by a signal
        {"/bin/true", 0},   {"/nonexistent/program", -1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(UPDTExecute(r.command), r.result) << r.command;
    EXPECT_EQ(UPDTExecute(nullptr), -1);

    UpdtLine line(32);
    EXPECT_TRUE(line.Text("/bin/echo ").Quoted("it's").ok());
    EXPECT_STREQ(line.c_str(), "/bin/echo 'it'\\''s'");
    EXPECT_FALSE(line.Quoted("a long text that does not fit").ok());
}

}  // namespace
