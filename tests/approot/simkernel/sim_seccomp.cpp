/*
 * Carries trapped calls between the filtered program and the supervisor that answers them.
 * InstallFilter builds a classic BPF program that sends the chosen calls and ioctl requests to a
 * user-notification listener, and SendFd/ReceiveFd hand that listener from the filtered process to
 * its supervisor. The supervisor loops on ReceiveCall and Respond, and reads or writes the
 * caller's memory and descriptors while it works out an answer. Once the supervisor stops,
 * PassThrough lets every later trapped call through until no caller is left.
 */
#include "sim_seccomp.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace simk {

namespace {

// Whether the filter traps sys with these options (system call 405 and the sync calls always;
// an ioctl goes on to the request table).
bool Trapped(Sys sys, const Traps &traps)
{
    // There is no default case, so every Sys value is listed. kIoctl and kOther fall out as false,
    // because InstallFilter routes ioctl to its own request section and never asks this switch
    // about it.
    switch (sys) {
    case Sys::kRename:
    case Sys::kRenameat:
    case Sys::kRenameat2:
    case Sys::kUnlink:
    case Sys::kUnlinkat:
    case Sys::kRmdir:
    case Sys::kMkdir:
    case Sys::kMkdirat: return traps.files;
    case Sys::kRead:
    case Sys::kPread64: return traps.reads;
    case Sys::kSys405:
    case Sys::kSync:
    case Sys::kSyncfs:
    case Sys::kFsync:
    case Sys::kFdatasync: return true;
    case Sys::kOpen:
    case Sys::kOpenat: return traps.open;
    case Sys::kFork: return traps.forks;
    // Calls that write through a descriptor (NOR programming is applied to them) and calls that
    // splice into one (the MTD character device has no splice support: EINVAL, and the tools
    // fall back to plain writes).
    case Sys::kWrite:
    case Sys::kPwrite64:
    case Sys::kWritev:
    case Sys::kPwritev:
    case Sys::kPwritev2:
    case Sys::kSendfile:
    case Sys::kSplice:
    case Sys::kCopyFileRange: return traps.writes;
    case Sys::kIoctl:
    case Sys::kOther: break;
    }
    return false;
}

// The caller's memory through /proc/<pid>/mem, for addresses this process's pointers cannot
// name (a 64-bit caller's, seen from a 32-bit supervisor).
bool TraceeMemory(pid_t pid, uint64_t addr, void *buf, size_t len, bool write)
{
    // The file is opened afresh on each call, so no descriptor outlives the answer to one trapped
    // call.
    const std::string path = "/proc/" + std::to_string(pid) + "/mem";
    const int fd = open(path.c_str(), (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const off_t at = static_cast<off_t>(addr);
    const ssize_t n = write ? pwrite(fd, buf, len, at) : pread(fd, buf, len, at);
    close(fd);
    return n == static_cast<ssize_t>(len);
}

// Whether [addr, addr + len) can be named by this process's pointers.
bool Addressable(uint64_t addr, size_t len)
{
    if constexpr (sizeof(uintptr_t) < sizeof(uint64_t)) {
        // On a 32-bit supervisor, addr 0xFFFFF000 with len 0x2000 fails here, because only 0xFFF
        // bytes lie below UINTPTR_MAX, so that range goes through /proc/<pid>/mem.
        return addr <= UINTPTR_MAX && len <= UINTPTR_MAX - addr;
    }
    return true;
}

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
    // The search includes the preceding newline so that only a line starting with Tgid matches.
    // strtol skips the blanks after the six characters of "\nTgid:".
    const char *t = strstr(buf, "\nTgid:");
    return t != nullptr ? static_cast<pid_t>(strtol(t + 6, nullptr, 10)) : -1;
}

}  // namespace

bool ReadTracee(pid_t pid, uint64_t addr, void *buf, size_t len)
{
    if (!Addressable(addr, len)) {
        return TraceeMemory(pid, addr, buf, len, false);
    }
    iovec local{buf, len};
    // Reached only when Addressable holds, so the cast loses no bits.
    iovec remote{reinterpret_cast<void *>(static_cast<uintptr_t>(addr)), len};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

bool WriteTracee(pid_t pid, uint64_t addr, const void *buf, size_t len)
{
    if (!Addressable(addr, len)) {
        return TraceeMemory(pid, addr, const_cast<void *>(buf), len, true);
    }
    iovec local{const_cast<void *>(buf), len};
    iovec remote{reinterpret_cast<void *>(static_cast<uintptr_t>(addr)), len};
    return process_vm_writev(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

bool ReadTraceeString(pid_t pid, uint64_t addr, std::string *out)
{
    out->clear();
    while (out->size() < 4096) {
        // Each read stops at a page end, so an unmapped next page cannot fail a string that ends
        // earlier. For example, addr 0x1FF0 reads 16 bytes first, then whole pages. A string
        // reaching 4096 bytes without a NUL gives false.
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
    // fdinfo prints flags in octal. For example, "flags: 0100002" masked with O_ACCMODE gives 2
    // (O_RDWR), which counts as open for writing.
    return flags != nullptr && (strtol(flags + 6, nullptr, 8) & O_ACCMODE) != O_RDONLY;
}

int DuplicateCallerFd(pid_t tid, int fd)
{
    // pidfd_open is given the thread group rather than the trapped thread's id, because the
    // descriptor table belongs to the process.
    const pid_t tgid = ThreadGroupOf(tid);
    if (tgid <= 0) {
        return -1;
    }
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, tgid, 0));
    if (pidfd < 0) {
        return -1;
    }
    int dup = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    // errno is saved across close so that the caller sees the failure of pidfd_getfd, not that of
    // close.
    const int e = errno;
    close(pidfd);
    errno = e;
    return dup;
}

bool GatherTracee(pid_t pid, const Abi &abi, uint64_t iov_addr, uint64_t count, std::vector<uint8_t> *out)
{
    // Limiting count to 1024 keeps the iovec buffer below 16 KiB even for 8-byte words.
    if (count > 1024) {
        return false;
    }
    // The caller's iovecs: {base, length}, each a word of the caller's width, little-endian.
    const unsigned word = WordSize(abi);
    std::vector<uint8_t> iov(count * 2 * word);
    if (count != 0 && !ReadTracee(pid, iov_addr, iov.data(), iov.size())) {
        return false;
    }
    const auto word_at = [&](size_t i) {
        uint64_t v = 0;
        for (unsigned b = 0; b < word; ++b) {
            // For example, with a 4-byte word and count 2, iov holds 16 bytes, and word_at(3)
            // assembles bytes 12 to 15 as the second length.
            v |= static_cast<uint64_t>(iov[i * word + b]) << (8 * b);
        }
        return v;
    };
    out->clear();
    for (size_t i = 0; i < count; ++i) {
        const uint64_t base = word_at(2 * i);
        // Lengths are capped so the total never exceeds kMaxWrite. Once 64 MiB is gathered, every
        // later take is 0, so the write is shorter, as the header allows.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(word_at(2 * i + 1), kMaxWrite - out->size()));
        const size_t at = out->size();
        out->resize(at + take);
        if (take != 0 && !ReadTracee(pid, base, out->data() + at, take)) {
            return false;
        }
    }
    return true;
}

Next ReceiveCall(int listener, int timeout_ms, seccomp_notif *n)
{
    pollfd p{listener, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    // A signal or a timeout is not an end, so the caller simply waits again.
    if (r < 0 && errno == EINTR) {
        return Next::kAgain;
    }
    if (r < 0) {
        return Next::kGone;
    }
    if (r == 0) {
        return Next::kAgain;
    }
    // POLLHUP or an error without POLLIN means that no filtered process is left to send calls.
    if (!(p.revents & POLLIN)) {
        return Next::kGone;  // every process under the filter has gone
    }
    memset(n, 0, sizeof *n);
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, n) != 0) {
        // ENOENT means the caller died between the poll and the receive, so only that call is
        // lost.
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
        // The notification response takes a negated errno, and val is ignored when the call
        // continues.
        resp.error = -error;
    }
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
}

void PassThrough(int listener)
{
    for (;;) {
        seccomp_notif n;
        // A timeout of -1 blocks, so this returns only with kGone.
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

int InstallFilter(const Traps &traps)
{
    std::vector<sock_filter> f;
    // Jumps to patch once their targets are placed: jt to the notification, jt to a section.
    std::vector<size_t> to_notify, to_ioctl;
    // Each jump starts with jt 0 and jf 0, so a non-match falls to the next compare. Its index is
    // recorded so that jt can be patched once notify_at is known.
    auto jeq_notify = [&](uint32_t k) {
        to_notify.push_back(f.size());
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 0));
    };
    const auto allow = [&] { f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)); };
    // The instruction set first: each has its own numbers. Another one runs untouched.
    const std::span<const Abi *const> abis = ServedAbis();
    std::vector<size_t> to_section;
    // Layout: load the architecture, compare it with each served ABI in turn, and allow anything
    // else. Each ABI section then loads the call number and compares, with ioctl jumping to a
    // shared request section and the trapped calls jumping to a shared notification return.
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    for (const Abi *abi : abis) {
        to_section.push_back(f.size());
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, abi->audit_arch, 0, 0));
    }
    allow();
    for (size_t i = 0; i < abis.size(); ++i) {
        // The section starts at the current end of f. A jt of f.size() - from - 1 counts from the
        // instruction after the jump.
        f[to_section[i]].jt = static_cast<uint8_t>(f.size() - to_section[i] - 1);
        f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        for (const SysNumber &c : abis[i]->calls) {
            if (c.sys == Sys::kIoctl) {
                to_ioctl.push_back(f.size());
                f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, c.nr, 0, 0));
            } else if (Trapped(c.sys, traps)) {
                jeq_notify(c.nr);
            }
        }
        allow();
    }
    const size_t ioctl_at = f.size();
    // The request's low 32 bits (little-endian).
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])));
    for (uint32_t r : kTrapped) {
        jeq_notify(r);
    }
    for (uint32_t r : kBlockRequests) {
        jeq_notify(r);
    }
    allow();
    const size_t notify_at = f.size();
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));

    // A conditional jump reaches at most 255 instructions ahead.
    const auto jump = [&](size_t from, size_t to) -> bool {
        // jt is 8 bits and counts from the next instruction: a jump from 3 to 10 stores 6. When
        // the offset exceeds 255, the result is E2BIG and no filter is installed.
        if (to - from - 1 > 255) {
            return false;
        }
        f[from].jt = static_cast<uint8_t>(to - from - 1);
        return true;
    };
    for (size_t i : to_ioctl) {
        if (!jump(i, ioctl_at)) {
            errno = E2BIG;
            return -1;
        }
    }
    for (size_t i : to_notify) {
        if (!jump(i, notify_at)) {
            errno = E2BIG;
            return -1;
        }
    }
    sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
    // With the new-listener flag, seccomp returns the notification descriptor on success.
    return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
}

int ListenerRefusal()
{
    const pid_t pid = fork();
    if (pid < 0) {
        return errno;
    }
    if (pid == 0) {
        // An allow-all filter requests a listener without trapping anything. The child exits at
        // once, so the test leaves no filter on the caller.
        sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        sock_fprog prog{1, &allow};
        const long fd = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog);
        // Exit statuses hold 8 bits, so an errno outside 1 to 255 is reported as EINVAL. Status 0
        // means the listener was granted.
        _exit(fd < 0 ? (errno > 0 && errno < 256 ? errno : EINVAL) : 0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    // A child killed by a signal has no errno to report, so ECHILD stands in for that case.
    return WIFEXITED(status) ? WEXITSTATUS(status) : ECHILD;
}

bool SendFd(int sock, int fd)
{
    // The single byte of data is required, because ancillary data is not sent on a stream socket
    // without at least one byte of payload.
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
    // MSG_CMSG_CLOEXEC marks the received listener close-on-exec, like the other descriptors here.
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
