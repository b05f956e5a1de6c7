// Reading a file's lines into a SzList.
#include <cerrno>
#include <cstdio>
#include <memory>

#include "file_internal.h"
#include "vant/core/file.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"

namespace {
const char kFile[] = "file_read_lines";
}

int VLIBCFileReadLines(const char *path, SzList **list)
{
    VLIBIStream fp;
    if (!vant_file::OpenReader(list && *list, path, fp, kFile, __LINE__))
        return -1;
    char buf[1024];
    int interrupted = 0;
    for (;;) {
        // errno is cleared so that an EINTR seen after fgets comes from this read.
        errno = 0;
        if (!fgets(buf, sizeof(buf), fp.get())) {
            // An interrupted read is retried after clearing the stream's error flag, at most three
            // times, while interrupted is 0, 1 or 2.
            if (ferror(fp.get()) && errno == EINTR && interrupted++ < 3) {
                clearerr(fp.get());
                continue;
            }
            break;
        }
        // A line longer than 1023 bytes reaches the list as several pieces.
        if (VLIBCSzListPush(list, buf) < 0)
            return -1;
    }
    return feof(fp.get()) && !ferror(fp.get()) ? 0 : -1;
}
