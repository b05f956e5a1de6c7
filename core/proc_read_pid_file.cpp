// Reads the process id of a process-id file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "vant/core/fixed_path.h"
#include "vant/core/log.h"
#include "vant/core/proc.h"

namespace {
constexpr char kFile[] = "proc_read_pid_file";
}

int VLIBCProcReadPidFile(const char *path)
{
    if (path == nullptr) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    // Never blocking, regular files only: a FIFO at a pid file's path must not hang the caller.
    const int fd = VLIBCFixedOpenRead(path, O_CLOEXEC);
    FILE *file = fd < 0 ? nullptr : fdopen(fd, "r");
    if (file == nullptr) {
        if (fd >= 0)
            close(fd);
        VANT_ERR_SET(VERR_OPEN);
        return -1;
    }
    unsigned pid = 0;
    if (fscanf(file, "%u\n", &pid) != 1) {
        pid = 0;
    }
    fclose(file);
    return static_cast<int>(pid);
}
