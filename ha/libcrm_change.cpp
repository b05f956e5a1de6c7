// Changes through the cluster manager: resources managed or not, constraints
// set and removed, the IP resource restarted, nodes brought online or to
// standby, the remote node unbound.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ha_base_internal.h"
#include "ha_fixed_internal.h"
#include "libcrm_internal.h"
#include "vant/core/file.h"
#include "vant/core/proc.h"
#include "vant/ha/conf.h"
#include "vant/ha/crm.h"
#include "vant/ha/ha.h"
#include "vant/ha/lock.h"
#include "vant/ha/node.h"
#include "vant/ha/util.h"

namespace {

constexpr char kFile[] = "libcrm";
// Passed to HAResourceLock as its retry count.
constexpr int kCrmLockRetries = 10;

using namespace ha_crm;

// A tool run with VLIBCProcExecv and waited for (the path first); its status is not looked at.
void RunExecv(std::initializer_list<const char *> command)
{
    // The list's first element serves both as the path and as argv[0].
    std::vector<char *> argv;
    for (const char *a : command)
        argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    VLIBCProcExecv(argv[0], argv.data(), 1);
}

// HACrmWaitCheck with the command given as a list (the tool's path first).
int WaitFor(const char *name, int (*check)(const char *), int wanted, std::initializer_list<const char *> command)
{
    // The argument vector lives only for this call, which is enough because HACrmWaitCheck waits
    // for each run to finish before it returns.
    std::vector<char *> argv;
    for (const char *a : command)
        argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    return HACrmWaitCheck(name, check, wanted, argv.data());
}

// The cluster-operation lock around a change; a change goes on without it.
class CrmOperationLock {
  public:
    // held_ is true only when HAResourceLock returned 0.
    CrmOperationLock() : held_(HAResourceLock(&handle_, HA_LOCK_CRM_OPERATION, kCrmLockRetries) == 0) {}
    // Unlock runs even when locking failed, through the same handle.
    ~CrmOperationLock() { HAResourceUnlock(&handle_); }
    // Copying is deleted so that each lock is unlocked once.
    CrmOperationLock(const CrmOperationLock &) = delete;
    CrmOperationLock &operator=(const CrmOperationLock &) = delete;
    bool held() const { return held_; }

  private:
    // handle_ is declared before held_, so it is already null when held_'s initializer passes its
    // address; swapping the two declarations would hand HAResourceLock an uninitialized handle.
    FILE *handle_ = nullptr;
    bool held_;
};

}  // namespace

// Sets IP's is-managed meta attribute and waits until HACrmIsResourceManaged returns managed.
// managed must be 0 or 1 because it is compared with that result; any other nonzero value writes
// true but never matches. The wait's outcome is dropped and 0 is returned.
int HACrmIpSetManaged(int managed)
{
    CrmOperationLock lock;
    // A lock failure is only logged, and the change goes ahead without the lock.
    if (!lock.held())
        HA_ERR("Failed to lock file for operating %s", "IP");
    WaitFor("IP", HACrmIsResourceManaged, managed,
            {kCrmResource, "--resource", "IP", "--set-parameter", "is-managed", "--meta", "--parameter-value",
             managed ? "true" : "false"});
    return 0;
}

int HACrmUnmanageIp()
{
    HA_NOTICE("HA crm unmanage IP");
    return HACrmIpSetManaged(0);
}

int HACrmManageIp()
{
    HA_NOTICE("HA crm manage IP");
    return HACrmIpSetManaged(1);
}

// Deletes the two cli- location constraints, removes target-role from four resources and
// is-managed from DRBD, and waits for each change until its check agrees. For DRBD the wanted 1
// holds once no is-managed=false remains. Every wait's outcome is ignored.
int HACrmCleanState()
{
    CrmOperationLock lock;
    if (!lock.held())
        HA_ERR("Failed to lock for clean state");
    for (const char *location : {"cli-standby-DUMMY_START", "cli-prefer-DUMMY_START"})
        WaitFor(location, HACrmLocationExists, 0, {kCrm, "configure", "delete", location});
    for (const char *resource : {"INFO_SET", "CONF_SYNC", "CHECKPOINT_LAST", "DRBD"})
        WaitFor(resource, HACrmHasTargetRole, 0,
                {kCrmResource, "--resource", resource, "--delete-parameter", "target-role", "--meta"});
    WaitFor("DRBD", HACrmIsResourceManaged, 1,
            {kCrmResource, "--resource", "DRBD", "--delete-parameter", "is-managed", "--meta"});
    return 0;
}

// add 1 creates a -INFINITY location constraint that keeps DUMMY_START off the host; any other add
// value removes the constraint by its id. The host is looked up for adding and for the split-brain
// rule, whose id contains it. Other removals leave host empty and use only the id.
int HACrmSetConstraint(int add, int node_type, int rule)
{
    char host[HA_HOSTNAME_SIZE] = {};
    if ((add != 0 || rule == HA_RULE_SB) && !NodeHost(node_type, host)) {
        HA_ERR("Failed to get host name of node type %d", node_type);
        return -1;
    }
    char id[kTextSize];
    // A rule out of range fails here, before the lock is taken.
    if (!HACrmRuleIdGet(id, rule, host))
        return -1;
    CrmOperationLock lock;
    if (!lock.held())
        HA_ERR("Failed to lock for setting constraint");
    char text[kTextSize];
    if (add == 1) {
        Cut(text,
            "<configuration ><constraints ><rsc_location id=\"%s\" node=\"%s\" rsc=\"DUMMY_START\" "
            "score=\"-INFINITY\"/></constraints></configuration>",
            id, host);
        // The outcome of the wait is not checked, and the info line is logged either way.
        WaitFor(id, HACrmLocationExists, 1, {kCibadmin, "--create", "-X", text});
        HA_INFO("Add constraint %s on node %s", id, host);
    } else {
        Cut(text, "//rsc_location[@id='%s']", id);
        WaitFor(id, HACrmLocationExists, 0, {kCibadmin, "--delete", "--xpath", text});
        HA_INFO("Remove constraint %s", id);
    }
    return 0;
}

// Tries every rule number from HA_RULE_SYNC_DONE to HA_RULE_VER_MISMATCH in turn and ignores
// failures of single rules.
int HACrmRemoveConstraint(int node_type)
{
    HA_NOTICE("crm remove constraint: %d", node_type);
    for (int rule = HA_RULE_SYNC_DONE; rule <= HA_RULE_VER_MISMATCH; ++rule)
        HACrmSetConstraint(0, node_type, rule);
    return 0;
}

// Runs the agent at HA_IPADDR2_AGENT in a child and waits for it; 1 only when the child exits with
// code 0.
int HAIpResourceRun(int stop)
{
    pid_t pid = fork();
    if (pid < 0) {
        HA_ERR("Failed to fork process: %m");
        return 0;
    }
    if (pid == 0) {
        char *const argv[] = {const_cast<char *>(HA_IPADDR2_AGENT), const_cast<char *>(stop ? "stop" : "start"),
                              nullptr};
        // execve gets only this environment, so the agent sees none of this process's variables,
        // PATH included.
        char *const env[] = {const_cast<char *>("OCF_ROOT=/var/packages/Twinfold/target/lib/ocf"), nullptr};
        execve(HA_IPADDR2_AGENT, argv, env);
        // _exit ends a child whose exec failed without running the parent's exit handlers or
        // flushing its stdio buffers a second time.
        _exit(1);
    }
    int status = 0;
    return VLIBCProcWaitPid(pid, &status, 0) == pid && VLIBCProcEnd(status).code == 0 ? 1 : 0;
}

// IP is unmanaged first so that the cluster manager does not act on the stop and start. A failed
// stop or start returns -1 and leaves IP unmanaged.
int HACrmRestartIp()
{
    HACrmUnmanageIp();
    if (!HAIpResourceRun(1)) {
        HA_ERR("Failed to stop ip");
        return -1;
    }
    if (!HAIpResourceRun(0)) {
        HA_ERR("Failed to start ip");
        return -1;
    }
    HACrmManageIp();
    return 0;
}

// Returns 1 in every case, including a missing host name and a timeout. A status from 0 up to
// HA_STATUS_ONLINE before any request means there is nothing to do.
int HACrmNodeOnline(int node_type)
{
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(node_type, host))
        return 1;
    int status = HANodeCrmStatusGet(node_type);
    if (status >= 0 && status <= HA_STATUS_ONLINE) {
        HA_DEBUG("Remote node is online");
        return 1;
    }
    auto online = [&] { VLIBCProcExecl(kCrm, PROC_FORK_TOOL_FLAGS, "node", "online", host, nullptr); };
    // The node's state is cleared with -F before it is first asked to go online.
    VLIBCProcExecl(kCrm, PROC_FORK_TOOL_FLAGS, "-F", "node", "clearstate", host, nullptr);
    online();
    status = HANodeCrmStatusGet(node_type);
    // Up to five rounds. An online reading is checked again 10 s later, and only a second online
    // reading returns; a status from 0 to just below HA_STATUS_ONLINE also returns. Between rounds
    // the loop sleeps 10 s and asks for online again. Example: a node that never shows online goes
    // through attempts 0 to 4 with four sleeps, then times out.
    for (int attempt = 0;; ++attempt) {
        if (status == HA_STATUS_ONLINE) {
            // Online must hold for 10 s.
            HAISleep(10);
            status = HANodeCrmStatusGet(node_type);
            if (status == HA_STATUS_ONLINE)
                return 1;
            HA_NOTICE("node online retry: %d", attempt);
            // At attempt 3 online is requested at once, besides the request that follows the
            // sleep.
            if (attempt == 3)
                online();
        } else if (status >= 0 && status < HA_STATUS_ONLINE) {
            return 1;
        }
        if (attempt == 4) {
            HA_ERR("node online timeout: %d", HANodeCrmStatusGet(node_type));
            return 1;
        }
        HAISleep(10);
        online();
        status = HANodeCrmStatusGet(node_type);
    }
}

// Puts the node into standby and polls once a second, repeating the standby request, until none of
// the five resources is located on its host. After 601 one-second waits that still find one, it
// touches a marker file named after the host, clears the node's state and returns 0. Success also
// requires no failed operation on the local node, even when node_type is the remote one.
int HACrmStandby(int node_type)
{
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(node_type, host))
        return 0;
    HA_DEBUG("%s %d", "HACrmStandby", node_type);
    VLIBCProcExec(kCrm, "node", "standby", host);
    auto any_left = [&] {
        for (const char *resource : {"DUMMY_START", "CHECKPOINT_LAST", "CONF_SYNC", "DRBD", "INFO_SET"})
            if (HACrmResourceLocate(host, resource) == 1)
                return true;
        return false;
    };
    for (int checks = 1; any_left(); ++checks) {
        if (checks == 602) {
            char marker[kTextSize];
            Cut(marker, "%s-%s", "/var/lib/ha/ha_standby_failed", host);
            VLIBCFileTouch(marker);
            HA_ERR("crm standby timeout (host: %s)", host);
            VLIBCProcExec(kCrm, "-F", "node", "clearstate", host);
            return 0;
        }
        VLIBCProcExec(kCrm, "node", "standby", host);
        HAISleep(1);
    }
    if (HACrmHasFailedOps(HA_NODE_LOCAL) == 1) {
        HA_ERR("Local has failed CRM operation");
        return 0;
    }
    return 1;
}

// Two waits. The first lasts until DUMMY_END runs anywhere, at most 162 checks 30 s apart, about
// 80 minutes. Then, unless DUMMY_END is on the local host, the second lasts until all four
// resources run locally, at most 12 checks. A failed local operation ends either wait with 0.
int HACrmCheckAllEnd()
{
    char local[HA_HOSTNAME_SIZE] = {};
    if (HAConfGet(HA_CONF_LOCAL_HOST, 0, local, sizeof(local)) < 0) {
        HA_ERR("Failed to get local hostname");
        return 0;
    }
    for (int check = 1; HACrmResourceIsRunning("DUMMY_END") != 1; ++check) {
        if (HACrmHasFailedOps(HA_NODE_LOCAL) == 1) {
            HA_ERR("Local has failed operation");
            return 0;
        }
        if (check == 162) {
            HA_ERR("Timed out on checking %s", "DUMMY_END");
            // break rather than return: after the timeout the location checks below still run.
            break;
        }
        HAISleep(30);
    }
    // DUMMY_END on the local host is enough; otherwise each of the four resources must be located
    // here.
    if (HACrmResourceLocate(local, "DUMMY_END") == 1)
        return 1;
    for (int check = 1;; ++check) {
        bool all = true;
        for (const char *resource : {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"}) {
            if (HACrmResourceLocate(local, resource) != 1) {
                all = false;
                break;
            }
        }
        if (all)
            return 1;
        if (HACrmHasFailedOps(HA_NODE_LOCAL) == 1) {
            HA_ERR("Local has failed operation");
            return 0;
        }
        if (check == 12) {
            HA_ERR("Timed out on checking all end, try to online again");
            // After 11 sleeps of 30 s, the local node is asked online once more, and the call
            // still gives 0.
            HACrmNodeOnline(HA_NODE_LOCAL);
            return 0;
        }
        HAISleep(30);
    }
}

namespace {

// The cluster's members, or false (logged) when they cannot be listed.
bool Members(std::set<std::string> &nodes)
{
    if (HACrmNodeListGet(&nodes) < 0) {
        HA_ERR("Failed to get all locations");
        return false;
    }
    return true;
}

}  // namespace

// Sends the remote node an UNBIND message, waits for it to go offline and then to leave the member
// list, and then repeats fencing and deletion until it stays absent. Each wait ends on timeout
// without failing, and once past the checks 0 is returned. fail() removes the remote constraints
// before returning -1; the two exits that return -1 directly leave the constraints in place.
int HAUnbindRemote(const char *message)
{
    HA_WARN("HAUnbindRemote");
    auto fail = [] {
        HACrmRemoveConstraint(HA_NODE_REMOTE);
        return -1;
    };
    char remote[HA_HOSTNAME_SIZE] = {};
    if (HAConfGet(HA_CONF_REMOTE_HOST, 0, remote, sizeof(remote)) < 0) {
        // Without knowing which node is the peer nothing is done to the cluster.
        HA_ERR("Failed to get remote hostname");
        return -1;
    }
    if (!remote[0]) {
        HA_WARN("No remote already");
        return fail();
    }
    if (!HAIHostnameValid(remote)) {
        // The name would reach fence and delete commands: nothing is run.
        HA_ERR("Invalid remote hostname");
        return -1;
    }
    char text[kTextSize];
    if (!message || HASnprintf(text, sizeof(text), "UNBIND  %s", message) < 0) {
        HA_ERR("Failed to prepare ais msg [%s]", message ? message : "");
        return fail();
    }
    // 20 bytes hold any dotted IPv4 address with its terminator.
    char address[20] = {};
    if (HAConfGet(HA_CONF_REMOTE_DRBD_IP, 0, address, sizeof(address)) < 0) {
        HA_ERR("Failed to get remote hostname");
        return fail();
    }
    // 169.254.1.1 and 169.254.1.2 as 32-bit numbers, first byte lowest.
    const char *node_id = strcmp(address, "169.254.1.1") == 0 ? "16907945" : "33685161";
    // The message's result is not checked; the waits below decide what happens next.
    RunExecv({kCrmNode, "--node", remote, "--mesg", text});

    // At most 302 status readings one second apart, about five minutes. Any status other than
    // online or warning-online ends the wait, and progress is logged every 30 attempts.
    for (int attempt = 0;; ++attempt) {
        int status = HANodeCrmStatusGet(HA_NODE_REMOTE);
        if (attempt % 30 == 0)
            HA_NOTICE("waiting remote offline:%s:%d....", remote, status);
        if (status != HA_STATUS_ONLINE && status != HA_STATUS_WARNING_ONLINE)
            break;
        if (attempt + 1 == 302) {
            HA_ERR("Timed out on waiting remote offline: %s", remote);
            break;
        }
        HAISleep(1);
    }
    // Same bounds; the wait ends when the remote is no longer listed, and also when listing fails.
    for (int attempt = 0;; ++attempt) {
        if (attempt % 30 == 0)
            HA_NOTICE("waiting remote lost:%s...", remote);
        std::set<std::string> nodes;
        if (!Members(nodes) || !nodes.count(remote))
            break;
        if (attempt + 1 == 302) {
            HA_ERR("Timed out on waiting remote lost: %s", remote);
            break;
        }
        HAISleep(1);
    }
    char nodes_xml[kTextSize], status_xml[kTextSize], member_key[kTextSize];
    Cut(nodes_xml, "<node uname=\"%s\"/>", remote);
    Cut(status_xml, "<node_state uname=\"%s\"/>", remote);
    Cut(member_key, "runtime.totem.pg.mrp.srp.members.%s", remote);
    // Each pass runs the whole removal again: fence, clear state, delete the node, remove its node
    // id, delete its nodes and status entries from the CIB and delete its corosync member key. At
    // most 12 passes, 30 s apart.
    for (int pass = 1;; ++pass) {
        RunExecv({kCrm, "-F", "node", "fence", remote});
        RunExecv({kCrm, "-F", "node", "clearstate", remote});
        RunExecv({kCrm, "node", "delete", remote});
        RunExecv({kCrmNode, "-R", node_id, "--force"});
        RunExecv({kCibadmin, "--delete", "--obj_type", "nodes", "--crm_xml", nodes_xml});
        RunExecv({kCibadmin, "--delete", "--obj_type", "status", "--crm_xml", status_xml});
        RunExecv({kCorosyncObjctl, "-d", member_key});
        std::set<std::string> nodes;
        bool deleted = false;
        if (Members(nodes) && !nodes.count(remote)) {
            // Gone: it must stay gone 30 s later.
            HAISleep(30);
            // The second listing's result is not checked. On failure, nodes keeps the first
            // listing, which lacked the remote, so deleted becomes true.
            Members(nodes);
            deleted = !nodes.count(remote);
        }
        if (deleted)
            break;
        if (pass == 12) {
            HA_ERR("Timed out on waiting remote info deleted: %s", remote);
            break;
        }
        HAISleep(30);
    }
    HACrmRemoveConstraint(HA_NODE_REMOTE);
    return 0;
}

int HACrmBumpAdminEpoch()
{
    // admin_epoch++ is cibadmin's increment form, so the CIB's admin_epoch goes up by one; the
    // tool's status is returned as it is.
    return VLIBCProcExec(kCibadmin, "--modify", "--xml-text", "<cib admin_epoch=\"admin_epoch++\"/>");
}

// Fixed results: 0, -1 and -1, with no cluster call.
int HACrmStub0() { return 0; }
int HACrmStub1() { return -1; }
int HACrmStub2() { return -1; }
