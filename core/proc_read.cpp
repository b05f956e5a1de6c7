// read, repeated when interrupted by a signal.
#include <unistd.h>

#include "proc_internal.h"
#include "vant/core/log.h"
#include "vant/core/proc.h"

namespace {
constexpr char kFile[] = "proc_read";
}

ssize_t VLIBCProcRead(int fd, void *buffer, size_t count)
{
    // A zero count is refused rather than passed to read, so a 0 returned here always means end of
    // file.
    if (fd < 0 || buffer == nullptr || count == 0) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    return ProcRetryInterrupted(ssize_t{-1}, [&] { return read(fd, buffer, count); });
}
