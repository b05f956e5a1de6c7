// Mounted file systems (kind, sizes, read-only state) and directory creation.
#pragma once

#include <sys/types.h>

struct SzList;

// Kind of a mounted file system; the code indexes rgszFSTypeName.
enum FS_TYPE : int {
    FS_TYPE_VFAT = 0,
    FS_TYPE_EXT3 = 1,  // also ext2 by magic, and tmpfs
    FS_TYPE_EXT4 = 2,
    FS_TYPE_BTRFS = 3,
    FS_TYPE_RESERVED_4 = 4,
    FS_TYPE_NTFS = 5,
    FS_TYPE_CIFS = 6,
    FS_TYPE_HFSPLUS = 7,
    FS_TYPE_ISO9660 = 8,
    FS_TYPE_UDF = 9,
    FS_TYPE_GLUSTERFS = 10,
    FS_TYPE_UBIFS = 11,
    FS_TYPE_GVFS = 12,
    FS_TYPE_AUFS = 13,
    FS_TYPE_NFS = 14,
    FS_TYPE_RESERVED_15 = 15,
    FS_TYPE_RESERVED_16 = 16,
    FS_TYPE_RESERVED_17 = 17,
    FS_TYPE_EXFAT = 18,
    FS_TYPE_EXT2 = 19,
    FS_TYPE_VANTHBKPVFS = 20,
    FS_TYPE_COUNT = 21,
};

// One name per FS_TYPE code, in 32-byte slots.
extern const char rgszFSTypeName[FS_TYPE_COUNT][32];

// One mounted file system. Allocated by FSInfoGetAll, released with VANTFSInfoFree.
struct FS_INFO {
    char szMountPath[256];
    char szDevice[256];                // mount source of the mount-table entry
    unsigned long long ullAvailBytes;  // blocks left to unprivileged users times block size
    unsigned long long ullTotalBytes;
    int readOnly;  // 2 read-only (or "corrupt"), 1 read-write
    int fsType;    // FS_TYPE
    unsigned long long ullFreeInodes;
    unsigned long long ullTotalInodes;
};

// Filter of VANTFSPathEnum.
enum : int {
    FS_PATH_FILTER_RW = 1,  // keep mounts whose options begin with "rw"
    FS_PATH_FILTER_RO = 2,  // keep mounts whose options begin with "ro"
};
struct FS_PATH_FILTER {
    const char *szPrefix;  // NULL: any mount point
    int flags;             // 0: no test of the options
};

// One record per mount point of the list, in list order; a slot stays NULL for
// a path that is not a mount directory, is of unknown kind or has no statistics.
// Returns the number of records filled, or -1 with *out NULL.
int FSInfoGetAll(SzList *list, FS_INFO ***out);
// 1 with *out set, 0 with *out NULL, -1 with *out unchanged.
int VANTFSInfoGet(const char *mountPath, FS_INFO **out);
void VANTFSInfoFree(FS_INFO *info);

// Bytes available to unprivileged users on the file system holding path; 0 on failure.
unsigned long long VANTFSGetFSAvailSize(const char *path);

// Appends the kept mount points (table order) to *list; 0, or -1.
int VANTFSPathEnum(const FS_PATH_FILTER *filter, SzList **list);

// Creates every missing directory of szPath. mode -1: 0777 through the umask;
// otherwise exactly mode. uid and gid both (uid_t)-1/(gid_t)-1: owner unchanged;
// one of them -1: the effective id. replace: a non-directory in the way is
// unlinked. *stop (when given) points into szPath at the end of the last
// prefix on success, or of the failing prefix on failure. 0, or -1.
int VANTFSMkdirP(const char *szPath, const char **stop, int replace, uid_t uid, gid_t gid, int mode);
