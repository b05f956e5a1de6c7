// Test helpers: run a program as a child with a given standard input and
// collect its exit status and output (through the appliance root's fixture
// library, which the tests link); scratch folders in the build tree; loop
// devices over image files. Build products run under the emulator in the
// cross build (VANT_TEST_EMULATOR).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "approot_fixture.h"

#ifndef VANT_TEST_EMULATOR
#define VANT_TEST_EMULATOR ""
#endif
#ifndef VANT_TEST_SCRATCH
#define VANT_TEST_SCRATCH "."
#endif

namespace testrun {

struct ProgramResult {
    int status = -1;  // exit code, 128+N when killed by signal N, -1 when it could not run
    std::string out;
    std::string err;
};

inline bool Emulated() { return VANT_TEST_EMULATOR[0] != '\0'; }

inline std::vector<std::string> EmulatorWords() {
    std::vector<std::string> words;
    std::istringstream in(VANT_TEST_EMULATOR);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Runs argv (searched in PATH) with input on its standard input. A build
// product (target = true) runs under the emulator in the cross build.
inline ProgramResult RunProgram(const std::vector<std::string> &args, const std::string &input = "", bool target = true,
                         const std::vector<std::string> &env = {}) {
    std::vector<std::string> full = target ? EmulatorWords() : std::vector<std::string>{};
    full.insert(full.end(), args.begin(), args.end());
    approot::Captured c = approot::RunCaptured(full, input, env);
    return ProgramResult{c.status, std::move(c.out), std::move(c.err)};
}

// A scratch folder under the build tree, removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        std::string templ = std::string(VANT_TEST_SCRATCH) + "/scratch.XXXXXX";
        if (mkdtemp(templ.data()) != nullptr) path_ = templ;
    }
    ~ScratchDir() {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

using approot::ReadFile;
using approot::WriteFile;

// A loop device over an image file, detached with the object.
class LoopDevice {
public:
    explicit LoopDevice(const std::string &image) {
        ProgramResult r = RunProgram({"losetup", "--find", "--show", image}, "", false);
        if (r.status == 0 && !r.out.empty()) {
            path_ = r.out.substr(0, r.out.find('\n'));
            // A loop device keeps a read-only flag that an earlier user left on it.
            RunProgram({"blockdev", "--setrw", path_}, "", false);
        } else {
            error_ = r.err;
        }
    }
    ~LoopDevice() {
        if (!path_.empty()) RunProgram({"losetup", "-d", path_}, "", false);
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
