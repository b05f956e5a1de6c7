// The HA pair's configuration file ha.conf and its cache /tmp/.ha.conf: key
// names, the virtual types of each node, one key read and written.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ha_base_internal.h"
#include "ha_boost_internal.h"
#include "ha_conf_internal.h"
#include "ha_fixed_internal.h"
#include "vant/core/error.h"
#include "vant/core/file.h"
#include "vant/core/hash.h"
#include "vant/core/list.h"
#include "vant/ha/conf.h"
#include "vant/ha/util.h"

namespace {

constexpr char kFile[] = "conf";
constexpr int kLastVirtualType = HA_CONF_REMOTE_MAC;

using namespace ha_conf;

// Real type of each virtual type (41 to 48) on node 0 and on node 1.
constexpr int kVirtual[][2] = {
    {HA_CONF_DRBD_IP0, HA_CONF_DRBD_IP1}, {HA_CONF_DRBD_IP1, HA_CONF_DRBD_IP0}, {HA_CONF_HOST0, HA_CONF_HOST1},
    {HA_CONF_HOST1, HA_CONF_HOST0},       {HA_CONF_IP0, HA_CONF_IP1},           {HA_CONF_IP1, HA_CONF_IP0},
    {HA_CONF_MAC0, HA_CONF_MAC1},         {HA_CONF_MAC1, HA_CONF_MAC0},
};

bool IsCacheable(int type) { return type != HA_CONF_COROSYNC_KEY; }

// Real type and key of a type and index (the two messages of a bad pair).
bool MapKey(int type, int lan, int *real, char *key)
{
    if (!HAConfRealTypeGet(type, real)) {
        HA_ERR("Failed to map conf type %d to real conf type", type);
        return false;
    }
    if (!HAConfKeyName(*real, lan, key)) {
        HA_ERR("Failed to get the key of conf type %d, idx %d", *real, lan);
        return false;
    }
    return true;
}

// Sets one key of the cache, which becomes a file of ours first when another
// user planted something at its path.
bool WriteCache(const char *key, const char *value)
{
    return HAIWritable(HA_CONF_CACHE_PATH, 0644) &&
           VLIBCFileSetKeyValue(HA_CONF_CACHE_PATH, key, value, kQuotedLine) == 1;
}

}  // namespace

int HAConfKeyName(int type, int index, char *key)
{
    const unsigned t = static_cast<unsigned>(type);
    const unsigned lan = static_cast<unsigned>(index);
    if (!key || t > static_cast<unsigned>(kLastRealType) || (IsPerLan(type) && lan >= HA_CONF_LAN_COUNT)) {
        HA_BAD_ARG();
        return 0;
    }
    snprintf(key, HA_CONF_KEY_SIZE, IsPerLan(type) ? "%s%u" : "%s", kKeys[t].name, lan);
    return 1;
}

int HAConfFileKeyGet(const char *path, const char *key, char *value)
{
    if (!path || !key || !value) {
        HA_BAD_ARG();
        return 0;
    }
    ListPtr wanted(VLIBCSzListAlloc(kHashSize));
    HashPtr hash(VLIBCSzHashAlloc(kHashSize));
    if (!wanted || !hash) {
        HA_ERR("%s", strerror(ENOMEM));
        VANT_ERR_SET(VERR_NO_MEMORY);
        return 0;
    }
    SzList *l = wanted.release();
    int pushed = VLIBCSzListPush(&l, key);
    wanted.reset(l);
    if (pushed < 0) {
        HA_ERR("Failed to push key into list");
        return 0;
    }
    SzHash *h = hash.release();
    int found = VLIBCFileGetKeys(path, wanted.get(), &h, "=");
    hash.reset(h);
    if (found != 1)
        return 0;
    const char *text = VLIBCSzHashGetValue(hash.get(), key);
    if (!text) {
        HA_ERR("Failed to get value from hash");
        return 0;
    }
    if (HASnprintf(value, HA_CONF_VALUE_SIZE, "%s", text) < 0) {
        HA_ERR("%s", strerror(ENOBUFS));
        return 0;
    }
    return 1;
}

int HAConfRealTypeGet(int type, int *real_type)
{
    if (!real_type || static_cast<unsigned>(type) > static_cast<unsigned>(kLastVirtualType)) {
        HA_BAD_ARG();
        return 0;
    }
    if (type <= kLastRealType) {
        *real_type = type;
        return 1;
    }
    int direction = HAConfHostDirectionGet();
    if (direction < 0) {
        HA_ERR("Failed to get host direction");
        HA_ERR("Failed to map virtual conf type %d to real conf type", type);
        return 0;
    }
    *real_type = kVirtual[type - kLastRealType - 1][direction];
    return 1;
}

int HAConfHostDirectionGet()
{
    HAIBoost boost;
    char host0[64] = {};
    if (HAConfGet(HA_CONF_HOST0, 0, host0, sizeof(host0)) < 0) {
        HA_ERR("Failed to get conf %s", "host0");
        return -1;
    }
    char name[HA_HOSTNAME_SIZE] = {};
    if (HAGetOriginalHostname(name) <= 0) {
        HA_ERR("Failed to get host name");
        return -1;
    }
    return strcmp(host0, name) == 0 ? 0 : 1;
}

int HAConfNodeTypeToConfType(int node_type)
{
    switch (node_type) {
    case HA_NODE_LOCAL: return HA_CONF_LOCAL_HOST;
    case HA_NODE_REMOTE: return HA_CONF_REMOTE_HOST;
    case HA_NODE_HOST0: return HA_CONF_HOST0;
    case HA_NODE_HOST1: return HA_CONF_HOST1;
    default: return HA_CONF_INVALID;
    }
}

int HAConfGet(int type, int index, char *buffer, int length)
{
    if (!buffer || length <= 0) {
        HA_BAD_ARG();
        return -1;
    }
    int real = 0;
    char key[HA_CONF_KEY_SIZE];
    if (!MapKey(type, index, &real, key))
        return -1;
    char value[HA_CONF_VALUE_SIZE] = {};
    const bool cacheable = IsCacheable(real);
    // A cache that is not ours (or root's) is no cache: the live file answers.
    if (!(cacheable && HAIReadable(HA_CONF_CACHE_PATH) && HAConfFileKeyGet(HA_CONF_CACHE_PATH, key, value))) {
        if (!HAConfFileKeyGet(HA_CONF_PATH, key, value))
            return -1;
        // Quoted as the live file has it, so that blanks around the value stay.
        if (cacheable && !WriteCache(key, value))
            HA_ERR("Failed to set key");
    }
    if (real == HA_CONF_HA_SN_CUSTOM && length == 31) {
        // Exactly 31 bytes, zero-padded; unterminated when the value fills them.
        size_t n = strnlen(value, 31);
        memcpy(buffer, value, n);
        memset(buffer + n, 0, 31 - n);
    } else {
        snprintf(buffer, static_cast<size_t>(length), "%s", value);
    }
    return 0;
}

int HAConfSet(int type, int index, const char *value)
{
    if (!value) {
        HA_BAD_ARG();
        return -1;
    }
    int real = 0;
    char key[HA_CONF_KEY_SIZE];
    if (!MapKey(type, index, &real, key))
        return -1;
    if (VLIBCFileSetKeyValue(HA_CONF_PATH, key, value, kQuotedLine) != 1) {
        HA_ERR("Failed to set key: %s", kKeys[real].name);
        return -1;
    }
    if (IsCacheable(real) && !WriteCache(key, value)) {
        HA_ERR("Failed to set key: %s", kKeys[real].name);
        // The cache may still hold the old value: it must not be served.
        unlink(HA_CONF_CACHE_PATH);
        return -1;
    }
    return 0;
}
