// The one wait of the programs.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "vant/core/owners.h"
#include "vant/core/wait.h"

namespace {

bool Sleepable(const timespec *length)
{
    return length != nullptr && length->tv_sec >= 0 && length->tv_nsec >= 0 && length->tv_nsec < 1000000000L &&
           (length->tv_sec != 0 || length->tv_nsec != 0);
}

void SleepWhole(const timespec &length)
{
    timespec left = length;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// What is left from now until the deadline on the monotonic clock; false once it has passed.
bool LeftUntil(const timespec &deadline, timespec &left)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    left.tv_sec = deadline.tv_sec - now.tv_sec;
    left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (left.tv_nsec < 0) {
        left.tv_nsec += 1000000000L;
        --left.tv_sec;
    }
    return left.tv_sec > 0 || (left.tv_sec == 0 && left.tv_nsec > 0);
}

}  // namespace

// Weak: a test program may bring its own definitions, which then serve every
// wait of the libraries; each program of the system uses these.
__attribute__((weak)) void VLIBCWait(const struct timespec *length)
{
    if (!Sleepable(length))
        return;
    SleepWhole(*length);
}

__attribute__((weak)) void VLIBCWaitChild(const struct timespec *length, pid_t child)
{
    if (!Sleepable(length))
        return;
    // Readable once the process has ended, reaped or not.
    const VLIBIFd exited(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
    if (!exited.Valid()) {
        // No such process: nothing to wait for. Else the kernel cannot watch one.
        if (errno != ESRCH && errno != EINVAL)
            SleepWhole(*length);
        return;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += length->tv_sec;
    deadline.tv_nsec += length->tv_nsec;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    timespec left = *length;
    for (;;) {
        pollfd ended{exited.Get(), POLLIN, 0};
        const int ready = ppoll(&ended, 1, &left, nullptr);
        if (ready >= 0)
            break;
        if (errno != EINTR) {
            // The watch failed: the rest of the length is slept.
            if (LeftUntil(deadline, left))
                SleepWhole(left);
            break;
        }
        if (!LeftUntil(deadline, left))
            break;
    }
}
