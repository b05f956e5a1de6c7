// Stand-ins for steps of other areas that are not built yet (updater_pending.h).
#include "updater_pending.h"

#include "updater_codes.h"
#include "updater_log.h"
#include "vant/core/error.h"

namespace {
const char kFile[] = "updater";
}  // namespace

int UPDTAnalyzePatch(int installer, PatchVersionInfo *patch)
{
    (void)installer;
    (void)patch;
    UPDT_LOG("patch analysis is not available");
    // Always nonzero, and the header calls a nonzero result the run's exit code, so the analysis
    // never passes.
    return UPDT_ERR_PATCH_VERSION;
}

int VANTServiceEnum(SzList **list)
{
    (void)list;
    UPDT_LOG("service enumeration is not available");
    // The list is left untouched, and the caller sees -1.
    return -1;
}

int VANTServiceIsPackage(const char *szService)
{
    (void)szService;
    UPDT_LOG("service configuration is not available");
    return 0;
}

int VANTServiceCfgConfigInfoGet(const char *szServ, int kind, SzList **list)
{
    (void)szServ;
    (void)kind;
    (void)list;
    UPDT_LOG("service configuration is not available");
    return -1;
}

int VANTServiceCfgConfigInfoSet(const char *szServ, int kind, const SzList *values)
{
    (void)szServ;
    (void)kind;
    (void)values;
    UPDT_LOG("service configuration is not available");
    return -1;
}
