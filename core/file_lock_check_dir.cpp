// Creates the missing lock files of the thread's table.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "vant/core/error.h"
#include "vant/core/fixed_path.h"
#include "vant/core/lock.h"
#include "vant/core/log.h"

namespace {
constexpr char kFile[] = "file_lock_check_dir";
}

int VLIBCFileLockCheckDir()
{
    FileLockTable *table = VLIBCFileLockTableGet();
    for (const FileLockSlot *slot = table->slot; slot->bit != 0; ++slot) {
        struct stat st;
        if (stat(slot->path, &st) == 0 && S_ISREG(st.st_mode)) {
            continue;
        }
        // A descriptor of its own: the slot's stream, if any, stays as it is.
        // The open never blocks and never takes a FIFO, device or folder for
        // the lock file; a missing file is created exclusively.
        const int fd = VLIBCFixedOpenWrite(slot->path, O_WRONLY, 0444);
        if (fd < 0) {
            VANT_ERR_SET(VERR_OPEN);
            return -1;
        }
        if (fchmod(fd, 0444) != 0) {
            VANT_LOG(LOG_ERR, "fchmod failed, %m");
        }
        close(fd);
    }
    return 0;
}
