/*
 * Gives a test body a private root. RunInSimRoot forks a child, and the child unshares its mount
 * and IPC namespaces, mounts a tmpfs at /mnt, builds the tree there and boots the SimKernel. It
 * then mounts a /dev of its own, holding device nodes, a pseudo-terminal bound over ttyS1 and a
 * datagram socket at log. Finally it chroots and runs the body. The kernel's serving thread is
 * started before the seccomp filter is installed and gets the filter's listener fd through a
 * promise. SimEnv gives the body the kernel, the UART master, the collected log messages and any
 * loop devices it attaches.
 */
#include "sim_root.h"

#include <cerrno>
#include <dirent.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace simk {

std::string SimEnv::ReadUart(int timeout_ms)
{
    std::string out;
    // The first wait uses timeout_ms; after data has arrived each later wait is 20 ms, so the call
    // returns soon after the writer pauses.
    pollfd p{uart_, POLLIN, 0};
    int wait = timeout_ms;
    while (poll(&p, 1, wait) > 0 && (p.revents & POLLIN)) {
        char buf[256];
        ssize_t n = read(uart_, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
        wait = 20;
    }
    return out;
}

const std::vector<std::string> &SimEnv::Logs()
{
    char buf[2048];
    ssize_t n;
    // Drains every datagram already queued without blocking. Each datagram is kept as one message,
    // across calls, so the list holds every message so far.
    while ((n = recv(log_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        logs_.emplace_back(buf, static_cast<size_t>(n));
    }
    return logs_;
}

bool SimEnv::Logged(const std::string &text)
{
    for (const std::string &l : Logs()) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

namespace {

// errno must still hold the failing call's error when this runs. 77 is the status that marks a
// root that could not be set up.
int Fail(const std::string &what)
{
    fprintf(stderr, "sim root: %s: %s\n", what.c_str(), strerror(errno));
    return 77;
}

bool Bind(const std::string &from, const std::string &to, bool read_only)
{
    // Creates each parent folder and the target itself, ignoring errors such as existing folders;
    // a folder that is really missing shows up as a failed mount.
    for (size_t i = 1; i <= to.size(); ++i) {
        if (i == to.size() || to[i] == '/') {
            mkdir(to.substr(0, i).c_str(), 0755);
        }
    }
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        return false;
    }
    // A bind mount ignores MS_RDONLY on its first mount, so read-only needs this second remount.
    return !read_only || mount(nullptr, to.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_REC, nullptr) == 0;
}

bool WriteFile(const std::string &path, const std::string &content, unsigned mode)
{
    std::string dir = path.substr(0, path.rfind('/'));
    std::string sofar;
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            mkdir(dir.substr(0, i).c_str(), 0755);
        }
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    // A short write counts as a failure. fchmod sets the full mode, which the umask may have
    // narrowed at open.
    bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    fchmod(fd, mode);
    close(fd);
    return ok;
}

std::string ReadHostFile(const std::string &path)
{
    std::string s;
    // A file that cannot be opened gives an empty string, not an error.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[65536];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) {
        s.append(buf, static_cast<size_t>(n));
    }
    if (fd >= 0) {
        close(fd);
    }
    return s;
}

// The root tree at dir: this machine's system, fresh scratch folders, and root.files.
int BuildTree(const std::string &dir, const RootFiles &files, const std::string &cwd)
{
    for (const char *d : {"/usr", "/etc"}) {
        if (!Bind(d, dir + d, true)) {
            return Fail(std::string("bind ") + d);
        }
    }
    for (const char *d : {"/proc", "/sys"}) {
        if (!Bind(d, dir + d, false)) {
            return Fail(std::string("bind ") + d);
        }
    }
    for (const char *link : {"bin", "lib", "lib32", "lib64"}) {
        char target[256];
        // Only names that are symlinks on this machine (readlink fails otherwise) get a matching
        // link in the root.
        ssize_t n = readlink((std::string("/") + link).c_str(), target, sizeof target - 1);
        if (n > 0) {
            target[n] = 0;
            symlink(target, (dir + "/" + link).c_str());
        }
    }
    // /sbin: links into /usr/sbin, so that fakes can stand beside the real tools.
    mkdir((dir + "/sbin").c_str(), 0755);
    if (DIR *d = opendir("/usr/sbin")) {
        while (dirent *e = readdir(d)) {
            // Skips ".", ".." and hidden names.
            if (e->d_name[0] != '.') {
                symlink((std::string("/usr/sbin/") + e->d_name).c_str(), (dir + "/sbin/" + e->d_name).c_str());
            }
        }
        closedir(d);
    }
    for (const char *d : {"/tmp", "/run", "/var", "/var/log", "/boot", "/etc.defaults", "/dev", "/root"}) {
        mkdir((dir + d).c_str(), 0755);
    }
    chmod((dir + "/tmp").c_str(), 01777);
    // The test's own tree (its working directory and build products), read-only. When the
    // checkout lies in a folder the root has fresh (/tmp/ci/...), only that checkout is bound.
    std::string top = cwd.substr(0, cwd.find('/', 1));
    for (const char *fresh : {"/tmp", "/run", "/var", "/root", "/boot", "/mnt"}) {
        if (top == fresh) {
            top = cwd.substr(0, cwd.find('/', top.size() + 1));
        }
    }
    if (top.size() > 1 && top != "/usr" && top != "/etc") {
        if (!Bind(top, dir + top, true)) {
            return Fail("bind " + top);
        }
    }
    for (const auto &f : files.files) {
        if (!WriteFile(dir + f.path, f.content, f.mode)) {
            return Fail("create " + f.path);
        }
    }
    for (const auto &p : files.programs) {
        const std::string at = dir + p.second;
        // The old name is unlinked first so that an existing link, such as one made in /sbin, is
        // replaced by a file instead of having its read-only target written through.
        unlink(at.c_str());
        if (!WriteFile(at, ReadHostFile(p.first), 0755)) {
            return Fail("copy " + p.first);
        }
    }
    return 0;
}

int ChildMain(Config cfg, const std::function<bool(SimEnv &)> &body, const RootFiles &files)
{
    // Drops any syslog connection taken over from the parent so that later logging connects anew.
    closelog();
    char cwd_buf[4096];
    const std::string cwd = getcwd(cwd_buf, sizeof cwd_buf) != nullptr ? cwd_buf : "/";
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) {
        return Fail("unshare");
    }
    // Recursive private propagation keeps the mounts made below from reaching the host's
    // namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Fail("make / private");
    }
    // Everything of the root lives on a tmpfs that only this namespace sees.
    if (mount("simroot", "/mnt", "tmpfs", 0, "mode=755") != 0) {
        return Fail("tmpfs for the root");
    }
    const std::string root = "/mnt/root";
    mkdir(root.c_str(), 0755);
    if (int rc = BuildTree(root, files, cwd)) {
        return rc;
    }
    if (cfg.image.empty()) {
        cfg.image = root + "/tmp/flash.img";
        std::string err;
        if (!BuildFlashImage(cfg.image, cfg.layout, &err)) {
            fprintf(stderr, "sim root: %s\n", err.c_str());
            return 77;
        }
    }
    SimKernel kernel(cfg);
    std::string err;
    if (!kernel.Start(&err)) {
        fprintf(stderr, "sim root: %s\n", err.c_str());
        return 77;
    }
    // The board controller's serial port: a pseudo-terminal whose slave is bound over /dev/ttyS1.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return Fail("pseudo-terminal");
    }
    std::string slave = ptsname(master);
    int keep_slave = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // no hang-up between users
    if (keep_slave < 0) {
        return Fail("open pty slave");
    }
    const std::string dev = root + "/dev";
    // /dev gets its own tmpfs over the tree's /dev, so the nodes, the ttyS1 bind and the log
    // socket live only there.
    if (mount("simdev", dev.c_str(), "tmpfs", 0, "mode=755") != 0) {
        return Fail("tmpfs for /dev");
    }
    const struct {
        const char *name;
        unsigned major, minor;
    } nodes[] = {{"null", 1, 3},    {"zero", 1, 5},    {"full", 1, 7},
                 {"random", 1, 8},  {"urandom", 1, 9}, {"loop-control", 10, 237}};
    for (const auto &n : nodes) {
        if (mknod((dev + "/" + n.name).c_str(), S_IFCHR | 0666, makedev(n.major, n.minor)) != 0) {
            return Fail("mknod");
        }
    }
    WriteFile(dev + "/.simroot", "", 0644);
    // A bind mount needs an existing file as its target.
    WriteFile(dev + "/ttyS1", "", 0600);
    if (mount(slave.c_str(), (dev + "/ttyS1").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return Fail("bind ttyS1");
    }
    int log_sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The socket is bound at its path outside the root, before chroot; inside the root that path
    // is /dev/log.
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/log", dev.c_str());
    if (log_sock < 0 || bind(log_sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        return Fail("/dev/log");
    }
    if (!kernel.Populate(dev, &err)) {
        fprintf(stderr, "sim root: %s\n", err.c_str());
        return 77;
    }
    // chdir to the same cwd works because the test's tree is bound at the same path inside the
    // root.
    if (mount("simtmp", (root + "/run").c_str(), "tmpfs", 0, "mode=755") != 0 || chroot(root.c_str()) != 0 ||
        chdir(cwd.c_str()) != 0) {
        return Fail("enter the root");
    }
    // The serving thread first, outside the filter; then the filter on this thread.
    std::promise<int> listener;
    // The serving thread waits on this future for the listener fd; it gets -1 when the body runs
    // unsupervised or the filter could not be installed.
    kernel.ServeFuture(listener.get_future().share());
    int fd = files.supervise ? InstallFilter(kernel.NeedsOpenTrap(), kernel.NeedsWriteTrap()) : -1;
    listener.set_value(fd);
    if (files.supervise && fd < 0) {
        // The kernel is stopped on this path as well, just as after the body.
        kernel.Stop();
        return Fail("seccomp filter");
    }
    SimEnv env(kernel, master, log_sock);
    bool ok = body(env);
    kernel.Stop();
    close(keep_slave);
    return ok ? 0 : 1;
}

}  // namespace

// Each loop device is detached and its descriptor closed when the environment ends.
SimEnv::~SimEnv()
{
    for (int fd : loops_) {
        ioctl(fd, LOOP_CLR_FD, 0);
        close(fd);
    }
}

bool SimEnv::AttachBlockDevice(const std::string &file, const std::string &name)
{
    int backing = open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st;
    if (backing < 0 || fstat(backing, &st) != 0) {
        return false;
    }
    int loop = -1;
    dev_t rdev = 0;
    std::string err;
    // The whole file is attached, from offset 0 through its current size.
    bool ok = AttachLoopDevice(backing, 0, static_cast<uint64_t>(st.st_size), &loop, &rdev, &err);
    close(backing);
    if (!ok) {
        fprintf(stderr, "sim root: %s\n", err.c_str());
        return false;
    }
    loops_.push_back(loop);  // held until the root ends; autoclear releases the device then
    const std::string path = "/dev/" + name;
    // Any old node of that name is removed so the name can be reused for the loop device's number.
    unlink(path.c_str());
    return mknod(path.c_str(), S_IFBLK | 0600, rdev) == 0;
}

int RunInSimRoot(Config cfg, const std::function<bool(SimEnv &)> &body, const RootFiles &files)
{
    // Flushes stdio first; otherwise output still buffered would be written twice, once by each
    // process.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        return Fail("fork");
    }
    if (pid == 0) {
        int rc = ChildMain(std::move(cfg), body, files);
        fflush(nullptr);
        // _exit skips the atexit handlers and static destructors of the state the child took over
        // from its parent.
        _exit(rc);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    fprintf(stderr, "sim root: child ended by signal %d\n", WTERMSIG(status));
    // A child killed by a signal gives 128 plus the signal number, as a shell reports it.
    return 128 + WTERMSIG(status);
}

}  // namespace simk
