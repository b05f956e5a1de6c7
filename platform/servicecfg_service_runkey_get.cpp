// Run key of a service from "auto_start" and "pause".
#include <strings.h>

#include <cstring>

#include "servicecfg_internal.h"

namespace {
const char kFile[] = "servicecfg_service_runkey_get";

// Room for one character more than the longest known value ("pause"), so
// that a longer value (e.g. "pause123") is told from a known one, not cut into it.
constexpr int kValueSize = 7;
constexpr size_t kLongestKnown = 5;
}  // namespace

int VANTServiceCfgServiceRunkeyGet(const char *szServ, int *runkey)
{
    if (!szServ || !runkey) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    char autoStart[kValueSize] = {};
    if (VANTServiceCfgStringValueGet(szServ, "auto_start", autoStart, sizeof(autoStart)) != 1)
        return -1;
    char pause[kValueSize] = {};
    if (VANTServiceCfgStringValueGet(szServ, "pause", pause, sizeof(pause)) < 0)
        return -1;
    if (strlen(autoStart) <= kLongestKnown) {
        if (strcasecmp(autoStart, "yes") == 0) {
            *runkey = strcasecmp(pause, "yes") == 0 ? SERVICE_RUNKEY_PAUSED : SERVICE_RUNKEY_START;
            return 0;
        }
        if (strcasecmp(autoStart, "no") == 0) {
            *runkey = SERVICE_RUNKEY_NO_START;
            return 0;
        }
        if (strcasecmp(autoStart, "pause") == 0) {
            *runkey = SERVICE_RUNKEY_PAUSED;
            return 0;
        }
    }
    VANT_ERR_SET(VERR_JSON_FORMAT);
    return -1;
}
