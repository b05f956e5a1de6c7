// The reboot replacement in the appliance root: /sbin/reboot, halt and poweroff are the
// recorder fake there (never this machine's), /var/run/boardd.pid is written by the board
// daemon fake, and the schedule reaches the simulated board device.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "approot_fixture.h"
#include "power_on_record.h"
#include "sim_test_util.h"
#include "updater_reboot.h"
#include "vant_test/virtual_clock.h"

namespace {

using board_test::Entry;
using simk::SimEnv;

constexpr const char *kPatchDir = "/volume1/upd@te";
constexpr const char *kUpdater = "#!/bin/sh\n# the updater\n";

// ---- Files of /sbin ----

// "= content", "-> target" or "absent".
std::string State(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return "absent";
    if (S_ISLNK(st.st_mode)) {
        char target[256] = {};
        const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
        return "-> " + std::string(target, n < 0 ? 0 : static_cast<size_t>(n));
    }
    return "= " + approot::ReadFile(path);
}

struct Sbin {
    std::string reboot, backup, halt, poweroff;
    bool operator==(const Sbin &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Sbin &s)
{
    return os << "{reboot " << s.reboot << " | reboot.bak " << s.backup << " | halt " << s.halt << " | poweroff "
              << s.poweroff << "}";
}

Sbin Now()
{
    return {.reboot = State("/sbin/reboot"),
            .backup = State("/sbin/reboot.bak"),
            .halt = State("/sbin/halt"),
            .poweroff = State("/sbin/poweroff")};
}

// The recorder as the root installed it at /sbin/reboot (read before anything changes it).
const std::string &Recorder()
{
    static const std::string recorder = approot::ReadFile("/sbin/reboot");
    return recorder;
}

// The starting point of every row: the recorder at /sbin/reboot, and at /sbin/halt and
// /sbin/poweroff with a comment of their own (so that an untouched file can be told from a
// copy of reboot.bak); the updater in the patch directory, which is the working directory.
void Reset(bool initrd)
{
    ASSERT_NE(Recorder().find("recorder"), std::string::npos);
    for (const char *p : {"/sbin/reboot.bak", "/sbin/reboot", "/sbin/halt", "/sbin/poweroff", "/run/fakes/cp.fail"})
        unlink(p);
    ASSERT_TRUE(approot::WriteFile("/sbin/reboot", Recorder(), 0755));
    ASSERT_TRUE(approot::WriteFile("/sbin/halt", Recorder() + "# halt\n", 0755));
    ASSERT_TRUE(approot::WriteFile("/sbin/poweroff", Recorder() + "# poweroff\n", 0755));
    ASSERT_EQ(approot::RunCaptured({"/bin/mkdir", "-p", kPatchDir, "/run/fakes"}).status, 0);
    ASSERT_TRUE(approot::WriteFile(std::string(kPatchDir) + "/updater", kUpdater, 0755));
    ASSERT_EQ(chdir(kPatchDir), 0);
    if (initrd) {
        ASSERT_TRUE(mkdir("/initrd", 0755) == 0 || errno == EEXIST);
    } else {
        ASSERT_TRUE(rmdir("/initrd") == 0 || errno == ENOENT);
    }
}

Sbin StartState()
{
    return {.reboot = "= " + Recorder(),
            .backup = "absent",
            .halt = "= " + Recorder() + "# halt\n",
            .poweroff = "= " + Recorder() + "# poweroff\n"};
}

// What a failed replacement must leave: the original command and links to it.
Sbin LinkedState()
{
    return {.reboot = "= " + Recorder(), .backup = "absent", .halt = "-> /sbin/reboot", .poweroff = "-> /sbin/reboot"};
}

// Each of the three commands runs and is recorded under its own name.
void ExpectWorking()
{
    for (const char *name : {"reboot", "halt", "poweroff"}) {
        const std::string args = std::string("/.approot/fakes/") + name + ".args";
        unlink(args.c_str());
        EXPECT_EQ(approot::RunCaptured({std::string("/sbin/") + name, "-f"}).status, 0) << name;
        EXPECT_EQ(approot::ReadFile(args), "-f\n") << name;
    }
}

// /bin/cp that fails with 3 for the target named in /run/fakes/cp.fail after leaving a
// partial file there, or kills itself when the name is followed by " KILL"; other copies are
// GNU cp's.
void InstallFailingCp()
{
    if (approot::Exists("/opt/gnu/cp"))
        return;
    ASSERT_EQ(approot::RunCaptured({"/bin/mkdir", "-p", "/opt/gnu"}).status, 0);
    ASSERT_EQ(approot::RunCaptured({"/usr/bin/cp", "-a", "/usr/bin/cp", "/opt/gnu/cp"}).status, 0);
    ASSERT_TRUE(approot::WriteFile("/usr/bin/cp",
                                   "#!/bin/sh\n"
                                   "for last; do :; done\n"
                                   "fail=$(cat /run/fakes/cp.fail 2>/dev/null)\n"
                                   "if [ \"$last\" = \"${fail% KILL}\" ]; then\n"
                                   "  echo partial >\"$last\"\n"
                                   "  [ \"$fail\" = \"$last\" ] || kill -KILL $$\n"
                                   "  exit 3\n"
                                   "fi\n"
                                   "exec /opt/gnu/cp \"$@\"\n",
                                   0755));
}

TEST(RebootReplacement, ReplaceAndRestore)
{
    APPROOT_REQUIRE();
    const std::string R = Recorder();
    for (const bool initrd : {true, false}) {
        SCOPED_TRACE(initrd ? "running system" : "installer mode");
        Reset(initrd);
        ASSERT_EQ(UPDTReplaceRebootBinary(), 0);
        // cp -a copies: halt and poweroff become real copies of the saved command on a running
        // system and are left alone in installer mode.
        const Sbin replaced = initrd ? Sbin{.reboot = std::string("= ") + kUpdater,
                                            .backup = "= " + R,
                                            .halt = "= " + R,
                                            .poweroff = "= " + R}
                                     : Sbin{.reboot = std::string("= ") + kUpdater,
                                            .backup = "= " + R,
                                            .halt = StartState().halt,
                                            .poweroff = StartState().poweroff};
        EXPECT_EQ(Now(), replaced);
        struct stat st {};
        ASSERT_EQ(stat("/sbin/reboot", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);

        // A second replacement would overwrite the saved command: refused, nothing changes.
        EXPECT_EQ(UPDTReplaceRebootBinary(), -1);
        EXPECT_TRUE(approot::SyslogHas("err", "updater_reboot:"));
        EXPECT_EQ(Now(), replaced);

        ASSERT_EQ(UPDTRestoreRebootBinary(), 0);
        // Restoring in installer mode stops after the rename.
        EXPECT_EQ(Now(), initrd ? LinkedState() : StartState());
        ExpectWorking();

        // A replacement cut short after its first step (no /sbin/reboot): the saved command
        // still goes back.
        ASSERT_EQ(rename("/sbin/reboot", "/sbin/reboot.bak"), 0);
        ASSERT_EQ(UPDTRestoreRebootBinary(), 0);
        EXPECT_EQ(State("/sbin/reboot"), "= " + R);
        EXPECT_EQ(State("/sbin/reboot.bak"), "absent");

        // Without reboot.bak nothing changes.
        const Sbin before = Now();
        EXPECT_EQ(UPDTRestoreRebootBinary(), -1);
        EXPECT_TRUE(approot::SyslogHas("err", "backup file does not exist."));
        EXPECT_EQ(Now(), before);
    }
}

// A failure at each step leaves the original /sbin/reboot and working halt and poweroff;
// the result stays the failing step's.
TEST(RebootReplacement, FailureHalfWayPutsEverythingBack)
{
    APPROOT_REQUIRE();
    // What halt and poweroff end as.
    enum class After { kAsTheyWere, kLinks, kPoweroffLinked };
    struct Case {
        const char *name;
        bool initrd;
        const char *bindOver;  // a file bound over it cannot be renamed or removed
        const char *cpFails;   // content of /run/fakes/cp.fail
        int result;
        const char *logged;
        After after;
    };
    const std::vector<Case> cases = {
        {.name = "reboot cannot be renamed",
         .initrd = true,
         .bindOver = "/sbin/reboot",
         .cpFails = nullptr,
         .result = -1,
         .logged = "failed to backup reboot binary.",
         .after = After::kAsTheyWere},
        {.name = "poweroff cannot be removed",
         .initrd = true,
         .bindOver = "/sbin/poweroff",
         .cpFails = nullptr,
         .result = -1,
         .logged = "failed to remove original poweroff.",
         .after = After::kAsTheyWere},
        {.name = "halt cannot be removed",
         .initrd = true,
         .bindOver = "/sbin/halt",
         .cpFails = nullptr,
         .result = -1,
         .logged = "failed to remove original halt.",
         .after = After::kPoweroffLinked},
        {.name = "poweroff copy fails",
         .initrd = true,
         .bindOver = nullptr,
         .cpFails = "/sbin/poweroff",
         .result = 3,
         .logged = "failed to create new poweroff.",
         .after = After::kLinks},
        {.name = "halt copy fails",
         .initrd = true,
         .bindOver = nullptr,
         .cpFails = "/sbin/halt",
         .result = 3,
         .logged = "failed to create new halt.",
         .after = After::kLinks},
        {.name = "reboot copy fails",
         .initrd = true,
         .bindOver = nullptr,
         .cpFails = "/sbin/reboot",
         .result = 3,
         .logged = "failed to create new reboot.",
         .after = After::kLinks},
        {.name = "halt copy killed",
         .initrd = true,
         .bindOver = nullptr,
         .cpFails = "/sbin/halt KILL",
         .result = -1,
         .logged = "failed to create new halt.",
         .after = After::kLinks},
        {.name = "reboot copy fails, installer mode",
         .initrd = false,
         .bindOver = nullptr,
         .cpFails = "/sbin/reboot",
         .result = 3,
         .logged = "failed to create new reboot.",
         .after = After::kAsTheyWere},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reset(c.initrd);
        if (c.cpFails != nullptr) {
            InstallFailingCp();
            ASSERT_TRUE(approot::WriteFile("/run/fakes/cp.fail", c.cpFails));
        }
        int result = 0;
        {
            ASSERT_TRUE(approot::WriteFile("/tmp/bound", "bound\n"));
            std::vector<approot::ScopedMount> bind;
            if (c.bindOver != nullptr)
                bind.push_back(approot::ScopedMount::Bind("/tmp/bound", c.bindOver));
            result = UPDTReplaceRebootBinary();
        }
        unlink("/run/fakes/cp.fail");
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(approot::SyslogHas("err", c.logged));
        // A bound file is seen again as it was once the mount is gone; what a failed copy left
        // is gone.
        Sbin expected = c.after == After::kLinks ? LinkedState() : StartState();
        if (c.after == After::kPoweroffLinked)
            expected.poweroff = LinkedState().poweroff;
        EXPECT_EQ(Now(), expected);
        ExpectWorking();
    }
}

// ---- The board daemon ----

// Starts the daemon fake (never ending) and returns its process id from the pid file.
pid_t StartBoardDaemon()
{
    const approot::Captured r = approot::RunCaptured({"/usr/bin/boardd"});
    EXPECT_EQ(r.status, 0) << r.err;
    return static_cast<pid_t>(atoi(approot::ReadFile(UPDT_BOARDD_PID_FILE).c_str()));
}

int CountLogged(const std::string &text)
{
    int n = 0;
    for (const approot::SyslogLine &l : approot::Syslog())
        n += l.text.find(text) != std::string::npos;
    return n;
}

// Whether the daemon is gone: ended and reaped by the init of the root (until then
// its zombie still answers a liveness test). Looks until it is, for two minutes at most.
bool Gone(pid_t daemon)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (kill(daemon, 0) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    return kill(daemon, 0) == -1 && errno == ESRCH;
}

// The daemon ends in the second one-second wait: the third test finds it gone.
TEST(BoardDaemon, EndingInTheSecondWaitGivesTwoLinesAndNoKill)
{
    APPROOT_REQUIRE();
    const pid_t daemon = StartBoardDaemon();
    ASSERT_GT(daemon, 1);
    vant_test::VirtualClock clock;
    bool gone = false;
    clock.At(2, [&] {
        kill(daemon, SIGTERM);
        gone = Gone(daemon);
    });
    UPDTScheduleNextPowerOn();
    EXPECT_TRUE(gone);
    EXPECT_EQ(clock.Waits(), std::vector<vant_test::Length>(2, std::chrono::seconds(1)));
    EXPECT_EQ(CountLogged("Waiting for boardd terminatation --- 5"), 1);
    EXPECT_EQ(CountLogged("Waiting for boardd terminatation --- 4"), 1);
    EXPECT_EQ(CountLogged("Waiting for boardd terminatation"), 2);
    EXPECT_EQ(CountLogged("Send SIGKILL to Boardd"), 0);
}

// Five one-second waits, each after a line, then the kill and three seconds.
TEST(BoardDaemon, NeverEndingOneIsKilledAfterFiveLines)
{
    APPROOT_REQUIRE();
    const pid_t daemon = StartBoardDaemon();
    ASSERT_GT(daemon, 1);
    ASSERT_EQ(kill(daemon, 0), 0);
    vant_test::VirtualClock clock;
    std::vector<int> linesAtWait;
    clock.Each([&](size_t) { linesAtWait.push_back(CountLogged("Waiting for boardd terminatation")); });
    bool killedBeforeTheLastWait = false;
    clock.At(6, [&] { killedBeforeTheLastWait = CountLogged("Send SIGKILL to Boardd") == 1 && Gone(daemon); });
    UPDTScheduleNextPowerOn();
    using std::chrono::seconds;
    EXPECT_EQ(clock.Waits(),
              (std::vector<vant_test::Length>{seconds(1), seconds(1), seconds(1), seconds(1), seconds(1), seconds(3)}));
    EXPECT_EQ(linesAtWait, (std::vector<int>{1, 2, 3, 4, 5, 5}));
    for (int left = 5; left >= 1; --left)
        EXPECT_EQ(CountLogged("Waiting for boardd terminatation --- " + std::to_string(left)), 1) << left;
    EXPECT_EQ(CountLogged("Send SIGKILL to Boardd"), 1);
    // Killed (SIGKILL cannot be caught), and reaped by the init of the root.
    EXPECT_TRUE(killedBeforeTheLastWait);
}

// No daemon to wait for: no wait and no kill.
TEST(BoardDaemon, NoDaemonNoWaitNoKill)
{
    APPROOT_REQUIRE();
    const std::string self = std::to_string(getpid()) + "\n";
    const std::vector<const char *> contents = {nullptr, "", "1\n", "0\n", self.c_str(), "4294967295\n"};
    for (const char *content : contents) {
        SCOPED_TRACE(content ? content : "(no pid file)");
        unlink(UPDT_BOARDD_PID_FILE);
        if (content != nullptr) {
            ASSERT_TRUE(approot::WriteFile(UPDT_BOARDD_PID_FILE, content));
        }
        const int before = CountLogged("no board daemon to wait for");
        UPDTScheduleNextPowerOn();
        EXPECT_EQ(CountLogged("no board daemon to wait for"), before + 1);
        EXPECT_EQ(CountLogged("Waiting for boardd"), 0);
        EXPECT_EQ(CountLogged("Send SIGKILL"), 0);
    }
}

// ---- The schedule, on the simulated board device ----

// The one entry of the last schedule the board received (count and enabled checked).
Entry LastSchedule(SimEnv &env)
{
    const std::vector<std::vector<uint8_t>> records = env.kernel.PowerOnRecords();
    if (records.empty())
        return {.hour = -1, .minute = -1, .mask = -1};
    const board_test::PowerOnRecord r = board_test::DecodePowerOn(records.back());
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.enabled, 1);
    return r.entries.empty() ? Entry{.hour = -1, .minute = -1, .mask = -1} : r.entries.front();
}

// A zone in which the local time is now hh:mm:ss: POSIX TZ with the offset in seconds (west
// positive). Returns the offset.
long SetLocalTime(int hh, int mm, int ss)
{
    const long day = 86400;
    const long utc = static_cast<long>(time(nullptr) % day);
    long offset = ((utc - (hh * 3600 + mm * 60 + ss)) % day + day) % day;
    if (offset > day / 2)
        offset -= day;
    const long a = labs(offset);
    char tz[64];
    snprintf(tz, sizeof(tz), "LOC%c%02ld:%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600, a % 3600 / 60, a % 60);
    setenv("TZ", tz, 1);
    tzset();
    return offset;
}

TEST(PowerOnSchedule, RunningSystemClock)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    struct Case {
        int hh, mm, ss;
        Entry local;  // the entry in local time
    };
    const std::vector<Case> cases = {
        {.hh = 13, .mm = 58, .ss = 45, .local = {.hour = 14, .minute = 1, .mask = 0x7F}},  // 58 + 2 + 1
        {.hh = 23,
         .mm = 59,
         .ss = 10,
         .local = {.hour = 0, .minute = 1, .mask = 0x7F}},  // the hour carried into 24, which becomes 0
        {.hh = 10, .mm = 20, .ss = 5, .local = {.hour = 10, .minute = 22, .mask = 0x7F}},
        {.hh = 8, .mm = 0, .ss = 31, .local = {.hour = 8, .minute = 3, .mask = 0x7F}},
    };
    RunSim(DefaultSimConfig(), [&](SimEnv &env) {
        ASSERT_TRUE(approot::Exists("/initrd"));
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.hh) + ":" + std::to_string(c.mm) + ":" + std::to_string(c.ss));
            const long offset = SetLocalTime(c.hh, c.mm, c.ss);
            ASSERT_EQ(UPDTScheduleNextPowerOn(), 0);
            // The board receives it in UTC: local time plus the offset, seconds dropped.
            const long utc = ((c.local.hour * 60 + c.local.minute + offset / 60) % 1440 + 1440) % 1440;
            EXPECT_EQ(LastSchedule(env), (Entry{static_cast<int>(utc / 60), static_cast<int>(utc % 60), 0x7F}));
        }
        EXPECT_EQ(env.kernel.PowerOnRecords().size(), cases.size());
    });
}

TEST(PowerOnSchedule, BoardClockInInstallerMode)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    struct Case {
        simk::BoardTime clock;  // second, minute, hour
        Entry entry;            // hour -1: refused
    };
    const std::vector<Case> cases = {
        {{.sec = 5, .min = 20, .hour = 10}, {.hour = 10, .minute = 21, .mask = 0x7F}},
        {{.sec = 29, .min = 58, .hour = 10}, {.hour = 10, .minute = 59, .mask = 0x7F}},
        {{.sec = 30, .min = 58, .hour = 10}, {.hour = 11, .minute = 0, .mask = 0x7F}},
        {{.sec = 40, .min = 59, .hour = 23}, {.hour = 0, .minute = 1, .mask = 0x7F}},
        {{.sec = 0, .min = 0, .hour = 0}, {.hour = 0, .minute = 1, .mask = 0x7F}},
        // Binary bytes out of range are no time of day.
        {{.sec = 60, .min = 0, .hour = 10}, {.hour = -1, .minute = 0, .mask = 0}},
        {{.sec = 0, .min = 60, .hour = 10}, {.hour = -1, .minute = 0, .mask = 0}},
        {{.sec = 0, .min = 0, .hour = 24}, {.hour = -1, .minute = 0, .mask = 0}},
        {{.sec = 0x59, .min = 0x59, .hour = 0x23}, {.hour = -1, .minute = 0, .mask = 0}},
    };
    RunSim(DefaultSimConfig(), [&](SimEnv &env) {
        ASSERT_EQ(rmdir("/initrd"), 0);
        setenv("TZ", "UTC0", 1);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.clock.hour) + ":" + std::to_string(c.clock.min) + ":" +
                         std::to_string(c.clock.sec));
            env.kernel.SetTime(c.clock);
            const size_t before = env.kernel.PowerOnRecords().size();
            if (c.entry.hour < 0) {
                EXPECT_EQ(UPDTScheduleNextPowerOn(), -1);
                EXPECT_EQ(env.kernel.PowerOnRecords().size(), before);
                continue;
            }
            ASSERT_EQ(UPDTScheduleNextPowerOn(), 0);
            EXPECT_EQ(LastSchedule(env), c.entry);
        }
        EXPECT_TRUE(env.Logged("updater_reboot:"));
        EXPECT_TRUE(env.Logged("Failed to get current time."));
        // The time request on the board device's descriptor, one per call.
        int clockRequests = 0;
        for (const simk::JournalEntry &e : env.kernel.Journal())
            clockRequests += e.request == "CLOCK" && e.device == "vantbios";
        EXPECT_EQ(clockRequests, static_cast<int>(cases.size()));

        // The request failing, and no board device at all.
        env.kernel.AddFault({.request = "CLOCK", .device = simk::kBiosDevice, .nth = 1, .err = EIO, .times = 1000});
        const size_t before = env.kernel.PowerOnRecords().size();
        EXPECT_EQ(UPDTScheduleNextPowerOn(), -1);
        ASSERT_EQ(unlink("/dev/vantbios"), 0);
        EXPECT_EQ(UPDTScheduleNextPowerOn(), -1);
        EXPECT_TRUE(env.Logged("Failed to get device."));
        EXPECT_EQ(env.kernel.PowerOnRecords().size(), before);
    });
}

// ---- The reboot entry ----

int Poweroffs()
{
    const std::string args = approot::ReadFile("/.approot/fakes/poweroff.args");
    return static_cast<int>(std::count(args.begin(), args.end(), '\n'));
}

TEST(RebootEntry, ActsOnlyAsReboot)
{
    APPROOT_REQUIRE();
    SKIP_IF_EMULATED(kNeedsSimKernel);
    struct Case {
        const char *name;
        int result;
        int poweroffs;  // recorded after the call
    };
    const std::vector<Case> cases = {
        {.name = "/usr/bin/reboot", .result = 0, .poweroffs = 1},
        {.name = "reboot", .result = 0, .poweroffs = 2},
        {.name = "/sbin/reboot", .result = 0, .poweroffs = 3},
        {.name = "rebooter", .result = 1, .poweroffs = 3},
        {.name = "reboot.bak", .result = 1, .poweroffs = 3},
        {.name = "/sbin/reboot/", .result = 1, .poweroffs = 3},
        {.name = "/reboot/x", .result = 1, .poweroffs = 3},
        {.name = nullptr, .result = -1, .poweroffs = 3},
    };
    RunSim(DefaultSimConfig(), [&](SimEnv &env) {
        setenv("TZ", "UTC0", 1);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name ? c.name : "(null)");
            EXPECT_EQ(UPDTRebootEntry(c.name), c.result);
            EXPECT_EQ(Poweroffs(), c.poweroffs);
        }
        EXPECT_EQ(env.kernel.PowerOnRecords().size(), 3u);
        EXPECT_TRUE(env.Logged("Invalid parameter."));

        // A schedule the board refuses: the machine keeps running.
        env.kernel.AddFault({.request = "POWERON", .device = simk::kBiosDevice, .nth = 1, .err = EIO, .times = 1000});
        EXPECT_EQ(UPDTRebootEntry("reboot"), 0);
        EXPECT_EQ(Poweroffs(), 3);
        EXPECT_TRUE(env.Logged("Failed to set next power-on. please do it manually."));
    });
}

}  // namespace
