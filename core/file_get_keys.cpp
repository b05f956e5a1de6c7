// Reading many keys of a key=value file into a SzHash, split at any of given separators.
#include <syslog.h>

#include <cstdio>
#include <memory>
#include <string>

#include "file_internal.h"
#include "list_internal.h"
#include "vant/core/error.h"
#include "vant/core/file.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"
#include "vant/core/string.h"

namespace {
const char kFile[] = "file_get_keys";
}  // namespace

static int FileGetKeys(const char *path, const SzList *wanted, SzHash **hash, const char *separators)
{
    if (!path || !hash || !*hash || !separators) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return -1;
    }
    // A working copy of the wanted keys, from which each found key is removed so that the scan can
    // stop once all are seen.
    SzListPtr list(VLIBCSzListAlloc(512));
    if (!list) {
        VANT_ERR_SET(VERR_NO_MEMORY);
        return -1;
    }
    VLIBIStream fp;
    if (!vant_file::OpenForReading(path, fp)) {
        VANT_ERR_SET(VERR_OPEN);
        return -1;
    }
    // The owned list is lent as SzList** so that VLIBCSzListOr may replace it.
    if (wanted && !SzListUpdate(list, [&](SzList **l) { return VLIBCSzListOr(l, wanted, 0); })) {
        VANT_LOG(LOG_ERR, "VLIBCSzListOr() failed!! vanterr=[0x%04X]", VLIBCErrGet());
        return -1;
    }
    // A null or empty wanted list means every pair of the file is stored.
    const bool only_wanted = list->count > 0;
    vant_file::LineReader reader(fp.get());
    std::string line;
    while (reader.Next(line)) {
        if (line[0] == '#' || line[0] == ';')
            continue;
        char *rest = line.data();
        // The key is the text before the first separator character and rest is what follows; both
        // are trimmed before storing.
        char *key = VLIBCStrTokNext(&rest, separators);
        if (!key || !rest)
            continue;  // no separator after the key
        VLIBCStrTrimSpace(key, nullptr);
        VLIBCStrTrimSpace(rest, nullptr);
        if (!only_wanted) {
            // A failed store is ignored here and the scan goes on.
            VLIBCSzHashSetValue(hash, key, rest);
            continue;
        }
        int at = VLIBCSzListFind(list.get(), key);
        if (at < 0)
            continue;
        VLIBCSzHashSetValue(hash, key, rest);
        // Once a key is found it leaves the working list, so a later line with the same key is
        // ignored and the first occurrence wins.
        VLIBCSzListRemove(list.get(), at);
        if (list->count == 0)
            break;
    }
    // The hash's total item count, including items it held before the call.
    return (*hash)->items;
}

int VLIBCFileGetKeys(const char *path, const SzList *wanted, SzHash **hash, const char *separators)
{
    return vant_file::CatchNoMemory(kFile, __LINE__, [&] { return FileGetKeys(path, wanted, hash, separators); });
}
