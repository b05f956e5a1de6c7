// Whether this process gets the priority boost: HA runs and it is one of the
// storage handlers of the web interface (by the start of its command line).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "ha_base_internal.h"
#include "vant/core/owners.h"
#include "vant/ha/priority.h"

namespace {
constexpr char kFile[] = "ha_check_if_change_priority";
constexpr char kStorageCgi[] = "vantscgi_VANT.Storage.CGI.";
constexpr char kCoreStorage[] = "vantscgi_VANT.Core.Storage.";
}  // namespace

int HACheckIfChangePriority()
{
    if (HAIsRunning() == 0)
        return 0;
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/cmdline", static_cast<int>(getpid()));
    VLIBIStream fp(fopen(path, "re"));
    if (!fp) {
        HA_ERR("Failed to open %s", path);
        return 0;
    }
    char line[1024] = {};
    if (!fgets(line, sizeof(line), fp.get())) {
        HA_ERR("Failed to get cmdline");
        return 0;
    }
    return strncmp(line, kStorageCgi, sizeof(kStorageCgi) - 1) == 0 ||
                   strncmp(line, kCoreStorage, sizeof(kCoreStorage) - 1) == 0
               ? 1
               : 0;
}
