// The simulated appliance kernel: MTD partitions as loop devices windowed into one flash
// image, and a supervisor that answers the appliance's device requests and system call 405
// for processes running under its seccomp filter. The supervisor is the transport: it decodes
// each trapped call (sim_seccomp.h) and hands it to the device models, the NOR flash
// (nor_flash.h), the board device (board_device.h) and the eight-partition driver
// (eight_partition.h), which answer it; the journal, faults and power cut are the ledger's
// (sim_ledger.h).
//
// The supervisor never shares a process with a thread under its filter: a trapped call may hold
// that process's locks (fork holds malloc's), which the supervisor's own allocations need. A
// body under the filter reaches the kernel through a client (UseRemote) that forwards every call
// to the supervisor's process (ServeRemote).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "board_device.h"
#include "eight_partition.h"
#include "flash_image.h"
#include "nor_flash.h"
#include "sim_ledger.h"
#include "sim_seccomp.h"

namespace simk {

// The kernel's starting state, each part handed to its owner when the kernel is made: the
// faults and the cut to the ledger, the locks, NOR programming, erase sizes and read-back faults
// to the flash, the time to the board device; later changes go through the calls below.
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
    // Short reads: a read or pread of a device (mtd index) hands back at most this many bytes
    // (journaled as READ). The read calls are trapped only when a device has them.
    std::map<int, uint32_t> short_reads;
    // A FIFO swapped in: at the first open of each of these absolute paths (as the caller names
    // it), just before the real kernel opens it, a fresh FIFO with the owner of what stood there
    // is renamed over it (journaled as SWAP path=P), as another program could do between a look at
    // the file and its open.
    std::vector<std::string> fifo_at_open;
    // The file-system steps: rename, renameat, renameat2, unlink, unlinkat, rmdir, mkdir and
    // mkdirat are trapped, done by the supervisor on the caller's behalf (with its credentials,
    // root, working directory and umask) and journaled as RENAME, UNLINK, RMDIR (also unlinkat
    // with AT_REMOVEDIR) and MKDIR with the absolute paths, so that a power cut right after one
    // finds it done. Faults of those names fail them before anything changes.
    bool trap_files = false;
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
    // What the filter must trap besides the device requests, system call 405 and the syncs:
    // open/openat when read-back faults or FIFO swaps are configured, read/pread64 when short
    // reads are, the write calls always (NOR programming), the process creations with
    // Config::trap_forks, the file-system steps with Config::trap_files.
    Traps FilterTraps() const;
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
    // A device node of the kernel: mtd0..N-1, then the board device.
    struct Node {
        std::string name;  // "mtd0" ... or "vantbios"
        int loop_fd = -1;
        dev_t rdev = 0;
    };
    struct Reply {
        int64_t val = 0;
        int error = 0;  // positive errno
        bool cont = false;
    };
    // One device request being decoded: its caller, device and argument.
    struct IoctlCall {
        pid_t pid;
        int dev;  // index in nodes_
        uint32_t req;
        uint64_t argp;
        bool writable;  // the caller's descriptor was opened for writing
        // The caller's record of n bytes at argp into buf; null when it cannot be read.
        const uint8_t *Fetch(std::vector<uint8_t> &buf, size_t n) const;
    };
    // A trapped call: the notification, its caller's instruction set and what the call does.
    struct Trap {
        const seccomp_notif &n;
        const Abi &abi;
        Sys sys;
    };
    class LoopFlash;
    enum class Op : uint32_t;
    struct Msg;

    void ServeLoop(int listener);
    // Dispatch by what the call does (its number in the caller's instruction set), then (ioctl)
    // by request number.
    Reply Handle(const seccomp_notif &n, int listener);
    Reply HandleSys405(const Trap &t, int listener);
    Reply HandleIoctlCall(const Trap &t, int listener);
    Reply HandleOpenCall(const Trap &t, int listener);
    Reply HandleSyncCall(const Trap &t, int listener);
    Reply HandleForkCall(const Trap &t, int listener);
    Reply HandleFileCall(const Trap &t, int listener);
    Reply HandleIoctl(pid_t pid, int fd, uint32_t req, uint64_t argp);
    Reply HandleOpen(pid_t pid, int dirfd, uint64_t path_addr, int flags);
    Reply HandleWrite(const Trap &t, int listener);
    Reply HandleRead(const Trap &t, int listener);
    int CallersFile(const seccomp_notif &n, int fd, int listener, Reply *rep);
    static uint64_t PositionOf(int fd);
    void RecordWatchedWrite(const seccomp_notif &n, int fd);
    void SwapInFifo(pid_t pid, const std::string &path);
    int DeviceOf(pid_t pid, int fd) const;  // index in nodes_, or -1
    // The journal's name of a device: "mtd3", "vantbios", "folder", "file" or "-".
    std::string DeviceName(int dev) const;
    // Whether a trapped call comes from a process the power cut has stopped (it changes nothing).
    bool AfterTheCut(pid_t pid) const;
    // Journals a request (under mu_); when the power cut falls right after it, stops the cut group.
    void Log(pid_t pid, int dev, const std::string &request, const std::string &record, int result);
    void Log(pid_t pid, int dev, const Answer &a);

    Config cfg_;
    int image_fd_ = -1;
    int bios_fd_ = -1;
    std::string bios_path_;
    std::vector<Node> nodes_;
    mutable std::mutex mu_;
    // The device models and their ledger (under mu_); the flash is the image and its loop devices.
    std::unique_ptr<LoopFlash> medium_;
    Ledger ledger_;
    NorFlash nor_;
    BoardDevice board_;
    EightPartitionDriver driver_;
    std::vector<std::string> swapped_;  // the paths of fifo_at_open already swapped (under mu_)
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    // The client side of a kernel served by another process (-1: this one serves).
    int remote_ = -1;
    mutable std::mutex remote_mu_;
    bool Call(Op op, const Msg &req, Msg *rep) const;
    std::vector<std::vector<uint8_t>> RemoteRecords(Op op) const;
    void AnswerRemote(Op op, Msg &req, Msg *rep);
};

// Attaches a free loop device (autoclear) over backing_fd's [offset, offset + size).
bool AttachLoopDevice(int backing_fd, uint64_t offset, uint64_t size, int *loop_fd, dev_t *rdev, std::string *err);

}  // namespace simk
