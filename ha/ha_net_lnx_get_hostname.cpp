// The system host name, up to its first ".", read under the host-name lock.
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "ha_base_internal.h"
#include "ha_hostname_internal.h"
#include "vant/core/error.h"
#include "vant/core/lock.h"
#include "vant/ha/util.h"

namespace {
constexpr char kFile[] = "ha_net_lnx_get_hostname";
// Shared and non-blocking, so that readers never exclude each other.
constexpr int kHostLockRequest = FILE_LOCK_HOST | LOCK_SH | LOCK_NB;
constexpr int kHostLockTimeout = 5;
}  // namespace

int HAIReadSystemHostname(char *name)
{
    // Zeroed before the lock, so a caller sees an empty name when the lock is refused.
    memset(name, 0, HA_HOSTNAME_SIZE);
    if (VLIBCFileLock(kHostLockRequest, kHostLockTimeout) != 0) {
        VANT_ERR_SET(VERR_LOCK);
        return -1;
    }
    int result = 1;
    if (gethostname(name, HA_HOSTNAME_SIZE) != 0) {
        VANT_ERR_SET(VERR_SYSCALL);
        memset(name, 0, HA_HOSTNAME_SIZE);
        result = -1;
    } else {
        // gethostname need not terminate a truncated name, hence the forced terminator.
        name[HA_HOSTNAME_SIZE - 1] = 0;
        // E.g. "node1.lan" becomes "node1"; a name starting with "." becomes empty, so the result
        // is 0.
        if (char *dot = strchr(name, '.'))
            *dot = 0;
        result = name[0] ? 1 : 0;
    }
    // Released on both branches, after the name is final.
    VLIBCFileUnlock(FILE_LOCK_HOST);
    return result;
}

int HANetLnxGetHostname(char *buffer)
{
    if (!buffer) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    char name[HA_HOSTNAME_SIZE];
    int found = HAIReadSystemHostname(name);
    // An empty name (0) is still copied as all 64 bytes; on -1 the caller's buffer is left
    // untouched.
    if (found >= 0)
        memcpy(buffer, name, HA_HOSTNAME_SIZE);
    return found;
}
