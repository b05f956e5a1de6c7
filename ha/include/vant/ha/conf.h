// The HA pair's configuration file ha.conf: typed keys, the record of all keys,
// batch writes, default restore and the per-interface settings.
#pragma once

#include "vant/core/hash.h"

// Live file, the package's default copy and the cache of looked-up values.
#define HA_CONF_PATH "/usr/vant/etc/packages/Twinfold/ha.conf"
#define HA_CONF_DEFAULT_PATH "/var/packages/Twinfold/target/etc/ha.conf"
#define HA_CONF_CACHE_PATH "/tmp/.ha.conf"

// One key of ha.conf: 0 to 29 plain keys, 30 to 40 per-LAN keys (index 0 to
// 11 appended), 41 to 48 this node's or the peer's key.
enum HA_CONF_TYPE : int {
    HA_CONF_DRBD_IF = 0,
    HA_CONF_DRBD_IF_ORIGIN = 1,
    HA_CONF_DRBD_IP0 = 2,
    HA_CONF_DRBD_IP1 = 3,
    HA_CONF_DRBD_NETMASK = 4,
    HA_CONF_DRBD_BOND_MODE_ORIGIN = 5,
    HA_CONF_DRBD_MTU_ORIGIN = 6,
    HA_CONF_HOST0 = 7,
    HA_CONF_HOST1 = 8,
    HA_CONF_IP0 = 9,
    HA_CONF_IP1 = 10,
    HA_CONF_PING_SERV_IP = 11,
    HA_CONF_COROSYNC_KEY = 12,
    HA_CONF_HA_SN = 13,
    HA_CONF_HA_SN_CUSTOM = 14,
    HA_CONF_HA_MODEL = 15,
    HA_CONF_HA_UNIQUE = 16,
    HA_CONF_HA_HOSTNAME = 17,
    HA_CONF_HA_IF_MAIN = 18,
    HA_CONF_HA_GATEWAY = 19,
    HA_CONF_BEGIN_TIME = 20,
    HA_CONF_IS_HYBRID = 21,
    HA_CONF_MODEL_GROUP = 22,
    HA_CONF_MODEL0 = 23,
    HA_CONF_MODEL1 = 24,
    HA_CONF_MAXDISKS0 = 25,
    HA_CONF_MAXDISKS1 = 26,
    HA_CONF_SN0 = 27,
    HA_CONF_SN1 = 28,
    HA_CONF_LAN_NUM = 29,
    HA_CONF_HA_IF = 30,
    HA_CONF_HA_IP = 31,
    HA_CONF_HA_NETMASK = 32,
    HA_CONF_HA_IF_ENABLED = 33,
    HA_CONF_HA_BOND_IF = 34,
    HA_CONF_HA_BOND_IP = 35,
    HA_CONF_HA_BOND_NETMASK = 36,
    HA_CONF_HA_BOND_IF_ENABLED = 37,
    HA_CONF_HA_MAC = 38,
    HA_CONF_MAC0 = 39,
    HA_CONF_MAC1 = 40,
    HA_CONF_LOCAL_DRBD_IP = 41,
    HA_CONF_REMOTE_DRBD_IP = 42,
    HA_CONF_LOCAL_HOST = 43,
    HA_CONF_REMOTE_HOST = 44,
    HA_CONF_LOCAL_IP = 45,
    HA_CONF_REMOTE_IP = 46,
    HA_CONF_LOCAL_MAC = 47,
    HA_CONF_REMOTE_MAC = 48,
    HA_CONF_INVALID = 49,
};

enum : int {
    HA_CONF_LAN_COUNT = 12,
    HA_CONF_KEY_SIZE = 32,
    HA_CONF_VALUE_SIZE = 1024,
};

// Every key at once, each a zero-terminated text of at most its width - 1.
struct HA_CONF_INFO {
    char drbd_if[16];
    char drbd_if_origin[16];
    char drbd_ip0[20];
    char drbd_ip1[20];
    char drbd_netmask[20];
    char drbd_bond_mode_origin[2];
    char drbd_mtu_origin[6];
    char host0[64];
    char host1[64];
    char ip0[20];
    char ip1[20];
    char ping_serv_ip[20];
    char corosync_key[10];
    char ha_sn[36];
    char ha_sn_custom[32];
    char ha_model[16];
    char ha_unique[64];
    char ha_hostname[64];
    char ha_if_main[16];
    char ha_gateway[20];
    char ha_if[HA_CONF_LAN_COUNT][16];
    char ha_ip[HA_CONF_LAN_COUNT][20];
    char ha_netmask[HA_CONF_LAN_COUNT][20];
    char ha_if_enabled[HA_CONF_LAN_COUNT][8];
    char ha_bond_if[HA_CONF_LAN_COUNT][16];
    char ha_bond_ip[HA_CONF_LAN_COUNT][20];
    char ha_bond_netmask[HA_CONF_LAN_COUNT][20];
    char ha_bond_if_enabled[HA_CONF_LAN_COUNT][8];
    char ha_mac[HA_CONF_LAN_COUNT][18];
    char mac0[HA_CONF_LAN_COUNT][18];
    char mac1[HA_CONF_LAN_COUNT][18];
    char begin_time[32];
    char is_hybrid[8];
    char model_group[16];
    char model0[64];
    char model1[64];
    char maxdisks0[4];
    char maxdisks1[4];
    char sn0[16];
    char sn1[16];
    char lan_num[8];
};
static_assert(sizeof(HA_CONF_INFO) == 2962, "HA_CONF_INFO layout");

// Key of a real type (32-byte buffer); 1, or 0 for a bad type or index.
int HAConfKeyName(int type, int index, char *key);
// 1 and the value (1024-byte buffer) when the file has the key, else 0.
int HAConfFileKeyGet(const char *path, const char *key, char *value);
// Value of a key, from the cache where allowed; 0 or -1.
int HAConfGet(int type, int index, char *buffer, int length);
// Writes a key to ha.conf and, but for corosync_key, to the cache; 0 or -1.
int HAConfSet(int type, int index, const char *value);
// 1 and the real type of any valid type, else 0.
int HAConfRealTypeGet(int type, int *real_type);
// 0 when this node is node 0 (its original host name is "host0"), 1 for node 1, -1.
int HAConfHostDirectionGet();
// 43, 44, 7, 8 for the node types 1 to 4, else 49.
int HAConfNodeTypeToConfType(int node_type);
// Reads every key of ha.conf into the record; 0 when one at least was there, else -1.
int HAConfAllGet(HA_CONF_INFO *info);
// Writes every key but corosync_key; 0 or -1.
int HAConfAllSet(const HA_CONF_INFO *info);
// Batch writes: puts one key into *hash, then writes the hash (and drops the cache).
int HAConfHashSet(SzHash **hash, int type, const char *value, int index);
int HAConfHashWrite(SzHash *hash);
// Restores the package's default ha.conf, or empties every value; 0 or -1.
int HAConfDefaultRestore();
// Clears the peer's side; 0 or -1.
int HAConfRemoteClean();
int HAConfHeartbeatIfGet(char *buffer, int length);
int HAConfHostnameGet(char *buffer, int length);
int HAConfHostSet(const char *name);
// Local or peer host name from ha.conf while HA runs, else the system host
// name up to its first "." (buffer of at least 64 bytes); 0 or -1.
int HAConfPairHostGet(char *buffer, int length, int local);
int HAConfIfMainGet(char *buffer, int length);
// Field 0 interface, 1 address, 2 netmask, 3 enabled flag of an interface.
int HAConfIfFieldGet(int field, const char *ifname, char *buffer, int length);
int HAConfIfInfoGet(const char *ifname, char *ip, int ip_length, char *netmask, int netmask_length, int *enabled);
// Stores an interface's settings (name, address, netmask only with enable 1;
// the enabled flag always) and restarts the IP address; 0, or -1 (also when a
// key could not be written).
int HAConfIfEnabledSet(const char *ifname, const char *ip, const char *netmask, int enable);
// MAC address of the LAN ("ha_mac_" while HA runs, else the one of ovs_ethN).
int HAConfOriginalMacGet(unsigned lan, char *buffer, int length);
