// Whether a path is a regular file.
#include <sys/stat.h>

#include "vant/core/file.h"

int VLIBCFileExist(const char *path)
{
    struct stat st {};
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}
