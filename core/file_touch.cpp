// Making sure a regular file exists (the feature flags' marker files).
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "vant/core/error.h"
#include "vant/core/file.h"
#include "vant/core/fixed_path.h"
#include "vant/core/log.h"

namespace {
const char kFile[] = "file_touch";
}

int VLIBCFileTouch(const char *path)
{
    if (!path) {
        VANT_LOG(LOG_ERR, "Bad parameters");
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    // A trusted regular file is left as it is; what another user put at the
    // path in /tmp (a file, link, FIFO or socket) is replaced by a file of our
    // own; a link of our own, a folder, or another kind elsewhere, is refused.
    const int fd = VLIBCFixedOpenWrite(path, O_WRONLY | O_NOFOLLOW, 0666);
    if (fd < 0 || close(fd) != 0) {
        VANT_LOG(LOG_ERR, "file exist: %s, errno=%m", path);
        VANT_ERR_SET(VERR_OPEN);
        return -1;
    }
    return 0;
}
