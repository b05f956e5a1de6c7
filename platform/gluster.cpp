// The node's role in a gluster storage cluster, from the gluster-management
// package's configuration; only a node that joined the fleet has one.
#include <cstdlib>
#include <cstring>

#include "vant/core/file.h"
#include "vant/core/log.h"
#include "vant/platform/serial.h"

namespace {

const char kFile[] = "gluster";

const char kGlusterConf[] = "/var/packages/Shardkeep/etc/vantgluster.conf";
const char kSystemInfo[] = "/etc/vantinfo.conf";
constexpr int kRoleMax = 15;
constexpr int kIdSize = 64;

bool Joined() { return VLIBCFileCheckKeyValue(kSystemInfo, "join_vantos_fleetmgr", "yes", 0) == 1; }

}  // namespace

int VANTGlusterConfKeyGet(const char *szKey, char *szValue, int cbValue)
{
    if (szKey == nullptr) {
        VANT_LOG(LOG_ERR, "Bad Parameter");
        return -1;
    }
    // Without the file the result is 0 and szValue is left untouched.
    if (!VLIBCFileExist(kGlusterConf))
        return 0;
    // The buffer is zeroed first so that a value shorter than the buffer, or a failed read, leaves
    // a terminated string.
    if (szValue != nullptr && cbValue > 0)
        memset(szValue, 0, static_cast<size_t>(cbValue));
    return VLIBCFileGetKeyValue(kGlusterConf, szKey, szValue, cbValue, 0);
}

int VANTGlusterRoleGet()
{
    char role[8] = {};
    const int n = VANTGlusterConfKeyGet("role", role, sizeof(role));
    if (n <= 0)
        return n;
    const long value = strtol(role, nullptr, 10);
    // strtol gives 0 for text that is not a number, so "x" and "16" both give 0, while "3" gives
    // 3.
    return value >= 1 && value <= kRoleMax ? static_cast<int>(value) : 0;
}

int VANTGlusterNodeRoleGet()
{
    if (!Joined())
        return 0;
    char id[kIdSize] = {};
    // gluster_id is read only to check that it is present, and the id itself is thrown away; a
    // zero or negative result is passed on unchanged.
    const int n = VANTGlusterConfKeyGet("gluster_id", id, sizeof(id));
    if (n <= 0)
        return n;
    return VANTGlusterRoleGet();
}

int VANTGlusterIdGet(char *szId, int cbId)
{
    // Whether the node has a role is settled before the buffer is looked at.
    if (!Joined())
        return 0;
    // This repeats the fleet check inside VANTGlusterNodeRoleGet, so the configuration is read
    // twice.
    const int role = VANTGlusterNodeRoleGet();
    if (role <= 0)
        return role;
    // Buffers shorter than kIdSize are refused even when the id would fit.
    if (szId == nullptr || cbId < kIdSize) {
        VANT_LOG(LOG_ERR, "Bad Parameter");
        return -1;
    }
    return VANTGlusterConfKeyGet("gluster_id", szId, cbId);
}

int VANTGlusterRoleTest(int roleBits)
{
    const int role = VANTGlusterNodeRoleGet();
    if (role < 0)
        return role;
    // Role 3 with GLUSTER_ROLE_STORAGE (1) gives 1, while role 2 gives 0. A roleless node (0)
    // always tests 0.
    return (role & roleBits) != 0 ? 1 : 0;
}

int VANTGlusterIsStorageNode() { return VANTGlusterRoleTest(GLUSTER_ROLE_STORAGE); }
