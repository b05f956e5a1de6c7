// File-system records of mount points: device, sizes, read-only state and kind.
#include <mntent.h>
#include <sys/statfs.h>
#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vant/core/error.h"
#include "vant/core/list.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"
#include "vant/platform/fs.h"

// Names indexed by FS_TYPE code; the empty strings are codes that have no name in this table.
const char rgszFSTypeName[FS_TYPE_COUNT][32] = {
    "vfat", "ext3", "ext4", "btrfs", "", "ntfs", "cifs",  "hfsplus", "iso9660",          "udf", "glusterfs", "ubifs",
    "gvfs", "",     "nfs",  "",      "", "",     "exfat", "ext2",    "fuse.vanthbkpvfs",
};

namespace {
const char kFile[] = "fs_info_get";

// Kinds known by their mount-table type name (exact comparison).
int TypeFromName(const char *type)
{
    // Names are tried before the magic number; the magic switch has no ext4, GlusterFS or gvfs
    // case, so those kinds are known only here.
    if (!type)
        return -1;
    struct {
        const char *name;
        int code;
    } const names[] = {
        {"ext4", FS_TYPE_EXT4},
        {"fuse.glusterfs", FS_TYPE_GLUSTERFS},
        {"fuse.gvfsd-fuse", FS_TYPE_GVFS},
        {rgszFSTypeName[FS_TYPE_VANTHBKPVFS], FS_TYPE_VANTHBKPVFS},
        {"fuseblk.ntfs", FS_TYPE_NTFS},
        {"fuse.ntfs", FS_TYPE_NTFS},
    };
    for (const auto &n : names)
        if (strcmp(type, n.name) == 0)
            return n.code;
    return -1;
}

// Kinds known by the statistics' magic number. f_type is a signed word on
// 32-bit ARM, so the magic is compared as an unsigned 32-bit value.
int TypeFromMagic(uint32_t magic)
{
    switch (magic) {
    case 0x4D44u: return FS_TYPE_VFAT;
    case 0xEF53u:
    case 0x01021994u: return FS_TYPE_EXT3;
    case 0x9123683Eu: return FS_TYPE_BTRFS;
    case 0x5346544Eu: return FS_TYPE_NTFS;
    case 0xFF534D42u:
    case 0xFE534D42u: return FS_TYPE_CIFS;
    case 0x482Bu: return FS_TYPE_HFSPLUS;
    case 0x9660u: return FS_TYPE_ISO9660;
    case 0x15013346u: return FS_TYPE_UDF;
    case 0x24051905u: return FS_TYPE_UBIFS;
    case 0x61756673u: return FS_TYPE_AUFS;
    case 0x6969u: return FS_TYPE_NFS;
    case 0x2011BAB0u: return FS_TYPE_EXFAT;
    default: return -1;
    }
}

void FreeAll(FS_INFO **array, size_t n)
{
    // Frees each record and then the array, which is also how a caller releases FSInfoGetAll's
    // output.
    for (size_t i = 0; i < n; ++i)
        VANTFSInfoFree(array[i]);
    free(array);
}
}  // namespace

int FSInfoGetAll(SzList *list, FS_INFO ***out)
{
    // Slot i of the returned array gets the record of list item i, matched exactly against a mount
    // line's directory, and slots never matched stay null; the result counts the filled slots, or
    // is -1 with *out null once out is known.
    if (!list || !out) {
        VANT_LOG(LOG_ERR, "null input found in FSInfoGetAll()");
        if (out)
            *out = nullptr;
        return -1;
    }
    FILE *table = setmntent("/proc/mounts", "r");
    if (!table) {
        VANT_LOG(LOG_ERR, "Failed to open /proc/mounts, errno=%m");
        *out = nullptr;
        return -1;
    }
    // An empty or negative count leaves n at 0: the loop never runs and the result is 0 with a
    // one-slot array holding null.
    const size_t n = list->count > 0 ? static_cast<size_t>(list->count) : 0;
    // At least one slot, so that an empty list still gets a valid (empty) array.
    FS_INFO **array = static_cast<FS_INFO **>(calloc(n ? n : 1, sizeof(FS_INFO *)));
    if (!array) {
        VANT_LOG(LOG_ERR, "Failed to calloc for FS_INFO pointer array");
        VANT_ERR_SET(VERR_NO_MEMORY);
        endmntent(table);
        *out = nullptr;
        return -1;
    }

    int filled = 0;
    // The search starts at the last matched slot, so a list in the same order as the mount table
    // matches on the first comparison.
    size_t rotate = 0;
    struct mntent entry;
    char buffer[4096];
    while (n && getmntent_r(table, &entry, buffer, sizeof(buffer))) {
        if (entry.mnt_type && strcmp(entry.mnt_type, "aufs") == 0)
            continue;
        size_t slot = n;
        for (size_t k = 0; k < n; ++k) {
            size_t idx = (rotate + k) % n;
            const char *item = VLIBCSzListGet(list, static_cast<int>(idx));
            // A filled slot is never taken again: the first usable mount line of a directory wins,
            // and a path listed twice is filled twice only if the table mounts it twice.
            if (!array[idx] && item && entry.mnt_dir && strcmp(item, entry.mnt_dir) == 0) {
                slot = idx;
                break;
            }
        }
        if (slot == n)
            continue;
        rotate = slot;
        const char *path = VLIBCSzListGet(list, static_cast<int>(slot));

        FS_INFO *info = static_cast<FS_INFO *>(calloc(1, sizeof(FS_INFO)));
        if (!info) {
            VANT_LOG(LOG_ERR, "Failed to calloc for %s", path);
            VANT_ERR_SET(VERR_NO_MEMORY);
            FreeAll(array, n);
            endmntent(table);
            *out = nullptr;
            return -1;
        }
        snprintf(info->szMountPath, sizeof(info->szMountPath), "%s", path);
        snprintf(info->szDevice, sizeof(info->szDevice), "%s", entry.mnt_fsname ? entry.mnt_fsname : "");
        const char *opts = entry.mnt_opts ? entry.mnt_opts : "";
        // 2 means read-only: options that start with "ro" or contain "corrupt"; any other options
        // give 1.
        info->readOnly = (strncmp(opts, "ro", 2) == 0 || strstr(opts, "corrupt")) ? 2 : 1;
        const int byName = TypeFromName(entry.mnt_type);

        struct statfs st;
        // An entry whose statistics or kind cannot be had is dropped, leaving its slot free for a
        // later mount line of the same directory.
        if (statfs(path, &st) != 0) {
            VANT_LOG(LOG_ERR, "Failed to statfs %s", path);
            VANTFSInfoFree(info);
            continue;
        }
        const uint64_t blockSize = static_cast<uint64_t>(st.f_bsize);
        info->ullAvailBytes = static_cast<uint64_t>(st.f_bavail) * blockSize;
        info->ullTotalBytes = static_cast<uint64_t>(st.f_blocks) * blockSize;
        info->ullFreeInodes = static_cast<uint64_t>(st.f_ffree);
        info->ullTotalInodes = static_cast<uint64_t>(st.f_files);
        // The magic number is used only when the type name is unknown; the cast makes the
        // comparison unsigned, as TypeFromMagic needs.
        const int kind = byName >= 0 ? byName : TypeFromMagic(static_cast<uint32_t>(st.f_type));
        if (kind < 0) {
            VANTFSInfoFree(info);
            continue;
        }
        info->fsType = kind;
        // From here the array owns the record, and whoever receives the array frees it.
        array[slot] = info;
        ++filled;
    }
    endmntent(table);
    *out = array;
    return filled;
}

int VANTFSInfoGet(const char *mountPath, FS_INFO **out)
{
    if (!mountPath || !out) {
        VANT_LOG(LOG_ERR, "bad parameter");
        return -1;
    }
    // The one-item list makes array[0] the only slot: mountPath's record, or null when it is not
    // mounted or its kind is unknown, with a result of 1 or 0.
    SzListPtr list(VLIBCSzListAlloc(1024));
    if (!list || SzListUpdate(list, [&](SzList **l) { return VLIBCSzListPush(l, mountPath); }) < 0) {
        VANT_LOG(LOG_ERR, "Failed to build the mount point list");
        return -1;
    }
    FS_INFO **array = nullptr;
    const int result = FSInfoGetAll(list.get(), &array);
    // When FSInfoGetAll fails, *out is left as it was; otherwise it is set, possibly to null, and
    // the caller owns the record.
    if (!array) {
        VANT_LOG(LOG_ERR, "FSInfoGetAll(): rgpFSInfo is NULL");
    } else {
        *out = array[0];
        free(array);
    }
    return result;
}

// free does nothing with null, so a null slot may be passed.
void VANTFSInfoFree(FS_INFO *info) { free(info); }
