// Steps of other areas that the update run calls and that are not built yet:
// each stand-in logs that it is not available and fails (updater_pending.cpp).
#pragma once

#include "updater_version.h"

struct SzList;

// The patch analysis: 0, or the run's exit code.
int UPDTAnalyzePatch(int installer, PatchVersionInfo *patch);

// Service configuration: the kind of the top-level "custom" list.
enum : int { SERVICE_CFG_KIND_CUSTOM = 0x80 };
int VANTServiceEnum(SzList **list);
int VANTServiceIsPackage(const char *szService);
int VANTServiceCfgConfigInfoGet(const char *szServ, int kind, SzList **list);
int VANTServiceCfgConfigInfoSet(const char *szServ, int kind, const SzList *values);
