// Releases named locks held by the calling thread.
#include <sys/file.h>

#include <cstdint>
#include <cstdio>

#include "vant/core/lock.h"
#include "vant/core/log.h"

namespace {
constexpr char kFile[] = "file_unlock";
}

int VLIBCFileUnlock(int bits)
{
    FileLockTable *table = VLIBCFileLockTableGet();
    if (table == nullptr) {
        VANT_ERR_SET(VERR_UNLOCK);
        return -1;
    }
    const uint32_t wanted = static_cast<uint32_t>(bits);
    int result = 0;
    for (FileLockSlot *slot = table->slot; slot->bit != 0; ++slot) {
        if (slot->stream == nullptr || (slot->bit & wanted) == 0) {
            continue;
        }
        if (slot->count > 1) {
            --slot->count;
            continue;
        }
        // Last hold: unlock and close; the slot is cleared even when that fails.
        if (flock(fileno(slot->stream), LOCK_UN) != 0) {
            VANT_ERR_SET(VERR_UNLOCK);
            result = -1;
        }
        if (fclose(slot->stream) != 0) {
            VANT_ERR_SET(VERR_UNLOCK);
            result = -1;
        }
        slot->stream = nullptr;
        slot->count = 0;
        slot->operation = 0;
    }
    return result;
}
