/*
 * Performs a traced caller's rename, unlink, rmdir or mkdir from the supervisor. `Open` resolves
 * each path argument: absolute paths are only normalized, while relative ones get an O_PATH
 * descriptor on the caller's working directory or dirfd through /proc. `Do` then reads both
 * processes' credentials from /proc status. When root, filesystem ids and the effective mkdir mode
 * agree, it runs the step directly on those descriptors. Otherwise a forked child takes on the
 * caller's root, groups, ids and umask, and hands the errno back as its exit status. `Open` must
 * run before `Do`; the destructor closes the descriptors.
 */
#include "sim_files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace simk {

namespace {

// The credentials and umask a caller's file-system calls are made with (/proc/<pid>/status).
struct Credentials {
    uid_t fsuid = 0;
    gid_t fsgid = 0;
    std::vector<gid_t> groups;
    // These defaults apply only to lines missing from the status file, and `ReadCredentials` still
    // fails without the Uid and Gid lines.
    mode_t umask = 022;
};

bool ReadCredentials(const std::string &status_path, Credentials *c)
{
    const int fd = open(status_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::string text;
    char buf[4096];
    // The whole file is read before parsing so that lines split across reads stay whole.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    std::istringstream in(text);
    bool uid = false, gid = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        unsigned long r, e, s, fs;
        // The four numbers are real, effective, saved and filesystem ids; only the fourth governs
        // file access.
        if (key == "Uid:" && words >> r >> e >> s >> fs) {
            c->fsuid = static_cast<uid_t>(fs);
            uid = true;
        } else if (key == "Gid:" && words >> r >> e >> s >> fs) {
            c->fsgid = static_cast<gid_t>(fs);
            gid = true;
        } else if (key == "Groups:") {
            for (unsigned long g; words >> g;) {
                c->groups.push_back(static_cast<gid_t>(g));
            }
        } else if (key == "Umask:") {
            std::string octal;
            words >> octal;
            // The umask is written in octal, so "0022" becomes 18.
            c->umask = static_cast<mode_t>(strtoul(octal.c_str(), nullptr, 8));
        }
    }
    // A missing Uid or Gid line makes `Do` answer -ESRCH.
    return uid && gid;
}

bool SameFile(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    // Device and inode are compared, so /proc/<pid>/root matches "/" whenever both are the same
    // directory, however they are spelled.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string Link(const std::string &path)
{
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    // readlink adds no terminator, so the returned length bounds the string. On failure "?" stands
    // in, and the absolute path then begins "?/".
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
}

std::string Normal(const std::string &path)
{
    std::string s = std::filesystem::path(path).lexically_normal().string();
    // lexically_normal keeps a trailing slash ("/tmp/x/" stays so); the loop cuts it to "/tmp/x"
    // but leaves a bare "/".
    while (s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    return s;
}

}  // namespace

bool CallerFiles::Open(pid_t pid, const CallerPath *paths, size_t count)
{
    pid_ = pid;
    count_ = count;
    const std::string proc = "/proc/" + std::to_string(pid);
    for (size_t i = 0; i < count; ++i) {
        paths_[i] = paths[i].path;
        // An absolute path leaves `dirs_[i]` at -1, so `Step` resolves it against the root of
        // whichever process runs it.
        if (!paths[i].path.empty() && paths[i].path[0] == '/') {
            absolute_[i] = Normal(paths[i].path);
            continue;
        }
        const std::string dir =
            paths[i].dirfd == AT_FDCWD ? proc + "/cwd" : proc + "/fd/" + std::to_string(paths[i].dirfd);
        // Opening through the caller's link fails for a closed descriptor or one that is not a
        // folder. Descriptors opened earlier are still closed by the destructor.
        dirs_[i] = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirs_[i] < 0) {
            return false;
        }
        // `absolute_` serves only the journal record; the step itself uses `dirs_` and the path as
        // given.
        absolute_[i] = Normal(Link(dir) + "/" + paths[i].path);
    }
    return true;
}

CallerFiles::~CallerFiles()
{
    for (int fd : dirs_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

namespace {

int Step(FileStep step, const int *dirs, const std::string *paths, unsigned flags, mode_t mode)
{
    // AT_FDCWD lets absolute paths ignore the descriptor.
    const auto dir = [&](size_t i) { return dirs[i] >= 0 ? dirs[i] : AT_FDCWD; };
    int rc = -1;
    switch (step) {
    case FileStep::kRename: rc = renameat2(dir(0), paths[0].c_str(), dir(1), paths[1].c_str(), flags); break;
    case FileStep::kUnlink: rc = unlinkat(dir(0), paths[0].c_str(), 0); break;
    case FileStep::kRmdir: rc = unlinkat(dir(0), paths[0].c_str(), AT_REMOVEDIR); break;
    case FileStep::kMkdir: rc = mkdirat(dir(0), paths[0].c_str(), mode); break;
    }
    // errno is read right after the call, before anything else can change it.
    return rc == 0 ? 0 : -errno;
}

}  // namespace

int CallerFiles::Do(FileStep step, unsigned flags, mode_t mode)
{
    const std::string proc = "/proc/" + std::to_string(pid_);
    Credentials caller, self;
    if (!ReadCredentials(proc + "/status", &caller) || !ReadCredentials("/proc/self/status", &self)) {
        return -ESRCH;
    }
    // The caller's call as this process makes it: the same root (absolute paths), the same
    // owner of what it creates, the same permission checks, the same mode of a new folder.
    const bool same_root = SameFile(proc + "/root", "/");
    // Mkdir here would apply this process's umask. If that umask clears a bit the mode asks for
    // and the caller's keeps, the result would differ. For example, self 022, caller 002 and mode
    // 0775 give 020, so the child is used.
    const bool same_mode = step != FileStep::kMkdir || (self.umask & ~caller.umask & mode & 07777) == 0;
    if (same_root && caller.fsuid == self.fsuid && caller.fsgid == self.fsgid && same_mode) {
        // The mode is pre-masked with the caller's umask; by `same_mode`, this process's umask
        // removes nothing more.
        const mode_t m = step == FileStep::kMkdir ? mode & ~caller.umask & 07777 : mode;
        return Step(step, dirs_, paths_, flags, m);
    }
    // Else in a child that takes the caller's root, credentials and umask (only system calls
    // there: the supervisor may have other threads).
    const int root = open((proc + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        return -ESRCH;
    }
    const pid_t child = fork();
    if (child < 0) {
        const int e = errno;
        close(root);
        return -e;
    }
    if (child == 0) {
        // chroot must precede the id change while privilege remains, and gid must be set before
        // uid, which could not change it afterwards.
        if (fchdir(root) != 0 || chroot(".") != 0 ||
            setgroups(caller.groups.size(), caller.groups.empty() ? nullptr : caller.groups.data()) != 0 ||
            setresgid(caller.fsgid, caller.fsgid, caller.fsgid) != 0 ||
            setresuid(caller.fsuid, caller.fsuid, caller.fsuid) != 0) {
            // A setup failure surfaces in the parent as -ESRCH.
            _exit(ESRCH);
        }
        umask(caller.umask);
        // `Step` returns 0 or -errno, so the exit status carries the errno itself.
        _exit(-Step(step, dirs_, paths_, flags, mode));
    }
    close(root);
    int status = 0;
    // Waiting is retried after signal interruptions, so the child's status is not lost.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal answers -EIO.
    return WIFEXITED(status) ? -WEXITSTATUS(status) : -EIO;
}

}  // namespace simk
