#include "sim_seccomp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <linux/audit.h>
#include <linux/filter.h>
#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace simk {

namespace {

// Calls that write through a descriptor (NOR programming is applied to them) and calls that
// splice into one (the MTD character device has no splice support: EINVAL, and the tools fall
// back to plain writes).
constexpr long kWriteCalls[] = {
    __NR_write, __NR_pwrite64, __NR_writev, __NR_pwritev, __NR_pwritev2,
};
constexpr long kSpliceCalls[] = {
    __NR_sendfile,
#ifdef __NR_sendfile64
    __NR_sendfile64,
#endif
    __NR_splice,
    __NR_copy_file_range,
};
#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_ARM;
#else
#error "unsupported architecture"
#endif

// The thread group of a thread: the process whose descriptor table it uses.
pid_t ThreadGroupOf(pid_t tid)
{
    std::string path = "/proc/" + std::to_string(tid) + "/status";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) {
        return -1;
    }
    buf[n] = '\0';
    const char *t = strstr(buf, "\nTgid:");
    return t != nullptr ? static_cast<pid_t>(strtol(t + 6, nullptr, 10)) : -1;
}

}  // namespace

bool IsSpliceCall(long nr)
{
    return std::find(std::begin(kSpliceCalls), std::end(kSpliceCalls), nr) != std::end(kSpliceCalls);
}

bool ReadTracee(pid_t pid, uint64_t addr, void *buf, size_t len)
{
    iovec local{buf, len};
    iovec remote{reinterpret_cast<void *>(static_cast<uintptr_t>(addr)), len};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

bool WriteTracee(pid_t pid, uint64_t addr, const void *buf, size_t len)
{
    iovec local{const_cast<void *>(buf), len};
    iovec remote{reinterpret_cast<void *>(static_cast<uintptr_t>(addr)), len};
    return process_vm_writev(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

bool ReadTraceeString(pid_t pid, uint64_t addr, std::string *out)
{
    out->clear();
    while (out->size() < 4096) {
        size_t chunk = 4096 - (addr & 4095);
        char buf[4096];
        if (!ReadTracee(pid, addr, buf, chunk)) {
            return false;
        }
        size_t n = strnlen(buf, chunk);
        out->append(buf, n);
        if (n < chunk) {
            return true;
        }
        addr += chunk;
    }
    return false;
}

bool OpenForWrite(pid_t pid, int fd)
{
    std::string path = "/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd);
    int f = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0) {
        return false;
    }
    char buf[1024];
    ssize_t n = read(f, buf, sizeof buf - 1);
    close(f);
    if (n <= 0) {
        return false;
    }
    buf[n] = '\0';
    const char *flags = strstr(buf, "flags:");
    return flags != nullptr && (strtol(flags + 6, nullptr, 8) & O_ACCMODE) != O_RDONLY;
}

int DuplicateCallerFd(pid_t tid, int fd)
{
    const pid_t tgid = ThreadGroupOf(tid);
    if (tgid <= 0) {
        return -1;
    }
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, tgid, 0));
    if (pidfd < 0) {
        return -1;
    }
    int dup = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    const int e = errno;
    close(pidfd);
    errno = e;
    return dup;
}

bool GatherTracee(pid_t pid, uint64_t iov_addr, uint64_t count, std::vector<uint8_t> *out)
{
    if (count > 1024) {
        return false;
    }
    std::vector<iovec> iov(count);
    if (count != 0 && !ReadTracee(pid, iov_addr, iov.data(), count * sizeof(iovec))) {
        return false;
    }
    out->clear();
    for (const iovec &v : iov) {
        const size_t take = std::min(v.iov_len, kMaxWrite - out->size());
        const size_t at = out->size();
        out->resize(at + take);
        if (take != 0 && !ReadTracee(pid, reinterpret_cast<uintptr_t>(v.iov_base), out->data() + at, take)) {
            return false;
        }
    }
    return true;
}

uint64_t Position(uint64_t low, uint64_t high)
{
#if defined(__LP64__)
    (void)high;
    return low;
#else
    return (low & 0xFFFFFFFFu) | (high << 32);
#endif
}

Next ReceiveCall(int listener, int timeout_ms, seccomp_notif *n)
{
    pollfd p{listener, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) {
        return Next::kAgain;
    }
    if (r < 0) {
        return Next::kGone;
    }
    if (r == 0) {
        return Next::kAgain;
    }
    if (!(p.revents & POLLIN)) {
        return Next::kGone;  // every process under the filter has gone
    }
    memset(n, 0, sizeof *n);
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, n) != 0) {
        return errno == EINTR || errno == ENOENT ? Next::kAgain : Next::kGone;
    }
    return Next::kCall;
}

void Respond(int listener, uint64_t id, bool cont, int64_t val, int error)
{
    seccomp_notif_resp resp;
    memset(&resp, 0, sizeof resp);
    resp.id = id;
    if (cont) {
        resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    } else {
        resp.val = val;
        resp.error = -error;
    }
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
}

void PassThrough(int listener)
{
    for (;;) {
        seccomp_notif n;
        const Next next = ReceiveCall(listener, -1, &n);
        if (next == Next::kGone) {
            break;
        }
        if (next == Next::kCall) {
            Respond(listener, n.id, true, 0, 0);
        }
    }
    close(listener);
}

bool CallStillValid(int listener, uint64_t id) { return ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0; }

int InstallFilter(bool trap_open, bool trap_writes, bool trap_forks, bool trap_reads)
{
    std::vector<sock_filter> f;
    std::vector<size_t> to_notify, to_allow;  // jumps to patch: jt to NOTIFY / jf to ALLOW
    auto jeq_notify = [&](uint32_t k) {
        to_notify.push_back(f.size());
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 0));
    };
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    to_allow.push_back(f.size());
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 0));
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    const size_t ioctl_jump = f.size();
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 0));
    jeq_notify(kSys405);
    for (long s : {__NR_sync, __NR_syncfs, __NR_fsync, __NR_fdatasync}) {
        jeq_notify(static_cast<uint32_t>(s));
    }
    if (trap_open) {
#ifdef __NR_open
        jeq_notify(__NR_open);
#endif
        jeq_notify(__NR_openat);
    }
    if (trap_forks) {
#ifdef __NR_fork
        jeq_notify(__NR_fork);
#endif
#ifdef __NR_vfork
        jeq_notify(__NR_vfork);
#endif
        jeq_notify(__NR_clone);
#ifdef __NR_clone3
        jeq_notify(__NR_clone3);
#endif
    }
    if (trap_reads) {
        jeq_notify(__NR_read);
        jeq_notify(__NR_pread64);
    }
    if (trap_writes) {
        for (long w : kWriteCalls) {
            jeq_notify(static_cast<uint32_t>(w));
        }
        for (long w : kSpliceCalls) {
            jeq_notify(static_cast<uint32_t>(w));
        }
    }
    const size_t allow1 = f.size();
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const size_t ioctl_at = f.size();
    // The request's low 32 bits (little-endian).
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])));
    for (uint32_t r : kTrapped) {
        jeq_notify(r);
    }
    for (uint32_t r : kBlockRequests) {
        jeq_notify(r);
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const size_t notify_at = f.size();
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));

    f[ioctl_jump].jt = static_cast<uint8_t>(ioctl_at - ioctl_jump - 1);
    for (size_t i : to_notify) {
        f[i].jt = static_cast<uint8_t>(notify_at - i - 1);
    }
    for (size_t i : to_allow) {
        f[i].jf = static_cast<uint8_t>(allow1 - i - 1);
    }
    sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
    return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
}

bool SendFd(int sock, int fd)
{
    char byte = 'F';
    iovec iov{&byte, 1};
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = ctl;
    m.msg_controllen = sizeof ctl;
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(sock, &m, 0) == 1;
}

int ReceiveFd(int sock)
{
    char byte;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = ctl;
    m.msg_controllen = sizeof ctl;
    if (recvmsg(sock, &m, MSG_CMSG_CLOEXEC) != 1) {
        return -1;
    }
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS) {
        return -1;
    }
    int fd;
    memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

}  // namespace simk
