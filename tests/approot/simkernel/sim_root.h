// A private appliance root for device-level tests: the calling test forks a child with its
// own mount and IPC namespaces, builds a root tree on a tmpfs (this machine's /usr, /etc and
// the test's working tree bound read-only, /proc and /sys, fresh /tmp, /run, /var, /boot and
// /etc.defaults, an /sbin of links into /usr/sbin, and a /dev of its own: null, zero, full,
// random, urandom, loop-control, the simulated /dev/mtdN and /dev/vantbios, /dev/ttyS1 bound
// over a pseudo-terminal, /dev/log collecting the system log), chroots into it, boots the
// simulated kernel and runs the test body under the supervisor's filter. Nothing of this
// machine's /, /dev or /tmp is changed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim_kernel.h"

namespace simk {

class SimEnv {
public:
    SimEnv(SimKernel &k, int uart_master, int log_sock) : kernel(k), uart_(uart_master), log_(log_sock) {}
    ~SimEnv();
    SimEnv(const SimEnv &) = delete;
    SimEnv &operator=(const SimEnv &) = delete;
    SimKernel &kernel;
    // Bytes written to /dev/ttyS1 since the last call (waits up to timeout_ms for the first).
    std::string ReadUart(int timeout_ms = 200);
    // Messages received on /dev/log so far ("<pri>... text").
    const std::vector<std::string> &Logs();
    // Whether some log message contains text.
    bool Logged(const std::string &text);
    // Attaches a loop device over file (in the root) and names it /dev/<name>; it stays until
    // the root ends.
    bool AttachBlockDevice(const std::string &file, const std::string &name);

private:
    int uart_;
    int log_;
    std::vector<int> loops_;
    std::vector<std::string> logs_;
};

struct RootFiles {
    // Files created in the root before the body runs: path in the root, content, mode.
    struct File {
        std::string path, content;
        unsigned mode = 0644;
    };
    std::vector<File> files;
    // Programs of this machine copied into the root: host path, path in the root.
    std::vector<std::pair<std::string, std::string>> programs;
    // false: the body runs without the supervisor's filter (a filter tree has at most one
    // listener, so a body that starts the simkernel program must run outside it).
    bool supervise = true;
};

// Runs body in the private root and returns its child's exit status (0 when body returned true).
// cfg.image empty: the image is built from cfg.layout at /tmp/flash.img inside the root.
// A status of 77 means the root could not be set up (the reason is printed).
int RunInSimRoot(Config cfg, const std::function<bool(SimEnv &)> &body, const RootFiles &root = {});

}  // namespace simk
