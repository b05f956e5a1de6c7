// Comparison of the checksum command's output (in /tmp/cksum.tmp, or in the
// verification walk's own file) with a list line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "patch_checksum_words.h"
#include "vant/core/fixed_path.h"
#include "vant/platform/patch.h"

int VANTIPatchChecksumCompareFile(const char *path, const char *crc, const char *size)
{
    if (!crc || !size)
        return PATCH_CKSUM_FORMAT;
    // Never blocking, regular files only, and nothing another user put in /tmp is read.
    const int fd = VLIBCFixedOpenRead(path, O_CLOEXEC);
    FILE *file = fd < 0 ? nullptr : fdopen(fd, "r");
    if (!file) {
        if (fd >= 0)
            close(fd);
        return PATCH_CKSUM_OPEN;
    }
    char line[PATCH_CKSUM_LINE_BUF];
    const bool got = fgets(line, sizeof(line), file) != nullptr;
    fclose(file);
    if (!got || line[0] == '\0' || line[0] == '\n')
        return PATCH_CKSUM_FORMAT;

    const char *cursor = line;
    char first[PATCH_CKSUM_WORD_MAX + 1];
    char second[PATCH_CKSUM_WORD_MAX + 1];
    if (!VANTIChecksumWord(&cursor, first, PATCH_CKSUM_WORD_MAX) ||
        !VANTIChecksumWord(&cursor, second, PATCH_CKSUM_WORD_MAX))
        return PATCH_CKSUM_FORMAT;
    if (strcmp(first, crc) != 0 || strcmp(second, size) != 0)
        return PATCH_CKSUM_FORMAT;
    return 0;
}

int VANTPatchChecksumCompare(const char *crc, const char *size)
{
    return VANTIPatchChecksumCompareFile("/tmp/cksum.tmp", crc, size);
}
