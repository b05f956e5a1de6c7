// The valid base configuration files; invalid ones are moved to error/.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "servicecfg_internal.h"
#include "vant/core/dir.h"
#include "vant/core/list.h"

namespace {
const char kFile[] = "servicecfg_enum";
const char kSuffix[] = ".cfg";
// sizeof counts the terminator, so this is 4.
constexpr size_t kSuffixLen = sizeof(kSuffix) - 1;
}  // namespace

// Pushes the full paths "<kBaseDir>/<name>.cfg" of valid files onto *list. It returns 0 even when
// files were skipped or moved, and -1 only on a bad argument, a listing failure or a push failure.
int VANTServiceCfgEnum(SzList **list)
{
    if (!list) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    // The directory listing goes into a private list, so only checked paths reach the caller's
    // list.
    SzListPtr names(VLIBCSzListAlloc(1024));
    if (!names)
        return -1;
    const int enumerated = SzListUpdate(
        names, [](SzList **l) { return VLIBCFileEnumDir(vant_svc::kBaseDir, nullptr, l, FILE_ENUM_FILES); });
    if (enumerated < 0)
        return -1;

    for (int i = 0; i < names->count; ++i) {
        const char *name = VLIBCSzListGet(names.get(), i);
        const size_t len = strlen(name);
        // Names that do not end in ".cfg", such as "foo.cfg.bak", are skipped without a log.
        if (len < kSuffixLen || strcmp(name + len - kSuffixLen, kSuffix) != 0)
            continue;
        // ".cfg" alone names no service.
        if (len == kSuffixLen) {
            VANT_LOG(LOG_ERR, "skip [%s/%s]: no service name", vant_svc::kBaseDir, name);
            continue;
        }
        char path[255];
        // kBaseDir is 27 bytes and a slash follows it, so a name longer than 226 bytes leaves n at
        // 255 or more and is skipped.
        const int n = snprintf(path, sizeof(path), "%s/%s", vant_svc::kBaseDir, name);
        if (n < 0 || n >= static_cast<int>(sizeof(path))) {
            VANT_LOG(LOG_ERR, "skip [%s]: path too long", name);
            continue;
        }
        if (VANTServiceCfgValidate(path) == 0) {
            if (VLIBCSzListPush(list, path) < 0)
                return -1;
            continue;
        }
        // A failed mkdir, including one because error/ already exists, is only logged; the move is
        // still attempted.
        if (mkdir(vant_svc::kErrorDir, 0755) != 0)
            VANT_LOG(LOG_ERR, "Failed to mkdir [%s] errno=%d/%m", vant_svc::kErrorDir, errno);
        char target[vant_svc::kPathSize];
        const int m = snprintf(target, sizeof(target), "%s/%s", vant_svc::kErrorDir, name);
        // A failed move leaves the invalid file in place, so the next enumeration validates and
        // logs it again.
        if (m < 0 || m >= static_cast<int>(sizeof(target)) || rename(path, target) != 0)
            VANT_LOG(LOG_ERR, "Failed to move file [%s] to [%s] errno=%d/%m", path, target, errno);
    }
    return 0;
}
