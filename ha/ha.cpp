// Run state of the HA pair and its log writer; node status names, heartbeat
// interfaces, binding progress and the pair's addresses.
#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ha_fixed_internal.h"
#include "ha_internal.h"
#include "vant/core/error.h"
#include "vant/core/file.h"
#include "vant/core/proc.h"
#include "vant/core/wait.h"
#include "vant/ha/conf.h"
#include "vant/ha/node.h"
#include "vant/ha/util.h"

namespace {

constexpr char kFile[] = "ha";

constexpr char kRunning[] = "/tmp/.ha.running";
constexpr char kNotRunning[] = "/tmp/.ha.not.running";
constexpr char kRoleActive[] = "/tmp/ha_role_active";
constexpr char kSafeMode[] = "/var/lib/ha/ha.safemode.info";
constexpr char kStatusFile[] = "/tmp/.ha.status";
constexpr char kPassiveBinding[] = "/tmp/.ha_passive_is_binding";
constexpr char kQuotedLine[] = "%s=\"%s\"\n";
constexpr int kBindingDone = 7;

// Whether /tmp/.ha.status is a regular file of ours (or root's).
bool StatusFileTrusted() { return HAIReadable(kStatusFile); }

// Whether the daemon of a pid file runs: the file read without blocking,
// regular files only; a pid of 0 or no number is no daemon.
bool DaemonRuns(const char *pid_file)
{
    HAIErrKeep keep;
    VLIBIStream fp(HAIOpenRead(pid_file));
    unsigned pid = 0;
    if (!fp || fscanf(fp.get(), "%u", &pid) != 1)
        return false;
    return VLIBCProcAlive(static_cast<pid_t>(pid)) == 1;
}

// One of the two progress values of /tmp/.ha.status.
int ProgressGet(const char *key, int *progress, const char *what)
{
    if (!progress) {
        HA_BAD_ARG();
        return -1;
    }
    *progress = 0;
    char value[1024] = {};
    // A status file that is not ours (or root's) has no progress in it.
    if (!StatusFileTrusted() || VLIBCFileGetKeyValue(kStatusFile, key, value, sizeof(value), 0) <= 0) {
        HA_ERR("Failed to get %s progress [%s]", what, VantErrText().text);
        return -1;
    }
    *progress = static_cast<int>(strtol(value, nullptr, 10));
    return 0;
}

int ProgressSet(const char *key, int progress, const char *what)
{
    char value[16];
    snprintf(value, sizeof(value), "%d", progress);
    if (!HAIWritable(kStatusFile, 0644) || VLIBCFileSetKeyValue(kStatusFile, key, value, kQuotedLine) != 1) {
        HA_ERR("Failed to set %s progress [%s]", what, VantErrText().text);
        return -1;
    }
    return 0;
}

// The three fields of one enabled interface, read from ha.conf at LAN index lan.
struct IfKeys {
    int name, ip, netmask;
};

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

void HAISleep(unsigned seconds)
{
    const timespec length{static_cast<time_t>(seconds), 0};
    VLIBCWait(&length);
}

void HALog(int priority, const char *format, ...)
{
    const int saved = errno;
    openlog(nullptr, LOG_PID | LOG_CONS, LOG_USER);
    va_list args;
    va_start(args, format);
    errno = saved;
    vsyslog(priority, format, args);
    va_end(args);
    errno = saved;
}

int HAIsRunning()
{
    // Markers count only as root's (or our own) regular files: what another
    // user plants in /tmp says nothing.
    if (VLIBCFixedMarkerExists(kRunning))
        return 1;
    if (VLIBCFixedMarkerExists(kNotRunning))
        return 0;
    if (VLIBCFileCheckKeyValue("/etc.defaults/vantinfo.conf", "support_ha", "yes", 0) == 1 &&
        VLIBCFileCheckKeyValue("/etc/vantinfo.conf", "runha", "yes", 0) == 1)
        return 1;
    // Our own marker, in place of anything planted there; a failure only means
    // the next call reads the files again.
    VLIBIFd marker(VLIBCFixedCreate(kNotRunning, 0644));
    return 0;
}

int HAIsRoleActive() { return HAIsRunning() == 1 && VLIBCFixedMarkerExists(kRoleActive) ? 1 : 0; }

int HAIsSafeMode()
{
    HAIBoost boost;
    return HAIsRunning() == 1 ? VLIBCFileExist(kSafeMode) : 0;
}

int HAIsCorosyncRunning() { return DaemonRuns("/var/run/corosync.pid") ? 1 : 0; }

int HAIsPacemakerRunning() { return DaemonRuns("/var/run/pacemaker.pid") ? 1 : 0; }

int HAIsClusterRunning()
{
    int corosync = HAIsCorosyncRunning();
    int pacemaker = HAIsPacemakerRunning();
    if (corosync != pacemaker)
        HA_ERR("ERROR. corosync:%d. pcmk:%d.", corosync, pacemaker);
    return corosync && pacemaker ? 1 : 0;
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

int HABindingProgressGet(int *progress) { return ProgressGet("BINDING", progress, "binding"); }
int HABindingProgressSet(int progress) { return ProgressSet("BINDING", progress, "binding"); }
int HAUnbindingProgressGet(int *progress) { return ProgressGet("UNBINDING", progress, "unbinding"); }
int HAUnbindingProgressSet(int progress) { return ProgressSet("UNBINDING", progress, "unbinding"); }

int HAIsBinding()
{
    if (VLIBCFixedMarkerExists(kPassiveBinding))
        return 1;
    int progress = 0;
    if (StatusFileTrusted() && HABindingProgressGet(&progress) == 0 && progress != kBindingDone)
        return 1;
    return 0;
}

int HAIsHaIp(const char *address)
{
    if (!address || HAIsRunning() != 1)
        return 0;
    return HAFileHasLine("/var/lib/ha//ip.local", address) || HAFileHasLine("/var/lib/ha//ip.remote", address) ? 1 : 0;
}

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
