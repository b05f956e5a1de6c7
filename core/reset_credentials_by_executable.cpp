// Switch to the credentials of an executable file's owner.
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>

#include "reset_credentials_internal.h"
#include "vant/core/cred.h"

bool ResetCredentialsByExecutableNoCheck(const char *path, bool follow_links)
{
    char text[kCredErrorTextSize];
    if (path == nullptr) {
        syslog(kCredLogPriority, "ERROR: path shall NOT be NULL");
        return false;
    }
    struct stat st;
    // Without follow_links a symbolic link's own owner and group are used, not those of its
    // target.
    if ((follow_links ? stat(path, &st) : lstat(path, &st)) != 0) {
        syslog(kCredLogPriority, "ERROR: stat(%s) [%s]", path, CredErrorText(errno, text, sizeof(text)));
        return false;
    }
    CredPasswdBuffer buffer;
    if (!buffer) {
        return false;
    }
    struct passwd entry;
    struct passwd *found = nullptr;
    // found stays null both when the uid has no entry (rc 0) and when the lookup fails (rc holds
    // the error); the log message tells these apart.
    int rc = getpwuid_r(st.st_uid, &entry, buffer.Data(), buffer.Size(), &found);
    if (found == nullptr) {
        syslog(kCredLogPriority, "ERROR: getpwuid(%d) [%s]", static_cast<int>(st.st_uid),
               rc != 0 ? CredErrorText(rc, text, sizeof(text)) : "UID not found");
        return false;
    }
    // Group 1 marks programs that run with the owner's effective ids only.
    return ResetCredentialsNoCheck(&entry, IsGroupOne(st.st_gid));
}

bool ResetCredentialsByExecutableNoCheck(const std::string &path, bool follow_links)
{
    return ResetCredentialsByExecutableNoCheck(path.c_str(), follow_links);
}

// Root is regained first, so this works even after an earlier effective-only switch; the NoCheck
// form skips that step and needs the privileges already held.
bool ResetCredentialsByExecutable(const char *path, bool follow_links)
{
    if (!CredRegainRoot("ResetCredentialsByExecutable")) {
        return false;
    }
    return ResetCredentialsByExecutableNoCheck(path, follow_links);
}

bool ResetCredentialsByExecutable(const std::string &path, bool follow_links)
{
    return ResetCredentialsByExecutable(path.c_str(), follow_links);
}
