// One top-level string member of the effective configuration.
#include <cstdio>

#include "servicecfg_internal.h"

using vant_svc::JsonPtr;

namespace {
const char kFile[] = "servicecfg_string_value_get";
}  // namespace

// Returns 1 with the value copied, 0 when the member is absent (the buffer is left untouched), and
// -1 on an error or when the member is not a string.
int VANTServiceCfgStringValueGet(const char *szServ, const char *szMember, char *szBuf, int cbBuf)
{
    if (!szServ || !szMember || !szBuf || cbBuf <= 0) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    JsonPtr cfg(VANTServiceCfgRootObjectGetMerged(szServ));
    if (!cfg)
        return -1;
    json_object *member = nullptr;
    if (!json_object_object_get_ex(cfg.get(), szMember, &member))
        return 0;
    if (!json_object_is_type(member, json_type_string)) {
        VANT_ERR_SET(VERR_JSON_FORMAT);
        return -1;
    }
    // snprintf cuts a longer value to cbBuf-1 bytes, so a caller with a small buffer sees only a
    // prefix.
    snprintf(szBuf, static_cast<size_t>(cbBuf), "%s", json_object_get_string(member));
    return 1;
}
