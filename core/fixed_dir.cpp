// Making sure of a folder a fixed path needs: created when missing, accepted
// only as a real folder of root's (or the caller's) that no one else may write.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "vant/core/error.h"
#include "vant/core/fixed_path.h"
#include "vant/core/log.h"

namespace {
const char kFile[] = "fixed_dir";
}

int VLIBCFixedDir(const char *path, mode_t mode)
{
    if (!path) {
        VANT_LOG(LOG_ERR, "Bad parameters");
        VANT_ERR_SET(VERR_BAD_PARAM);
        errno = EINVAL;
        return -1;
    }
    struct stat st {};
    if (lstat(path, &st) != 0) {
        // Missing: made here. One that appears meanwhile is examined like any other.
        if (errno != ENOENT || (mkdir(path, mode) != 0 && errno != EEXIST) || lstat(path, &st) != 0) {
            const int err = errno;
            VANT_LOG(LOG_ERR, "Failed to create folder %s, %m", path);
            VANT_ERR_SET(VERR_MKDIR);
            errno = err;
            return -1;
        }
    }
    if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        VANT_LOG(LOG_ERR, "Refused folder %s: mode %o, owner %u", path, static_cast<unsigned>(st.st_mode),
                 static_cast<unsigned>(st.st_uid));
        VANT_ERR_SET(VERR_NOT_DIR);
        errno = S_ISDIR(st.st_mode) ? EACCES : ENOTDIR;
        return -1;
    }
    return 0;
}
