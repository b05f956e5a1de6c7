// Runs one HA operation and reports this process's nice value, I/O priority
// and OOM values before and after it; started by the HA tests with the
// command-line name the boost looks at.
//   ha_boost_probe OPERATION [hide-oom-score-adj]
// OPERATION: sn, safemode, ifdisable (HAConfIfEnabledSet("bond1", "10.9.9.9",
// "255.0.0.0", 0)), heartbeat, hostname, hostset, pairhost, ifmain, ifinfo,
// mac, direction, started.
// "hide-oom-score-adj" binds an empty read-only file over this process's
// /proc/<pid>/oom_score_adj first (a kernel without it).
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vant/core/error.h"
#include "vant/ha.h"

namespace {

int ReadInt(const std::string &path)
{
    FILE *fp = fopen(path.c_str(), "re");
    int value = -99999;
    if (fp) {
        if (fscanf(fp, "%d", &value) != 1)
            value = -99999;
        fclose(fp);
    }
    return value;
}

void Report(const char *when)
{
    printf("%s %d %ld %d %d\n", when, getpriority(PRIO_PROCESS, 0), syscall(SYS_ioprio_get, 1, getpid()),
           ReadInt("/proc/self/oom_score_adj"), ReadInt("/proc/self/oom_adj"));
}

bool HideOomScoreAdj()
{
    std::string target = "/proc/" + std::to_string(getpid()) + "/oom_score_adj";
    FILE *empty = fopen("/tmp/empty-oom-score-adj", "we");
    if (!empty)
        return false;
    fclose(empty);
    return mount("/tmp/empty-oom-score-adj", target.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    if (argc > 2 && strcmp(argv[2], "hide-oom-score-adj") == 0 && !HideOomScoreAdj()) {
        perror("hide oom_score_adj");
        return 3;
    }
    Report("before");
    std::string op = argv[1];
    int result = -2;
    char value[64] = {};
    char netmask[32] = {};
    int enabled = 0;
    HA_HEARTBEAT_IF list[12];
    VLIBCErrSet(0, "", 0);
    if (op == "sn")
        result = HAGetSN(0, value, sizeof(value));
    else if (op == "safemode")
        result = HAIsSafeMode();
    else if (op == "ifdisable")
        result = HAConfIfEnabledSet("bond1", "10.9.9.9", "255.0.0.0", 0);
    else if (op == "heartbeat")
        result = HAHeartbeatIfListGet(list, 12);
    else if (op == "hostname")
        result = HAConfHostnameGet(value, sizeof(value));
    else if (op == "hostset")
        result = HAConfHostSet("vantpair2");
    else if (op == "pairhost")
        result = HAConfPairHostGet(value, sizeof(value), 1);
    else if (op == "ifmain")
        result = HAConfIfMainGet(value, sizeof(value));
    else if (op == "ifinfo")
        result = HAConfIfInfoGet("eth1", value, sizeof(value), netmask, sizeof(netmask), &enabled);
    else if (op == "mac")
        result = HAConfOriginalMacGet(0, value, sizeof(value));
    else if (op == "direction")
        result = HAConfHostDirectionGet();
    else if (op == "started")
        result = HANodeResourcesStartedBoosted();
    printf("result %d %s 0x%04X\n", result, value, VLIBCErrGet());
    Report("after");
    return 0;
}
