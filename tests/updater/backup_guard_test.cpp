// What guards the old boot media when they go back, played on the simulated eMMC appliance with
// the real static `updater`: a put-back whose write fails, is lost or reads back changed is no
// put-back (the run is refused, the marker and the backups stay); the marker stands over the
// rollback after a failed staging, and a marker that cannot be written leaves the new media as
// they are; a rollback that fails but is put back whole leaves no backup behind. Each case runs
// in an appliance root of its own; faults and cuts are the simulated kernel's, placed by the
// journal of an earlier run of the same case.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "powercut_util.h"

namespace {

using namespace powercut;

const Sweep kEmmcModel = {
    .name = "Emmc", .emmc = true, .images = kGrowingKernel, .fault = "", .status = UPDT_OK, .chunks = 1};

std::vector<std::string> Journal() { return Lines(approot::ReadFile(kJournal)); }

// How many requests whose journal line starts with kind there are up to request at (from 1),
// itself included: the nth a fault of the simulated kernel takes to fail that request.
long CountUpTo(const std::vector<std::string> &requests, size_t at, const std::string &kind)
{
    return std::count_if(requests.begin(), requests.begin() + static_cast<long>(at),
                         [&](const std::string &r) { return r.rfind(kind, 0) == 0; });
}

class BackupGuard : public Appliance {
  protected:
    const Sweep &sweep() const override { return kEmmcModel; }

    static std::string Said() { return approot::ReadFile("/tmp/update.message"); }

    static bool FlashDumpsKept()
    {
        struct stat st {};
        return lstat(kFlashBackup, &st) == 0;
    }
};

// ---- A put-back that does not land ----

// The update is cut at its first erase of the kernel's partition (both media in between, the
// marker standing); the newer patch then puts the old media back first. One step of that
// put-back fails, is answered as done without being done, or its flash reads back changed on
// every attempt: the put-back has not put back, so the run is refused (15), the marker and
// every backup stay, and the newer update does not start.
TEST_F(BackupGuard, PutBackThatDoesNotLandIsRefused)
{
    ASSERT_EQ(Run(""), UPDT_OK);
    const size_t erase = FindRequest(Journal(), "^mtd1 MEMERASE ");
    ASSERT_GT(erase, 0u);
    // The put-back's requests, file-system steps and opens journaled: where its steps fall.
    const std::string journaled = "--trap-files --readback mtd1:1000000:0";
    Restore();
    ASSERT_EQ(Run("--cut " + std::to_string(erase)), kCutStatus);
    ASSERT_EQ(RunCapturing("--reboot " + journaled, {kNewerUpdater}).status, UPDT_OK) << Said();
    const std::vector<std::string> requests = Journal();
    // The eMMC: the first file put onto the partition (the rename of its new file over its name).
    const size_t rename = FindRequest(requests, "^- RENAME from=/tmp/updater\\.[^/ ]+/bootmnt/");
    ASSERT_GT(rename, 0u);
    const std::string renameNth = std::to_string(CountUpTo(requests, rename, "- RENAME "));
    // The flash: every read-only open of the kernel's partition in each of the write's attempts,
    // from the put-back's unlock of it to the next partition's put-back (its extent set).
    const size_t unlock = FindRequest(requests, "^mtd1 MEMUNLOCK ");
    ASSERT_GT(unlock, 0u);
    const size_t end = FindRequest(requests, "^mtd[0-9]+ PARTSIZE ", false, unlock);
    ASSERT_GT(end, 0u);
    const long before = CountUpTo(requests, unlock, "mtd1 OPEN flags=ro ");
    const long perAttempt = CountUpTo(requests, end, "mtd1 OPEN flags=ro ") - before;
    ASSERT_GT(perAttempt, 0);
    std::string flips;
    for (long n = before + 1; n <= before + 3 * perAttempt; ++n)
        flips += " --readback mtd1:" + std::to_string(n) + ":0x100";

    struct Case {
        const char *name;
        std::string options;
    };
    const Case cases[] = {
        {"emmc_write_fails", "--trap-files --fault RENAME:any:" + renameNth + ":5"},
        // Answered as done, the old file still standing: only reading the partition back tells.
        {"emmc_write_lost", "--trap-files --fault RENAME:any:" + renameNth + ":0"},
        {"flash_reads_back_changed", flips},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Restore();
        ASSERT_EQ(Run("--cut " + std::to_string(erase)), kCutStatus);
        const State cut = Capture(true);
        ASSERT_TRUE(cut.marker);
        EXPECT_EQ(RunCapturing("--reboot " + c.options, {kNewerUpdater}).status, UPDT_ERR_BACKUP)
            << "the put-back was taken as done: " << Said();
        const State after = Capture(true);
        EXPECT_TRUE(after.marker) << "the marker went while the media are not the old ones";
        EXPECT_TRUE(FlashDumpsKept());
        EXPECT_EQ(FilesDifference(cut.bootBackup, after.bootBackup), " none") << "the eMMC copies are not kept";
        EXPECT_NE(MediaDiffer(after, original_), "") << "the case's fault did not keep the media from going back";
    }
}

// ---- The rollback after a failed staging ----

// The staging fails (the sync of the staged archive), after the flash step removed the marker:
// the marker is written again before the rollback changes anything, so a cut inside the
// rollback leaves it standing and the next run of the same patch finishes the update. When that
// marker cannot be written, nothing is rolled back: the new media, consistent, stay, the
// backups stay, and the same patch then stages its system.
TEST_F(BackupGuard, MarkerStandsOverTheRollbackOfAFailedStaging)
{
    ASSERT_EQ(Run(""), UPDT_OK);
    const State uncut = Capture(true);
    std::vector<std::string> requests = Journal();
    const size_t archive = FindRequest(requests, "^file FSYNC path=/volume1/VantUpgrade\\.tar(\\.gz)? ");
    ASSERT_GT(archive, 0u);
    const std::string staging =
        "--fault FSYNC:file:" + std::to_string(CountUpTo(requests, archive, "file FSYNC ")) + ":5:1";
    Restore();
    ASSERT_EQ(Run(staging), UPDT_ERR_STAGING) << Said();
    requests = Journal();
    const size_t failed = FindRequest(requests, "^file FSYNC path=/volume1/VantUpgrade\\.tar(\\.gz)? .*-> -5$");
    ASSERT_GT(failed, 0u);

    // A cut at the rollback's first change.
    const size_t change = FindRequest(requests, "MEMERASE |bootmnt/\\.restore\\.tmp ", false, failed);
    ASSERT_GT(change, 0u) << "the rollback changes nothing";
    Restore();
    ASSERT_EQ(Run(staging + " --cut " + std::to_string(change)), kCutStatus);
    EXPECT_TRUE(Capture(true).marker) << "no marker stands over the rollback's cut";
    EXPECT_EQ(Reboot(), -1);
    EXPECT_EQ(Run("--reboot"), UPDT_OK) << Said();
    const State finished = Capture(true);
    EXPECT_FALSE(finished.marker);
    EXPECT_EQ(MediaDiffer(finished, uncut), "");
    EXPECT_EQ(Reboot(), 0) << "the finishing run staged the system";

    // The marker cannot be written: the sync of its new file after the staging failed fails.
    const size_t marked =
        FindRequest(requests, "^file FSYNC path=/var/lib/vantupdate/update\\.unfinished", false, failed);
    ASSERT_GT(marked, 0u) << "no marker is written after the staging failed";
    Restore();
    const std::string markerFails =
        " --fault FSYNC:file:" + std::to_string(CountUpTo(requests, marked, "file FSYNC ")) + ":5:1";
    EXPECT_EQ(Run(staging + markerFails), UPDT_ERR_STAGING) << Said();
    const State kept = Capture(true);
    EXPECT_FALSE(kept.marker);
    EXPECT_EQ(MediaDiffer(kept, uncut), "") << "rolled back without a marker";
    EXPECT_TRUE(FlashDumpsKept());
    EXPECT_EQ(Reboot(), -1);
    EXPECT_EQ(Run(""), UPDT_OK) << Said();
    EXPECT_EQ(Reboot(), 0) << "the same patch staged its system";
}

// ---- A failed rollback put back whole ----

// The flash write of the ramdisk fails on all its attempts, and so does the rollback's write
// of it; the put-back that follows writes it and every partition reads back as recorded: the
// run ends with the write's code, the media as before, no marker, and no backup left behind.
TEST_F(BackupGuard, FailedRollbackPutBackWholeLeavesNoBackup)
{
    EXPECT_EQ(Run("--fault WRITE:mtd2:1:5:6"), UPDT_ERR_FLASH_WRITE) << Said();
    const std::vector<std::string> requests = Journal();
    const size_t rolledBack = FindRequest(requests, "^mtd2 WRITE .*-> -5$", true);
    ASSERT_GT(rolledBack, 0u);
    EXPECT_EQ(CountUpTo(requests, rolledBack, "mtd2 WRITE "), 6) << "the write's three attempts and the rollback's";
    EXPECT_GT(FindRequest(requests, "^mtd2 WRITE .*-> 16384$", false, rolledBack), 0u) << "no put-back wrote it";
    const State after = Capture(true);
    EXPECT_EQ(MediaDiffer(after, original_), "");
    EXPECT_FALSE(after.marker);
    EXPECT_FALSE(FlashDumpsKept()) << "the backups of media that are back whole stay";
}

}  // namespace
