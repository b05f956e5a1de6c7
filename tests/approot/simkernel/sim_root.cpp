#include "sim_root.h"

#include <cerrno>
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

int Fail(const char *what)
{
    fprintf(stderr, "sim root: %s: %s\n", what, strerror(errno));
    return 77;
}

int ChildMain(Config cfg, const std::function<bool(SimEnv &)> &body)
{
    closelog();
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) {
        return Fail("unshare");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Fail("make / private");
    }
    if (mount("simroot", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        return Fail("tmpfs on /tmp");
    }
    if (cfg.image.empty()) {
        cfg.image = "/tmp/flash.img";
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
    const std::string dev = "/tmp/.simdev";
    mkdir(dev.c_str(), 0755);
    if (mount("simdev", dev.c_str(), "tmpfs", 0, "mode=755") != 0) {
        return Fail("tmpfs for /dev");
    }
    const struct {
        const char *name;
        unsigned major, minor;
    } nodes[] = {{"null", 1, 3}, {"zero", 1, 5}, {"full", 1, 7}, {"random", 1, 8}, {"urandom", 1, 9}};
    for (const auto &n : nodes) {
        if (mknod((dev + "/" + n.name).c_str(), S_IFCHR | 0666, makedev(n.major, n.minor)) != 0) {
            return Fail("mknod");
        }
    }
    int tty = open((dev + "/ttyS1").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (tty < 0) {
        return Fail("ttyS1");
    }
    close(tty);
    if (mount(slave.c_str(), (dev + "/ttyS1").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return Fail("bind ttyS1");
    }
    int log_sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/log", dev.c_str());
    if (log_sock < 0 || bind(log_sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        return Fail("/dev/log");
    }
    if (!kernel.Populate(dev, &err)) {
        fprintf(stderr, "sim root: %s\n", err.c_str());
        return 77;
    }
    if (mount(dev.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0) {
        return Fail("move /dev");
    }
    // The serving thread first, outside the filter; then the filter on this thread.
    std::promise<int> listener;
    kernel.ServeFuture(listener.get_future().share());
    int fd = InstallFilter(kernel.NeedsOpenTrap());
    listener.set_value(fd);
    if (fd < 0) {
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

int RunInSimRoot(Config cfg, const std::function<bool(SimEnv &)> &body)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        return Fail("fork");
    }
    if (pid == 0) {
        int rc = ChildMain(std::move(cfg), body);
        fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    fprintf(stderr, "sim root: child ended by signal %d\n", WTERMSIG(status));
    return 128 + WTERMSIG(status);
}

}  // namespace simk
