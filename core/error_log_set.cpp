// Appending one line to a log file, synced to disk.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "vant/core/file.h"
#include "vant/core/fixed_path.h"
#include "vant/core/log.h"

namespace {
const char kFile[] = "error_log_set";
}

int VLIBCErrorLogSet(const char *path, const char *text)
{
    if (!path || !text) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    // Appended to as it stands when trusted, else replaced by a file of our own (see VLIBCFixedOpenWrite).
    const int fd = VLIBCFixedOpenWrite(path, O_WRONLY | O_APPEND, 0666);
    FILE *fp = fd < 0 ? nullptr : fdopen(fd, "a");
    if (!fp) {
        if (fd >= 0)
            close(fd);
        VANT_ERR_SET(VERR_OPEN);
        return -1;
    }
    bool ok = fputs(text, fp) >= 0 && fputc('\n', fp) != EOF;
    ok = ok && fflush(fp) == 0 && fsync(fileno(fp)) == 0;
    ok = fclose(fp) == 0 && ok;
    if (!ok) {
        VANT_ERR_SET(VERR_WRITE);
        return -1;
    }
    return 0;
}
