// Feature flags and their /tmp marker files, inside the appliance root. Each
// check runs in a child process so that it starts with empty process caches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "approot_fixture.h"
#include "vant/core.h"

namespace {

// The tests write these two vantinfo.conf paths. The dual-head, raid and pebblebox keys go in
// kDefaults and runsystemdr goes in kEtc, and every case removes both first.
const char kDefaults[] = "/etc.defaults/vantinfo.conf";
const char kEtc[] = "/etc/vantinfo.conf";

// fn's answer from a fresh child process (whose caches are still empty).
int Fresh(const std::function<int()> &fn) { return approot::RunAs(0, 0, fn); }

// Clears all four markers and both conf files before writing, so nothing left by an earlier case
// can decide the next one. An empty string leaves that file absent instead of writing an empty
// file. A failed ASSERT_TRUE here returns only from Reset, so the calling test goes on.
void Reset(const std::string &defaults, const std::string &etc)
{
    for (const char *m :
         {"/tmp/.dualhead", "/tmp/.not.dualhead", "/tmp/.systemdr.running", "/tmp/.systemdr.not.running"})
        unlink(m);
    unlink(kDefaults);
    unlink(kEtc);
    if (!defaults.empty()) {
        ASSERT_TRUE(approot::WriteFile(kDefaults, defaults));
    }
    if (!etc.empty()) {
        ASSERT_TRUE(approot::WriteFile(kEtc, etc));
    }
}

TEST(Conf, DefaultKeyIsYes)
{
    APPROOT_REQUIRE();
    struct {
        // The table expects the value to match regardless of case, with a trailing space and
        // inside double quotes, while "yesno" shows that a prefix of yes is not enough.
        const char *rest;  // what follows the key; null: the file has another key only
        int yes;
    } cases[] = {
        {"=yes\n", 1},   {"=YES\n", 1}, {"=Yes\n", 1}, {"=yes \n", 1}, {"=\"yes\"\n", 1},
        {"=yesno\n", 0}, {"=no\n", 0},  {"=\n", 0},    {nullptr, 0},
    };
    for (const auto &c : cases) {
        // For the null row every file holds only "other=yes\n", so a yes on another key must not
        // count.
        auto content = [&](const std::string &key) { return c.rest ? key + c.rest : std::string("other=yes\n"); };
        Reset(content("supportraid"), "");
        // VLIBCConfDefaultKeyIsYes is called in this process, but the flag getters go through
        // Fresh because their first answer is kept for the process, as the next test shows.
        EXPECT_EQ(VLIBCConfDefaultKeyIsYes("supportraid"), c.yes) << content("supportraid");
        EXPECT_EQ(Fresh(VLIBCConfSupportRaid), c.yes) << content("supportraid");
        Reset(content("pebblebox"), "");
        EXPECT_EQ(Fresh(VLIBCConfIsPebblebox), c.yes) << content("pebblebox");
    }
    Reset("", "");
    EXPECT_EQ(VLIBCConfDefaultKeyIsYes("supportraid"), 0);  // no file
    EXPECT_EQ(VLIBCConfDefaultKeyIsYes(nullptr), 0);
}

TEST(Conf, FirstAnswerIsKeptForTheProcess)
{
    APPROOT_REQUIRE();
    Reset("supportraid=yes\npebblebox=yes\nsupport_dual_head=yes\n", "");
    int rc = Fresh([] {
        // The three flags are packed as bits, so 1 + 2 + 4 = 7 when all are yes. The yes marker is
        // then removed and the file rewritten to no. A later value still at 7 shows that the
        // answers come from the process cache.
        int first = VLIBCConfSupportRaid() + 2 * VLIBCConfIsPebblebox() + 4 * VLIBCConfSupportDualHead();
        unlink("/tmp/.dualhead");
        approot::WriteFile(kDefaults, "supportraid=no\npebblebox=no\nsupport_dual_head=no\n");
        int later = VLIBCConfSupportRaid() + 2 * VLIBCConfIsPebblebox() + 4 * VLIBCConfSupportDualHead();
        return first == 7 && later == 7 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
}

TEST(Conf, SupportDualHeadAndItsMarkers)
{
    APPROOT_REQUIRE();
    struct {
        const char *name;
        const char *content;  // null: no vantinfo.conf
        bool yes_marker, no_marker;
        int answer;
        // Which markers exist before the call, the expected answer, and which exist after. An
        // existing marker overrides the key, and yes wins when both exist. A readable file without
        // the key counts as no and creates the no marker, while a missing file creates neither.
        bool yes_after, no_after;
    } cases[] = {
        {.name = "yes makes the yes marker",
         .content = "support_dual_head=yes\n",
         .yes_marker = false,
         .no_marker = false,
         .answer = 1,
         .yes_after = true,
         .no_after = false},
        {.name = "no makes the no marker",
         .content = "support_dual_head=No\n",
         .yes_marker = false,
         .no_marker = false,
         .answer = 0,
         .yes_after = false,
         .no_after = true},
        {.name = "absent key in a readable file",
         .content = "other=1\n",
         .yes_marker = false,
         .no_marker = false,
         .answer = 0,
         .yes_after = false,
         .no_after = true},
        {.name = "missing file leaves no marker",
         .content = nullptr,
         .yes_marker = false,
         .no_marker = false,
         .answer = 0,
         .yes_after = false,
         .no_after = false},
        {.name = "yes marker wins over the key",
         .content = "support_dual_head=no\n",
         .yes_marker = true,
         .no_marker = false,
         .answer = 1,
         .yes_after = true,
         .no_after = false},
        {.name = "no marker wins over the key",
         .content = "support_dual_head=yes\n",
         .yes_marker = false,
         .no_marker = true,
         .answer = 0,
         .yes_after = false,
         .no_after = true},
        {.name = "both markers: yes",
         .content = "support_dual_head=no\n",
         .yes_marker = true,
         .no_marker = true,
         .answer = 1,
         .yes_after = true,
         .no_after = true},
    };
    for (const auto &c : cases) {
        Reset(c.content ? c.content : "", "");
        if (c.yes_marker) {
            ASSERT_TRUE(approot::WriteFile("/tmp/.dualhead", ""));
        }
        if (c.no_marker) {
            ASSERT_TRUE(approot::WriteFile("/tmp/.not.dualhead", ""));
        }
        // Each row runs in a fresh child, so the cache is empty. The markers are checked from the
        // parent, so they outlive the child.
        EXPECT_EQ(Fresh(VLIBCConfSupportDualHead), c.answer) << c.name;
        EXPECT_EQ(approot::Exists("/tmp/.dualhead"), c.yes_after) << c.name;
        EXPECT_EQ(approot::Exists("/tmp/.not.dualhead"), c.no_after) << c.name;
    }
}

TEST(Conf, UnreadableFileOrFailedTouchLeavesNoMarker)
{
    APPROOT_REQUIRE();
    Reset("support_dual_head=no\n", "runsystemdr=no\n");
    // The files are made mode 0600 and read by children running as kNobody. The answers are 0,
    // and, unlike a readable file lacking the key, no not-marker is made.
    ASSERT_EQ(chmod(kDefaults, 0600), 0);
    ASSERT_EQ(chmod(kEtc, 0600), 0);
    EXPECT_EQ(approot::RunAs(approot::kNobody, approot::kNobody, VLIBCConfSupportDualHead), 0);
    EXPECT_EQ(approot::RunAs(approot::kNobody, approot::kNobody, VLIBCConfSystemdrRunning), 0);
    EXPECT_FALSE(approot::Exists("/tmp/.not.dualhead"));
    EXPECT_FALSE(approot::Exists("/tmp/.systemdr.not.running"));

    // Files that open but cannot be read as key=value files: a directory, and a
    // FIFO with no writer (the answer comes at once).
    for (auto make : {+[](const char *p) { return mkdir(p, 0755); }, +[](const char *p) { return mkfifo(p, 0644); }}) {
        Reset("", "");
        ASSERT_EQ(make(kDefaults), 0);
        ASSERT_EQ(make(kEtc), 0);
        // A blocking open would never return: the alarm ends the child then.
        EXPECT_EQ(Fresh([] {
                      // The alarm is set inside the child, so it can never fire in the test
                      // process.
                      alarm(60);
                      return VLIBCConfSupportDualHead();
                  }),
                  0);
        EXPECT_EQ(Fresh([] {
                      alarm(60);
                      return VLIBCConfSystemdrRunning();
                  }),
                  0);
        EXPECT_FALSE(approot::Exists("/tmp/.not.dualhead"));
        EXPECT_FALSE(approot::Exists("/tmp/.systemdr.not.running"));
        // rmdir removes only the directory form; the FIFO is left to the unlink in the next Reset.
        rmdir(kDefaults);
        rmdir(kEtc);
    }

    Reset("support_dual_head=yes\n", "");
    {
        // A read-only /tmp makes the marker touch fail while the file still answers 1. The mount
        // is scoped to the block, so /tmp is writable again before the Exists check and the later
        // tests.
        auto ro = approot::ScopedMount::ReadOnly("/tmp");
        ASSERT_TRUE(ro.ok());
        EXPECT_EQ(Fresh(VLIBCConfSupportDualHead), 1);  // the answer stands
    }
    EXPECT_FALSE(approot::Exists("/tmp/.dualhead"));
    EXPECT_TRUE(approot::SyslogHas("err", "Failed to touch '/tmp/.dualhead'"));
}

TEST(Conf, SystemdrRunningHasNoProcessCache)
{
    APPROOT_REQUIRE();
    // A readable kEtc without runsystemdr answers 0 and does create the not-running marker.
    Reset("", "other=1\n");
    EXPECT_EQ(Fresh(VLIBCConfSystemdrRunning), 0);
    EXPECT_TRUE(approot::Exists("/tmp/.systemdr.not.running"));

    Reset("", "runsystemdr=yes\n");
    int rc = Fresh([] {
        // Between two calls in one child, the running marker is swapped for the not-running one.
        // The later 0 shows that each call reads the markers again, unlike the cached dual-head
        // flag.
        int first = VLIBCConfSystemdrRunning();
        bool marker = approot::Exists("/tmp/.systemdr.running");
        unlink("/tmp/.systemdr.running");
        approot::WriteFile("/tmp/.systemdr.not.running", "");
        int later = VLIBCConfSystemdrRunning();
        return first == 1 && marker && later == 0 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);

    Reset("", "");
    // With no file the answer is 0 and no marker is made. With both markers present, the running
    // marker decides: 1.
    EXPECT_EQ(Fresh(VLIBCConfSystemdrRunning), 0);  // no file, no marker
    EXPECT_FALSE(approot::Exists("/tmp/.systemdr.not.running"));
    ASSERT_TRUE(approot::WriteFile("/tmp/.systemdr.running", ""));
    ASSERT_TRUE(approot::WriteFile("/tmp/.systemdr.not.running", ""));
    EXPECT_EQ(Fresh(VLIBCConfSystemdrRunning), 1);
}

}  // namespace
