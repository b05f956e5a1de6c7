// Building, running and tearing down one appliance root.
#include "approot.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/loop.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

namespace approot {

namespace {

// One block device made by a --disk action: a sparse image file on the scratch tmpfs, attached to
// a loop device whose node is then recreated inside the root under the requested path.
struct Disk {
    std::string image;   // backing file on the scratch tmpfs
    std::string loop;    // /dev/loopN
    std::string fstype;  // empty: no file system made
    // DetachLoops clears the device through this descriptor and resets it to -1, so a second pass
    // skips it.
    int fd = -1;         // held open until teardown
};

// Launcher-wide state shared by building, the syslog collector and teardown; Launch must set opt
// before any other function here reads it.
struct State {
    const Options *opt = nullptr;
    // MountDisk finds a disk by this key, e.g. "/dev/sdb", so a --mount must come after the --disk
    // that names the same path.
    std::map<std::string, Disk> disks;  // by device path inside the root
    // Datagram socket bound at the root's /dev/log; the launcher reads it in WaitForInit, and the
    // command's process closes its copy before exec.
    int syslog_fd = -1;
    // Written to the root's /.approot/syslog; the host copy is only opened when a syslog file was
    // given.
    FILE *syslog_inside = nullptr;
    FILE *syslog_host = nullptr;
    // Combined with the launcher's pid to make each image file name unique.
    int image_count = 0;
};

// The one instance every function in this unnamed namespace reads.
State g;

// Maps a path inside the root to where the launcher sees it: "/etc/hosts" becomes
// "/mnt/root/etc/hosts". A relative path stops the launcher instead of landing beside the root.
std::string R(const std::string &path)
{
    if (path.empty() || path[0] != '/')
        Die("path inside the root must be absolute: '" + path + "'");
    return std::string(kRoot) + path;
}

// Works before Launch sets g.opt, since it checks for null first.
void Say(const std::string &what)
{
    if (g.opt && g.opt->verbose)
        fprintf(stderr, "approot: %s\n", what.c_str());
}

// "/a/b" gives "/a"; "/a" (slash at 0) and "a" (no slash) both give "/"; "/a/" gives "/a".
std::string Parent(const std::string &path)
{
    auto slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// A null type means a bind or a remount, and the message then says "(bind)".
void MountOrDie(const char *src, const std::string &target, const char *type, unsigned long flags, const char *data)
{
    if (mount(src, target.c_str(), type, flags, data) != 0)
        Die(std::string("mount ") + (type ? type : "(bind)") + " on " + target);
}

// Reads octal: "4755" gives 04755. Empty text gives the default; text with no leading digits gives
// 0.
mode_t ParseMode(const std::string &text, mode_t def)
{
    if (text.empty())
        return def;
    return static_cast<mode_t>(strtoul(text.c_str(), nullptr, 8));
}

// Makes PATH (inside the root) exist as the same kind as the host or root path SRC.
void MakeMountTarget(const std::string &src, const std::string &target)
{
    // Only the kind of SRC matters: a folder becomes a folder, anything else an empty regular
    // file, because a bind mount needs a target of matching kind.
    struct stat st {};
    if (stat(src.c_str(), &st) != 0)
        Die("stat " + src);
    if (S_ISDIR(st.st_mode)) {
        if (!MakeDirs(target))
            Die("mkdir " + target);
    } else {
        if (!MakeDirs(Parent(target)))
            Die("mkdir " + Parent(target));
        struct stat tst {};
        // An existing target is left as it is, so binding over a file never truncates it.
        if (stat(target.c_str(), &tst) != 0 && !WriteWholeFile(target, ""))
            Die("create " + target);
    }
}

// Binds the path onto itself, then remounts that bind read-only; the read-only flag takes effect
// only in the second, remount step, and applies to that one mount, not to mounts below it.
void ReadOnlyBind(const std::string &target)
{
    MountOrDie(target.c_str(), target, nullptr, MS_BIND | MS_REC, nullptr);
    MountOrDie(nullptr, target, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
}

// ---- loop devices ----

void AttachLoop(Disk &d)
{
    // This is the launcher's own /dev/loop-control, opened outside the root.
    int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (ctl < 0)
        Die("open /dev/loop-control");
    int img = open(d.image.c_str(), O_RDWR | O_CLOEXEC);
    if (img < 0)
        Die("open " + d.image);
    // Other roots attach loop devices at the same time: keep trying for as long as a
    // loaded machine may need.
    const time_t deadline = time(nullptr) + 120;
    while (time(nullptr) < deadline) {
        // Gives the number of a free device, creating it if needed; another process may claim it
        // before LOOP_CONFIGURE, which then fails with EBUSY and the loop asks again.
        int n = ioctl(ctl, LOOP_CTL_GET_FREE);
        if (n < 0)
            Die("LOOP_CTL_GET_FREE");
        std::string dev = "/dev/loop" + std::to_string(n);
        // A just-created device node may not be openable yet, so wait 10 ms and ask again.
        int fd = open(dev.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            usleep(10000);
            continue;
        }
        // LOOP_CONFIGURE sets the backing file and flags in one call; with autoclear the device
        // frees itself once its last descriptor closes.
        loop_config cfg{};
        cfg.fd = static_cast<__u32>(img);
        cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        // The name is only a label and is cut to LO_NAME_SIZE bytes.
        snprintf(reinterpret_cast<char *>(cfg.info.lo_file_name), LO_NAME_SIZE, "%s", d.image.c_str());
        if (ioctl(fd, LOOP_CONFIGURE, &cfg) == 0) {
            d.loop = dev;
            d.fd = fd;
            // The device now holds the image itself, so the image descriptor can go; d.fd keeps
            // the device in use.
            close(img);
            close(ctl);
            return;
        }
        close(fd);
        if (errno != EBUSY)
            Die("LOOP_CONFIGURE " + dev);
        usleep(1000);
    }
    Die("no free loop device");
}

// Runs after the scratch mounts are gone, since a mounted file system keeps its loop device busy.
void DetachLoops()
{
    for (auto &[name, d] : g.disks) {
        if (d.fd < 0)
            continue;
        // With autoclear the device may already be free; then this fails with ENXIO.
        ioctl(d.fd, LOOP_CLR_FD, 0);
        close(d.fd);
        d.fd = -1;
    }
}

// Decimal count with an optional binary suffix, read from the first character after the digits:
// "64M" gives 67108864, "1Gb" gives 1 << 30, "10x" stays 10.
unsigned long long ParseSize(const std::string &text)
{
    char *end = nullptr;
    unsigned long long n = strtoull(text.c_str(), &end, 10);
    switch (end && *end ? *end : ' ') {
    case 'k':
    case 'K': n <<= 10; break;
    case 'm':
    case 'M': n <<= 20; break;
    case 'g':
    case 'G': n <<= 30; break;
    default: break;
    }
    return n;
}

// Takes "SIZE[:FSTYPE]", e.g. "64M:ext4": creates the image, makes the file system, attaches a
// loop device, then makes the block node inside the root.
void MakeDisk(const std::string &dev, const std::string &sizeAndType)
{
    Disk d;
    std::string size = sizeAndType;
    auto colon = sizeAndType.find(':');
    if (colon != std::string::npos) {
        size = sizeAndType.substr(0, colon);
        d.fstype = sizeAndType.substr(colon + 1);
    }
    // E.g. "/mnt/img.4321.2"; O_EXCL below makes any name clash fail instead of reusing a file.
    // The image lies outside the root and goes with the scratch tmpfs.
    d.image = std::string(kScratch) + "/img." + std::to_string(getpid()) + "." + std::to_string(++g.image_count);
    int fd = open(d.image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // ftruncate gives a sparse file of that size; unparsable size text gives size 0.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(ParseSize(size))) != 0)
        Die("create image " + d.image);
    close(fd);
    if (!d.fstype.empty()) {
        // The launcher has not changed root, so this is this machine's mkfs program.
        std::vector<std::string> argv = {"/usr/sbin/mkfs." + d.fstype};
        // ext and btrfs get quiet and force flags, since the target is a plain file; other types
        // get no flags.
        if (d.fstype.rfind("ext", 0) == 0)
            argv.insert(argv.end(), {"-q", "-F"});
        else if (d.fstype == "btrfs")
            argv.insert(argv.end(), {"-q", "-f"});
        argv.push_back(d.image);
        if (RunProgram(argv) != 0)
            Die("mkfs." + d.fstype + " failed");
    }
    AttachLoop(d);
    // The loop node's device number is copied so the root's node names the same device.
    struct stat st {};
    if (stat(d.loop.c_str(), &st) != 0)
        Die("stat " + d.loop);
    std::string node = R(dev);
    if (!MakeDirs(Parent(node)))
        Die("mkdir " + Parent(node));
    // Removes any earlier node so mknod does not fail with EEXIST.
    unlink(node.c_str());
    if (mknod(node.c_str(), S_IFBLK | 0660, st.st_rdev) != 0)
        Die("mknod " + node);
    Say("disk " + dev + " is " + d.loop + (d.fstype.empty() ? "" : " with " + d.fstype));
    g.disks[dev] = std::move(d);
}

// Takes "PATH[:OPTIONS]"; the option "ro" alone becomes the read-only flag, any other option text
// goes unchanged to the file system as its data.
void MountDisk(const std::string &dev, const std::string &pathAndOptions)
{
    auto it = g.disks.find(dev);
    if (it == g.disks.end() || it->second.fstype.empty())
        Die("--mount " + dev + ": no --disk with a file system of that name");
    std::string path = pathAndOptions, opts;
    auto colon = pathAndOptions.find(':');
    if (colon != std::string::npos) {
        path = pathAndOptions.substr(0, colon);
        opts = pathAndOptions.substr(colon + 1);
    }
    unsigned long flags = 0;
    if (opts == "ro") {
        flags = MS_RDONLY;
        opts.clear();
    }
    if (!MakeDirs(R(path)))
        Die("mkdir " + R(path));
    // The source is the launcher's /dev/loopN path, since the mount is made from outside the root.
    MountOrDie(it->second.loop.c_str(), R(path), it->second.fstype.c_str(), flags,
               opts.empty() ? nullptr : opts.c_str());
}

// ---- the base tree ----

void CopyHostEtc()
{
    // This machine's users, groups, library cache, hosts and time zone; missing entries are
    // skipped, and ld.so.conf.d is copied as a folder.
    static const char *kFiles[] = {"passwd",       "group", "shadow",    "gshadow",  "ld.so.cache", "ld.so.conf",
                                   "ld.so.conf.d", "hosts", "localtime", "timezone", "login.defs"};
    for (const char *f : kFiles) {
        std::string host = std::string("/etc/") + f;
        struct stat st {};
        if (lstat(host.c_str(), &st) == 0)
            CopyTree(host, R(host), false);
    }
    // The appliance's name service is its files alone. This machine's modules (e.g. systemd's)
    // would be loaded into the static programs of a release build, which cannot host them.
    if (!WriteWholeFile(R("/etc/nsswitch.conf"),
                        "passwd: files\ngroup: files\nshadow: files\ngshadow: files\nhosts: files dns\n"
                        "networks: files\nprotocols: files\nservices: files\nethers: files\nrpc: files\n",
                        0644))
        Die("write /etc/nsswitch.conf");
    // Relative, so that after chroot it resolves to the root's /proc and shows the command's own
    // mounts.
    if (symlink("../proc/self/mounts", R("/etc/mtab").c_str()) != 0)
        Die("symlink /etc/mtab");
}

// Makes only the basic character devices by their usual numbers, links into /proc/self/fd, and
// /dev/shm.
void MakeDev()
{
    struct Node {
        const char *name;
        unsigned maj, min;
    };
    static const Node kNodes[] = {{"null", 1, 3},   {"zero", 1, 5},    {"full", 1, 7},
                                  {"random", 1, 8}, {"urandom", 1, 9}, {"tty", 5, 0}};
    for (const auto &n : kNodes) {
        std::string p = R(std::string("/dev/") + n.name);
        // chmod after mknod because the umask may have removed bits from 0666.
        if (mknod(p.c_str(), S_IFCHR | 0666, makedev(n.maj, n.min)) != 0 || chmod(p.c_str(), 0666) != 0)
            Die("mknod " + p);
    }
    // Absolute targets, which resolve inside the root once the command has changed root and /proc
    // is mounted.
    static const char *kLinks[][2] = {{"fd", "/proc/self/fd"},
                                      {"stdin", "/proc/self/fd/0"},
                                      {"stdout", "/proc/self/fd/1"},
                                      {"stderr", "/proc/self/fd/2"}};
    for (const auto &l : kLinks)
        if (symlink(l[1], R(std::string("/dev/") + l[0]).c_str()) != 0)
            Die("symlink /dev/" + std::string(l[0]));
    // chmod again because MakeDirs leaves an existing folder's mode and the umask may strip the
    // sticky bit.
    if (!MakeDirs(R("/dev/shm"), 01777) || chmod(R("/dev/shm").c_str(), 01777) != 0)
        Die("mkdir /dev/shm");
    // The simulated kernel attaches its flash partitions as loop devices from inside the root.
    if ((g.opt->simkernel || g.opt->loop_control) &&
        mknod(R("/dev/loop-control").c_str(), S_IFCHR | 0600, makedev(10, 237)) != 0)
        Die("mknod /dev/loop-control");
}

// The socket is bound from outside at the root's /dev/log, so programs inside log to it while the
// launcher receives.
void OpenSyslog()
{
    g.syslog_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (g.syslog_fd < 0)
        Die("socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = R("/dev/log");
    // sun_path holds at most its size including the terminating NUL, hence the check against >=.
    if (path.size() >= sizeof(addr.sun_path))
        Die("socket path too long");
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(g.syslog_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
        Die("bind " + path);
    // World-writable so that a command switched to another user can still log.
    chmod(path.c_str(), 0666);
    // A 1 MiB receive buffer lets bursts wait until the launcher's poll loop drains them.
    int big = 1 << 20;
    setsockopt(g.syslog_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    // "e" asks the C library for close-on-exec, so children never inherit the file.
    g.syslog_inside = fopen(R(std::string(kInfoDir) + "/syslog").c_str(), "we");
    if (!g.syslog_inside)
        Die("create syslog file");
    if (!g.opt->syslog_file.empty()) {
        // Opened for append, so earlier lines in that file are kept.
        g.syslog_host = fopen(g.opt->syslog_file.c_str(), "ae");
        if (!g.syslog_host)
            Die("open " + g.opt->syslog_file);
    }
}

// Order matters: namespaces first, then the scratch tmpfs that holds everything, the folders and
// /usr overlay, /etc and /dev, sysfs, the network, host binds, then syslog and host name.
void BuildBase()
{
    const Options &o = *g.opt;
    // Mount, UTS and network namespaces apply to the launcher itself; the PID namespace comes
    // later through clone, for the child only.
    if (unshare(CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWNET) != 0)
        Die("unshare (are you root?)");
    // Making every mount private keeps all mounts below from propagating back to this machine's
    // namespace.
    MountOrDie(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (mkdir(kScratch, 0755) != 0 && errno != EEXIST)
        Die(std::string("mkdir ") + kScratch);
    // Shadows this machine's /mnt in this namespace only; root, images and overlay folders all
    // live on it, so unmounting it removes them together.
    MountOrDie("approot", kScratch, "tmpfs", 0, "mode=0755");
    for (const char *d : {"/usr", "/etc", "/etc.defaults", "/run", "/var/log", "/proc", "/sys", "/dev", "/root",
                          "/home", "/mnt", kInfoDir})
        if (!MakeDirs(R(d)))
            Die(std::string("mkdir ") + d);
    for (const char *d : {"/tmp", "/var/tmp"})
        if (!MakeDirs(R(d)) || chmod(R(d).c_str(), 01777) != 0)
            Die(std::string("mkdir ") + d);
    if (o.initrd && !MakeDirs(R("/initrd")))
        Die("mkdir /initrd");
    // Writes to /usr inside land in the upper folder and this machine's /usr is left unchanged;
    // the work folder must lie on the same file system as the upper one.
    std::string upper = std::string(kScratch) + "/usr.upper", work = std::string(kScratch) + "/usr.work";
    if (!MakeDirs(upper) || !MakeDirs(work))
        Die("mkdir overlay folders");
    std::string ovl = "lowerdir=/usr,upperdir=" + upper + ",workdir=" + work;
    MountOrDie("overlay", R("/usr"), "overlay", 0, ovl.c_str());
    // Links exist only for folders this machine has under /usr, and are relative so they resolve
    // inside the root.
    for (const char *l : {"bin", "sbin", "lib", "lib64", "lib32", "libx32"}) {
        std::string host_usr = std::string("/usr/") + l;
        struct stat st {};
        if (stat(host_usr.c_str(), &st) == 0 &&
            symlink((std::string("usr/") + l).c_str(), R(std::string("/") + l).c_str()) != 0)
            Die(std::string("symlink /") + l);
    }
    if (symlink("../run", R("/var/run").c_str()) != 0 || symlink("../run/lock", R("/var/lock").c_str()) != 0)
        Die("symlink /var/run");
    CopyHostEtc();
    MakeDev();
    // sysfs mounted after the unshare shows the root's own network (/sys/class/net).
    MountOrDie("sysfs", R("/sys"), "sysfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    SetupNetwork(o);
    // Each host path appears at the same path inside; the bind then the read-only remount is done
    // in two steps for the same reason as in ReadOnlyBind.
    for (const auto &h : o.bind_host) {
        MakeMountTarget(h, R(h));
        MountOrDie(h.c_str(), R(h), nullptr, MS_BIND | MS_REC, nullptr);
        MountOrDie(nullptr, R(h), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
    }
    if (!WriteWholeFile(R(std::string(kInfoDir) + "/root"), "appliance root\n"))
        Die("write marker");
    // Needs /.approot to exist, made above.
    OpenSyslog();
    // Affects only the new UTS namespace, not this machine's name.
    if (sethostname(o.hostname.c_str(), o.hostname.size()) != 0)
        Die("sethostname");
}

// Applies one fixture step; a and b are root paths unless noted per kind, and any failure stops
// the launcher.
void ApplyAction(const Action &act)
{
    const std::string &k = act.kind;
    Say(k + " " + act.a + (act.b.empty() ? "" : "=" + act.b));
    if (k == "dir") {
        // The mode is changed only when one is given after '='.
        if (!MakeDirs(R(act.a)) || (!act.b.empty() && chmod(R(act.a).c_str(), ParseMode(act.b, 0755)) != 0))
            Die("mkdir " + act.a);
    } else if (k == "file" || k == "touch") {
        // "touch" is "file" with empty content: an existing file is truncated.
        if (!MakeDirs(Parent(R(act.a))) || !WriteWholeFile(R(act.a), act.b))
            Die("write " + act.a);
    } else if (k == "copy") {
        // The source a is a path on this machine, only the destination b is inside the root.
        if (!MakeDirs(Parent(R(act.b))) || !CopyTree(act.a, R(act.b), false))
            Die("copy " + act.a);
    } else if (k == "symlink") {
        // The target text is stored verbatim and resolves inside the root at run time.
        if (!MakeDirs(Parent(R(act.a))) || symlink(act.b.c_str(), R(act.a).c_str()) != 0)
            Die("symlink " + act.a);
    } else if (k == "chmod") {
        if (chmod(R(act.a).c_str(), ParseMode(act.b, 0644)) != 0)
            Die("chmod " + act.a);
    } else if (k == "chown") {
        // Takes numeric "UID[:GID]"; "1000" alone gives 1000:1000. lchown changes a link itself
        // rather than its target.
        auto colon = act.b.find(':');
        uid_t uid = static_cast<uid_t>(strtoul(act.b.c_str(), nullptr, 10));
        gid_t gid = colon == std::string::npos ? static_cast<gid_t>(uid)
                                               : static_cast<gid_t>(strtoul(act.b.c_str() + colon + 1, nullptr, 10));
        if (lchown(R(act.a).c_str(), uid, gid) != 0)
            Die("chown " + act.a);
    } else if (k == "rm") {
        // "--" keeps a path starting with '-' from being read as an option.
        if (RunProgram({"/bin/rm", "-rf", "--", R(act.a)}) != 0)
            Die("rm " + act.a);
    } else if (k == "fake") {
        std::string src = act.a[0] == '/' ? act.a : g.opt->fakes_dir + "/" + act.a;
        std::string dst = act.b;
        if (dst.empty()) {
            // Over the program of that name where the root has one, else in /usr/bin.
            std::string name = act.a.substr(act.a.find_last_of('/') + 1);
            dst = "/usr/bin/" + name;
            // /usr/bin is checked last, so it wins when both folders hold the name.
            for (const char *dir : {"/usr/sbin/", "/usr/bin/"})
                if (access(R(dir + name).c_str(), F_OK) == 0)
                    dst = dir + name;
        }
        // A regular program the fake replaces stays reachable for the fake itself
        // under /.approot/real/NAME (e.g. fakes/cksum hands the file to it).
        const std::string real = std::string(kInfoDir) + "/real/" + dst.substr(dst.find_last_of('/') + 1);
        struct stat kept {};
        // Only the first fake over a name keeps the program; once /.approot/real/NAME exists it is
        // not overwritten.
        if (lstat(R(dst).c_str(), &kept) == 0 && S_ISREG(kept.st_mode) && access(R(real).c_str(), F_OK) != 0 &&
            (!MakeDirs(Parent(R(real))) || !CopyTree(R(dst), R(real), false)))
            Die("keep " + dst + " as " + real);
        // A link there (/sbin/reboot -> /bin/systemctl) is replaced, never written through: its
        // absolute target would name this machine's file, not the root's.
        struct stat st {};
        if (lstat(R(dst).c_str(), &st) == 0 && S_ISLNK(st.st_mode) && unlink(R(dst).c_str()) != 0)
            Die("remove link " + dst);
        // Always 0755, whatever mode the fake's source file has.
        if (!MakeDirs(Parent(R(dst))) || !CopyTree(src, R(dst), false) || chmod(R(dst).c_str(), 0755) != 0)
            Die("install fake " + src + " at " + dst);
    } else if (k == "tmpfs") {
        if (!MakeDirs(R(act.a)))
            Die("mkdir " + act.a);
        // The size text is passed verbatim, e.g. "16m".
        std::string data = "size=" + act.b + ",mode=0755";
        MountOrDie("tmpfs", R(act.a), "tmpfs", 0, data.c_str());
    } else if (k == "disk") {
        MakeDisk(act.a, act.b);
    } else if (k == "mount") {
        MountDisk(act.a, act.b);
    } else if (k == "bind") {
        // Both paths are inside the root: a is the source, b the target; the bind stays writable
        // and does not include mounts below a.
        MakeMountTarget(R(act.a), R(act.b));
        MountOrDie(R(act.a).c_str(), R(act.b), nullptr, MS_BIND, nullptr);
    } else if (k == "ro") {
        // Remounts an existing root path read-only in place.
        ReadOnlyBind(R(act.a));
    } else {
        Die("unknown fixture " + k);
    }
}

// ---- /proc, the kernel entries, the command ----

void SetupProc()
{
    // Runs in init, inside the new PID namespace, so this /proc shows only the root's processes.
    MountOrDie("proc", R("/proc"), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    // The processor description of the appliance, when a case gives one.
    if (!g.opt->cpuinfo.empty())
        MountOrDie(R(g.opt->cpuinfo).c_str(), R("/proc/cpuinfo"), nullptr, MS_BIND, nullptr);
    // A snapshot of the real entries, so that the library and tools find what they read;
    // the appliance's own entries are added on top.
    std::map<std::string, std::string> entries;
    // Reads the real entries before the tmpfs below hides them; unreadable or write-only entries
    // are skipped.
    for (const char *sub : {"", "random/"}) {
        std::string dir = std::string("/proc/sys/kernel/") + sub;
        DIR *d = opendir(dir.c_str());
        if (!d)
            continue;
        while (dirent *e = readdir(d)) {
            if (e->d_type != DT_REG)
                continue;
            std::ifstream in(dir + e->d_name);
            std::stringstream ss;
            if (in && (ss << in.rdbuf()))
                entries[std::string(sub) + e->d_name] = ss.str();
        }
        closedir(d);
    }
    // The root's host name replaces the real one.
    entries["hostname"] = g.opt->hostname + "\n";
    // The tmpfs shadows the real entries, so writes by the command never reach this machine's
    // kernel.
    MountOrDie("kernel", R("/proc/sys/kernel"), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=1m,mode=0755");
    MakeDirs(R("/proc/sys/kernel/random"));
    // Errors in the snapshot are ignored; --kernel entries come after, overwrite it, and must
    // succeed.
    for (const auto &[name, value] : entries)
        WriteWholeFile(R("/proc/sys/kernel/" + name), value);
    for (const auto &[name, value] : g.opt->kernel)
        if (!WriteWholeFile(R("/proc/sys/kernel/" + name), value))
            Die("write /proc/sys/kernel/" + name);
}

// Called after chroot, so it searches the root. A name with a slash is used as is; an unfound name
// is returned unchanged for execvp to report.
std::string FindProgram(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return name;
    for (const char *dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        std::string p = std::string(dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return name;
}

// Reads the ELF header: class byte 1 means 32-bit, and bytes 18 and 19 hold the machine as
// little-endian 40. Unreadable or short files give false; ARM builds always give false.
bool IsForeignArm(const std::string &path)
{
#if defined(__arm__)
    (void)path;
    return false;
#else
    unsigned char hdr[20] = {};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = read(fd, hdr, sizeof(hdr)) == static_cast<ssize_t>(sizeof(hdr));
    close(fd);
    return ok && memcmp(hdr, "\177ELF", 4) == 0 && hdr[4] == 1 /* 32-bit */ && hdr[18] == 40 /* EM_ARM */ &&
           hdr[19] == 0;
#endif
}

[[noreturn]] void ExecCommand()
{
    const Options &o = *g.opt;
    // chroot before chdir, so the working folder is taken inside the root.
    if (chroot(kRoot) != 0 || chdir(o.cwd.c_str()) != 0)
        Die("chroot/chdir " + o.cwd);
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    setenv("HOME", "/root", 1);
    // A TMPDIR from outside may name a folder the root lacks.
    unsetenv("TMPDIR");
    if (o.user) {
        // Groups and group id before user id, since dropping root first would forbid the later
        // changes.
        if (setgroups(0, nullptr) != 0 || setresgid(o.user->second, o.user->second, o.user->second) != 0 ||
            setresuid(o.user->first, o.user->first, o.user->first) != 0)
            Die("switch to the given user");
    }
    BeforeExec(o);
    std::vector<std::string> command = o.command;
    std::string path = FindProgram(command[0]);
    if (IsForeignArm(path)) {
        // A 32-bit ARM program on another machine: run it under the emulator,
        // keeping its argv[0].
        command.erase(command.begin());
        // E.g. {"prog", "x"} found at "/usr/bin/prog" becomes {"/usr/bin/qemu-arm", "-0", "prog",
        // "/usr/bin/prog", "x"}.
        command.insert(command.begin(), {"/usr/bin/qemu-arm", "-0", o.command[0], path});
    }
    if (o.simkernel) {
        // The simulated kernel's supervisor runs the command under its filter.
#ifdef APPROOT_SIMKERNEL
        std::vector<std::string> sk = {APPROOT_SIMKERNEL};
        std::istringstream words(*o.simkernel);
        for (std::string w; words >> w;)
            sk.push_back(w);
        sk.push_back("--");
        // Options split on whitespace: "-v -q" gives {supervisor, "-v", "-q", "--", command...}.
        command.insert(command.begin(), sk.begin(), sk.end());
#else
        Die("--simkernel: the simulated kernel needs a build for this machine");
#endif
    }
    std::vector<char *> argv;
    for (const auto &a : command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // With no slash in argv[0], execvp searches the PATH set above.
    execvp(argv[0], argv.data());
    fprintf(stderr, "approot: cannot run %s: %s\n", argv[0], strerror(errno));
    // 127, as shells use for a command that cannot run.
    _exit(127);
}

// PID 1 of the root's PID namespace: mounts /proc, starts the command, reaps
// everything, and ends with the command's status (all else dies with it).
[[noreturn]] void RunInit()
{
    // If the launcher dies, init is killed, and with PID 1 gone the kernel kills the whole
    // namespace.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    SetupProc();
    pid_t cmd = fork();
    if (cmd < 0)
        Die("fork");
    if (cmd == 0) {
        // The command's process must not keep the launcher's receiving socket.
        close(g.syslog_fd);
        ExecCommand();
    }
    int status = 0;
    for (;;) {
        int st = 0;
        // Orphans in the namespace are reparented to init, so it reaps any child until the command
        // itself ends.
        pid_t p = waitpid(-1, &st, 0);
        if (p < 0) {
            if (errno == EINTR)
                continue;
            // ECHILD or another error ends the wait.
            break;
        }
        if (p == cmd) {
            status = st;
            break;
        }
    }
    if (WIFEXITED(status))
        _exit(WEXITSTATUS(status));
    // A signal becomes 128 + its number, e.g. SIGKILL gives 137.
    _exit(128 + WTERMSIG(status));
}

// ---- syslog lines ----

const char *FacilityName(int f)
{
    // Standard syslog facility numbers 0 to 11; 16 to 23 are local0 to local7, others print as
    // "facN".
    static const char *kNames[] = {"kern", "user", "mail", "daemon", "auth",     "syslog",
                                   "lpr",  "news", "uucp", "cron",   "authpriv", "ftp"};
    if (f >= 0 && f < 12)
        return kNames[f];
    // The returned text stays valid only until the next call on the same thread.
    static thread_local char buf[16];
    if (f >= 16 && f <= 23) {
        snprintf(buf, sizeof(buf), "local%d", f - 16);
        return buf;
    }
    snprintf(buf, sizeof(buf), "fac%d", f);
    return buf;
}

const char *SeverityName(int s)
{
    static const char *kNames[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    return kNames[s & 7];
}

// "<PRI>Mmm dd hh:mm:ss ident[pid]: text" becomes "facility.severity<TAB>ident<TAB>text".
void HandleDatagram(const char *data, size_t len)
{
    std::string msg(data, len);
    // 13 is user.notice (1 << 3 | 5), used when the datagram has no priority.
    int pri = 13;
    size_t pos = 0;
    if (msg.size() > 2 && msg[0] == '<') {
        auto gt = msg.find('>');
        // '>' before index 5 allows up to three digits, as in "<191>".
        if (gt != std::string::npos && gt < 5) {
            pri = atoi(msg.c_str() + 1);
            pos = gt + 1;
        }
    }
    // Checks the 16-character "Mmm dd hh:mm:ss " stamp by its fixed spaces and colons: "<30>Jan  5
    // 10:00:00 foo[12]: hi" yields "daemon.info\tfoo\thi".
    if (msg.size() >= pos + 16 && msg[pos + 3] == ' ' && msg[pos + 6] == ' ' && msg[pos + 9] == ':' &&
        msg[pos + 12] == ':' && msg[pos + 15] == ' ')
        pos += 16;
    std::string rest = msg.substr(pos), ident, text = rest;
    auto colon = rest.find(": ");
    // An ident is taken only when no space precedes ": "; otherwise the ident is empty and the
    // whole rest is text.
    if (colon != std::string::npos && rest.substr(0, colon).find(' ') == std::string::npos) {
        ident = rest.substr(0, colon);
        text = rest.substr(colon + 2);
        auto br = ident.find('[');
        if (br != std::string::npos)
            ident.resize(br);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    std::string flat;
    // Inner newlines are escaped so each message stays one line.
    for (char c : text) {
        if (c == '\n')
            flat += "\\n";
        else
            flat += c;
    }
    std::string line =
        std::string(FacilityName(pri >> 3)) + "." + SeverityName(pri & 7) + "\t" + ident + "\t" + flat + "\n";
    for (FILE *f : {g.syslog_inside, g.syslog_host}) {
        if (f) {
            fputs(line.c_str(), f);
            // Flushed per line so the files are complete whenever read.
            fflush(f);
        }
    }
}

// Reads without blocking until the socket is empty; a datagram longer than 64 KiB is truncated by
// recv.
void DrainSyslog()
{
    static char buf[65536];
    for (;;) {
        ssize_t n = recv(g.syslog_fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        HandleDatagram(buf, static_cast<size_t>(n));
    }
}

// A pidfd lets poll wake both on log datagrams and on init's exit.
int WaitForInit(pid_t init)
{
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, init, 0));
    for (;;) {
        pollfd fds[2] = {{g.syslog_fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
        int n = poll(fds, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 50);
        if (n < 0 && errno != EINTR)
            Die("poll");
        if (n > 0 && (fds[0].revents & POLLIN))
            DrainSyslog();
        int st = 0;
        // With a pidfd, waitpid blocks only once the pidfd reports the exit; otherwise it just
        // checks.
        pid_t p = waitpid(init, &st, pidfd >= 0 && !(fds[1].revents & POLLIN) ? WNOHANG : 0);
        if (p == init) {
            // Picks up messages sent just before the exit.
            DrainSyslog();
            if (pidfd >= 0)
                close(pidfd);
            if (WIFEXITED(st))
                return WEXITSTATUS(st);
            return 128 + WTERMSIG(st);
        }
    }
}

// ---- results and teardown ----

void CollectOut()
{
    const Options &o = *g.opt;
    if (o.out_dir.empty())
        return;
    std::vector<std::string> paths = {"/tmp", "/var/log", "/run", "/etc", "/etc.defaults", kInfoDir};
    paths.insert(paths.end(), o.keep.begin(), o.keep.end());
    for (const auto &p : paths) {
        struct stat st {};
        if (lstat(R(p).c_str(), &st) != 0)
            continue;
        std::string dst = o.out_dir + p;
        if (!MakeDirs(Parent(dst)) || !CopyTree(R(p), dst, false))
            fprintf(stderr, "approot: could not collect %s\n", p.c_str());
    }
}

// mountinfo writes space, tab, newline and backslash as backslash plus three octal digits: "\040"
// becomes a space.
std::string Unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() + 1 && isdigit(static_cast<unsigned char>(s[i + 1]))) {
            out += static_cast<char>(strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The mount point is the fifth field; the "/mnt/" prefix test matches "/mnt/root" but not "/mntx".
std::vector<std::string> ScratchMounts()
{
    std::vector<std::string> result;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    const std::string scratch = kScratch;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string id, parent, devno, root, point;
        ls >> id >> parent >> devno >> root >> point;
        point = Unescape(point);
        if (point == scratch || point.rfind(scratch + "/", 0) == 0)
            result.push_back(point);
    }
    return result;
}

void Teardown()
{
    if (g.syslog_inside)
        fclose(g.syslog_inside);
    if (g.syslog_host)
        fclose(g.syslog_host);
    close(g.syslog_fd);
    // Innermost first; repeat while something still goes away.
    for (int pass = 0; pass < 8; ++pass) {
        auto mounts = ScratchMounts();
        if (mounts.empty())
            break;
        // Longest paths first, so mounts inside others go before their parents.
        std::sort(mounts.begin(), mounts.end(),
                  [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
        for (const auto &m : mounts)
            umount2(m.c_str(), pass < 6 ? 0 : MNT_DETACH);
    }
    DetachLoops();
    if (!ScratchMounts().empty())
        fprintf(stderr, "approot: warning: mounts left behind in the private namespace\n");
}

}  // namespace

// Exits at once with 125, without teardown or flushing stdio buffers.
[[noreturn]] void Die(const std::string &what)
{
    fprintf(stderr, "approot: %s: %s\n", what.c_str(), strerror(errno));
    _exit(125);
}

// Existing folder gives true, an existing non-folder false. Parents are made first with 0755; mode
// applies only to the last part and is subject to the umask.
bool MakeDirs(const std::string &path, mode_t mode)
{
    if (path.empty())
        return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (!MakeDirs(Parent(path), 0755))
        return false;
    return mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// Mode applies only when the file is created; an existing file keeps its mode. Short writes are
// continued.
bool WriteWholeFile(const std::string &path, const std::string &content, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0;
}

// Copies a link, folder, special file or regular file with owner and mode; a folder's entries are
// all attempted even after one fails.
bool CopyTree(const std::string &from, const std::string &to, bool special_files)
{
    // Host folders bound into the root (the build folder, which may itself lie under
    // /tmp) are not the root's own files: never copied out, never recursed into.
    if (g.opt)
        for (const auto &h : g.opt->bind_host)
            if (from == R(h))
                return true;
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        // A link's st_size is its target length; the margin covers a target that changed
        // meanwhile.
        std::vector<char> target(static_cast<size_t>(st.st_size) + 1 + 4096);
        ssize_t n = readlink(from.c_str(), target.data(), target.size() - 1);
        if (n < 0)
            return false;
        target[static_cast<size_t>(n)] = 0;
        // Any existing entry is removed so symlink does not fail with EEXIST.
        unlink(to.c_str());
        if (symlink(target.data(), to.c_str()) != 0)
            return false;
        lchown(to.c_str(), st.st_uid, st.st_gid);  // ownership of a link is best effort
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        // An existing folder is merged into.
        if (mkdir(to.c_str(), st.st_mode & 07777) != 0 && errno != EEXIST)
            return false;
        bool ok = true;
        if (DIR *d = opendir(from.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == "..")
                    continue;
                ok = CopyTree(from + "/" + n, to + "/" + n, special_files) && ok;
            }
            closedir(d);
        } else {
            ok = false;
        }
        // Mode is set after the entries, so a read-only source folder still gets filled.
        chmod(to.c_str(), st.st_mode & 07777);
        lchown(to.c_str(), st.st_uid, st.st_gid);
        return ok;
    }
    if (!S_ISREG(st.st_mode)) {
        // Devices, fifos and sockets are skipped and count as success unless special_files is set.
        if (!special_files)
            return true;
        return mknod(to.c_str(), st.st_mode, st.st_rdev) == 0;
    }
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        // A short write counts as failure.
        if (write(out, buf, static_cast<size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    close(in);
    // Owner before mode, so that set-id bits survive; failing either only loses metadata.
    if (fchown(out, st.st_uid, st.st_gid) != 0 || fchmod(out, st.st_mode & 07777) != 0)
        fprintf(stderr, "approot: could not keep owner or mode of %s\n", to.c_str());
    return close(out) == 0 && ok;
}

// fork and execv, with no PATH search, so argv[0] must be a full path; stdin and stdout go to
// /dev/null, stderr stays. Returns the exit status, or -1 on fork or wait failure or a signal; a
// failed exec gives 127.
int RunProgram(const std::vector<std::string> &argv)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Builds the root, applies the actions in order, runs init in a new PID namespace, then collects
// results and tears down.
int Launch(const Options &opt)
{
    g.opt = &opt;
    BuildBase();
    for (const auto &act : opt.actions)
        ApplyAction(act);
    // Flushes stdio so buffered output is not duplicated in the forked children.
    fflush(nullptr);
    // A command may hand the terminal on stdin to a process group of its own (an
    // interactive shell under simkernel); our group cannot be named inside the new
    // PID namespace, so the terminal is taken back here when the command ends.
    const pid_t foreground = isatty(STDIN_FILENO) ? tcgetpgrp(STDIN_FILENO) : -1;
    // Only the child enters the new PID namespace (a fork-like clone), so that
    // the launcher itself stays where it is.
    pid_t init = static_cast<pid_t>(syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
    if (init < 0)
        Die("clone with a new PID namespace");
    if (init == 0)
        RunInit();
    int status = WaitForInit(init);
    // Only when the launcher's group held the terminal at start and the command gave it to another
    // group.
    if (foreground > 0 && foreground == getpgrp() && tcgetpgrp(STDIN_FILENO) != foreground) {
        // The launcher is now a background group, so tcsetpgrp would raise SIGTTOU and stop it
        // unless that signal is blocked.
        sigset_t ttou, old;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, &old);
        tcsetpgrp(STDIN_FILENO, foreground);
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    CollectOut();
    Teardown();
    return status;
}

}  // namespace approot
