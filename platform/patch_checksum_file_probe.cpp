// Probe of one listed file: its size, an offset and the sum of four bytes there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "vant/core/owners.h"
#include "vant/core/proc.h"
#include "vant/platform/patch.h"

// Reports the file's size, the offset it probed and the sum of up to four bytes read there.
// *offset is also an input: negative asks for a random spot, otherwise it is the listed value,
// which is the file's size plus the offset. Returns 0 or a PATCH_CKSUM code.
int VANTPatchChecksumFileProbe64(const char *path, int64_t *offset, int *sum, int *size)
{
    if (!path || !offset || !sum || !size)
        return PATCH_CKSUM_STAT;
    struct stat st;
    if (lstat(path, &st) != 0)
        return PATCH_CKSUM_STAT;

    // Fixed rows of the kinds that have no content to probe.
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        *size = 0;
        *offset = S_ISBLK(st.st_mode) ? 117 : S_ISCHR(st.st_mode) ? 130 : 51;
        *sum = S_ISBLK(st.st_mode) ? 2552 : S_ISCHR(st.st_mode) ? 1814 : 1824;
        return 0;
    }
    const int64_t fileSize = st.st_size;
    // Empty files are handled before the offset is worked out, so random() % fileSize below never
    // divides by zero.
    if (fileSize == 0) {
        *size = 0;
        *offset = 0;
        *sum = 2767;
        return 0;
    }
    // The list holds sizes as signed 32-bit numbers.
    if (fileSize < 0 || fileSize > INT_MAX)
        return PATCH_CKSUM_FORMAT;

    // For example, a 1000-byte file with a listed 1250 is probed at 250; a listed value under the
    // size gives a negative at and is refused.
    int64_t at = *offset < 0 ? static_cast<int64_t>(random() % fileSize) : *offset - fileSize;
    if (at < 0)
        return PATCH_CKSUM_OFFSET;
    // For a link, lstat's size is the length of its target path; nothing is read, and the sum
    // reported is the offset itself.
    if (S_ISLNK(st.st_mode)) {
        if (at > INT_MAX)
            return PATCH_CKSUM_FORMAT;
        *size = static_cast<int>(fileSize);
        *offset = at;
        *sum = static_cast<int>(at);
        return 0;
    }

    const VLIBIFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return PATCH_CKSUM_OPEN;
    // Keep the four bytes inside the file.
    if (at + 3 >= fileSize)
        at = at > 3 ? at - 4 : fileSize > 3 ? fileSize - 4 : 0;
    // The clamp keeps the bytes inside the file: a 10-byte file asked at 8 is read at 4, bytes 4
    // to 7. A 3-byte file is read from 0, all three bytes, with the fourth counting as 0.
    if (lseek(fd.Get(), static_cast<off_t>(at), SEEK_SET) == static_cast<off_t>(-1))
        return PATCH_CKSUM_SEEK;
    unsigned char bytes[4] = {0, 0, 0, 0};
    const size_t want = fileSize < 4 ? static_cast<size_t>(fileSize) : 4;
    const ssize_t got = VLIBCProcRead(fd.Get(), bytes, want);
    if (got < 0 || static_cast<size_t>(got) < want)
        return PATCH_CKSUM_READ;
    *size = static_cast<int>(fileSize);
    *offset = at;
    *sum = bytes[0] + bytes[1] + bytes[2] + bytes[3];
    return 0;
}

int VANTPatchChecksumFileProbe(const char *path, int *offset, int *sum, int *size)
{
    if (!offset)
        return PATCH_CKSUM_STAT;
    int64_t at = *offset;
    int probeSum = 0;
    int probeSize = 0;
    const int rc = VANTPatchChecksumFileProbe64(path, &at, &probeSum, &probeSize);
    if (rc != 0)
        return rc;
    *offset = static_cast<int>(at);  // below the size, so it fits
    *sum = probeSum;
    *size = probeSize;
    return 0;
}
