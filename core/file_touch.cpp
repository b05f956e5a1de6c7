// Making sure a regular file exists (the feature flags' marker files).
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "log_internal.h"
#include "vant/core/error.h"
#include "vant/core/file.h"

namespace {
const char kFile[] = "file_touch";
}

int VLIBCFileTouch(const char *path)
{
    if (!path) {
        VANT_LOG(LOG_ERR, "Bad parameters");
        VLIBCErrSet(VERR_BAD_PARAM, kFile, __LINE__);
        return -1;
    }
    struct stat st {};
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode))
        return 0;
    // Never follow a link or wait on a FIFO that stands where the file should be.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd < 0 || close(fd) != 0) {
        VANT_LOG(LOG_ERR, "file exist: %s, errno=%m", path);
        VLIBCErrSet(VERR_OPEN, kFile, __LINE__);
        return -1;
    }
    return 0;
}
