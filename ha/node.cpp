// The nodes of the pair: host names by node type, synchronisation-log paths,
// the cluster's view of each node from /tmp/ha/ha_node_status and the pair's
// status from both.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "ha_base_internal.h"
#include "ha_fixed_internal.h"
#include "vant/core/owners.h"
#include "vant/core/support.h"
#include "vant/ha/conf.h"
#include "vant/ha/ha.h"
#include "vant/ha/node.h"
#include "vant/ha/util.h"

namespace {

constexpr char kFile[] = "node";
constexpr char kNodeStatusFile[] = HA_TMP_DIR "/ha_node_status";

struct StateWord {
    const char *word;
    int bit;
};
constexpr StateWord kStateWords[] = {
    {"UNCLEAN", HA_NODE_STATE_UNCLEAN}, {"ONLINE", HA_NODE_STATE_ONLINE}, {"OFFLINE", HA_NODE_STATE_OFFLINE},
    {"STANDBY", HA_NODE_STATE_STANDBY}, {"ONFAIL", HA_NODE_STATE_ONFAIL}, {"PENDING", HA_NODE_STATE_PENDING},
};

// Each word found anywhere in the text sets its bit, so word order does not matter. Example: "
// ONLINE STANDBY" gives HA_NODE_STATE_ONLINE | HA_NODE_STATE_STANDBY.
int StateBits(const std::string &words)
{
    int bits = 0;
    for (const StateWord &w : kStateWords)
        if (words.find(w.word) != std::string::npos)
            bits |= w.bit;
    return bits;
}

// The pair's host names and this machine's original one (empty where unreadable).
struct PairNames {
    char original[HA_HOSTNAME_SIZE] = {};
    char host0[HA_HOSTNAME_SIZE] = {};
    char host1[HA_HOSTNAME_SIZE] = {};
    bool original_ok = false;

    PairNames()
    {
        original_ok = HAGetOriginalHostname(original) > 0;
        if (!original_ok) {
            HA_ERR("Failed to get host name");
            original[0] = 0;
        }
        if (HAConfGet(HA_CONF_HOST0, 0, host0, sizeof(host0)) < 0)
            host0[0] = 0;
        if (HAConfGet(HA_CONF_HOST1, 0, host1, sizeof(host1)) < 0)
            host1[0] = 0;
    }
};

// ONFAIL wins over everything. OFFLINE alone, with UNCLEAN ignored, is offline, while OFFLINE
// together with other bits is warning-offline. Without ONLINE the result is 0, ONLINE alone is
// online, and ONLINE with more bits is warning-online. Example: UNCLEAN|OFFLINE gives
// HA_STATUS_OFFLINE, and ONLINE|STANDBY gives HA_STATUS_WARNING_ONLINE.
int StatusOfBits(int bits)
{
    if (bits & HA_NODE_STATE_ONFAIL)
        return HA_STATUS_ERROR;
    if ((bits & ~HA_NODE_STATE_UNCLEAN) == HA_NODE_STATE_OFFLINE)
        return HA_STATUS_OFFLINE;
    if (bits & HA_NODE_STATE_OFFLINE)
        return HA_STATUS_WARNING_OFFLINE;
    if (!(bits & HA_NODE_STATE_ONLINE))
        return 0;
    return bits == HA_NODE_STATE_ONLINE ? HA_STATUS_ONLINE : HA_STATUS_WARNING_ONLINE;
}

}  // namespace

// 1 only with a non-empty, valid name in buffer, which must hold size bytes; an invalid name is
// blanked before 0 is returned.
int HANodeHostGet(int type, char *buffer, int size)
{
    int conf_type = HAConfNodeTypeToConfType(type);
    if (conf_type == HA_CONF_INVALID) {
        HA_BAD_ARG();
        return 0;
    }
    if (HAConfGet(conf_type, 0, buffer, size) < 0 || buffer[0] == 0) {
        HA_DEBUG("Failed to get host");
        return 0;
    }
    // The name goes into cluster commands and XPath queries: only a valid one.
    if (!HAIHostnameValid(buffer)) {
        HA_ERR("Invalid host name of node type %d", type);
        buffer[0] = 0;
        return 0;
    }
    return 1;
}

// Reads host:words lines into a map of state bits and returns the bits for host. A missing host,
// an unknown host or an unreadable file gives 0. A later line for the same host overwrites an
// earlier one, and the file is read before host is checked.
int HANodeStatusParse(const char *host)
{
    std::map<std::string, int> states;
    // Only from root's /tmp/ha, which no one else can write, and never
    // waiting on what stands at the file's path.
    VLIBIStream fp;
    if (VLIBCFixedDir(HA_TMP_DIR, 0755) == 0)
        fp.reset(HAIOpenRead(kNodeStatusFile));
    if (!fp) {
        HA_ERR("Failed to open /tmp/ha/ha_node_status: %m");
    } else {
        vant_file::LineReader reader(fp.get());
        std::string line;
        while (reader.Next(line)) {
            size_t colon = line.find(':');
            if (colon != std::string::npos)
                states[line.substr(0, colon)] = StateBits(line.substr(colon + 1));
        }
    }
    if (!host) {
        HA_BAD_ARG();
        return 0;
    }
    auto it = states.find(host);
    return it == states.end() ? 0 : it->second;
}

// With HA or the cluster down, local and host0 report standalone and the others none. Local is
// whichever of host0 and host1 equals the original host name, and remote is the other one.
// Example: original nodeB, host0 nodeA and host1 nodeB give local nodeB and remote nodeA.
int HANodeCrmStatusGet(int type)
{
    if (type == 0)
        return 0;
    if (HAIsRunning() == 0 || HAIsClusterRunning() == 0)
        return type == HA_NODE_LOCAL || type == HA_NODE_HOST0 ? HA_STATUS_STANDALONE : HA_STATUS_NONE;
    PairNames names;
    const char *host = nullptr;
    switch (type) {
    case HA_NODE_LOCAL:
    case HA_NODE_REMOTE: {
        bool local_is_0 = strcmp(names.host0, names.original) == 0;
        bool local_is_1 = !local_is_0 && strcmp(names.host1, names.original) == 0;
        if (!local_is_0 && !local_is_1) {
            HA_INFO("Failed to check node %d", type);
            return 0;
        }
        // The comparison picks host0 for local when local is host0, and for remote when local is
        // host1.
        host = (type == HA_NODE_LOCAL) == local_is_0 ? names.host0 : names.host1;
        break;
    }
    case HA_NODE_HOST0: host = names.host0; break;
    case HA_NODE_HOST1: host = names.host1; break;
    default: return 0;
    }
    // An empty configured name means no such node.
    if (host[0] == 0)
        return HA_STATUS_NONE;
    int bits = HANodeStatusParse(host);
    HA_INFO("node:%d. crmst:0x%x", type, bits);
    return StatusOfBits(bits);
}

// The pair as a whole from both nodes' status.
int HAStatusGet()
{
    if (HAIsRunning() == 0 || HAIsClusterRunning() == 0)
        return HA_PAIR_STATUS_OFF;
    const int node0 = HANodeCrmStatusGet(HA_NODE_HOST0);
    const int node1 = HANodeCrmStatusGet(HA_NODE_HOST1);
    auto either = [&](int status) { return node0 == status || node1 == status; };
    if (either(HA_STATUS_STANDALONE))
        return HA_PAIR_STATUS_OFF;
    if (node0 == HA_STATUS_ONLINE && node1 == HA_STATUS_ONLINE)
        return HA_PAIR_STATUS_HEALTHY;
    if (either(HA_STATUS_ERROR))
        return HA_PAIR_STATUS_ERROR;
    if (either(HA_STATUS_ONLINE) && either(HA_STATUS_NONE))
        return HA_PAIR_STATUS_SINGLE;
    return HA_PAIR_STATUS_OTHER;
}

// host0's log side is left and host1's is right; local and remote map onto those sides by matching
// the original host name. No side is found when that name matches neither or was not read, and
// kind 0 or 1 picks the prefix. Example: local on host1 with kind 0 gives
// /var/lib/ha/sync/vantha_right.log.
int HANodeSyncLogPathGet(int type, int kind, char *buffer, int size)
{
    if (type == 0) {
        HA_WARN("Unknown node type");
        return -1;
    }
    if (HAIsRunning() == 0 || HAIsClusterRunning() == 0) {
        HA_WARN("HA is not running");
        return -1;
    }
    PairNames names;
    const bool local_is_0 = names.original_ok && strncmp(names.host0, names.original, HA_HOSTNAME_SIZE) == 0;
    const bool local_is_1 = names.original_ok && strncmp(names.host1, names.original, HA_HOSTNAME_SIZE) == 0;
    const char *side = nullptr;
    switch (type) {
    case HA_NODE_LOCAL: side = local_is_0 ? "left" : local_is_1 ? "right" : nullptr; break;
    case HA_NODE_REMOTE: side = local_is_0 ? "right" : local_is_1 ? "left" : nullptr; break;
    case HA_NODE_HOST0: side = "left"; break;
    case HA_NODE_HOST1: side = "right"; break;
    default: break;
    }
    if (!names.original_ok)
        side = nullptr;
    const char *prefix = kind == 0 ? "vantha_" : kind == 1 ? "vantlogset_" : nullptr;
    if (!prefix) {
        HA_ERR("Failed to get log prefix");
        return -1;
    }
    if (!side) {
        // Types above 4 are no node: refused with their own number.
        HA_ERR("Unknown node type: %d", type > HA_NODE_HOST1 ? type : 0);
        return -1;
    }
    if (!buffer || size <= 0 ||
        HASnprintf(buffer, static_cast<size_t>(size), "/var/lib/ha/sync/%s%s.log", prefix, side) < 0)
        return -1;
    return 0;
}
