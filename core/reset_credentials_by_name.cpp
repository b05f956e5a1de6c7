// Switch to the credentials of a user named by name.
#include <pwd.h>
#include <syslog.h>

#include "reset_credentials_internal.h"
#include "vant/core/cred.h"

bool ResetCredentialsByNameNoCheck(const char *name, bool effective_only)
{
    char text[kCredErrorTextSize];
    CredPasswdBuffer buffer;
    // An empty buffer means its constructor has already logged the allocation failure.
    if (!buffer) {
        return false;
    }
    struct passwd entry;
    struct passwd *found = nullptr;
    // A null name skips the lookup, leaving found null and rc 0, so it is logged as "(null)" with
    // "Name not found".
    int rc = name == nullptr ? 0 : getpwnam_r(name, &entry, buffer.Data(), buffer.Size(), &found);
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

// Root is regained before the lookup and the switch; when that fails nothing is looked up.
bool ResetCredentialsByName(const char *name, bool effective_only)
{
    if (!CredRegainRoot("ResetCredentialsByName")) {
        return false;
    }
    return ResetCredentialsByNameNoCheck(name, effective_only);
}

bool ResetCredentialsByName(const std::string &name, bool effective_only)
{
    return ResetCredentialsByName(name.c_str(), effective_only);
}
