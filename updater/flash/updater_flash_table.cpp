// Flash patch tables: built-in tables, the working state with its reset and
// set-up, look-ups and the block moves.
#include "updater_flash_table.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "updater_log.h"

// Boot table template: kernel, ramdisk and vendor rows with every position field zero; the last
// word (required) is 1 for the first two rows and 0 for vendor.
const PATCHINFO g_rgUpdtBootPatchTemplate[UPDT_BOOT_PATCH_COUNT] = {
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 0},
};

// Flash table template: six rows in the order of the device table below (mtd0 to mtd5), each one
// required.
const PATCHINFO g_rgUpdtFlashPatchTemplate[UPDT_FLASH_PATCH_COUNT] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 1},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 1},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0, 1},
    {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0, 1},
};

// Each of the six partition names maps to its /dev/mtdN, and the null pair ends the table for
// SzUPDTGetDeviceByName.
const UPDT_MTD_DEVICE g_rgUpdtMtdDeviceTemplate[UPDT_FLASH_PATCH_COUNT + 1] = {
    {"RedBoot", "/dev/mtd0"},        {"zImage", "/dev/mtd1"},        {"rd.gz", "/dev/mtd2"}, {"vendor", "/dev/mtd3"},
    {"RedBoot Config", "/dev/mtd4"}, {"FIS Directory", "/dev/mtd5"}, {nullptr, nullptr},
};

// A namespace-scope object, so it is all zero before main; gszDevMtdPartition and gEraseBlockSize
// are references into it.
UpdtFlashState g_updtFlash;

namespace {

// The rows that never give blocks away and that the shift walk never moves.
constexpr const char *kFixedPartitions[] = {"vendor", "RedBoot Config", "FIS Directory"};

// Whether row j may give blocks away: a resizable partition that is not the boot-loader image.
bool MayDonate(const PATCHINFO &row)
{
    // The all-zero end row (null part) never donates; part names are compared without case.
    return row.part != nullptr && !UPDTIsFixedPartition(row.part) && strcasecmp(row.part, UPDT_BOOTLOADER_IMAGE) != 0;
}

}  // namespace

// Value-initialisation zeroes every row, count, buffer and flag, so the rows after those copied
// later act as all-zero end rows.
void UPDTResetFlashState() { g_updtFlash = UpdtFlashState{}; }

void UPDTLoadFlashTables(UpdtFlashTables which)
{
    // Reset first so that rows, counts and backupDir from an earlier call do not survive.
    UPDTResetFlashState();
    UpdtFlashState &st = g_updtFlash;
    // TwoBoot fills only the flash table; the device table and devMtdPartition stay zero, so on
    // this path SzUPDTGetDeviceByName finds no device.
    if (which == UpdtFlashTables::TwoBoot) {
        memcpy(st.flashPatch, g_rgUpdtBootPatchTemplate, sizeof(g_rgUpdtBootPatchTemplate));
        st.flashPatchCount = UPDT_BOOT_PATCH_COUNT;
        return;
    }
    // EmmcMtd adds the boot rows as the eMMC table and then goes on to the same setup as Mtd.
    if (which == UpdtFlashTables::EmmcMtd) {
        memcpy(st.emmcPatch, g_rgUpdtBootPatchTemplate, sizeof(g_rgUpdtBootPatchTemplate));
        st.emmcPatchCount = UPDT_BOOT_PATCH_COUNT;
    }
    // "/dev/mtd5" is nine characters plus the terminator, which exactly fills the ten-byte field.
    snprintf(st.devMtdPartition, sizeof(st.devMtdPartition), "%s", "/dev/mtd5");
    memcpy(st.flashPatch, g_rgUpdtFlashPatchTemplate, sizeof(g_rgUpdtFlashPatchTemplate));
    st.flashPatchCount = UPDT_FLASH_PATCH_COUNT;
    // Copies the six pairs and the null end pair; the last two of the nine slots stay zero.
    memcpy(st.mtdDevice, g_rgUpdtMtdDeviceTemplate, sizeof(g_rgUpdtMtdDeviceTemplate));
}

const char *SzUPDTGetDeviceByName(const char *name)
{
    if (name == nullptr) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error");
        return nullptr;
    }
    // Stops at the first null name or after eight pairs, so the ninth slot is never read.
    for (const UPDT_MTD_DEVICE *p = g_updtFlash.mtdDevice; p < g_updtFlash.mtdDevice + UPDT_FLASH_PATCH_MAX && p->name;
         ++p) {
        if (strcasecmp(p->name, name) == 0)
            return p->device;
    }
    VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "unknown partition name [%s]", name);
    return nullptr;
}

int GetIdxByName(const char *name, const FIS_ENTRY *rows, int count)
{
    if (name == nullptr || rows == nullptr) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error");
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        // The comparison is limited to the size of the entry's name field, so a name with no
        // terminator inside the field is still compared only within it.
        if (strncasecmp(name, rows[i].name, sizeof(rows[i].name)) == 0)
            return i;
    }
    VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "unknown partition name [%s]", name);
    return -1;
}

int UPDTIsFixedPartition(const char *name)
{
    // Null counts as not fixed; for the end row, MayDonate's own null check decides.
    if (name == nullptr)
        return 0;
    for (const char *fixed : kFixedPartitions) {
        if (strcasecmp(name, fixed) == 0)
            return 1;
    }
    return 0;
}

int ErrUPDTAdjustPartitionSize(PATCHINFO *rows, int count)
{
    if (rows == nullptr || count <= 0) {
        VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "parameter error ");
        return -1;
    }
    // Moves are counted in erase blocks, and the shift walk turns them into bytes with this size,
    // which the plan sets beforehand.
    const uint32_t eb = gEraseBlockSize;
    for (int i = 0; i < count; ++i) {
        // Each pass moves one block into row i, until row i is no longer negative. Example:
        // balances {-2, 3, 1} take two passes from row 1 and end as {0, 1, 1} with adjust {+2, -2,
        // 0}; on a tie the earlier row, or row 0, is kept.
        while (rows[i].balance < 0) {
            // Row 0 is the provisional donor only when it could be a candidate itself, so that
            // a fixed first row never loses a block the walk would not take from it.
            int donor = -1;
            int32_t best = INT32_MIN;
            if (MayDonate(rows[0])) {
                donor = 0;
                best = rows[0].balance;
            }
            for (int j = 0; j < count; ++j) {
                if (j != i && MayDonate(rows[j]) && rows[j].balance > best) {
                    donor = j;
                    best = rows[j].balance;
                }
            }
            // No donor, or the best donor has nothing to spare; the moves already made stay in
            // balance and adjust.
            if (donor < 0 || best <= 0) {
                VANT_LOG_AT(LOG_ERR, VANT_SITE(__func__), "negative balance");
                return -1;
            }
            rows[donor].balance -= 1;
            rows[donor].adjust -= 1;
            rows[i].balance += 1;
            rows[i].adjust += 1;
        }
    }
    // Shift walk: resizable rows take their gained or lost blocks and move by what the rows
    // before them gained; fixed rows never move.
    int32_t shift = 0;
    // Stops at the first row without a part name, the all-zero end row.
    for (int i = 0; i < count && rows[i].part != nullptr; ++i) {
        if (UPDTIsFixedPartition(rows[i].part))
            continue;
        if (shift != 0 || rows[i].adjust != 0) {
            // Every moved or resized row is marked for writing, even if the plan had not marked
            // it.
            rows[i].fneedupdate = 1;
            // A negative shift or adjust wraps to a large unsigned value, so the addition
            // subtracts. Example with 128 KiB blocks: row 0 gaining 2 keeps its start and grows by
            // 256 KiB; the next row giving 2 starts 256 KiB later and shrinks by 256 KiB, which
            // brings shift back to 0.
            rows[i].start += eb * static_cast<uint32_t>(shift);
            rows[i].size += eb * static_cast<uint32_t>(rows[i].adjust);
            shift += rows[i].adjust;
        }
    }
    return 0;
}
