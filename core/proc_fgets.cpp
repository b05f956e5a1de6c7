// fgets, repeated when interrupted by a signal.
#include <cerrno>
#include <cstdio>

#include "vant/core/error.h"
#include "vant/core/proc.h"

namespace {
constexpr char kFile[] = "proc_fgets";
constexpr int kTries = 3;
}

char *VLIBCProcFgets(char *buffer, int size, FILE *stream)
{
    if (buffer == nullptr || size <= 0 || stream == nullptr) {
        VLIBCErrSet(VERR_BAD_PARAM, kFile, __LINE__);
        return nullptr;
    }
    const int saved = errno;
    char *line = nullptr;
    for (int i = 0; i < kTries; ++i) {
        errno = 0;
        line = fgets(buffer, size, stream);
        if (!(line == nullptr && errno == EINTR)) {
            break;
        }
    }
    // The caller's errno is left as it was, whatever happened.
    errno = saved;
    return line;
}
