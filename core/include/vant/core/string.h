// Splitting and trimming of texts.
#pragma once

#include "vant/core/list.h"

// Next non-empty token of *text (cut in place as strsep does), or null.
char *VLIBCStrTokNext(char **text, const char *delimiters);
// Pushes the non-empty tokens of text onto *list; their number, or -1.
int VLIBCStrTok(const char *text, const char *delimiters, SzList **list);
// Pushes every field of text, empty ones included, onto *list; their number, or -1.
int VLIBCStrSep(const char *text, const char *delimiters, SzList **list);
// Pushes the trimmed key and value of a key=value text onto *list; 0, or -1.
int VLIBCStrSepPair(const char *text, SzList **list);

// Trims tab, LF, CR and space, then one pair of enclosing double quotes; the
// result goes into text (destination null or text) or into destination.
int VLIBCStrTrimSpace(char *text, char *destination);
// Trims the characters of set (null: " \t\n\r"); quotes are kept.
int VLIBCStrTrim(char *text, char *destination, const char *set);
