// Writer of a layer file: json-c's pretty form into a temporary file beside
// the target, synced and renamed over it, so readers see the old or the new
// file whole and a failure leaves the old one untouched.
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "servicecfg_internal.h"
#include "vant/core/owners.h"
#include "vant/core/proc.h"
#include "vant/platform/fs.h"

namespace {
const char kFile[] = "servicecfg_root_object_set";
}  // namespace

int VANTServiceCfgRootObjectWrite(const char *szPath, json_object *obj)
{
    if (!szPath) {
        SVC_BAD_ARG("((void *)0) != szPath");
        return -1;
    }
    if (!obj) {
        SVC_BAD_ARG("NULL != pObj");
        return -1;
    }
    VLIBIOwnedText copy(strdup(szPath));
    if (!copy) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return -1;
    }
    const char *dir = dirname(copy.get());
    if (!dir || !*dir) {
        VANT_LOG(LOG_ERR, "faild to get dir path [%s]", szPath);
        return -1;
    }
    if (VANTFSMkdirP(dir, nullptr, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
        VANT_LOG(LOG_ERR, "VANTFSMkdirP(%s) failed. [%s] (%m)", dir, VantErrText().text);
        return -1;
    }
    // The temporary file's name, "<path>.XXXXXX", within a path's room.
    if (strlen(szPath) + sizeof(".XXXXXX") > vant_svc::kPathSize) {
        VANT_LOG(LOG_ERR, "temporary file name of [%s] does not fit", szPath);
        VANT_ERR_SET(VERR_OPEN);
        return -1;
    }
    VLIBIAtomicFile temp;
    if (temp.Open(szPath) != 0) {
        VANT_ERR_SET(VERR_OPEN);
        return -1;
    }
    const char *text = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PRETTY);
    if (!text || VLIBCProcWriteAll(temp.Fd(), text, strlen(text)) != 0) {
        VANT_ERR_SET(VERR_WRITE);
        return -1;
    }
    // Readable by the service manager whatever the umask.
    if (fchmod(temp.Fd(), 0644) != 0) {
        VANT_LOG(LOG_ERR, "Fail to chmod [%s]. errno=%m", temp.TempPath());
        return -1;
    }
    // The folder's sync after the rename is best effort.
    switch (temp.Commit()) {
    case VLIBIAtomicFile::kDone:
    case VLIBIAtomicFile::kSyncFolder: return 0;
    case VLIBIAtomicFile::kSync:
    case VLIBIAtomicFile::kClose: VANT_ERR_SET(VERR_WRITE); return -1;
    case VLIBIAtomicFile::kRename: VANT_ERR_SET(VERR_RENAME); return -1;
    }
    return -1;
}

int VANTServiceCfgRootObjectSet(const char *szServ, json_object *obj, int layer)
{
    if (!szServ || !obj) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    char path[vant_svc::kPathSize];
    if (VANTServiceCfgConfigPathGet(layer, szServ, path, sizeof(path)) != 0)
        return -1;
    return VANTServiceCfgRootObjectWrite(path, obj);
}
