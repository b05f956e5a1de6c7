// Steps shared by the credential switch functions.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "vant/core/owners.h"

// Facility and priority of every credential log line.
constexpr int kCredLogPriority = 35;  // LOG_AUTH | LOG_ERR

// The buffer for getpwnam_r / getpwuid_r; empty (the failure logged) when
// memory is short.
class CredPasswdBuffer {
  public:
    CredPasswdBuffer();

    explicit operator bool() const { return data_ != nullptr; }
    char *Data() const { return data_.get(); }
    size_t Size() const { return size_; }

  private:
    VLIBIOwnedText data_;
    size_t size_ = 0;
};

// Text of an error number (strerror_r into the caller's buffer).
const char *CredErrorText(int error, char *buffer, size_t size);
constexpr size_t kCredErrorTextSize = 8192;

bool InitSupplementaryGroups(const char *name, gid_t gid);
bool SetEffectiveIds(uid_t uid, gid_t gid);
// The guard of the checked switches: regains effective root, and logs that
// function shall not pass when it cannot.
bool CredRegainRoot(const char *function);
bool IsGroupOne(gid_t gid);
