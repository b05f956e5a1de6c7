// The updater's one way to start a child: programs with an argument vector
// through the core's process functions (UPDTRun), and shell command lines
// (only where the step is defined by one) through system() (UPDTShellRun),
// every argument quoted, built in one line builder (UpdtLine). Also the mount
// and unmount of the system partition, which are such lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vant/core/proc.h"

// Mount point of the system partition.
inline constexpr const char *UPDT_ROOT_MOUNT = "/tmpRoot";

// Room for a shell line that names patch or volume paths, and for the short
// lines of the mount, unmount and folder commands.
inline constexpr size_t UPDT_SHELL_LINE_SIZE = 4096;
inline constexpr size_t UPDT_SHORT_SHELL_LINE_SIZE = 1024;
// Room for a path or a flash step's command line.
inline constexpr size_t UPDT_LINE_SIZE = 256;
// No limit of the line's own: the paths in it bound it.
inline constexpr size_t UPDT_UNLIMITED_LINE = static_cast<size_t>(-1);

// The child flags of a tool (PROC_FORK_TOOL_FLAGS), and the same with the
// caller's working directory kept, for relative names.
inline constexpr int UPDT_FORK_TOOL = PROC_FORK_TOOL_FLAGS;
inline constexpr int UPDT_FORK_TOOL_IN_CWD = PROC_FORK_TOOL_FLAGS & ~PROC_FORK_CHDIR_ROOT;

// A command line or path, shorter than its limit in bytes (a path or a flash
// step's command by default). A piece that is null or makes the line reach its
// limit marks the line as failed: it is never cut, never run, and its text
// stays whole for a log.
class UpdtLine {
  public:
    explicit UpdtLine(size_t limit = UPDT_LINE_SIZE) : limit_(limit) {}
    UpdtLine &Text(const char *text);  // appended as it is
    UpdtLine &Text(const std::string &text);
    // Appended quoted for the shell: '...', each embedded quote as '\''.
    UpdtLine &Quoted(const char *text);
    UpdtLine &Quoted(const std::string &text);
    UpdtLine &Name(const char *name);  // a partition name: up to its first NUL within 16 bytes
    bool ok() const { return ok_ && text_.size() < limit_; }
    const char *c_str() const { return text_.c_str(); }
    const std::string &str() const { return text_; }

  private:
    UpdtLine &Append(std::string_view piece, bool quoted);

    std::string text_;
    size_t limit_;
    bool ok_ = true;
};

// Runs the program at path (a full path) with the arguments and waits: its exit
// status 0..255, or -1 when it could not be run or waited for, or ended by a
// signal (the core's error state tells which).
template <typename... Args> int UPDTRun(int flags, const char *path, Args... args)
{
    return VLIBCProcExecl(path, flags, static_cast<const char *>(args)..., static_cast<const char *>(nullptr));
}

// Removes path with everything under it ("/bin/rm -rf"); a failure is logged
// with rm's exit status, or the core's error state when rm could not be run.
void UPDTRemoveTree(const std::string &path);

// Runs a shell line through system() when it fits (line.ok()): system()'s
// result, a wait status to read with VLIBCProcEnd, or -1 when no shell could be
// run (errno tells why) or the line does not fit (it is not run).
int UPDTShellRun(const UpdtLine &line);

// Runs a shell line: the exit status 0..255; 255 when no shell could be run or
// the line does not fit (logged, not run); 128 + N when the shell was killed
// by signal N.
int UPDTShellStatus(const UpdtLine &line);

// Runs a shell command line; 0 when it ran and exited with 0, else -1 (also
// when the shell was killed by a signal), logged with the command.
int UPDTExecute(const char *command);

// text quoted for the shell, as UpdtLine::Quoted writes it.
std::string UPDTShellQuote(const std::string &text);

// Unmounts dir ("/bin/umount -R", "-f" in installer mode); the exit status.
int UPDTUmount(const char *dir);
// Makes sure device is mounted at /tmpRoot; 0 or the failing command's exit status.
int UPDTMountRootPartition(const char *device);
