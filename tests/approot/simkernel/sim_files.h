// The file-system steps of a caller under the filter (rename, unlink, rmdir, mkdir), done by the
// supervisor on the caller's behalf: so that the step has taken effect when the kernel journals
// it, and a power cut right after it finds it done. Paths are resolved as the caller's own call
// would resolve them (its root, working directory or directory descriptor), and the step is
// done with the caller's file-system credentials and umask.
#pragma once

#include <string>
#include <sys/types.h>

namespace simk {

// One path argument as the caller passed it: relative to dirfd (AT_FDCWD: the working
// directory) unless absolute.
struct CallerPath {
    int dirfd;
    std::string path;
};

// What a file-system step does.
enum class FileStep { kRename, kUnlink, kRmdir, kMkdir };

// The caller pid's view of the paths and the step done for it.
class CallerFiles {
  public:
    // Opens the folders the paths are relative to; false when one cannot be opened (a bad or
    // closed descriptor, one that is no folder): the real kernel then answers the call.
    bool Open(pid_t pid, const CallerPath *paths, size_t count);
    ~CallerFiles();
    CallerFiles() = default;
    CallerFiles(const CallerFiles &) = delete;
    CallerFiles &operator=(const CallerFiles &) = delete;

    // The absolute path of argument i as the caller names it (lexically normal).
    std::string Absolute(size_t i) const { return absolute_[i]; }
    // Does the step (rename: argument 0 to 1 with flags; mkdir with mode): 0 or -errno.
    int Do(FileStep step, unsigned flags, mode_t mode);

  private:
    pid_t pid_ = 0;
    size_t count_ = 0;
    int dirs_[2] = {-1, -1};  // O_PATH folders of the relative paths (-1 for an absolute one)
    std::string paths_[2];
    std::string absolute_[2];
};

}  // namespace simk
