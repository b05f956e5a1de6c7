// Volumes: the storage service's volume table, lists of mounted volumes with
// their kind, container and free space, and the volume paths' parsers.
#pragma once

// Where a volume's disks are (bit values; also masks).
enum VOLUME_LOCATION : int {
    VOLUME_LOCATION_INTERNAL = 1,  // "loc-internal"
    VOLUME_LOCATION_EUNIT = 2,     // "loc-eunit"
    VOLUME_LOCATION_USB = 4,       // "loc-usb"
    VOLUME_LOCATION_ESATA = 8,     // "loc-esata"
};

enum VOLUME_CONTAINER : int {
    VOLUME_CONTAINER_CROSS = 1,     // "cnr-cross"
    VOLUME_CONTAINER_INTERNAL = 2,  // "cnr-internal"
    VOLUME_CONTAINER_EUNIT = 4,     // "cnr-eunit"
    VOLUME_CONTAINER_OTHER = 8,     // any other word
};

// Kind of a volume, from its mount path (bit values).
enum VOLUME_TYPE : int {
    VOLUME_TYPE_INTERNAL = 1,  // /volume<n>
    VOLUME_TYPE_X = 2,         // /volumeX<n>
    VOLUME_TYPE_USB = 4,       // /volumeUSB<n>
    VOLUME_TYPE_SATA = 8,      // /volumeSATA<n>
    VOLUME_TYPE_GLUSTER = 64,  // /volumeGluster<n>
};

// Row status and task words.
enum : int {
    VOLUME_STATUS_NORMAL = 1,
    VOLUME_STATUS_CRASHED = 2,  // "crashed"
    VOLUME_TASK_NONE = 1,
    VOLUME_TASK_BUILDING = 2,  // "building"
};

// Flags of the volume lists: gluster volumes stay in the list.
enum : int { VOLUME_LIST_KEEP_GLUSTER = 1 };

// Decisions of a VOLUME_TABLE_CALLBACK's pfnRow.
enum : int {
    VOLUME_TABLE_KEEP = 0,
    VOLUME_TABLE_DROP = 1,
    VOLUME_TABLE_KEEP_AND_STOP = 2,
    VOLUME_TABLE_ABORT = 3,
};

// One line of /run/vantstorage/volumetab. Allocated by VANTVolumeTableEnum,
// released with VANTVolumeTableListFree.
struct VOLUME_TABLE_ROW {
    char szDevice[128];
    char szMountPath[128];
    int status;     // VOLUME_STATUS_*
    int task;       // VOLUME_TASK_*
    int container;  // VOLUME_CONTAINER
    int location;   // VOLUME_LOCATION
    VOLUME_TABLE_ROW *pNext;
};

struct VOLUME_TABLE_CALLBACK {
    int (*pfnRow)(VOLUME_TABLE_ROW *row, void *pData);
    void *pData;
};

// One mounted volume. Allocated by VANTVolumeInfoListFromTable, released as a
// whole chain with VANTVolumeInfoListFree.
struct VOLUME_INFO {
    int number;
    int type;       // VOLUME_TYPE
    int container;  // VOLUME_CONTAINER
    int fsType;     // FS_TYPE, -1 without file-system information
    char szDevice[32];
    int hasFsInfo;
    char szMountPath[32];
    unsigned long long ullAvailBytes;
    unsigned long long ullTotalBytes;
    int writable;  // not crashed and not mounted read-only
    VOLUME_INFO *pNext;
};

struct VOLUME_PATH_INFO {
    int number;
    int type;  // VOLUME_TYPE
};

struct VOLUME_ROOT_INFO {
    char szRoot[128];
    int type;  // VOLUME_TYPE
};

// Reads the volume table; each new row goes to callback->pfnRow. 0 with the
// kept rows in *out (last kept line first; *out untouched when there is no
// table), or -1 with *out untouched and no row left.
int VANTVolumeTableEnum(VOLUME_TABLE_ROW **out, const VOLUME_TABLE_CALLBACK *callback);
void VANTVolumeTableListFree(VOLUME_TABLE_ROW *rows);
// pfnRow that keeps the rows whose location shares a bit with *(int *)mask.
int VANTVolumeTableLocationFilter(VOLUME_TABLE_ROW *row, void *mask);

// Appends a record per row (file order) to *list; firstOnly: one record at
// most. 0, or -1 with *list untouched.
int VANTVolumeInfoListFromTable(VOLUME_INFO **list, const VOLUME_TABLE_ROW *rows, int firstOnly, int flags);
// Internal and expansion-unit volumes sorted by number; NULL when none or on failure.
VOLUME_INFO *VANTVolumeMountVolInfoEnum(int firstOnly, int flags);
// Internal and expansion-unit volumes (sorted), then the external ones of the mask.
VOLUME_INFO *VANTVolumeMountVolAllEnum(int firstOnly, int mask, int flags);
void VANTVolumeInfoListFree(VOLUME_INFO *list);
// The list ordered by ascending number; returns its new first record.
VOLUME_INFO *VANTVolumeInfoListSort(VOLUME_INFO *list);

// 1 with info filled, 0 when path is not a volume path, -1 for a NULL argument.
int VANTVolumePathParse(const char *path, VOLUME_PATH_INFO *info);
// 0 with root filled, -1 when path lies under no known root or an argument is NULL.
int VANTVolumePathRootGet(const char *path, VOLUME_ROOT_INFO *root);
// 1 when the volume holds gluster bricks, 0 when not, negative on error.
int VANTVolumeIsUsedByGlusterfs(const char *path);
