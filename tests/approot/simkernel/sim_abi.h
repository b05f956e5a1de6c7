// The instruction sets whose programs run under the simulated kernel, and what a trapped call's
// numbers and argument words mean in each: one x86 machine runs 32-bit and 64-bit programs side
// by side (a 32-bit updater starts this machine's dd, cksum and shells), and seccomp hands each
// call over with its instruction set's own system-call number and argument widths.
#pragma once

#include <cstdint>
#include <span>

namespace simk {

// The appliance's own system call: one number, whatever the instruction set.
inline constexpr uint32_t kSys405Number = 405;

// The system calls the kernel traps, by what they do.
enum class Sys : uint8_t {
    kOther,
    kIoctl,
    kSys405,
    kWrite,
    kPwrite64,
    kWritev,
    kPwritev,
    kPwritev2,
    kSendfile,
    kSplice,
    kCopyFileRange,
    kOpen,
    kOpenat,
    kSync,
    kSyncfs,
    kFsync,
    kFdatasync,
    kFork,  // fork, vfork, clone, clone3
    kRead,
    kPread64,
    // The file-system steps (journaled only with Config::trap_files).
    kRename,
    kRenameat,
    kRenameat2,
    kUnlink,
    kUnlinkat,  // with AT_REMOVEDIR a folder's removal
    kRmdir,
    kMkdir,
    kMkdirat,
};

struct SysNumber {
    uint32_t nr;
    Sys sys;
};

// One instruction set as its calls arrive.
struct Abi {
    uint32_t audit_arch;  // seccomp_data::arch
    bool wide;            // 64-bit long, size_t and pointers
    // The argument word where pwrite64's position starts (on 32-bit systems its low word, the
    // high one follows).
    unsigned pwrite_position;
    std::span<const SysNumber> calls;  // every trapped call (several numbers may do one thing)
};

// The instruction sets of the programs run under this build's kernel.
std::span<const Abi *const> ServedAbis();
// The served instruction set of seccomp_data::arch, null for another.
const Abi *AbiOf(uint32_t audit_arch);
// What call nr is in abi (kOther when it is not one of the trapped calls).
Sys SysOf(const Abi &abi, uint32_t nr);
// A 64-bit value passed in one argument word by a 64-bit caller, in two (low, high) by a 32-bit one.
uint64_t Position(const Abi &abi, uint64_t low, uint64_t high);
// An argument of type long: a 32-bit caller's word sign-extended.
int64_t LongArg(const Abi &abi, uint64_t word);
// The size of a pointer or a size_t of the caller.
inline unsigned WordSize(const Abi &abi) { return abi.wide ? 8 : 4; }

}  // namespace simk
