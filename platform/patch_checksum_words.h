// Word reader of checksum-list lines: words are separated by blanks or tabs.
#pragma once

#include <cstddef>

// Skips blanks and tabs at *cursor and copies the next word, at most max
// characters, into word (max + 1 bytes); the rest of a longer word is left
// for the next call. Returns the length copied, 0 when the line has no more
// words. *whole (when given) tells whether the word ended within max.
size_t VANTIChecksumWord(const char **cursor, char *word, size_t max, bool *whole = nullptr);

// VANTPatchChecksumCompare on the checksum command's answer in the file at path.
int VANTIPatchChecksumCompareFile(const char *path, const char *crc, const char *size);
