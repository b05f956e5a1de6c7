// Run state of the HA pair from its state files: whether HA runs
// (/tmp/.ha.running, /tmp/.ha.not.running), the active role, the cluster
// daemons by their pid files, and the binding progress in /tmp/.ha.status.
// Below everything that asks these questions: it calls only the base.
#include <cstdio>
#include <cstdlib>

#include "ha_base_internal.h"
#include "ha_fixed_internal.h"
#include "vant/core/error.h"
#include "vant/core/file.h"
#include "vant/core/proc.h"
#include "vant/ha/ha.h"

namespace {

constexpr char kFile[] = "ha";

constexpr char kRunning[] = "/tmp/.ha.running";
constexpr char kNotRunning[] = "/tmp/.ha.not.running";
constexpr char kRoleActive[] = "/tmp/ha_role_active";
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

}  // namespace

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
