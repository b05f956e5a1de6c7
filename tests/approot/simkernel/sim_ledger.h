// The simulated kernel's ledger: the journal of answered requests, the configured faults and
// the power cut. Every device model counts its faults and takes its cut here; whoever answers a
// request journals it here once the answer is complete.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace simk {

inline constexpr int kAnyDevice = -1;
inline constexpr int kBiosDevice = 100;  // /dev/vantbios in faults and journal
// The descriptors of a sync call (FSYNC, FDATASYNC) that are no device of the kernel's: a
// folder's, and any other (a regular file's, ...). "folder" and "file" in the journal.
inline constexpr int kFolderDevice = 101;
inline constexpr int kFileDevice = 102;

// Request names used in faults and in the journal.
// MEMGETINFO MEMERASE MEMLOCK MEMUNLOCK PARTSIZE (0x40084D16) FISENTRY (0x401C4D17)
// POWERON (0xC1344B13) HWSTATE (0xC0884B01) CLOCK (0xC0074B05) SYS405 OPEN
// WRITE (a write call to flash) READ (a read call of a device with short reads)
// SYNC SYNCFS FSYNC FDATASYNC (journaled, then let through unless a fault fails them)
// SWAP (a FIFO put in place of a file just before an open of it; Config::fifo_at_open)
// FORMAT (0x40044D18) PARTITION (0x40044D19) LAYOUT (0x80044D1A): the eight-partition driver
// FORK (a process creation: fork, vfork, clone, clone3; only with Config::trap_forks)
// FILEWRITE (a write to one of Config::watched_files; journaled, then let through)
struct Fault {
    std::string request;
    int device = kAnyDevice;  // mtd index, kBiosDevice, kFolderDevice, kFileDevice or kAnyDevice
    unsigned nth = 1;         // first failing call, counted from 1 per request and device
    int err = EIO;            // errno of the failure
    unsigned times = 1;       // consecutive calls that fail from the nth on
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

// What a device model answers to one request: the result, the record the journal shows, the
// parts a power cut can fall between and the bytes handed back to the caller.
struct Answer {
    std::string request;       // as in Fault::request
    std::string record;        // decoded argument
    int error = 0;             // positive errno; 0: done
    int64_t value = 0;         // the call's result when done (bytes written by a write)
    unsigned parts = 0;        // see JournalEntry::parts
    std::vector<uint8_t> out;  // what the caller receives when done (MEMGETINFO, CLOCK, LAYOUT, READ)
    void Fail(int e) { error = e; }
    bool Ok() const { return error == 0; }
};

// Little-endian word at p, and "0x.." of v: the forms of the requests' records.
uint32_t Le32(const uint8_t *p);
std::string Hex(uint64_t v);

// Not thread-safe: the kernel serialises every call (its lock), a unit test calls it directly.
class Ledger {
  public:
    void AddFault(const Fault &f) { faults_.push_back(f); }
    // Counts one call of request on device (and on kAnyDevice); true with *err set when a
    // configured fault makes this call fail.
    bool FaultFires(const std::string &request, int device, int *err);
    // The same for a device model's request: a firing fault fails the answer with its errno.
    bool Faulted(Answer &a, int device);

    // Arms the power cut: right after the after-th journaled request (inside > 0: after that
    // many of its steps) every process of group is to be stopped. after 0 or group 0: never.
    void SetCut(uint64_t after, pid_t group, unsigned inside);
    pid_t CutGroup() const { return cut_group_; }
    // Whether the cut has fallen (read without the kernel's lock by its transport).
    bool CutFired() const { return cut_fired_; }
    // How many of its steps (erase blocks, program units, ...) the request about to be journaled
    // takes before the power cut stops it: all of them unless it is the one cut inside.
    unsigned StepsBeforeCut(unsigned steps) const;

    // Journals one answered request; true when the power cut falls right after it (the caller
    // then stops the cut group).
    bool Log(pid_t pid, const std::string &device, const std::string &request, const std::string &record, int result,
             unsigned parts = 0);
    // The same for a device model's answer: its result is -error, or value (0 for a request).
    bool Log(pid_t pid, const std::string &device, const Answer &a);

    const std::vector<JournalEntry> &Journal() const { return journal_; }
    void ClearJournal() { journal_.clear(); }
    // Journaled requests so far (ClearJournal does not reset it).
    uint64_t Count() const { return seq_; }
    // Every place a power cut can land in the journal, in time order: for each request K,
    // K:1 ... K:parts, then K.
    std::vector<CutPoint> CutPoints() const;

  private:
    std::vector<Fault> faults_;
    std::map<std::pair<std::string, int>, unsigned> calls_;
    std::vector<JournalEntry> journal_;
    uint64_t seq_ = 0;
    uint64_t cut_after_ = 0;
    unsigned cut_inside_ = 0;
    pid_t cut_group_ = 0;
    std::atomic<bool> cut_fired_{false};
};

// A sync call (SYNC, SYNCFS, FSYNC, FDATASYNC) on device (an mtd index, kFolderDevice,
// kFileDevice, or kAnyDevice where no descriptor is named): done, unless a fault of that request
// and device makes it fail, in which case nothing is synced.
Answer SyncCall(Ledger &ledger, const std::string &request, int device);

}  // namespace simk
