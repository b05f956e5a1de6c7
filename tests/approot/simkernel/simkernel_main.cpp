// simkernel: boots the simulated appliance kernel, runs one program under its supervisor and
// writes the journal of the requests it answered. Meant to run inside the appliance root.
//
//   simkernel [options] -- program [arguments...]
//
// Exit status: the program's (128 + signal when killed); 125 when the kernel cannot be set up,
// and at once, before anything is touched, when it is started under another simulated kernel.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "sim_kernel.h"

namespace {

const char kUsage[] =
    "usage: simkernel [options] -- program [arguments...]\n"
    "  --image PATH       flash image (default /tmp/flash.img; built from the layout when absent)\n"
    "  --build            build the image from the layout even when it exists\n"
    "  --layout FILE      partition table (default: the appliance's six partitions, 4 MiB, 64 KiB blocks)\n"
    "  --dev DIR          where mtdN and vantbios are created (default /dev)\n"
    "  --journal PATH     append the journal of answered requests here (when PATH holds an earlier\n"
    "                     run's, this run's part opens with \"#### simkernel run: PROGRAM ...\")\n"
    "  --locked           every partition starts locked\n"
    "  --sys405 ERRNO     answer of system call 405: 0, or an errno number (default 38)\n"
    "  --fault REQ:DEV:NTH:ERRNO[:TIMES]   DEV is mtdN, vantbios, folder, file or any (FORK:any:N:11: the Nth "
    "process creation fails; FSYNC:folder:1:5: the first fsync of a folder fails)\n"
    "  --shortread mtdN:BYTES              a read of mtdN hands back at most BYTES\n"
    "  --fifo-at-open PATH                 the first open of PATH finds a FIFO swapped in\n"
    "  --trap-files       journal renames, unlinks, rmdirs and mkdirs (done by the kernel: a cut right\n"
    "                     after one finds it done; RENAME:any:N:ERRNO faults them)\n"
    "  --readback mtdN:NTH:OFFSET           flip a byte on the nth read-only open\n"
    "  --time HH:MM:SS    time answered by the board clock\n"
    "  --erasesize mtdN:BYTES              MEMGETINFO of mtdN answers this erase size\n"
    "  --cut K[:S]        power cut: SIGKILL the program's process group right after the\n"
    "                     K-th journaled request (with S: inside it, after its S-th part)\n"
    "  --cuts PATH        append every place a cut can land in this run (K:1 .. K:parts, K), one a line\n"
    "                     (opened by the same line as the journal's part)\n"
    "  --reboot           a power cycle: unmount what is mounted below /tmp, then empty /tmp (but the\n"
    "                     image and the journal; never through a mount) before booting\n"
    "It refuses to start (125) under another simulated kernel, e.g. in a shell that one booted.\n";

int Device(const std::string &s)
{
    if (s == "any") {
        return simk::kAnyDevice;
    }
    if (s == "vantbios") {
        return simk::kBiosDevice;
    }
    if (s == "folder") {
        return simk::kFolderDevice;
    }
    if (s == "file") {
        return simk::kFileDevice;
    }
    if (s.rfind("mtd", 0) == 0) {
        return std::atoi(s.c_str() + 3);
    }
    return -2;
}

std::vector<std::string> Split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, sep)) {
        out.push_back(item);
    }
    return out;
}

// Layout file: "flashsize N", "erasesize N", "fis INDEX" and "part NAME OFFSET SIZE DATALEN [SEED]"
// lines (numbers in C notation); a NAME with blanks is written with '_' for each blank.
bool ReadLayout(const std::string &path, simk::FlashLayout *l)
{
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    l->parts.clear();
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key;
        if (!(ls >> key) || key[0] == '#') {
            continue;
        }
        std::string a, b, c, d, e;
        ls >> a >> b >> c >> d >> e;
        auto num = [](const std::string &s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 0)); };
        if (key == "flashsize") {
            l->flash_size = num(a);
        } else if (key == "erasesize") {
            l->erase_size = num(a);
        } else if (key == "fis") {
            l->fis_index = num(a);
        } else if (key == "part") {
            for (char &ch : a) {
                ch = ch == '_' ? ' ' : ch;
            }
            simk::PartitionSpec p{a, num(b), num(c), num(d), !e.empty(), static_cast<uint8_t>(num(e))};
            l->parts.push_back(p);
        } else {
            return false;
        }
    }
    return !l->parts.empty();
}

// The mount points below /tmp in /proc/self/mountinfo (field 5, octal escapes decoded),
// deepest first, so that a mount is unmounted before the one it sits on.
std::vector<std::string> MountsBelowTmp()
{
    std::vector<std::string> points;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string id, parent, devno, root, point;
        if (!(ls >> id >> parent >> devno >> root >> point)) {
            continue;
        }
        std::string decoded;
        for (size_t k = 0; k < point.size(); ++k) {
            if (point[k] == '\\' && k + 3 < point.size()) {
                decoded += static_cast<char>(std::strtol(point.substr(k + 1, 3).c_str(), nullptr, 8));
                k += 3;
            } else {
                decoded += point[k];
            }
        }
        if (decoded.rfind("/tmp/", 0) == 0) {
            points.push_back(decoded);
        }
    }
    std::stable_sort(points.begin(), points.end(), [](const std::string &a, const std::string &b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    return points;
}

// Removes what the folder dir holds, but the kept paths (and the folders on their way) and
// whatever lies on another file system than dev: a mount still standing there is never
// emptied through.
void EmptyFolder(const std::string &dir, dev_t dev, const std::vector<std::string> &keep)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    std::vector<std::string> names;
    while (const dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    for (const std::string &name : names) {
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || st.st_dev != dev) {
            continue;
        }
        bool kept = false, on_the_way = false;
        for (const std::string &k : keep) {
            kept = kept || k == path;
            on_the_way = on_the_way || k.rfind(path + "/", 0) == 0;
        }
        if (kept) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            EmptyFolder(path, dev, keep);
            if (!on_the_way) {
                rmdir(path.c_str());
            }
        } else {
            unlink(path.c_str());
        }
    }
}

// A power cycle: what a power cut left mounted below /tmp is unmounted, as the reboot does,
// then /tmp (a RAM disk on the appliance) is emptied; the image and the journal stay. A mount
// that cannot be unmounted (busy) is named on stderr and left alone.
void EmptyTmp(const std::vector<std::string> &keep)
{
    // The folder this program itself lies in (the build folder, bound into the appliance root,
    // under /tmp when the repository is): the kernel's own files are no part of the appliance.
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    for (const std::string &point : MountsBelowTmp()) {
        if (!exe.empty() && exe.rfind(point + "/", 0) == 0) {
            continue;
        }
        if (umount2(point.c_str(), 0) != 0 && errno != EINVAL && errno != ENOENT) {
            fprintf(stderr, "simkernel: %s stays mounted: %s\n", point.c_str(), strerror(errno));
        }
    }
    struct stat tmp {};
    if (stat("/tmp", &tmp) == 0) {
        EmptyFolder("/tmp", tmp.st_dev, keep);
    }
}

// Makes pgid the foreground group of the terminal on stdin. A caller outside the foreground
// group would be stopped by SIGTTOU for asking, so it is blocked meanwhile.
void GiveTerminal(pid_t pgid)
{
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(STDIN_FILENO, pgid);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// A journal or cut list is appended to, run after run: when it already holds lines, this run's
// part opens with "#### simkernel run: PROGRAM ARGUMENTS", after which its lines count from 1
// again (the K of --cut). A file's first run has no such line, so its line numbers are its K.
void AppendRun(const std::string &path, char **program, const std::string &text)
{
    struct stat st {};
    const bool earlier = stat(path.c_str(), &st) == 0 && st.st_size > 0;
    std::ofstream out(path, std::ios::app);
    if (earlier) {
        out << "#### simkernel run:";
        for (char **a = program; *a != nullptr; ++a) {
            out << " " << *a;
        }
        out << "\n";
    }
    out << text;
}

}  // namespace

int main(int argc, char **argv)
{
    simk::Config cfg;
    cfg.layout = simk::DefaultLayout();
    cfg.image = "/tmp/flash.img";
    std::string dev = "/dev", journal, cuts;
    bool build = false, reboot = false;
    uint64_t cut = 0;
    unsigned cut_inside = 0;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fprintf(stderr, "simkernel: %s needs a value\n%s", a.c_str(), kUsage);
                exit(125);
            }
            return argv[++i];
        };
        if (a == "--") {
            ++i;
            break;
        } else if (a == "--image") {
            cfg.image = value();
        } else if (a == "--build") {
            build = true;
        } else if (a == "--layout") {
            if (!ReadLayout(value(), &cfg.layout)) {
                fprintf(stderr, "simkernel: bad layout file\n");
                return 125;
            }
        } else if (a == "--dev") {
            dev = value();
        } else if (a == "--journal") {
            journal = value();
        } else if (a == "--erasesize") {
            std::vector<std::string> f = Split(value(), ':');
            if (f.size() != 2 || Device(f[0]) < 0) {
                fprintf(stderr, "simkernel: bad erase size\n%s", kUsage);
                return 125;
            }
            cfg.reported_erase_size[Device(f[0])] = static_cast<uint32_t>(std::strtoul(f[1].c_str(), nullptr, 0));
        } else if (a == "--cut") {
            const std::vector<std::string> f = Split(value(), ':');
            if (f.empty() || f.size() > 2) {
                fprintf(stderr, "simkernel: bad cut\n%s", kUsage);
                return 125;
            }
            cut = std::strtoull(f[0].c_str(), nullptr, 0);
            cut_inside = f.size() == 2 ? static_cast<unsigned>(std::strtoul(f[1].c_str(), nullptr, 0)) : 0;
        } else if (a == "--cuts") {
            cuts = value();
        } else if (a == "--reboot") {
            reboot = true;
        } else if (a == "--locked") {
            cfg.all_locked = true;
        } else if (a == "--sys405") {
            cfg.sys405 = -std::atoi(value().c_str());
        } else if (a == "--fault") {
            std::vector<std::string> f = Split(value(), ':');
            if (f.size() < 4 || Device(f[1]) < -1) {
                fprintf(stderr, "simkernel: bad fault\n%s", kUsage);
                return 125;
            }
            cfg.faults.push_back({f[0], Device(f[1]), static_cast<unsigned>(std::atoi(f[2].c_str())),
                                  std::atoi(f[3].c_str()),
                                  f.size() > 4 ? static_cast<unsigned>(std::atoi(f[4].c_str())) : 1u});
            if (f[0] == "FORK")
                cfg.trap_forks = true;  // process creations are trapped only when asked
            if (f[0] == "RENAME" || f[0] == "UNLINK" || f[0] == "RMDIR" || f[0] == "MKDIR")
                cfg.trap_files = true;  // so are the file-system steps
        } else if (a == "--readback") {
            std::vector<std::string> f = Split(value(), ':');
            if (f.size() != 3 || Device(f[0]) < 0) {
                fprintf(stderr, "simkernel: bad read-back fault\n%s", kUsage);
                return 125;
            }
            cfg.readbacks.push_back({Device(f[0]), static_cast<unsigned>(std::atoi(f[1].c_str())),
                                     static_cast<uint32_t>(std::strtoul(f[2].c_str(), nullptr, 0))});
        } else if (a == "--shortread") {
            std::vector<std::string> f = Split(value(), ':');
            if (f.size() != 2 || Device(f[0]) < 0 || Device(f[0]) >= simk::kBiosDevice) {
                fprintf(stderr, "simkernel: bad short read\n%s", kUsage);
                return 125;
            }
            cfg.short_reads[Device(f[0])] = static_cast<uint32_t>(std::strtoul(f[1].c_str(), nullptr, 0));
        } else if (a == "--trap-files") {
            cfg.trap_files = true;
        } else if (a == "--fifo-at-open") {
            cfg.fifo_at_open.push_back(value());
        } else if (a == "--time") {
            std::vector<std::string> f = Split(value(), ':');
            if (f.size() != 3) {
                fprintf(stderr, "simkernel: bad time\n");
                return 125;
            }
            cfg.time = {static_cast<uint8_t>(std::atoi(f[2].c_str())), static_cast<uint8_t>(std::atoi(f[1].c_str())),
                        static_cast<uint8_t>(std::atoi(f[0].c_str()))};
        } else {
            fprintf(stderr, "simkernel: unknown option %s\n%s", a.c_str(), kUsage);
            return 125;
        }
    }
    if (i >= argc) {
        fputs(kUsage, stderr);
        return 125;
    }
    // Under another simulated kernel (started from a shell it booted) the filter could not be
    // installed: refuse before the nodes in dev, the image or /tmp are touched, since the running
    // box's are the same ones.
    if (const int refusal = simk::ListenerRefusal(); refusal != 0) {
        if (refusal == EBUSY) {
            fprintf(stderr,
                    "simkernel: this process already runs on a simulated kernel (a shell that simkernel booted); "
                    "one cannot run under another: leave that shell (exit: power off) and start simkernel "
                    "from the appliance shell. Nothing was changed.\n");
        } else {
            fprintf(stderr, "simkernel: cannot install the supervisor's filter here: %s. Nothing was changed.\n",
                    strerror(refusal));
        }
        return 125;
    }
    if (reboot) {
        EmptyTmp({cfg.image, journal, cuts, dev});
    }
    std::string err;
    struct stat st;
    if ((build || stat(cfg.image.c_str(), &st) != 0) && !simk::BuildFlashImage(cfg.image, cfg.layout, &err)) {
        fprintf(stderr, "simkernel: %s\n", err.c_str());
        return 125;
    }
    simk::SimKernel kernel(cfg);
    if (!kernel.Start(&err) || !kernel.Populate(dev, &err)) {
        fprintf(stderr, "simkernel: %s\n", err.c_str());
        return 125;
    }
    if (!kernel.BootNote().empty()) {
        fprintf(stderr, "simkernel: %s\n", kernel.BootNote().c_str());
    }
    int sp[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) {
        perror("simkernel: socketpair");
        return 125;
    }
    const simk::Traps traps = kernel.FilterTraps();
    // The program runs in a process group of its own, so when the terminal on stdin is ours
    // its group gets the terminal: an interactive shell would else be stopped (SIGTTIN) at its
    // first read. The group we had gets it back afterwards; one in a parent PID namespace
    // (0 here) cannot be named, the appliance-root launcher takes it back there.
    const bool terminal = isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
    const pid_t foreground = terminal ? tcgetpgrp(STDIN_FILENO) : 0;
    pid_t child = fork();
    if (child < 0) {
        perror("simkernel: fork");
        return 125;
    }
    if (child == 0) {
        // A process group of its own: the power cut kills the program and every child it started.
        setpgid(0, 0);
        if (terminal) {
            GiveTerminal(getpid());
        }
        close(sp[0]);
        int listener = simk::InstallFilter(traps);
        if (listener < 0 || !simk::SendFd(sp[1], listener)) {
            perror("simkernel: seccomp filter");
            _exit(125);
        }
        close(listener);
        close(sp[1]);
        execvp(argv[i], argv + i);
        fprintf(stderr, "simkernel: cannot run %s: %s\n", argv[i], strerror(errno));
        _exit(127);
    }
    setpgid(child, child);
    if (terminal) {
        GiveTerminal(child);  // as the child does: whichever runs first
    }
    kernel.SetCut(cut, child, cut_inside);
    close(sp[1]);
    int listener = simk::ReceiveFd(sp[0]);
    close(sp[0]);
    if (listener >= 0) {
        kernel.Serve(listener);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (terminal && foreground > 0) {
        GiveTerminal(foreground);
    }
    kernel.Stop();
    if (!journal.empty()) {
        AppendRun(journal, argv + i, kernel.JournalText());
    }
    if (!cuts.empty()) {
        std::string text;
        for (const simk::CutPoint &c : kernel.CutPoints()) {
            text += c.Text() + "\n";
        }
        AppendRun(cuts, argv + i, text);
    }
    for (size_t d = 0; d < kernel.DeviceCount(); ++d) {
        unlink((dev + "/mtd" + std::to_string(d)).c_str());
    }
    unlink((dev + "/vantbios").c_str());
    if (listener < 0) {
        return 125;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
