// Questions to the cluster manager: XPath queries through cibadmin, resource
// locations through crm_resource, members through crm_node, and the wait that
// repeats a command until a check answers as wanted.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ha_base_internal.h"
#include "libcrm_internal.h"
#include "vant/core/error.h"
#include "vant/core/list.h"
#include "vant/core/owners.h"
#include "vant/core/proc.h"
#include "vant/core/string.h"
#include "vant/core/support.h"
#include "vant/ha/crm.h"
#include "vant/ha/ha.h"
#include "vant/ha/node.h"
#include "vant/ha/util.h"

namespace {

constexpr char kFile[] = "libcrm";
// kWaitAttempts and kWaitSeconds bound HACrmWaitCheck: at most 5 runs of the command with a 3 s
// sleep between them, so a wait that never succeeds takes about 12 s plus the time of the commands
// and checks.
constexpr int kWaitAttempts = 5;
constexpr unsigned kWaitSeconds = 3;

using namespace ha_crm;

// cibadmin with the arguments, waited for with VLIBCProcExecv: its exit status or -1.
int CibadminExecv(std::initializer_list<const char *> args)
{
    // argv[0] is the tool's path itself, and the vector ends with a null pointer because the exec
    // interface needs a terminated list; the const_cast is needed because that interface takes
    // char * while the arguments are literals.
    std::vector<char *> argv{const_cast<char *>(kCibadmin)};
    for (const char *a : args)
        argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    // The result is cibadmin's exit status, or -1, and callers read 0 as the XPath having matched.
    return VLIBCProcExecv(kCibadmin, argv.data(), 1);
}

// One trimmed, non-empty line of a tool's output after another; false at the end.
class OutputLines {
  public:
    explicit OutputLines(FILE *stream) : reader_(stream) {}
    // raw_ is reused between calls. Trimming writes a terminator inside raw_ without changing its
    // size, so line is copied through c_str() and stops at that terminator rather than at the old
    // length.
    bool Next(std::string &line)
    {
        while (reader_.Next(raw_)) {
            VLIBCStrTrimSpace(raw_.data(), nullptr);
            // An empty raw_ reads its terminating null here, so empty lines are skipped like lines
            // that trim to nothing.
            if (raw_[0]) {
                line = raw_.c_str();
                return true;
            }
        }
        return false;
    }
    // Tells a read error of the underlying reader apart from a plain end of output; callers ask
    // after their loop has ended.
    bool Failed() const { return reader_.Failed(); }

  private:
    vant_file::LineReader reader_;
    std::string raw_;
};

}  // namespace

// The XPath matches only an is-managed attribute whose value is false, so the result is inverted:
// a nonzero cibadmin status, from no such attribute or from a failed run, gives 1. Example: IP
// with is-managed=false gives status 0 and result 0. A null resource searches for the id
// "-meta_attributes-is-managed".
int HACrmIsResourceManaged(const char *resource)
{
    char xpath[kTextSize];
    Cut(xpath, "//nvpair[@id=\"%s-meta_attributes-is-managed\" and @name=\"is-managed\" and @value=\"false\"]",
        resource ? resource : "");
    return CibadminExecv({"-Ql", "--xpath", xpath}) != 0 ? 1 : 0;
}

// 1 when the resource has a target-role meta attribute, whatever its value.
int HACrmHasTargetRole(const char *resource)
{
    char xpath[kTextSize];
    Cut(xpath, "//nvpair[@id=\"%s-meta_attributes-target-role\" and @name=\"target-role\"]", resource ? resource : "");
    return CibadminExecv({"-Ql", "--xpath", xpath}) == 0 ? 1 : 0;
}

// The id is matched in any location constraint, whatever its node; 1 only for exit status 0.
int HACrmLocationExists(const char *constraint)
{
    char xpath[kTextSize];
    Cut(xpath, "//rsc_location[@id='%s']", constraint ? constraint : "");
    return VLIBCProcExec(kCibadmin, "-Ql", "--xpath", xpath) == 0 ? 1 : 0;
}

// Turns the test around: 1 exactly when IP carries is-managed=false.
int HACrmIsIpUnmanaged() { return HACrmIsResourceManaged("IP") ? 0 : 1; }

// Maps a rule number to its constraint id. The split-brain rule takes RULE_SB_ plus the host
// instead of a kIds entry, and it needs a host. The unsigned cast turns negative rule numbers into
// huge ones, so one comparison rejects both ends of the range.
int HACrmRuleIdGet(char *id, int rule, const char *host)
{
    static const char *const kIds[] = {"RULE_SYNC_DONE",   "RULE_SPACE_SYNC", "RULE_SERV_FAIL",   "RULE_MEMSIZE",
                                       "RULE_PING_SERVER", nullptr,           "RULE_VER_MISMATCH"};
    if (!id || static_cast<unsigned>(rule) > HA_RULE_VER_MISMATCH || (rule == HA_RULE_SB && !host))
        return 0;
    // The id is built in work and then copied into id with a limit of kTextSize, so id must point
    // to at least kTextSize bytes. Example: HA_RULE_SB with host nodeA gives RULE_SB_nodeA.
    char work[kTextSize];
    if (rule == HA_RULE_SB) {
        if (HASnprintf(work, sizeof(work), "RULE_SB_%s", host) < 0)
            return 0;
    } else {
        snprintf(work, sizeof(work), "%s", kIds[rule]);
    }
    // 1 on success and 0 on any failure, the reverse of the -1 convention of HASnprintf.
    return HASnprintf(id, kTextSize, "%s", work) < 0 ? 0 : 1;
}

// Looks for the rule's location constraint bound to this node's host. For a remote node while the
// pair runs single, it reports none without calling cibadmin; the host lookup comes first, so a
// missing name is logged even then.
int HACrmConstraintExists(int node_type, int rule)
{
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(node_type, host)) {
        HA_ERR("Failed to get host name of node type %d", node_type);
        return 0;
    }
    if (node_type == HA_NODE_REMOTE && HAStatusGet() == HA_PAIR_STATUS_SINGLE)
        return 0;
    char id[kTextSize], xpath[kTextSize];
    if (!HACrmRuleIdGet(id, rule, host))
        return 0;
    if (HASnprintf(xpath, sizeof(xpath), "//rsc_location[@id=\"%s\" and @node=\"%s\"]", id, host) < 0)
        return 0;
    return CibadminExecv({"--query", "--xpath", xpath}) == 0 ? 1 : 0;
}

// 1 when any fixed rule constraint, or this host's RULE_SB_ constraint, is placed on the node's
// host, all in one cibadmin call through the or-ed ids. The id list repeats kIds of
// HACrmRuleIdGet, so a new rule must be added in both places.
int HACrmRuleQuery(int node_type)
{
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(node_type, host))
        return 0;
    char sb[kTextSize], xpath[kTextSize];
    if (HASnprintf(sb, sizeof(sb), "RULE_SB_%s", host) < 0) {
        HA_ERR("Failed to prepare args");
        return 0;
    }
    if (HASnprintf(xpath, sizeof(xpath),
                   "//rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_SPACE_SYNC\" or @id=\"RULE_SERV_FAIL\" or "
                   "@id=\"RULE_MEMSIZE\" or @id=\"RULE_PING_SERVER\" or @id=\"RULE_VER_MISMATCH\" or @id=\"%s\") "
                   "and (@node=\"%s\")]",
                   sb, host) < 0) {
        HA_ERR("Failed to prepare command");
        return 0;
    }
    return VLIBCProcExec(kCibadmin, "--query", "--local", "--xpath", xpath) == 0 ? 1 : 0;
}

namespace {

// A local query about one node: its host name into the template, the expression logged, then run.
int NodeQuery(int node_type, const char *xpath_format, const char *what)
{
    char host[HA_HOSTNAME_SIZE] = {};
    if (!NodeHost(node_type, host))
        return 0;
    char xpath[kTextSize];
    if (HASnprintf(xpath, sizeof(xpath), xpath_format, host) < 0) {
        HA_ERR("Failed to prepare XPath for query");
        return 0;
    }
    HA_INFO("Query %s with XPath: %s", what, xpath);
    return CibadminExecv({"--query", "--local", "--xpath", xpath}) == 0 ? 1 : 0;
}

}  // namespace

int HACrmIsNodeExist(int node_type)
{
    HA_DEBUG("%s: %d", "HACrmIsNodeExist", node_type);
    return NodeQuery(node_type, "//node[@id=\"%s\"]", "node existence");
}

int HACrmHasFailedOps(int node_type)
{
    // Any nvpair whose id contains fail-count under the node's node_state counts, so a fail count
    // on any resource gives 1.
    return NodeQuery(node_type, "//node_state[@id=\"%s\"]//nvpair[contains(@id,\"fail-count\")]", "failed operations");
}

// Collects the node names that crm_resource --locate prints. With host null, the result says
// whether the resource runs anywhere; otherwise whether it runs on host. A bad argument, a stopped
// cluster, a failed run and no match all give 0.
int HACrmResourceLocate(const char *host, const char *resource)
{
    if (!resource) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return 0;
    }
    if (HAIsClusterRunning() == 0)
        return 0;
    std::set<std::string> names;
    bool ok = false;
    if (FILE *stream = VLIBCProcPopen(kCrmResource, "r", "--resource", resource, "--locate", nullptr)) {
        bool read_failed = false;
        {
            OutputLines lines(stream);
            std::string line;
            while (lines.Next(line)) {
                size_t colon = line.find(':');
                // The name starts two characters after the colon; a colon at or
                // next to the end leaves no name.
                if (colon == std::string::npos || colon + 2 >= line.size())
                    continue;
                // Example: "resource DRBD is running on: nodeA Master" gives the name "nodeA
                // Master", and only nodeA, the part before the first space, is stored.
                std::string name = line.substr(colon + 2);
                names.insert(name.substr(0, name.find(' ')));
            }
            read_failed = lines.Failed();
        }
        // The stream is closed only after the inner scope has destroyed the reader, so the reader
        // never touches a closed stream.
        int status = VLIBCProcPclose(stream);
        const int code = VLIBCProcEnd(status).code;
        // Both exit code 0 and exit code 234 count as a completed query; any other code, or a read
        // error, makes the call give 0.
        ok = !read_failed && (code == 0 || code == 234);
    }
    if (!ok) {
        HA_ERR("Failed to get resource location of %s", resource);
        return 0;
    }
    if (!host)
        return names.empty() ? 0 : 1;
    return names.count(host) ? 1 : 0;
}

int HACrmResourceIsRunning(const char *resource) { return HACrmResourceLocate(nullptr, resource); }

// Keeps the second field of each line with exactly three space-separated fields whose third is not
// "lost". Example: "1 nodeA member" adds nodeA, while "2 nodeB lost" is skipped. nodes is replaced
// only when both reading and closing succeed, and the count of distinct names is returned.
int HACrmNodeListGet(std::set<std::string> *nodes)
{
    VLIBIOwned<SzList> fields(VLIBCSzListAlloc(kTextSize));
    if (!fields || !nodes)
        return -1;
    FILE *stream = VLIBCProcPopen(kCrmNode, "r", "--list", nullptr);
    if (!stream)
        return -1;
    std::set<std::string> found;
    bool read_failed = false;
    {
        OutputLines lines(stream);
        std::string line;
        while (lines.Next(line)) {
            // The list is emptied first so that fields of the previous line do not remain.
            // VLIBCStrSep takes it by pointer to pointer, so ownership is released for the call
            // and taken back from whatever l holds afterwards.
            VLIBCSzListRemoveAll(fields.get());
            SzList *l = fields.release();
            int n = VLIBCStrSep(line.c_str(), " ", &l);
            fields.reset(l);
            if (n == 3 && strcmp(VLIBCSzListGet(fields.get(), 2), "lost") != 0)
                found.insert(VLIBCSzListGet(fields.get(), 1));
        }
        read_failed = lines.Failed();
    }
    int status = VLIBCProcPclose(stream);
    // On either failure, nodes is left as the caller passed it.
    if (read_failed || status != 0)
        return -1;
    *nodes = std::move(found);
    return static_cast<int>(nodes->size());
}

// Runs the command and then the check up to kWaitAttempts times, with kWaitSeconds of sleep
// between attempts. The command's own status is ignored; only check(name) == wanted decides. The
// command is re-run on every attempt, so it must bear repeating. Example: a check that first
// answers as wanted on the third call gives two sleeps and returns 1.
int HACrmWaitCheck(const char *name, int (*check)(const char *), int wanted, char *const argv[])
{
    if (!check || !argv || !argv[0]) {
        HA_BAD_ARG();
        return 0;
    }
    for (int attempt = 1;; ++attempt) {
        VLIBCProcExecv(argv[0], argv, 1);
        if (check(name) == wanted)
            return 1;
        if (attempt == kWaitAttempts) {
            HA_ERR("check %s timeout", name ? name : "");
            return 0;
        }
        HAISleep(kWaitSeconds);
    }
}
