// popen without a shell: a program run with execv and a pipe to or from it,
// with the process-wide list of open streams and its spin lock.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "proc_internal.h"
#include "vant/core/cred.h"
#include "vant/core/error.h"
#include "vant/core/log.h"
#include "vant/core/proc.h"

namespace {

constexpr char kFile[] = "proc_popen";
// The number of exchange attempts before the spinning thread yields the processor and starts
// again.
constexpr int kSpinTries = 65536;

// The list of open popen streams, newest first, and the lock that guards it.
std::atomic<int> g_popen_lock{0};
// Nodes are malloc'd in VLIBCProcPopenV and are unlinked and freed in VLIBCProcPclose, both under
// g_popen_lock.
PopenChild *g_popen_children = nullptr;

// Registered before main so that every program of the system has it.
[[maybe_unused]] const bool g_registered = (VLIBIProcPopenInit(), true);

struct PopenMode {
    bool read = false;
    bool write = false;
    bool keep_cloexec = false;
    bool as_owner = false;
    bool stderr_to_pipe = false;  // B or E
    bool stdout_to_pipe = true;   // false with E
};

// Each letter must be one of r, w, e, p, B or E, and exactly one of r and w must appear. "rB"
// passes, while "rw" and an empty mode fail.
bool ParseMode(const char *text, PopenMode *mode)
{
    for (const char *c = text; *c != '\0'; ++c) {
        switch (*c) {
        case 'r': mode->read = true; break;
        case 'w': mode->write = true; break;
        case 'e': mode->keep_cloexec = true; break;
        case 'p': mode->as_owner = true; break;
        case 'B':
            mode->stderr_to_pipe = true;
            mode->stdout_to_pipe = true;
            break;
        case 'E':
            mode->stderr_to_pipe = true;
            mode->stdout_to_pipe = false;
            break;
        default: return false;
        }
    }
    return mode->read != mode->write;
}

// Makes descriptor target refer to the child's pipe end.
void PipeOnto(int end, int target)
{
    // The end can already have the target number when 0 to 2 were free in the caller. Then dup2
    // would change nothing and would leave the close-on-exec flag set by pipe2, so the flag is
    // cleared instead.
    if (end == target) {
        if (fcntl(end, F_SETFD, 0) != 0) {
            VANT_LOG(LOG_ERR, "fcntl failed, %m");
        }
    } else {
        dup2(end, target);
    }
}

// The order matters. The pipe end goes onto its descriptors first, then /dev/null fills only the
// standard streams left unpiped, then the other popen pipes are closed, then execv runs. With p,
// execv runs only if ResetCredentialsByExecutableNoCheck succeeds. Any failure to start ends the
// child with 127.
[[noreturn]] void RunInChild(const char *path, const PopenMode &mode, int end, char *const argv[])
{
    bool stdout_piped = false;
    bool stderr_piped = false;
    if (mode.read) {
        if (mode.stdout_to_pipe) {
            PipeOnto(end, 1);
            stdout_piped = true;
        }
        if (mode.stderr_to_pipe) {
            PipeOnto(end, 2);
            stderr_piped = true;
        }
    } else {
        PipeOnto(end, 0);
    }
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        // A write-mode child sends stdout and stderr to /dev/null, so B and E change nothing here.
        if (mode.write) {
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        } else {
            dup2(null_fd, 0);
            if (!stdout_piped) {
                dup2(null_fd, 1);
            }
            if (!stderr_piped) {
                dup2(null_fd, 2);
            }
        }
        if (null_fd > 2) {
            close(null_fd);
        }
    }
    // The child holds no pipe of another popen child.
    for (PopenChild *node = g_popen_children; node != nullptr; node = node->next) {
        // Only numbers above 2 are closed, so the standard streams just set up stay in place.
        int fd = fileno(node->stream);
        if (fd > 2) {
            close(fd);
        }
    }
    if (!mode.as_owner || ResetCredentialsByExecutableNoCheck(path, true)) {
        execv(path, argv);
    }
    _exit(127);
}

}  // namespace

// A test-and-set spin lock: a thread that already holds it and calls it again spins forever.
void VLIBIProcPopenLock()
{
    for (;;) {
        for (int i = 0; i < kSpinTries; ++i) {
            int old = g_popen_lock.exchange(1, std::memory_order_seq_cst);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if (old == 0) {
                return;
            }
        }
        sched_yield();
    }
}

void VLIBIProcPopenUnlock()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    g_popen_lock.store(0, std::memory_order_seq_cst);
}

void VLIBIProcPopenInit()
{
    // Runs VLIBIProcPopenUnlock in the fork child, so the lock that VLIBCProcPopenV holds across
    // fork is free in the child. pthread_atfork returns its error rather than setting errno, hence
    // the copy into errno for %m.
    int rc = pthread_atfork(nullptr, nullptr, VLIBIProcPopenUnlock);
    if (rc != 0) {
        errno = rc;
        VANT_LOG(LOG_ERR, "Failed to register fork handler (%m)");
    }
}

FILE *VLIBCProcPopenV(const char *path, const char *mode_text, char *const argv[])
{
    PopenMode mode;
    if (path == nullptr || mode_text == nullptr || argv == nullptr || !ParseMode(mode_text, &mode)) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return nullptr;
    }
    int fds[2];
    // Both ends start close-on-exec. The child's end becomes inheritable only when PipeOnto puts
    // it onto 0, 1 or 2.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        VANT_ERR_SET(VERR_SYSCALL);
        return nullptr;
    }
    // In read mode the child writes fds[1] and the caller reads fds[0]; in write mode it is the
    // other way round.
    const int child_end = mode.read ? fds[1] : fds[0];
    const int caller_end = mode.read ? fds[0] : fds[1];

    auto *node = static_cast<PopenChild *>(malloc(sizeof(PopenChild)));
    if (node == nullptr) {
        close(fds[0]);
        close(fds[1]);
        VANT_ERR_SET(VERR_NO_MEMORY);
        return nullptr;
    }
    // Held across fork so that the child's copy of the list is consistent; the
    // fork-child handler frees it in the child.
    VLIBIProcPopenLock();
    pid_t pid = fork();
    node->pid = pid;
    VLIBIProcPopenUnlock();
    if (pid == 0) {
        RunInChild(path, mode, child_end, argv);
    }

    // The parent drops the child's end so that, in read mode, the caller sees end of file once the
    // child exits.
    close(child_end);
    if (pid < 0) {
        close(caller_end);
        free(node);
        VANT_ERR_SET(VERR_FORK);
        return nullptr;
    }
    // Without e, the caller's end loses close-on-exec, so programs the caller later runs inherit
    // it.
    if (!mode.keep_cloexec && fcntl(caller_end, F_SETFD, 0) != 0) {
        VANT_LOG(LOG_ERR, "fcntl failed, %m");
    }
    FILE *stream = fdopen(caller_end, mode.read ? "r" : "w");
    if (stream == nullptr) {
        close(caller_end);
        free(node);
        int status;
        VLIBCProcWaitPid(pid, &status, 0);  // the child sees its pipe closed and ends
        VANT_ERR_SET(VERR_OPEN);
        return nullptr;
    }
    node->stream = stream;
    VLIBIProcPopenLock();
    node->next = g_popen_children;
    g_popen_children = node;
    VLIBIProcPopenUnlock();
    return stream;
}

FILE *VLIBCProcPopen(const char *path, const char *mode, ...)
{
    if (path == nullptr || mode == nullptr) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return nullptr;
    }
    va_list args;
    va_start(args, mode);
    char **argv = ProcArgvFromList(path, args);
    va_end(args);
    if (argv == nullptr) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return nullptr;
    }
    FILE *stream = VLIBCProcPopenV(path, mode, argv);
    // Freed at once, because the child has its own copy of memory after fork.
    free(argv);
    return stream;
}

int VLIBCProcPclose(FILE *stream)
{
    if (stream == nullptr) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    pid_t pid = -1;
    VLIBIProcPopenLock();
    // A stream not found here was not opened by these popen functions or is already closed. It is
    // left untouched, and VERR_PCLOSE is recorded.
    for (PopenChild **link = &g_popen_children; *link != nullptr; link = &(*link)->next) {
        PopenChild *node = *link;
        if (node->stream == stream) {
            pid = node->pid;
            fclose(stream);
            *link = node->next;
            free(node);
            break;
        }
    }
    VLIBIProcPopenUnlock();
    if (pid < 0) {
        VANT_ERR_SET(VERR_PCLOSE);
        return -1;
    }
    int status = 0;
    if (VLIBCProcWaitPid(pid, &status, 0) < 0) {
        // A child that can no longer be waited for counts as success.
        if (errno == ECHILD) {
            return 0;
        }
        VANT_ERR_SET(VERR_PCLOSE);
        return -1;
    }
    // This is the raw wait status, not an exit code like the one VLIBCProcExecv returns.
    return status;
}
