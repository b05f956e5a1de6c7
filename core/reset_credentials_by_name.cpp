// Switch to the credentials of a user named by name.
#include <pwd.h>
#include <syslog.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "reset_credentials_internal.h"
#include "vant/core/cred.h"

bool ResetCredentialsByNameNoCheck(const char *name, bool effective_only)
{
    char text[kCredErrorTextSize];
    const long size = CredPasswdBufferSize();
    std::unique_ptr<char, decltype(&free)> buffer(static_cast<char *>(malloc(static_cast<size_t>(size))), &free);
    if (!buffer) {
        syslog(kCredLogPriority, "ERROR: malloc(%ld) [%s]", size, CredErrorText(errno, text, sizeof(text)));
        return false;
    }
    struct passwd entry;
    struct passwd *found = nullptr;
    int rc = name == nullptr ? 0 : getpwnam_r(name, &entry, buffer.get(), static_cast<size_t>(size), &found);
    if (found == nullptr) {
        syslog(kCredLogPriority, "ERROR: getpwnam(%s) [%s]", name == nullptr ? "(null)" : name,
               rc != 0 ? CredErrorText(rc, text, sizeof(text)) : "Name not found");
        return false;
    }
    return ResetCredentialsNoCheck(&entry, effective_only);
}

bool ResetCredentialsByNameNoCheck(const std::string &name, bool effective_only)
{
    return ResetCredentialsByNameNoCheck(name.c_str(), effective_only);
}

bool ResetCredentialsByName(const char *name, bool effective_only)
{
    if (!SetEffectiveIds(0, 0)) {
        syslog(kCredLogPriority, "ERROR: You shall not pass by ResetCredentialsByName!");
        return false;
    }
    return ResetCredentialsByNameNoCheck(name, effective_only);
}

bool ResetCredentialsByName(const std::string &name, bool effective_only)
{
    return ResetCredentialsByName(name.c_str(), effective_only);
}
