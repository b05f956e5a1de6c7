// The 32-bit x86 system calls, numbered by the kernel's own header of that mode alone (the
// numbers of the two x86 modes share their names, so each has a source file of its own).
#include "sim_abi_x86.h"

#if defined(__i386__) || defined(__x86_64__)
#include <asm/unistd_32.h>
#include <linux/audit.h>

namespace simk {

namespace {

constexpr SysNumber kCalls[] = {
    {__NR_ioctl, Sys::kIoctl},
    {__NR_read, Sys::kRead},
    {__NR_pread64, Sys::kPread64},
    {kSys405Number, Sys::kSys405},
    {__NR_write, Sys::kWrite},
    {__NR_pwrite64, Sys::kPwrite64},
    {__NR_writev, Sys::kWritev},
    {__NR_pwritev, Sys::kPwritev},
    {__NR_pwritev2, Sys::kPwritev2},
    {__NR_sendfile, Sys::kSendfile},
    {__NR_sendfile64, Sys::kSendfile},
    {__NR_splice, Sys::kSplice},
    {__NR_copy_file_range, Sys::kCopyFileRange},
    {__NR_open, Sys::kOpen},
    {__NR_openat, Sys::kOpenat},
    {__NR_sync, Sys::kSync},
    {__NR_syncfs, Sys::kSyncfs},
    {__NR_fsync, Sys::kFsync},
    {__NR_fdatasync, Sys::kFdatasync},
    {__NR_fork, Sys::kFork},
    {__NR_vfork, Sys::kFork},
    {__NR_clone, Sys::kFork},
    {__NR_clone3, Sys::kFork},
    {__NR_rename, Sys::kRename},
    {__NR_renameat, Sys::kRenameat},
    {__NR_renameat2, Sys::kRenameat2},
    {__NR_unlink, Sys::kUnlink},
    {__NR_unlinkat, Sys::kUnlinkat},
    {__NR_rmdir, Sys::kRmdir},
    {__NR_mkdir, Sys::kMkdir},
    {__NR_mkdirat, Sys::kMkdirat},
};

}  // namespace

// pwrite64(fd, buf, count, pos_low, pos_high): no register pairs on i386.
const Abi kAbiI386{AUDIT_ARCH_I386, false, 3, kCalls};

}  // namespace simk
#endif
