// The simulated kernel started by the appliance-root launcher (--simkernel).
#include <gtest/gtest.h>

#include "approot_fixture.h"
#include "sim_test_util.h"

namespace {

TEST(SimKernelInApproot, ProgramRunsOnTheSimulatedFlash)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    const std::string probe = VANT_PLATFORM_PROBE;
    // The fault makes the first MEMERASE on mtd1 fail with 5, which shows as -5 in the journal, as
    // the probe's exit status 1 and as the syslog error. In the shell line, && runs sys405 only
    // after info succeeds, while ; lets the erase run either way, and echo erase=$? records its
    // status.
    approot::RunResult r = approot::Launch()
                               .Option("--simkernel", "--journal /tmp/journal --sys405 0 --fault MEMERASE:mtd1:1:5")
                               .Run({"/bin/sh", "-c",
                                     probe + " info /dev/mtd2 && " + probe + " sys405 1; " + probe +
                                         " erase /dev/mtd1 0 0x10000; echo erase=$?; ls /tmp/flash.img"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "size=0x1d0000 erasesize=0x10000\n0 0\nerase=1\n/tmp/flash.img\n");
    // The journal keeps every request in order: the probe's own MEMGETINFO of mtd1 comes before
    // its MEMERASE, and SYS405, which names no device, is journaled with -.
    EXPECT_EQ(r.File("/tmp/journal"), "mtd2 MEMGETINFO size=0x1d0000 erasesize=0x10000 -> 0\n"
                                      "- SYS405 arg=1 -> 0\n"
                                      "mtd1 MEMGETINFO size=0x1a0000 erasesize=0x10000 -> 0\n"
                                      "mtd1 MEMERASE start=0x0 length=0x10000 -> -5\n");
    EXPECT_TRUE(r.SyslogHas("err", "Could not erase MTD device: /dev/mtd1, errno = 5"));
}

TEST(SimKernelInApproot, WithoutTheOptionThereIsNoFlash)
{
    SKIP_IF_EMULATED(kNeedsSimKernel);
    // Without --simkernel the call reaches the host kernel, so the expected answer depends on
    // whether this build is 64-bit.
    approot::RunResult r = approot::Launch().Run({VANT_PLATFORM_PROBE, "sys405", "1"});
    EXPECT_EQ(r.status, 0);
#if defined(__LP64__)
    EXPECT_EQ(r.out, "-1 38\n") << "this machine's kernel has no system call 405 for 64-bit programs";
#else
    // For 32-bit programs this machine's 405 is clock_adjtime64, which finds no record at 0.
    EXPECT_EQ(r.out, "-1 14\n") << "405 of a 32-bit program is this machine's clock_adjtime64";
#endif
}

}  // namespace
