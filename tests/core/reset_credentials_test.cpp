/*
 * Checks how ResetCredentials and its unguarded NoCheck form switch user and group ids to a passwd
 * entry built by hand. The two switching cases each run in a bounded child, which returns a
 * distinct code for the step that failed. A permanent switch must set the real, effective and
 * saved ids alike and leave no way back to root. An effective-only switch keeps the real and saved
 * ids at root, so the guarded call can return to it.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "child_test_util.h"
#include "vant/core.h"

using namespace vant_test;

namespace {

// Ids that no account of this machine needs: the entries are built here, the
// password database is not asked.
constexpr uid_t kUid = 43210;
constexpr gid_t kGid = 43211;

// The entry borrows name rather than copying it, so the string must outlive the entry; every other
// field stays zero or null.
struct passwd Entry(const char *name, uid_t uid, gid_t gid)
{
    struct passwd entry {};
    entry.pw_name = const_cast<char *>(name);
    entry.pw_uid = uid;
    entry.pw_gid = gid;
    return entry;
}

bool IdsAre(uid_t ruid, uid_t euid, uid_t suid, gid_t rgid, gid_t egid, gid_t sgid)
{
    uid_t r, e, s;
    gid_t gr, ge, gs;
    getresuid(&r, &e, &s);
    getresgid(&gr, &ge, &gs);
    return r == ruid && e == euid && s == suid && gr == rgid && ge == egid && gs == sgid;
}

// With more than 64 groups getgroups returns -1, so the check fails then, just as it does for zero
// or several groups.
bool OnlyGroupIs(gid_t gid)
{
    gid_t groups[64];
    int n = getgroups(64, groups);
    return n == 1 && groups[0] == gid;
}

// Every case runs in a child of its own: a switch lasts for the process.
TEST(ResetCredentials, PermanentSwitchSetsAllIdsAndCannotBeUndone)
{
    APPROOT_REQUIRE();
    ASSERT_EQ(geteuid(), 0u) << "the tests run as root";
    EXPECT_EQ(approot::RunBounded([] {
                  struct passwd user = Entry("vant-nobody-test", kUid, kGid);
                  struct passwd root = Entry("root", 0, 0);
                  if (!ResetCredentialsNoCheck(&user, false)) {
                      return 10;
                  }
                  // A permanent switch sets all six ids to the target and also replaces the
                  // supplementary groups with kGid alone.
                  if (!IdsAre(kUid, kUid, kUid, kGid, kGid, kGid) || !OnlyGroupIs(kGid)) {
                      return 11;
                  }
                  // Neither form of the guarded call may regain root after a permanent switch.
                  if (ResetCredentials(&root, false) || ResetCredentials(&root, true)) {
                      return 12;
                  }
                  return IdsAre(kUid, kUid, kUid, kGid, kGid, kGid) ? 0 : 13;
              }),
              0);
    EXPECT_TRUE(AuthErrorLogged("ERROR: You shall not pass by ResetCredentials!"));
}

TEST(ResetCredentials, EffectiveSwitchKeepsRootRegainable)
{
    APPROOT_REQUIRE();
    EXPECT_EQ(approot::RunBounded([] {
                  struct passwd user = Entry("vant-nobody-test", kUid, kGid);
                  struct passwd root = Entry("root", 0, 0);
                  if (!ResetCredentialsNoCheck(&user, true)) {
                      return 10;
                  }
                  // Only the effective ids move, and the real and saved ids stay 0, which is what
                  // lets root be regained; the groups are already just kGid.
                  if (!IdsAre(0, kUid, 0, 0, kGid, 0) || !OnlyGroupIs(kGid)) {
                      return 11;
                  }
                  // Unguarded, the effective user cannot set groups.
                  if (ResetCredentialsNoCheck(&root, false)) {
                      return 12;
                  }
                  // The guarded call succeeds where the unguarded one failed, and it brings all
                  // six ids back to 0.
                  if (!ResetCredentials(&root, false)) {
                      return 13;
                  }
                  return IdsAre(0, 0, 0, 0, 0, 0) ? 0 : 14;
              }),
              0);
    EXPECT_TRUE(AuthErrorLogged("ERROR: initgroups(root, 0) [Operation not permitted]"));
}

TEST(ResetCredentials, NullEntryFails)
{
    APPROOT_REQUIRE();
    // A null entry and a null executable path are both refused; the cast gives the null path a
    // definite pointer type.
    EXPECT_FALSE(ResetCredentialsNoCheck(nullptr, true));
    EXPECT_FALSE(ResetCredentialsByExecutableNoCheck(static_cast<const char *>(nullptr), true));
    EXPECT_TRUE(AuthErrorLogged("ERROR: path shall NOT be NULL"));
}

}  // namespace
