// Shared pieces of the ha.conf sources: the key table, the place of each key
// in HA_CONF_INFO and the walk over every key.
#pragma once

#include <cstddef>
#include <cstdio>

#include "vant/core/hash.h"
#include "vant/core/list.h"
#include "vant/core/owners.h"
#include "vant/ha/conf.h"

namespace ha_conf {

constexpr char kQuotedLine[] = "%s=\"%s\"\n";
constexpr int kLastPlainType = HA_CONF_LAN_NUM;
constexpr int kLastRealType = HA_CONF_MAC1;
constexpr int kHashSize = 1024;

using HashPtr = VLIBIOwned<SzHash>;
using ListPtr = VLIBIOwned<SzList>;

// Base key name and place in HA_CONF_INFO of each real type.
struct KeyInfo {
    const char *name;
    size_t offset;  // of the field (of element 0 for per-LAN keys)
    size_t width;   // of one text, terminating zero included
};

#define HA_FIELD(key, field)                                                                                           \
    {                                                                                                                  \
        key, offsetof(HA_CONF_INFO, field), sizeof(HA_CONF_INFO::field)                                                \
    }
#define HA_LAN_FIELD(key, field)                                                                                       \
    {                                                                                                                  \
        key, offsetof(HA_CONF_INFO, field), sizeof(HA_CONF_INFO::field[0])                                             \
    }
inline constexpr KeyInfo kKeys[] = {
    HA_FIELD("drbd_if", drbd_if),
    HA_FIELD("drbd_if_origin", drbd_if_origin),
    HA_FIELD("drbd_ip0", drbd_ip0),
    HA_FIELD("drbd_ip1", drbd_ip1),
    HA_FIELD("drbd_netmask", drbd_netmask),
    HA_FIELD("drbd_bond_mode_origin", drbd_bond_mode_origin),
    HA_FIELD("drbd_mtu_origin", drbd_mtu_origin),
    HA_FIELD("host0", host0),
    HA_FIELD("host1", host1),
    HA_FIELD("ip0", ip0),
    HA_FIELD("ip1", ip1),
    HA_FIELD("ping_serv_ip", ping_serv_ip),
    HA_FIELD("corosync_key", corosync_key),
    HA_FIELD("ha_sn", ha_sn),
    HA_FIELD("ha_sn_custom", ha_sn_custom),
    HA_FIELD("ha_model", ha_model),
    HA_FIELD("ha_unique", ha_unique),
    HA_FIELD("ha_hostname", ha_hostname),
    HA_FIELD("ha_if_main", ha_if_main),
    HA_FIELD("ha_gateway", ha_gateway),
    HA_FIELD("begin_time", begin_time),
    HA_FIELD("is_hybrid", is_hybrid),
    HA_FIELD("model_group", model_group),
    HA_FIELD("model0", model0),
    HA_FIELD("model1", model1),
    HA_FIELD("maxdisks0", maxdisks0),
    HA_FIELD("maxdisks1", maxdisks1),
    HA_FIELD("sn0", sn0),
    HA_FIELD("sn1", sn1),
    HA_FIELD("lan_num", lan_num),
    HA_LAN_FIELD("ha_if", ha_if),
    HA_LAN_FIELD("ha_ip", ha_ip),
    HA_LAN_FIELD("ha_netmask", ha_netmask),
    HA_LAN_FIELD("ha_if_enabled", ha_if_enabled),
    HA_LAN_FIELD("ha_bond_if", ha_bond_if),
    HA_LAN_FIELD("ha_bond_ip", ha_bond_ip),
    HA_LAN_FIELD("ha_bond_netmask", ha_bond_netmask),
    HA_LAN_FIELD("ha_bond_if_enabled", ha_bond_if_enabled),
    HA_LAN_FIELD("ha_mac_", ha_mac),
    HA_LAN_FIELD("mac0_", mac0),
    HA_LAN_FIELD("mac1_", mac1),
};
#undef HA_FIELD
#undef HA_LAN_FIELD
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == kLastRealType + 1, "one row per real type");

inline bool IsPerLan(int type) { return type > kLastPlainType && type <= kLastRealType; }

// The field of a real type (and LAN index) in the record.
inline char *Field(HA_CONF_INFO *info, int type, int lan)
{
    const KeyInfo &k = kKeys[type];
    return reinterpret_cast<char *>(info) + k.offset + (IsPerLan(type) ? k.width * static_cast<size_t>(lan) : 0);
}

// Each real type with each of its indexes: plain types once (index 0), per-LAN ones 12 times.
template <typename Visit> bool ForEachKey(bool with_corosync_key, Visit visit)
{
    for (int type = 0; type <= kLastRealType; ++type) {
        if (type == HA_CONF_COROSYNC_KEY && !with_corosync_key)
            continue;
        for (int lan = 0; lan < (IsPerLan(type) ? HA_CONF_LAN_COUNT : 1); ++lan) {
            char key[HA_CONF_KEY_SIZE];
            snprintf(key, sizeof(key), IsPerLan(type) ? "%s%d" : "%s", kKeys[type].name, lan);
            if (!visit(type, lan, key))
                return false;
        }
    }
    return true;
}

}  // namespace ha_conf
