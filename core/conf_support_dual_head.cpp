// Whether the model has two heads: kept for the process and in a /tmp marker for later processes.
#include <atomic>

#include "conf_internal.h"
#include "vant/core/conf.h"
#include "vant/core/file.h"

namespace {

const char kFile[] = "conf_support_dual_head";
const char kInfo[] = "/etc.defaults/vantinfo.conf";
const char kYes[] = "/tmp/.dualhead";
const char kNo[] = "/tmp/.not.dualhead";
std::atomic<int> g_dual_head{-1};  // -1: not asked yet
}  // namespace

int VLIBCConfSupportDualHead()
{
    int answer = g_dual_head.load();
    if (answer >= 0)
        return answer;
    if (vant_conf::MarkerExists(kYes)) {
        answer = 1;
    } else if (vant_conf::MarkerExists(kNo)) {
        answer = 0;
    } else {
        answer = VLIBCFileCheckKeyValue(kInfo, "support_dual_head", "yes", 0);
        if (answer == 1)
            VANT_CONF_TOUCH_MARKER(kYes);
        else if (vant_conf::KeyReadable(kInfo, "support_dual_head"))
            VANT_CONF_TOUCH_MARKER(kNo);
    }
    g_dual_head.store(answer);
    return answer;
}
