// A private appliance root for device-level tests: the calling test forks a child with its
// own mount and IPC namespaces, a tmpfs on /tmp and a /dev of its own (null, zero, full,
// random, urandom, the simulated /dev/mtdN and /dev/vantbios, /dev/ttyS1 bound over a
// pseudo-terminal, /dev/log collecting the system log), boots the simulated kernel and runs
// the test body under the supervisor's filter. Nothing of the host's /dev or /tmp is touched.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim_kernel.h"

namespace simk {

class SimEnv {
public:
    SimEnv(SimKernel &k, int uart_master, int log_sock) : kernel(k), uart_(uart_master), log_(log_sock) {}
    SimKernel &kernel;
    // Bytes written to /dev/ttyS1 since the last call (waits up to timeout_ms for the first).
    std::string ReadUart(int timeout_ms = 200);
    // Messages received on /dev/log so far ("<pri>... text").
    const std::vector<std::string> &Logs();
    // Whether some log message contains text.
    bool Logged(const std::string &text);

private:
    int uart_;
    int log_;
    std::vector<std::string> logs_;
};

// Runs body in the private root and returns its child's exit status (0 when body returned true).
// cfg.image empty: the image is built from cfg.layout at /tmp/flash.img inside the root.
// A status of 77 means the root could not be set up (the reason is printed).
int RunInSimRoot(Config cfg, const std::function<bool(SimEnv &)> &body);

}  // namespace simk
