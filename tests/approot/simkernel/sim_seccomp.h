// The simulated kernel's transport: the seccomp filter that traps the appliance's requests and
// system calls, the user notifications that carry them, and the caller's memory and descriptors
// read and written while answering. It knows nothing of the devices (sim_kernel.cpp dispatches
// to the device models).
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <mtd/mtd-abi.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <vector>

#include "sim_abi.h"

namespace simk {

// The requests this kernel answers, by their numbers on the appliance (32-bit ARM).
// The driver and board requests are the appliance's own; the MTD ones are mtd-abi's.
inline constexpr uint32_t kMemGetInfo = MEMGETINFO;
inline constexpr uint32_t kMemErase = MEMERASE;
inline constexpr uint32_t kMemLock = MEMLOCK;
inline constexpr uint32_t kMemUnlock = MEMUNLOCK;
inline constexpr uint32_t kPartSize = _IOW('M', 0x16, uint8_t[8]);
inline constexpr uint32_t kFisEntry = _IOW('M', 0x17, uint8_t[28]);
inline constexpr uint32_t kPowerOn = _IOWR('K', 0x13, uint8_t[308]);
inline constexpr uint32_t kHwState = _IOWR('K', 0x01, uint8_t[136]);
inline constexpr uint32_t kClock = _IOWR('K', 0x05, uint8_t[7]);
static_assert(kPartSize == 0x40084D16 && kFisEntry == 0x401C4D17);
static_assert(kPowerOn == 0xC1344B13 && kHwState == 0xC0884B01 && kClock == 0xC0074B05);
// The eight-partition driver's requests on /dev/mtd0 (encoded size 4 whatever they pass).
inline constexpr uint32_t kDriverFormat = _IOW('M', 0x18, int);
inline constexpr uint32_t kDriverPartition = _IOW('M', 0x19, int);
inline constexpr uint32_t kDriverLayout = _IOR('M', 0x1A, int);
static_assert(kDriverFormat == 0x40044D18 && kDriverPartition == 0x40044D19 && kDriverLayout == 0x80044D1A);
// Requests of block devices, which the simulated devices are but the appliance's are not (they
// are character devices): refused on them, so that sizes come from MEMGETINFO and nothing but
// an erase and a write changes the flash.
// BLKBSZGET and BLKGETSIZE64 encode the size of a size_t: both widths, as 32-bit and 64-bit
// programs run side by side on x86.
inline constexpr uint32_t kBlockRequests[] = {BLKGETSIZE,
                                              BLKSSZGET,
                                              BLKPBSZGET,
                                              BLKIOMIN,
                                              BLKIOOPT,
                                              BLKDISCARD,
                                              BLKZEROOUT,
                                              BLKSECDISCARD,
                                              _IOR(0x12, 112, uint32_t),
                                              _IOR(0x12, 112, uint64_t),
                                              _IOR(0x12, 114, uint32_t),
                                              _IOR(0x12, 114, uint64_t)};
static_assert(BLKBSZGET == _IOR(0x12, 112, size_t) && BLKGETSIZE64 == _IOR(0x12, 114, size_t));
inline constexpr uint32_t kTrapped[] = {kMemGetInfo, kMemErase,     kMemLock,         kMemUnlock,
                                        kPartSize,   kFisEntry,     kPowerOn,         kHwState,
                                        kClock,      kDriverFormat, kDriverPartition, kDriverLayout};
// Largest write taken in one call; a longer one is a short write, as the kernel may do.
inline constexpr size_t kMaxWrite = 64u << 20;

// The calls the filter traps besides the appliance's ioctl requests, system call 405 and the
// sync calls, which it always traps.
struct Traps {
    bool open = false;    // open, openat
    bool writes = false;  // the write and splice calls
    bool forks = false;   // the process creations
    bool reads = false;   // read, pread64
    bool files = false;   // rename(at/at2), unlink(at), rmdir, mkdir(at)
};

// Installs the supervisor's filter on the calling thread (and what it later forks and execs):
// the appliance's ioctl requests, system call 405, the sync calls and the calls traps asks for go
// to the returned listener descriptor; everything else runs normally. Calls are trapped in every
// instruction set of ServedAbis() (sim_abi.h), by that set's numbers. -1 with errno on failure.
int InstallFilter(const Traps &traps);

// Whether InstallFilter could work here, tried in a child that ends at once (nothing here is
// filtered): 0, or the errno the kernel gives. A filter tree has one listener at most, so under
// another supervisor (a program started by another simulated kernel) it is EBUSY.
int ListenerRefusal();

// What a wait for the next trapped call gave: a call, nothing yet, or the end.
enum class Next { kCall, kAgain, kGone };
// Waits up to timeout_ms (-1: for ever) for the next trapped call and receives it into n. kAgain
// when interrupted, timed out or the caller went before it was read; kGone when every process
// under the filter has gone or the listener fails.
Next ReceiveCall(int listener, int timeout_ms, seccomp_notif *n);
// Whether the trapped call id is still waiting (its caller is the same as when it was received).
bool CallStillValid(int listener, uint64_t id);
// Answers call id: on to the real kernel (cont), or with val or error (a positive errno) of our
// own. Fails quietly with ENOENT when the caller has gone.
void Respond(int listener, uint64_t id, bool cont, int64_t val, int error);
// After the kernel has stopped: every trapped call goes on to the real kernel, until no process
// under the filter is left; then closes the listener.
void PassThrough(int listener);

// The caller's memory, at any address of the caller's (a 64-bit caller's too when the supervisor
// is a 32-bit program).
bool ReadTracee(pid_t pid, uint64_t addr, void *buf, size_t len);
bool WriteTracee(pid_t pid, uint64_t addr, const void *buf, size_t len);
// A NUL-terminated string of the caller, read page by page.
bool ReadTraceeString(pid_t pid, uint64_t addr, std::string *out);
// The caller's buffers of a writev-style call (count iovecs of the caller's width at iov_addr),
// gathered.
bool GatherTracee(pid_t pid, const Abi &abi, uint64_t iov_addr, uint64_t count, std::vector<uint8_t> *out);

// The caller's descriptors.
// Whether the caller's descriptor was opened for writing (from /proc/<pid>/fdinfo/<fd>).
bool OpenForWrite(pid_t pid, int fd);
// A descriptor of this process for the same open file as the caller's fd (same position).
int DuplicateCallerFd(pid_t tid, int fd);

// Sends/receives a descriptor over a unix socket (the listener from the tracee to the supervisor).
bool SendFd(int sock, int fd);
int ReceiveFd(int sock);

}  // namespace simk
