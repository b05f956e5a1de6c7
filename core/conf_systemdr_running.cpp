// Whether system disaster recovery runs: kept only in /tmp markers, so that a
// marker made by another process is seen at once.
#include "conf_internal.h"
#include "vant/core/conf.h"
#include "vant/core/file.h"

namespace {

const char kFile[] = "conf_systemdr_running";
const char kInfo[] = "/etc/vantinfo.conf";
const char kYes[] = "/tmp/.systemdr.running";
const char kNo[] = "/tmp/.systemdr.not.running";
}  // namespace

int VLIBCConfSystemdrRunning()
{
    if (vant_conf::MarkerExists(kYes))
        return 1;
    if (vant_conf::MarkerExists(kNo))
        return 0;
    int answer = VLIBCFileCheckKeyValue(kInfo, "runsystemdr", "yes", 0);
    if (answer == 1)
        VANT_CONF_TOUCH_MARKER(kYes);
    else if (vant_conf::KeyReadable(kInfo, "runsystemdr"))
        VANT_CONF_TOUCH_MARKER(kNo);
    return answer;
}
