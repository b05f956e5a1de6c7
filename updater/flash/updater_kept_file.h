// The kept backups of a run and their sums, shared by the record's reader and its users.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "updater_run_record.h"
#include "vant/core/owners.h"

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
// SHA-256 of the first length bytes fd holds, read by offset (the file offset stays). 0, or -1
// (logged with path) when they cannot all be read.
int UPDTDigestPrefix(int fd, const std::string &path, uint64_t length, std::string *sha256);
// Whether the descriptor of a checked kept file still reads as its record: the file's size and the
// sum of its bytes (logged with path when not).
bool UPDTKeptFdIntact(int fd, const std::string &path, const UpdtKeptFile &kept);
// Kept files, each opened and checked once (UPDTOpenKeptFile), by name: a put-back writes
// through these descriptors only.
using UpdtKeptFds = std::map<std::string, VLIBIFd>;
// What a put-back wrote back and what it could not put back, for the message of its refusal.
struct UpdtPutBackReport {
    std::vector<std::string> emmcBack;   // eMMC files written back (or removed: the update added them)
    std::vector<std::string> flashBack;  // flash partitions written back
    std::vector<std::string> notBack;    // each one not put back: "the flash partition X (why, what it holds)"
};
