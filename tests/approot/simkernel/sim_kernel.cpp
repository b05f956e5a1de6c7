#include "sim_kernel.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <linux/seccomp.h>
#include <mtd/mtd-abi.h>
#include <poll.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include "sim_remote.h"

namespace simk {

namespace {

// The requests this kernel answers, by their numbers on the appliance (32-bit ARM).
// The driver and board requests are the appliance's own; the MTD ones are mtd-abi's.
constexpr uint32_t kMemGetInfo = MEMGETINFO;
constexpr uint32_t kMemErase = MEMERASE;
constexpr uint32_t kMemLock = MEMLOCK;
constexpr uint32_t kMemUnlock = MEMUNLOCK;
constexpr uint32_t kPartSize = _IOW('M', 0x16, uint8_t[8]);
constexpr uint32_t kFisEntry = _IOW('M', 0x17, uint8_t[28]);
constexpr uint32_t kPowerOn = _IOWR('K', 0x13, uint8_t[308]);
constexpr uint32_t kHwState = _IOWR('K', 0x01, uint8_t[136]);
constexpr uint32_t kClock = _IOWR('K', 0x05, uint8_t[7]);
static_assert(kPartSize == 0x40084D16 && kFisEntry == 0x401C4D17);
static_assert(kPowerOn == 0xC1344B13 && kHwState == 0xC0884B01 && kClock == 0xC0074B05);
// The eight-partition driver's requests on /dev/mtd0 (encoded size 4 whatever they pass).
constexpr uint32_t kDriverFormat = _IOW('M', 0x18, int);
constexpr uint32_t kDriverPartition = _IOW('M', 0x19, int);
constexpr uint32_t kDriverLayout = _IOR('M', 0x1A, int);
static_assert(kDriverFormat == 0x40044D18 && kDriverPartition == 0x40044D19 && kDriverLayout == 0x80044D1A);
// Requests of block devices, which the simulated devices are but the appliance's are not (they
// are character devices): refused on them, so that sizes come from MEMGETINFO and nothing but
// an erase and a write changes the flash.
constexpr uint32_t kBlockRequests[] = {BLKGETSIZE, BLKGETSIZE64, BLKSSZGET,  BLKBSZGET,  BLKPBSZGET,
                                       BLKIOMIN,   BLKIOOPT,     BLKDISCARD, BLKZEROOUT, BLKSECDISCARD};
constexpr uint32_t kTrapped[] = {kMemGetInfo, kMemErase, kMemLock, kMemUnlock,    kPartSize,        kFisEntry,
                                 kPowerOn,    kHwState,  kClock,   kDriverFormat, kDriverPartition, kDriverLayout};
constexpr long kSys405 = 405;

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
// Largest write taken in one call; a longer one is a short write, as the kernel may do.
constexpr size_t kMaxWrite = 64u << 20;

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_ARM;
#else
#error "unsupported architecture"
#endif

std::string Hex(uint64_t v)
{
    char b[32];
    snprintf(b, sizeof b, "0x%" PRIx64, v);
    return b;
}

uint32_t Le32(const uint8_t *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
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

// A NUL-terminated string of the tracee, read page by page.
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

// Whether the caller's descriptor was opened for writing (from /proc/<pid>/fdinfo/<fd>).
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

// A descriptor of this process for the same open file as the caller's fd (same position).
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

// The caller's buffers of a writev-style call, gathered.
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

// A 64-bit file position passed in two argument words on 32-bit systems, one on 64-bit ones.
uint64_t Position(uint64_t low, uint64_t high)
{
#if defined(__LP64__)
    (void)high;
    return low;
#else
    return (low & 0xFFFFFFFFu) | (high << 32);
#endif
}

// What a wait for the next trapped call gave: a call, nothing yet, or the end.
enum class Next { kCall, kAgain, kGone };

// Waits up to timeoutMs (-1: for ever) for the next trapped call and receives it into n. kAgain
// when interrupted, timed out or the caller went before it was read; kGone when every process
// under the filter has gone or the listener fails.
Next ReceiveCall(int listener, int timeoutMs, seccomp_notif *n)
{
    pollfd p{listener, POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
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

// Answers call id: on to the real kernel (cont), or with val or error (a positive errno) of our
// own. Fails quietly with ENOENT when the caller has gone.
void Answer(int listener, uint64_t id, bool cont, int64_t val, int error)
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

// After the kernel has stopped: every trapped call goes on to the real kernel, until no process
// under the filter is left.
void PassThrough(int listener)
{
    for (;;) {
        seccomp_notif n;
        const Next next = ReceiveCall(listener, -1, &n);
        if (next == Next::kGone) {
            break;
        }
        if (next == Next::kCall) {
            Answer(listener, n.id, true, 0, 0);
        }
    }
    close(listener);
}

}  // namespace

std::string CutPoint::Text() const
{
    return inside == 0 ? std::to_string(after) : std::to_string(after) + ":" + std::to_string(inside);
}

std::string JournalEntry::Line() const
{
    std::string s = device + " " + request;
    if (!record.empty()) {
        s += " " + record;
    }
    return s + " -> " + std::to_string(result);
}

SimKernel::SimKernel(Config cfg) : cfg_(std::move(cfg)) {}

SimKernel::~SimKernel()
{
    if (remote_ >= 0) {
        // A client's copy: the devices belong to the serving process.
        close(remote_);
        return;
    }
    Stop();
    for (Device &d : devices_) {
        if (d.loop_fd >= 0) {
            int ro = 0;
            ioctl(d.loop_fd, BLKROSET, &ro);
            ioctl(d.loop_fd, LOOP_CLR_FD, 0);
            close(d.loop_fd);
        }
    }
    if (image_fd_ >= 0) {
        close(image_fd_);
    }
    if (bios_fd_ >= 0) {
        close(bios_fd_);
        unlink(bios_path_.c_str());
    }
}

bool AttachLoopDevice(int backing_fd, uint64_t offset, uint64_t size, int *loop_fd, dev_t *rdev, std::string *err)
{
    int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (ctl < 0) {
        *err = std::string("open /dev/loop-control: ") + strerror(errno);
        return false;
    }
    err->clear();
    // Other roots attach loop devices at the same time: a device found free may be taken (or
    // still being torn down) before it is configured. Keep trying for as long as a loaded
    // machine may need.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        int n = ioctl(ctl, LOOP_CTL_GET_FREE);
        if (n < 0) {
            *err = std::string("LOOP_CTL_GET_FREE: ") + strerror(errno);
            break;
        }
        std::string path = "/dev/loop" + std::to_string(n);
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            // A private root's /dev has no node for it yet: make one (loop minors are the numbers).
            mknod(path.c_str(), S_IFBLK | 0600, makedev(7, static_cast<unsigned>(n)));
            fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        }
        if (fd < 0) {
            // The node may not be there yet, or another process took the device.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        loop_config c{};
        c.fd = static_cast<uint32_t>(backing_fd);
        c.info.lo_offset = offset;
        c.info.lo_sizelimit = size;
        c.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (ioctl(fd, LOOP_CONFIGURE, &c) == 0) {
            // The read-only flag outlives a detach: a kernel that ended with a locked partition
            // would otherwise hand on a read-only device.
            int ro = 0;
            ioctl(fd, BLKROSET, &ro);
            struct stat st;
            fstat(fd, &st);
            *loop_fd = fd;
            *rdev = st.st_rdev;
            close(ctl);
            return true;
        }
        int e = errno;
        close(fd);
        if (e != EBUSY) {
            *err = "LOOP_CONFIGURE " + path + ": " + strerror(e);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(ctl);
    if (err->empty()) {
        *err = "no free loop device";
    }
    return false;
}

bool SimKernel::Start(std::string *err)
{
    const FlashLayout &l = cfg_.layout;
    image_fd_ = open(cfg_.image.c_str(), O_RDWR | O_CLOEXEC);
    if (image_fd_ < 0) {
        *err = "open " + cfg_.image + ": " + strerror(errno);
        return false;
    }
    // Boot: the partitions are where the FIS directory says (the eight-partition driver keeps
    // its own table). A directory with no entry that parses (its block erased by a cut between
    // the erase and the write of a rewrite) gives way to the table the kernel was built with.
    std::map<std::string, Window> found;
    if (l.driver_partitions ? !DriverWindows(&found) : !FisWindows(&found, err)) {
        return false;
    }
    if (!l.driver_partitions && found.empty()) {
        for (const PartitionSpec &p : l.parts) {
            found.emplace(p.name, Window{p.offset, p.size});
        }
        char note[128];
        snprintf(note, sizeof note, "no readable FIS directory at 0x%x: partitions from the built-in table",
                 l.parts.at(l.fis_index).offset);
        boot_note_ = note;
    }
    for (size_t i = 0; i < l.parts.size(); ++i) {
        auto it = found.find(l.parts[i].name);
        if (it == found.end()) {
            *err = "no FIS entry for " + l.parts[i].name;
            return false;
        }
        Device d;
        d.name = "mtd" + std::to_string(i);
        if (!AttachLoopDevice(image_fd_, it->second.offset, it->second.size, &d.loop_fd, &d.rdev, err)) {
            return false;
        }
        d.win = it->second;
        devices_.push_back(d);
    }
    bios_path_ = cfg_.image + ".bios";
    bios_fd_ = open(bios_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (bios_fd_ < 0 || ftruncate(bios_fd_, 4096) != 0) {
        *err = "cannot create " + bios_path_;
        return false;
    }
    Device bios;
    bios.name = "vantbios";
    if (!AttachLoopDevice(bios_fd_, 0, 4096, &bios.loop_fd, &bios.rdev, err)) {
        return false;
    }
    bios.win = {0, 4096};
    devices_.push_back(bios);
    // Lock state belongs to the flash's erase blocks, not to the devices: it survives a resize
    // and is shared by overlapping windows.
    block_locked_.assign(l.flash_size / l.erase_size, cfg_.all_locked);
    return true;
}

bool SimKernel::FisWindows(std::map<std::string, Window> *found, std::string *err)
{
    const FlashLayout &l = cfg_.layout;
    const PartitionSpec &fis = l.parts.at(l.fis_index);
    std::vector<uint8_t> dir(fis.size);
    if (!ImageRead(fis.offset, dir.data(), dir.size())) {
        *err = "cannot read the FIS directory";
        return false;
    }
    // Entries up to the first erased one; an entry parses when its name is 1 to 15 printable
    // characters ended by NUL.
    for (size_t off = 0; off + 256 <= dir.size() && dir[off] != 0xFF; off += 256) {
        const uint8_t *name = &dir[off];
        const size_t len = strnlen(reinterpret_cast<const char *>(name), 16);
        if (len == 0 || len == 16 || std::any_of(name, name + len, [](uint8_t c) { return c < 0x20 || c > 0x7E; })) {
            continue;
        }
        FisRecord r = DecodeFisEntry(&dir[off]);
        found->emplace(r.name, Window{r.flash_base, r.size});
    }
    return true;
}

std::string SimKernel::BootNote() const
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kBootNote, Msg(), &rep);
        return rep.GetStr();
    }
    std::lock_guard<std::mutex> g(mu_);
    return boot_note_;
}

bool SimKernel::Populate(const std::string &dev_dir, std::string *err) const
{
    for (const Device &d : devices_) {
        std::string path = dev_dir + "/" + d.name;
        unlink(path.c_str());
        if (mknod(path.c_str(), S_IFBLK | 0600, d.rdev) != 0) {
            *err = "mknod " + path + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

bool SimKernel::NeedsOpenTrap() const
{
    std::lock_guard<std::mutex> g(mu_);
    return !cfg_.readbacks.empty();
}

bool SimKernel::NeedsForkTrap() const
{
    std::lock_guard<std::mutex> g(mu_);
    return cfg_.trap_forks;
}

bool SimKernel::NeedsWriteTrap() const
{
    // Writes to flash are journaled, locked blocks refuse them and, with NOR programming, they
    // only clear bits: they are always trapped.
    return true;
}

void SimKernel::Serve(int listener)
{
    threads_.emplace_back([this, listener] { ServeLoop(listener); });
}

void SimKernel::Stop()
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kStop, Msg(), &rep);
        return;
    }
    stop_ = true;
    for (std::thread &t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
    threads_.clear();
    stop_ = false;
}

void SimKernel::ServeLoop(int listener)
{
    while (!stop_) {
        seccomp_notif n;
        const Next next = ReceiveCall(listener, 50, &n);
        if (next == Next::kGone) {
            break;
        }
        if (next == Next::kAgain) {
            continue;
        }
        const Reply rep = Handle(n, listener);
        Answer(listener, n.id, rep.cont, rep.val, rep.error);
    }
    if (stop_) {
        // Processes under the filter may live on (a test body runs in this very process and
        // still writes its results): without a reader their trapped calls would fail with
        // ENOSYS. Let the real kernel answer them from now on.
        std::thread(PassThrough, listener).detach();
        return;
    }
    close(listener);
}

SimKernel::Reply SimKernel::Handle(const seccomp_notif &n, int listener)
{
    // System calls this kernel answers, by number; ioctl goes on to the request table.
    struct CallHandler {
        long nr;
        Reply (SimKernel::*fn)(const seccomp_notif &, int);
    };
    static const CallHandler kCalls[] = {
        {kSys405, &SimKernel::HandleSys405},          {__NR_ioctl, &SimKernel::HandleIoctlCall},
        {__NR_write, &SimKernel::HandleWrite},        {__NR_pwrite64, &SimKernel::HandleWrite},
        {__NR_writev, &SimKernel::HandleWrite},       {__NR_pwritev, &SimKernel::HandleWrite},
        {__NR_pwritev2, &SimKernel::HandleWrite},     {__NR_sendfile, &SimKernel::HandleWrite},
#ifdef __NR_sendfile64
        {__NR_sendfile64, &SimKernel::HandleWrite},
#endif
        {__NR_splice, &SimKernel::HandleWrite},       {__NR_copy_file_range, &SimKernel::HandleWrite},
#ifdef __NR_open
        {__NR_open, &SimKernel::HandleOpenCall},
#endif
        {__NR_openat, &SimKernel::HandleOpenCall},    {__NR_sync, &SimKernel::HandleSyncCall},
        {__NR_syncfs, &SimKernel::HandleSyncCall},    {__NR_fsync, &SimKernel::HandleSyncCall},
        {__NR_fdatasync, &SimKernel::HandleSyncCall},
#ifdef __NR_fork
        {__NR_fork, &SimKernel::HandleForkCall},
#endif
#ifdef __NR_vfork
        {__NR_vfork, &SimKernel::HandleForkCall},
#endif
        {__NR_clone, &SimKernel::HandleForkCall},
#ifdef __NR_clone3
        {__NR_clone3, &SimKernel::HandleForkCall},
#endif
    };
    if (cut_fired_ && AfterTheCut(n.pid)) {
        // The power is off for the processes it stopped: a call still in flight changes nothing.
        Reply rep;
        rep.val = -1;
        rep.error = EIO;
        return rep;
    }
    for (const CallHandler &h : kCalls) {
        if (h.nr == static_cast<long>(n.data.nr)) {
            return (this->*h.fn)(n, listener);
        }
    }
    Reply rep;
    rep.cont = true;
    return rep;
}

bool SimKernel::AfterTheCut(pid_t pid) const
{
    pid_t group;
    {
        std::lock_guard<std::mutex> g(mu_);
        group = cfg_.cut_group;
    }
    const pid_t mine = getpgid(pid);
    return mine < 0 || mine == group;
}

unsigned SimKernel::StepsBeforeCut(unsigned steps) const
{
    if (cfg_.cut_group > 0 && cfg_.cut_after == seq_ + 1 && cfg_.cut_inside > 0 && cfg_.cut_inside < steps) {
        return cfg_.cut_inside;
    }
    return steps;
}

SimKernel::Reply SimKernel::HandleSys405(const seccomp_notif &n, int)
{
    std::lock_guard<std::mutex> g(mu_);
    Reply rep;
    int err = 0;
    if (FaultFires("SYS405", kAnyDevice, &err)) {
        rep.error = err;
    } else if (cfg_.sys405 != 0) {
        rep.error = -cfg_.sys405;
    }
    rep.val = rep.error ? -1 : 0;
    Log(n.pid, -1, "SYS405", "arg=" + std::to_string(static_cast<int64_t>(n.data.args[0])), -rep.error);
    return rep;
}

SimKernel::Reply SimKernel::HandleIoctlCall(const seccomp_notif &n, int listener)
{
    Reply rep;
    rep.cont = true;
    const int fd = static_cast<int>(n.data.args[0]);
    if (DeviceOf(n.pid, fd) < 0) {
        return rep;
    }
    // The descriptor was looked up through /proc: make sure the caller is still the same.
    uint64_t id = n.id;
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0) {
        return rep;
    }
    return HandleIoctl(n.pid, fd, static_cast<uint32_t>(n.data.args[1]), n.data.args[2]);
}

SimKernel::Reply SimKernel::HandleOpenCall(const seccomp_notif &n, int)
{
#ifdef __NR_open
    if (n.data.nr == __NR_open) {
        return HandleOpen(n.pid, AT_FDCWD, n.data.args[0], static_cast<int>(n.data.args[1]));
    }
#endif
    return HandleOpen(n.pid, static_cast<int>(n.data.args[0]), n.data.args[1], static_cast<int>(n.data.args[2]));
}

// sync, syncfs, fsync, fdatasync: journaled (with the device when the descriptor is one), then
// done by the real kernel.
SimKernel::Reply SimKernel::HandleSyncCall(const seccomp_notif &n, int)
{
    Reply rep;
    rep.cont = true;
    const long nr = static_cast<long>(n.data.nr);
    const char *name = nr == __NR_sync     ? "SYNC"
                       : nr == __NR_syncfs ? "SYNCFS"
                       : nr == __NR_fsync  ? "FSYNC"
                                           : "FDATASYNC";
    const int dev = nr == __NR_sync ? -1 : DeviceOf(n.pid, static_cast<int>(n.data.args[0]));
    std::lock_guard<std::mutex> g(mu_);
    Log(n.pid, dev, name, "", 0);
    return rep;
}

// fork, vfork, clone, clone3: journaled; a FORK fault fails the call before anything is made
// (as a kernel out of processes: EAGAIN), else the real kernel makes the process.
SimKernel::Reply SimKernel::HandleForkCall(const seccomp_notif &n, int)
{
    Reply rep;
    std::lock_guard<std::mutex> g(mu_);
    int err = 0;
    if (FaultFires("FORK", kAnyDevice, &err)) {
        rep.error = err;
        rep.val = -1;
    } else {
        rep.cont = true;
    }
    Log(n.pid, -1, "FORK", "nr=" + std::to_string(n.data.nr), -err);
    return rep;
}

int SimKernel::DeviceOf(pid_t pid, int fd) const
{
    std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    struct stat st;
    if (stat(link.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return -1;
    }
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].rdev == st.st_rdev) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void SimKernel::IoctlCall::Fail(int e)
{
    rep.error = e;
    rep.val = -1;
}

bool SimKernel::Faulted(IoctlCall &c)
{
    int err = 0;
    if (FaultFires(c.name, c.fault_dev, &err)) {
        c.Fail(err);
        return true;
    }
    return false;
}

SimKernel::Reply SimKernel::HandleIoctl(pid_t pid, int fd, uint32_t req, uint64_t argp)
{
    // The device requests this kernel answers: flash requests on /dev/mtdN, board requests on
    // /dev/vantbios.
    struct RequestHandler {
        uint32_t req;
        const char *name;
        bool board;
        void (SimKernel::*fn)(IoctlCall &);
    };
    static const RequestHandler kRequests[] = {
        {kMemGetInfo, "MEMGETINFO", false, &SimKernel::DoMemGetInfo},
        {kMemErase, "MEMERASE", false, &SimKernel::DoMemErase},
        {kMemLock, "MEMLOCK", false, &SimKernel::DoMemLock},
        {kMemUnlock, "MEMUNLOCK", false, &SimKernel::DoMemLock},
        {kPartSize, "PARTSIZE", false, &SimKernel::DoPartSize},
        {kFisEntry, "FISENTRY", false, &SimKernel::DoFisEntry},
        {kPowerOn, "POWERON", true, &SimKernel::DoBoardRecord},
        {kHwState, "HWSTATE", true, &SimKernel::DoBoardRecord},
        {kClock, "CLOCK", true, &SimKernel::DoClock},
        {kDriverFormat, "FORMAT", false, &SimKernel::DoDriverFormat},
        {kDriverPartition, "PARTITION", false, &SimKernel::DoDriverPartition},
        {kDriverLayout, "LAYOUT", false, &SimKernel::DoDriverLayout},
    };
    std::lock_guard<std::mutex> g(mu_);
    Reply rep;
    const int dev = DeviceOf(pid, fd);
    if (dev < 0) {
        rep.cont = true;
        return rep;
    }
    const bool bios = devices_[dev].name == "vantbios";
    const RequestHandler *h = nullptr;
    for (const RequestHandler &r : kRequests) {
        if (r.req == req) {
            h = &r;
        }
    }
    // A block request (see kBlockRequests), an MTD request on the board device or a board
    // request on flash.
    if (h == nullptr || h->board != bios) {
        Log(pid, dev, Hex(req), "", -ENOTTY);
        rep.error = ENOTTY;
        rep.val = -1;
        return rep;
    }
    IoctlCall c{pid, fd, dev, bios ? kBiosDevice : dev, req, argp, false, h->name, "", {}};
    // As the MTD character device: every request but the geometry changes the flash and needs a
    // descriptor opened for writing.
    c.writable = OpenForWrite(pid, fd);
    (this->*h->fn)(c);
    Log(pid, dev, c.name, c.record, -c.rep.error, c.rep.error == 0 ? c.parts : 0);
    return c.rep;
}

void SimKernel::DoMemGetInfo(IoctlCall &c)
{
    mtd_info_user info{};
    info.type = MTD_NORFLASH;
    info.flags = MTD_CAP_NORFLASH;
    info.size = static_cast<uint32_t>(devices_[c.dev].win.size);
    info.erasesize = static_cast<uint32_t>(cfg_.layout.erase_size);
    const auto reported = cfg_.reported_erase_size.find(c.dev);
    if (reported != cfg_.reported_erase_size.end()) {
        info.erasesize = reported->second;
    }
    info.writesize = 1;
    c.record = "size=" + Hex(info.size) + " erasesize=" + Hex(info.erasesize);
    if (!Faulted(c) && !WriteTracee(c.pid, c.argp, &info, sizeof info)) {
        c.Fail(EFAULT);
    }
}

// The range of an erase, lock or unlock request; false when it failed before taking effect.
bool SimKernel::EraseRange(IoctlCall &c, erase_info_user *ei)
{
    const uint64_t E = cfg_.layout.erase_size;
    if (!ReadTracee(c.pid, c.argp, ei, sizeof *ei)) {
        c.Fail(EFAULT);
        return false;
    }
    c.record = "start=" + Hex(ei->start) + " length=" + Hex(ei->length);
    const uint64_t end = uint64_t{ei->start} + ei->length;
    if (Faulted(c)) {
        return false;
    }
    if (!c.writable) {
        c.Fail(EPERM);
        return false;
    }
    if (ei->length == 0 || end > devices_[c.dev].win.size || ei->start % E != 0 || ei->length % E != 0) {
        // Erase, lock and unlock address whole erase blocks of the device.
        c.Fail(EINVAL);
        return false;
    }
    return true;
}

void SimKernel::DoMemErase(IoctlCall &c)
{
    erase_info_user ei{};
    if (!EraseRange(c, &ei)) {
        return;
    }
    Device &d = devices_[c.dev];
    if (RangeLocked(d.win.offset + ei.start, ei.length)) {
        c.Fail(EROFS);
        return;
    }
    // Block by block: a power cut may stop the erase after any of them.
    const uint64_t E = cfg_.layout.erase_size;
    const unsigned blocks = static_cast<unsigned>(ei.length / E);
    c.parts = blocks - 1;
    const unsigned done = StepsBeforeCut(blocks);
    const uint64_t length = done * E;
    if (done != blocks) {
        c.record += " cut=" + std::to_string(done) + "/" + std::to_string(c.parts);
    }
    std::vector<uint8_t> ff(length, 0xFF);
    SyncLocked();
    if (!ImageWrite(d.win.offset + ei.start, ff.data(), ff.size())) {
        c.Fail(EIO);
    }
    SyncLocked();
}

void SimKernel::DoMemLock(IoctlCall &c)
{
    erase_info_user ei{};
    if (!EraseRange(c, &ei)) {
        return;
    }
    // The erase blocks of the range, wherever the device's window lies now.
    SetLocked(devices_[c.dev].win.offset + ei.start, ei.length, c.req == kMemLock);
}

bool SimKernel::RangeLocked(uint64_t offset, uint64_t length) const
{
    const uint64_t E = cfg_.layout.erase_size;
    for (uint64_t b = offset / E; length != 0 && b <= (offset + length - 1) / E && b < block_locked_.size(); ++b) {
        if (block_locked_[b]) {
            return true;
        }
    }
    return false;
}

void SimKernel::SetLocked(uint64_t offset, uint64_t length, bool locked)
{
    const uint64_t E = cfg_.layout.erase_size;
    for (uint64_t b = offset / E; length != 0 && b <= (offset + length - 1) / E && b < block_locked_.size(); ++b) {
        block_locked_[b] = locked;
    }
}

void SimKernel::DoPartSize(IoctlCall &c)
{
    const uint64_t E = cfg_.layout.erase_size;
    uint8_t rec[8];
    if (!ReadTracee(c.pid, c.argp, rec, sizeof rec)) {
        c.Fail(EFAULT);
        return;
    }
    const uint64_t start = Le32(rec), size = Le32(rec + 4);
    c.record = "start=" + Hex(start) + " size=" + Hex(size);
    if (Faulted(c)) {
        return;
    }
    if (!c.writable) {
        c.Fail(EPERM);
        return;
    }
    if (size == 0 || start % E != 0 || size % E != 0 || start + size > cfg_.layout.flash_size) {
        c.Fail(EINVAL);
        return;
    }
    if (const int e = SetWindow(c.dev, start, size); e != 0) {
        c.Fail(e);
    }
}

int SimKernel::SetWindow(int dev, uint64_t start, uint64_t size)
{
    Device &d = devices_[dev];
    SyncLocked();
    loop_info64 li{};
    int rc = ioctl(d.loop_fd, LOOP_GET_STATUS64, &li);
    li.lo_offset = start;
    li.lo_sizelimit = size;
    // The loop driver refuses while pages of the old window are still cached.
    for (int tries = 0; rc == 0 && tries < 100; ++tries) {
        ioctl(d.loop_fd, BLKFLSBUF, 0);
        rc = ioctl(d.loop_fd, LOOP_SET_STATUS64, &li);
        if (rc == 0 || errno != EAGAIN) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int e = rc != 0 ? errno : 0;
    if (rc == 0) {
        d.win = {start, size};
    }
    SyncLocked();
    return e;
}

void SimKernel::DoFisEntry(IoctlCall &c)
{
    uint8_t rec[28];
    if (!ReadTracee(c.pid, c.argp, rec, sizeof rec)) {
        c.Fail(EFAULT);
        return;
    }
    std::string ename(reinterpret_cast<const char *>(rec), strnlen(reinterpret_cast<const char *>(rec), 16));
    const uint32_t start = Le32(rec + 16), size = Le32(rec + 20), datalen = Le32(rec + 24);
    c.record = "name=" + ename + " start=" + Hex(start) + " size=" + Hex(size) + " datalen=" + Hex(datalen);
    if (Faulted(c)) {
        return;
    }
    if (!c.writable) {
        c.Fail(EPERM);
        return;
    }
    // The driver keeps the directory in the FIS partition's current window.
    const Window w = devices_[cfg_.layout.fis_index].win;
    SyncLocked();
    uint64_t at = 0;
    bool found = false;
    for (uint64_t off = 0; off + 256 <= w.size && !found; off += 256) {
        uint8_t e[256];
        if (!ImageRead(w.offset + off, e, sizeof e) || e[0] == 0xFF) {
            break;
        }
        if (strncmp(reinterpret_cast<const char *>(e), reinterpret_cast<const char *>(rec), 16) == 0) {
            found = true;
            at = w.offset + off;
        }
    }
    if (!found) {
        c.Fail(ENOENT);
        return;
    }
    // NOR flash cannot change the words in place: the driver reads the erase block holding the
    // entry, erases it and writes it back with the new words. A power cut between the erase
    // and the write leaves the block erased (part 1).
    const uint64_t E = cfg_.layout.erase_size;
    const uint64_t block = at / E * E;
    std::vector<uint8_t> bytes(E);
    if (!ImageRead(block, bytes.data(), bytes.size())) {
        c.Fail(EIO);
        return;
    }
    for (const auto &[field, value] : {std::pair<uint64_t, uint32_t>{16, start}, {24, size}, {32, datalen}}) {
        for (uint64_t i = 0; i < 4; ++i) {
            bytes[at - block + field + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    c.parts = 1;
    const std::vector<uint8_t> erased(E, 0xFF);
    bool ok = ImageWrite(block, erased.data(), erased.size());
    if (StepsBeforeCut(2) == 2) {
        ok = ok && ImageWrite(block, bytes.data(), bytes.size());
    } else {
        c.record += " cut=1/1";
    }
    if (!ok) {
        c.Fail(EIO);
    }
    SyncLocked();
}

void SimKernel::DoBoardRecord(IoctlCall &c)
{
    const bool pon = c.req == kPowerOn;
    std::vector<uint8_t> rec(pon ? 308 : 136);
    if (!ReadTracee(c.pid, c.argp, rec.data(), rec.size())) {
        c.Fail(EFAULT);
        return;
    }
    if (pon) {
        const int32_t count = static_cast<int32_t>(Le32(&rec[0]));
        c.record = "count=" + std::to_string(count) + " enabled=" + std::to_string(Le32(&rec[4]));
        for (int32_t k = 0; k < count && k < 100; ++k) {
            char b[32];
            snprintf(b, sizeof b, " %02u:%02u/0x%02X", rec[9 + 3 * k], rec[8 + 3 * k], rec[10 + 3 * k]);
            c.record += b;
        }
    } else {
        char b[64];
        snprintf(b, sizeof b, "code=0x%04X length=%d", Le32(&rec[0]), static_cast<int32_t>(Le32(&rec[4])));
        c.record = b;
    }
    if (!Faulted(c)) {
        (pon ? poweron_ : hwstate_).push_back(rec);
    }
}

void SimKernel::DoClock(IoctlCall &c)
{
    const uint8_t t[7] = {cfg_.time.sec, cfg_.time.min, cfg_.time.hour, 1, 1, 1, 0};
    char b[32];
    snprintf(b, sizeof b, "%02u:%02u:%02u", t[2], t[1], t[0]);
    c.record = b;
    if (!Faulted(c) && !WriteTracee(c.pid, c.argp, t, sizeof t)) {
        c.Fail(EFAULT);
    }
}

// ---- The eight-partition driver (FlashLayout::driver_partitions) ----

bool SimKernel::DriverWindows(std::map<std::string, Window> *found)
{
    // The driver's own table: the layout's rows as given, back to back. Writes land as written:
    // the variant writes with dd over partitions it did not erase.
    for (const PartitionSpec &p : cfg_.layout.parts) {
        found->emplace(p.name, Window{p.offset, p.size});
    }
    cfg_.nor_program = false;
    return true;
}

bool SimKernel::DriverRequest(IoctlCall &c)
{
    // Only the eight-partition driver knows the requests, and only on its whole-flash device.
    if (!cfg_.layout.driver_partitions || c.dev != 0 || cfg_.layout.parts.size() != kDriverPartitions) {
        c.Fail(ENOTTY);
        return false;
    }
    return true;
}

void SimKernel::DoDriverFormat(IoctlCall &c)
{
    if (!DriverRequest(c)) {
        return;
    }
    // The unit count comes by value.
    c.record = "units=" + std::to_string(c.argp);
    if (Faulted(c)) {
        return;
    }
    if (!c.writable) {
        c.Fail(EPERM);
        return;
    }
    if (c.argp != cfg_.layout.flash_size / cfg_.layout.erase_size) {
        c.Fail(EINVAL);
        return;
    }
    // The whole flash is erased; lock state is not consulted.
    std::vector<uint8_t> ff(cfg_.layout.flash_size, 0xFF);
    SyncLocked();
    if (!ImageWrite(0, ff.data(), ff.size())) {
        c.Fail(EIO);
    }
    SyncLocked();
}

void SimKernel::DoDriverPartition(IoctlCall &c)
{
    if (!DriverRequest(c)) {
        return;
    }
    uint8_t rec[4 * kDriverPartitions];
    if (!ReadTracee(c.pid, c.argp, rec, sizeof rec)) {
        c.Fail(EFAULT);
        return;
    }
    uint64_t sum = 0;
    bool empty = false;
    c.record = "blocks=";
    for (size_t j = 0; j < kDriverPartitions; ++j) {
        const uint32_t n = Le32(rec + 4 * j);
        c.record += (j ? "," : "") + std::to_string(n);
        sum += n;
        empty = empty || n == 0;
    }
    if (Faulted(c)) {
        return;
    }
    if (!c.writable) {
        c.Fail(EPERM);
        return;
    }
    // More blocks than the flash has; an empty partition cannot be made either.
    const uint64_t E = cfg_.layout.erase_size;
    if (empty || sum > cfg_.layout.flash_size / E) {
        c.Fail(EINVAL);
        return;
    }
    uint64_t start = 0;
    for (size_t j = 0; j < kDriverPartitions; ++j) {
        const uint64_t size = Le32(rec + 4 * j) * E;
        if (const int e = SetWindow(static_cast<int>(j), start, size); e != 0) {
            c.Fail(e);
            return;
        }
        start += size;
    }
}

void SimKernel::DoDriverLayout(IoctlCall &c)
{
    if (!DriverRequest(c)) {
        return;
    }
    // {size, data length} per partition; the data length is the offset after the last byte that
    // is not 0xFF.
    uint8_t out[8 * kDriverPartitions] = {};
    SyncLocked();
    for (size_t j = 0; j < kDriverPartitions; ++j) {
        const Window w = devices_[j].win;
        std::vector<uint8_t> bytes(w.size);
        uint64_t datalen = 0;
        if (ImageRead(w.offset, bytes.data(), bytes.size())) {
            for (datalen = w.size; datalen > 0 && bytes[datalen - 1] == 0xFF; --datalen) {
            }
        }
        for (int i = 0; i < 4; ++i) {
            out[8 * j + i] = static_cast<uint8_t>(w.size >> (8 * i));
            out[8 * j + 4 + i] = static_cast<uint8_t>(datalen >> (8 * i));
        }
        c.record += (j ? " " : "") + Hex(w.size) + "/" + Hex(datalen);
    }
    if (!Faulted(c) && !WriteTracee(c.pid, c.argp, out, sizeof out)) {
        c.Fail(EFAULT);
    }
}

SimKernel::Reply SimKernel::HandleOpen(pid_t pid, int dirfd, uint64_t path_addr, int flags)
{
    Reply rep;
    rep.cont = true;
    std::string path;
    if (!ReadTraceeString(pid, path_addr, &path) || path.empty()) {
        return rep;
    }
    // Resolve as the caller would, through its own root, working directory or dirfd.
    std::string proc = "/proc/" + std::to_string(pid);
    std::string full = path[0] == '/'      ? proc + "/root" + path
                       : dirfd == AT_FDCWD ? proc + "/cwd/" + path
                                           : proc + "/fd/" + std::to_string(dirfd) + "/" + path;
    struct stat st;
    if (stat(full.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return rep;
    }
    std::lock_guard<std::mutex> g(mu_);
    for (size_t i = 0; i < cfg_.layout.parts.size(); ++i) {
        Device &d = devices_[i];
        if (d.rdev != st.st_rdev) {
            continue;
        }
        const bool ro = (flags & O_ACCMODE) == O_RDONLY;
        std::string record = ro ? "flags=ro" : "flags=rw";
        if (ro) {
            ++d.readonly_opens;
            for (const ReadBackFault &f : cfg_.readbacks) {
                if (f.device == static_cast<int>(i) && f.nth == d.readonly_opens && f.offset < d.win.size) {
                    uint8_t b = 0;
                    SyncLocked();
                    ImageRead(d.win.offset + f.offset, &b, 1);
                    b ^= 0x5A;
                    ImageWrite(d.win.offset + f.offset, &b, 1);
                    SyncLocked();
                    record += " flipped=" + Hex(f.offset);
                }
            }
        }
        Log(pid, static_cast<int>(i), "OPEN", record, 0);
    }
    return rep;
}

// A write to a watched file: its bytes journaled as FILEWRITE before the real kernel writes them.
void SimKernel::RecordWatchedWrite(const seccomp_notif &n, int fd)
{
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(n.pid) + "/fd/" + std::to_string(fd);
    const ssize_t len = readlink(link.c_str(), target, sizeof(target) - 1);
    if (len <= 0) {
        return;
    }
    const std::string path(target, static_cast<size_t>(len));
    if (std::find(cfg_.watched_files.begin(), cfg_.watched_files.end(), path) == cfg_.watched_files.end()) {
        return;
    }
    std::string data(std::min<uint64_t>(n.data.args[2], kMaxWrite), '\0');
    if (!data.empty() && !ReadTracee(n.pid, n.data.args[1], data.data(), data.size())) {
        return;
    }
    std::lock_guard<std::mutex> g(mu_);
    Log(n.pid, -1, "FILEWRITE", "path=" + path + " data=" + data, 0);
}

SimKernel::Reply SimKernel::HandleWrite(const seccomp_notif &n, int listener)
{
    Reply rep;
    rep.cont = true;
    const long nr = n.data.nr;
    const auto *a = n.data.args;
    const bool splice = std::find(std::begin(kSpliceCalls), std::end(kSpliceCalls), nr) != std::end(kSpliceCalls);
    // The descriptor written to: sendfile's first argument, splice's and copy_file_range's third.
    const bool out_first = !splice || nr == __NR_sendfile
#ifdef __NR_sendfile64
                           || nr == __NR_sendfile64
#endif
        ;
    const int fd = static_cast<int>(out_first ? a[0] : a[2]);
    const int dev = DeviceOf(n.pid, fd);
    if (dev < 0 && !cfg_.watched_files.empty() && (nr == __NR_write || nr == __NR_pwrite64)) {
        RecordWatchedWrite(n, fd);
    }
    if (dev < 0 || static_cast<size_t>(dev) >= cfg_.layout.parts.size()) {
        return rep;  // not flash: the real kernel writes it
    }
    rep.cont = false;
    rep.val = -1;
    if (splice) {
        rep.error = EINVAL;
        return rep;
    }
    std::vector<uint8_t> data;
    bool positioned = false;  // pwrite-style: at a given position, which does not move
    uint64_t pos = 0;
    bool ok = true;
    if (nr == __NR_write || nr == __NR_pwrite64) {
        data.resize(std::min<uint64_t>(a[2], kMaxWrite));
        ok = data.empty() || ReadTracee(n.pid, a[1], data.data(), data.size());
        if (nr == __NR_pwrite64) {
            positioned = true;
#if defined(__LP64__)
            pos = a[3];
#else
            pos = Position(a[4], a[5]);  // EABI: the 64-bit position starts at an even register
#endif
        }
    } else {
        ok = GatherTracee(n.pid, a[1], a[2], &data);
        if (nr != __NR_writev) {
            pos = Position(a[3], a[4]);
            positioned = !(nr == __NR_pwritev2 && pos == ~uint64_t{0});
        }
    }
    if (!ok) {
        rep.error = EFAULT;
        return rep;
    }
    const int dup = DuplicateCallerFd(n.pid, fd);
    if (dup < 0) {
        rep.error = EIO;
        return rep;
    }
    uint64_t id = n.id;
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0) {
        close(dup);
        rep.error = EINTR;
        return rep;
    }
    std::lock_guard<std::mutex> g(mu_);
    if (!positioned) {
        const off_t cur = lseek(dup, 0, SEEK_CUR);
        pos = cur < 0 ? 0 : static_cast<uint64_t>(cur);
    }
    const std::string record = "offset=" + Hex(pos) + " length=" + Hex(data.size());
    int err = 0;
    const Window win = devices_[dev].win;
    const uint64_t inside = pos < win.size ? std::min<uint64_t>(data.size(), win.size - pos) : 0;
    bool refused = FaultFires("WRITE", dev, &err);
    if (!refused && RangeLocked(win.offset + pos, inside)) {
        err = EPERM;
        refused = true;
    }
    if (refused) {
        // A failing write, or one into a locked erase block, changes nothing.
        close(dup);
        rep.error = err;
        Log(n.pid, dev, "WRITE", record, -err);
        return rep;
    }
    // Programming clears the bits that are 0 in the data; bits already 0 stay 0. The flash is
    // read through the kernel's own descriptor of the device: the caller's may be write-only.
    // Programmed unit by unit: a power cut may stop it after any of them.
    const uint64_t unit = cfg_.program_unit == 0 ? 1 : cfg_.program_unit;
    const unsigned units = static_cast<unsigned>((inside + unit - 1) / unit);
    const unsigned parts = units == 0 ? 0 : units - 1;
    const unsigned done = StepsBeforeCut(units);
    std::string cut;
    if (done != units) {
        data.resize(done * unit);
        cut = " cut=" + std::to_string(done) + "/" + std::to_string(parts);
    }
    std::vector<uint8_t> old(cfg_.nor_program ? data.size() : 0);
    const ssize_t have =
        old.empty() ? 0 : pread(devices_[dev].loop_fd, old.data(), old.size(), static_cast<off_t>(pos));
    for (ssize_t i = 0; i < have; ++i) {
        data[static_cast<size_t>(i)] &= old[static_cast<size_t>(i)];
    }
    // Through the caller's own open file: the position, the end of the partition and the lock
    // (read-only device) act as on a plain write.
    const ssize_t w = positioned ? pwrite(dup, data.data(), data.size(), static_cast<off_t>(pos))
                                 : write(dup, data.data(), data.size());
    const int e = errno;
    close(dup);
    // Every view of the flash (the other devices, overlapping windows, the image) sees it now.
    SyncLocked();
    if (w < 0) {
        rep.error = e;
    } else {
        rep.val = w;
    }
    Log(n.pid, dev, "WRITE", record + cut, w < 0 ? -e : static_cast<int>(w), w < 0 ? 0 : parts);
    return rep;
}

bool SimKernel::FaultFires(const std::string &request, int device, int *err)
{
    bool fires = false;
    unsigned &any = calls_[{request, kAnyDevice}];
    ++any;
    unsigned mine = any;
    if (device != kAnyDevice) {
        mine = ++calls_[{request, device}];
    }
    for (const Fault &f : cfg_.faults) {
        if (f.request != request) {
            continue;
        }
        unsigned n = f.device == kAnyDevice ? any : (f.device == device ? mine : 0);
        if (n >= f.nth && n < f.nth + f.times) {
            *err = f.err;
            fires = true;
        }
    }
    return fires;
}

void SimKernel::Log(pid_t pid, int dev, const std::string &request, const std::string &record, int result,
                    unsigned parts)
{
    journal_.push_back({++seq_, pid, dev < 0 ? "-" : devices_[dev].name, request, record, result, parts});
    if (cfg_.cut_after != 0 && seq_ == cfg_.cut_after && cfg_.cut_group > 0) {
        // Power cut: the request has taken effect (or the part of it the cut let through);
        // nothing of the program runs after it.
        cut_fired_ = true;
        kill(-cfg_.cut_group, SIGKILL);
    }
}

void SimKernel::SyncLocked()
{
    for (Device &d : devices_) {
        ioctl(d.loop_fd, BLKFLSBUF, 0);
    }
}

void SimKernel::Sync()
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kSync, Msg(), &rep);
        return;
    }
    std::lock_guard<std::mutex> g(mu_);
    SyncLocked();
}

bool SimKernel::ImageWrite(uint64_t offset, const void *data, size_t len)
{
    return pwrite(image_fd_, data, len, static_cast<off_t>(offset)) == static_cast<ssize_t>(len);
}

bool SimKernel::ImageRead(uint64_t offset, void *data, size_t len)
{
    return pread(image_fd_, data, len, static_cast<off_t>(offset)) == static_cast<ssize_t>(len);
}

std::vector<uint8_t> SimKernel::ReadImage(uint64_t offset, size_t length)
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kReadImage, Msg().U64(offset).U64(length), &rep);
        return rep.GetBytes();
    }
    std::lock_guard<std::mutex> g(mu_);
    SyncLocked();
    std::vector<uint8_t> v(length);
    if (!ImageRead(offset, v.data(), length)) {
        v.clear();
    }
    return v;
}

std::vector<JournalEntry> SimKernel::Journal() const
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kJournal, Msg(), &rep);
        std::vector<JournalEntry> out;
        while (rep.ok && rep.at < rep.bytes.size()) {
            JournalEntry e;
            e.seq = rep.GetU64();
            e.pid = static_cast<pid_t>(rep.GetU64());
            e.device = rep.GetStr();
            e.request = rep.GetStr();
            e.record = rep.GetStr();
            e.result = static_cast<int>(static_cast<int64_t>(rep.GetU64()));
            e.parts = static_cast<unsigned>(rep.GetU64());
            out.push_back(e);
        }
        return out;
    }
    std::lock_guard<std::mutex> g(mu_);
    return journal_;
}

std::string SimKernel::JournalText() const
{
    std::string s;
    for (const JournalEntry &e : Journal()) {
        s += e.Line() + "\n";
    }
    return s;
}

void SimKernel::ClearJournal()
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kClearJournal, Msg(), &rep);
        return;
    }
    std::lock_guard<std::mutex> g(mu_);
    journal_.clear();
}

Window SimKernel::WindowOf(int mtd) const
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kWindowOf, Msg().U64(static_cast<uint64_t>(mtd)), &rep);
        const uint64_t offset = rep.GetU64();
        return {offset, rep.GetU64()};
    }
    std::lock_guard<std::mutex> g(mu_);
    return devices_.at(mtd).win;
}

bool SimKernel::Locked(int mtd) const
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kLocked, Msg().U64(static_cast<uint64_t>(mtd)), &rep);
        return rep.GetU64() != 0;
    }
    std::lock_guard<std::mutex> g(mu_);
    const Window w = devices_.at(mtd).win;
    return RangeLocked(w.offset, w.size);
}

void SimKernel::SetCut(uint64_t after, pid_t group, unsigned inside)
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kSetCut, Msg().U64(after).U64(static_cast<uint64_t>(group)).U64(inside), &rep);
        return;
    }
    std::lock_guard<std::mutex> g(mu_);
    cfg_.cut_after = after;
    cfg_.cut_group = group;
    cfg_.cut_inside = inside;
    cut_fired_ = false;
}

uint64_t SimKernel::JournaledCount() const
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kJournaledCount, Msg(), &rep);
        return rep.GetU64();
    }
    std::lock_guard<std::mutex> g(mu_);
    return seq_;
}

std::vector<CutPoint> SimKernel::CutPoints() const
{
    std::vector<CutPoint> out;
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kCutPoints, Msg(), &rep);
        while (rep.ok && rep.at < rep.bytes.size()) {
            const uint64_t after = rep.GetU64();
            out.push_back({after, static_cast<unsigned>(rep.GetU64())});
        }
        return out;
    }
    std::lock_guard<std::mutex> g(mu_);
    for (const JournalEntry &e : journal_) {
        for (unsigned s = 1; s <= e.parts; ++s) {
            out.push_back({e.seq, s});
        }
        out.push_back({e.seq, 0});
    }
    return out;
}

dev_t SimKernel::DeviceNumber(int mtd) const { return devices_.at(mtd).rdev; }

void SimKernel::SetSys405(int answer)
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kSetSys405, Msg().U64(static_cast<uint64_t>(static_cast<int64_t>(answer))), &rep);
        return;
    }
    std::lock_guard<std::mutex> g(mu_);
    cfg_.sys405 = answer;
}

void SimKernel::AddFault(const Fault &f)
{
    if (remote_ >= 0) {
        Msg req, rep;
        req.Str(f.request).U64(static_cast<uint64_t>(static_cast<int64_t>(f.device))).U64(f.nth);
        req.U64(static_cast<uint64_t>(f.err)).U64(f.times);
        Call(Op::kAddFault, req, &rep);
        return;
    }
    std::lock_guard<std::mutex> g(mu_);
    cfg_.faults.push_back(f);
}

void SimKernel::AddReadBack(const ReadBackFault &f)
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kAddReadBack, Msg().U64(static_cast<uint64_t>(f.device)).U64(f.nth).U64(f.offset), &rep);
        return;
    }
    std::lock_guard<std::mutex> g(mu_);
    cfg_.readbacks.push_back(f);
}

void SimKernel::SetTime(BoardTime t)
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kSetTime, Msg().U64(t.sec).U64(t.min).U64(t.hour), &rep);
        return;
    }
    std::lock_guard<std::mutex> g(mu_);
    cfg_.time = t;
}

std::vector<std::vector<uint8_t>> SimKernel::PowerOnRecords() const
{
    if (remote_ >= 0) {
        return RemoteRecords(Op::kPowerOnRecords);
    }
    std::lock_guard<std::mutex> g(mu_);
    return poweron_;
}

std::vector<std::vector<uint8_t>> SimKernel::HwStateRecords() const
{
    if (remote_ >= 0) {
        return RemoteRecords(Op::kHwStateRecords);
    }
    std::lock_guard<std::mutex> g(mu_);
    return hwstate_;
}

std::vector<std::vector<uint8_t>> SimKernel::RemoteRecords(Op op) const
{
    Msg rep;
    Call(op, Msg(), &rep);
    std::vector<std::vector<uint8_t>> out;
    while (rep.ok && rep.at < rep.bytes.size()) {
        out.push_back(rep.GetBytes());
    }
    return out;
}

int InstallFilter(bool trap_open, bool trap_writes, bool trap_forks)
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
