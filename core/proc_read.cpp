// read, repeated when interrupted by a signal.
#include <unistd.h>

#include <cerrno>

#include "vant/core/error.h"
#include "vant/core/proc.h"

namespace {
constexpr char kFile[] = "proc_read";
constexpr int kTries = 3;
}

ssize_t VLIBCProcRead(int fd, void *buffer, size_t count)
{
    if (fd < 0 || buffer == nullptr || count == 0) {
        VLIBCErrSet(VERR_BAD_PARAM, kFile, __LINE__);
        return -1;
    }
    const int saved = errno;
    ssize_t rc = -1;
    for (int i = 0; i < kTries; ++i) {
        errno = 0;
        rc = read(fd, buffer, count);
        if (!(rc == -1 && errno == EINTR)) {
            break;
        }
    }
    // The caller's errno is left as it was, whatever happened.
    errno = saved;
    return rc;
}
