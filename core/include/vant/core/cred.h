// Switch of the calling process to another user's credentials.
//
// The switch sets the supplementary groups, then the group id, then the user
// id: for good (real, effective and saved ids) or, with effective_only, only
// the effective ids, from which root can be regained. The guarded forms first
// regain effective root and refuse when they cannot. Failures are logged to the
// authorization facility and reported as false.
#pragma once

#include <pwd.h>

#include <string>

bool ResetCredentialsNoCheck(const struct passwd *entry, bool effective_only);
bool ResetCredentialsByNameNoCheck(const char *name, bool effective_only);
bool ResetCredentialsByNameNoCheck(const std::string &name, bool effective_only);
// Switches to the owner of the file: effective ids only when the file's group
// id is 1, for good otherwise.
bool ResetCredentialsByExecutableNoCheck(const char *path, bool follow_links);
bool ResetCredentialsByExecutableNoCheck(const std::string &path, bool follow_links);

bool ResetCredentials(const struct passwd *entry, bool effective_only);
bool ResetCredentialsByName(const char *name, bool effective_only);
bool ResetCredentialsByName(const std::string &name, bool effective_only);
bool ResetCredentialsByExecutable(const char *path, bool follow_links);
bool ResetCredentialsByExecutable(const std::string &path, bool follow_links);
