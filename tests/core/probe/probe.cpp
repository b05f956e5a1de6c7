// Reports what this process received from its parent, as key=value lines in
// the file named by its first argument (its standard streams may be
// /dev/null). Run by the child-process tests to check the fork flags.
//
//   probe REPORT [EXIT_STATUS]
#include <dirent.h>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string Link(const std::string &path)
{
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
    return n < 0 ? std::string("-") : std::string(target, static_cast<size_t>(n));
}

void AddToList(std::string &list, const std::string &item)
{
    if (!list.empty()) {
        list.push_back(',');
    }
    list.append(item);
}

// Open descriptors before the report file is opened, without the one that
// lists them.
std::vector<int> OpenDescriptors()
{
    std::vector<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return fds;
    }
    while (struct dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        int fd = atoi(entry->d_name);
        if (fd != dirfd(dir)) {
            fds.push_back(fd);
        }
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        return 2;
    }
    const std::vector<int> fds = OpenDescriptors();
    std::string report;
    auto line = [&report](const std::string &key, const std::string &value) { report += key + "=" + value + "\n"; };

    std::string list;
    for (int fd : fds) {
        AddToList(list, std::to_string(fd));
        line("fd." + std::to_string(fd), Link("/proc/self/fd/" + std::to_string(fd)));
    }
    line("fds", list);
    for (int i = 2; i < argc; ++i) {
        line("arg." + std::to_string(i - 1), argv[i]);
    }
    line("argc", std::to_string(argc));

    int count = 0;
    for (char **env = environ; *env != nullptr; ++env, ++count) {
        line("env", *env);
    }
    line("env.count", std::to_string(count));

    line("pid", std::to_string(getpid()));
    line("ppid", std::to_string(getppid()));
    line("sid", std::to_string(getsid(0)));
    line("pgid", std::to_string(getpgid(0)));
    char cwd[4096];
    line("cwd", getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "-");
    errno = 0;
    line("nice", std::to_string(getpriority(PRIO_PROCESS, 0)));

    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    getresuid(&ruid, &euid, &suid);
    getresgid(&rgid, &egid, &sgid);
    line("uid", std::to_string(ruid) + "," + std::to_string(euid) + "," + std::to_string(suid));
    line("gid", std::to_string(rgid) + "," + std::to_string(egid) + "," + std::to_string(sgid));
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    int n = getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<size_t>(std::max(n, 0)));
    std::sort(groups.begin(), groups.end());
    list.clear();
    for (gid_t g : groups) {
        AddToList(list, std::to_string(g));
    }
    line("groups", list);

    // Written beside and renamed, so that a reader never sees half a report.
    const std::string partial = std::string(argv[1]) + ".part";
    FILE *out = fopen(partial.c_str(), "we");
    if (out == nullptr) {
        return 2;
    }
    fputs(report.c_str(), out);
    if (fclose(out) != 0 || rename(partial.c_str(), argv[1]) != 0) {
        return 2;
    }
    // Marks on the standard streams, for tests of where they lead.
    fputs("probe-out\n", stdout);
    fflush(stdout);
    fputs("probe-err\n", stderr);
    return argc > 2 ? atoi(argv[2]) : 0;
}
