// The appliance-root launcher, seen from outside: the tree it builds, fixtures,
// isolation from this machine, fault injection, exit statuses and teardown.
#include "approot_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using approot::Launch;
using approot::RunResult;

// Runs a shell script in a root built from l, with input fed to its standard input.
RunResult Sh(const Launch &l, const std::string &script, const std::string &input = "")
{
    return l.Run({"/bin/sh", "-c", script}, input);
}

// readlink does not NUL-terminate, so one byte is kept free for the terminator; an empty string
// comes back when the link cannot be read.
std::string SelfExe()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return "";
    buf[n] = 0;
    return buf;
}

// lstat, so a dangling link left on this machine still counts as present.
bool HostHas(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

TEST(Approot, BaseTreeIsTheAppliancesLayout)
{
    // Expected output, line by line: hostname vantbox, /tmp mode 1777, /bin a link to usr/bin, the
    // shell seeing itself as pid 2, then the entries of /tmp.
    auto r = Sh(Launch(), "set -e; hostname; test -d /initrd; test -d /etc.defaults; test -d /var/log; test -d /run;"
                          "stat -c %a /tmp; test -c /dev/null; test -c /dev/urandom; test -S /dev/log;"
                          "readlink /bin; test -r /proc/sys/kernel/ostype; test -f /etc/passwd;"
                          "echo pid $$; ls -A /tmp");
    ASSERT_EQ(r.status, 0) << r.err;
    // /tmp starts empty, apart from the build folder when it lies under /tmp on this machine.
    std::string build = approot::BuildDir();
    std::string tmpEntries;
    // Only the first component under /tmp appears: "/tmp/build/x" gives "build", and "/tmp/build"
    // (find returns npos, so substr takes the rest) also gives "build".
    if (build.rfind("/tmp/", 0) == 0)
        tmpEntries = build.substr(5, build.find('/', 5) - 5) + "\n";
    EXPECT_EQ(r.out, "vantbox\n1777\nusr/bin\npid 2\n" + tmpEntries);
}

TEST(Approot, FixturesAreSeeded)
{
    Launch l;
    l.File("/etc.defaults/vantinfo.conf", "supportraid=\"yes\"\n")
        .Dir("/volume1/upd@te", 0700)
        .Touch("/tmp/.dualhead")
        .Symlink("/etc/vantinfo.conf", "/etc.defaults/vantinfo.conf")
        .File("/etc/owned", "x")
        .Chown("/etc/owned", 1000, 100)
        .Chmod("/etc/owned", 0640)
        .Kernel("vant_serial", "1234ABC\n")
        .NoInitrd()
        .Hostname("box2")
        .Fake("recorder", "/sbin/dmsetup")
        .File("/.approot/fakes/dmsetup.out", "table line\n")
        .File("/.approot/fakes/dmsetup.exit", "3");
    // The recorder fake stands in for dmsetup: it prints dmsetup.out, exits with the status in
    // dmsetup.exit (rc=3), and the test expects its arguments and stdin in dmsetup.args and
    // dmsetup.stdin.
    auto r = Sh(l, "cat /etc/vantinfo.conf; stat -c '%a' /volume1/upd@te; test -f /tmp/.dualhead && echo marker;"
                   "stat -c '%u:%g %a' /etc/owned; cat /proc/sys/kernel/vant_serial; test -e /initrd || echo no-initrd;"
                   "hostname; echo in | dmsetup suspend cache0; echo rc=$?;"
                   "cat /.approot/fakes/dmsetup.args /.approot/fakes/dmsetup.stdin");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "supportraid=\"yes\"\n700\nmarker\n1000:100 640\n1234ABC\nno-initrd\nbox2\ntable line\nrc=3\n"
                     "suspend cache0\nin\n");
}

// /proc is mounted after the fixtures: --cpuinfo binds a root file over /proc/cpuinfo then.
TEST(Approot, ProcessorDescriptionFromAFixture)
{
    const std::string arm = "processor\t: 0\nCPU implementer\t: 0x41\nCPU part\t: 0xc09\n";
    auto r = Sh(Launch().File("/.approot/cpuinfo", arm).Option("--cpuinfo", "/.approot/cpuinfo"), "cat /proc/cpuinfo");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, arm);
    auto real = Sh(Launch(), "cat /proc/cpuinfo");
    ASSERT_EQ(real.status, 0) << real.err;
    // Without the option the root shows this machine's real /proc/cpuinfo, so the fixture text
    // must not appear.
    EXPECT_NE(real.out, arm);
}

// A fake over a program that is a link (/sbin/reboot -> /bin/systemctl on this machine) replaces
// the link: the link's absolute target is a path of this machine and is never written.
TEST(Approot, FakeReplacesALinkAndNeverWritesThroughIt)
{
    // The link target lives on this machine, outside the root, so that a write through the link
    // would show up here.
    char dir[] = "/tmp/approot-link.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string target = std::string(dir) + "/program";
    ASSERT_TRUE(approot::WriteFile(target, "this machine's program\n", 0755));
    auto r = Sh(Launch().Symlink("/usr/sbin/linked", target).Fake("recorder", "/sbin/linked"),
                "test -L /usr/sbin/linked || echo replaced; /sbin/linked a b; cat /.approot/fakes/linked.args");
    EXPECT_EQ(approot::ReadFile(target), "this machine's program\n");
    // Cleanup comes before the assertions, so a failing ASSERT cannot leave the temporary folder
    // behind.
    unlink(target.c_str());
    rmdir(dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "replaced\na b\n");
}

// Tests that attach loop devices themselves (the simulated kernel's flash) get the control node;
// other roots do not have it.
TEST(Approot, LoopControlOnlyWhenAsked)
{
    auto with = Sh(Launch().LoopControl(), "stat -c '%F %t:%T' /dev/loop-control");
    ASSERT_EQ(with.status, 0) << with.err;
    // stat prints the major and minor numbers in hex: a:ed is 10:237.
    EXPECT_EQ(with.out, "character special file a:ed\n");
    auto without = Sh(Launch(), "test -e /dev/loop-control || echo absent");
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_EQ(without.out, "absent\n");
}

// Every root has its own network: loopback up (a connection over 127.0.0.1 works, and
// a port held on this machine is free there), and the veth pairs asked for.
TEST(Approot, NetworkOfItsOwn)
{
    // The port is held on this machine for the whole run. The kernel picks it because sin_port is
    // left 0, and getsockname reports it. SOCK_CLOEXEC keeps the socket out of programs started
    // with exec.
    int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(held, 1), 0);
    ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    std::string port = std::to_string(ntohs(addr.sin_port));
    // '\\n' reaches the shell as '\n', so tr joins the interface names with spaces; the Python
    // program's lines are separated by real newlines inside its single quotes.
    const std::string script =
        "set -e; ls /sys/class/net | sort | tr '\\n' ' '; echo; cat /sys/class/net/ovs_eth0/address;"
        "cat /sys/class/net/eth9/operstate;"
        "python3 -c 'import socket,sys\n"
        "s=socket.socket(); s.bind((\"127.0.0.1\", int(sys.argv[1]))); s.listen(1)\n"
        "c=socket.create_connection((\"127.0.0.1\", int(sys.argv[1]))); a,_=s.accept()\n"
        "c.sendall(b\"ok\"); print(a.recv(2).decode())' " +
        port;
    auto r = Sh(Launch().Veth("ovs_eth0", "00:11:32:0a:bc:de").Veth("eth9"), script);
    close(held);
    ASSERT_EQ(r.status, 0) << r.err;
    // Each Veth call adds a peer interface besides the named one: vpeer0 and vpeer1 appear in the
    // sorted list.
    EXPECT_EQ(r.out, "eth9 lo ovs_eth0 vpeer0 vpeer1 \n00:11:32:0a:bc:de\nup\nok\n");
    auto plain = Sh(Launch(), "ls /sys/class/net");
    EXPECT_EQ(plain.out, "lo\n");
    // A MAC address with only three octets is refused with status 125, the launcher's own error
    // status.
    EXPECT_EQ(Sh(Launch().Veth("ovs_eth0", "00:11:32"), "true").status, 125);
}

TEST(Approot, CommandDoesNotReachThisMachine)
{
    // The pid in the tag keeps concurrent runs of this test from seeing each other's files.
    std::string tag = "approot-isolation-" + std::to_string(getpid());
    std::vector<std::string> targets = {"/tmp/" + tag,     "/etc/" + tag,      "/run/" + tag,  "/var/log/" + tag,
                                        "/usr/bin/" + tag, "/usr/vant/" + tag, "/etc.defaults"};
    std::string script = "set -e; mkdir -p /usr/vant";
    // The last target, /etc.defaults, is left out of the writes: it exists in every root and must
    // still not appear on this machine.
    for (size_t i = 0; i + 1 < targets.size(); ++i)
        script += "; echo data > " + targets[i];
    auto r = Sh(Launch(), script);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto &t : targets)
        EXPECT_FALSE(HostHas(t)) << t << " appeared on this machine";
    // r.File reads from the root after the run, so the data was written there and not lost.
    EXPECT_EQ(r.File("/tmp/" + tag), "data\n");
    EXPECT_EQ(r.File("/var/log/" + tag), "data\n");
}

TEST(Approot, VolumesAndTeardown)
{
    Launch l;
    l.Tmpfs("/volume1", "1M").Disk("/dev/sdb1", "32M", "ext4").Mount("/dev/sdb1", "/volume2");
    l.Disk("/dev/sda1", "8M");
    // Each device's hex major:minor is turned into decimal by shell arithmetic, e.g. "7:1a"
    // becomes "7:26".
    auto r = Sh(l, "set -e; df -k --output=size /volume1 | tail -1 | tr -d ' ';"
                   "grep ' /volume2 ' /proc/mounts | cut -d' ' -f3; echo x > /volume2/f; test -b /dev/sda1;"
                   "for d in /dev/sdb1 /dev/sda1; do n=$(stat -c '%t:%T' $d);"
                   "  echo $((0x${n%:*})):$((0x${n#*:})); done");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream out(r.out);
    std::string size, fstype, dev1, dev2;
    out >> size >> fstype >> dev1 >> dev2;
    EXPECT_EQ(size, "1024");
    EXPECT_EQ(fstype, "ext4");
    // Both loop devices are free again (or taken by someone else's image).
    for (const auto &dev : {dev1, dev2}) {
        // Major 7 is the loop driver: both disk images must be backed by loop devices.
        ASSERT_EQ(dev.rfind("7:", 0), 0u) << dev;
        std::string backing = "/sys/dev/block/" + dev + "/loop/backing_file";
        // The kernel clears a device once its last user is gone: wait for it (a
        // minute at most, whatever the machine's load).
        bool freed = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!freed && std::chrono::steady_clock::now() < end) {
            std::string name;
            // An unreadable backing_file counts as freed, and so does a backing name without
            // "/img.", which is another user's image.
            freed = !approot::ReadFile(backing, name) || name.find("/img.") == std::string::npos;
            if (!freed)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(freed) << dev << " still bound after the run";
    }
    // Nothing of the root is mounted in this machine's namespace.
    std::string mounts = approot::ReadFile("/proc/self/mountinfo");
    // "/mnt/root" absent from this process's mountinfo means no mount of the run is left in this
    // namespace.
    EXPECT_EQ(mounts.find("/mnt/root"), std::string::npos);
}

TEST(Approot, CopiedInAndHandedBack)
{
    Launch l;
    // This test binary is copied in as an executable, and Keep hands /volume1 back in r.files
    // after the run.
    l.Tmpfs("/volume1", "4M").Copy(SelfExe(), "/volume1/upd@te/prog").Keep("/volume1");
    auto r = Sh(l, "set -e; test -x /volume1/upd@te/prog; echo hello > /volume1/note; chmod 600 /volume1/note;"
                   "chown 1000:100 /volume1/note; ln -s note /volume1/link");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.Has("/volume1/note"));
    const auto &note = r.files.at("/volume1/note");
    EXPECT_EQ(note.type, 'f');
    EXPECT_EQ(note.data, "hello\n");
    EXPECT_EQ(note.mode, 0600u);
    EXPECT_EQ(note.uid, 1000u);
    EXPECT_EQ(note.gid, 100u);
    EXPECT_EQ(r.files.at("/volume1/link").type, 'l');
    EXPECT_EQ(r.files.at("/volume1/link").data, "note");
    EXPECT_EQ(r.files.at("/volume1/upd@te").type, 'd');
    // The result also has /etc/passwd, which lies outside the kept /volume1.
    EXPECT_TRUE(r.Has("/etc/passwd"));
}

// One fault case: a name for failure messages, the launcher setup, the script, and text expected
// in its standard output.
struct Fault {
    const char *name;
    std::function<void(Launch &)> setup;
    const char *script;
    const char *error;
};

TEST(Approot, FaultInjection)
{
    const Fault cases[] = {
        {.name = "tiny tmpfs",
         .setup = [](Launch &l) { l.Tmpfs("/volume1", "8k"); },
         .script = "dd if=/dev/zero of=/volume1/f bs=4k count=8 2>&1",
         .error = "No space left on device"},
        {.name = "read-only",
         .setup = [](Launch &l) { l.File("/etc.defaults/VERSION", "a=1\n").ReadOnly("/etc.defaults"); },
         .script = "touch /etc.defaults/new 2>&1",
         .error = "Read-only file system"},
        {.name = "bound file",
         .setup =
             [](Launch &l) {
                 l.File("/etc/fake", "other\n").File("/etc/real", "real\n").Bind("/etc/fake", "/etc/real");
             },
         .script = "cat /etc/real",
         .error = "other"},
        {.name = "unprivileged",
         .setup = [](Launch &l) { l.User(approot::kNobody, approot::kNobody); },
         .script = "touch /etc/x 2>&1",
         .error = "Permission denied"},
    };
    for (const auto &c : cases) {
        // Each case gets a fresh Launch, so the faults never combine.
        Launch l;
        c.setup(l);
        auto r = Sh(l, c.script);
        EXPECT_NE(r.out.find(c.error), std::string::npos) << c.name << ": " << r.out << r.err;
    }
}

TEST(Approot, ExitStatuses)
{
    // The script's own status, 128 plus the signal number for a killed shell, 127 for a missing
    // program, and 125 when the launcher rejects an option or a mount source.
    EXPECT_EQ(Sh(Launch(), "exit 7").status, 7);
    EXPECT_EQ(Sh(Launch(), "kill -9 $$").status, 128 + 9);
    EXPECT_EQ(Launch().Run({"/no/such/program"}).status, 127);
    EXPECT_EQ(Launch().Option("--bogus", "x").Run({"/bin/true"}).status, 125);
    EXPECT_EQ(Launch().Option("--mount", "/dev/none=/x").Run({"/bin/true"}).status, 125);
}

TEST(Approot, InputAndOutput)
{
    // The input goes to standard input; stdout and stderr come back separately.
    auto r = Sh(Launch(), "tr a-z A-Z; echo err >&2", "hello\n");
    EXPECT_EQ(r.out, "HELLO\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(Approot, SyslogLinesComeBack)
{
    auto r = Launch().Run({APPROOT_SYSLOG_LINES});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(r.syslog.size(), 2u);
    EXPECT_EQ(r.syslog[0].facility, "user");
    EXPECT_EQ(r.syslog[0].severity, "err");
    EXPECT_EQ(r.syslog[0].ident, "helper");
    EXPECT_EQ(r.syslog[0].text, "helper:1 first line");
    EXPECT_EQ(r.syslog[1].facility, "authpriv");
    EXPECT_EQ(r.syslog[1].severity, "debug");
    // A newline inside a logged message comes back as the two characters backslash and n.
    EXPECT_EQ(r.syslog[1].text, "second\\nline");
    EXPECT_TRUE(r.SyslogHas("err", "first line"));
}

}  // namespace
