// Directory enumeration and the pattern match of names.
#pragma once

#include "vant/core/list.h"

// Flag word of VLIBCFileEnumDir and VLIBCFileLineMatch (never negative).
enum : int {
    FILE_MATCH_PREFIX = 0x2,    // pattern at the start of the name
    FILE_MATCH_SUFFIX = 0x4,    // pattern at the end (ignored with FILE_MATCH_PREFIX)
    FILE_ENUM_DIRS = 0x40,      // list directories
    FILE_ENUM_FILES = 0x80,     // list regular files
    FILE_MATCH_NOCASE = 0x400,  // compare after Unicode upper-casing
};

// Pushes the names in dir (directories, regular files or both; matching the
// pattern when one is given); the list's item count afterwards, or -1.
int VLIBCFileEnumDir(const char *dir, const char *pattern, SzList **list, int flags);
// 1 when text matches pattern under flags, 0 when not or on error.
int VLIBCFileLineMatch(const char *text, const char *pattern, int flags);
