// Test helpers: run a program as a child with a given standard input and
// collect its exit status and output (through the appliance root's fixture
// library, which the tests link); scratch folders and loop devices over image
// files, inside the appliance root. Build products run under the emulator in
// the cross build (VANT_TEST_EMULATOR).
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <sstream>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "vant_test/scratch_dir.h"

#ifndef VANT_TEST_EMULATOR
#define VANT_TEST_EMULATOR ""
#endif

namespace testrun {

struct ProgramResult {
    int status = -1;  // exit code, 128+N when killed by signal N, -1 when it could not run
    std::string out;
    std::string err;
};

inline std::vector<std::string> EmulatorWords()
{
    std::vector<std::string> words;
    std::istringstream in(VANT_TEST_EMULATOR);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Runs argv (searched in PATH) with input on its standard input. A build
// product (target = true) runs under the emulator in the cross build.
inline ProgramResult RunProgram(const std::vector<std::string> &args, const std::string &input = "", bool target = true,
                                const std::vector<std::string> &env = {})
{
    std::vector<std::string> full = target ? EmulatorWords() : std::vector<std::string>{};
    full.insert(full.end(), args.begin(), args.end());
    approot::Captured c = approot::RunCaptured(full, input, env);
    return ProgramResult{.status = c.status, .out = std::move(c.out), .err = std::move(c.err)};
}

using approot::ReadFile;
using approot::WriteFile;
using vant_test::ScratchDir;  // a scratch folder in the root's /tmp

// A loop device over an image file, detached with the object. In the appliance
// root (its /dev has /dev/loop-control, and no loop nodes until they are made):
// the first free device is named by losetup, its node made here, then bound;
// another process may take the device in between, so a few are tried.
class LoopDevice {
  public:
    explicit LoopDevice(const std::string &image)
    {
        for (int attempt = 0; attempt < 20 && path_.empty(); ++attempt) {
            ProgramResult free = RunProgram({"losetup", "--find"}, "", false);
            const std::string dev = free.out.substr(0, free.out.find('\n'));
            const std::string number = dev.rfind("/dev/loop", 0) == 0 ? dev.substr(9) : "";
            if (free.status != 0 || number.empty()) {
                error_ = "losetup --find: " + free.err;
                break;
            }
            mknod(dev.c_str(), S_IFBLK | 0600, makedev(7, static_cast<unsigned>(std::stoul(number))));
            ProgramResult r = RunProgram({"losetup", dev, image}, "", false);
            if (r.status == 0) {
                path_ = dev;
                // A loop device keeps a read-only flag that an earlier user left on it.
                RunProgram({"blockdev", "--setrw", path_}, "", false);
            } else {
                error_ = "losetup " + dev + ": " + r.err;
            }
        }
    }
    ~LoopDevice()
    {
        if (!path_.empty())
            RunProgram({"losetup", "-d", path_}, "", false);
    }
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    const std::string &error() const { return error_; }

  private:
    std::string path_;
    std::string error_;
};

}  // namespace testrun
