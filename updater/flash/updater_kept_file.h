// The kept backups of a run and their sums, shared by the record's reader and its users.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "updater_run_record.h"

// The bytes as lowercase hexadecimal digits.
std::string UPDTHex(const unsigned char *p, size_t n);
// A file's name in its folder: no folder part, not "." or "..".
inline bool UPDTPlainName(const std::string &s)
{
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}
// The named file in folder opened for reading: the folder a real folder of root's alone, the
// file root's own regular file with one name that no one else may write, opened without
// following links or blocking; st gets its status. The descriptor, or -1 (logged).
int UPDTOpenRootFile(const std::string &folder, const std::string &name, struct stat *st);
// Size and SHA-256 of what fd reads to its end (path for the log). 0 or -1 (logged).
int UPDTDigestFd(int fd, const std::string &path, uint64_t *size, std::string *sha256);
