// Device-level tests: run a body in the private root on the simulated kernel.
#pragma once

#include <functional>
#include <string>
#include <gtest/gtest.h>

#include "sim_root.h"

// Under qemu-arm the emulator answers unknown device requests and system calls itself, and
// cannot run the seccomp supervisor.
#define SKIP_IF_EMULATED()                                                                     \
    do {                                                                                       \
        if (VANT_EMULATED) {                                                                   \
            GTEST_SKIP() << "needs the simulated appliance kernel (seccomp supervisor, loop " \
                            "devices, namespaces), which qemu-arm cannot host";               \
        }                                                                                      \
    } while (0)

inline simk::Config DefaultSimConfig()
{
    simk::Config c;
    c.layout = simk::DefaultLayout();
    return c;
}

// A root whose /etc.defaults/vantinfo.conf holds one yes/no key, e.g. supportraid="yes".
inline simk::RootFiles VantInfoFlag(const std::string &key, bool yes)
{
    simk::RootFiles root;
    root.files.push_back({"/etc.defaults/vantinfo.conf", key + (yes ? "=\"yes\"\n" : "=\"no\"\n")});
    return root;
}

// Runs body in a child inside the private root; its expectation failures fail this test.
inline void RunSim(const simk::Config &cfg, const std::function<void(simk::SimEnv &)> &body,
                   const simk::RootFiles &root = {})
{
    int rc = simk::RunInSimRoot(
        cfg,
        [&](simk::SimEnv &env) {
            body(env);
            return !::testing::Test::HasFailure();
        },
        root);
    ASSERT_NE(rc, 77) << "the private root could not be set up (see above)";
    ASSERT_EQ(rc, 0) << "the body's failures are printed above";
}
