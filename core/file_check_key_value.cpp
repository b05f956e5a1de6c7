// Comparing one key of a key=value file with an expected text.
#include <strings.h>
#include <syslog.h>

#include "vant/core/error.h"
#include "vant/core/file.h"
#include "vant/core/log.h"

namespace {
const char kFile[] = "file_check_key_value";
}

int VLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected, int def)
{
    if (!path || !key || !expected) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return 0;
    }
    char value[512] = {};
    // n is the value's length plus one when found, 0 when the key or its value is absent, and -1
    // on bad input, a failed open or read, or a value of 512 bytes or more.
    int n = VLIBCFileGetKeyValue(path, key, value, sizeof(value), 0);
    if (n < 0) {
        VANT_LOG(LOG_DEBUG, "VLIBCFileGetKeyValue(%s) failed [%s]", key, VantErrText().text);
        return 0;
    }
    // Only an absent key or empty value yields def; a failed read gives 0.
    if (n == 0)
        return def;
    return strcasecmp(value, expected) == 0 ? 1 : 0;
}
