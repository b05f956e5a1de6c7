// The appliance-root launcher: runs one command inside a private root tree that
// stands for the appliance (its own mount, UTS, network and PID namespaces, /usr as an
// overlay over this machine's /usr, fresh /tmp, /run, /var/log, /etc,
// /etc.defaults, a small /dev with a /dev/log collector, a tmpfs over
// /proc/sys/kernel). Test infrastructure only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace approot {

// One fixture step, applied in command-line order after the base tree stands.
struct Action {
    std::string kind;  // option name without the dashes
    std::string a;     // text before the first '='
    std::string b;     // text after it (may be empty)
};

struct Options {
    std::string hostname = "vantbox";
    bool initrd = true;
    std::vector<Action> actions;
    std::vector<std::pair<std::string, std::string>> kernel;  // /proc/sys/kernel entries
    std::vector<std::string> bind_host;                       // host paths bound read-only
    std::string syslog_file;                                  // host copy of the syslog lines
    std::string out_dir;                                      // host folder for collected files
    std::vector<std::string> keep;                            // root paths collected into out_dir
    std::string cwd = "/";
    std::optional<std::pair<uid_t, gid_t>> user;
    std::string fakes_dir;
    std::optional<std::string> simkernel;                   // --simkernel: its options
    bool loop_control = false;                              // --loop-control
    std::string cpuinfo;                                    // --cpuinfo: root file bound over /proc/cpuinfo
    std::vector<std::pair<std::string, std::string>> veth;  // --veth NAME=MAC (MAC may be empty)
    bool verbose = false;
    std::vector<std::string> command;
};

// Where the root is built, inside the launcher's private mount namespace:
// a tmpfs mounted over this directory shadows it there only.
inline constexpr const char *kScratch = "/mnt";
inline constexpr const char *kRoot = "/mnt/root";
// Inside the root: the launcher's own folder (marker, syslog lines).
inline constexpr const char *kInfoDir = "/.approot";

// Parses argv; returns false (after printing why) on a bad command line.
bool ParseOptions(int argc, char **argv, Options &opt);

// Runs the whole launch; returns the launcher's exit status.
int Launch(const Options &opt);

// Called in the command's process after chroot, right before exec.
// Place for later additions (a supervisor, a seccomp filter).
void BeforeExec(const Options &opt);

// Small helpers shared by the launcher's files.
[[noreturn]] void Die(const std::string &what);
bool MakeDirs(const std::string &path, mode_t mode = 0755);
bool WriteWholeFile(const std::string &path, const std::string &content, mode_t mode = 0644);
bool CopyTree(const std::string &from, const std::string &to, bool special_files);
int RunProgram(const std::vector<std::string> &argv);

// In the root's network namespace: loopback up, then each --veth pair (approot_net.cpp).
void SetupNetwork(const Options &opt);

}  // namespace approot
