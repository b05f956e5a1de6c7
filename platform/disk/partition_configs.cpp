// Start, size and type of a disk partition, from the partition tool's one-line listing.
#include "vant/platform/disk.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vant/core/proc.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next word; true only when it is followed by a blank or tab.
bool NextWord(const char *&p, std::string *word)
{
    while (IsBlank(*p)) {
        ++p;
    }
    const char *s = p;
    while (*p != '\0' && !IsBlank(*p)) {
        ++p;
    }
    word->assign(s, static_cast<size_t>(p - s));
    return !word->empty() && IsBlank(*p);
}

bool AllOf(const std::string &w, int (*pred)(int))
{
    for (unsigned char c : w) {
        if (!pred(c)) {
            return false;
        }
    }
    return !w.empty();
}

// Parses "device start end count type ..." (the device word is absent when the line starts blank).
int64_t ParseLine(const char *line, uint64_t *start, int *type)
{
    const char *p = line;
    if (!IsBlank(*p)) {
        while (*p != '\0' && !IsBlank(*p)) {
            ++p;
        }
    }
    std::string w_start, w_end, w_count, w_type;
    if (!NextWord(p, &w_start) || !NextWord(p, &w_end) || !NextWord(p, &w_count) || !NextWord(p, &w_type)) {
        return -1;
    }
    // Numbers only: a line of another format must not read as a partition of size 0.
    if (!AllOf(w_start, isdigit) || !AllOf(w_count, isdigit) || !AllOf(w_type, isxdigit)) {
        return -1;
    }
    errno = 0;
    const unsigned long long s = strtoull(w_start.c_str(), nullptr, 10);
    const long long count = strtoll(w_count.c_str(), nullptr, 10);
    const long t = strtol(w_type.c_str(), nullptr, 16);
    if (errno == ERANGE || t > 0x7FFFFFFF) {
        return -1;
    }
    *start = s;
    *type = static_cast<int>(t);
    return count;
}

}  // namespace

int64_t RCPartitionConfigs(int partition, const char *disk, uint64_t *start, int *type)
{
    if (disk == nullptr || partition < 1 || start == nullptr || type == nullptr) {
        return -1;
    }
    if (strncmp(disk, "/dev/", 5) == 0) {
        disk += 5;
    }
    char option[64];
    char device[64];
    snprintf(option, sizeof(option), "-N%d", partition);
    const int n = snprintf(device, sizeof(device), "/dev/%s", disk);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(device)) {
        return -1;  // a cut name would name another disk
    }
    FILE *out = VLIBCProcPopen("/sbin/sfdisk", "r", "-l", "-uS", option, device, nullptr);
    if (out == nullptr) {
        return -1;
    }
    char line[256];
    int64_t count = -1;
    if (VLIBCProcFgets(line, sizeof(line), out) != nullptr) {
        count = ParseLine(line, start, type);
    }
    VLIBCProcPclose(out);
    return count;
}
