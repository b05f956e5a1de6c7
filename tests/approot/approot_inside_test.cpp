// The helpers seen from inside an appliance root.
#include "approot_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

TEST(ApprootInside, RunsInsideAFreshRoot)
{
    APPROOT_REQUIRE();
    EXPECT_TRUE(approot::Exists("/etc.defaults"));
    EXPECT_TRUE(approot::Exists("/initrd"));
    EXPECT_FALSE(approot::Exists("/tmp/.dualhead"));
    EXPECT_TRUE(approot::WriteFile("/tmp/a/b/c", "x\n", 0600));
    EXPECT_EQ(approot::ReadFile("/tmp/a/b/c"), "x\n");
}

TEST(ApprootInside, SyslogSeesEarlierLines)
{
    APPROOT_REQUIRE();
    // Logged from inside the root, so Syslog() must return these lines from the same process; it
    // expects exactly two, which means the debug line is kept and not filtered out.
    syslog(LOG_ERR, "%s:%d Failed to touch '%s'", "conf", 12, "/tmp/.dualhead");
    syslog(LOG_DEBUG, "quiet");
    auto lines = approot::Syslog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].severity, "err");
    EXPECT_EQ(lines[0].text, "conf:12 Failed to touch '/tmp/.dualhead'");
    EXPECT_EQ(lines[1].severity, "debug");
    EXPECT_TRUE(approot::SyslogHas("err", "Failed to touch"));
    // SyslogHas matches severity and text together: "quiet" was logged only at debug, so asking
    // for it at err finds nothing.
    EXPECT_FALSE(approot::SyslogHas("err", "quiet"));
}

TEST(ApprootInside, ScopedMountsInjectFaults)
{
    APPROOT_REQUIRE();
    {
        // An 8k tmpfs cannot hold the 64 KiB write below, so WriteFile must report failure;
        // leaving the block ends the mount.
        auto full = approot::ScopedMount::Tmpfs("/volume1", "8k");
        ASSERT_TRUE(full.ok());
        std::string big(64 * 1024, 'x');
        EXPECT_FALSE(approot::WriteFile("/volume1/big", big));
    }
    // Written before the read-only and bind mounts, so the original contents can be checked once
    // each mount is gone.
    ASSERT_TRUE(approot::WriteFile("/etc.defaults/VERSION", "a=1\n"));
    {
        auto ro = approot::ScopedMount::ReadOnly("/etc.defaults");
        ASSERT_TRUE(ro.ok());
        EXPECT_FALSE(approot::WriteFile("/etc.defaults/other", "x"));
        // Expects WriteFile to leave errno as the failing call set it.
        EXPECT_EQ(errno, EROFS);
    }
    // The same write now succeeds, which shows the read-only mount ended with its scope.
    EXPECT_TRUE(approot::WriteFile("/etc.defaults/other", "x"));
    ASSERT_TRUE(approot::WriteFile("/tmp/over", "over\n"));
    {
        auto bound = approot::ScopedMount::Bind("/tmp/over", "/etc.defaults/VERSION");
        ASSERT_TRUE(bound.ok());
        EXPECT_EQ(approot::ReadFile("/etc.defaults/VERSION"), "over\n");
    }
    EXPECT_EQ(approot::ReadFile("/etc.defaults/VERSION"), "a=1\n");
}

TEST(ApprootInside, RunAsDropsPrivileges)
{
    APPROOT_REQUIRE();
    // The callable runs as nobody and its return value becomes RunAs's result: 0 only when
    // creating a file in /etc is refused with EACCES.
    int rc = approot::RunAs(approot::kNobody, approot::kNobody, [] {
        int fd = open("/etc/new", O_WRONLY | O_CREAT, 0644);
        return fd < 0 && errno == EACCES ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(approot::RunAs(0, 0, [] { return static_cast<int>(geteuid()); }), 0);
}

}  // namespace
