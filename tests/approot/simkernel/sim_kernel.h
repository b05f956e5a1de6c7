// The simulated appliance kernel: MTD partitions as loop devices windowed into one flash
// image, and a supervisor that answers the appliance's device requests and system call 405
// for processes running under its seccomp filter.
//
// The supervisor never shares a process with a thread under its filter: a trapped call may hold
// that process's locks (fork holds malloc's), which the supervisor's own allocations need. A
// body under the filter reaches the kernel through a client (UseRemote) that forwards every call
// to the supervisor's process (ServeRemote).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <linux/seccomp.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "flash_image.h"

struct erase_info_user;

namespace simk {

inline constexpr int kAnyDevice = -1;
inline constexpr int kBiosDevice = 100;  // /dev/vantbios in faults and journal

// Request names used in faults and in the journal.
// MEMGETINFO MEMERASE MEMLOCK MEMUNLOCK PARTSIZE (0x40084D16) FISENTRY (0x401C4D17)
// POWERON (0xC1344B13) HWSTATE (0xC0884B01) CLOCK (0xC0074B05) SYS405 OPEN
// WRITE (a write call to flash) SYNC SYNCFS FSYNC FDATASYNC (journaled, then let through)
// FORMAT (0x40044D18) PARTITION (0x40044D19) LAYOUT (0x80044D1A): the eight-partition driver
// FORK (a process creation: fork, vfork, clone, clone3; only with Config::trap_forks)
// FILEWRITE (a write to one of Config::watched_files; journaled, then let through)
struct Fault {
    std::string request;
    int device = kAnyDevice;  // mtd index, kBiosDevice or kAnyDevice
    unsigned nth = 1;         // first failing call, counted from 1 per request and device
    int err = EIO;            // errno of the failure
    unsigned times = 1;       // consecutive calls that fail from the nth on
};

// On the nth read-only open of /dev/mtdN, one byte at offset of its window is flipped, so
// what a program reads back differs from what it wrote.
struct ReadBackFault {
    int device;
    unsigned nth;
    uint32_t offset;
};

struct BoardTime {
    uint8_t sec = 0, min = 0, hour = 12;
};

struct Config {
    std::string image;   // the flash image (built before Start)
    FlashLayout layout;  // device names in mtd order, erase size, place of the FIS directory
    bool all_locked = false;
    int sys405 = -ENOSYS;  // answer of system call 405: 0 or -errno
    BoardTime time;
    std::vector<Fault> faults;
    std::vector<ReadBackFault> readbacks;
    // NOR programming: a write to flash only clears bits (the device holds old AND new), so
    // data written over flash that was not erased reads back wrong, as on the appliance.
    bool nor_program = true;
    // MEMGETINFO answers this erase size for a device (mtd index -> bytes), e.g. 0 or one
    // above 512 KiB; erases still work on the flash's own erase blocks.
    std::map<int, uint32_t> reported_erase_size;
    // Power cut: right after the cut_after-th journaled request took effect, every process of
    // the process group cut_group is killed (SIGKILL) before it sees the answer. 0: never.
    // With cut_inside s > 0 the cut lands inside that request, after its s-th part (see
    // JournalEntry::parts): an erase has erased s blocks, a directory rewrite has erased the
    // directory block, a write has programmed s program units. s above the request's parts: the
    // request completes, as with 0.
    uint64_t cut_after = 0;
    unsigned cut_inside = 0;
    pid_t cut_group = 0;
    // A write to flash is programmed in pieces of this many bytes from its start: the parts a
    // power cut can stop it between.
    uint32_t program_unit = 0x1000;
    // Process creations (fork, vfork, clone, clone3) are trapped and journaled as FORK, and
    // FORK faults make them fail (e.g. EAGAIN) before any process is made.
    bool trap_forks = false;
    // Files whose writes are recorded: a write or pwrite to a descriptor of one of these paths
    // is journaled as FILEWRITE (record "path=P data=BYTES") and then done by the real kernel,
    // so a test sees every text a program wrote there, in order, from outside the program.
    std::vector<std::string> watched_files;
};

struct JournalEntry {
    uint64_t seq;
    pid_t pid;
    std::string device;   // "mtd3", "vantbios", "-"
    std::string request;  // as in Fault::request
    std::string record;   // decoded argument, e.g. "start=0x0 length=0x80000"
    int result;           // 0 or -errno
    // Parts of the request a power cut can land between (0: it takes effect at once): an erase
    // of n blocks has n - 1, a FIS-entry rewrite 1 (erase of the directory block, then its
    // write), a write of n bytes one per program unit after the first. Failed requests have none.
    unsigned parts = 0;
    std::string Line() const;  // "mtd3 MEMERASE start=0x0 length=0x80000 -> 0"
};

// Where a power cut can land: right after request `after` (inside 0), or inside it after its
// `inside`-th part. Text() is the simkernel program's --cut value, "K" or "K:s".
struct CutPoint {
    uint64_t after;
    unsigned inside;
    std::string Text() const;
    bool operator==(const CutPoint &o) const { return after == o.after && inside == o.inside; }
};

struct Window {
    uint64_t offset, size;
};

class SimKernel {
  public:
    explicit SimKernel(Config cfg);
    ~SimKernel();
    SimKernel(const SimKernel &) = delete;
    SimKernel &operator=(const SimKernel &) = delete;

    // Boots: reads the partition windows from the image's FIS directory and attaches one loop
    // device per partition (and one for the board device). Needs /dev/loop-control. When no
    // entry of the directory parses, the windows are the layout's rows and BootNote says so.
    bool Start(std::string *err);
    // What the boot had to say ("" when the partitions came from the directory as usual).
    std::string BootNote() const;
    // Creates dev_dir/mtdN and dev_dir/vantbios as nodes of those loop devices.
    bool Populate(const std::string &dev_dir, std::string *err) const;
    // Whether the filter must also trap open/openat (read-back faults are configured).
    bool NeedsOpenTrap() const;
    // Whether the filter must also trap the write calls (NOR programming).
    bool NeedsWriteTrap() const;
    bool NeedsForkTrap() const;  // Config::trap_forks
    // Serves one listener descriptor in a thread of its own until every process under that
    // filter has gone or Stop is called. Call it in a process none of whose threads is under
    // the filter (see the top of this file).
    void Serve(int listener);
    void Stop();

    // Client and server of a kernel whose supervisor lives in another process. After
    // UseRemote(fd) every call below but the layout's constants (DeviceCount, EraseSize,
    // ImagePath, DeviceNumber) is forwarded over the stream socket fd and answered by the
    // process that runs ServeRemote(its end, client) on the serving kernel; the client's copy
    // never tears anything down. ServeRemote answers until the client process has ended.
    void UseRemote(int fd);
    void ServeRemote(int fd, pid_t client);

    std::vector<JournalEntry> Journal() const;
    std::string JournalText() const;  // one Line() per entry
    void ClearJournal();
    Window WindowOf(int mtd) const;
    // Whether some erase block of the device's current window is locked.
    bool Locked(int mtd) const;
    // Arms the power cut (Config::cut_after, cut_group, cut_inside).
    void SetCut(uint64_t after, pid_t group, unsigned inside = 0);
    // Journaled requests so far (ClearJournal does not reset it).
    uint64_t JournaledCount() const;
    // Every place a power cut can land in the run so far, in time order: for each journaled
    // request K, K:1 ... K:parts, then K (ClearJournal forgets the requests it clears).
    std::vector<CutPoint> CutPoints() const;
    size_t DeviceCount() const { return cfg_.layout.parts.size(); }
    uint32_t EraseSize() const { return cfg_.layout.erase_size; }
    const std::string &ImagePath() const { return cfg_.image; }
    dev_t DeviceNumber(int mtd) const;

    // Pushes every cached write of the loop devices into the image and drops their caches.
    void Sync();
    std::vector<uint8_t> ReadImage(uint64_t offset, size_t length);

    void SetSys405(int answer);
    void AddFault(const Fault &f);
    void AddReadBack(const ReadBackFault &f);
    void SetTime(BoardTime t);
    // Records received by the board device, in order.
    std::vector<std::vector<uint8_t>> PowerOnRecords() const;
    std::vector<std::vector<uint8_t>> HwStateRecords() const;

  private:
    struct Device {
        std::string name;  // "mtd0" ... or "vantbios"
        int loop_fd = -1;
        dev_t rdev = 0;
        Window win{0, 0};
        unsigned readonly_opens = 0;
    };
    struct Reply {
        int64_t val = 0;
        int error = 0;  // positive errno
        bool cont = false;
    };

    // One device request being answered: what the handler of its request reads and fills.
    struct IoctlCall {
        pid_t pid;
        int fd;
        int dev;        // index in devices_
        int fault_dev;  // the device as faults name it
        uint32_t req;
        uint64_t argp;
        bool writable;  // the caller's descriptor was opened for writing
        std::string name, record;
        Reply rep;
        unsigned parts = 0;  // see JournalEntry::parts
        void Fail(int e);
    };
    enum class Op : uint32_t;
    struct Msg;

    void ServeLoop(int listener);
    // Dispatch by system call number, then (ioctl) by request number.
    Reply Handle(const seccomp_notif &n, int listener);
    Reply HandleSys405(const seccomp_notif &n, int listener);
    Reply HandleIoctlCall(const seccomp_notif &n, int listener);
    Reply HandleOpenCall(const seccomp_notif &n, int listener);
    Reply HandleSyncCall(const seccomp_notif &n, int listener);
    Reply HandleForkCall(const seccomp_notif &n, int listener);
    Reply HandleIoctl(pid_t pid, int fd, uint32_t req, uint64_t argp);
    Reply HandleOpen(pid_t pid, int dirfd, uint64_t path_addr, int flags);
    Reply HandleWrite(const seccomp_notif &n, int listener);
    void RecordWatchedWrite(const seccomp_notif &n, int fd);
    // Handlers of the device requests (under mu_).
    void DoMemGetInfo(IoctlCall &c);
    void DoMemErase(IoctlCall &c);
    void DoMemLock(IoctlCall &c);
    void DoPartSize(IoctlCall &c);
    void DoFisEntry(IoctlCall &c);
    void DoBoardRecord(IoctlCall &c);
    void DoClock(IoctlCall &c);
    // The eight-partition driver (FlashLayout::driver_partitions): its table at boot and its
    // requests on /dev/mtd0.
    static constexpr size_t kDriverPartitions = 8;
    bool DriverWindows(std::map<std::string, Window> *found);
    bool DriverRequest(IoctlCall &c);
    void DoDriverFormat(IoctlCall &c);
    void DoDriverPartition(IoctlCall &c);
    void DoDriverLayout(IoctlCall &c);
    bool FisWindows(std::map<std::string, Window> *found, std::string *err);
    // Moves a device's window (loop offset and size limit); 0 or an errno.
    int SetWindow(int dev, uint64_t start, uint64_t size);
    bool EraseRange(IoctlCall &c, erase_info_user *ei);
    bool Faulted(IoctlCall &c);  // a configured fault fires: c fails with its errno
    // Lock state of the flash's erase blocks, by flash offset.
    bool RangeLocked(uint64_t offset, uint64_t length) const;
    void SetLocked(uint64_t offset, uint64_t length, bool locked);
    int DeviceOf(pid_t pid, int fd) const;  // index in devices_, or -1
    bool FaultFires(const std::string &request, int device, int *err);
    // How many of its steps (erase blocks, program units, ...) the request being answered takes
    // before a power cut stops it (under mu_): all of them unless it is the one cut inside.
    unsigned StepsBeforeCut(unsigned steps) const;
    // Whether a trapped call comes from a process the power cut has stopped (it changes nothing).
    bool AfterTheCut(pid_t pid) const;
    void Log(pid_t pid, int dev, const std::string &request, const std::string &record, int result, unsigned parts = 0);
    void SyncLocked();
    bool ImageWrite(uint64_t offset, const void *data, size_t len);
    bool ImageRead(uint64_t offset, void *data, size_t len);

    Config cfg_;
    int image_fd_ = -1;
    int bios_fd_ = -1;
    std::string bios_path_;
    std::vector<Device> devices_;     // mtd0..N-1, then the board device
    std::vector<bool> block_locked_;  // one per erase block of the flash
    mutable std::mutex mu_;
    std::vector<JournalEntry> journal_;
    std::map<std::pair<std::string, int>, unsigned> calls_;
    std::vector<std::vector<uint8_t>> poweron_, hwstate_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_fired_{false};
    uint64_t seq_ = 0;
    std::string boot_note_;
    // The client side of a kernel served by another process (-1: this one serves).
    int remote_ = -1;
    mutable std::mutex remote_mu_;
    bool Call(Op op, const Msg &req, Msg *rep) const;
    std::vector<std::vector<uint8_t>> RemoteRecords(Op op) const;
    void AnswerRemote(Op op, Msg &req, Msg *rep);
};

// Installs the supervisor's filter on the calling thread (and what it later forks and execs):
// the appliance's ioctl requests, system call 405, when trap_open open/openat and, when
// trap_writes, the write and splice calls, when trap_forks the process creations, go to the
// returned listener descriptor; everything else runs normally. -1 with errno on failure.
int InstallFilter(bool trap_open, bool trap_writes, bool trap_forks = false);

// Attaches a free loop device (autoclear) over backing_fd's [offset, offset + size).
bool AttachLoopDevice(int backing_fd, uint64_t offset, uint64_t size, int *loop_fd, dev_t *rdev, std::string *err);

// Sends/receives a descriptor over a unix socket (the listener from the tracee to the supervisor).
bool SendFd(int sock, int fd);
int ReceiveFd(int sock);

}  // namespace simk
