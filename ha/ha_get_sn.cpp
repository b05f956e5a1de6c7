// The serial number of a node of a running HA pair: the pair's own from
// ha.conf, else the machine's from the kernel.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>

#include "ha_base_internal.h"
#include "ha_boost_internal.h"
#include "vant/core/error.h"
#include "vant/core/owners.h"
#include "vant/core/proc.h"
#include "vant/ha/conf.h"
#include "vant/ha/priority.h"

namespace {
constexpr char kFile[] = "ha_get_sn";
// Read size of the kernel serial file, terminator included, so at most 35 characters survive.
constexpr int kKernelSerialSize = 36;
}  // namespace

// Kind 0 picks the HA serial, any other kind the custom one.
int HAGetSN(int kind, char *buffer, unsigned length)
{
    if (!buffer || length == 0) {
        HA_BAD_ARG();
        return -1;
    }
    HAIBoost boost;
    const int type = kind == 0 ? HA_CONF_HA_SN : HA_CONF_HA_SN_CUSTOM;
    // HAConfGet takes an int length, so a larger buffer is offered as INT_MAX bytes.
    const int asked = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    if (HAConfGet(type, 0, buffer, asked) == 0)
        return 0;
    HA_ERR("Failed to get HA serial number from conf.");
    const char *path = kind == 0 ? "/proc/sys/kernel/vant_serial" : "/proc/sys/kernel/vant_custom_serial";
    VLIBIStream fp(fopen(path, "re"));
    char text[kKernelSerialSize] = {};
    if (!fp || VLIBCProcRead(fileno(fp.get()), text, sizeof(text)) < 0) {
        HA_ERR("Failed to get serial number");
        return -1;
    }
    // Terminates whatever the read left; then one trailing newline goes, e.g. "AB12\n" becomes
    // "AB12".
    text[kKernelSerialSize - 1] = 0;
    size_t n = strlen(text);
    if (n && text[n - 1] == '\n')
        text[n - 1] = 0;
    // Copies only with room for the terminator: "AB12" fits length 5, while length 4 zeroes the
    // buffer, sets VERR_BAD_PARAM and still returns 0.
    if (strlen(text) < length) {
        memcpy(buffer, text, strlen(text) + 1);
    } else {
        memset(buffer, 0, length);
        VANT_ERR_SET(VERR_BAD_PARAM);
    }
    return 0;
}
