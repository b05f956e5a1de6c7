// Steps shared by the credential switch functions.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Facility and priority of every credential log line.
constexpr int kCredLogPriority = 35;  // LOG_AUTH | LOG_ERR

// Size of the buffer for getpwnam_r / getpwuid_r.
long CredPasswdBufferSize();
// Text of an error number (strerror_r into the caller's buffer).
const char *CredErrorText(int error, char *buffer, size_t size);
constexpr size_t kCredErrorTextSize = 8192;

bool InitSupplementaryGroups(const char *name, gid_t gid);
bool SetEffectiveIds(uid_t uid, gid_t gid);
bool IsGroupOne(gid_t gid);
