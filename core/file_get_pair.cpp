// Reading every key=value pair of a file into a SzHash.
#include <cstdio>
#include <memory>
#include <string>

#include "file_internal.h"
#include "list_internal.h"
#include "vant/core/file.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"
#include "vant/core/string.h"

namespace {
const char kFile[] = "file_get_pair";
}  // namespace

static int FileGetPair(const char *path, SzHash **hash)
{
    VLIBIStream fp;
    if (!vant_file::OpenReader(hash && *hash, path, fp, kFile, __LINE__))
        return -1;
    // A failed allocation here returns -1 without setting the error state.
    SzList *raw = VLIBCSzListAlloc(512);
    if (!raw)
        return -1;
    SzListPtr pair(raw);
    vant_file::LineReader reader(fp.get());
    std::string line;
    while (reader.Next(line)) {
        if (line[0] == '#' || line[0] == ';')
            continue;
        // The pair list is emptied for each line and lent as a raw pointer because VLIBCStrSepPair
        // takes SzList**; reset takes back whatever it leaves there.
        VLIBCSzListRemoveAll(pair.get());
        raw = pair.release();
        int split = VLIBCStrSepPair(line.c_str(), &raw);
        pair.reset(raw);
        if (split < 0 || pair->count < 2)
            continue;  // refused (no '=', or an empty key)
        // Entry 0 is the key and entry 1 the value; a failed store ends the read with -1, and
        // pairs stored before stay in the hash.
        if (VLIBCSzHashSetValue(hash, VLIBCSzListGet(pair.get(), 0), VLIBCSzListGet(pair.get(), 1)) < 0)
            return -1;
    }
    return (*hash)->items;
}

int VLIBCFileGetPair(const char *path, SzHash **hash)
{
    return vant_file::CatchNoMemory(kFile, __LINE__, [&] { return FileGetPair(path, hash); });
}
