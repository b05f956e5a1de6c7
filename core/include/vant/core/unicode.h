// Unicode-aware upper-casing and case-insensitive comparison of UTF-8 texts,
// through ICU's root locale and root collator.
#pragma once

struct UCollator;

// The process-wide root collator, opened on first use and never closed.
UCollator *VLIBCUnicodeOpenCollator();

// Upper-cases a NUL-terminated UTF-16 text into *buffer (capacity in code
// units); enlarges *buffer with realloc when the result does not fit.
int VLIBCUnicodeUTF16StrUpper(const char16_t *source, char16_t **buffer, int capacity);

// Upper-cases a UTF-8 text into destination (size bytes); returns the byte
// length of the result, also when it did not fit (the destination is then empty).
int VLIBCUnicodeUTF8StrUpper(const char *source, char *destination, int size);

// -1, 0 or 1 by the root collation of the upper-cased texts; -2 on failure.
int VLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b);
