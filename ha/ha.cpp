// The HA pair's questions above its run state: safe mode (inside the priority
// boost), node status names, the heartbeat interfaces of ha.conf and the
// pair's addresses.
#include <cstring>

#include "ha_base_internal.h"
#include "ha_boost_internal.h"
#include "vant/core/file.h"
#include "vant/ha/conf.h"
#include "vant/ha/ha.h"
#include "vant/ha/util.h"

namespace {

constexpr char kFile[] = "ha";

// The existence of this file means safe mode, but it is only consulted while HA runs.
constexpr char kSafeMode[] = "/var/lib/ha/ha.safemode.info";

// The three fields of one enabled interface, read from ha.conf at LAN index lan.
struct IfKeys {
    // These are ha.conf key types, not values. Each is combined with a LAN index when passed to
    // HAConfGet.
    int name, ip, netmask;
};

// Each of the three fields is read separately. A failed read is logged and leaves that field as
// the caller zeroed it, and value is cleared between reads so a shorter value carries no tail from
// the previous one.
void FillEntry(HA_HEARTBEAT_IF &entry, const IfKeys &keys, int lan)
{
    char value[HA_CONF_VALUE_SIZE] = {};
    if (HAConfGet(keys.name, lan, value, sizeof(value)) < 0)
        HA_ERR("Failed to get if from conf. %d.", lan);
    else
        HAICopyCut(entry.name, sizeof(entry.name), value);
    memset(value, 0, sizeof(value));
    if (HAConfGet(keys.ip, lan, value, sizeof(value)) < 0)
        HA_ERR("Failed to get ip from conf. %d.", lan);
    else
        HAICopyCut(entry.ip, sizeof(entry.ip), value);
    memset(value, 0, sizeof(value));
    if (HAConfGet(keys.netmask, lan, value, sizeof(value)) < 0)
        HA_ERR("Failed to get if from conf. %d.", lan);
    else
        HAICopyCut(entry.netmask, sizeof(entry.netmask), value);
}

}  // namespace

int HAIsSafeMode()
{
    HAIBoost boost;
    // Returns 0 when HA is not running, even if the safe-mode file exists.
    return HAIsRunning() == 1 ? VLIBCFileExist(kSafeMode) : 0;
}

const char *HAStatusName(int status)
{
    switch (status) {
    case HA_STATUS_STANDALONE: return "standalone";
    case HA_STATUS_NONE: return "none";
    case HA_STATUS_ONLINE: return "online";
    case HA_STATUS_WARNING_ONLINE: return "warning_online";
    case HA_STATUS_WARNING_OFFLINE: return "warning_offline";
    case HA_STATUS_OFFLINE: return "offline";
    case HA_STATUS_ERROR: return "error";
    default: return "unknown";
    }
}

// count must equal HA_HEARTBEAT_IF_COUNT exactly. LANs are walked in order, the plain interface
// before the bond of each. Only those whose enabled key reads "true" fill the next entry, and a
// failed enabled read skips that slot. The return value is the number of entries filled.
int HAHeartbeatIfListGet(HA_HEARTBEAT_IF *list, int count)
{
    if (!list || count != HA_HEARTBEAT_IF_COUNT) {
        HA_BAD_ARG();
        return -1;
    }
    HAIBoost boost;
    memset(list, 0, sizeof(HA_HEARTBEAT_IF) * HA_HEARTBEAT_IF_COUNT);
    static const IfKeys kPlain = {HA_CONF_HA_IF, HA_CONF_HA_IP, HA_CONF_HA_NETMASK};
    static const IfKeys kBond = {HA_CONF_HA_BOND_IF, HA_CONF_HA_BOND_IP, HA_CONF_HA_BOND_NETMASK};
    int filled = 0;
    for (int lan = 0; lan < HA_CONF_LAN_COUNT; ++lan) {
        for (bool bond : {false, true}) {
            char value[HA_CONF_VALUE_SIZE] = {};
            if (HAConfGet(bond ? HA_CONF_HA_BOND_IF_ENABLED : HA_CONF_HA_IF_ENABLED, lan, value, sizeof(value)) < 0) {
                if (bond)
                    HA_ERR("Failed to get bond if from conf. %d.", lan);
                else
                    HA_ERR("Failed to get if from conf. %d.", lan);
                continue;
            }
            if (strcmp(value, "true") != 0)
                continue;
            if (filled == HA_HEARTBEAT_IF_COUNT) {
                // Up to 24 can be enabled; the caller's array holds 12.
                HA_ERR("Too many heartbeat interfaces enabled, only the first %d kept.", HA_HEARTBEAT_IF_COUNT);
                return filled;
            }
            FillEntry(list[filled++], bond ? kBond : kPlain, lan);
        }
    }
    return filled;
}

int HAIsHaIp(const char *address)
{
    if (!address || HAIsRunning() != 1)
        return 0;
    // Returns 1 when the address appears as a line of the local or the remote address file. It
    // returns 0 otherwise, including when HA is not running.
    return HAFileHasLine("/var/lib/ha//ip.local", address) || HAFileHasLine("/var/lib/ha//ip.remote", address) ? 1 : 0;
}
