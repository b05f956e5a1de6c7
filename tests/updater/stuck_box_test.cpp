// Ways around the road of an unfinished update that could leave a box refusing every later
// update, or restore bytes nobody checked, each played on the simulated appliance with the real
// static `updater`: a cut after the staging with the boot installing what was staged, a cut
// between the archive's move and its list (and a rerun that then cannot write the list), another
// patch failing over a staged system, a staged system that cannot be synced, a patch that
// fails for certain after a cut, patch code and a flash skip over a marker, the patch folder
// removed and unpacked again, another user's eMMC backup folder, backups changed after the
// record, kept files that are not root's own, a linked /var/lib and another user's, a marker that
// cannot be removed and a boot loader script that writes. Each case runs in an appliance root of
// its own; a cut is the simulated kernel's power cut (or, where no request of the kernel falls at
// the place, the updater killed by the program it runs there), a reboot empties /tmp and, where
// the run had staged a system with its list, installs it.
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "powercut_util.h"
#include "unfinished_text.h"

namespace {

using namespace powercut;

// Patches beside the volume (a reboot keeps them, a restore of the volume does not touch them).
constexpr const char *kPatches = "/sweep/patches";
constexpr const char *kNoFlash = "/sweep/patches/noflash";
constexpr const char *kKeptPatch = "/sweep/patches/same";
constexpr const char *kFlashDumps = "/var/lib/vantupdate/b@ckup";
constexpr const char *kStagedArchive = "/volume1/VantUpgrade.tar.gz";
constexpr const char *kNote = "/sweep/note";

struct Model {
    const char *name;
    bool emmc;
};

const Sweep kEmmcModel = {
    .name = "Emmc", .emmc = true, .images = kGrowingKernel, .fault = "", .status = UPDT_OK, .chunks = 1};
const Sweep kMtdModel = {
    .name = "Mtd", .emmc = false, .images = kGrowingKernel, .fault = "", .status = UPDT_OK, .chunks = 1};

// FindRequest in the journal of the last run.
size_t RequestIndex(const std::string &pattern, bool last, size_t from = 0)
{
    return FindRequest(Lines(approot::ReadFile(kJournal)), pattern, last, from);
}

// How many requests of a kind (the start of their journal line) there are up to request at,
// itself included: the count a fault of the simulated kernel takes to fail that request.
long CountUpTo(const std::vector<std::string> &requests, size_t at, const std::string &kind)
{
    return std::count_if(requests.begin(), requests.begin() + static_cast<long>(at),
                         [&](const std::string &r) { return r.rfind(kind, 0) == 0; });
}

class StuckBase : public Appliance {
  protected:
    void SetUp() override
    {
        Appliance::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The same patch kept aside, and a newer one that skips the flash.
        ASSERT_EQ(Sh(std::string("rm -rf ") + kPatches + " && mkdir -p " + kPatches + " && cp -a " + kVolumeCopy +
                     "/upd@te " + kKeptPatch)
                      .status,
                  0);
        MakePatch(kNoFlash, {"--version", "7.2.9100", "--no-flash"});
    }

    void MakePatch(const std::string &dir, std::vector<std::string> options)
    {
        ASSERT_EQ(
            Sh("mkdir -p '" + dir + "' && cp '" + approot::BuildDir() + "/updater/updater' '" + dir + "/'").status, 0);
        std::vector<std::string> make = {VANT_MAKE_PATCH, dir,       "--system-kib",
                                         "256",           "--cksum", "/.approot/real/cksum"};
        for (const std::string &image : sweep().images) {
            make.push_back("--image");
            make.push_back(image);
        }
        make.insert(make.end(), options.begin(), options.end());
        const approot::Captured made = approot::RunCaptured(make, "", {"ASAN_OPTIONS=detect_leaks=0"});
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // The sync of the marker's removal once the flash holds the update: the first sync of its folder
    // after the last directory entry written.
    static size_t MarkerRemoval()
    {
        return RequestIndex("folder FSYNC path=/var/lib/vantupdate ", false, RequestIndex(" FISENTRY ", true));
    }

    // Leaves the volume too little room to decompress the system archive: the staging moves it.
    static constexpr const char *kFillVolume = "avail=$(df -k --output=avail /volume1 | tail -n 1) && head -c $(( "
                                               "(avail - 4096) * 1024 )) /dev/zero > /volume1/fill";

    // The state an uncut run of program leaves on the original box, then the original box again.
    State UncutResult(const std::string &program)
    {
        Restore();
        EXPECT_EQ(RunCapturing("", {program}).status, 0) << program;
        const State s = Capture(sweep().emmc);
        Restore();
        return s;
    }

    // The run's outcome and what it leaves: its status, progress and message.
    static std::string Said() { return approot::ReadFile("/tmp/update.message"); }

    static bool FlashDumpsKept()
    {
        struct stat st {};
        return lstat(kFlashDumps, &st) == 0;
    }
};

// Either model.
class StuckBox : public StuckBase, public testing::WithParamInterface<bool> {
  protected:
    const Sweep &sweep() const override { return GetParam() ? kEmmcModel : kMtdModel; }
};

// What only an eMMC model has: its install, its copies' folder.
class StuckEmmcBox : public StuckBase {
  protected:
    const Sweep &sweep() const override { return kEmmcModel; }
};

// ---- A cut after the staging: the boot installs what was staged ----

TEST_P(StuckBox, CutAfterTheStagingLeavesNoMarkerAndTheBootsUpdateRuns)
{
    const State newer = UncutResult(kNewerUpdater);
    ASSERT_EQ(Run(""), UPDT_OK);
    const State uncut = Capture(sweep().emmc);
    // The last sync of the run: the history's, after its success line.
    const size_t history = RequestIndex("file FSYNC path=/var/log/vantupdate.log", true);
    const size_t markerGone = MarkerRemoval();
    ASSERT_GT(history, 0u);
    ASSERT_GT(markerGone, 0u);
    EXPECT_LT(markerGone, history) << "the marker's removal is synced before the success is written";

    Restore();
    ASSERT_EQ(Run("--cut " + std::to_string(history)), kCutStatus);
    const State cut = Capture(sweep().emmc);
    EXPECT_FALSE(cut.marker) << "no marker over consistent media";
    EXPECT_EQ(MediaDiffer(cut, uncut), "");
    ASSERT_EQ(Reboot(), 0) << "the boot installs the patch's system";

    // The same patch is now the running build: the version rule refuses it, and nothing stands in the way of the next.
    EXPECT_EQ(Run(""), UPDT_ERR_BUILD_NOT_NEWER) << Said();
    EXPECT_FALSE(Capture(sweep().emmc).marker);
    EXPECT_EQ(Run("", {kNewerUpdater}), UPDT_OK) << Said();
    const State after = Capture(sweep().emmc);
    EXPECT_FALSE(after.marker);
    EXPECT_EQ(MediaDiffer(after, newer), "");
    EXPECT_FALSE(FlashDumpsKept()) << "nothing of the updates' backups stays";
}

// A cut between the move of the archive and its list: the boot installs nothing, and the rerun
// of the same patch, whose folder no longer holds hda1.tgz, finishes the staging.
TEST_P(StuckBox, CutBetweenTheArchiveMoveAndItsListIsStagedByTheRerun)
{
    // The staging's cksum kills the updater once: nothing of the kernel's falls between the two.
    ASSERT_EQ(Sh("mv /usr/bin/cksum /usr/bin/cksum.real && printf '#!/bin/sh\\ncase \"$*\" in *VantUpgrade.tar.gz*) "
                 "if [ -e /sweep/cut.cksum ]; then rm /sweep/cut.cksum; kill -9 $PPID; exit 1; fi;; esac\\nexec "
                 "/usr/bin/cksum.real \"$@\"\\n' > /usr/bin/cksum "
                 "&& chmod 755 /usr/bin/cksum && touch /sweep/cut.cksum && " +
                 std::string(kFillVolume))
                  .status,
              0);
    EXPECT_EQ(Run(""), kCutStatus);
    EXPECT_TRUE(approot::Exists(kStagedArchive));
    EXPECT_FALSE(approot::Exists(kStagedList));
    EXPECT_FALSE(approot::Exists(std::string(kPatchDir) + "/hda1.tgz"));
    EXPECT_EQ(Reboot(), -1) << "an archive without its list is not installed";

    EXPECT_EQ(Run(""), UPDT_OK) << Said();
    EXPECT_EQ(Reboot(), 0) << "the rerun gave the archive its list: " << approot::ReadFile(kStagedList);
}

// The SHA-256 of a file, or what went wrong.
std::string Sha256(const std::string &path)
{
    const approot::Captured c = Sh("sha256sum '" + path + "'");
    return c.status == 0 ? c.out.substr(0, 64) : "sha256sum failed: " + c.err;
}

// Makes the staging's cksum kill the updater once, between the archive's move and its list, on a
// volume too small to decompress the archive.
void CutBeforeTheListOnce()
{
    ASSERT_EQ(Sh("[ -e /usr/bin/cksum.real ] || { mv /usr/bin/cksum /usr/bin/cksum.real && printf '#!/bin/sh\\ncase "
                 "\"$*\" in *VantUpgrade.tar.gz*) if [ -e /sweep/cut.cksum ]; then rm /sweep/cut.cksum; kill -9 "
                 "$PPID; exit 1; fi;; esac\\nexec /usr/bin/cksum.real \"$@\"\\n' > /usr/bin/cksum && chmod 755 "
                 "/usr/bin/cksum; } && touch /sweep/cut.cksum")
                  .status,
              0);
}

// The rerun after a cut between the archive's move and its list cannot write the list (its sync
// fails once): the archive, the patch's only copy of its system, goes back into the patch folder
// byte for byte, no list is left, and the next run of the same patch stages it and ends 0.
TEST_P(StuckBox, RerunWhoseListCannotBeWrittenPutsTheMovedArchiveBack)
{
    const std::string patchArchive = std::string(kPatchDir) + "/hda1.tgz";
    const std::string sum = Sha256(patchArchive);
    long nth = 0;
    for (const bool fault : {false, true}) {
        SCOPED_TRACE(fault ? "the list's sync fails" : "the list's sync found");
        Restore();
        CutBeforeTheListOnce();
        ASSERT_EQ(Sh(kFillVolume).status, 0);
        ASSERT_EQ(Run(""), kCutStatus);
        ASSERT_EQ(Sha256(kStagedArchive), sum);
        ASSERT_FALSE(approot::Exists(kStagedList));
        const State cut = Capture(sweep().emmc);
        ASSERT_EQ(Reboot(), -1);
        if (!fault) {
            ASSERT_EQ(Run(""), UPDT_OK) << Said();
            const std::vector<std::string> requests = Lines(approot::ReadFile(kJournal));
            const size_t list = RequestIndex("^file FSYNC path=/volume1/checksum\\.vant ", false);
            ASSERT_GT(list, 0u);
            nth = CountUpTo(requests, list, "file FSYNC ");
            continue;
        }
        EXPECT_EQ(Run("--fault FSYNC:file:" + std::to_string(nth) + ":5:1"), UPDT_ERR_STAGING) << Said();
        EXPECT_EQ(Sha256(patchArchive), sum) << "the moved archive is back in its patch folder";
        EXPECT_FALSE(approot::Exists(kStagedArchive));
        EXPECT_FALSE(approot::Exists(kStagedList)) << approot::ReadFile(kStagedList);
        const State after = Capture(sweep().emmc);
        EXPECT_FALSE(after.marker);
        EXPECT_EQ(MediaDiffer(after, cut), "") << "the media as before the rerun";
        EXPECT_EQ(Reboot(), -1) << "nothing staged is installed";
        EXPECT_EQ(Run(""), UPDT_OK) << Said();
        EXPECT_EQ(Reboot(), 0) << "the same patch staged its system again";
    }
}

// Patch A ends 0 with its archive moved (its only copy) and listed; before the reboot patch B
// fails: its flash write, or the sync of its own list (after it held A's archive aside). B's
// rollback puts back A's boot media, which A's staged system matches: it stays byte for byte with
// its list, B's archive is back in B's folder, and the reboot installs A's system.
TEST_P(StuckBox, AnotherPatchsFailureKeepsAnEarlierStagedSystem)
{
    const std::string sum = Sha256(std::string(kPatchDir) + "/hda1.tgz");
    const std::string newerArchive = std::string(kNewerDir) + "/hda1.tgz";
    const std::string newerSum = Sha256(newerArchive);
    // The newer patch's list: its sync in the journal of an uncut run after the first patch's.
    ASSERT_EQ(Sh(kFillVolume).status, 0);
    ASSERT_EQ(Run(""), UPDT_OK) << Said();
    ASSERT_EQ(RunCapturing("", {kNewerUpdater}).status, UPDT_OK) << Said();
    const size_t list = RequestIndex("^file FSYNC path=/volume1/checksum\\.vant ", false);
    ASSERT_GT(list, 0u);
    const long nth = CountUpTo(Lines(approot::ReadFile(kJournal)), list, "file FSYNC ");

    struct Row {
        const char *name;
        std::string fault;
        int status;
    };
    const Row rows[] = {
        {"flash write fails", kRdWriteFails, UPDT_ERR_FLASH_WRITE},
        {"its list cannot be synced", "--fault FSYNC:file:" + std::to_string(nth) + ":5:1", UPDT_ERR_STAGING},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Restore();
        ASSERT_EQ(Sh(kFillVolume).status, 0);
        ASSERT_EQ(Run(""), UPDT_OK) << Said();
        ASSERT_EQ(Sha256(kStagedArchive), sum);
        ASSERT_TRUE(ListedArchive("VantUpgrade.tar.gz"));
        const State staged = Capture(sweep().emmc);

        EXPECT_EQ(RunCapturing(row.fault, {kNewerUpdater}).status, row.status) << Said();
        EXPECT_EQ(Sha256(kStagedArchive), sum);
        EXPECT_TRUE(ListedArchive("VantUpgrade.tar.gz")) << "list: " << approot::ReadFile(kStagedList);
        EXPECT_EQ(Sha256(newerArchive), newerSum);
        const State after = Capture(sweep().emmc);
        EXPECT_FALSE(after.marker);
        EXPECT_EQ(MediaDiffer(after, staged), "") << "the first patch's media put back";
        EXPECT_EQ(Reboot(), 0) << "the boot installs the first patch's system";
    }
}

// Patch A ends 0 with its archive moved and listed; patch B, whose folder lacks its own archive,
// flashes, fails its staging (A's archive is not B's), and cannot write the marker for its
// rollback: B's boot media stay. A's system does not match them: its list goes, so that the boot
// installs nothing over them, and its archive stays byte for byte.
TEST_P(StuckBox, NewMediaThatStayUnlistAnEarlierStagedSystem)
{
    const std::string sum = Sha256(std::string(kPatchDir) + "/hda1.tgz");
    const std::string newerArchive = std::string(kNewerDir) + "/hda1.tgz";
    ASSERT_EQ(Sh(kFillVolume).status, 0);
    ASSERT_EQ(Run(""), UPDT_OK) << Said();
    ASSERT_TRUE(ListedArchive("VantUpgrade.tar.gz"));
    ASSERT_EQ(Sh("rm '" + newerArchive + "'").status, 0);
    const State staged = Capture(sweep().emmc);
    // The marker of the rollback: its second write in the run, its sync the one to fail.
    ASSERT_EQ(RunCapturing("", {kNewerUpdater}).status, UPDT_ERR_STAGING) << Said();
    EXPECT_EQ(MediaDiffer(Capture(sweep().emmc), staged), "") << "rolled back without a fault";
    const std::vector<std::string> requests = Lines(approot::ReadFile(kJournal));
    const size_t marker = RequestIndex("^file FSYNC path=/var/lib/vantupdate/update\\.unfinished", true);
    ASSERT_GT(marker, 0u);
    const long nth = CountUpTo(requests, marker, "file FSYNC ");
    ASSERT_GT(nth, CountUpTo(requests, RequestIndex("^file FSYNC path=/var/lib/vantupdate/update\\.unfinished", false),
                             "file FSYNC "));

    EXPECT_EQ(RunCapturing("--fault FSYNC:file:" + std::to_string(nth) + ":5:1", {kNewerUpdater}).status,
              UPDT_ERR_STAGING)
        << Said();
    EXPECT_NE(Said().find("stay installed"), std::string::npos) << Said();
    EXPECT_NE(MediaDiffer(Capture(sweep().emmc), staged), "") << "the newer patch's media stay";
    EXPECT_EQ(Sha256(kStagedArchive), sum);
    EXPECT_FALSE(approot::Exists(kStagedList)) << approot::ReadFile(kStagedList);
    EXPECT_EQ(Reboot(), -1) << "nothing is installed over the newer media";
}

// The archive on the volume is not the patch's: the rerun fails with the staging's code.
TEST_P(StuckBox, ArchiveThatIsNotThePatchsFailsTheStaging)
{
    ASSERT_EQ(Sh(std::string("mv '") + kPatchDir + "/hda1.tgz' /sweep/hda1.tgz && head -c 5000 /dev/urandom > " +
                 kStagedArchive)
                  .status,
              0);
    EXPECT_EQ(Run(""), UPDT_ERR_STAGING) << Said();
    EXPECT_FALSE(approot::Exists(kStagedList));
    // Nothing staged at all: the same.
    ASSERT_EQ(Sh(std::string("rm -f ") + kStagedArchive).status, 0);
    EXPECT_EQ(Run(""), UPDT_ERR_STAGING) << Said();
}

// The staged system cannot be made durable: the sync of the archive, of its list, or of their
// names in the volume's folder fails. No list is left, the staging fails with its code, the old
// boot media go back and the marker goes; the next boot installs nothing, and the same patch
// then updates.
TEST_P(StuckBox, StagedSystemThatCannotBeSyncedFailsTheStaging)
{
    ASSERT_EQ(Run(""), UPDT_OK);
    const std::vector<std::string> requests = Lines(approot::ReadFile(kJournal));
    const size_t list = RequestIndex("^file FSYNC path=/volume1/checksum\\.vant ", false);
    struct Row {
        const char *name;
        const char *kind;  // the journal's kind of descriptor, the fault's device
        size_t at;
    };
    const Row rows[] = {
        {"archive", "file", RequestIndex("^file FSYNC path=/volume1/VantUpgrade\\.tar(\\.gz)? ", false)},
        {"list", "file", list},
        {"names", "folder", RequestIndex("^folder FSYNC path=/volume1 ", false, list)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_GT(row.at, 0u);
        const long nth = CountUpTo(requests, row.at, std::string(row.kind) + " FSYNC ");
        Restore();
        EXPECT_EQ(Run("--fault FSYNC:" + std::string(row.kind) + ":" + std::to_string(nth) + ":5:1"), UPDT_ERR_STAGING)
            << Said();
        EXPECT_FALSE(approot::Exists(kStagedList));
        const State after = Capture(sweep().emmc);
        EXPECT_EQ(MediaDiffer(after, original_), "");
        EXPECT_FALSE(after.marker);
        EXPECT_EQ(Reboot(), -1) << "nothing staged is installed";
        EXPECT_EQ(Run(""), UPDT_OK) << Said();
        EXPECT_EQ(Reboot(), 0) << "the same patch staged its system";
    }
}

// ---- A resumed run that cannot finish ----

// The patch's ramdisk line lacks its part name: its eMMC install fails for certain. Cut at its
// first installed image, then run again: the old media go back and the marker goes; the
// corrected patch then updates.
TEST_F(StuckEmmcBox, PatchThatCannotFinishPutsTheOldMediaBack)
{
    ASSERT_EQ(Sh(std::string("sed -i '/ rd\\.bin /s/ rd\\.gz$//' ") + kPatchDir + "/checksum.vant").status, 0);
    ASSERT_EQ(Run(""), UPDT_ERR_BOOT_INSTALL);
    const size_t install = RequestIndex("FSYNC path=/tmp/updater\\.[^/ ]+/bootmnt/zImage ", false);
    ASSERT_GT(install, 0u);
    Restore();
    ASSERT_EQ(Sh(std::string("sed -i '/ rd\\.bin /s/ rd\\.gz$//' ") + kPatchDir + "/checksum.vant").status, 0);
    ASSERT_EQ(Run("--cut " + std::to_string(install)), kCutStatus);
    ASSERT_TRUE(Capture(true).marker);

    EXPECT_EQ(Run("--reboot"), UPDT_ERR_BOOT_INSTALL) << Said();
    const State back = Capture(true);
    EXPECT_FALSE(back.marker) << "the failed finish put everything back";
    EXPECT_EQ(MediaDiffer(back, original_), "");

    ASSERT_EQ(Sh(std::string("cp ") + kKeptPatch + "/checksum.vant " + kPatchDir + "/checksum.vant").status, 0);
    EXPECT_EQ(Run(""), UPDT_OK) << Said();
    EXPECT_FALSE(Capture(true).marker);
}

// ---- Patch code and a flash skip over a marker ----

TEST_P(StuckBox, FlashSkipAndPatchProgramRunOnlyAfterThePutBack)
{
    const size_t firstErase = RequestIndex(" MEMERASE ", false);
    ASSERT_EQ(Run(""), UPDT_OK);
    const size_t erase = RequestIndex("mtd2 MEMERASE ", false);
    ASSERT_GT(erase, 0u);
    (void)firstErase;
    Restore();
    ASSERT_EQ(Run("--cut " + std::to_string(erase + 1)), kCutStatus);
    ASSERT_TRUE(Capture(sweep().emmc).marker);
    // The patch's program notes whether the marker stood and whether the flash was the old one.
    ASSERT_TRUE(approot::WriteFile(std::string(kNoFlash) + "/updater_manutil",
                                   std::string("#!/bin/sh\nif [ -e ") + kMarker +
                                       " ]; then echo marker; else echo none; fi > " + kNote + "\n",
                                   0755));
    EXPECT_EQ(RunCapturing("--reboot", {std::string(kNoFlash) + "/updater"}).status, UPDT_OK) << Said();
    EXPECT_EQ(approot::ReadFile(kNote), "none\n");
    const State after = Capture(sweep().emmc);
    EXPECT_FALSE(after.marker);
    EXPECT_EQ(MediaDiffer(after, original_), "") << "the skip left the old media, put back whole";
}

// ---- The patch folder removed and unpacked again ----

TEST_P(StuckBox, PatchFolderUnpackedAgainFinishesTheUpdate)
{
    const State newer = UncutResult(kNewerUpdater);
    ASSERT_EQ(Run(""), UPDT_OK);
    const State uncut = Capture(sweep().emmc);
    const size_t erase = RequestIndex("mtd1 MEMERASE ", false);
    Restore();
    ASSERT_EQ(Run("--cut " + std::to_string(erase)), kCutStatus);
    ASSERT_TRUE(Capture(sweep().emmc).marker);
    ASSERT_EQ(Sh(std::string("rm -rf ") + kPatchDir + " && cp -a " + kKeptPatch + " " + kPatchDir).status, 0);
    EXPECT_EQ(Run("--reboot"), UPDT_OK) << Said();
    const State after = Capture(sweep().emmc);
    EXPECT_FALSE(after.marker);
    EXPECT_EQ(MediaDiffer(after, uncut), "");
    EXPECT_FALSE(FlashDumpsKept());

    // The same after a second cut, then another patch: it puts back and updates.
    Restore();
    ASSERT_EQ(Run("--cut " + std::to_string(erase)), kCutStatus);
    ASSERT_EQ(Sh(std::string("rm -rf ") + kPatchDir).status, 0);
    EXPECT_EQ(RunCapturing("--reboot", {kNewerUpdater}).status, UPDT_OK) << Said();
    const State other = Capture(sweep().emmc);
    EXPECT_FALSE(other.marker);
    EXPECT_EQ(MediaDiffer(other, newer), "");
}

// ---- Backups changed after the record ----

struct Spoil {
    const char *name;
    const char *shell;  // run after the cut, as root; $D the flash dumps, $E the eMMC copies
    bool emmcOnly;
};

// A kept file changed or replaced after the record: no run writes it back. The same patch and
// another one are refused with the backups kept and the media as the cut left them.
TEST_P(StuckBox, KeptBackupsThatFailTheirCheckAreNeverWrittenBack)
{
    const Spoil spoils[] = {
        {"dump_byte_changed", "printf X | dd of=$D/mtd_zImage bs=1 seek=100 conv=notrunc 2>/dev/null", false},
        {"dump_of_the_directory_changed", "printf X | dd of=\"$D/mtd_FIS Directory\" bs=1 seek=9 conv=notrunc", false},
        {"copy_swapped_same_size",
         "head -c $(stat -c %s $E/zImage) /dev/zero | tr '\\0' E > $E/zImage.new && mv "
         "$E/zImage.new $E/zImage",
         true},
        {"fifo_at_a_copy", "rm $E/zImage && mkfifo $E/zImage", true},
        {"fifo_at_a_dump", "rm $D/mtd_rd.gz && mkfifo $D/mtd_rd.gz", false},
        {"copy_of_another_user", "chown 65534:65534 $E/zImage", true},
        {"dump_with_a_second_name", "ln $D/mtd_zImage /var/lib/second", false},
        {"copies_folder_of_another_user", "chown 65534:65534 $E", true},
    };
    ASSERT_EQ(Run(""), UPDT_OK);
    const size_t erase = RequestIndex("mtd1 MEMERASE ", false);
    for (const Spoil &spoil : spoils) {
        if (spoil.emmcOnly && !sweep().emmc)
            continue;
        SCOPED_TRACE(spoil.name);
        Restore();
        ASSERT_EQ(Sh("rm -f /var/lib/second").status, 0);
        ASSERT_EQ(Run("--cut " + std::to_string(erase)), kCutStatus);
        ASSERT_EQ(Sh(std::string("D=") + kFlashDumps + "; E=" + kBootBackup + "; " + spoil.shell).status, 0);
        const State cut = Capture(sweep().emmc);
        for (const std::string &program : {std::string(kUpdater), std::string(kNewerUpdater)}) {
            EXPECT_EQ(RunCapturing("--reboot", {program}).status, UPDT_ERR_BACKUP) << program << " " << Said();
            const State after = Capture(sweep().emmc);
            EXPECT_TRUE(after.marker);
            EXPECT_EQ(MediaDiffer(after, cut), "") << program << " changed the media";
            EXPECT_TRUE(FlashDumpsKept());
            EXPECT_NE(Said().find("The update to " + std::string(updater_e2e::kPatchVersion) + " did not finish"),
                      std::string::npos)
                << Said();
        }
    }
}

// The boot loader's script runs after the backups and the marker, and what it writes is put
// back by a restore: here it changes one of the dumps too, which the restore must then refuse.
TEST_P(StuckBox, BootLoaderScriptRunsAfterTheMarkerAndItsWritesArePutBack)
{
    const std::string script = std::string("#!/bin/sh\nif [ -e ") + kMarker + " ] && [ -e " + kFlashDumps +
                               "/update.record ]; then echo after > " + kNote + "; else echo before > " + kNote +
                               "; fi\nprintf SCRIPT | dd of=/dev/mtd4 conv=notrunc 2>/dev/null\n";
    ASSERT_TRUE(approot::WriteFile(std::string(kPatchDir) + "/uboot_do_upd.sh", script, 0755));
    EXPECT_EQ(Run(kRdWriteFails), UPDT_ERR_FLASH_WRITE) << Said();
    EXPECT_EQ(approot::ReadFile(kNote), "after\n");
    const State rolled = Capture(sweep().emmc);
    EXPECT_FALSE(rolled.marker);
    EXPECT_EQ(MediaDiffer(rolled, original_), "") << "the script's write is put back with the rest";

    // A dump spoiled after the record (by the script): the rollback writes no unchecked byte.
    Restore();
    ASSERT_TRUE(approot::WriteFile(
        std::string(kPatchDir) + "/uboot_do_upd.sh",
        std::string("#!/bin/sh\nprintf EVIL | dd of=") + kFlashDumps + "/mtd_zImage conv=notrunc 2>/dev/null\n", 0755));
    // Found by the check before the flash write (15) on an eMMC model, by the rollback's (20) on the other.
    EXPECT_EQ(Run(kRdWriteFails), sweep().emmc ? UPDT_ERR_BACKUP : UPDT_ERR_FLASH_WRITE) << Said();
    const State kept = Capture(sweep().emmc);
    EXPECT_TRUE(kept.marker) << "the marker stays over a rollback that could not be checked";
    EXPECT_TRUE(FlashDumpsKept());
    EXPECT_EQ(kept.flash.find("EVIL"), std::string::npos) << "the spoiled dump was written";
}

// ---- Another user's eMMC backup folder ----

TEST_F(StuckEmmcBox, AnotherUsersCopiesFolderIsMovedAsideAndNeverRestored)
{
    ASSERT_EQ(Sh(std::string("rm -rf ") + kBootBackup + " && mkdir -m 777 " + kBootBackup +
                 " && echo 'EVIL KERNEL' > " + kBootBackup + "/zImage && ln -s /sweep/victim " + kBootBackup +
                 "/rd.gz && echo victim > " + "/sweep/victim && chown -h -R 65534:65534 " + kBootBackup)
                  .status,
              0);
    EXPECT_EQ(Run(kRdWriteFails), UPDT_ERR_FLASH_WRITE) << Said();
    const State after = Capture(true);
    EXPECT_EQ(MediaDiffer(after, original_), "");
    EXPECT_FALSE(after.marker);
    EXPECT_EQ(approot::ReadFile("/sweep/victim"), "victim\n");
    struct stat st {};
    ASSERT_EQ(lstat(kBootBackup, &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(after.bootBackup.at("zImage"), OldEmmc().at("zImage"));
}

// A cut inside the rollback's restore of an eMMC file, after its new file was synced beside the
// old one: the next run leaves no trace of it on the partition.
TEST_F(StuckEmmcBox, CutInsideAnEmmcRestoreLeavesNothingOnThePartition)
{
    ASSERT_EQ(Run(""), UPDT_OK);
    const State uncut = Capture(true);
    Restore();
    ASSERT_EQ(Run(kRdWriteFails), UPDT_ERR_FLASH_WRITE);
    const size_t restore = RequestIndex("FSYNC path=/tmp/updater\\.[^/ ]+/bootmnt/\\.restore\\.tmp ", false);
    ASSERT_GT(restore, 0u);
    Restore();
    ASSERT_EQ(Run(std::string(kRdWriteFails) + " --cut " + std::to_string(restore)), kCutStatus);
    ASSERT_TRUE(Capture(true).marker);
    EXPECT_EQ(Run("--reboot"), UPDT_OK) << Said();
    const State after = Capture(true);
    EXPECT_EQ(MediaDiffer(after, uncut), "");
    EXPECT_FALSE(after.marker);
}

// A link at a copy's name in root's own folder is replaced, never written through.
TEST_F(StuckEmmcBox, LinkAtACopysNameIsNotWrittenThrough)
{
    ASSERT_EQ(Sh(std::string("rm -rf ") + kBootBackup + " && mkdir -m 700 " + kBootBackup +
                 " && echo victim > /sweep/victim && ln -s /sweep/victim " + kBootBackup + "/zImage")
                  .status,
              0);
    EXPECT_EQ(Run(""), UPDT_OK) << Said();
    EXPECT_EQ(approot::ReadFile("/sweep/victim"), "victim\n");
    struct stat st {};
    ASSERT_EQ(lstat((std::string(kBootBackup) + "/zImage").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// ---- The record of another boot medium, and a plan that is not the recorded one ----

TEST_P(StuckBox, RecordThatDoesNotFitThisBoxIsNotTakenOver)
{
    ASSERT_EQ(Run(""), UPDT_OK);
    const size_t erase = RequestIndex("mtd1 MEMERASE ", false);
    // The other boot medium.
    Restore();
    ASSERT_EQ(Run("--cut " + std::to_string(erase)), kCutStatus);
    const std::string info = approot::ReadFile("/etc.defaults/vantinfo.conf");
    std::string flipped = info;
    const std::string from = sweep().emmc ? "support_emmc_boot=\"yes\"" : "support_emmc_boot=\"no\"";
    flipped.replace(flipped.find(from), from.size(),
                    sweep().emmc ? "support_emmc_boot=\"no\"" : "support_emmc_boot=\"yes\"");
    ASSERT_TRUE(approot::WriteFile("/etc.defaults/vantinfo.conf", flipped));
    State cut = Capture(sweep().emmc);
    EXPECT_EQ(Run("--reboot"), UPDT_ERR_BACKUP) << Said();
    EXPECT_NE(Said().find("another boot medium"), std::string::npos) << Said();
    EXPECT_EQ(MediaDiffer(Capture(sweep().emmc), cut), "");
    ASSERT_TRUE(approot::WriteFile("/etc.defaults/vantinfo.conf", info));

    // A planned row of the record changed, the marker vouching for it: the plan differs.
    Restore();
    ASSERT_EQ(Run("--cut " + std::to_string(erase)), kCutStatus);
    cut = Capture(sweep().emmc);
    ASSERT_EQ(Sh(std::string("R=") + kFlashDumps +
                 "/update.record && sed -i 's/^\\(row\\tzImage\\tzImage\\t\\)0x[0-9A-F]*/\\10x00050000/' \"$R\" && "
                 "grep -q '^row.zImage.zImage.0x00050000' \"$R\" && S=$(sha256sum \"$R\" | cut -d' ' -f1) && "
                 "sed -i \"s/^record_sha256\\t.*/record_sha256\\t$S/\" " +
                 kMarker)
                  .status,
              0);
    // It cannot finish: the old media go back, and the run ends with its refusal.
    EXPECT_EQ(Run("--reboot"), UPDT_ERR_BACKUP) << Said();
    const State after = Capture(sweep().emmc);
    EXPECT_EQ(MediaDiffer(after, original_), "");
    EXPECT_FALSE(after.marker);
}

// ---- /var/lib a link, a marker that cannot be removed ----

TEST_P(StuckBox, LinkedVarLibOfRootsIsTaken)
{
    ASSERT_EQ(Sh("mkdir -p /var/lib && mv /var/lib /var/lib.real && ln -s /var/lib.real /var/lib").status, 0);
    EXPECT_EQ(Run(""), UPDT_OK) << Said();
    EXPECT_FALSE(approot::Exists("/var/lib.real/vantupdate/update.unfinished"));
    ASSERT_EQ(Sh("rm /var/lib && mv /var/lib.real /var/lib").status, 0);
}

TEST_P(StuckBox, MarkerThatCannotBeRemovedIsAFailure)
{
    ASSERT_EQ(Run(""), UPDT_OK);
    const State uncut = Capture(sweep().emmc);
    // The folder syncs up to the marker's removal after the flash step.
    const std::vector<std::string> requests = Lines(approot::ReadFile(kJournal));
    const size_t unlinkSync = MarkerRemoval();
    ASSERT_GT(unlinkSync, 0u);
    const long nth = CountUpTo(requests, unlinkSync, "folder FSYNC");
    struct Row {
        const char *name;
        int times;
        bool markerStands;  // written again after the failed removal
    };
    for (const Row row : {Row{"once", 1, true}, Row{"for_good", 99, false}}) {
        SCOPED_TRACE(row.name);
        Restore();
        const int status = Run("--fault FSYNC:folder:" + std::to_string(nth) + ":5:" + std::to_string(row.times));
        EXPECT_EQ(status, UPDT_ERR_FLASH_WRITE) << Said();
        EXPECT_EQ(approot::ReadFile("/tmp/update.progress").substr(0, 2), "P:");
        EXPECT_TRUE(FlashDumpsKept());
        // The new media stay, whole: nothing is put back without a marker on the disk.
        const State after = Capture(sweep().emmc);
        EXPECT_EQ(MediaDiffer(after, uncut), "");
        EXPECT_EQ(after.marker, row.markerStands);
        EXPECT_NE(Said().find(row.markerStands ? "The marker stands again" : "could not be written again"),
                  std::string::npos)
            << Said();
    }
}

// The sync of the marker's removal after a completed flash step fails once: the removal is not on
// the disk, so the marker counts as standing. The run ends 20 with the new media, the marker and
// every backup, and puts no old image back; the same patch then finishes. A cut at each request
// after the failed sync, up to the first flash request after it (where a put-back would begin),
// then a reboot and the same patch: the box ends as an uncut run left it, its system staged.
TEST_P(StuckBox, MarkerRemovalThatIsNotOnTheDiskKeepsTheNewMedia)
{
    ASSERT_EQ(Run(""), UPDT_OK);
    const State uncut = Capture(sweep().emmc);
    const size_t removal = MarkerRemoval();
    ASSERT_GT(removal, 0u);
    const std::string fault = "--fault FSYNC:folder:" +
                              std::to_string(CountUpTo(Lines(approot::ReadFile(kJournal)), removal, "folder FSYNC")) +
                              ":5:1";
    Restore();
    const approot::Captured run = RunCapturing(fault);
    EXPECT_EQ(run.status, UPDT_ERR_FLASH_WRITE) << Said();
    EXPECT_EQ(approot::ReadFile("/tmp/update.progress").substr(0, 6), "P:-20:");
    const std::vector<std::string> requests = Lines(approot::ReadFile(kJournal));
    const State kept = Capture(sweep().emmc);
    EXPECT_TRUE(kept.marker) << "the marker stands again";
    EXPECT_EQ(MediaDiffer(kept, uncut), "") << "the new media stay";
    EXPECT_TRUE(approot::Exists(std::string(kFlashDumps) + "/update.record"));
    EXPECT_EQ(kept.flashBackup.count("mtd_zImage"), 1u);
    if (sweep().emmc) {
        EXPECT_EQ(kept.bootBackup.at("zImage"), OldEmmc().at("zImage"));
    }
    for (const std::string &said : {Said(), run.err}) {
        EXPECT_NE(said.find("new boot images"), std::string::npos) << said;
        EXPECT_NE(said.find("Run the same update again"), std::string::npos) << said;
    }
    EXPECT_EQ(Reboot(), -1) << "nothing was staged";
    EXPECT_EQ(Run(""), UPDT_OK) << Said();
    State after = Capture(sweep().emmc);
    EXPECT_FALSE(after.marker);
    EXPECT_EQ(MediaDiffer(after, uncut), "");
    EXPECT_EQ(Reboot(), 0) << "the rerun staged the system";

    const size_t flashAfter = FindRequest(requests, "^mtd\\d+ (MEMERASE|WRITE) ", false, removal);
    const size_t last = flashAfter > 0 ? flashAfter : requests.size();
    ASSERT_GT(last, removal);
    for (size_t cut = removal + 1; cut <= last; ++cut) {
        SCOPED_TRACE("cut after " + requests[cut - 1]);
        Restore();
        ASSERT_EQ(Run(fault + " --cut " + std::to_string(cut)), kCutStatus);
        const State left = Capture(sweep().emmc);
        EXPECT_EQ(MediaDiffer(left, uncut), "") << "the cut found the new media";
        EXPECT_TRUE(FlashDumpsKept());
        EXPECT_EQ(Reboot(), -1);
        EXPECT_EQ(Run("--reboot"), UPDT_OK) << Said();
        after = Capture(sweep().emmc);
        EXPECT_FALSE(after.marker);
        EXPECT_EQ(MediaDiffer(after, uncut), "");
        EXPECT_EQ(Reboot(), 0) << "the rerun staged the system";
    }
}

// The old media are put back whole, and then the sync of the marker's removal fails: the marker
// counts as standing and is written again over them, every backup kept; the run ends with its
// own failure and says what stands. The same patch then finishes the update.
TEST_P(StuckBox, MarkerRemovalAfterAPutBackThatIsNotOnTheDiskLeavesTheMarker)
{
    ASSERT_EQ(Run(""), UPDT_OK);
    const State uncut = Capture(sweep().emmc);
    const std::vector<std::string> requests = Lines(approot::ReadFile(kJournal));
    const size_t erase = RequestIndex("mtd1 MEMERASE ", false);
    const long list =
        CountUpTo(requests, RequestIndex("^file FSYNC path=/volume1/checksum\\.vant ", false), "file FSYNC ");
    struct Row {
        const char *name;
        std::string fault;  // the run's own failure
        bool cutFirst;      // a cut in the flash write first; the run is then another patch's
        bool lastRemoval;   // the put-back's removal of the marker is the run's last one (else its first)
        int status;
    };
    const Row rows[] = {
        {"flash_write_fails", kRdWriteFails, false, true, UPDT_ERR_FLASH_WRITE},
        {"staging_fails", "--fault FSYNC:file:" + std::to_string(list) + ":5:1", false, true, UPDT_ERR_STAGING},
        {"another_patch_over_a_cut", "", true, false, UPDT_ERR_BACKUP},
    };
    const std::string marker = std::string("- UNLINK path=") + kMarker + " ";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string program = row.cutFirst ? kNewerUpdater : kUpdater;
        const std::string options = row.fault + " --trap-files" + (row.cutFirst ? " --reboot" : "");
        Restore();
        if (row.cutFirst) {
            ASSERT_EQ(Run("--cut " + std::to_string(erase)), kCutStatus);
        }
        RunCapturing(options, {program});
        const std::vector<std::string> journal = Lines(approot::ReadFile(kJournal));
        const size_t removal = FindRequest(journal, "^folder FSYNC path=/var/lib/vantupdate ", false,
                                           FindRequest(journal, marker, row.lastRemoval));
        ASSERT_GT(removal, 0u);
        const std::string fault =
            " --fault FSYNC:folder:" + std::to_string(CountUpTo(journal, removal, "folder FSYNC")) + ":5:1";

        Restore();
        if (row.cutFirst) {
            ASSERT_EQ(Run("--cut " + std::to_string(erase)), kCutStatus);
        }
        const approot::Captured run = RunCapturing(options + fault, {program});
        EXPECT_EQ(run.status, row.status) << Said();
        const State kept = Capture(sweep().emmc);
        EXPECT_TRUE(kept.marker) << "the marker stands again";
        EXPECT_EQ(MediaDiffer(kept, original_), "") << "the old media are back whole";
        EXPECT_TRUE(approot::Exists(std::string(kFlashDumps) + "/update.record"));
        for (const std::string &said : {Said(), run.err}) {
            EXPECT_NE(said.find("The old boot media are back"), std::string::npos) << said;
            EXPECT_NE(said.find("The marker stands again"), std::string::npos) << said;
        }
        EXPECT_EQ(Reboot(), -1) << "nothing was staged";
        EXPECT_EQ(Run("--reboot"), UPDT_OK) << Said();
        const State after = Capture(sweep().emmc);
        EXPECT_FALSE(after.marker);
        EXPECT_EQ(MediaDiffer(after, uncut), "");
        EXPECT_EQ(Reboot(), 0) << "the rerun staged the system";
    }
}

// A place of the marker that cannot be trusted hides a real marker or could: every update run is
// refused with 15 before anything, saying which path and why, over a real marker (a cut in the
// flash write) and without one: a patch that skips the flash, the same patch, a group update.
// Nothing changes, nothing is moved aside or removed. Mended, the same patch finishes.
TEST_P(StuckBox, UntrustedPlaceOfTheMarkerRefusesEveryUpdate)
{
    struct Shape {
        const char *name;
        const char *spoil;  // shell, as root
        const char *mend;
        const char *said;    // what the refusal names
        bool withoutMarker;  // applies where no marker stands too
    };
    const Shape shapes[] = {
        {"marker_folder_a_link_to_roots_folder",
         "mv /var/lib/vantupdate /var/lib/vantupdate.real && ln -s vantupdate.real /var/lib/vantupdate",
         "rm /var/lib/vantupdate && mv /var/lib/vantupdate.real /var/lib/vantupdate", "/var/lib/vantupdate is a link",
         true},
        {"var_lib_of_another_user", "chown 65534:65534 /var/lib", "chown 0:0 /var/lib",
         "/var/lib belongs to user 65534", true},
        {"var_lib_writable_by_all", "chmod 0777 /var/lib", "chmod 0755 /var/lib",
         "/var/lib may be written by others (mode 0777)", true},
        {"marker_folder_of_another_user", "chown 65534:65534 /var/lib/vantupdate", "chown 0:0 /var/lib/vantupdate",
         "/var/lib/vantupdate belongs to user 65534", true},
        {"marker_folder_writable_by_group", "chmod 0770 /var/lib/vantupdate", "chmod 0700 /var/lib/vantupdate",
         "/var/lib/vantupdate may be written by others (mode 0770)", true},
        {"marker_with_a_second_name", "ln /var/lib/vantupdate/update.unfinished /var/lib/second", "rm /var/lib/second",
         "update.unfinished is not root's own regular file with one name", false},
        {"marker_of_another_user", "chown 65534:65534 /var/lib/vantupdate/update.unfinished",
         "chown 0:0 /var/lib/vantupdate/update.unfinished",
         "update.unfinished is not root's own regular file with one name", false},
    };
    ASSERT_EQ(Run(""), UPDT_OK);
    const State uncut = Capture(sweep().emmc);
    const size_t erase = RequestIndex("mtd1 MEMERASE ", false);
    const std::string listing = "ls -lnR /var/lib";
    for (const Shape &shape : shapes) {
        for (const bool marker : {true, false}) {
            if (!marker && !shape.withoutMarker)
                continue;
            SCOPED_TRACE(std::string(shape.name) + (marker ? " over a marker" : " without a marker"));
            Restore();
            if (marker) {
                ASSERT_EQ(Run("--cut " + std::to_string(erase)), kCutStatus);
            }
            ASSERT_EQ(Sh(shape.spoil).status, 0);
            const State before = Capture(sweep().emmc);
            const std::string files = Sh(listing).out;
            ASSERT_EQ(before.marker, marker);
            for (const std::vector<std::string> &program :
                 {std::vector<std::string>{std::string(kNoFlash) + "/updater"}, std::vector<std::string>{kUpdater},
                  std::vector<std::string>{kUpdater, "-g"}}) {
                SCOPED_TRACE(program.back());
                const approot::Captured run = RunCapturing("--reboot", program);
                EXPECT_EQ(run.status, UPDT_ERR_BACKUP) << Said();
                EXPECT_EQ(approot::ReadFile("/tmp/update.progress").substr(0, 6), "P:-15:");
                for (const std::string &said : {Said(), run.err}) {
                    EXPECT_NE(said.find("No update can run on this box: "), std::string::npos) << said;
                    EXPECT_NE(said.find(shape.said), std::string::npos) << said;
                }
                const State after = Capture(sweep().emmc);
                EXPECT_EQ(MediaDiffer(after, before), "");
                EXPECT_EQ(after.flashBackup, before.flashBackup);
                EXPECT_EQ(after.bootBackup, before.bootBackup);
                EXPECT_EQ(Sh(listing).out, files) << "nothing moved or removed";
                EXPECT_EQ(Reboot(), -1);
            }
            ASSERT_EQ(Sh(shape.mend).status, 0);
            EXPECT_EQ(Run("--reboot"), UPDT_OK) << Said();
            const State mended = Capture(sweep().emmc);
            EXPECT_FALSE(mended.marker);
            EXPECT_EQ(MediaDiffer(mended, uncut), "");
            EXPECT_EQ(Reboot(), 0);
        }
    }
}

// ---- A /var/lib of another user's ----

// What /var/lib holds: every name with its kind, owner, mode, size and times of change.
std::string VarLibTree() { return Sh("find /var/lib -printf '%p %y %U %m %s %T@ %C@\\n' | sort").out; }

// Another user's /var/lib is not trusted: a run neither goes on over it nor writes through it.
// On a box never cut, nothing in it changes and the media stay as they were.
TEST_P(StuckBox, VarLibOfAnotherUserIsNotWrittenThrough)
{
    ASSERT_EQ(Sh("chown 65534:65534 /var/lib").status, 0);
    const std::string before = VarLibTree();
    EXPECT_NE(Run(""), UPDT_OK) << Said();
    EXPECT_EQ(MediaDiffer(Capture(sweep().emmc), original_), "");
    EXPECT_EQ(VarLibTree(), before) << "written through another user's /var/lib";
    ASSERT_EQ(Sh("chown 0:0 /var/lib").status, 0);
}

// The same over an update cut while its marker stood: the same update and another one leave the
// media as the cut left them, and the marker, the dumps with the record and the eMMC copies as
// they were. Given back to root, the same update then finishes.
TEST_P(StuckBox, VarLibOfAnotherUserOverAnUnfinishedUpdateKeepsItsBackups)
{
    ASSERT_EQ(Run(""), UPDT_OK);
    const State uncut = Capture(sweep().emmc);
    const size_t erase = RequestIndex("mtd1 MEMERASE ", false);
    Restore();
    ASSERT_EQ(Run("--cut " + std::to_string(erase)), kCutStatus);
    const State cut = Capture(sweep().emmc);
    ASSERT_TRUE(cut.marker);
    ASSERT_EQ(Sh("chown 65534:65534 /var/lib").status, 0);
    for (const char *program : {kUpdater, kNewerUpdater}) {
        SCOPED_TRACE(program);
        EXPECT_NE(RunCapturing("--reboot", {program}).status, UPDT_OK) << Said();
        const State after = Capture(sweep().emmc);
        EXPECT_EQ(MediaDiffer(after, cut), "");
        EXPECT_TRUE(after.marker);
        EXPECT_TRUE(after.flashBackup == cut.flashBackup) << "the dumps and the record";
        EXPECT_TRUE(after.bootBackup == cut.bootBackup) << "the eMMC copies";
    }
    ASSERT_EQ(Sh("chown 0:0 /var/lib").status, 0);
    EXPECT_EQ(Run("--reboot"), UPDT_OK) << Said();
    const State finished = Capture(sweep().emmc);
    EXPECT_FALSE(finished.marker);
    EXPECT_EQ(MediaDiffer(finished, uncut), "");
}

INSTANTIATE_TEST_SUITE_P(Models, StuckBox, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) { return p.param ? "Emmc" : "MtdOnly"; });

}  // namespace
