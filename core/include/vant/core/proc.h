// Child processes: fork with a prepared child, exec and wait, how a child ended,
// popen without a shell, process-id files, liveness tests, and read/write calls
// that repeat an interrupted call. Programs are always run with execv on a full
// path.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

// What VLIBCProcFork and VLIBCProcExecl do in the child.
enum ProcForkFlags : int {
    PROC_FORK_NULL_STDIO = 0x01,   // standard input, output and error on /dev/null
    PROC_FORK_CLOSE_LOCKS = 0x02,  // close the thread's named lock files
    PROC_FORK_CLOSE_FDS = 0x04,    // close descriptors 3 and up (and the lock files)
    PROC_FORK_CLEAN_ENV = 0x08,    // empty environment but for PATH
    PROC_FORK_CHDIR_ROOT = 0x10,   // working directory /
    PROC_FORK_NEW_SESSION = 0x20,  // setsid
    PROC_FORK_DAEMON = 0x40,       // double fork; the grandchild carries on
    PROC_FORK_RESET_NICE = 0x80,   // scheduling priority 0
    PROC_EXEC_AS_OWNER = 0x100,    // VLIBCProcExecl only: run as the executable's owner
};

// The usual word for running a tool: nice 0, new session, /, clean
// environment, lock files closed, /dev/null streams.
constexpr int PROC_FORK_TOOL_FLAGS = PROC_FORK_RESET_NICE | PROC_FORK_NEW_SESSION | PROC_FORK_CHDIR_ROOT |
                                     PROC_FORK_CLEAN_ENV | PROC_FORK_CLOSE_LOCKS | PROC_FORK_NULL_STDIO;

// One stream opened by the popen functions; a process-wide list, newest first.
struct PopenChild {
    FILE *stream;  // the caller's end of the pipe
    int32_t pid;   // the child's process id
    PopenChild *next;
};

// Parent: the child's pid (with PROC_FORK_DAEMON: 1 when the intermediate
// child ended well, -1 otherwise); child: 0; -1 when fork fails (0x9700).
pid_t VLIBCProcFork(int flags);
// Runs path with the arguments (ended by a null pointer) and waits: the exit
// status 0..255, or -1 (0x2A00). A program that cannot be run gives 255.
int VLIBCProcExecl(const char *path, int flags, ...);
// VLIBCProcExecl with PROC_FORK_TOOL_FLAGS and up to four arguments; the list
// ends at the first null.
int VLIBCProcExec(const char *path, const char *arg1 = nullptr, const char *arg2 = nullptr, const char *arg3 = nullptr,
                  const char *arg4 = nullptr);
// argv[0] is the program name. wait != 0: the exit status, or -1; wait == 0:
// 0 once the detached child has started, -1 otherwise.
int VLIBCProcExecv(const char *path, char *const argv[], int wait);
// Fork whose child has /dev/null as standard streams.
pid_t VLIBCProcForkCloseIO();

// How a child ended, read from its wait status (waitpid's, VLIBCProcPclose's
// or system()'s result).
struct ProcEnd {
    int code;    // the exit status 0..255 when the child exited, else -1
    int signal;  // the number of the signal that ended it, else 0
    // As a shell reports a command: the exit status, 128 + N when signal N
    // ended it, else -1.
    int ShellCode() const { return signal != 0 ? 128 + signal : code; }
};
// -1 (no child was run or waited for), and a stopped or continued child, give
// {-1, 0}.
ProcEnd VLIBCProcEnd(int status);
// waitpid repeated while a signal interrupts it: its result (the pid, 0 for
// WNOHANG and a child still running, or -1 with errno as waitpid left it).
pid_t VLIBCProcWaitPid(pid_t pid, int *status, int options);

// mode: exactly one of r and w; e keeps the caller's end close-on-exec; p runs
// the program as its owner; B (with r) stdout and stderr into the pipe, E (with
// r) only stderr. A stream, or null.
FILE *VLIBCProcPopenV(const char *path, const char *mode, char *const argv[]);
FILE *VLIBCProcPopen(const char *path, const char *mode, ...);
// The child's raw wait status, 0 when it was already reaped, or -1.
int VLIBCProcPclose(FILE *stream);

// Process-id files hold a decimal pid and a newline.
int VLIBCProcReadPidFile(const char *path);
int VLIBCProcSignalByPidFile(const char *path, int signal_number);
int VLIBCProcAliveByPidFile(const char *path);
int VLIBCProcAlive(pid_t pid);

// As read, write and fgets, repeating a call interrupted by a signal up to
// three tries; errno is left as it was before the call.
ssize_t VLIBCProcRead(int fd, void *buffer, size_t count);
ssize_t VLIBCProcWrite(int fd, const void *buffer, size_t count);
// Writes all count bytes through VLIBCProcWrite, continuing after a short write: 0, or -1 when a
// write fails or writes nothing. Nothing to write (count 0) is 0.
int VLIBCProcWriteAll(int fd, const void *buffer, size_t count);
char *VLIBCProcFgets(char *buffer, int size, FILE *stream);

// Internal: the spin lock of the popen list and its fork-child registration.
void VLIBIProcPopenLock();
void VLIBIProcPopenUnlock();
void VLIBIProcPopenInit();
