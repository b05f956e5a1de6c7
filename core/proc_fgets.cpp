// fgets, repeated when interrupted by a signal.
#include <cstdio>

#include "proc_internal.h"
#include "vant/core/log.h"
#include "vant/core/proc.h"

namespace {
constexpr char kFile[] = "proc_fgets";
}

char *VLIBCProcFgets(char *buffer, int size, FILE *stream)
{
    if (buffer == nullptr || size <= 0 || stream == nullptr) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return nullptr;
    }
    // Calls fgets up to three times while it returns null with EINTR. The caller's errno comes
    // back unchanged afterward, whatever the outcome.
    return ProcRetryInterrupted(static_cast<char *>(nullptr), [&] { return fgets(buffer, size, stream); });
}
