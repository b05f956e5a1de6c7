// Command line of the appliance-root launcher.
#include "approot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#ifndef APPROOT_FAKES_DIR
// Lets the build set the default fakes folder. Without it, ParseOptions starts with fakes_dir
// empty, and --fakes-dir can still override it.
#define APPROOT_FAKES_DIR ""
#endif

namespace approot {
namespace {

// Help text. -h or --help prints it to stdout and exits 0. It is also appended to stderr after a
// bad or unknown option, or when no command is given.
const char kUsage[] = "usage: approot [options] -- command [args...]\n"
                      "Runs the command inside a fresh private appliance root; exits with its status\n"
                      "(128+N when it was killed by signal N, 125 when the root could not be built).\n"
                      "Fixtures, applied in order (paths are inside the root):\n"
                      "  --dir PATH[=MODE]        folder (parents too)\n"
                      "  --file PATH=CONTENT      regular file with that content (parents too)\n"
                      "  --touch PATH             empty file (a marker)\n"
                      "  --copy HOSTPATH=PATH     copy of a host file or folder\n"
                      "  --symlink PATH=TARGET    symbolic link\n"
                      "  --chmod PATH=MODE        octal mode\n"
                      "  --chown PATH=UID:GID     owner\n"
                      "  --rm PATH                remove (recursively)\n"
                      "  --fake NAME[=PATH]       fake program NAME from the fakes folder (or a host\n"
                      "                           path), at PATH\n"
                      "                           (default: over /usr/sbin/NAME or /usr/bin/NAME)\n"
                      "  --tmpfs PATH=SIZE        tmpfs of SIZE (e.g. 64M, 8k) mounted at PATH\n"
                      "  --disk DEV=SIZE[:FSTYPE] image of SIZE on a loop device, block node DEV,\n"
                      "                           made with mkfs.FSTYPE when FSTYPE is given\n"
                      "  --mount DEV=PATH[:OPTS]  mount a --disk at PATH (OPTS: ro or fs options)\n"
                      "  --bind SRC=PATH          bind SRC over PATH (both inside the root)\n"
                      "  --ro PATH                make PATH read-only (bound onto itself)\n"
                      "  --kernel NAME=VALUE      /proc/sys/kernel/NAME holds VALUE\n"
                      "  --cpuinfo PATH           the root's file PATH is bound over /proc/cpuinfo\n"
                      "Setup:\n"
                      "  --no-initrd              no /initrd (installer mode); default: /initrd exists\n"
                      "  --hostname NAME          host name (default vantbox)\n"
                      "  --bind-host PATH         bind a host path read-only at the same path\n"
                      "  --user UID[:GID]         run the command with these ids (no groups)\n"
                      "  --cwd PATH               working directory of the command (default /)\n"
                      "  --syslog FILE            also append the syslog lines to this host file\n"
                      "  --out DIR                after the run copy /tmp /var/log /run /etc\n"
                      "                           /etc.defaults /.approot and each --keep into DIR\n"
                      "  --keep PATH              a further root path to copy into --out\n"
                      "  --fakes-dir DIR          folder of the fake programs\n"
                      "  --loop-control           /dev/loop-control in the root's /dev (tests that\n"
                      "                           attach loop devices themselves)\n"
                      "  --veth NAME=[MAC]        a veth pair in the root's network: the end NAME\n"
                      "                           with that MAC (aa:bb:cc:dd:ee:ff; empty: random),\n"
                      "                           the other end vpeerN; both up (loopback is always up)\n"
                      "  --simkernel OPTIONS      run the command on the simulated appliance kernel\n"
                      "                           (flash /dev/mtdN, /dev/vantbios, system call 405;\n"
                      "                           OPTIONS: the simkernel program's, blank-separated,\n"
                      "                           may be empty; see simkernel/README.md)\n"
                      "  -v                       say what is being set up\n";

// Splits at the first '=', so "a=b=c" gives a "a" and b "b=c". With no '=', a holds the whole
// argument, b is cleared, and the result is true only when need_eq is false.
bool Split(const std::string &arg, std::string &a, std::string &b, bool need_eq)
{
    auto eq = arg.find('=');
    if (eq == std::string::npos) {
        a = arg;
        b.clear();
        return !need_eq;
    }
    a = arg.substr(0, eq);
    b = arg.substr(eq + 1);
    return true;
}

}  // namespace

// Reads argv from index 1. Apart from -h, -v, --no-initrd and --loop-control, every option takes
// exactly one following argument as its value. The command is whatever follows "--"; without "--"
// the command stays empty and parsing fails. On every failure it prints a message and returns
// false, which main turns into status 125.
bool ParseOptions(int argc, char **argv, Options &opt)
{
    // These fixture names need PATH=VALUE; the kNoEq ones accept a bare PATH. Both kinds keep
    // their command-line order.
    static const std::set<std::string> kWithEq = {"file",  "copy", "symlink", "chmod", "chown",
                                                  "tmpfs", "disk", "mount",   "bind",  "kernel"};
    static const std::set<std::string> kNoEq = {"dir", "touch", "rm", "fake", "ro"};
    // Set before the loop so that a later --fakes-dir wins.
    opt.fakes_dir = APPROOT_FAKES_DIR;
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        // The "--" itself is skipped, so i points at the first command word after the break.
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "-h" || arg == "--help") {
            fputs(kUsage, stdout);
            exit(0);
        }
        if (arg == "-v") {
            opt.verbose = true;
            continue;
        }
        if (arg == "--no-initrd") {
            opt.initrd = false;
            continue;
        }
        if (arg == "--loop-control") {
            opt.loop_control = true;
            continue;
        }
        // Any other word must start with "--" and have one more argument for its value. A trailing
        // "--cwd" (i+1 == argc) or a word like "-x" is rejected here.
        if (arg.rfind("--", 0) != 0 || i + 1 >= argc) {
            fprintf(stderr, "approot: bad option '%s'\n%s", arg.c_str(), kUsage);
            return false;
        }
        std::string name = arg.substr(2);
        // The value is taken even if it starts with "--", so "--cwd --rm" sets cwd to "--rm".
        std::string val = argv[++i];
        std::string a, b;
        if (kWithEq.count(name) || kNoEq.count(name)) {
            // "--chmod /etc" fails for lack of '=', while "--rm /tmp" gives path "/tmp" and an
            // empty value. A value starting with '=' fails on the empty path.
            if (!Split(val, a, b, kWithEq.count(name) != 0) || a.empty()) {
                fprintf(stderr, "approot: --%s needs PATH=VALUE, got '%s'\n", name.c_str(), val.c_str());
                return false;
            }
            // --kernel pairs go to their own list; every other fixture becomes a (name, path,
            // value) action in the order given.
            if (name == "kernel")
                opt.kernel.emplace_back(a, b);
            else
                opt.actions.push_back({name, a, b});
        } else if (name == "hostname") {
            // Single-valued options keep the last one given; --bind-host, --keep and --veth
            // accumulate.
            opt.hostname = val;
        } else if (name == "bind-host") {
            opt.bind_host.push_back(val);
        } else if (name == "user") {
            // No error check: "1000:100" gives uid 1000 (strtoul stops at ':') and gid 100, "1000"
            // gives gid 1000, and non-numeric text gives 0.
            unsigned long uid = strtoul(val.c_str(), nullptr, 10);
            auto colon = val.find(':');
            unsigned long gid = colon == std::string::npos ? uid : strtoul(val.c_str() + colon + 1, nullptr, 10);
            opt.user = std::make_pair(static_cast<uid_t>(uid), static_cast<gid_t>(gid));
        } else if (name == "cwd") {
            opt.cwd = val;
        } else if (name == "syslog") {
            opt.syslog_file = val;
        } else if (name == "out") {
            opt.out_dir = val;
        } else if (name == "keep") {
            opt.keep.push_back(val);
        } else if (name == "fakes-dir") {
            opt.fakes_dir = val;
        } else if (name == "cpuinfo") {
            opt.cpuinfo = val;
        } else if (name == "veth") {
            // Not required to contain '=', so "eth0" and "eth0=" both mean a random MAC. An empty
            // name is left for AddVeth to reject.
            Split(val, a, b, false);
            opt.veth.emplace_back(a, b);
        } else if (name == "simkernel") {
            opt.simkernel = val;
        } else {
            fprintf(stderr, "approot: unknown option '%s'\n%s", arg.c_str(), kUsage);
            return false;
        }
    }
    // Everything after "--" is copied verbatim, including any further "--".
    for (; i < argc; ++i)
        opt.command.emplace_back(argv[i]);
    if (opt.command.empty()) {
        fprintf(stderr, "approot: no command given\n%s", kUsage);
        return false;
    }
    return true;
}

}  // namespace approot

// Parse failures exit with 125, the same status the usage text gives for an unbuildable root.
// Otherwise Launch's result is the exit status.
int main(int argc, char **argv)
{
    approot::Options opt;
    if (!approot::ParseOptions(argc, argv, opt))
        return 125;
    return approot::Launch(opt);
}
