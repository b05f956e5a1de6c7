// The atomic file writer's two syncs on the simulated kernel: the temporary
// file's before the rename, the folder's after it. Each is seen in the journal
// in that order, and a failure of each is reported at its step: before the
// rename the target stays as it was, after it the new file already stands
// there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "sim_test_util.h"
#include "vant/core/owners.h"

namespace {

constexpr const char *kFolder = "/run/atomic";
constexpr const char *kTarget = "/run/atomic/target.conf";

TEST(AtomicFileSync, FileThenFolderAndEachFailureAtItsStep)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    struct Row {
        const char *what;
        int device;  // the kind of descriptor whose fsync fails; 0: none
        VLIBIAtomicFile::Step step;
        const char *target;  // what stands at the target afterwards
        std::vector<std::string> syncs;
    } const rows[] = {
        {.what = "both syncs done",
         .device = 0,
         .step = VLIBIAtomicFile::kDone,
         .target = "new\n",
         .syncs = {"file FSYNC -> 0", "folder FSYNC -> 0"}},
        {.what = "the file's sync fails",
         .device = simk::kFileDevice,
         .step = VLIBIAtomicFile::kSync,
         .target = "old\n",
         .syncs = {"file FSYNC -> -5"}},
        {.what = "the folder's sync fails",
         .device = simk::kFolderDevice,
         .step = VLIBIAtomicFile::kSyncFolder,
         .target = "new\n",
         .syncs = {"file FSYNC -> 0", "folder FSYNC -> -5"}},
    };
    ASSERT_EQ(mkdir(kFolder, 0755), 0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(approot::WriteFile(kTarget, "old\n", 0644));
        simk::Config cfg = DefaultSimConfig();
        if (r.device != 0)
            cfg.faults.push_back({.request = "FSYNC", .device = r.device, .nth = 1, .err = EIO, .times = 1});
        RunSim(cfg, [&](simk::SimEnv &env) {
            {
                VLIBIAtomicFile file;
                ASSERT_EQ(file.Open(kTarget), 0);
                ASSERT_EQ(file.Write("new\n", 4), 0);
                errno = 0;
                EXPECT_EQ(file.Commit(), r.step);
                if (r.step != VLIBIAtomicFile::kDone) {
                    EXPECT_EQ(errno, EIO);
                }
            }
            std::vector<std::string> syncs;
            for (const simk::JournalEntry &e : env.kernel.Journal())
                if (e.request == "FSYNC")
                    syncs.push_back(e.device + " " + e.request + " -> " + std::to_string(e.result));
            EXPECT_EQ(syncs, r.syncs);
        });
        EXPECT_EQ(approot::ReadFile(kTarget), r.target);
        const approot::Captured left = approot::RunCaptured({"/bin/ls", "-A", kFolder});
        EXPECT_EQ(left.out, "target.conf\n") << "no temporary file is left";
    }
}

}  // namespace
