// Test helpers: run a program as a child with a given standard input and
// collect its exit status and output; scratch folders in the build tree; loop
// devices over image files. Build products run under the emulator in the
// cross build (VANT_TEST_EMULATOR).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
    ProgramResult result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (const auto &e : env) putenv(strdup(e.c_str()));
        std::vector<char *> argv;
        for (auto &a : full) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty()) {
        const ssize_t ignored = write(in_pipe[1], input.data(), input.size());  // small inputs only
        (void)ignored;
    }
    close(in_pipe[1]);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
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

inline bool WriteFile(const std::string &path, const std::string &content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    return static_cast<bool>(f.flush());
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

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
