// The one wait of the programs.
#include <cerrno>
#include <ctime>

#include "vant/core/wait.h"

// Weak: a test program may bring its own definition, which then serves every
// wait of the libraries; each program of the system uses this one.
__attribute__((weak)) void VLIBCWait(const struct timespec *length)
{
    if (length == nullptr || length->tv_sec < 0 || length->tv_nsec < 0 || length->tv_nsec >= 1000000000L ||
        (length->tv_sec == 0 && length->tv_nsec == 0)) {
        return;
    }
    timespec left = *length;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
