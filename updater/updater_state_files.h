// The progress, message and history files of the updater.
#pragma once

#include "updater_codes.h"

inline constexpr const char *UPDT_PROGRESS_FILE = "/tmp/update.progress";
inline constexpr const char *UPDT_MESSAGE_FILE = "/tmp/update.message";
inline constexpr const char *UPDT_HISTORY_FILE = "/var/log/vantupdate.log";
inline constexpr const char *UPDT_MESSAGE_KEY = "extramsg";
inline constexpr const char *UPDT_MESSAGE_FORMAT = "%s=\"%s\"\n";

// Lock retry rule of the progress file: one immediate retry, then a sleep
// after each refused attempt (21 attempts and 20 sleeps in all).
inline constexpr int UPDT_LOCK_RETRIES = 20;
inline constexpr unsigned UPDT_LOCK_RETRY_SLEEP_US = 337;

// Writes text at the start of path (no truncation) under an exclusive flock.
// Returns 0, -1 (cannot open or create), -2 (lock not obtained), -3 (write failed).
int UPDTWriteLockedFile(const char *path, const char *text, int retry);
// Writes "%c:%d:      " (value capped at 100) to the progress file.
int UPDTSetProgress(char stage, int value);
// The message file's values are texts for a person: '"' and '`' are written as
// '\'', a line end as a blank, '$' as '%' and '\\' as '/', so that the readers
// and sh sourcing the file get the whole text.
// Writes key="value" to the message file, replacing its whole content.
int UPDTSetMessage(const char *key, const char *value);
// Leaves a text for the user under "extramsg" in the message file (key=value
// writer, line format UPDT_MESSAGE_FORMAT); a failed write is only logged.
void UPDTSetExtraMessage(const char *text);
// At the start of an update run: the message file replaced by a new one of root's holding an empty
// "extramsg", so that no text of an earlier run outlives it; a failure is only logged.
void UPDTResetMessage();
// Appends "%Y/%m/%d %H:%M:%S<TAB>message" to the history log, flushed and synced.
void UPDTWriteHistory(const char *message);
