// Creation of every missing directory of a path, with an exact mode and owner.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vant/core/error.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"
#include "vant/platform/fs.h"

namespace {
const char kFile[] = "fs_mkdir_p";

// Restores the process umask when the call ends, if it was changed.
class UmaskGuard {
  public:
    // The umask is cleared only when an exact mode is asked for, so mkdir is not masked; the old
    // value is kept so the destructor can put it back. The umask is process-wide, so other
    // threads' file creation sees 0 while the call runs.
    explicit UmaskGuard(bool set) : set_(set), old_(set ? umask(0) : 0) {}
    ~UmaskGuard()
    {
        if (set_)
            umask(old_);
    }
    UmaskGuard(const UmaskGuard &) = delete;
    UmaskGuard &operator=(const UmaskGuard &) = delete;

  private:
    bool set_;
    mode_t old_;
};
}  // namespace

int VANTFSMkdirP(const char *szPath, const char **stop, int replace, uid_t uid, gid_t gid, int mode)
{
    if (!szPath) {
        VANT_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "((void *)0) != szPath", 0);
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    if (!*szPath) {
        VANT_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "0 != *szPath", 0);
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    // A private copy is needed because the loop writes a terminator into it for each prefix, while
    // szPath stays intact for *stop to point into.
    VLIBIOwnedText copy(strdup(szPath));
    if (!copy) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return -1;
    }
    char *path = copy.get();
    const mode_t dirMode = mode == -1 ? 0777 : static_cast<mode_t>(mode);
    UmaskGuard umaskGuard(mode != -1);

    // Only both ids at -1 skips chown; uid 1000 with gid -1 becomes chown(path, 1000, getegid()).
    const bool chownWanted = !(uid == static_cast<uid_t>(-1) && gid == static_cast<gid_t>(-1));
    if (chownWanted) {
        if (uid == static_cast<uid_t>(-1))
            uid = geteuid();
        if (gid == static_cast<gid_t>(-1))
            gid = getegid();
    }

    // A leading '/' belongs to the first prefix.
    size_t start = path[0] == '/' ? 1 : 0;
    for (;;) {
        size_t cut = start;
        while (path[cut] && path[cut] != '/')
            ++cut;
        // A prefix is last at the string's end or before a trailing slash: for "a/b/" the cut at
        // index 3 is last because index 4 ends the string, so no empty prefix is tried.
        const bool last = path[cut] == '\0' || path[cut + 1] == '\0';
        const char saved = path[cut];
        // The byte is restored before any return, so the copy always matches szPath again.
        path[cut] = '\0';

        int failCode = 0;
        struct stat st;
        bool create = false;
        // Any stat failure, not only a missing entry, leads to mkdir, which then reports the real
        // error.
        if (stat(path, &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                if (replace) {
                    // The unlink result is not checked; if the entry remains, mkdir fails with
                    // EEXIST and the second stat rejects it.
                    unlink(path);
                    create = true;
                } else if (last) {
                    errno = EEXIST;
                    failCode = VERR_NOT_DIR;
                } else {
                    errno = ENOTDIR;
                    failCode = VERR_PATH_NOT_DIR;
                }
            }
        } else {
            create = true;
        }
        if (create) {
            if (mkdir(path, dirMode) == 0) {
                if (chownWanted)
                    (void)!chown(path, uid, gid);  // a failed owner change is not a failure
            } else if (errno != EEXIST) {
                failCode = VERR_MKDIR;
            } else if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
                failCode = VERR_MKDIR;  // errno as mkdir or the second stat left it
            }
        }
        path[cut] = saved;
        if (failCode) {
            VANT_ERR_SET(failCode);
            if (stop)
                *stop = szPath + cut;
            return -1;
        }
        if (last) {
            if (stop)
                *stop = szPath + cut;
            return 0;
        }
        start = cut + 1;
    }
}
