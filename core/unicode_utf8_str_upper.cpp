// Root-locale upper-casing of a UTF-8 text into a caller's buffer.
#include <unicode/ustring.h>

#include <cstring>

#include "unicode_internal.h"
#include "vant/core/log.h"
#include "vant/core/unicode.h"

namespace {
const char kFile[] = "unicode_utf8_str_upper";
}

// Returns the byte length of the upper-cased text even when it does not fit, and size 0 only
// measures. Example: "abc" with size 3 returns 3 and leaves destination empty, since the NUL needs
// a fourth byte.
int VLIBCUnicodeUTF8StrUpper(const char *source, char *destination, int size)
{
    if (!source || size < 0 || (size > 0 && !destination)) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    // The empty text is answered without any conversion or allocation.
    if (*source == '\0') {
        if (size > 0)
            *destination = '\0';
        return 0;
    }

    // UTF-8 to UTF-16.
    uint64_t byteLength = strlen(source);
    // At most one UTF-16 unit per UTF-8 byte, plus the NUL; the allocation limit keeps the int32_t
    // casts in range.
    uint64_t wideUnits = 2 * byteLength + 1;
    U16Buffer wide(VLIBIUnicodeAlloc<char16_t>(wideUnits));
    if (!wide) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t wideLength = 0;
    u_strFromUTF8(wide.get(), static_cast<int32_t>(wideUnits), &wideLength, source, static_cast<int32_t>(byteLength),
                  &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
        VANT_ERR_SET(VERR_UNICODE);
        return -1;
    }

    // Upper-case.
    uint64_t upperUnits = 2 * static_cast<uint64_t>(wideLength) + 1;
    U16Buffer upper(VLIBIUnicodeAlloc<char16_t>(upperUnits));
    if (!upper) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return -1;
    }
    // Ownership passes to the upper-casing call, which may realloc the block; reset reclaims the
    // current block either way.
    char16_t *upperRaw = upper.release();
    int upperLength = VLIBCUnicodeUTF16StrUpper(wide.get(), &upperRaw, static_cast<int>(upperUnits));
    upper.reset(upperRaw);
    if (upperLength < 0)
        return -1;

    // Back to UTF-8.
    uint64_t narrowBytes = 6 * static_cast<uint64_t>(upperLength) + 1;
    U8Buffer narrow(VLIBIUnicodeAlloc<char>(narrowBytes));
    if (!narrow) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return -1;
    }
    status = U_ZERO_ERROR;
    int32_t narrowLength = 0;
    u_strToUTF8(narrow.get(), static_cast<int32_t>(narrowBytes), &narrowLength, upper.get(), upperLength, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
        VANT_ERR_SET(VERR_UNICODE);
        return -1;
    }

    // The text is copied only whole, NUL included; otherwise destination is left empty rather than
    // truncated.
    if (size > 0) {
        if (narrowLength < size)
            memcpy(destination, narrow.get(), static_cast<size_t>(narrowLength) + 1);
        else
            *destination = '\0';
    }
    return narrowLength;
}
