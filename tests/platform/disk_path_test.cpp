// The system device's path.
#include <string>

#include "sim_test_util.h"
#include "vant/platform/disk.h"

namespace {

TEST(DiskSysDevicePath, DependsOnRaidSupport)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    // Runs the same checks twice, with the supportraid flag off and then on; only the expected
    // full path differs between the two passes.
    for (bool raid : {false, true}) {
        RunSim(
            DefaultSimConfig(),
            [&](simk::SimEnv &env) {
                char path[64];
                ASSERT_EQ(VANTDiskSysDevicePathGet(path, sizeof path), 0);
                EXPECT_STREQ(path, raid ? "/dev/md0" : "/dev/sda1");
                // A five-byte buffer holds four characters and the terminator, so the path comes
                // back cut to "/dev" and the call still returns 0.
                char small[5];
                ASSERT_EQ(VANTDiskSysDevicePathGet(small, sizeof small), 0);
                EXPECT_STREQ(small, "/dev");
                EXPECT_EQ(VANTDiskSysDevicePathGet(nullptr, 10), -1);
                EXPECT_EQ(VANTDiskSysDevicePathGet(path, 0), -1);
                EXPECT_TRUE(env.Logged("out put szDevPath can not be NULL and path length can't be zero"));
            },
            VantInfoFlag("supportraid", raid));
    }
}

}  // namespace
