// Host names, interfaces and addresses of the HA pair as kept in ha.conf.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ha_base_internal.h"
#include "ha_boost_internal.h"
#include "ha_hostname_internal.h"
#include "vant/core/error.h"
#include "vant/core/owners.h"
#include "vant/ha/conf.h"
#include "vant/ha/crm.h"
#include "vant/ha/util.h"

namespace {

constexpr char kFile[] = "conf";

}  // namespace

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

// Reads the ha_hostname key into buffer inside the priority boost, which is raised for the read
// and put back when the function returns.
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

// length must be at least HA_HOSTNAME_SIZE, because the fallback below copies exactly that many
// bytes into buffer whatever the name's length.
int HAConfPairHostGet(char *buffer, int length, int local)
{
    if (length < HA_HOSTNAME_SIZE) {
        HA_BAD_ARG();
        return -1;
    }
    HAIBoost boost;
    // While HA runs, the name comes from ha.conf: a nonzero local picks the local host key, zero
    // the remote one.
    if (HAIsRunning() == 1) {
        if (HAConfGet(local ? HA_CONF_LOCAL_HOST : HA_CONF_REMOTE_HOST, 0, buffer, length) < 0) {
            HA_ERR("Failed to get host from conf.");
            return -1;
        }
        return 0;
    }
    // When HA is not running, the system's own host name is returned for either value of local.
    char name[HA_HOSTNAME_SIZE];
    // The error is set so that the log line below reports the bad parameter through VantErrText.
    if (!buffer)
        VANT_ERR_SET(VERR_BAD_PARAM);
    if (!buffer || HAIReadSystemHostname(name) < 0) {
        HA_ERR("Failed to get hostname.[%s]", VantErrText().text);
        return -1;
    }
    memcpy(buffer, name, HA_HOSTNAME_SIZE);
    return 0;
}

// Returns -1 without logging when HA is not running. Otherwise buffer is zeroed first and
// HAConfGet's own result is returned unchanged.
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
    // Bond kinds use the ha_bond_* key block and all others the ha_* block. field is added to the
    // block's first type, so the name, ip, netmask and enabled types must stay consecutive in that
    // order. For example, field 2 of a bond gives HA_CONF_HA_BOND_IF + 2, the ha_bond_netmask
    // type.
    const bool bond = kind == HA_IF_BOND || kind == HA_IF_OVS_BOND;
    return (bond ? HA_CONF_HA_BOND_IF : HA_CONF_HA_IF) + field;
}

}  // namespace

int HAConfIfFieldGet(int field, const char *ifname, char *buffer, int length)
{
    // The unsigned cast turns a negative field into a huge value, so one comparison rejects both
    // below 0 and above 3.
    if (!ifname || !buffer || length <= 0 || static_cast<unsigned>(field) > 3) {
        HA_BAD_ARG();
        return -1;
    }
    int kind = 0, lan = 0;
    // The parse yields the interface kind and its LAN index, which picks the key block and the
    // key's numeric suffix.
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
    // enabled becomes 1 only for the exact text "true"; an empty or any other value gives 0.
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
    // Only enabling writes the name, address and netmask. Disabling writes "false" alone and
    // leaves the stored address keys as they were. A key that fails is logged, and the remaining
    // keys are still written.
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
    // The stored ha_mac value is used only when HA runs and the read succeeds. Otherwise the code
    // falls through to ask the kernel.
    if (HAIsRunning() == 1) {
        memset(buffer, 0, static_cast<size_t>(length));
        if (HAConfGet(HA_CONF_HA_MAC, static_cast<int>(lan), buffer, length) == 0)
            return 0;
    } else {
        HA_INFO("HA is not running");
    }
    // The kernel's address of the LAN's interface.
    ifreq request{};
    // The interface is named from the LAN index, so lan 2 gives "ovs_eth2". snprintf cuts the name
    // to fit ifr_name.
    snprintf(request.ifr_name, sizeof(request.ifr_name), "ovs_eth%u", lan);
    VLIBIFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.Valid())
        return -1;
    // SIOCGIFHWADDR fills ifr_hwaddr.sa_data with the interface's hardware address. Its first six
    // bytes are printed below in lower-case hex, separated by colons.
    if (ioctl(sock.Get(), SIOCGIFHWADDR, &request) != 0) {
        HA_ERR("Failed to get original mac: %s. %s", request.ifr_name, strerror(errno));
        return -1;
    }
    const auto *mac = reinterpret_cast<const unsigned char *>(request.ifr_hwaddr.sa_data);
    snprintf(buffer, static_cast<size_t>(length), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
             mac[4], mac[5]);
    return 0;
}
