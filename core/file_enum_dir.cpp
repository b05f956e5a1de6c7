// Listing the directories and regular files of a directory.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "vant/core/dir.h"
#include "vant/core/log.h"

namespace {
const char kFile[] = "file_enum_dir";

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};
}  // namespace

int VLIBCFileEnumDir(const char *dir, const char *pattern, SzList **list, int flags)
{
    // The list must already exist, and names are appended to what it holds, so the count returned
    // includes earlier items.
    if (!dir || !list || !*list || flags < 0) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    std::unique_ptr<DIR, DirCloser> d(opendir(dir));
    if (!d) {
        VANT_ERR_SET(VERR_OPEN);
        return -1;
    }
    bool want_dirs = flags & FILE_ENUM_DIRS, want_files = flags & FILE_ENUM_FILES;
    // With neither kind flag set, both kinds are listed.
    if (!want_dirs && !want_files)
        want_dirs = want_files = true;
    char path[4096];
    while (dirent *e = readdir(d.get())) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        int n = snprintf(path, sizeof(path), "%s/%s", dir, e->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(path))
            continue;  // the full path does not fit
        struct stat st {};
        // stat follows links, so a link is kept by its target's type and a dangling link is
        // skipped.
        if (stat(path, &st) != 0)
            continue;
        bool keep = (S_ISDIR(st.st_mode) && want_dirs) || (S_ISREG(st.st_mode) && want_files);
        // The pattern is tried on the bare entry name with the same flags, so an entry named with
        // a leading '#' or ';' never matches a pattern.
        if (keep && pattern && VLIBCFileLineMatch(e->d_name, pattern, flags) != 1)
            keep = false;
        if (keep)
            VLIBCSzListPush(list, e->d_name);  // a failed push is skipped
    }
    // The count of the whole list, not of the names added by this call.
    return (*list)->count;
}
