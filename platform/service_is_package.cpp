// Whether a service is a package: "is_package" exactly "yes".
#include <cstring>

#include "servicecfg_internal.h"

namespace {
const char kFile[] = "service_is_package";
}  // namespace

int VANTServiceIsPackage(const char *szService)
{
    if (!szService) {
        SVC_BAD_ARG("((void *)0) != szService");
        return 0;
    }
    char value[32] = {};
    if (VANTServiceCfgStringValueGet(szService, "is_package", value, sizeof(value)) != 1)
        return 0;
    return strcmp(value, "yes") == 0 ? 1 : 0;
}
