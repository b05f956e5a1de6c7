#include "sim_kernel.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "sim_files.h"
#include "sim_remote.h"

namespace simk {

namespace {

NorFlash::Options NorOptionsOf(const Config &cfg)
{
    NorFlash::Options o;
    o.all_locked = cfg.all_locked;
    o.nor_program = cfg.nor_program;
    o.program_unit = cfg.program_unit;
    o.reported_erase_size = cfg.reported_erase_size;
    o.readbacks = cfg.readbacks;
    o.short_reads = cfg.short_reads;
    return o;
}

}  // namespace

// The flash as the kernel keeps it: the image file, seen by the programs through one loop device
// per partition whose offset and size limit are the partition's window.
class SimKernel::LoopFlash final : public FlashMedium {
  public:
    explicit LoopFlash(SimKernel &k) : k_(k) {}
    bool Read(uint64_t offset, void *data, size_t len) override
    {
        return pread(k_.image_fd_, data, len, static_cast<off_t>(offset)) == static_cast<ssize_t>(len);
    }
    bool Write(uint64_t offset, const void *data, size_t len) override
    {
        return pwrite(k_.image_fd_, data, len, static_cast<off_t>(offset)) == static_cast<ssize_t>(len);
    }
    // Dirty pages of every loop device written into the image, their caches dropped.
    void Flush() override
    {
        for (Node &d : k_.nodes_) {
            ioctl(d.loop_fd, BLKFLSBUF, 0);
        }
    }
    int64_t ReadDevice(int dev, Window, uint64_t pos, void *data, size_t len) override
    {
        const ssize_t n = pread(k_.nodes_[static_cast<size_t>(dev)].loop_fd, data, len, static_cast<off_t>(pos));
        return n < 0 ? -errno : n;
    }
    int64_t WriteDevice(int dev, Window, uint64_t pos, const void *data, size_t len) override
    {
        const ssize_t n = pwrite(k_.nodes_[static_cast<size_t>(dev)].loop_fd, data, len, static_cast<off_t>(pos));
        return n < 0 ? -errno : n;
    }
    // LOOP_SET_STATUS64 offset and size limit of the device's loop device.
    int MoveWindow(int dev, Window w) override
    {
        Node &d = k_.nodes_[static_cast<size_t>(dev)];
        Flush();
        loop_info64 li{};
        int rc = ioctl(d.loop_fd, LOOP_GET_STATUS64, &li);
        li.lo_offset = w.offset;
        li.lo_sizelimit = w.size;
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
        Flush();
        return e;
    }

  private:
    SimKernel &k_;
};

SimKernel::SimKernel(Config cfg)
    : cfg_(std::move(cfg)), medium_(std::make_unique<LoopFlash>(*this)),
      nor_(cfg_.layout, NorOptionsOf(cfg_), *medium_, ledger_), board_(ledger_, cfg_.time), driver_(nor_, ledger_)
{
    for (const Fault &f : cfg_.faults) {
        ledger_.AddFault(f);
    }
    ledger_.SetCut(cfg_.cut_after, cfg_.cut_group, cfg_.cut_inside);
}

SimKernel::~SimKernel()
{
    if (remote_ >= 0) {
        // A client's copy: the devices belong to the serving process.
        close(remote_);
        return;
    }
    Stop();
    for (Node &d : nodes_) {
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
    // its own table).
    if (l.driver_partitions) {
        driver_.Boot();
    } else if (!nor_.Boot(err)) {
        return false;
    }
    for (size_t i = 0; i < l.parts.size(); ++i) {
        const Window w = nor_.WindowOf(static_cast<int>(i));
        Node d;
        d.name = "mtd" + std::to_string(i);
        if (!AttachLoopDevice(image_fd_, w.offset, w.size, &d.loop_fd, &d.rdev, err)) {
            return false;
        }
        nodes_.push_back(d);
    }
    bios_path_ = cfg_.image + ".bios";
    bios_fd_ = open(bios_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (bios_fd_ < 0 || ftruncate(bios_fd_, 4096) != 0) {
        *err = "cannot create " + bios_path_;
        return false;
    }
    Node bios;
    bios.name = "vantbios";
    if (!AttachLoopDevice(bios_fd_, 0, 4096, &bios.loop_fd, &bios.rdev, err)) {
        return false;
    }
    nodes_.push_back(bios);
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
    return nor_.BootNote();
}

bool SimKernel::Populate(const std::string &dev_dir, std::string *err) const
{
    for (const Node &d : nodes_) {
        std::string path = dev_dir + "/" + d.name;
        unlink(path.c_str());
        if (mknod(path.c_str(), S_IFBLK | 0600, d.rdev) != 0) {
            *err = "mknod " + path + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

Traps SimKernel::FilterTraps() const
{
    std::lock_guard<std::mutex> g(mu_);
    Traps t;
    t.open = nor_.HasReadBacks() || !cfg_.fifo_at_open.empty();
    t.reads = nor_.HasShortReads();
    // Writes to flash are journaled, locked blocks refuse them and, with NOR programming, they
    // only clear bits: they are always trapped.
    t.writes = true;
    t.forks = cfg_.trap_forks;
    t.files = cfg_.trap_files;
    return t;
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
        Respond(listener, n.id, rep.cont, rep.val, rep.error);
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
    // System calls this kernel answers; ioctl goes on to the request table.
    struct CallHandler {
        Sys sys;
        Reply (SimKernel::*fn)(const Trap &, int);
    };
    static const CallHandler kCalls[] = {
        {Sys::kSys405, &SimKernel::HandleSys405},     {Sys::kIoctl, &SimKernel::HandleIoctlCall},
        {Sys::kWrite, &SimKernel::HandleWrite},       {Sys::kPwrite64, &SimKernel::HandleWrite},
        {Sys::kWritev, &SimKernel::HandleWrite},      {Sys::kPwritev, &SimKernel::HandleWrite},
        {Sys::kPwritev2, &SimKernel::HandleWrite},    {Sys::kSendfile, &SimKernel::HandleWrite},
        {Sys::kSplice, &SimKernel::HandleWrite},      {Sys::kCopyFileRange, &SimKernel::HandleWrite},
        {Sys::kOpen, &SimKernel::HandleOpenCall},     {Sys::kOpenat, &SimKernel::HandleOpenCall},
        {Sys::kSync, &SimKernel::HandleSyncCall},     {Sys::kSyncfs, &SimKernel::HandleSyncCall},
        {Sys::kFsync, &SimKernel::HandleSyncCall},    {Sys::kFdatasync, &SimKernel::HandleSyncCall},
        {Sys::kFork, &SimKernel::HandleForkCall},     {Sys::kRead, &SimKernel::HandleRead},
        {Sys::kPread64, &SimKernel::HandleRead},      {Sys::kRename, &SimKernel::HandleFileCall},
        {Sys::kRenameat, &SimKernel::HandleFileCall}, {Sys::kRenameat2, &SimKernel::HandleFileCall},
        {Sys::kUnlink, &SimKernel::HandleFileCall},   {Sys::kUnlinkat, &SimKernel::HandleFileCall},
        {Sys::kRmdir, &SimKernel::HandleFileCall},    {Sys::kMkdir, &SimKernel::HandleFileCall},
        {Sys::kMkdirat, &SimKernel::HandleFileCall},
    };
    if (ledger_.CutFired() && AfterTheCut(n.pid)) {
        // The power is off for the processes it stopped: a call still in flight changes nothing.
        Reply rep;
        rep.val = -1;
        rep.error = EIO;
        return rep;
    }
    const Abi *abi = AbiOf(n.data.arch);
    const Sys sys = abi != nullptr ? SysOf(*abi, n.data.nr) : Sys::kOther;
    for (const CallHandler &h : kCalls) {
        if (h.sys == sys) {
            return (this->*h.fn)(Trap{n, *abi, sys}, listener);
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
        group = ledger_.CutGroup();
    }
    const pid_t mine = getpgid(pid);
    return mine < 0 || mine == group;
}

SimKernel::Reply SimKernel::HandleSys405(const Trap &t, int)
{
    const seccomp_notif &n = t.n;
    std::lock_guard<std::mutex> g(mu_);
    Reply rep;
    int err = 0;
    if (ledger_.FaultFires("SYS405", kAnyDevice, &err)) {
        rep.error = err;
    } else if (cfg_.sys405 != 0) {
        rep.error = -cfg_.sys405;
    }
    rep.val = rep.error ? -1 : 0;
    Log(n.pid, -1, "SYS405", "arg=" + std::to_string(LongArg(t.abi, n.data.args[0])), -rep.error);
    return rep;
}

SimKernel::Reply SimKernel::HandleIoctlCall(const Trap &t, int listener)
{
    const seccomp_notif &n = t.n;
    Reply rep;
    rep.cont = true;
    const int fd = static_cast<int>(n.data.args[0]);
    if (DeviceOf(n.pid, fd) < 0) {
        return rep;
    }
    // The descriptor was looked up through /proc: make sure the caller is still the same.
    if (!CallStillValid(listener, n.id)) {
        return rep;
    }
    return HandleIoctl(n.pid, fd, static_cast<uint32_t>(n.data.args[1]), n.data.args[2]);
}

SimKernel::Reply SimKernel::HandleOpenCall(const Trap &t, int)
{
    const seccomp_notif &n = t.n;
    if (t.sys == Sys::kOpen) {
        return HandleOpen(n.pid, AT_FDCWD, n.data.args[0], static_cast<int>(n.data.args[1]));
    }
    return HandleOpen(n.pid, static_cast<int>(n.data.args[0]), n.data.args[1], static_cast<int>(n.data.args[2]));
}

// sync, syncfs, fsync, fdatasync: journaled (with the device when the descriptor is one, for
// fsync and fdatasync whether another descriptor is a folder's, and the path it names), then
// done by the real kernel unless a fault fails the call.
SimKernel::Reply SimKernel::HandleSyncCall(const Trap &t, int)
{
    const seccomp_notif &n = t.n;
    Reply rep;
    rep.cont = true;
    const char *name = t.sys == Sys::kSync     ? "SYNC"
                       : t.sys == Sys::kSyncfs ? "SYNCFS"
                       : t.sys == Sys::kFsync  ? "FSYNC"
                                               : "FDATASYNC";
    const int fd = static_cast<int>(n.data.args[0]);
    int dev = t.sys == Sys::kSync ? kAnyDevice : DeviceOf(n.pid, fd);
    // A sync of anything else names what it syncs, so that a test sees the order in which a
    // program makes its files durable.
    std::string path;
    if (t.sys != Sys::kSync && dev < 0) {
        char target[PATH_MAX];
        const std::string link = "/proc/" + std::to_string(n.pid) + "/fd/" + std::to_string(fd);
        const ssize_t len = readlink(link.c_str(), target, sizeof(target) - 1);
        path = "path=" + (len > 0 ? std::string(target, static_cast<size_t>(len)) : std::string("?"));
        struct stat st;
        if (t.sys == Sys::kFsync || t.sys == Sys::kFdatasync)
            dev = stat(link.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kFolderDevice : kFileDevice;
    }
    std::lock_guard<std::mutex> g(mu_);
    Answer a = SyncCall(ledger_, name, dev);
    a.record = path;
    Log(n.pid, dev, a);
    if (!a.Ok()) {
        rep.cont = false;
        rep.val = -1;
        rep.error = a.error;
    }
    return rep;
}

// fork, vfork, clone, clone3: journaled; a FORK fault fails the call before anything is made
// (as a kernel out of processes: EAGAIN), else the real kernel makes the process.
SimKernel::Reply SimKernel::HandleForkCall(const Trap &t, int)
{
    const seccomp_notif &n = t.n;
    Reply rep;
    std::lock_guard<std::mutex> g(mu_);
    int err = 0;
    if (ledger_.FaultFires("FORK", kAnyDevice, &err)) {
        rep.error = err;
        rep.val = -1;
    } else {
        rep.cont = true;
    }
    Log(n.pid, -1, "FORK", "nr=" + std::to_string(n.data.nr), -err);
    return rep;
}

// rename, renameat, renameat2, unlink, unlinkat, rmdir, mkdir, mkdirat (with Config::trap_files):
// done here on the caller's behalf (sim_files.h), then journaled with the absolute paths and the
// result, so that a power cut right after the step finds it done. A fault of the step's name
// fails it before anything changes. A path the kernel cannot read, or a folder descriptor that
// does not resolve, goes on to the real kernel unjournaled (which then answers EFAULT, EBADF, ...).
SimKernel::Reply SimKernel::HandleFileCall(const Trap &t, int listener)
{
    const seccomp_notif &n = t.n;
    const auto *a = n.data.args;
    const auto fd = [](uint64_t word) { return static_cast<int>(static_cast<int32_t>(word & 0xFFFFFFFFu)); };
    Reply rep;
    rep.cont = true;
    // The path arguments as (dirfd, address), the step, its flags and mode.
    std::pair<int, uint64_t> args[2];
    size_t count = 1;
    FileStep step = FileStep::kUnlink;
    unsigned flags = 0;
    mode_t mode = 0;
    switch (t.sys) {
    case Sys::kRename:
        step = FileStep::kRename;
        args[0] = {AT_FDCWD, a[0]};
        args[1] = {AT_FDCWD, a[1]};
        count = 2;
        break;
    case Sys::kRenameat:
    case Sys::kRenameat2:
        step = FileStep::kRename;
        args[0] = {fd(a[0]), a[1]};
        args[1] = {fd(a[2]), a[3]};
        count = 2;
        flags = t.sys == Sys::kRenameat2 ? static_cast<unsigned>(a[4]) : 0;
        break;
    case Sys::kUnlink: args[0] = {AT_FDCWD, a[0]}; break;
    case Sys::kUnlinkat:
        step = (a[2] & AT_REMOVEDIR) != 0 ? FileStep::kRmdir : FileStep::kUnlink;
        args[0] = {fd(a[0]), a[1]};
        if ((a[2] & ~uint64_t{AT_REMOVEDIR}) != 0) {
            return rep;  // a flag the kernel refuses: let it say so
        }
        break;
    case Sys::kRmdir:
        step = FileStep::kRmdir;
        args[0] = {AT_FDCWD, a[0]};
        break;
    case Sys::kMkdir:
        step = FileStep::kMkdir;
        args[0] = {AT_FDCWD, a[0]};
        mode = static_cast<mode_t>(a[1]);
        break;
    default:
        step = FileStep::kMkdir;
        args[0] = {fd(a[0]), a[1]};
        mode = static_cast<mode_t>(a[2]);
        break;
    }
    CallerPath paths[2];
    for (size_t i = 0; i < count; ++i) {
        paths[i].dirfd = args[i].first;
        if (!ReadTraceeString(n.pid, args[i].second, &paths[i].path) || paths[i].path.empty()) {
            return rep;
        }
    }
    CallerFiles files;
    if (!files.Open(n.pid, paths, count) || !CallStillValid(listener, n.id)) {
        return rep;
    }
    static const char *const kNames[] = {"RENAME", "UNLINK", "RMDIR", "MKDIR"};
    const char *name = kNames[static_cast<int>(step)];
    std::string record = step == FileStep::kRename ? "from=" + files.Absolute(0) + " to=" + files.Absolute(1)
                                                   : "path=" + files.Absolute(0);
    if (flags != 0) {
        record += " flags=" + Hex(flags);
    }
    std::lock_guard<std::mutex> g(mu_);
    int err = 0;
    const int result = ledger_.FaultFires(name, kAnyDevice, &err) ? -err : files.Do(step, flags, mode);
    Log(n.pid, -1, name, record, result);
    rep.cont = false;
    rep.val = result == 0 ? 0 : -1;
    rep.error = -result;
    return rep;
}

int SimKernel::DeviceOf(pid_t pid, int fd) const
{
    std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    struct stat st;
    if (stat(link.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return -1;
    }
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].rdev == st.st_rdev) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const uint8_t *SimKernel::IoctlCall::Fetch(std::vector<uint8_t> &buf, size_t n) const
{
    buf.resize(n);
    return ReadTracee(pid, argp, buf.data(), n) ? buf.data() : nullptr;
}

SimKernel::Reply SimKernel::HandleIoctl(pid_t pid, int fd, uint32_t req, uint64_t argp)
{
    // The device requests this kernel answers: flash requests on /dev/mtdN, board requests on
    // /dev/vantbios. Each decodes the caller's record and asks its device model.
    struct RequestHandler {
        uint32_t req;
        bool board;
        Answer (*fn)(SimKernel &k, const IoctlCall &c);
    };
    static const RequestHandler kRequests[] = {
        {kMemGetInfo, false, [](SimKernel &k, const IoctlCall &c) { return k.nor_.Info(c.dev); }},
        {kMemErase, false,
         [](SimKernel &k, const IoctlCall &c) {
             erase_info_user ei{};
             const bool read = ReadTracee(c.pid, c.argp, &ei, sizeof ei);
             return k.nor_.Erase(c.dev, read ? &ei : nullptr, c.writable);
         }},
        {kMemLock, false,
         [](SimKernel &k, const IoctlCall &c) {
             erase_info_user ei{};
             const bool read = ReadTracee(c.pid, c.argp, &ei, sizeof ei);
             return k.nor_.Lock(c.dev, read ? &ei : nullptr, c.writable, true);
         }},
        {kMemUnlock, false,
         [](SimKernel &k, const IoctlCall &c) {
             erase_info_user ei{};
             const bool read = ReadTracee(c.pid, c.argp, &ei, sizeof ei);
             return k.nor_.Lock(c.dev, read ? &ei : nullptr, c.writable, false);
         }},
        {kPartSize, false,
         [](SimKernel &k, const IoctlCall &c) {
             std::vector<uint8_t> b;
             return k.nor_.Resize(c.dev, c.Fetch(b, 8), c.writable);
         }},
        {kFisEntry, false,
         [](SimKernel &k, const IoctlCall &c) {
             std::vector<uint8_t> b;
             return k.nor_.FisEntry(c.dev, c.Fetch(b, 28), c.writable);
         }},
        {kPowerOn, true,
         [](SimKernel &k, const IoctlCall &c) {
             std::vector<uint8_t> b;
             return k.board_.PowerOn(c.Fetch(b, BoardDevice::kPowerOnSize));
         }},
        {kHwState, true,
         [](SimKernel &k, const IoctlCall &c) {
             std::vector<uint8_t> b;
             return k.board_.HwState(c.Fetch(b, BoardDevice::kHwStateSize));
         }},
        {kClock, true, [](SimKernel &k, const IoctlCall &) { return k.board_.Clock(); }},
        // The unit count comes by value.
        {kDriverFormat, false,
         [](SimKernel &k, const IoctlCall &c) { return k.driver_.Format(c.dev, c.argp, c.writable); }},
        {kDriverPartition, false,
         [](SimKernel &k, const IoctlCall &c) {
             std::vector<uint8_t> b;
             return k.driver_.Partition(c.dev, c.Fetch(b, 4 * EightPartitionDriver::kPartitions), c.writable);
         }},
        {kDriverLayout, false, [](SimKernel &k, const IoctlCall &c) { return k.driver_.Layout(c.dev); }},
    };
    std::lock_guard<std::mutex> g(mu_);
    Reply rep;
    const int dev = DeviceOf(pid, fd);
    if (dev < 0) {
        rep.cont = true;
        return rep;
    }
    const bool bios = nodes_[static_cast<size_t>(dev)].name == "vantbios";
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
    // As the MTD character device: every request but the geometry changes the flash and needs a
    // descriptor opened for writing.
    const IoctlCall c{pid, dev, req, argp, OpenForWrite(pid, fd)};
    Answer a = h->fn(*this, c);
    // What the device hands back goes to the caller's record.
    if (a.Ok() && !a.out.empty() && !WriteTracee(pid, argp, a.out.data(), a.out.size())) {
        a.Fail(EFAULT);
    }
    Log(pid, dev, a);
    if (!a.Ok()) {
        rep.error = a.error;
        rep.val = -1;
    }
    return rep;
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
    if (!cfg_.fifo_at_open.empty()) {
        SwapInFifo(pid, path);
    }
    struct stat st;
    if (stat(full.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return rep;
    }
    std::lock_guard<std::mutex> g(mu_);
    for (size_t i = 0; i < cfg_.layout.parts.size(); ++i) {
        if (nodes_[i].rdev == st.st_rdev) {
            Log(pid, static_cast<int>(i), nor_.Open(static_cast<int>(i), (flags & O_ACCMODE) == O_RDONLY));
        }
    }
    return rep;
}

// The first open of a path of fifo_at_open: a fresh FIFO of the same owner renamed over what
// stands there (in the caller's root), before the real kernel opens the path.
void SimKernel::SwapInFifo(pid_t pid, const std::string &path)
{
    std::lock_guard<std::mutex> g(mu_);
    if (std::find(cfg_.fifo_at_open.begin(), cfg_.fifo_at_open.end(), path) == cfg_.fifo_at_open.end() ||
        std::find(swapped_.begin(), swapped_.end(), path) != swapped_.end()) {
        return;
    }
    swapped_.push_back(path);
    const std::string full = "/proc/" + std::to_string(pid) + "/root" + path;
    const std::string temp = full + ".swap";
    struct stat st {};
    lstat(full.c_str(), &st);
    unlink(temp.c_str());
    int err = 0;
    if (mkfifo(temp.c_str(), 0644) != 0 || lchown(temp.c_str(), st.st_uid, st.st_gid) != 0 ||
        rename(temp.c_str(), full.c_str()) != 0) {
        err = errno;
        unlink(temp.c_str());
    }
    Log(pid, -1, "SWAP", "path=" + path, -err);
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

// A duplicate of the caller's descriptor fd (its open file: the same position), once the call
// is known to be still valid; -1 with rep's error set when it cannot be had.
int SimKernel::CallersFile(const seccomp_notif &n, int fd, int listener, Reply *rep)
{
    const int dup = DuplicateCallerFd(n.pid, fd);
    if (dup < 0) {
        rep->error = EIO;
        return -1;
    }
    if (!CallStillValid(listener, n.id)) {
        close(dup);
        rep->error = EINTR;
        return -1;
    }
    return dup;
}

// The position of an open file (0 when it has none).
uint64_t SimKernel::PositionOf(int fd)
{
    const off_t cur = lseek(fd, 0, SEEK_CUR);
    return cur < 0 ? 0 : static_cast<uint64_t>(cur);
}

SimKernel::Reply SimKernel::HandleWrite(const Trap &t, int listener)
{
    const seccomp_notif &n = t.n;
    Reply rep;
    rep.cont = true;
    const auto *a = n.data.args;
    const bool splice = t.sys == Sys::kSendfile || t.sys == Sys::kSplice || t.sys == Sys::kCopyFileRange;
    // The descriptor written to: sendfile's first argument, splice's and copy_file_range's third.
    const int fd = static_cast<int>(t.sys == Sys::kSplice || t.sys == Sys::kCopyFileRange ? a[2] : a[0]);
    const int dev = DeviceOf(n.pid, fd);
    if (dev < 0 && !cfg_.watched_files.empty() && (t.sys == Sys::kWrite || t.sys == Sys::kPwrite64)) {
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
    if (t.sys == Sys::kWrite || t.sys == Sys::kPwrite64) {
        data.resize(std::min<uint64_t>(a[2], kMaxWrite));
        ok = data.empty() || ReadTracee(n.pid, a[1], data.data(), data.size());
        if (t.sys == Sys::kPwrite64) {
            positioned = true;
            pos = Position(t.abi, a[t.abi.pwrite_position], a[t.abi.pwrite_position + 1]);
        }
    } else {
        ok = GatherTracee(n.pid, t.abi, a[1], a[2], &data);
        if (t.sys != Sys::kWritev) {
            // pwritev and pwritev2 pass the position as two words (low, high) on every system.
            pos = Position(t.abi, a[3], a[4]);
            positioned = !(t.sys == Sys::kPwritev2 && pos == ~uint64_t{0});
        }
    }
    if (!ok) {
        rep.error = EFAULT;
        return rep;
    }
    const int dup = CallersFile(n, fd, listener, &rep);
    if (dup < 0) {
        return rep;
    }
    std::lock_guard<std::mutex> g(mu_);
    if (!positioned) {
        pos = PositionOf(dup);
    }
    // Through the caller's own open file: the position and the end of the partition act as on
    // a plain write.
    const auto program = [&](const std::vector<uint8_t> &bytes) -> int64_t {
        const ssize_t w = positioned ? pwrite(dup, bytes.data(), bytes.size(), static_cast<off_t>(pos))
                                     : write(dup, bytes.data(), bytes.size());
        return w < 0 ? -errno : w;
    };
    const Answer written = nor_.Write(dev, pos, std::move(data), program);
    close(dup);
    Log(n.pid, dev, written);
    if (written.Ok()) {
        rep.val = written.value;
    } else {
        rep.error = written.error;
    }
    return rep;
}

std::string SimKernel::DeviceName(int dev) const
{
    if (dev == kFolderDevice) {
        return "folder";
    }
    if (dev == kFileDevice) {
        return "file";
    }
    return dev < 0 || static_cast<size_t>(dev) >= nodes_.size() ? "-" : nodes_[static_cast<size_t>(dev)].name;
}

// read, pread64 of a flash device with short reads: answered by the flash model through the
// caller's own open file (its position moves as for a plain read); every other read goes on to
// the real kernel.
SimKernel::Reply SimKernel::HandleRead(const Trap &t, int listener)
{
    const seccomp_notif &n = t.n;
    Reply rep;
    rep.cont = true;
    const auto *a = n.data.args;
    const int fd = static_cast<int>(a[0]);
    const int dev = DeviceOf(n.pid, fd);
    if (dev < 0 || static_cast<size_t>(dev) >= cfg_.layout.parts.size() || cfg_.short_reads.count(dev) == 0) {
        return rep;
    }
    rep.cont = false;
    rep.val = -1;
    const bool positioned = t.sys == Sys::kPread64;
    // pread64's position sits where pwrite64's does.
    uint64_t pos = positioned ? Position(t.abi, a[t.abi.pwrite_position], a[t.abi.pwrite_position + 1]) : 0;
    const int dup = CallersFile(n, fd, listener, &rep);
    if (dup < 0) {
        return rep;
    }
    std::lock_guard<std::mutex> g(mu_);
    if (!positioned) {
        pos = PositionOf(dup);
    }
    const auto fetch = [&](std::vector<uint8_t> &bytes) -> int64_t {
        const ssize_t r = positioned ? pread(dup, bytes.data(), bytes.size(), static_cast<off_t>(pos))
                                     : read(dup, bytes.data(), bytes.size());
        return r < 0 ? -errno : r;
    };
    Answer got = nor_.Read(dev, pos, static_cast<size_t>(std::min<uint64_t>(a[2], kMaxWrite)), fetch);
    close(dup);
    if (got.Ok() && !got.out.empty() && !WriteTracee(n.pid, a[1], got.out.data(), got.out.size())) {
        got.Fail(EFAULT);
    }
    Log(n.pid, dev, got);
    if (got.Ok()) {
        rep.val = got.value;
    } else {
        rep.error = got.error;
    }
    return rep;
}

void SimKernel::Log(pid_t pid, int dev, const std::string &request, const std::string &record, int result)
{
    if (ledger_.Log(pid, DeviceName(dev), request, record, result)) {
        kill(-ledger_.CutGroup(), SIGKILL);
    }
}

void SimKernel::Log(pid_t pid, int dev, const Answer &a)
{
    if (ledger_.Log(pid, DeviceName(dev), a)) {
        kill(-ledger_.CutGroup(), SIGKILL);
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
    medium_->Flush();
}

std::vector<uint8_t> SimKernel::ReadImage(uint64_t offset, size_t length)
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kReadImage, Msg().U64(offset).U64(length), &rep);
        return rep.GetBytes();
    }
    std::lock_guard<std::mutex> g(mu_);
    return nor_.Read(offset, length);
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
    return ledger_.Journal();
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
    ledger_.ClearJournal();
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
    return nor_.WindowOf(mtd);
}

bool SimKernel::Locked(int mtd) const
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kLocked, Msg().U64(static_cast<uint64_t>(mtd)), &rep);
        return rep.GetU64() != 0;
    }
    std::lock_guard<std::mutex> g(mu_);
    return nor_.Locked(mtd);
}

void SimKernel::SetCut(uint64_t after, pid_t group, unsigned inside)
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kSetCut, Msg().U64(after).U64(static_cast<uint64_t>(group)).U64(inside), &rep);
        return;
    }
    std::lock_guard<std::mutex> g(mu_);
    ledger_.SetCut(after, group, inside);
}

uint64_t SimKernel::JournaledCount() const
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kJournaledCount, Msg(), &rep);
        return rep.GetU64();
    }
    std::lock_guard<std::mutex> g(mu_);
    return ledger_.Count();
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
    return ledger_.CutPoints();
}

dev_t SimKernel::DeviceNumber(int mtd) const { return nodes_.at(static_cast<size_t>(mtd)).rdev; }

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
    ledger_.AddFault(f);
}

void SimKernel::AddReadBack(const ReadBackFault &f)
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kAddReadBack, Msg().U64(static_cast<uint64_t>(f.device)).U64(f.nth).U64(f.offset), &rep);
        return;
    }
    std::lock_guard<std::mutex> g(mu_);
    nor_.AddReadBack(f);
}

void SimKernel::SetTime(BoardTime t)
{
    if (remote_ >= 0) {
        Msg rep;
        Call(Op::kSetTime, Msg().U64(t.sec).U64(t.min).U64(t.hour), &rep);
        return;
    }
    std::lock_guard<std::mutex> g(mu_);
    board_.SetTime(t);
}

std::vector<std::vector<uint8_t>> SimKernel::PowerOnRecords() const
{
    if (remote_ >= 0) {
        return RemoteRecords(Op::kPowerOnRecords);
    }
    std::lock_guard<std::mutex> g(mu_);
    return board_.PowerOnRecords();
}

std::vector<std::vector<uint8_t>> SimKernel::HwStateRecords() const
{
    if (remote_ >= 0) {
        return RemoteRecords(Op::kHwStateRecords);
    }
    std::lock_guard<std::mutex> g(mu_);
    return board_.HwStateRecords();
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

}  // namespace simk
