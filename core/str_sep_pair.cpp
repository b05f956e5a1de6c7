// Splitting a key=value text at its first '='.
#include <cstring>

#include "str_internal.h"
#include "vant/core/list.h"
#include "vant/core/log.h"
#include "vant/core/string.h"

namespace {
const char kFile[] = "str_sep_pair";
}  // namespace

// Example: " key = a=b " pushes "key" then "a=b". Both parts lose surrounding blanks and one pair
// of enclosing quotes; a key that trims to nothing is refused, while an empty value is kept.
int VLIBCStrSepPair(const char *text, SzList **list)
{
    StrCopy copy = StrWorkingCopy(text, true, list, kFile, __LINE__);
    if (!copy)
        return -1;
    char *key = copy.get();
    char *equals = strchr(key, '=');
    if (!equals) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    *equals = '\0';
    char *value = equals + 1;  // may hold more '='
    if (VLIBCStrTrimSpace(key, nullptr) <= 0) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    VLIBCStrTrimSpace(value, nullptr);
    // When the value push fails, the key has already been pushed onto list.
    if (VLIBCSzListPush(list, key) < 0 || VLIBCSzListPush(list, value) < 0)
        return -1;
    return 0;
}
