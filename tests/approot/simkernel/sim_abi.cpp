/*
 * Serves the instruction sets this build can trap, chosen when it is compiled, and looks things up
 * in them. `AbiOf` finds a served `Abi` by seccomp's arch value, and `SysOf` maps a call number to
 * a `Sys` by scanning that `Abi`'s table. `Position` and `LongArg` rebuild 64-bit values from
 * argument words by the `Abi`'s width. On x86 both mode tables come from their own source files;
 * on ARM one native table is built here.
 */
#include "sim_abi.h"

#include <iterator>
#include <linux/audit.h>
#include <sys/syscall.h>

#include "sim_abi_x86.h"

namespace simk {

namespace {

#if defined(__i386__)
// A 32-bit x86 build: its own programs, and the 64-bit ones of the machine that they start.
constexpr const Abi *kServed[] = {&kAbiI386, &kAbiX86_64};
#elif defined(__x86_64__)
// A 64-bit x86 build: its own programs, and 32-bit ones, should a program start one.
constexpr const Abi *kServed[] = {&kAbiX86_64, &kAbiI386};
#elif defined(__arm__) || defined(__aarch64__)
// Calls the platform header may lack are listed only under #ifdef, and several numbers share one
// `Sys`, for example `sendfile` and `sendfile64`.
constexpr SysNumber kCalls[] = {
    {__NR_ioctl, Sys::kIoctl},         {__NR_read, Sys::kRead},
    {__NR_pread64, Sys::kPread64},     {kSys405Number, Sys::kSys405},
    {__NR_write, Sys::kWrite},         {__NR_pwrite64, Sys::kPwrite64},
    {__NR_writev, Sys::kWritev},       {__NR_pwritev, Sys::kPwritev},
    {__NR_pwritev2, Sys::kPwritev2},   {__NR_sendfile, Sys::kSendfile},
#ifdef __NR_sendfile64
    {__NR_sendfile64, Sys::kSendfile},
#endif
    {__NR_splice, Sys::kSplice},       {__NR_copy_file_range, Sys::kCopyFileRange},
#ifdef __NR_open
    {__NR_open, Sys::kOpen},
#endif
    {__NR_openat, Sys::kOpenat},       {__NR_sync, Sys::kSync},
    {__NR_syncfs, Sys::kSyncfs},       {__NR_fsync, Sys::kFsync},
    {__NR_fdatasync, Sys::kFdatasync},
#ifdef __NR_fork
    {__NR_fork, Sys::kFork},
#endif
#ifdef __NR_vfork
    {__NR_vfork, Sys::kFork},
#endif
    {__NR_clone, Sys::kFork},
#ifdef __NR_clone3
    {__NR_clone3, Sys::kFork},
#endif
#ifdef __NR_rename
    {__NR_rename, Sys::kRename},
#endif
#ifdef __NR_renameat
    {__NR_renameat, Sys::kRenameat},
#endif
    {__NR_renameat2, Sys::kRenameat2},
#ifdef __NR_unlink
    {__NR_unlink, Sys::kUnlink},
#endif
    {__NR_unlinkat, Sys::kUnlinkat},
#ifdef __NR_rmdir
    {__NR_rmdir, Sys::kRmdir},
#endif
#ifdef __NR_mkdir
    {__NR_mkdir, Sys::kMkdir},
#endif
    {__NR_mkdirat, Sys::kMkdirat},
};
#if defined(__arm__)
// EABI: pwrite64(fd, buf, count, pad, pos_low, pos_high), the position in an even register pair.
constexpr Abi kNative{AUDIT_ARCH_ARM, false, 4, kCalls};
#else
// AArch64 passes pwrite64's position whole in argument word 3, so the following word is never
// read.
constexpr Abi kNative{AUDIT_ARCH_AARCH64, true, 3, kCalls};
#endif
constexpr const Abi *kServed[] = {&kNative};
#else
#error "unsupported architecture"
#endif

}  // namespace

std::span<const Abi *const> ServedAbis() { return kServed; }

const Abi *AbiOf(uint32_t audit_arch)
{
    for (const Abi *a : kServed) {
        if (a->audit_arch == audit_arch) {
            return a;
        }
    }
    return nullptr;
}

Sys SysOf(const Abi &abi, uint32_t nr)
{
    for (const SysNumber &s : abi.calls) {
        if (s.nr == nr) {
            return s.sys;
        }
    }
    // Numbers absent from the table, or a table with no entries, give `kOther`.
    return Sys::kOther;
}

uint64_t Position(const Abi &abi, uint64_t low, uint64_t high)
{
    // For a 32-bit caller, low 0x10 and high 0x1 give 0x100000010, and masking drops anything
    // above bit 31 of low. A wide caller's high word is ignored.
    return abi.wide ? low : (low & 0xFFFFFFFFu) | (high << 32);
}

int64_t LongArg(const Abi &abi, uint64_t word)
{
    // For a 32-bit caller the word 0xFFFFFFFF becomes -1. A wide caller's same word stays
    // 4294967295.
    return abi.wide ? static_cast<int64_t>(word) : static_cast<int64_t>(static_cast<int32_t>(word & 0xFFFFFFFFu));
}

}  // namespace simk
