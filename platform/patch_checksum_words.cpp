// Word reader of checksum-list lines.
#include "patch_checksum_words.h"

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool EndsWord(char c) { return c == '\0' || c == '\n' || IsBlank(c); }
}  // namespace

size_t VANTIChecksumWord(const char **cursor, char *word, size_t max, bool *whole)
{
    const char *p = *cursor;
    while (IsBlank(*p))
        ++p;
    size_t length = 0;
    // Newline and NUL end a word as blanks do, so a line's trailing newline never joins its last
    // word.
    while (length < max && !EndsWord(p[length])) {
        word[length] = p[length];
        ++length;
    }
    // The terminator is written even when nothing was copied, so an empty result reads as the
    // empty string.
    word[length] = '\0';
    if (whole)
        *whole = EndsWord(p[length]);
    *cursor = p + length;
    return length;
}
