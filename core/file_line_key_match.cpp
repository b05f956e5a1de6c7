// Whether a key=value line carries a given key.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vant/core/file.h"
#include "vant/core/log.h"
#include "vant/core/string.h"

namespace {
const char kFile[] = "file_line_key_match";
}

int VLIBCFileLineKeyMatch(char *line, const char *key)
{
    if (!line || !key) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return 0;
    }
    // Comment lines never match.
    if (line[0] == '#' || line[0] == ';')
        return 0;
    char *rest = line;
    // The field is the text before the first '='; the line is writable and the callers pass a
    // copy.
    char *field = VLIBCStrTokNext(&rest, "=");
    if (!field)
        return 0;
    std::unique_ptr<char[]> scratch(new (std::nothrow) char[strlen(field) + 1]);
    if (!scratch)
        return 0;
    // The trimmed field goes into scratch, so " key " matches "key"; the comparison is
    // case-sensitive.
    if (VLIBCStrTrimSpace(field, scratch.get()) < 0)
        return 0;
    return strcmp(scratch.get(), key) == 0 ? 1 : 0;
}
