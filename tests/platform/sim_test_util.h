// Device-level tests: a body on the simulated kernel, inside the test's appliance root.
#pragma once

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sim_run.h"
#include "vant_test/emulated.h"

// Under qemu-arm the emulator answers unknown device requests and system calls itself, and
// cannot run the seccomp supervisor: the reason a case on the simulated kernel skips there.
inline constexpr const char *kNeedsSimKernel =
    "needs the simulated appliance kernel (seccomp supervisor, loop devices, namespaces), which qemu-arm cannot host";

inline simk::Config DefaultSimConfig()
{
    simk::Config c;
    c.layout = simk::DefaultLayout();
    return c;
}

// The default flash with every erase block locked: a path that erases or writes without
// unlocking first fails.
inline simk::Config LockedSimConfig()
{
    simk::Config c = DefaultSimConfig();
    c.all_locked = true;
    return c;
}

// Files written into the root before the body runs, and how the body runs.
struct SimFiles {
    struct File {
        std::string path, content;
    };
    std::vector<File> files;
    simk::RunOptions run;
};

// /etc.defaults/vantinfo.conf holding one yes/no key, e.g. supportraid="yes".
inline SimFiles VantInfoFlag(const std::string &key, bool yes)
{
    SimFiles root;
    root.files.push_back({"/etc.defaults/vantinfo.conf", key + (yes ? "=\"yes\"\n" : "=\"no\"\n")});
    return root;
}

// Runs body in a child under the simulated kernel; its expectation failures fail this test.
inline void RunSim(const simk::Config &cfg, const std::function<void(simk::SimEnv &)> &body, const SimFiles &root = {})
{
    for (const auto &f : root.files) {
        std::ofstream out(f.path, std::ios::trunc);
        out << f.content;
        ASSERT_TRUE(out.flush()) << "could not write " << f.path;
    }
    int rc = simk::RunUnderSimKernel(
        cfg,
        [&](simk::SimEnv &env) {
            body(env);
            return !::testing::Test::HasFailure();
        },
        root.run);
    ASSERT_NE(rc, 77) << "the simulated kernel could not be set up (see above)";
    ASSERT_EQ(rc, 0) << "the body's failures are printed above";
}
