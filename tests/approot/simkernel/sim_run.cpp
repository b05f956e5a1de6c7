#include "sim_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "approot_fixture.h"

namespace simk {

std::string SimEnv::ReadUart(int timeout_ms)
{
    std::string out;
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
    const std::vector<approot::SyslogLine> lines = approot::Syslog();
    logs_.clear();
    for (size_t i = log_start_; i < lines.size(); ++i) {
        logs_.push_back(lines[i].ident + ": " + lines[i].text);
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

int Fail(const std::string &what)
{
    fprintf(stderr, "sim kernel: %s: %s\n", what.c_str(), strerror(errno));
    return 77;
}

int ChildMain(Config cfg, const std::function<bool(SimEnv &)> &body, const RunOptions &opt)
{
    closelog();
    if (!approot::InRoot()) {
        fprintf(stderr, "sim kernel: not inside an appliance root (vant_add_approot_gtest)\n");
        return 77;
    }
    // The pseudo-terminal's bind stays in this child (the launcher made every mount of the root
    // private); the body's IPC objects too.
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) {
        return Fail("unshare");
    }
    const size_t log_start = approot::Syslog().size();
    std::string err;
    if (cfg.image.empty()) {
        cfg.image = "/tmp/flash.img";
        if (!BuildFlashImage(cfg.image, cfg.layout, &err)) {
            fprintf(stderr, "sim kernel: %s\n", err.c_str());
            return 77;
        }
    }
    SimKernel kernel(cfg);
    if (!kernel.Start(&err)) {
        fprintf(stderr, "sim kernel: %s\n", err.c_str());
        return 77;
    }
    if (!kernel.BootNote().empty()) {
        fprintf(stderr, "sim kernel: %s\n", kernel.BootNote().c_str());
    }
    // The board controller's serial port: a pseudo-terminal whose slave is bound over /dev/ttyS1.
    // Its terminals come from a devpts instance of this child's own.
    if ((mkdir("/dev/pts", 0755) != 0 && errno != EEXIST) ||
        mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0) {
        return Fail("devpts on /dev/pts");
    }
    int master = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return Fail("pseudo-terminal");
    }
    std::string slave = ptsname(master);
    int keep_slave = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // no hang-up between users
    if (keep_slave < 0) {
        return Fail("open pty slave");
    }
    int target = open("/dev/ttyS1", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (target < 0) {
        return Fail("create /dev/ttyS1");
    }
    close(target);
    if (mount(slave.c_str(), "/dev/ttyS1", nullptr, MS_BIND, nullptr) != 0) {
        return Fail("bind ttyS1");
    }
    if (!kernel.Populate("/dev", &err)) {
        fprintf(stderr, "sim kernel: %s\n", err.c_str());
        return 77;
    }
    // The body runs under the filter in a process of its own; this process is its supervisor and
    // answers the body's calls on the kernel. A thread under the filter must never share a
    // process with the supervisor: its trapped fork holds malloc's locks, which the supervisor's
    // allocations would wait for.
    int ctl[2], lsock[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ctl) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lsock) != 0) {
        return Fail("socketpair");
    }
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        return Fail("fork");
    }
    if (child == 0) {
        close(ctl[0]);
        close(lsock[0]);
        kernel.UseRemote(ctl[1]);
        if (opt.supervise) {
            const int fd = InstallFilter(kernel.FilterTraps());
            if (fd < 0 || !SendFd(lsock[1], fd)) {
                Fail("seccomp filter");
                fflush(nullptr);
                _exit(77);
            }
            close(fd);
        }
        close(lsock[1]);
        bool ok = false;
        {
            SimEnv env(kernel, master, log_start);
            ok = body(env);
        }
        fflush(nullptr);
        _exit(ok ? 0 : 1);
    }
    close(ctl[1]);
    close(lsock[1]);
    if (opt.supervise) {
        const int fd = ReceiveFd(lsock[0]);
        if (fd >= 0) {
            kernel.Serve(fd);
        }
    }
    close(lsock[0]);
    kernel.ServeRemote(ctl[0], child);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    kernel.Stop();
    close(ctl[0]);
    close(keep_slave);
    if (WIFSIGNALED(status)) {
        fprintf(stderr, "sim kernel: the body's process ended by signal %d\n", WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

}  // namespace

SimEnv::~SimEnv()
{
    // The root's /dev outlives the run, and a released loop device is soon another test's: a node
    // left behind would hand a later run (one that expects no such device) that test's disk.
    for (const std::string &node : nodes_) {
        unlink(node.c_str());
    }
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
    bool ok = AttachLoopDevice(backing, 0, static_cast<uint64_t>(st.st_size), &loop, &rdev, &err);
    close(backing);
    if (!ok) {
        fprintf(stderr, "sim kernel: %s\n", err.c_str());
        return false;
    }
    loops_.push_back(loop);  // held until the run ends; autoclear releases the device then
    const std::string path = "/dev/" + name;
    unlink(path.c_str());
    if (mknod(path.c_str(), S_IFBLK | 0600, rdev) != 0) {
        return false;
    }
    nodes_.push_back(path);
    return true;
}

int RunUnderSimKernel(Config cfg, const std::function<bool(SimEnv &)> &body, const RunOptions &opt)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        return Fail("fork");
    }
    if (pid == 0) {
        int rc = ChildMain(std::move(cfg), body, opt);
        fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    fprintf(stderr, "sim kernel: child ended by signal %d\n", WTERMSIG(status));
    return 128 + WTERMSIG(status);
}

}  // namespace simk
