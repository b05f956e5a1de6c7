// Fixtures of the HA library tests: the pair's markers, a full ha.conf whose
// keys all hold distinct values, the original host name and syslog queries.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "vant/ha/conf.h"

namespace ha_test {

inline void RemoveTree(const std::string &path) { approot::RunCaptured({"/bin/rm", "-rf", "--", path}); }

// HA runs (the package's marker), or nothing says anything.
inline void HaOn() { approot::WriteFile("/tmp/.ha.running", ""); }
inline void HaMarkersClear()
{
    RemoveTree("/tmp/.ha.running");
    RemoveTree("/tmp/.ha.not.running");
    RemoveTree(HA_CONF_CACHE_PATH);
}

struct Key {
    const char *name;
    const char *value;  // "%d": the LAN index goes in (per-LAN keys)
    bool per_lan;
};

// Every key of ha.conf with a value of its own that fits its field.
inline const std::vector<Key> &Keys()
{
    static const std::vector<Key> keys = {
        {.name = "drbd_if", .value = "eth5", .per_lan = false},
        {.name = "drbd_if_origin", .value = "eth6", .per_lan = false},
        {.name = "drbd_ip0", .value = "169.254.1.1", .per_lan = false},
        {.name = "drbd_ip1", .value = "169.254.1.2", .per_lan = false},
        {.name = "drbd_netmask", .value = "255.255.255.0", .per_lan = false},
        {.name = "drbd_bond_mode_origin", .value = "4", .per_lan = false},
        {.name = "drbd_mtu_origin", .value = "9000", .per_lan = false},
        {.name = "host0", .value = "node0", .per_lan = false},
        {.name = "host1", .value = "node1", .per_lan = false},
        {.name = "ip0", .value = "10.0.0.10", .per_lan = false},
        {.name = "ip1", .value = "10.0.0.11", .per_lan = false},
        {.name = "ping_serv_ip", .value = "10.0.0.1", .per_lan = false},
        {.name = "corosync_key", .value = "ck123", .per_lan = false},
        {.name = "ha_sn", .value = "SN0000HA", .per_lan = false},
        {.name = "ha_sn_custom", .value = "CUSTOMSN", .per_lan = false},
        {.name = "ha_model", .value = "VS960", .per_lan = false},
        {.name = "ha_unique", .value = "vant_unique_960", .per_lan = false},
        {.name = "ha_hostname", .value = "vantpair", .per_lan = false},
        {.name = "ha_if_main", .value = "ovs_eth0", .per_lan = false},
        {.name = "ha_gateway", .value = "10.0.0.254", .per_lan = false},
        {.name = "ha_if", .value = "eth%d", .per_lan = true},
        {.name = "ha_ip", .value = "10.1.%d.1", .per_lan = true},
        {.name = "ha_netmask", .value = "255.255.%d.0", .per_lan = true},
        {.name = "ha_if_enabled", .value = "f%d", .per_lan = true},
        {.name = "ha_bond_if", .value = "bond%d", .per_lan = true},
        {.name = "ha_bond_ip", .value = "10.2.%d.1", .per_lan = true},
        {.name = "ha_bond_netmask", .value = "255.254.%d.0", .per_lan = true},
        {.name = "ha_bond_if_enabled", .value = "b%d", .per_lan = true},
        {.name = "ha_mac_", .value = "00:11:32:00:00:%02d", .per_lan = true},
        {.name = "mac0_", .value = "00:11:32:00:10:%02d", .per_lan = true},
        {.name = "mac1_", .value = "00:11:32:00:20:%02d", .per_lan = true},
        {.name = "begin_time", .value = "1700000000", .per_lan = false},
        {.name = "is_hybrid", .value = "true", .per_lan = false},
        {.name = "model_group", .value = "vsgroup", .per_lan = false},
        {.name = "model0", .value = "VS960-A", .per_lan = false},
        {.name = "model1", .value = "VS960-B", .per_lan = false},
        {.name = "maxdisks0", .value = "12", .per_lan = false},
        {.name = "maxdisks1", .value = "16", .per_lan = false},
        {.name = "sn0", .value = "SN0NODE0", .per_lan = false},
        {.name = "sn1", .value = "SN1NODE1", .per_lan = false},
        {.name = "lan_num", .value = "2", .per_lan = false},
    };
    return keys;
}

inline std::string KeyName(const Key &k, int lan) { return k.per_lan ? k.name + std::to_string(lan) : k.name; }
inline std::string KeyValue(const Key &k, int lan)
{
    char text[64];
    snprintf(text, sizeof(text), k.value, lan);
    return text;
}

// The fixture's value of a key ("" when it has none).
inline std::string FixtureValue(const std::string &key)
{
    for (const Key &k : Keys())
        for (int lan = 0; lan < (k.per_lan ? 12 : 1); ++lan)
            if (KeyName(k, lan) == key)
                return KeyValue(k, lan);
    return "";
}

// key="value" lines of every key (41 keys, per-LAN ones at 12 indexes).
inline std::string FullConf()
{
    std::string text;
    for (const Key &k : Keys())
        for (int lan = 0; lan < (k.per_lan ? 12 : 1); ++lan)
            text += KeyName(k, lan) + "=\"" + KeyValue(k, lan) + "\"\n";
    return text;
}

inline bool WriteConf(const std::string &text) { return approot::WriteFile(HA_CONF_PATH, text); }
inline std::string Conf() { return approot::ReadFile(HA_CONF_PATH); }

// This machine's name from before it joined the pair: node 0 is "node0".
inline bool OriginalHost(const std::string &content)
{
    return approot::WriteFile("/tmp/.ha.hostname.original", content);
}

// Syslog lines of the HA library ("[HA-" prefix) at a severity that contain text.
inline int HaLines(const std::string &severity, const std::string &text)
{
    int n = 0;
    for (const auto &line : approot::Syslog())
        if (line.severity == severity && line.text.rfind("[HA-", 0) == 0 && line.text.find(text) != std::string::npos)
            ++n;
    return n;
}
inline int HaLineCount()
{
    int n = 0;
    for (const auto &line : approot::Syslog())
        if (line.text.rfind("[HA-", 0) == 0)
            ++n;
    return n;
}

// /usr/bin/flock holding a lock file until its standard input closes; it has
// the lock once it printed "held".
class Holder {
  public:
    explicit Holder(const std::string &path)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl("/usr/bin/flock", "flock", "-x", path.c_str(), "/bin/sh", "-c", "echo held; read x",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        release_ = in[1];
        char buf[8] = {};
        held_ = read(out[0], buf, 5) == 5 && std::string(buf) == "held\n";
        close(out[0]);
    }
    ~Holder()
    {
        close(release_);
        waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// HA and both cluster daemons run (pid files of a live child) for the test's time.
class ClusterUp {
  public:
    ClusterUp()
    {
        pid_ = fork();
        if (pid_ == 0) {
            execl("/bin/sleep", "sleep", "1000", static_cast<char *>(nullptr));
            _exit(127);
        }
        std::string pid = std::to_string(pid_) + "\n";
        approot::WriteFile("/var/run/corosync.pid", pid);
        approot::WriteFile("/var/run/pacemaker.pid", pid);
        ha_test::HaOn();
    }
    ~ClusterUp()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_;
};

// The recorder stand-ins of the cluster manager's tools: their answer, their calls.
inline const std::string kFakes = "/.approot/fakes/";
inline void Answer(const std::string &tool, int exit_code, const std::string &out = "")
{
    approot::WriteFile(kFakes + tool + ".exit", std::to_string(exit_code));
    approot::WriteFile(kFakes + tool + ".out", out);
}
inline std::string Calls(const std::string &tool) { return approot::ReadFile(kFakes + tool + ".args"); }
inline void Forget(const std::string &tool) { unlink((kFakes + tool + ".args").c_str()); }
inline std::string Repeat(const std::string &line, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
}

}  // namespace ha_test
