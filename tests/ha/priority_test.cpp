// The priority boost seen from outside the boosted process, its restore, and
// the pair's serial number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "ha_test_util.h"
#include "vant/core/error.h"
#include "vant/ha.h"

namespace {

constexpr char kBoosted[] = "vantscgi_VANT.Storage.CGI.probe";

struct Values {
    int nice = 0;
    long io = 0;
    int oom_score_adj = 0, oom_adj = 0;
    bool operator==(const Values &) const = default;
};

int ReadInt(const std::string &path)
{
    std::string text = approot::ReadFile(path);
    return text.empty() ? -99999 : atoi(text.c_str());
}

// The values of another process, as the kernel has them.
Values Of(pid_t pid)
{
    Values v;
    std::string stat = approot::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i)
        if (i == 19)
            v.nice = atoi(field.c_str());
    v.io = syscall(SYS_ioprio_get, 1, pid);
    v.oom_score_adj = ReadInt("/proc/" + std::to_string(pid) + "/oom_score_adj");
    v.oom_adj = ReadInt("/proc/" + std::to_string(pid) + "/oom_adj");
    return v;
}

// This process's own values (the emulator answers for /proc/self/stat itself).
Values Self()
{
    Values v;
    v.nice = getpriority(PRIO_PROCESS, 0);
    v.io = syscall(SYS_ioprio_get, 1, getpid());
    v.oom_score_adj = ReadInt("/proc/self/oom_score_adj");
    v.oom_adj = ReadInt("/proc/self/oom_adj");
    return v;
}

Values Parse(const std::string &line)
{
    Values v;
    std::istringstream in(line);
    std::string word;
    in >> word >> v.nice >> v.io >> v.oom_score_adj >> v.oom_adj;
    return v;
}

struct ProbeRun {
    Values before, during, after;
    std::string result;  // "result R VALUE 0xERR"
    int status = -1;
};

// An ARM probe on another machine runs under the emulator with the given argv[0].
std::vector<std::string> ProbeArgv(const std::string &argv0)
{
#if VANT_EMULATED
    if (access("/usr/bin/qemu-arm", X_OK) == 0)
        return {"/usr/bin/qemu-arm", "-0", argv0, HA_BOOST_PROBE};
#endif
    return {argv0};
}

// Runs the probe with argv[0]; when fifo is given (a file it reads), the
// probe is seen inside its operation when it opens the FIFO: its values are
// read then, and content is written to let it go on.
ProbeRun RunProbe(const std::string &argv0, const std::vector<std::string> &args, const std::string &fifo = "",
                  const std::string &content = "")
{
    ProbeRun run;
    int out[2], started[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(started, O_CLOEXEC) != 0)
        return run;
    std::vector<std::string> argv = ProbeArgv(argv0);
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        std::vector<char *> a;
        for (auto &s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        execv(argv[0] == "/usr/bin/qemu-arm" ? argv[0].c_str() : HA_BOOST_PROBE, a.data());
        (void)!write(started[1], "x", 1);
        _exit(127);
    }
    close(out[1]);
    close(started[1]);
    char failed = 0;
    const bool execd = read(started[0], &failed, 1) == 0;  // closed by the exec
    close(started[0]);
    if (execd && !fifo.empty()) {
        int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // returns once the probe opened it
        run.during = Of(pid);
        if (fd >= 0) {
            (void)!write(fd, content.data(), content.size());
            close(fd);
        }
    }
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof(buf))) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    waitpid(pid, &run.status, 0);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("before ", 0) == 0)
            run.before = Parse(line);
        else if (line.rfind("after ", 0) == 0)
            run.after = Parse(line);
        else if (line.rfind("result ", 0) == 0)
            run.result = line;
    }
    return run;
}

// Whether this machine lets a process lower its OOM values (CAP_SYS_RESOURCE);
// where it does not, the boost's OOM step is refused by the kernel.
bool CanLowerOom()
{
    return approot::RunAs(0, 0, [] {
               FILE *fp = fopen("/proc/self/oom_score_adj", "we");
               if (!fp)
                   return 1;
               fprintf(fp, "-1\n");
               return fclose(fp) == 0 ? 0 : 1;
           }) == 0;
}

// What a restore sets: a saved I/O priority without class gets the best-effort class.
Values Restored(Values v)
{
    if (v.io < 8192)
        v.io += 0x4000;
    return v;
}

// The kernel's serial number as a FIFO (ha.conf has no serial): the probe is
// seen inside HAGetSN when it opens it.
constexpr char kSerialFifo[] = "/proc/sys/kernel/vant_serial";
void MakeSerialFifo()
{
    ha_test::WriteConf("host0=\"node0\"\n");
    unlink(kSerialFifo);
    ASSERT_EQ(mkfifo(kSerialFifo, 0600), 0);
}

TEST(HaBoost, GatedOnTheCommandLineWhileHaRuns)
{
    APPROOT_REQUIRE();
    struct Row {
        const char *argv0;
        bool ha;
        bool boosted;
    } rows[] = {
        {.argv0 = kBoosted, .ha = true, .boosted = true},
        {.argv0 = "vantscgi_VANT.Core.Storage.volume", .ha = true, .boosted = true},
        {.argv0 = "vantscgi_VANT.Storage", .ha = true, .boosted = false},  // 21 characters of the first prefix
        {.argv0 = "vantscgi_VANT.Core.Storage", .ha = true, .boosted = false},
        {.argv0 = kBoosted, .ha = false, .boosted = false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.argv0 + std::string(r.ha ? " HA" : " no HA"));
        ha_test::HaMarkersClear();
        if (r.ha)
            ha_test::HaOn();
        MakeSerialFifo();
        ProbeRun run = RunProbe(r.argv0, {"sn"}, kSerialFifo, "PAIRSN\n");
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(run.result.rfind("result 0 PAIRSN ", 0), 0u) << run.result;
        if (r.boosted) {
            EXPECT_EQ(run.during.nice, -15);
            EXPECT_EQ(run.during.io, 8192);
            if (CanLowerOom()) {
                EXPECT_EQ(run.during.oom_score_adj, -900);
            } else {
                EXPECT_EQ(run.during.oom_score_adj, run.before.oom_score_adj);
                EXPECT_EQ(run.result, "result 0 PAIRSN 0x0B00") << "the refused OOM write is in the error state";
            }
            EXPECT_EQ(run.after, Restored(run.before));
        } else {
            EXPECT_EQ(run.during, run.before);
            EXPECT_EQ(run.after, run.before);
        }
    }
}

TEST(HaBoost, FailingOperationRestoresToo)
{
    APPROOT_REQUIRE();
    ha_test::HaOn();
    ProbeRun run = RunProbe(kBoosted, {"sn"});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.result.rfind("result -1  ", 0), 0u) << "no ha.conf and no kernel serial: " << run.result;
    EXPECT_EQ(run.after, Restored(run.before));
    EXPECT_TRUE(approot::SyslogHas("err", "Failed to get serial number"));
}

// A kernel without oom_score_adj: the boost and its restore go through oom_adj.
TEST(HaBoost, WithoutOomScoreAdjTheOldFileIsUsed)
{
    APPROOT_REQUIRE();
    ha_test::HaOn();
    MakeSerialFifo();
    ProbeRun run = RunProbe(kBoosted, {"sn", "hide-oom-score-adj"}, kSerialFifo, "S\n");
    ASSERT_EQ(run.status, 0) << run.result;
    EXPECT_EQ(run.before.oom_score_adj, -99999) << "hidden";
    EXPECT_EQ(run.during.oom_adj, CanLowerOom() ? -13 : run.before.oom_adj);
    EXPECT_EQ(run.during.nice, -15);
    EXPECT_EQ(run.after.oom_adj, run.before.oom_adj);
    EXPECT_EQ(run.result, "result 0 S 0x0D00") << "the saved oom_score_adj was the sentinel";
}

// Bad arguments are refused before the boost: the boost's first question,
// whether HA runs, is never asked (its answer would leave the negative marker).
TEST(HaBoost, BadArgumentsAreRefusedBeforeTheBoost)
{
    APPROOT_REQUIRE();
    ha_test::HaMarkersClear();
    char buffer[64] = {};
    int enabled = 0;
    HA_HEARTBEAT_IF list[12];
    struct Row {
        const char *name;
        std::function<int()> op;
    } rows[] = {
        {"serial, no buffer", [&] { return HAGetSN(0, nullptr, sizeof(buffer)); }},
        {"serial, length 0", [&] { return HAGetSN(0, buffer, 0); }},
        {"host name", [&] { return HAConfHostnameGet(nullptr, sizeof(buffer)); }},
        {"host set", [&] { return HAConfHostSet(nullptr); }},
        {"pair host", [&] { return HAConfPairHostGet(buffer, 63, 1); }},
        {"main interface", [&] { return HAConfIfMainGet(buffer, 0); }},
        {"interface info", [&] { return HAConfIfInfoGet("eth0", buffer, 0, buffer, 16, &enabled); }},
        {"interface enable", [&] { return HAConfIfEnabledSet("eth0", nullptr, "255.0.0.0", 1); }},
        {"original mac", [&] { return HAConfOriginalMacGet(0, nullptr, 18); }},
        {"heartbeat", [&] { return HAHeartbeatIfListGet(list, 11); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.op(), -1);
        EXPECT_FALSE(approot::Exists("/tmp/.ha.not.running"));
    }
    EXPECT_EQ(ha_test::HaLines("err", strerror(EINVAL)), static_cast<int>(std::size(rows)));
}

// Each boosted operation run by a storage handler while HA runs: the saved
// values are set back at its end, so an I/O priority without a class comes
// back with the best-effort class; the same operation under another name
// changes nothing.
TEST(HaBoost, EveryBoostedOperationRestores)
{
    APPROOT_REQUIRE();
    ha_test::WriteConf(ha_test::FullConf());
    ha_test::OriginalHost("node0\n");
    for (const char *op : {"safemode", "heartbeat", "hostname", "hostset", "pairhost", "ifmain", "ifinfo", "mac",
                           "direction", "started"}) {
        for (bool boosted : {true, false}) {
            SCOPED_TRACE(std::string(op) + (boosted ? " boosted" : " plain"));
            ha_test::HaMarkersClear();
            ha_test::HaOn();
            ProbeRun run = RunProbe(boosted ? kBoosted : "vantscgi_VANT.Storage", {op});
            ASSERT_EQ(run.status, 0);
            ASSERT_FALSE(run.result.empty());
            ASSERT_LT(run.before.io, 8192) << "a process without an I/O class";
            EXPECT_EQ(run.after, boosted ? Restored(run.before) : run.before);
        }
    }
}

// HASetPriority in a child: the I/O priority rule and the OOM values written.
TEST(HaBoost, SetPriorityValues)
{
    APPROOT_REQUIRE();
    struct Row {
        unsigned io_set;
        long io_seen;
    } rows[] = {{4, 0x4004}, {8192, 8192}, {0x4002, 0x4002}, {0, 0x4000}};
    for (const Row &r : rows) {
        int rc = approot::RunAs(0, 0, [&] {
            HASetPriority(3, r.io_set, 250, INT_MIN);
            Values v = Self();
            return v.nice == 3 && v.io == r.io_seen && v.oom_score_adj == 250 ? 0 : 1;
        });
        EXPECT_EQ(rc, 0) << r.io_set;
    }
    int rc = approot::RunAs(0, 0, [] {
        VLIBCErrSet(0, "", 0);
        HASetPriority(0, 0, INT_MIN, INT_MIN);
        return VLIBCErrGet() == 0x0B00 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    int saved[4] = {1, 2, 3, 4};
    EXPECT_EQ(HAGetPriority(&saved[0], &saved[1], &saved[2], nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_EQ(HAGetPriority(&saved[0], &saved[1], &saved[2], &saved[3]), 1);
    EXPECT_EQ(saved[2], ReadInt("/proc/self/oom_score_adj"));
}

struct SnRow {
    const char *name;
    int kind;
    const char *conf;    // ha.conf content, null: none
    const char *kernel;  // kernel file content, null: none
    unsigned length;
    int result;
    std::string value;  // the buffer's first length bytes
    int error;          // the error state afterwards, -1: not looked at
};

TEST(HaSerial, FromConfOrKernel)
{
    APPROOT_REQUIRE();
    const std::string s40(40, 'K');
    const SnRow rows[] = {
        {.name = "pair serial",
         .kind = 0,
         .conf = "ha_sn=\"PAIRSN\"\n",
         .kernel = "MACHINE\n",
         .length = 32,
         .result = 0,
         .value = "PAIRSN",
         .error = -1},
        {.name = "custom from kernel",
         .kind = 1,
         .conf = "ha_sn=\"PAIRSN\"\n",
         .kernel = "CUSTOM0001\n",
         .length = 32,
         .result = 0,
         .value = "CUSTOM0001",
         .error = -1},
        {.name = "custom into 10 bytes",
         .kind = 1,
         .conf = nullptr,
         .kernel = "CUSTOM0001\n",
         .length = 10,
         .result = 0,
         .value = std::string(10, '\0'),
         .error = 0x0D00},
        {.name = "kernel of 40 characters",
         .kind = 0,
         .conf = nullptr,
         .kernel = s40.c_str(),
         .length = 64,
         .result = 0,
         .value = std::string(35, 'K'),
         .error = -1},
        {.name = "empty kernel file",
         .kind = 0,
         .conf = nullptr,
         .kernel = "\n",
         .length = 8,
         .result = 0,
         .value = "",
         .error = -1},
        {.name = "no kernel file",
         .kind = 0,
         .conf = nullptr,
         .kernel = nullptr,
         .length = 32,
         .result = -1,
         .value = "",
         .error = -1},
    };
    for (const SnRow &r : rows) {
        SCOPED_TRACE(r.name);
        ha_test::HaMarkersClear();
        unlink(HA_CONF_PATH);
        if (r.conf)
            ha_test::WriteConf(r.conf);
        const char *file = r.kind == 0 ? "/proc/sys/kernel/vant_serial" : "/proc/sys/kernel/vant_custom_serial";
        unlink("/proc/sys/kernel/vant_serial");
        unlink("/proc/sys/kernel/vant_custom_serial");
        if (r.kernel) {
            ASSERT_TRUE(approot::WriteFile(file, r.kernel));
        }
        char buffer[64];
        memset(buffer, '#', sizeof(buffer));
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(HAGetSN(r.kind, buffer, r.length), r.result);
        if (r.result == 0) {
            EXPECT_EQ(std::string(buffer, r.value.size() + (r.error == 0x0D00 ? 0 : 1)),
                      r.value + (r.error == 0x0D00 ? "" : std::string(1, '\0')));
        }
        if (r.error >= 0) {
            EXPECT_EQ(VLIBCErrGet(), r.error);
        }
    }
    char buffer[8];
    EXPECT_EQ(HAGetSN(0, buffer, 0), -1);
    EXPECT_EQ(HAGetSN(0, nullptr, 8), -1);
    EXPECT_EQ(ha_test::HaLines("err", strerror(EINVAL)), 2);
    EXPECT_GE(ha_test::HaLines("err", "[HA-ERROR] ha_get_sn:"), 1);
}

}  // namespace
