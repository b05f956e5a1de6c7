// The checksum list "checksum.vant" of a patch, boot partition or staged
// archive, and the list of a patch directory's files.
//
// One line per file: CRC, size, name, size plus probe offset, probe sum.
// Sizes are signed 32-bit in the list, so files of 2 GiB or more are refused.
#pragma once

#include <cstdint>

// Result codes of the checksum functions (returned only; the error state is left alone).
enum : int {
    PATCH_CKSUM_OPEN = 0x0900,     // a file cannot be opened for reading
    PATCH_CKSUM_READ = 0x0A00,     // the probe read fewer bytes than it asked for
    PATCH_CKSUM_COPY = 0x0B00,     // a line of the checksum command was not written whole
    PATCH_CKSUM_SEEK = 0x2600,     // the seek to the probe offset failed
    PATCH_CKSUM_STAT = 0x2700,     // a listed file's status cannot be read
    PATCH_CKSUM_NO_DIR = 0x3100,   // no directory given
    PATCH_CKSUM_OFFSET = 0x3200,   // negative probe offset
    PATCH_CKSUM_FORMAT = 0x3800,   // format error, mismatch, list ends too early, file too big
    PATCH_CKSUM_COMMAND = 0x8100,  // temporary file or checksum command failed
};

// Longest words of a list line, and its buffer.
enum : int {
    PATCH_CKSUM_WORD_MAX = 15,
    PATCH_CKSUM_NAME_MAX = 255,
    PATCH_CKSUM_PATH_MAX = 255,
    PATCH_CKSUM_LINE_BUF = 512,
};

// Rows of VANTSystemPatchFileGet: one name and its NUL per 64-byte row.
enum : int { PATCH_FILE_ROW = 64 };
typedef char rgszPathInfo[PATCH_FILE_ROW];

// Probes one file. *offset in: negative for a random offset, else the list's
// fourth column (size plus offset); out: the offset used. Outputs are written
// only on success. 0 or a result code.
int VANTPatchChecksumFileProbe(const char *path, int *offset, int *sum, int *size);

// The same with 64-bit arithmetic: the fourth column of a file just under
// 2 GiB does not fit an int.
int VANTPatchChecksumFileProbe64(const char *path, int64_t *offset, int *sum, int *size);

// Verifies dir/checksum.vant in non-strict mode; 0x3100 for a NULL or empty dir.
int VANTPatchChecksumVerify(const char *dir);
// Verifies every line of dir/checksum.vant; strict mode requires the totals line.
int VANTPatchChecksumListVerify(const char *dir, int strict);
// Compares the first two words of /tmp/cksum.tmp with the expected CRC and size texts.
int VANTPatchChecksumCompare(const char *crc, const char *size);

// Lists the regular files of dir, but the system archive, the index archives,
// the checksum list, the signature and the boot-loader image, into rows
// (capacity in bytes). 0; -1 bad argument or a name longer than a row; -5 the
// directory cannot be opened; -7 rows exhausted (*count holds the rows filled).
int VANTSystemPatchFileGet(const char *dir, rgszPathInfo *rows, int capacity, int *count);
