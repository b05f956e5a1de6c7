// Listing the [section] names of a file.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "file_internal.h"
#include "vant/core/file.h"
#include "vant/core/log.h"
#include "vant/core/owners.h"
#include "vant/core/string.h"

namespace {
const char kFile[] = "file_enum_section";
}

static int FileEnumSection(const char *path, SzList **list)
{
    VLIBIStream fp;
    // Valid parameters here mean list and *list are non-null; a null path is refused inside
    // OpenReader.
    if (!vant_file::OpenReader(list && *list, path, fp, kFile, __LINE__))
        return -1;
    vant_file::LineReader reader(fp.get());
    std::string line;
    while (reader.Next(line)) {
        if (line.size() > 0x7fffffff || !VLIBCFileLineIsSection(line.c_str(), static_cast<int>(line.size())))
            continue;
        char buf[1024] = {};
        // A section line of 1024 bytes or more ends the whole listing with -1, and the names
        // already pushed stay in the list.
        if (line.size() >= sizeof(buf))
            return -1;
        memcpy(buf, line.data(), line.size());
        VLIBCStrTrimSpace(buf, nullptr);
        // The name runs from the first '[' to the last ']', so the line "[a]b]" gives "a]b".
        char *open = strchr(buf, '[');
        char *close = strrchr(buf, ']');
        if (!open || !close || close < open)
            continue;
        *close = '\0';
        if (VLIBCSzListPush(list, open + 1) < 0)
            return -1;
    }
    return (*list)->count;
}

int VLIBCFileEnumSection(const char *path, SzList **list)
{
    // A failed allocation in the line strings becomes VERR_NO_MEMORY and -1.
    return vant_file::CatchNoMemory(kFile, __LINE__, [&] { return FileEnumSection(path, list); });
}
