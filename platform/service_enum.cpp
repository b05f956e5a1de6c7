// Names of the services with a valid base configuration file.
#include <cstdio>
#include <cstring>

#include "servicecfg_internal.h"
#include "vant/core/list.h"

namespace {
const char kFile[] = "service_enum";
}  // namespace

int VANTServiceEnum(SzList **list)
{
    if (!list) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    SzListPtr paths(VLIBCSzListAlloc(512));
    if (!paths)
        return -1;
    const int result = SzListUpdate(paths, VANTServiceCfgEnum);
    if (result != 0)
        return -1;
    for (int i = 0; i < paths->count; ++i) {
        const char *path = VLIBCSzListGet(paths.get(), i);
        const char *slash = strrchr(path, '/');
        const char *file = slash ? slash + 1 : path;
        // The enumeration keeps only names of more than ".cfg" that fit 255 bytes.
        char name[255];
        snprintf(name, sizeof(name), "%.*s", static_cast<int>(strlen(file) - 4), file);
        if (VLIBCSzListPush(list, name) < 0)
            return -1;
    }
    return 0;
}
