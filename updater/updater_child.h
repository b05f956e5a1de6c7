// The updater's one way to start a child: programs with an argument vector
// through the core's process functions, and shell command lines (only where
// the step is defined by one) through system(), every argument quoted, built
// in a fixed-buffer line. Also the mount and unmount of the system partition,
// which are such lines.
#pragma once

#include <cstddef>
#include <string>

#include "vant/core/proc.h"

// Mount point of the system partition.
inline constexpr const char *UPDT_ROOT_MOUNT = "/tmpRoot";

// Room for a shell line that names patch or volume paths, and for the short
// lines of the mount, unmount and folder commands.
inline constexpr size_t UPDT_SHELL_LINE_SIZE = 4096;
inline constexpr size_t UPDT_SHORT_SHELL_LINE_SIZE = 1024;

// The child flags of a tool (PROC_FORK_TOOL_FLAGS), and the same with the
// caller's working directory kept, for relative names.
inline constexpr int UPDT_FORK_TOOL = PROC_FORK_TOOL_FLAGS;
inline constexpr int UPDT_FORK_TOOL_IN_CWD = PROC_FORK_TOOL_FLAGS & ~PROC_FORK_CHDIR_ROOT;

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

// Runs a shell command line through system(): the exit status 0..255; 255 when
// no shell could be run or the line is limit bytes or longer (logged, not run);
// 128 + N when the shell was killed by signal N.
int UPDTShellStatus(const std::string &command, size_t limit);

// Runs a shell command line; 0 when it ran and exited with 0, else -1 (also
// when the shell was killed by a signal), logged with the command.
int UPDTExecute(const char *command);

// text quoted for the shell: '...' with each embedded quote as '\''.
std::string UPDTShellQuote(const std::string &text);
// Appends text quoted for the shell to buffer (NUL-terminated, size bytes).
// 0, or -1 when it does not fit (buffer unchanged).
int UPDTShellQuoteAppend(char *buffer, size_t size, const char *text);

// Unmounts dir ("/bin/umount -R", "-f" in installer mode); the exit status.
int UPDTUmount(const char *dir);
// Makes sure device is mounted at /tmpRoot; 0 or the failing command's exit status.
int UPDTMountRootPartition(const char *device);

// A command line or path in a fixed buffer. Every piece must fit: a text that
// does not fit marks the line as failed, never cut.
class UpdtLine {
  public:
    UpdtLine() { buf_[0] = '\0'; }
    UpdtLine &Text(const char *text);    // appended as it is
    UpdtLine &Quoted(const char *text);  // appended quoted for the shell
    UpdtLine &Name(const char *name);    // a partition name: up to its first NUL within 16 bytes
    bool ok() const { return ok_; }
    const char *c_str() const { return buf_; }

  private:
    char buf_[256];
    bool ok_ = true;
};
