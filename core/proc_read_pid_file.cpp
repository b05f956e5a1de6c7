// Reads the process id of a process-id file.
#include <cstdio>

#include "vant/core/error.h"
#include "vant/core/proc.h"

namespace {
constexpr char kFile[] = "proc_read_pid_file";
}

int VLIBCProcReadPidFile(const char *path)
{
    if (path == nullptr) {
        VLIBCErrSet(VERR_BAD_PARAM, kFile, __LINE__);
        return -1;
    }
    FILE *file = fopen(path, "re");
    if (file == nullptr) {
        VLIBCErrSet(VERR_OPEN, kFile, __LINE__);
        return -1;
    }
    unsigned pid = 0;
    if (fscanf(file, "%u\n", &pid) != 1) {
        pid = 0;
    }
    fclose(file);
    return static_cast<int>(pid);
}
