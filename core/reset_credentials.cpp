// Switch to the credentials of a password-database entry.
#include <grp.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "reset_credentials_internal.h"
#include "vant/core/cred.h"

CredPasswdBuffer::CredPasswdBuffer()
{
    // sysconf gives -1 when the system sets no limit, and 16384 bytes are used then; on malloc
    // failure size_ stays 0 and the object tests false.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size == -1) {
        size = 16384;
    }
    data_.reset(static_cast<char *>(malloc(static_cast<size_t>(size))));
    if (data_ == nullptr) {
        char text[kCredErrorTextSize];
        syslog(kCredLogPriority, "ERROR: malloc(%ld) [%s]", size, CredErrorText(errno, text, sizeof(text)));
        return;
    }
    size_ = static_cast<size_t>(size);
}

// This is the GNU strerror_r, whose result may point into buffer or at a static text, so callers
// print the returned pointer, not buffer.
const char *CredErrorText(int error, char *buffer, size_t size) { return strerror_r(error, buffer, size); }

bool InitSupplementaryGroups(const char *name, gid_t gid)
{
    if (initgroups(name, gid) != 0) {
        char text[kCredErrorTextSize];
        syslog(kCredLogPriority, "ERROR: initgroups(%s, %d) [%s]", name, static_cast<int>(gid),
               CredErrorText(errno, text, sizeof(text)));
        return false;
    }
    return true;
}

// The group goes first, while the effective uid may still be root; -1 leaves real and saved ids
// alone, so a saved root id can be regained later, and ids already in place are not set again.
bool SetEffectiveIds(uid_t uid, gid_t gid)
{
    if (getegid() != gid && setresgid(static_cast<gid_t>(-1), gid, static_cast<gid_t>(-1)) != 0) {
        return false;
    }
    if (geteuid() != uid && setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) != 0) {
        return false;
    }
    return true;
}

bool CredRegainRoot(const char *function)
{
    // Succeeds only while the real or saved uid is 0, which is what lets an effective-only switch
    // be followed by another switch.
    if (!SetEffectiveIds(0, 0)) {
        syslog(kCredLogPriority, "ERROR: You shall not pass by %s!", function);
        return false;
    }
    return true;
}

bool IsGroupOne(gid_t gid) { return gid == 1; }

bool ResetCredentialsNoCheck(const struct passwd *entry, bool effective_only)
{
    if (entry == nullptr) {
        return false;
    }
    // Supplementary groups are set before any id change, because initgroups needs the privilege
    // that dropping the uid would lose.
    if (!InitSupplementaryGroups(entry->pw_name, entry->pw_gid)) {
        return false;
    }
    if (effective_only) {
        return SetEffectiveIds(entry->pw_uid, entry->pw_gid);
    }
    // Setting real, effective and saved ids alike leaves no saved root id, so CredRegainRoot
    // cannot undo this switch.
    return setresgid(entry->pw_gid, entry->pw_gid, entry->pw_gid) == 0 &&
           setresuid(entry->pw_uid, entry->pw_uid, entry->pw_uid) == 0;
}

bool ResetCredentials(const struct passwd *entry, bool effective_only)
{
    if (!CredRegainRoot("ResetCredentials")) {
        return false;
    }
    return ResetCredentialsNoCheck(entry, effective_only);
}
