// Boot-partition mounts, for real on loop devices in the private root.
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <tuple>

#include "boot_test_util.h"
#include "sim_test_util.h"
#include "vant/platform/boot.h"
#include "vant_test/files.h"

namespace {

using boottest::InterruptWhenBlocked;
using boottest::LockHolder;
using boottest::SemValue;
using simk::SimEnv;
using vant_test::Mounted;

int Sh(const std::string &cmd) { return system(cmd.c_str()); }

// An ext2 file system made by mke2fs on /dev/<name>.
void MakeExt2(SimEnv &env, const std::string &name)
{
    const std::string img = "/tmp/" + name + ".img";
    ASSERT_EQ(Sh("dd if=/dev/zero of=" + img + " bs=1M count=4 2>/dev/null && mke2fs -q -F -t ext2 " + img), 0);
    ASSERT_TRUE(env.AttachBlockDevice(img, name));
}

// A device that is neither ext2 nor (on this kernel) mountable as vfat.
void MakeBlank(SimEnv &env, const std::string &name)
{
    const std::string img = "/tmp/" + name + ".img";
    ASSERT_EQ(Sh("dd if=/dev/zero of=" + img + " bs=1M count=1 2>/dev/null"), 0);
    ASSERT_TRUE(env.AttachBlockDevice(img, name));
}

TEST(BootPartitionMount, Ext2MountHoldsTheLockUntilUnmount)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        MakeExt2(env, "vantboot2");
        ASSERT_EQ(VANTBootPartitionMount(nullptr, 1), 0);
        EXPECT_TRUE(Mounted("/tmp/bootmnt"));
        EXPECT_EQ(SemValue(), 0) << "held while mounted";
        EXPECT_EQ(Sh("touch /tmp/bootmnt/zImage"), 0);
        ASSERT_EQ(VANTBootPartitionMount(nullptr, 0), 0);
        EXPECT_FALSE(Mounted("/tmp/bootmnt"));
        EXPECT_EQ(SemValue(), 1);

        ASSERT_EQ(VANTBootPartitionMountDefault(), 0);
        EXPECT_EQ(access("/tmp/bootmnt/zImage", F_OK), 0) << "the same file system again";
        ASSERT_EQ(VANTBootPartitionUmountDefault(), 0);
        EXPECT_EQ(SemValue(), 1);
        EXPECT_FALSE(env.Logged("failed"));
    });
}

TEST(BootPartitionMount, EfiPartitionOnBootEfi)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        MakeExt2(env, "vantboot1");
        ASSERT_EQ(VANTBootEfiPartitionMount(1), 0);
        EXPECT_TRUE(Mounted("/boot/efi"));
        EXPECT_EQ(SemValue(), 0);
        ASSERT_EQ(VANTBootEfiPartitionMount(0), 0);
        EXPECT_FALSE(Mounted("/boot/efi"));
        EXPECT_EQ(SemValue(), 1);
    });
}

TEST(BootPartitionMount, VfatFallBackFailsAndTheLockIsReleased)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        MakeBlank(env, "vantboot2");
        EXPECT_EQ(VANTBootPartitionMount("/dev/vantboot2", 1), -1);
        EXPECT_FALSE(Mounted("/tmp/bootmnt"));
        EXPECT_EQ(SemValue(), 1);
        // This kernel has no vfat: the fall-back's error is "no such device".
        EXPECT_TRUE(env.Logged("boot_partition_mount("));
        EXPECT_TRUE(env.Logged("): failed to mount boot device /dev/vantboot2 /tmp/bootmnt (errno:19)"));
        EXPECT_EQ(VANTBootPartitionMount("/dev/nosuch", 1), -1);
        // The fall-back's error is the last one: the kernel refuses the unknown type first.
        EXPECT_TRUE(env.Logged("failed to mount boot device /dev/nosuch /tmp/bootmnt (errno:19)"));
        EXPECT_EQ(SemValue(), 1);
    });
}

TEST(BootDeviceMount, BusyMountPointFailsWithoutFallBackOrLog)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        MakeExt2(env, "vantboot2");
        ASSERT_EQ(VANTBootDeviceMount("/dev/vantboot2", "/tmp/deep/mnt"), 0) << "the mount point is made";
        EXPECT_EQ(VANTBootDeviceMount("/dev/vantboot2", "/tmp/deep/mnt"), -1);
        EXPECT_FALSE(env.Logged("failed to mount"));
        EXPECT_EQ(SemValue(), -1) << "the device mount takes no lock";
        EXPECT_EQ(umount("/tmp/deep/mnt"), 0);
    });
}

TEST(BootDeviceMount, MountPointThatCannotBeMade)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        MakeExt2(env, "vantboot2");
        ASSERT_EQ(Sh("touch /tmp/file"), 0);
        EXPECT_EQ(VANTBootDeviceMount("/dev/vantboot2", "/tmp/file/mnt"), -1);
        EXPECT_TRUE(env.Logged("): failed to mkdir."));
    });
}

TEST(BootPartitionMount, FailedLockIsNeverGivenBack)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        MakeBlank(env, "vantboot2");
        LockHolder holder;
        ASSERT_NO_FATAL_FAILURE(holder.Start());
        InterruptWhenBlocked interrupter;
        // The lock wait is interrupted, the mount goes on and fails: the holder keeps the lock.
        EXPECT_EQ(VANTBootPartitionMount(nullptr, 1), -1);
        EXPECT_EQ(SemValue(), 0);
        EXPECT_TRUE(env.Logged("Wait fail"));
        int status = holder.Release();
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(SemValue(), 1);
        // An unmount without a mount neither fails nor raises the lock above 1.
        EXPECT_EQ(VANTBootPartitionMount(nullptr, 0), 0);
        EXPECT_EQ(SemValue(), 1);
    });
}

// A mount whose lock wait failed holds no lock: its unmount must not give back the lock that
// another process holds.
TEST(BootPartitionMount, UnmountAfterAFailedLockLeavesTheHoldersLock)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    RunSim(DefaultSimConfig(), [](SimEnv &env) {
        MakeExt2(env, "vantboot2");
        LockHolder holder;
        ASSERT_NO_FATAL_FAILURE(holder.Start());
        InterruptWhenBlocked interrupter;
        // The lock wait is interrupted; the mount itself goes on and succeeds.
        EXPECT_EQ(VANTBootPartitionMount(nullptr, 1), 0);
        EXPECT_TRUE(Mounted("/tmp/bootmnt"));
        EXPECT_EQ(VANTBootPartitionMount(nullptr, 0), 0);
        EXPECT_FALSE(Mounted("/tmp/bootmnt"));
        EXPECT_EQ(SemValue(), 0) << "the other process still holds the lock";
        int status = holder.Release();
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(SemValue(), 1);
    });
}

}  // namespace
