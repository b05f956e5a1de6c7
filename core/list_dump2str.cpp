// Joining the items of a SzList into a caller's buffer.
#include <syslog.h>

#include <cstdint>
#include <cstring>

#include "list_internal.h"
#include "vant/core/error.h"
#include "vant/core/log.h"

namespace {
const char kFile[] = "list_dump2str";
}

// Returns the byte length of the joined text, or -1. The join must stay shorter than length so
// that a NUL still fits: items "a" and "bc" with separator ", " make "a, bc", total 5, which fits
// length 6; with length 5 it fails with VERR_JOIN_TOO_LONG.
int VLIBCSzListDump2Str(const SzList *list, const char *separator, char *buffer, int length)
{
    if (!list || !separator || !buffer || length <= 0) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        VANT_LOG(LOG_ERR, "Parameter error");
        return -1;
    }
    // The copies below never write a NUL, so the zeroed buffer terminates the text. A failed join
    // leaves the items already copied in place, still terminated.
    memset(buffer, 0, static_cast<size_t>(length));
    uint64_t sepLength = strlen(separator);
    uint64_t total = 0;
    char *end = buffer;
    for (int i = 0; i < list->count; ++i) {
        const char *item = VLIBCSzListGet(list, i);
        uint64_t itemLength = strlen(item);
        total += itemLength + (i > 0 ? sepLength : 0);
        // The check comes before the copy, so a write never passes the buffer's end.
        if (total >= static_cast<uint64_t>(length)) {
            VANT_ERR_SET(VERR_JOIN_TOO_LONG);
            return -1;
        }
        if (i > 0 && sepLength) {
            memcpy(end, separator, static_cast<size_t>(sepLength));
            end += sepLength;
        }
        memcpy(end, item, static_cast<size_t>(itemLength));
        end += itemLength;
    }
    return static_cast<int>(total);
}
