// Root-locale upper-casing of a UTF-16 text.
#include <unicode/ustring.h>

#include <cstdlib>

#include "unicode_internal.h"
#include "vant/core/log.h"
#include "vant/core/unicode.h"

namespace {
const char kFile[] = "unicode_utf16_str_upper";

// U_STRING_NOT_TERMINATED_WARNING: the text fits only without its NUL.
bool DoesNotFit(UErrorCode status)
{
    return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING;
}
}  // namespace

// *buffer must come from malloc: when capacity is too small it is realloc'ed to the needed size
// and the new pointer stored back, and on failure the old block stays with the caller.
int VLIBCUnicodeUTF16StrUpper(const char16_t *source, char16_t **buffer, int capacity)
{
    if (!source || !buffer || !*buffer || capacity <= 0) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToUpper(*buffer, capacity, source, -1, "", &status);
    if (U_SUCCESS(status) && !DoesNotFit(status))
        return length;
    // On overflow ICU still reports the full length needed, which sizes the second attempt; any
    // other failure ends here.
    if (!DoesNotFit(status) || length < 0) {
        VANT_ERR_SET(VERR_UNICODE);
        return -1;
    }

    // One unit is added for the NUL. Example: "straße" upper-cases to "STRASSE", length 7, so 8
    // units or 16 bytes.
    uint64_t units = static_cast<uint64_t>(length) + 1;
    if (units > INT32_MAX / sizeof(char16_t)) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return -1;
    }
    auto *bigger = static_cast<char16_t *>(realloc(*buffer, static_cast<size_t>(units) * sizeof(char16_t)));
    if (!bigger) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return -1;
    }
    *buffer = bigger;
    status = U_ZERO_ERROR;
    length = u_strToUpper(*buffer, static_cast<int32_t>(units), source, -1, "", &status);
    if (U_FAILURE(status) || DoesNotFit(status)) {
        VANT_ERR_SET(VERR_UNICODE);
        return -1;
    }
    return length;
}
