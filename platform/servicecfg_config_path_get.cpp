// Path of one layer file of a service.
#include <cstdio>
#include <cstring>

#include "servicecfg_internal.h"

namespace {
const char kFile[] = "servicecfg_config_path_get";

const char *const kLayerFormat[] = {
    "/usr/vant/etc/vantservice.d/%s.cfg",
    "/usr/vant/etc/vantservice.override/%s.cfg",
    "/run/vantservice/service/%s.cfg",
};
}  // namespace

int VANTServiceCfgConfigPathGet(int layer, const char *szServ, char *szPath, int cbPath)
{
    if (!szServ) {
        SVC_BAD_ARG("((void *)0) != szServ");
        return -1;
    }
    if (!szPath) {
        SVC_BAD_ARG("((void *)0) != szPath");
        return -1;
    }
    if (cbPath <= 0) {
        SVC_BAD_ARG("0 < cbPath");
        return -1;
    }
    // An empty name or one with a slash would name some other file.
    if (!*szServ || strchr(szServ, '/')) {
        SVC_BAD_ARG("'\\0' != *szServ && !strchr(szServ, '/')");
        return -1;
    }
    if (static_cast<unsigned>(layer) > 2) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    // A cut path would name another file: refuse it.
    const int n = snprintf(szPath, static_cast<size_t>(cbPath), kLayerFormat[layer], szServ);
    if (n < 0 || n >= cbPath) {
        szPath[0] = '\0';
        VANT_LOG(LOG_ERR, "service config path of [%s] does not fit %d bytes", szServ, cbPath);
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    return 0;
}
