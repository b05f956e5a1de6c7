// The storage service's volume table, read into rows with a decision of the
// caller per row.
#include "vant/core/error.h"
#include "vant/core/file.h"
#include "vant/core/list.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"
#include "vant/core/string.h"
#include "vant/platform/volume.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

const char kFile[] = "volume_table_enum";
const char kVolumeTable[] = "/run/vantstorage/volumetab";
// Device, mount path, status, task, location and container, at indices 0 to 5; rows with any other
// number of columns are skipped.
constexpr int kColumns = 6;

using ListOwner = VLIBIOwned<SzList>;

// Calls fn with the address of the owned list, for the functions that may move
// the list's block, and keeps whatever block they leave.
template <typename Fn> int UpdateList(ListOwner &owner, Fn fn)
{
    // Released before the call so the owner never holds a block the function frees or moves, then
    // reset to whatever block it leaves.
    SzList *list = owner.release();
    const int result = fn(&list);
    owner.reset(list);
    return result;
}

int LocationOf(const char *word)
{
    struct {
        const char *word;
        int location;
    } const words[] = {
        {"loc-internal", VOLUME_LOCATION_INTERNAL},
        {"loc-eunit", VOLUME_LOCATION_EUNIT},
        {"loc-usb", VOLUME_LOCATION_USB},
        {"loc-esata", VOLUME_LOCATION_ESATA},
    };
    for (const auto &w : words)
        if (strcmp(word, w.word) == 0)
            return w.location;
    // An unknown word gives -1, which FillRow rejects.
    return -1;
}

int ContainerOf(const char *word)
{
    if (strcmp(word, "cnr-cross") == 0)
        return VOLUME_CONTAINER_CROSS;
    if (strcmp(word, "cnr-internal") == 0)
        return VOLUME_CONTAINER_INTERNAL;
    if (strcmp(word, "cnr-eunit") == 0)
        return VOLUME_CONTAINER_EUNIT;
    // Unlike the location, an unknown container word is kept as VOLUME_CONTAINER_OTHER.
    return VOLUME_CONTAINER_OTHER;
}

// Fills row from the six columns; false (logged) when a column is missing or
// the location word is unknown.
bool FillRow(VOLUME_TABLE_ROW *row, const SzList *columns)
{
    const char *device = VLIBCSzListGet(columns, 0);
    if (device == nullptr) {
        VANT_LOG(LOG_DEBUG, "Fail to get dev path from volumetab column");
        return false;
    }
    // A device or mount path too long for its field is cut here.
    snprintf(row->szDevice, sizeof(row->szDevice), "%s", device);
    const char *mountPath = VLIBCSzListGet(columns, 1);
    if (mountPath == nullptr) {
        VANT_LOG(LOG_DEBUG, "Fail to get mount point from volumetab column");
        return false;
    }
    snprintf(row->szMountPath, sizeof(row->szMountPath), "%s", mountPath);
    const char *status = VLIBCSzListGet(columns, 2);
    if (status == nullptr) {
        VANT_LOG(LOG_DEBUG, "Fail to get status from volumetab column");
        return false;
    }
    // Any status other than "crashed" counts as normal, and any task other than "building" as
    // none.
    row->status = strcmp(status, "crashed") == 0 ? VOLUME_STATUS_CRASHED : VOLUME_STATUS_NORMAL;
    const char *task = VLIBCSzListGet(columns, 3);
    if (task == nullptr) {
        VANT_LOG(LOG_DEBUG, "Fail to get task from volumetab column");
        return false;
    }
    row->task = strcmp(task, "building") == 0 ? VOLUME_TASK_BUILDING : VOLUME_TASK_NONE;
    const char *container = VLIBCSzListGet(columns, 5);
    if (container == nullptr) {
        VANT_LOG(LOG_DEBUG, "Fail to get container type from volumetab column");
        return false;
    }
    row->container = ContainerOf(container);
    // The location column is read last, so an unknown location is rejected only after all other
    // columns are found.
    const char *location = VLIBCSzListGet(columns, 4);
    if (location == nullptr) {
        VANT_LOG(LOG_DEBUG, "Fail to get location from volumetab column");
        return false;
    }
    row->location = LocationOf(location);
    if (row->location < 0) {
        VANT_LOG(LOG_DEBUG, "Invalid location [%s] in volumetab column", location);
        return false;
    }
    return true;
}

}  // namespace

int VANTVolumeTableEnum(VOLUME_TABLE_ROW **out, const VOLUME_TABLE_CALLBACK *callback)
{
    if (out == nullptr || callback == nullptr || callback->pfnRow == nullptr) {
        VANT_LOG(LOG_ERR, "Bad parameters");
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    // A missing table is not an error: 0 is returned and *out is left as the caller set it.
    if (!VLIBCFileExist(kVolumeTable))
        return 0;
    ListOwner lines(VLIBCSzListAlloc(512));
    ListOwner columns(VLIBCSzListAlloc(512));
    // An allocation failure returns -1 without setting an error code.
    if (!lines || !columns)
        return -1;
    const int read = UpdateList(lines, [](SzList **l) { return VLIBCFileReadLines(kVolumeTable, l); });
    if (read < 0) {
        VANT_LOG(LOG_DEBUG, "Fail to open [%s]", kVolumeTable);
        return -1;
    }

    VOLUME_TABLE_ROW *kept = nullptr;  // the kept rows, last kept line first
    for (int i = 0; i < lines->count; ++i) {
        const char *line = VLIBCSzListGet(lines.get(), i);
        if (line == nullptr) {
            VANT_LOG(LOG_DEBUG, "Null volume table row");
            continue;
        }
        // The column list is reused for each line, so it is emptied before the line is split on
        // blanks, tabs and line ends.
        VLIBCSzListRemoveAll(columns.get());
        const int n = UpdateList(columns, [line](SzList **l) { return VLIBCStrTok(line, " \t\n", l); });
        // Both the returned count and the list's own count must be six; for example, a line with
        // seven words is skipped.
        if (n != kColumns || columns->count != kColumns) {
            VANT_LOG(LOG_DEBUG, "Wrong volume table row format [%s]", line);
            continue;
        }
        VLIBIOwned<VOLUME_TABLE_ROW> row(static_cast<VOLUME_TABLE_ROW *>(calloc(1, sizeof(VOLUME_TABLE_ROW))));
        if (!row) {
            VANT_LOG(LOG_DEBUG, "calloc failed. %m");
            // A row that cannot be allocated is skipped, not treated as a failure.
            continue;
        }
        if (!FillRow(row.get(), columns.get())) {
            // The error is set but the loop goes on, so the call can return 0 with
            // VERR_VOLUME_TABLE set.
            VANT_ERR_SET(VERR_VOLUME_TABLE);
            VANT_LOG(LOG_DEBUG, "Fail to parse volume table column from [%s]", line);
            continue;
        }
        const int decision = callback->pfnRow(row.get(), callback->pData);
        // A dropped row is freed by its owner; any decision other than drop, abort or
        // keep-and-stop keeps the row.
        if (decision == VOLUME_TABLE_DROP)
            continue;
        if (decision == VOLUME_TABLE_ABORT) {
            // On abort *out is not written and -1 is returned without an error code.
            VANTVolumeTableListFree(kept);  // the row goes with its owner
            return -1;
        }
        // Pushed to the front: lines A, B, C all kept give the list C, B, A.
        row->pNext = kept;
        kept = row.release();
        if (decision == VOLUME_TABLE_KEEP_AND_STOP)
            break;
    }
    *out = kept;
    return 0;
}

void VANTVolumeTableListFree(VOLUME_TABLE_ROW *rows)
{
    while (rows != nullptr)
        free(std::exchange(rows, rows->pNext));
}

// A null row aborts the enumeration; a null mask counts as 0, so every row is dropped.
int VANTVolumeTableLocationFilter(VOLUME_TABLE_ROW *row, void *mask)
{
    if (row == nullptr)
        return VOLUME_TABLE_ABORT;
    const int bits = mask != nullptr ? *static_cast<const int *>(mask) : 0;
    return (row->location & bits) != 0 ? VOLUME_TABLE_KEEP : VOLUME_TABLE_DROP;
}
