// Device-level tests on the simulated kernel, inside the appliance root that the launcher built
// (vant_add_approot_gtest with --loop-control): the calling test forks a child with its own
// mount and IPC namespaces, boots the simulated kernel (image in the root's /tmp), creates
// /dev/mtdN and /dev/vantbios in the root's /dev, binds a pseudo-terminal over /dev/ttyS1 and
// runs the test body under the supervisor's filter. The system log is the launcher's.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim_kernel.h"

namespace simk {

class SimEnv {
  public:
    SimEnv(SimKernel &k, int uart_master, size_t log_start) : kernel(k), uart_(uart_master), log_start_(log_start) {}
    ~SimEnv();
    SimEnv(const SimEnv &) = delete;
    SimEnv &operator=(const SimEnv &) = delete;
    SimKernel &kernel;
    // Bytes written to /dev/ttyS1 since the last call (waits up to timeout_ms for the first).
    std::string ReadUart(int timeout_ms = 200);
    // System log lines of this run ("ident: text"), from the root's /dev/log.
    const std::vector<std::string> &Logs();
    // Whether some log line of this run contains text.
    bool Logged(const std::string &text);
    // Attaches a loop device over file and names it /dev/<name>; both stay until the run ends,
    // when the node is removed before the device is released.
    bool AttachBlockDevice(const std::string &file, const std::string &name);

  private:
    int uart_;
    size_t log_start_;
    std::vector<int> loops_;
    std::vector<std::string> nodes_;
    std::vector<std::string> logs_;
};

// supervise false: the body runs without the supervisor's filter (a filter tree has at most
// one listener, so a body that starts the simkernel program must run outside it).
struct RunOptions {
    bool supervise = true;
};

// Runs body in a child under the simulated kernel and returns the child's exit status (0 when
// body returned true). cfg.image empty: the image is built from cfg.layout at /tmp/flash.img.
// A status of 77 means the kernel could not be set up, e.g. outside an appliance root (the
// reason is printed).
int RunUnderSimKernel(Config cfg, const std::function<bool(SimEnv &)> &body, const RunOptions &opt = {});

}  // namespace simk
