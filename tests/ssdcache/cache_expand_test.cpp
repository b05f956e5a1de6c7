// cache_expand end to end, inside the appliance root: the fake dmsetup
// (tests/approot/fakes/dmsetup) records every call, the cache device
// /dev/mapper/<name> and the disk are loop devices, and the test marker lives
// in the root's own /tmp.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "approot_fixture.h"

namespace {

// Also the program's argv[0], so it begins the usage text and the getopt messages the tool prints,
// as in kTool + ": invalid option -- 'x'".
const std::string kTool = CACHE_EXPAND;

// One recorded dmsetup invocation, read back from the files the fake leaves in the root's /tmp
// after the run.
struct Call {
    // Arguments after the program name, compared whole: a suspend is {"suspend", "cachedev_0"}.
    std::vector<std::string> args;
    std::string input;  // standard input of a reload
};

// The fake's calls in order, with their arguments exactly as received.
std::vector<Call> Calls(const approot::RunResult &r)
{
    // Numbering starts at 1 and the first missing dmsetup.<n>.args ends the list, so a gap in the
    // numbers hides every later call.
    std::vector<Call> calls;
    for (int n = 1;; ++n) {
        const std::string base = "/tmp/fake-dmsetup/dmsetup." + std::to_string(n);
        if (!r.Has(base + ".args"))
            break;
        Call call;
        const std::string raw = r.File(base + ".args");
        // Each argument is taken up to its NUL terminator: "suspend\0cachedev_0\0" gives
        // {"suspend", "cachedev_0"}, an empty argument gives "", and bytes after the last NUL are
        // dropped.
        for (size_t start = 0, end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1) {
            call.args.push_back(raw.substr(start, end - start));
        }
        // Read for every call, though only the reload's input is ever checked.
        call.input = r.File(base + ".stdin");
        calls.push_back(call);
    }
    return calls;
}

// A backslash before every character: how each word reaches the shell.
std::string Escaped(const std::string &s)
{
    // "ab" becomes "\a\b", twice the length; the tool's error and verbose messages must show each
    // word in exactly this form.
    std::string out;
    for (char c : s)
        out += std::string("\\") + c;
    return out;
}

// Comparisons use only its tail, since some usage errors print a message of their own before it.
std::string Usage()
{
    return kTool + " [-v] -p [back|thru|around] [-n] cachedev ssd_devname disk_devname\n"
                   "\t-p: Cache mode\n"
                   "\t-n: New 64KB driver\n";
}

// A root with the fake dmsetup in front of any real one, a 1 MiB cache
// device-mapper node and a 2 MiB disk.
approot::Launch Root(const std::string &cachedev = "cachedev_0", const std::string &cache_size = "1M",
                     const std::string &disk_size = "2M")
{
    // The cache node has to be /dev/mapper/<cachedev> because the tool reads the cache size from
    // that path; the 2 MiB disk is 4096 sectors, twice the 1 MiB cache, so the size check passes
    // by default.
    approot::Launch launch;
    launch.Fake("dmsetup", "/usr/sbin/dmsetup").Disk("/dev/mapper/" + cachedev, cache_size).Disk("/dev/md2", disk_size);
    return launch;
}

// The three dmsetup calls of a run, in their order, for the default device name.
const std::vector<std::string> kSuspend = {"suspend", "cachedev_0"};
const std::vector<std::string> kReload = {"reload", "cachedev_0"};
const std::vector<std::string> kResume = {"resume", "cachedev_0"};
// 4096 is the disk's length in 512-byte sectors and 1 the number written for -p back (thru gives
// 2, around 3); the line reaches dmsetup's standard input with its newline.
const std::string kTable = "0 4096 flashcache /dev/md2 /dev/md3 cachedev_0 1 4\n";
// The shell command the tool names when the reload fails and prints under -v.
const std::string kReloadCommand = "echo " + Escaped("0 4096 flashcache /dev/md2 /dev/md3 cachedev_0 1 4") +
                                   " | dmsetup reload " + Escaped("cachedev_0");

// A failed suspend stops at once with suspend's own status; a failed reload still resumes and
// keeps reload's status; a failed resume ends with 1 whatever its code, even after a failed
// reload. A shell killed by the fake ends the tool with status 15.
TEST(CacheExpand, DmsetupSequenceAndExitStatus)
{
    struct Case {
        std::string name;
        std::string suspend, reload, resume;  // how each dmsetup call ends
        int status;
        // Expected argument lists of the fake's calls, in order.
        std::vector<std::vector<std::string>> calls;
        std::string err;
    };
    // The suspend and reload messages end with a newline and the resume message with none, so in
    // the last two cases r.err ends right after the escaped name.
    const std::string suspend_failed =
        "Suspend cache cachedev_0 failed. Command=dmsetup suspend " + Escaped("cachedev_0") + "\n";
    const std::string reload_failed = kTool + ": " + kReloadCommand + " failed\n";
    const std::string resume_failed = "Resume cache cachedev_0 failed. Command=dmsetup resume " + Escaped("cachedev_0");
    const std::vector<Case> cases = {
        {.name = "all succeed",
         .suspend = "0",
         .reload = "0",
         .resume = "0",
         .status = 0,
         .calls = {kSuspend, kReload, kResume}},
        {.name = "suspend fails",
         .suspend = "1",
         .reload = "0",
         .resume = "0",
         .status = 1,
         .calls = {kSuspend},
         .err = suspend_failed},
        {.name = "suspend exits 5",
         .suspend = "5",
         .reload = "0",
         .resume = "0",
         .status = 5,
         .calls = {kSuspend},
         .err = suspend_failed},
        {.name = "suspend's shell killed",
         .suspend = "kill-shell",
         .reload = "0",
         .resume = "0",
         .status = 15,
         .calls = {kSuspend},
         .err = suspend_failed},
        {.name = "reload fails",
         .suspend = "0",
         .reload = "3",
         .resume = "0",
         .status = 3,
         .calls = {kSuspend, kReload, kResume},
         .err = reload_failed},
        {.name = "reload's shell killed",
         .suspend = "0",
         .reload = "kill-shell",
         .resume = "0",
         .status = 15,
         .calls = {kSuspend, kReload, kResume},
         .err = reload_failed},
        {.name = "reload and resume fail",
         .suspend = "0",
         .reload = "2",
         .resume = "1",
         .status = 1,
         .calls = {kSuspend, kReload, kResume},
         .err = reload_failed + resume_failed},
        {.name = "resume fails",
         .suspend = "0",
         .reload = "0",
         .resume = "4",
         .status = 1,
         .calls = {kSuspend, kReload, kResume},
         .err = resume_failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        approot::Launch launch = Root();
        // The fake reads each file to choose how its call ends: an exit code, or "kill-shell".
        launch.File("/tmp/fake-dmsetup/dmsetup.exit.suspend", c.suspend)
            .File("/tmp/fake-dmsetup/dmsetup.exit.reload", c.reload)
            .File("/tmp/fake-dmsetup/dmsetup.exit.resume", c.resume);
        const approot::RunResult r = launch.Run({kTool, "-p", "back", "cachedev_0", "/dev/md3", "/dev/md2"});
        EXPECT_EQ(r.status, c.status) << r.err;
        // The summary line is printed before any dmsetup call, so every case, failing or not,
        // expects it on standard output.
        EXPECT_EQ(r.out, "Do expansion: cachedev cachedev_0, ssd_devname /dev/md3, disk_devname /dev/md2 cache mode "
                         "WRITE_BACK new driver 0\n");
        EXPECT_EQ(r.err, c.err);
        const std::vector<Call> calls = Calls(r);
        // ASSERT ends the whole test on a count mismatch, so the cases after it are then not run.
        ASSERT_EQ(calls.size(), c.calls.size());
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i].args, c.calls[i]);
        // With three calls the second is the reload, the only call given standard input.
        if (calls.size() == 3) {
            EXPECT_EQ(calls[1].input, kTable);
        }
    }
}

// No fake and the root's own dmsetup removed: the shell that runs the suspend cannot find it and
// exits 127, and the tool ends with that status.
TEST(CacheExpand, DmsetupMissingEndsWithTheShellsStatus)
{
    approot::Launch launch;
    launch.Disk("/dev/mapper/cachedev_0", "1M").Disk("/dev/md2", "2M").Remove("/usr/sbin/dmsetup");
    const approot::RunResult r = launch.Run({kTool, "-p", "back", "cachedev_0", "/dev/md3", "/dev/md2"});
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.err.find("Suspend cache cachedev_0 failed. Command=dmsetup suspend " + Escaped("cachedev_0") + "\n"),
              std::string::npos)
        << r.err;
}

// -p back, thru or through, and around select 1, 2 and 3 in the table line; -n switches the target
// from flashcache to flashcache-vant and prints new driver 1; of repeated -p options the last
// wins.
TEST(CacheExpand, TableLineOnDmsetupInput)
{
    struct Case {
        std::vector<std::string> options;
        std::string mode_name;
        int new_driver;
        std::string table;
    };
    const std::vector<Case> cases = {
        {.options = {"-p", "back"},
         .mode_name = "WRITE_BACK",
         .new_driver = 0,
         .table = "0 4096 flashcache /dev/md2 /dev/md3 cachedev_0 1 4\n"},
        {.options = {"-p", "thru"},
         .mode_name = "WRITE_THROUGH",
         .new_driver = 0,
         .table = "0 4096 flashcache /dev/md2 /dev/md3 cachedev_0 2 4\n"},
        {.options = {"-p", "through"},
         .mode_name = "WRITE_THROUGH",
         .new_driver = 0,
         .table = "0 4096 flashcache /dev/md2 /dev/md3 cachedev_0 2 4\n"},
        {.options = {"-p", "around", "-n"},
         .mode_name = "WRITE_AROUND",
         .new_driver = 1,
         .table = "0 4096 flashcache-vant /dev/md2 /dev/md3 cachedev_0 3 4\n"},
        {.options = {"-p", "back", "-p", "back"},
         .mode_name = "WRITE_BACK",
         .new_driver = 0,
         .table = "0 4096 flashcache /dev/md2 /dev/md3 cachedev_0 1 4\n"},
        {.options = {"-n", "-p", "back", "-p", "around"},
         .mode_name = "WRITE_AROUND",
         .new_driver = 1,
         .table = "0 4096 flashcache-vant /dev/md2 /dev/md3 cachedev_0 3 4\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {kTool};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // A fourth positional word is accepted and changes nothing.
        args.insert(args.end(), {"cachedev_0", "/dev/md3", "/dev/md2", "ignored"});
        SCOPED_TRACE(c.table);
        const approot::RunResult r = Root().Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Do expansion: cachedev cachedev_0, ssd_devname /dev/md3, disk_devname /dev/md2 cache mode " +
                             c.mode_name + " new driver " + std::to_string(c.new_driver) + "\n");
        EXPECT_EQ(r.err, "");
        const std::vector<Call> calls = Calls(r);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1].args, kReload);
        EXPECT_EQ(calls[1].input, c.table);
    }
}

// The reload command goes to standard error in double quotes, and the run still succeeds.
TEST(CacheExpand, VerbosePrintsTheReloadCommand)
{
    const approot::RunResult r = Root().Run({kTool, "-v", "-p", "back", "cachedev_0", "/dev/md3", "/dev/md2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Expanding FlashCache Volume : \"" + kReloadCommand + "\"\n");
}

// Every name must reach dmsetup as one unchanged argument and stand unchanged in the table line,
// with no side effect in the working directory.
TEST(CacheExpand, HostileNamesReachDmsetupVerbatim)
{
    // Each would run something if the shell read it unescaped (device-mapper
    // names hold no slash; the command runs in /tmp, where "pwned" would appear).
    const std::vector<std::string> names = {
        "cache dev",
        "$(touch pwned)",
        "`touch pwned`",
        "x;touch pwned",
        "x|touch pwned",
        "x&&touch pwned",
        "x\ttouch pwned",
        "'\"*?[a]~#<>{}!",
        "-x",
        "$HOME",
        "a  b",
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        // The SSD path carries its own command substitution plus the name, so the table line holds
        // both hostile words.
        const std::string ssd = "/dev/ssd $(touch pwned) " + name;
        // "--" ends option parsing so that the name "-x" is read as the cache device; Root(name)
        // makes /dev/mapper/<name> for the size check.
        const approot::RunResult r = Root(name).Cwd("/tmp").Run({kTool, "-p", "back", "--", name, ssd, "/dev/md2"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(r.Has("/tmp/pwned"));
        const std::vector<Call> calls = Calls(r);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].args, (std::vector<std::string>{"suspend", name}));
        EXPECT_EQ(calls[1].args, (std::vector<std::string>{"reload", name}));
        // The table line joins the raw words with single spaces.
        EXPECT_EQ(calls[1].input, "0 4096 flashcache /dev/md2 " + ssd + " " + name + " 1 4\n");
        EXPECT_EQ(calls[2].args, (std::vector<std::string>{"resume", name}));
    }
}

// A name or table line the tool cannot hand to the shell whole and unchanged makes it fail with
// status 1 instead of running dmsetup on altered words.
TEST(CacheExpand, NamesThatCannotBeEscaped)
{
    {
        // The shell would drop a backslash-newline pair and act on another device.
        SCOPED_TRACE("newline in the device name");
        const std::string name = "cache\ndev_0";
        const approot::RunResult r = Root(name).Run({kTool, "-p", "back", name, "/dev/md3", "/dev/md2"});
        // The name is checked before the suspend, so no dmsetup call is made at all.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Escape dmsetup paramter failed\n");
        EXPECT_TRUE(Calls(r).empty());
    }
    {
        // The escaped table line does not fit its command buffer: never cut,
        // the reload is skipped and the cache resumed.
        SCOPED_TRACE("table line too long");
        // 5005 characters, over 10000 once every character gets its backslash.
        const std::string ssd = "/dev/" + std::string(5000, 's');
        const approot::RunResult r = Root().Run({kTool, "-p", "back", "cachedev_0", ssd, "/dev/md2"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Escape echo paramter failed\n");
        const std::vector<Call> calls = Calls(r);
        // Suspend and resume still run; only the reload is left out.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].args, kSuspend);
        EXPECT_EQ(calls[1].args, kResume);
    }
    // The shell's echo may read a backslash in the table line as an escape
    // ("\c" ends its output, "\n" starts a second table line), so a table line
    // holding one cannot reach dmsetup as built: the reload is skipped and the
    // cache resumed. The name itself still reaches suspend and resume verbatim.
    for (const auto &[cachedev, ssd] : std::vector<std::pair<std::string, std::string>>{
             {"cachedev_0", "/dev/ssd\\c"},
             {"cachedev_0", "/dev/ssd\\n0 1 error"},
             {"cache\\tdev", "/dev/md3"},
         }) {
        SCOPED_TRACE(cachedev + " " + ssd);
        const approot::RunResult r = Root(cachedev).Run({kTool, "-p", "back", cachedev, ssd, "/dev/md2"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Escape echo paramter failed\n");
        const std::vector<Call> calls = Calls(r);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].args, (std::vector<std::string>{"suspend", cachedev}));
        EXPECT_EQ(calls[1].args, (std::vector<std::string>{"resume", cachedev}));
    }
}

// Sizes are counted in 512-byte sectors: 2M is 4096, 1M 2048 and 2049k 4098; the cache may equal
// the disk but not exceed it, and a refusal comes before any dmsetup call.
TEST(CacheExpand, SizeCheck)
{
    struct Case {
        std::string cache_size, disk_size;
        int status;
        std::string err;
        size_t calls;
    };
    const std::vector<Case> cases = {
        {.cache_size = "2M", .disk_size = "2M", .status = 0, .err = "", .calls = 3},  // equal sizes pass
        {.cache_size = "2M",
         .disk_size = "1M",
         .status = 1,
         .err = "Error! Cache size (4096 sectors) should less then new disk size (2048 sectors) before expansion\n",
         .calls = 0},
        {.cache_size = "2049k",
         .disk_size = "2M",
         .status = 1,
         .err = "Error! Cache size (4098 sectors) should less then new disk size (4096 sectors) before expansion\n",
         .calls = 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cache_size + " cache, " + c.disk_size + " disk");
        const approot::RunResult r = Root("cachedev_0", c.cache_size, c.disk_size)
                                         .Run({kTool, "-p", "back", "cachedev_0", "/dev/md3", "/dev/md2"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Calls(r).size(), c.calls);
    }
}

// Each unreadable size stops the tool with status 1 before dmsetup runs; the last message line has
// no trailing newline.
TEST(CacheExpand, SizesThatCannotBeRead)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // A missing disk path fails to open, a regular file opens but has no block-device size, and a
    // cache name without a node fails on its /dev/mapper path.
    const std::vector<Case> cases = {
        {{"cachedev_0", "/dev/md3", "/dev/nodisk"},
         kTool + ": Failed to open /dev/nodisk\nCan't get size of the disk (/dev/nodisk)!"},
        {{"cachedev_0", "/dev/md3", "/etc/hostname"},
         kTool + ": Cannot get disk size /etc/hostname\nCan't get size of the disk (/etc/hostname)!"},
        {{"nocache", "/dev/md3", "/dev/md2"},
         kTool + ": Failed to open /dev/mapper/nocache\nCan't get size of the cache (/dev/mapper/nocache)!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        std::vector<std::string> args = {kTool, "-p", "back"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // /etc/hostname is written so that the regular-file case does not depend on what the root
        // already holds.
        const approot::RunResult r = Root().File("/etc/hostname", "vantbox\n").Run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(Calls(r).empty());
    }
}

// Each case exits 1 with nothing on standard output and standard error ending in the usage; -h
// counts as an error too, as do an unknown -p mode, a missing -p, a missing device word and -p
// without its value.
TEST(CacheExpand, UsageErrors)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-h"},
        {"-p", "fast", "cachedev_0", "/dev/md3", "/dev/md2"},
        {"cachedev_0", "/dev/md3", "/dev/md2"},  // no -p
        {"-p", "back", "cachedev_0", "/dev/md3"},
        {"-p"},
    };
    for (const auto &extra : cases) {
        std::vector<std::string> args = {kTool};
        args.insert(args.end(), extra.begin(), extra.end());
        SCOPED_TRACE(testing::PrintToString(extra));
        const approot::RunResult r = Root().Run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        const std::string usage = Usage();
        ASSERT_GE(r.err.size(), usage.size());
        EXPECT_EQ(r.err.substr(r.err.size() - usage.size()), usage);
        EXPECT_TRUE(Calls(r).empty());
    }
    // An unknown option puts getopt's message right before the usage, with nothing else.
    const approot::RunResult r = Root().Run({kTool, "-x"});
    EXPECT_EQ(r.err, kTool + ": invalid option -- 'x'\n" + Usage());
}

// The marker is checked before the arguments: even with none at all the tool prints only "Test
// expansion failed", without a newline, and runs no dmsetup.
TEST(CacheExpand, TestMarkerStopsEverything)
{
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{}, std::vector<std::string>{"-p", "back", "cachedev_0", "/dev/md3", "/dev/md2"}}) {
        std::vector<std::string> args = {kTool};
        args.insert(args.end(), extra.begin(), extra.end());
        const approot::RunResult r = Root().Touch("/tmp/flashcache-expand-fail").Run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Test expansion failed");
        EXPECT_TRUE(Calls(r).empty());
    }
}

// Only a regular file of root's counts as the test marker: what another user
// (or anything but a file) puts at its path in /tmp does not stop the tool,
// which goes on to read its arguments (here: none, so the usage).
TEST(CacheExpand, TestMarkerCountsOnlyAsRootsRegularFile)
{
    const char *marker = "/tmp/flashcache-expand-fail";
    // Each row plants something at the marker's path that must not count: a file or folder owned
    // by nobody, a symbolic link to root's own file, or root's own folder.
    struct Row {
        const char *what;
        std::function<void(approot::Launch &)> plant;
    } const rows[] = {
        {"nobody's file",
         [marker](approot::Launch &l) { l.Touch(marker).Chown(marker, approot::kNobody, approot::kNobody); }},
        {"nobody's folder",
         [marker](approot::Launch &l) { l.Dir(marker, 0777).Chown(marker, approot::kNobody, approot::kNobody); }},
        {"a link to root's file", [marker](approot::Launch &l) { l.Touch("/root/m").Symlink(marker, "/root/m"); }},
        {"root's folder", [marker](approot::Launch &l) { l.Dir(marker, 0755); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        approot::Launch launch = Root();
        r.plant(launch);
        // With no arguments, the usage on standard error shows the tool went past the marker
        // check.
        const approot::RunResult res = launch.Run({kTool});
        EXPECT_EQ(res.status, 1);
        EXPECT_NE(res.err, "Test expansion failed");
        EXPECT_NE(res.err.find(Usage()), std::string::npos);
        EXPECT_TRUE(Calls(res).empty());
    }
}

}  // namespace
