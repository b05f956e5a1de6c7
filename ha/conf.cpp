// The HA pair's configuration file ha.conf and its cache /tmp/.ha.conf.
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fd_internal.h"
#include "free_internal.h"
#include "ha_internal.h"
#include "vant/core/error.h"
#include "vant/core/file.h"
#include "vant/core/hash.h"
#include "vant/core/list.h"
#include "vant/core/proc.h"
#include "vant/ha/conf.h"
#include "vant/ha/crm.h"
#include "vant/ha/util.h"

namespace {

constexpr char kFile[] = "conf";
constexpr char kQuotedLine[] = "%s=\"%s\"\n";
constexpr int kLastPlainType = HA_CONF_LAN_NUM;
constexpr int kLastRealType = HA_CONF_MAC1;
constexpr int kLastVirtualType = HA_CONF_REMOTE_MAC;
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
constexpr KeyInfo kKeys[] = {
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

// Real type of each virtual type (41 to 48) on node 0 and on node 1.
constexpr int kVirtual[][2] = {
    {HA_CONF_DRBD_IP0, HA_CONF_DRBD_IP1}, {HA_CONF_DRBD_IP1, HA_CONF_DRBD_IP0}, {HA_CONF_HOST0, HA_CONF_HOST1},
    {HA_CONF_HOST1, HA_CONF_HOST0},       {HA_CONF_IP0, HA_CONF_IP1},           {HA_CONF_IP1, HA_CONF_IP0},
    {HA_CONF_MAC0, HA_CONF_MAC1},         {HA_CONF_MAC1, HA_CONF_MAC0},
};

bool IsPerLan(int type) { return type > kLastPlainType && type <= kLastRealType; }
bool IsCacheable(int type) { return type != HA_CONF_COROSYNC_KEY; }

// The field of a real type (and LAN index) in the record.
char *Field(HA_CONF_INFO *info, int type, int lan)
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

// Values looked up before a whole-file write are stale afterwards: the cache goes.
bool DropCache()
{
    if (unlink(HA_CONF_CACHE_PATH) == 0 || errno == ENOENT)
        return true;
    HA_WARN("Failed to remove " HA_CONF_CACHE_PATH ": %m");
    return false;
}

int WriteHash(SzHash *hash)
{
    if (VLIBCFileSetKeys(HA_CONF_PATH, hash, nullptr, kQuotedLine) <= 0) {
        HA_ERR("Failed to set keys to ha.conf");
        return -1;
    }
    return 0;
}

// Empties every value of the live file, keeping its keys.
int EmptyValues()
{
    HashPtr hash(VLIBCSzHashAlloc(kHashSize));
    ListPtr keys(VLIBCSzListAlloc(kHashSize));
    if (!hash || !keys) {
        HA_ERR("Failed to alloc.");
        return -1;
    }
    SzHash *h = hash.release();
    int got = VLIBCFileGetPair(HA_CONF_PATH, &h);
    hash.reset(h);
    if (got < 0) {
        HA_ERR("Failed to get pair.");
        return -1;
    }
    SzList *l = keys.release();
    int listed = VLIBCSzHashEnumKey(hash.get(), &l);
    keys.reset(l);
    if (listed < 0) {
        HA_ERR("Failed to enum key.");
        return -1;
    }
    for (int i = 0; i < keys->count; ++i) {
        h = hash.release();
        int set = VLIBCSzHashSetValue(&h, keys->items[i], "");
        hash.reset(h);
        if (set < 0)
            HA_ERR("Failed to set hash key(%s) for empty string value.", keys->items[i]);
    }
    return WriteHash(hash.get());
}

// Copies the package's default over the live file through a temporary file
// beside it: only a whole copy replaces ha.conf, with the live file's owner and mode.
int CopyDefault()
{
    std::string temp = std::string(HA_CONF_PATH) + ".XXXXXX";
    VLIBIFd made(mkostemp(temp.data(), O_CLOEXEC));
    if (!made.Valid()) {
        HA_ERR("Failed to copy ha.conf.");
        return -1;
    }
    made.Reset();
    bool ok = VLIBCProcExec("/bin/cp", "-f", HA_CONF_DEFAULT_PATH, temp.c_str()) == 0;
    if (ok) {
        // The live file's owner and mode; the default's where there is no live file yet.
        struct stat live {};
        if (stat(HA_CONF_PATH, &live) != 0)
            ok = stat(HA_CONF_DEFAULT_PATH, &live) == 0;
        VLIBIFd copy(ok ? open(temp.c_str(), O_RDONLY | O_CLOEXEC) : -1);
        ok = copy.Valid() && fchown(copy.Get(), live.st_uid, live.st_gid) == 0 &&
             fchmod(copy.Get(), live.st_mode & 07777) == 0 && fsync(copy.Get()) == 0;
        ok = copy.Close() == 0 && ok;
        ok = ok && rename(temp.c_str(), HA_CONF_PATH) == 0;
    }
    if (!ok) {
        unlink(temp.c_str());
        HA_ERR("Failed to copy ha.conf.");
        return -1;
    }
    return 0;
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
        VLIBCErrSet(VERR_NO_MEMORY, kFile, __LINE__);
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
    case HA_NODE_0: return HA_CONF_HOST0;
    case HA_NODE_1: return HA_CONF_HOST1;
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
    if (!(cacheable && VLIBCFileExist(HA_CONF_CACHE_PATH) && HAConfFileKeyGet(HA_CONF_CACHE_PATH, key, value))) {
        if (!HAConfFileKeyGet(HA_CONF_PATH, key, value))
            return -1;
        if (cacheable && VLIBCFileSetKeyValue(HA_CONF_CACHE_PATH, key, value, nullptr) != 1)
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
    if (IsCacheable(real) && VLIBCFileSetKeyValue(HA_CONF_CACHE_PATH, key, value, kQuotedLine) != 1) {
        HA_ERR("Failed to set key: %s", kKeys[real].name);
        // The cache may still hold the old value: it must not be served.
        unlink(HA_CONF_CACHE_PATH);
        return -1;
    }
    return 0;
}

int HAConfAllGet(HA_CONF_INFO *info)
{
    if (!info) {
        HA_BAD_ARG();
        return -1;
    }
    int found = 0;
    ForEachKey(true, [&](int type, int lan, const char *key) {
        char value[HA_CONF_VALUE_SIZE] = {};
        int n = VLIBCFileGetKeyValue(HA_CONF_PATH, key, value, sizeof(value), 0);
        if (n < 0 || n > static_cast<int>(sizeof(value))) {
            HA_ERR("Failed to get key:%s", key);
        } else if (n == 0) {
            if (IsPerLan(type))
                HA_ERR("There is no key:%s", key);
            else
                HA_DEBUG("There is no key:%s", key);
        } else {
            HAICopyCut(Field(info, type, lan), kKeys[type].width, value);
            ++found;
        }
        return true;
    });
    return found ? 0 : -1;
}

int HAConfAllSet(const HA_CONF_INFO *info)
{
    if (!info) {
        HA_BAD_ARG();
        return -1;
    }
    HashPtr hash(VLIBCSzHashAlloc(kHashSize));
    if (!hash) {
        HA_ERR("Failed to alloc");
        return -1;
    }
    bool all = ForEachKey(false, [&](int type, int lan, const char *key) {
        // A full field (the caller's) has no terminating zero: at most its width is taken.
        const char *field = Field(const_cast<HA_CONF_INFO *>(info), type, lan);
        std::string value(field, strnlen(field, kKeys[type].width));
        SzHash *h = hash.release();
        int set = VLIBCSzHashSetValue(&h, key, value.c_str());
        hash.reset(h);
        if (set < 0) {
            HA_ERR("Failed to set hash, key: %s, value: %s", key, value.c_str());
            return false;
        }
        return true;
    });
    if (!all || WriteHash(hash.get()) != 0)
        return -1;
    return DropCache() ? 0 : -1;
}

int HAConfHashSet(SzHash **hash, int type, const char *value, int index)
{
    if (!hash || !*hash || !value || static_cast<unsigned>(type) > static_cast<unsigned>(kLastRealType)) {
        HA_BAD_ARG();
        return -1;
    }
    char key[HA_CONF_KEY_SIZE];
    if (IsPerLan(type)) {
        if (index < 0) {
            HA_ERR("Invalid index: %d", index);
            return -1;
        }
        snprintf(key, sizeof(key), "%s%d", kKeys[type].name, index);
    } else {
        snprintf(key, sizeof(key), "%s", kKeys[type].name);
    }
    if (VLIBCSzHashSetValue(hash, key, value) < 0) {
        HA_ERR("Failed to set hash, key: %s, value: %s", key, value);
        return -1;
    }
    return 0;
}

int HAConfHashWrite(SzHash *hash)
{
    if (!hash) {
        HA_BAD_ARG();
        return -1;
    }
    if (WriteHash(hash) != 0)
        return -1;
    if (unlink(HA_CONF_CACHE_PATH) != 0)
        HA_WARN("Failed to remove " HA_CONF_CACHE_PATH ": %m");
    return 0;
}

int HAConfDefaultRestore()
{
    int result = VLIBCFileExist(HA_CONF_DEFAULT_PATH) ? CopyDefault() : EmptyValues();
    if (result != 0)
        return -1;
    return DropCache() ? 0 : -1;
}

int HAConfRemoteClean()
{
    if (HAConfSet(HA_CONF_IS_HYBRID, 0, "false") != 0) {
        HA_ERR("failed to clean is_hybrid.");
        return -1;
    }
    if (HAConfSet(HA_CONF_REMOTE_HOST, 0, "") != 0) {
        HA_ERR("failed to clean remote host.");
        return -1;
    }
    if (HAConfSet(HA_CONF_REMOTE_IP, 0, "") != 0) {
        HA_ERR("failed to clean remote ip.");
        return -1;
    }
    for (int lan = 0; lan < HA_CONF_LAN_COUNT; ++lan) {
        if (HAConfSet(HA_CONF_REMOTE_MAC, lan, "") != 0) {
            HA_ERR("failed to clean remote mac.");
            return -1;
        }
    }
    return 0;
}

int HAConfHeartbeatIfGet(char *buffer, int length)
{
    if (!buffer || length <= 0) {
        HA_BAD_ARG();
        return -1;
    }
    if (HAConfGet(HA_CONF_DRBD_IF, 0, buffer, length) < 0) {
        HA_ERR("Failed to get heartbeat interface.");
        return -1;
    }
    return 0;
}

int HAConfHostnameGet(char *buffer, int length)
{
    if (!buffer || length == 0) {
        HA_BAD_ARG();
        return -1;
    }
    HAIBoost boost;
    if (HAConfGet(HA_CONF_HA_HOSTNAME, 0, buffer, length) < 0) {
        HA_ERR("Failed to get host from conf.");
        return -1;
    }
    return 0;
}

int HAConfHostSet(const char *name)
{
    if (!name) {
        HA_BAD_ARG();
        return -1;
    }
    HAIBoost boost;
    if (HAConfSet(HA_CONF_HA_HOSTNAME, 0, name) < 0) {
        HA_ERR("Failed to set host to conf");
        return -1;
    }
    return 0;
}

int HAConfPairHostGet(char *buffer, int length, int local)
{
    if (length < HA_HOSTNAME_SIZE) {
        HA_BAD_ARG();
        return -1;
    }
    HAIBoost boost;
    if (HAIsRunning() == 1) {
        if (HAConfGet(local ? HA_CONF_LOCAL_HOST : HA_CONF_REMOTE_HOST, 0, buffer, length) < 0) {
            HA_ERR("Failed to get host from conf.");
            return -1;
        }
        return 0;
    }
    char name[HA_HOSTNAME_SIZE];
    if (!buffer)
        VLIBCErrSet(VERR_BAD_PARAM, kFile, __LINE__);
    if (!buffer || HAIReadSystemHostname(name) < 0) {
        HA_ERR("Failed to get hostname.[0x%04X %s:%d]", HA_ERR_STATE());
        return -1;
    }
    memcpy(buffer, name, HA_HOSTNAME_SIZE);
    return 0;
}

int HAConfIfMainGet(char *buffer, int length)
{
    if (!buffer || length <= 0) {
        HA_BAD_ARG();
        return -1;
    }
    HAIBoost boost;
    if (HAIsRunning() != 1)
        return -1;
    memset(buffer, 0, static_cast<size_t>(length));
    return HAConfGet(HA_CONF_HA_IF_MAIN, 0, buffer, length);
}

namespace {

// The type of an interface field (0 name, 1 address, 2 netmask, 3 enabled) for an interface kind.
int IfFieldType(int kind, int field)
{
    const bool bond = kind == HA_IF_BOND || kind == HA_IF_OVS_BOND;
    return (bond ? HA_CONF_HA_BOND_IF : HA_CONF_HA_IF) + field;
}

}  // namespace

int HAConfIfFieldGet(int field, const char *ifname, char *buffer, int length)
{
    if (!ifname || !buffer || length <= 0 || static_cast<unsigned>(field) > 3) {
        HA_BAD_ARG();
        return -1;
    }
    int kind = 0, lan = 0;
    if (HAIfIndexParse(ifname, &kind, &lan) < 0)
        return -1;
    return HAConfGet(IfFieldType(kind, field), lan, buffer, length);
}

int HAConfIfInfoGet(const char *ifname, char *ip, int ip_length, char *netmask, int netmask_length, int *enabled)
{
    if (!ifname || !ip || !netmask || !enabled || ip_length <= 0 || netmask_length <= 0) {
        HA_BAD_ARG();
        return -1;
    }
    HAIBoost boost;
    if (HAIsRunning() != 1)
        return -1;
    int kind = 0, lan = 0;
    if (HAIfIndexParse(ifname, &kind, &lan) < 0) {
        HA_ERR("Failed to parse interface %s", ifname);
        return -1;
    }
    memset(ip, 0, static_cast<size_t>(ip_length));
    if (HAConfGet(IfFieldType(kind, 1), lan, ip, ip_length) < 0) {
        HA_ERR("Failed to get ip from conf. [%s] %d.", ifname, lan);
        return -1;
    }
    memset(netmask, 0, static_cast<size_t>(netmask_length));
    if (HAConfGet(IfFieldType(kind, 2), lan, netmask, netmask_length) < 0) {
        HA_ERR("Failed to get netmask from conf. [%s] %d.", ifname, lan);
        return -1;
    }
    char flag[HA_CONF_VALUE_SIZE] = {};
    if (HAConfGet(IfFieldType(kind, 3), lan, flag, sizeof(flag)) < 0) {
        HA_ERR("Failed to get if enabled from conf. [%s] %d.", ifname, lan);
        return -1;
    }
    *enabled = strcmp(flag, "true") == 0 ? 1 : 0;
    return 0;
}

int HAConfIfEnabledSet(const char *ifname, const char *ip, const char *netmask, int enable)
{
    if (!ifname || !ip || !netmask) {
        HA_BAD_ARG();
        return -1;
    }
    HAIBoost boost;
    if (HAIsRunning() != 1) {
        HA_ERR("ha not runnign");
        return -1;
    }
    int kind = 0, lan = 0;
    if (HAIfIndexParse(ifname, &kind, &lan) < 0) {
        HA_ERR("Failed to parse interface %s", ifname);
        return -1;
    }
    bool all_written = true;
    auto set = [&](int field, const char *value) {
        const int type = IfFieldType(kind, field);
        if (HAConfSet(type, lan, value) != 0) {
            HA_ERR("Failed to set config:%d. idx:%d.", type, lan);
            all_written = false;
        }
    };
    if (enable == 1) {
        set(0, ifname);
        set(1, ip);
        set(2, netmask);
    }
    set(3, enable == 1 ? "true" : "false");
    if (HACrmRestartIp() < 0) {
        HA_ERR("Failed to restart ip.");
        return -1;
    }
    // A key that was not written is a failure, though the address was restarted.
    return all_written ? 0 : -1;
}

int HAConfOriginalMacGet(unsigned lan, char *buffer, int length)
{
    if (!buffer || length <= 0) {
        HA_BAD_ARG();
        return -1;
    }
    HAIBoost boost;
    if (HAIsRunning() == 1) {
        memset(buffer, 0, static_cast<size_t>(length));
        if (HAConfGet(HA_CONF_HA_MAC, static_cast<int>(lan), buffer, length) == 0)
            return 0;
    } else {
        HA_INFO("HA is not running");
    }
    // The kernel's address of the LAN's interface.
    ifreq request{};
    snprintf(request.ifr_name, sizeof(request.ifr_name), "ovs_eth%u", lan);
    VLIBIFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.Valid())
        return -1;
    if (ioctl(sock.Get(), SIOCGIFHWADDR, &request) != 0) {
        HA_ERR("Failed to get original mac: %s. %s", request.ifr_name, strerror(errno));
        return -1;
    }
    const auto *mac = reinterpret_cast<const unsigned char *>(request.ifr_hwaddr.sa_data);
    snprintf(buffer, static_cast<size_t>(length), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
             mac[4], mac[5]);
    return 0;
}
