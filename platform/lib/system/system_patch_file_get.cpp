// The regular files of a patch directory, without the files that are never copied.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstring>

#include "vant/core/log.h"
#include "vant/platform/patch.h"

namespace {

const char kFile[] = "system_patch_file_get";
// Files a recovery copy leaves out, compared exactly.
const char *const kSkipped[] = {"hda1.tgz",      "indexdb.txz", "vanthdpack_img.txz",
                                "checksum.vant", "Vantrel.sig", "RedBoot.msys"};

bool IsSkipped(const char *name)
{
    for (const char *skip : kSkipped)
        if (strcmp(name, skip) == 0)
            return true;
    return false;
}

// Regular files only; an entry of unknown type is asked with lstat.
bool IsRegular(DIR *dir, const struct dirent *entry)
{
    if (entry->d_type == DT_REG)
        return true;
    if (entry->d_type != DT_UNKNOWN)
        return false;
    struct stat st;
    return fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

int VANTSystemPatchFileGet(const char *dirPath, rgszPathInfo *rows, int capacity, int *count)
{
    if (!dirPath || !rows || capacity <= 0 || !count) {
        VANT_LOG(LOG_ERR, "parameter cannot be NULL");
        return -1;
    }
    DIR *dir = opendir(dirPath);
    if (!dir) {
        VANT_LOG(LOG_ERR, "failed to open %s directory", dirPath);
        return -5;
    }
    *count = 0;
    const size_t rowCount = static_cast<size_t>(capacity) / sizeof(rgszPathInfo);
    while (const struct dirent *entry = readdir(dir)) {
        if (!IsRegular(dir, entry) || IsSkipped(entry->d_name))
            continue;
        // With no row left the table is full, whatever the name.
        if (static_cast<size_t>(*count) >= rowCount) {
            VANT_LOG(LOG_ERR, "not enough space for rgszPathInfo[][]");
            closedir(dir);
            return -7;
        }
        // A file left out of the recovery copy would be lost: refuse, never cut.
        if (strlen(entry->d_name) >= sizeof(rgszPathInfo)) {
            VANT_LOG(LOG_ERR, "file name too long for rgszPathInfo[][]: %s", entry->d_name);
            closedir(dir);
            return -1;
        }
        strcpy(rows[*count], entry->d_name);
        ++*count;
    }
    closedir(dir);
    return 0;
}
