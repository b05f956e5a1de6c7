// The put-back of an unfinished update's old boot media by another patch, and the backups of a
// run that do not fit, played on the simulated appliance with the real static `updater`: an eMMC
// boot partition that cannot be mounted, kept files changed or replaced after their check (the
// run held at the put-back's mount by a stand-in for mount), a flash write that fails inside the
// put-back, and flash dumps that do not fit in /var/lib. A refusal before the first write leaves
// both media as they were; one after a write says what went back and what did not.
#include <sys/mount.h>

#include <string>
#include <vector>

#include "powercut_util.h"

namespace {

using namespace powercut;

constexpr const char *kSpoil = "/sweep/spoil";  // run once by the mount stand-in
constexpr const char *kEmmcImage = "/sweep/emmc.now";

const Sweep kEmmcModel = {
    .name = "Emmc", .emmc = true, .images = kGrowingKernel, .fault = "", .status = UPDT_OK, .chunks = 1};
const Sweep kMtdModel = {
    .name = "Mtd", .emmc = false, .images = kGrowingKernel, .fault = "", .status = UPDT_OK, .chunks = 1};

class PutBackBase : public Appliance {
  protected:
    // An update of the patch cut right after the request of its journal that matches pattern:
    // its marker stands. What the cut left: the whole flash and the whole eMMC device.
    void CutAt(const std::string &pattern)
    {
        Restore();
        ASSERT_EQ(Run(""), UPDT_OK);
        const size_t at = FindRequest(Lines(approot::ReadFile(kJournal)), pattern);
        ASSERT_GT(at, 0u) << pattern;
        Restore();
        ASSERT_EQ(Run("--cut " + std::to_string(at)), kCutStatus);
        UnmountBoot();
        cutFlash_ = approot::ReadFile(kFlash);
        cutEmmc_ = EmmcImage();
        const State cut = Capture(sweep().emmc);
        cutFiles_ = cut.emmc;
        ASSERT_TRUE(cut.marker);
    }

    // The whole eMMC boot device as it is on the disk ("" on the MTD-only model).
    std::string EmmcImage() const
    {
        if (!sweep().emmc)
            return "";
        UnmountBoot();
        EXPECT_EQ(
            Sh(std::string("dd if=") + kEmmcDevice + " of=" + kEmmcImage + " bs=1M iflag=direct 2>/dev/null").status,
            0);
        return approot::ReadFile(kEmmcImage);
    }

    // Neither medium changed since the cut: the flash byte for byte, the eMMC device too or (when
    // a run mounted it, which writes its file system's own records) its files.
    std::string ChangedSinceTheCut(bool mounted = false) const
    {
        std::string why;
        const std::string flash = approot::ReadFile(kFlash);
        if (flash != cutFlash_)
            why += " flash at " + FirstDifference(cutFlash_, flash);
        if (!mounted && EmmcImage() != cutEmmc_)
            why += " eMMC device";
        if (mounted && EmmcFiles() != cutFiles_)
            why += " eMMC:" + FilesDifference(cutFiles_, EmmcFiles());
        return why;
    }

    // mount runs the shell file kSpoil once (when present) before it mounts: the put-back's
    // mount comes after the kept files' check and before the first write.
    static void HoldTheMount()
    {
        ASSERT_EQ(Sh(std::string("mv /usr/bin/mount /usr/bin/mount.real && printf '#!/bin/sh\\nif [ -e ") + kSpoil +
                     " ]; then /bin/sh " + kSpoil + " && rm " + kSpoil +
                     "; fi\\n"
                     "exec /usr/bin/mount.real \"$@\"\\n' > /usr/bin/mount && chmod 755 /usr/bin/mount")
                      .status,
                  0);
    }

    static std::string Said() { return approot::ReadFile("/tmp/update.message"); }

    static bool FlashDumpsKept() { return approot::Exists(kFlashBackup); }

    std::string cutFlash_;
    std::string cutEmmc_;
    Files cutFiles_;
};

class PutBackEmmc : public PutBackBase {
  protected:
    const Sweep &sweep() const override { return kEmmcModel; }
};

class PutBackBox : public PutBackBase, public testing::WithParamInterface<bool> {
  protected:
    const Sweep &sweep() const override { return GetParam() ? kEmmcModel : kMtdModel; }
};

// ---- The eMMC boot partition cannot be mounted ----

struct Unmountable {
    const char *name;
    const char *make;  // shell, as root, after the cut
    const char *mend;
};

// Another patch finds the marker and cannot mount the eMMC: nothing of either medium is written,
// the message names the mount, and once it mounts again another run puts back and updates.
TEST_F(PutBackEmmc, UnmountableEmmcChangesNothing)
{
    const Unmountable cases[] = {
        {"device_gone", "mv /dev/sda4 /dev/sda4.gone", "mv /dev/sda4.gone /dev/sda4"},
        {"mount_fails",
         "mv /usr/bin/mount /usr/bin/mount.real && printf '#!/bin/sh\\necho \"mount: wrong fs type\" >&2\\nexit 32\\n' "
         "> /usr/bin/mount && chmod 755 /usr/bin/mount",
         "mv /usr/bin/mount.real /usr/bin/mount"},
    };
    Restore();
    const State newer = [&] {
        EXPECT_EQ(Run("", {kNewerUpdater}), UPDT_OK);
        return Capture(true);
    }();
    for (const Unmountable &c : cases) {
        SCOPED_TRACE(c.name);
        CutAt("mtd2 MEMERASE ");
        ASSERT_EQ(Sh(c.make).status, 0);
        const approot::Captured run = RunCapturing("--reboot", {kNewerUpdater});
        EXPECT_EQ(run.status, UPDT_ERR_BACKUP) << Said();
        EXPECT_NE(Said().find("/dev/sda4 could not be mounted"), std::string::npos) << Said();
        EXPECT_NE(run.err.find("/dev/sda4 could not be mounted"), std::string::npos) << run.err;
        EXPECT_NE(Said().find("nothing was put back"), std::string::npos) << Said();
        ASSERT_EQ(Sh(c.mend).status, 0);
        EXPECT_EQ(ChangedSinceTheCut(), "");
        EXPECT_TRUE(Capture(true).marker);
        EXPECT_TRUE(FlashDumpsKept());

        EXPECT_EQ(RunCapturing("--reboot", {kNewerUpdater}).status, UPDT_OK) << Said();
        const State after = Capture(true);
        EXPECT_FALSE(after.marker);
        EXPECT_EQ(MediaDiffer(after, newer), "");
    }
}

// ---- Kept files changed or replaced after their check ----

struct Spoil {
    const char *name;
    const char *shell;  // run at the put-back's mount; $D the flash dumps, $E the eMMC copies
    bool refused;       // the put-back refuses (else it puts back the checked bytes and the run goes on)
    const char *named;  // what the refusal names
};

TEST_F(PutBackEmmc, KeptFileChangedAfterItsCheckIsNeverWritten)
{
    const Spoil spoils[] = {
        {"dump_changed_in_place", "printf X | dd of=$D/mtd_zImage bs=1 seek=100 conv=notrunc 2>/dev/null", true,
         "mtd_zImage"},
        {"copy_changed_in_place", "printf X | dd of=$E/rd.gz bs=1 seek=100 conv=notrunc 2>/dev/null", true,
         "vantb@ckup/rd.gz"},
        {"dump_replaced",
         "cp $D/mtd_zImage $D/new && printf X | dd of=$D/new bs=1 seek=100 conv=notrunc 2>/dev/null && mv $D/new "
         "$D/mtd_zImage",
         false, ""},
        {"copy_replaced",
         "cp $E/zImage $E/new && printf X | dd of=$E/new bs=1 seek=100 conv=notrunc 2>/dev/null && mv $E/new "
         "$E/zImage",
         false, ""},
    };
    Restore();
    const State newer = [&] {
        EXPECT_EQ(Run("", {kNewerUpdater}), UPDT_OK);
        return Capture(true);
    }();
    HoldTheMount();
    for (const Spoil &spoil : spoils) {
        SCOPED_TRACE(spoil.name);
        CutAt("mtd2 MEMERASE ");
        ASSERT_TRUE(approot::WriteFile(kSpoil, std::string("D=") + kFlashBackup + "; E=" + kBootBackup + "; " +
                                                   spoil.shell + "\n"));
        const approot::Captured run = RunCapturing("--reboot", {kNewerUpdater});
        EXPECT_FALSE(approot::Exists(kSpoil)) << "the put-back mounted the eMMC";
        if (spoil.refused) {
            EXPECT_EQ(run.status, UPDT_ERR_BACKUP) << Said();
            EXPECT_EQ(ChangedSinceTheCut(true), "") << "nothing written after the change";
            EXPECT_NE(Said().find(spoil.named), std::string::npos) << Said();
            EXPECT_NE(Said().find("nothing was put back"), std::string::npos) << Said();
            EXPECT_TRUE(Capture(true).marker);
            EXPECT_TRUE(FlashDumpsKept());
        } else {
            EXPECT_EQ(run.status, UPDT_OK) << Said();
            const State after = Capture(true);
            EXPECT_FALSE(after.marker);
            EXPECT_EQ(MediaDiffer(after, newer), "") << "the checked bytes went back, then the update";
        }
    }
}

// ---- A write inside the put-back fails ----

// The put-back of rd.gz fails at every write: the rest goes back, and the refusal says what went
// back and what did not. Without the fault, the next run puts back and updates.
TEST_P(PutBackBox, FailedWriteSaysWhatWentBackAndWhatDidNot)
{
    Restore();
    ASSERT_EQ(Run("", {kNewerUpdater}), UPDT_OK);
    const State newer = Capture(sweep().emmc);
    CutAt("mtd2 MEMERASE ");
    const approot::Captured run = RunCapturing("--reboot --fault WRITE:mtd2:1:5:999", {kNewerUpdater});
    EXPECT_EQ(run.status, UPDT_ERR_BACKUP) << Said();
    const std::string said = Said();
    for (const std::string &part :
         {std::string("only in part"), std::string("the flash partition rd.gz (its write or read-back failed")}) {
        EXPECT_NE(said.find(part), std::string::npos) << said;
        EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    }
    if (sweep().emmc) {
        EXPECT_NE(said.find("the eMMC files "), std::string::npos) << said;
    }
    EXPECT_EQ(said.find("nothing was put back"), std::string::npos) << said;
    // Every other partition holds its old bytes at its old place, the eMMC its old files.
    const State after = Capture(sweep().emmc);
    EXPECT_TRUE(after.marker);
    EXPECT_TRUE(FlashDumpsKept());
    for (const Row &row : Directory(original_.flash.substr(kDirectoryAt, kDirectorySize))) {
        if (row.name != "rd.gz") {
            EXPECT_EQ(after.flash.substr(row.base, row.size), original_.flash.substr(row.base, row.size)) << row.name;
        }
    }
    if (sweep().emmc) {
        EXPECT_EQ(after.emmc, original_.emmc) << FilesDifference(original_.emmc, after.emmc);
    }

    EXPECT_EQ(RunCapturing("--reboot", {kNewerUpdater}).status, UPDT_OK) << Said();
    const State updated = Capture(sweep().emmc);
    EXPECT_FALSE(updated.marker);
    EXPECT_EQ(MediaDiffer(updated, newer), "");
}

// ---- The flash dumps do not fit ----

// /var/lib on a file system too small for the dumps of the whole flash: the run ends 15 before
// any change and says so; its partial dumps go; with room again the same update runs.
TEST_P(PutBackBox, DumpsThatDoNotFitChangeNothingAndSaySo)
{
    Restore();
    ASSERT_EQ(mount("tmpfs", "/var/lib", "tmpfs", 0, "size=2m,mode=0755"), 0) << strerror(errno);
    const approot::Captured run = RunCapturing("");
    EXPECT_EQ(run.status, UPDT_ERR_BACKUP) << Said();
    for (const std::string &part :
         {std::string("does not fit"), std::string(kFlashBackup), std::string("needs 4096 KB"),
          std::string("Nothing was changed"), std::string("Free")}) {
        EXPECT_NE(Said().find(part), std::string::npos) << Said();
        EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    }
    const State after = Capture(sweep().emmc);
    EXPECT_EQ(MediaDiffer(after, original_), "");
    EXPECT_FALSE(after.marker);
    EXPECT_FALSE(FlashDumpsKept()) << "the partial dumps are removed";
    ASSERT_EQ(umount2("/var/lib", 0), 0);
    EXPECT_EQ(Run(""), UPDT_OK) << Said();
}

INSTANTIATE_TEST_SUITE_P(Models, PutBackBox, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) { return p.param ? "Emmc" : "MtdOnly"; });

}  // namespace
