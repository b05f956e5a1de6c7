// Case-insensitive comparison of UTF-8 texts: full upper-casing, then the
// root collation.
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <cstring>

#include "unicode_internal.h"
#include "vant/core/log.h"
#include "vant/core/unicode.h"

namespace {
const char kFile[] = "unicode_utf8_str_case_cmp";

// The upper-cased UTF-16 form of a UTF-8 text; null after recording the failure.
U16Buffer UpperWide(const char *text, int32_t *length)
{
    uint64_t byteLength = strlen(text);
    // A UTF-8 byte never yields more than one UTF-16 unit, so this leaves room with the NUL;
    // VLIBIUnicodeAlloc's int limit also keeps the int32_t casts below in range.
    uint64_t wideUnits = 2 * byteLength + 1;
    U16Buffer wide(VLIBIUnicodeAlloc<char16_t>(wideUnits));
    if (!wide) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t wideLength = 0;
    u_strFromUTF8(wide.get(), static_cast<int32_t>(wideUnits), &wideLength, text, static_cast<int32_t>(byteLength),
                  &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
        VANT_ERR_SET(VERR_UNICODE);
        return nullptr;
    }
    // Upper-casing can lengthen the text; twice the length is a first guess that
    // VLIBCUnicodeUTF16StrUpper grows when needed.
    uint64_t upperUnits = 2 * static_cast<uint64_t>(wideLength) + 1;
    U16Buffer upper(VLIBIUnicodeAlloc<char16_t>(upperUnits));
    if (!upper) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return nullptr;
    }
    // The raw pointer is handed over because it may be realloc'ed; reset takes back whichever
    // block is current, on success or failure alike.
    char16_t *raw = upper.release();
    int upperLength = VLIBCUnicodeUTF16StrUpper(wide.get(), &raw, static_cast<int>(upperUnits));
    upper.reset(raw);
    if (upperLength < 0)
        return nullptr;
    *length = upperLength;
    return upper;
}
}  // namespace

// Returns -1, 0 or 1, and -2 on any failure. Both sides are upper-cased first, so "straße" and
// "STRASSE" compare equal.
int VLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b)
{
    if (!a || !b) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -2;
    }
    UCollator *collator = VLIBCUnicodeOpenCollator();
    if (!collator)
        return -2;
    int32_t lengthA = 0, lengthB = 0;
    U16Buffer upperA = UpperWide(a, &lengthA);
    if (!upperA)
        return -2;
    U16Buffer upperB = UpperWide(b, &lengthB);
    if (!upperB)
        return -2;
    switch (ucol_strcoll(collator, upperA.get(), lengthA, upperB.get(), lengthB)) {
    case UCOL_LESS: return -1;
    case UCOL_EQUAL: return 0;
    default: return 1;
    }
}
