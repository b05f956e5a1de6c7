// Checks of the flash plan before the first erase: a directory whose rows
// overlap or leave the flash, or a plan whose block moves would make them do
// so, would have the write erase one partition's blocks under another, and a
// rerun over it report success on a flash that no longer boots.
#include "updater_flash_check.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "updater_log.h"

namespace {

constexpr const char *kFisDirectory = "FIS Directory";
constexpr const char *kSite = "UPDTInitPatchInfo";

struct Extent {
    uint64_t base;
    uint64_t end;
};

bool Inside(const Extent &e, const UpdtFlashExtent &flash) { return e.base >= flash.base && e.end <= flash.end; }

bool Overlap(const Extent &a, const Extent &b)
{
    return a.base < a.end && b.base < b.end && a.base < b.end && b.base < a.end;
}

Extent OfEntry(const FIS_ENTRY &e) { return Extent{e.flash_base, uint64_t{e.flash_base} + e.size}; }

Extent OfRow(const PATCHINFO &row) { return Extent{row.start, uint64_t{row.start} + row.size}; }

const char *Name(const PATCHINFO &row) { return row.part ? row.part : ""; }

// Whether directory row k is one that a working row names.
bool UsedByPlan(const FIS_ENTRY &e, const PATCHINFO *rows, int working)
{
    for (int i = 0; i < working; ++i) {
        if (rows[i].part && strncasecmp(rows[i].part, e.name, sizeof(e.name)) == 0)
            return true;
    }
    return false;
}

// Every row to be written has a regular, non-empty image that fits its planned size.
int CheckImages(const PATCHINFO *copy, int working)
{
    for (int i = 0; i < working; ++i) {
        if (copy[i].fneedupdate != 1)
            continue;
        struct stat st {};
        if (copy[i].file == nullptr || stat(copy[i].file, &st) != 0) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(kSite),
                        "partition %d [%s] must be rewritten but its image [%s] is not in the patch", i, Name(copy[i]),
                        copy[i].file ? copy[i].file : "");
            return -1;
        }
        // A folder or device cannot be copied, and an empty length cannot be written: either
        // would fail every attempt after the erase.
        if (!S_ISREG(st.st_mode)) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(kSite),
                        "partition %d [%s] must be rewritten but its image [%s] is not a file", i, Name(copy[i]),
                        copy[i].file);
            return -1;
        }
        if (copy[i].datalen == 0) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(kSite), "partition %d [%s] must be rewritten but its image [%s] is empty", i,
                        Name(copy[i]), copy[i].file);
            return -1;
        }
        // The plan counts a kept row by the directory's data length: a boot loader the flash
        // already holds, whose image carries erased padding, may be longer than the row the
        // block moves then shrink and rewrite.
        if (static_cast<uint64_t>(st.st_size) > copy[i].size) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(kSite),
                        "image [%s] (%lld bytes) is larger than partition %d [%s] (%u bytes)", copy[i].file,
                        static_cast<long long>(st.st_size), i, Name(copy[i]), copy[i].size);
            return -1;
        }
    }
    return 0;
}

// The planned extents: inside the flash, apart from each other, and no row to be
// written over a directory row the plan does not know.
int CheckExtents(const PATCHINFO *copy, int working, const FIS_ENTRY *rows, int count, UpdtFlashExtent flash)
{
    for (int i = 0; i < working; ++i) {
        const Extent a = OfRow(copy[i]);
        if (!Inside(a, flash)) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(kSite), "planned partition [%s] (0x%08llX-0x%08llX) leaves the flash",
                        Name(copy[i]), static_cast<unsigned long long>(a.base), static_cast<unsigned long long>(a.end));
            return -1;
        }
        for (int j = i + 1; j < working; ++j) {
            const Extent b = OfRow(copy[j]);
            if (Overlap(a, b)) {
                VANT_LOG_AT(LOG_ERR, VANT_SITE(kSite),
                            "planned partitions [%s] (0x%08llX-0x%08llX) and [%s] (0x%08llX-0x%08llX) overlap",
                            Name(copy[i]), static_cast<unsigned long long>(a.base),
                            static_cast<unsigned long long>(a.end), Name(copy[j]),
                            static_cast<unsigned long long>(b.base), static_cast<unsigned long long>(b.end));
                return -1;
            }
        }
        if (copy[i].fneedupdate != 1)
            continue;
        for (int k = 0; k < count; ++k) {
            if (!UsedByPlan(rows[k], copy, working) && Overlap(a, OfEntry(rows[k]))) {
                VANT_LOG_AT(LOG_ERR, VANT_SITE(kSite), "planned partition [%s] overlaps directory row [%.16s]",
                            Name(copy[i]), rows[k].name);
                return -1;
            }
        }
    }
    return 0;
}

}  // namespace

int UPDTCheckFlashDirectory(const FIS_ENTRY *rows, const int *idx, int working, UpdtFlashExtent flash)
{
    for (int i = 0; i < working; ++i) {
        const FIS_ENTRY &e = rows[idx[i]];
        const Extent a = OfEntry(e);
        if (!Inside(a, flash)) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(kSite),
                        "FIS directory row [%.16s] (0x%08llX-0x%08llX) lies outside the flash (0x%08llX-0x%08llX)",
                        e.name, static_cast<unsigned long long>(a.base), static_cast<unsigned long long>(a.end),
                        static_cast<unsigned long long>(flash.base), static_cast<unsigned long long>(flash.end));
            return -1;
        }
        if (e.data_length > e.size) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(kSite),
                        "FIS directory row [%.16s] holds 0x%08X bytes of data in 0x%08X bytes", e.name, e.data_length,
                        e.size);
            return -1;
        }
        for (int j = i + 1; j < working; ++j) {
            const FIS_ENTRY &f = rows[idx[j]];
            const Extent b = OfEntry(f);
            if (Overlap(a, b)) {
                VANT_LOG_AT(LOG_ERR, VANT_SITE(kSite),
                            "FIS directory rows [%.16s] (0x%08llX-0x%08llX) and [%.16s] (0x%08llX-0x%08llX) overlap",
                            e.name, static_cast<unsigned long long>(a.base), static_cast<unsigned long long>(a.end),
                            f.name, static_cast<unsigned long long>(b.base), static_cast<unsigned long long>(b.end));
                return -1;
            }
        }
    }
    return 0;
}

int UPDTCheckFlashPlan(const PATCHINFO *plan, const FIS_ENTRY *rows, int count, int working, UpdtFlashExtent flash)
{
    PATCHINFO copy[UPDT_FLASH_PATCH_MAX + 1] = {};
    memcpy(copy, plan, sizeof(PATCHINFO) * static_cast<size_t>(working));
    bool needy = false;
    for (int i = 0; i < working; ++i) {
        if (copy[i].balance < 0)
            needy = true;
        if (copy[i].balance < 0 && copy[i].part != nullptr && UPDTIsFixedPartition(copy[i].part)) {
            VANT_LOG_AT(LOG_ERR, VANT_SITE(kSite), "partition %d [%s] is fixed and its image needs %d more blocks", i,
                        copy[i].part, -copy[i].balance);
            return -1;
        }
    }
    if (needy && ErrUPDTAdjustPartitionSize(copy, working) != 0) {
        for (int i = 0; i < working; ++i) {
            if (copy[i].balance < 0) {
                VANT_LOG_AT(LOG_ERR, VANT_SITE(kSite), "no room for partition %d [%s]: %d blocks missing", i,
                            Name(copy[i]), -copy[i].balance);
                break;
            }
        }
        return -1;
    }
    if (CheckImages(copy, working) != 0 || CheckExtents(copy, working, rows, count, flash) != 0)
        return -1;
    // An image of the directory itself would put back the entries of the partitions
    // that the block moves have just rewritten.
    bool moves = false;
    int fis = -1;
    for (int i = 0; i < working; ++i) {
        moves = moves || copy[i].start != plan[i].start || copy[i].size != plan[i].size;
        if (copy[i].part && strcasecmp(copy[i].part, kFisDirectory) == 0 && copy[i].fneedupdate == 1)
            fis = i;
    }
    if (moves && fis >= 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(kSite),
                    "the patch carries an image [%s] for [%s] while partitions move: it would undo their new entries",
                    copy[fis].file ? copy[fis].file : "", kFisDirectory);
        return -1;
    }
    return 0;
}
