// Whether a service starts (run key 1, or 3: enabled but paused).
#include "servicecfg_internal.h"

namespace {
const char kFile[] = "service_is_enabled";
}  // namespace

int VANTServiceIsEnabled(const char *szService)
{
    if (!szService) {
        SVC_BAD_ARG("((void *)0) != szService");
        return 0;
    }
    int runkey = 0;
    if (VANTServiceCfgServiceRunkeyGet(szService, &runkey) != 0)
        return 0;
    return runkey == SERVICE_RUNKEY_START || runkey == SERVICE_RUNKEY_PAUSED ? 1 : 0;
}
