// Key=value files: readers and writers of text files of key=value lines, and
// the small file functions of the same family.
//
// A line whose first byte is '#' or ';' is a comment. The key text of a line is
// the text before its first '=', the value the rest up to the LF; both are
// trimmed of blanks and of one pair of double quotes. [section] lines are
// ignored by the key functions. Writers rewrite a file through a temporary file
// beside it that takes over the old owner and mode and replaces it by rename.
// In a sticky world-writable folder (/tmp) the writers first clear what they
// do not trust at the path (another user's file, link or folder, a hard link,
// a FIFO, socket or device: removed, a folder moved aside; see fixed_path.h)
// and then write a file of their own there, as if none had stood there.
#pragma once

#include "vant/core/hash.h"
#include "vant/core/list.h"

// Flag of VLIBCFileGetKeyValue: the last line of the key that has a value decides.
enum : int { FILE_KEY_LAST = 0x1 };

// The value's length + 1 (copied into buf when it fits); 0 when the key is
// absent or has no value; -1 on error.
int VLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int len, int flags);
// Sets one key (format null = "%s=%s\n"); 1, or -1.
int VLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *fmt);
// 1 when the value equals expected ignoring ASCII case, 0 when it differs or on
// error, def when the key is absent.
int VLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected, int def);
// Writes the values and drops the deletions (may be null); both hashes are
// emptied of the keys handled. Number of keys written or deleted, or -1.
int VLIBCFileSetKeys(const char *path, SzHash *values, SzHash *deletions, const char *fmt);
// Reads keys (all, or those of wanted) split at any of the separators into *hash;
// the hash's item count, or -1.
int VLIBCFileGetKeys(const char *path, const SzList *wanted, SzHash **hash, const char *separators);
// Reads every key=value pair into *hash; the hash's item count, or -1.
int VLIBCFileGetPair(const char *path, SzHash **hash);
// Pushes the file's lines (segments of at most 1023 bytes, LF kept); 0 at end of file, -1 otherwise.
int VLIBCFileReadLines(const char *path, SzList **list);
// Pushes the names of the [section] lines; the list's item count, or -1.
int VLIBCFileEnumSection(const char *path, SzList **list);
// 1 when the line's key text equals key, else 0. The line is cut at its first '='.
int VLIBCFileLineKeyMatch(char *line, const char *key);
// 1 when the line (of length bytes) is a [section] line, else 0.
int VLIBCFileLineIsSection(const char *line, int length);
// 1 when path is a regular file (links followed), else 0.
int VLIBCFileExist(const char *path);
// Makes path an existing regular file (created empty when missing); 0, or -1.
int VLIBCFileTouch(const char *path);
// Appends text and an LF to path and syncs it; 0, or -1.
int VLIBCErrorLogSet(const char *path, const char *text);
