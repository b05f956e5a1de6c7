// Named file locks shared with the appliance's other processes.
//
// Each lock is an empty file under /run/vantsdk/lock/ locked with flock. A
// request word is the OR of lock bits and one flock operation in its low four
// bits (LOCK_SH 1 or LOCK_EX 2, plus LOCK_NB 4). Holds are counted per thread.
#pragma once

#include <cstdint>
#include <cstdio>

enum : unsigned {
    FILE_LOCK_PW = 0x10,
    FILE_LOCK_GR = 0x20,
    FILE_LOCK_SMB = 0x40,
    FILE_LOCK_RC = 0x80,
    FILE_LOCK_HOST = 0x100,
    FILE_LOCK_EXPORTS = 0x200,
    FILE_LOCK_NW = 0x400,
    FILE_LOCK_VANTINFO = 0x800,
    FILE_LOCK_APPLE = 0x1000,
    FILE_LOCK_SNMP = 0x2000,
    FILE_LOCK_WIN = 0x4000,
    FILE_LOCK_TAPEBKP = 0x8000,
    FILE_LOCK_CONNECT = 0x10000,
    FILE_LOCK_USBIDMAP = 0x20000,
    FILE_LOCK_DUSERUID = 0x40000,
    FILE_LOCK_DUSERGID = 0x80000,
    FILE_LOCK_FSTAB = 0x100000,
    FILE_LOCK_HOTSWAP = 0x200000,
    FILE_LOCK_SPACE = 0x400000,
    FILE_LOCK_TTYS1 = 0x800000,
    FILE_LOCK_SRVMGR = 0x1000000,
    FILE_LOCK_VANTMOUNT = 0x2000000,
    FILE_LOCK_LUNBKPTASK = 0x4000000,
    FILE_LOCK_LUNBKP_ENV = 0x8000000,
    FILE_LOCK_PKG = 0x10000000,
    FILE_LOCK_FTP_CURRLOG = 0x20000000,
    FILE_LOCK_SSHD_REFERNCE = 0x40000000,
    FILE_LOCK_SFTP_CURRLOG = 0x80000000,
};

// The low four bits of a request word: the flock operation.
enum : int {
    FILE_LOCK_OPERATION_MASK = 0xF,
};

// Directory of the lock files.
#define FILE_LOCK_DIR "/run/vantsdk/lock"

struct FileLockSlot {
    FILE *stream;      // lock file opened for reading while held, else null
    const char *path;  // full path of the lock file
    uint32_t bit;      // selection bit; 0 marks the end entry
    int count;         // nesting count of this thread's holds
    int operation;     // flock operation the lock was taken with
};

enum : int {
    FILE_LOCK_SLOT_COUNT = 28,
};

// One per thread: the 28 slots in a fixed order, then an end entry.
struct FileLockTable {
    FileLockSlot slot[FILE_LOCK_SLOT_COUNT + 1];
};

// Takes every lock in the request's bits with its operation. timeout: seconds,
// -1 waits forever, 0 makes one attempt. 0 when all are held, else -1 (0x0400).
int VLIBCFileLock(int request, int timeout);
// Releases one hold of every given lock. 0, or -1 (0x0500).
int VLIBCFileUnlock(int bits);
// Creates missing lock files (mode 0444). 0, or -1 (0x0900).
int VLIBCFileLockCheckDir();
// The calling thread's table.
FileLockTable *VLIBCFileLockTableGet();
// Closes every lock file open in the thread's table and zeroes the counts,
// without unlocking (used in forked children). 0, or -1 when a close failed.
int VLIBCFileLockTableCloseAll();

// Internal: the fork-child handler and its start-up registration.
void VLIBIFileLockTableReset();
void VLIBIFileLockTableInit();
