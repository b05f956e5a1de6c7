// A yes/no key of /etc.defaults/vantinfo.conf.
#include <strings.h>

#include "vant/core/conf.h"
#include "vant/core/file.h"

// The value buffer holds four characters and the terminator, so a longer value fails the read and
// gives 0.
int VLIBCConfDefaultKeyIsYes(const char *key)
{
    if (!key)
        return 0;
    char value[5] = {};
    // Only a value of exactly "yes", in any case, gives 1.
    if (VLIBCFileGetKeyValue("/etc.defaults/vantinfo.conf", key, value, sizeof(value), 0) < 0)
        return 0;
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
