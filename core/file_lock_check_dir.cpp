// Creates the missing lock files of the thread's table.
#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>

#include "log_internal.h"
#include "vant/core/error.h"
#include "vant/core/lock.h"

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
        // A stream of its own: the slot's stream, if any, stays as it is.
        FILE *file = fopen(slot->path, "we");
        if (file == nullptr) {
            VLIBCErrSet(VERR_OPEN, kFile, __LINE__);
            return -1;
        }
        if (fchmod(fileno(file), 0444) != 0) {
            VANT_LOG(LOG_ERR, "fchmod failed, %m");
        }
        fclose(file);
    }
    return 0;
}
