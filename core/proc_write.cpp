// write, repeated when interrupted by a signal.
#include <unistd.h>

#include "proc_internal.h"
#include "vant/core/log.h"
#include "vant/core/proc.h"

namespace {
constexpr char kFile[] = "proc_write";
}

ssize_t VLIBCProcWrite(int fd, const void *buffer, size_t count)
{
    if (fd < 0 || buffer == nullptr || count == 0) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    return ProcRetryInterrupted(ssize_t{-1}, [&] { return write(fd, buffer, count); });
}

// Loops over short writes, moving past the bytes each write took, until all count bytes are out; a
// zero count returns 0 without writing.
int VLIBCProcWriteAll(int fd, const void *buffer, size_t count)
{
    const char *data = static_cast<const char *>(buffer);
    while (count > 0) {
        const ssize_t n = VLIBCProcWrite(fd, data, count);
        // A write that took nothing counts as failure so the loop cannot spin; the error state is
        // left as VLIBCProcWrite set it.
        if (n <= 0)
            return -1;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}
