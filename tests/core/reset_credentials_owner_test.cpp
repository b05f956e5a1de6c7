// Credential switches against a seeded password database: run inside the
// appliance root. Each case runs in a child of its own, since a switch lasts
// for the process.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "child_test_util.h"
#include "vant/core.h"

using namespace vant_test;

namespace {

// The uid and gid of the "vantuser" entry that SetUp writes into the password and group files.
constexpr uid_t kUser = 1001;
constexpr gid_t kUserGroup = 1001;
// "vantextra" lists vantuser as a member, so switching to that user adds 1500 to the supplementary
// groups.
constexpr gid_t kExtraGroup = 1500;
// No password entry has this uid, so looking up the owner fails.
constexpr uid_t kUnknownUid = 777;

// Formats real, effective and saved uids, then the same gids, then the sorted supplementary
// groups, e.g. "1001,1001,1001/1001,1001,1001/1001,1500".
std::string Ids()
{
    uid_t r, e, s;
    gid_t gr, ge, gs;
    getresuid(&r, &e, &s);
    getresgid(&gr, &ge, &gs);
    std::string text = std::to_string(r) + "," + std::to_string(e) + "," + std::to_string(s) + "/" +
                       std::to_string(gr) + "," + std::to_string(ge) + "," + std::to_string(gs) + "/";
    gid_t groups[64];
    // At most 64 groups are read. On failure n is -1, std::max makes the sort range empty, and the
    // loop does not run.
    int n = getgroups(64, groups);
    // Sorting makes the string independent of the order the kernel returns groups in.
    std::sort(groups, groups + std::max(n, 0));
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += std::to_string(groups[i]);
    }
    return text;
}

// Runs body in a child; the child reports its identity afterwards through a
// pipe, with the body's result first.
std::string SwitchInChild(bool (*body)(const std::string &), const std::string &arg)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return "pipe failed";
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The switch happens only in the child, so the test process keeps its own identity for
        // later cases.
        const bool switched = body(arg);
        std::string text = std::string(switched ? "true " : "false ") + Ids();
        (void)!write(fds[1], text.data(), text.size());
        // _exit skips atexit handlers and test-framework teardown in the forked child.
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    // End of file comes only when the child exits, because the parent closed its own copy of the
    // write end above.
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    // The exit status is ignored: the text carries the body's result.
    waitpid(pid, nullptr, 0);
    return text;
}

class Credentials : public ::testing::Test {
  protected:
    void SetUp() override
    {
        APPROOT_REQUIRE();
        // Changing the password database, chown and credential switches all need root.
        ASSERT_EQ(geteuid(), 0u);
        std::ofstream("/etc/passwd") << "root:x:0:0:root:/root:/bin/sh\n"
                                     << "vantuser:x:1001:1001::/var/empty:/bin/false\n";
        std::ofstream("/etc/group") << "root:x:0:\nbin:x:1:\nvantuser:x:1001:\nvantextra:x:1500:vantuser\n";
        std::filesystem::create_directories(dir_);
        chmod(dir_.c_str(), 0755);
        // The three owners are uid 1001 with group 1, uid 1001 with its own group, and uid 777
        // with no password entry.
        Make("user-group1", kUser, 1);
        Make("user-own-group", kUser, kUserGroup);
        Make("unknown-owner", kUnknownUid, kUserGroup);
        // The link is created by root and so is owned by root; only its target belongs to the
        // user.
        std::filesystem::create_symlink(dir_ + "/user-own-group", dir_ + "/link");
    }
    void TearDown() override
    {
        // Removal is limited to runs inside the appliance root, matching SetUp's requirement.
        if (approot::InRoot()) {
            std::filesystem::remove_all(dir_);
        }
    }

    // An executable copy of the probe with the given owner.
    void Make(const std::string &name, uid_t uid, gid_t gid)
    {
        const std::string path = dir_ + "/" + name;
        std::filesystem::copy_file(VANT_PROBE_PATH, path);
        ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    std::string dir_ = kScratchBase + "/cred";
};

// kUnchanged is captured at static initialization, before any case runs, so it holds the test
// process's identity that a failed switch must leave in place.
const std::string kRoot = "0,0,0/0,0,0/0";  // switched to root: initgroups gives group 0
const std::string kUnchanged = Ids();
// Every uid and gid is 1001, so root cannot be regained from here.
const std::string kUserForGood = "1001,1001,1001/1001,1001,1001/1001,1500";
// Real and saved ids stay 0 and only the effective ids and groups are the user's, which leaves a
// way back to root.
const std::string kUserEffective = "0,1001,0/0,1001,0/1001,1500";

TEST_F(Credentials, ByNameForGood)
{
    // The second argument decides the result: false gives the for-good ids and true the
    // effective-only ones; the std::string overload behaves the same way.
    EXPECT_EQ(SwitchInChild([](const std::string &) { return ResetCredentialsByName("vantuser", false); }, ""),
              "true " + kUserForGood);
    EXPECT_EQ(
        SwitchInChild([](const std::string &) { return ResetCredentialsByName(std::string("vantuser"), true); }, ""),
        "true " + kUserEffective);
}

TEST_F(Credentials, UnknownNameFails)
{
    // A failed lookup leaves the identity unchanged and logs the getpwnam error.
    EXPECT_EQ(SwitchInChild([](const std::string &) { return ResetCredentialsByNameNoCheck("nosuchuser", false); }, ""),
              "false " + kUnchanged);
    EXPECT_TRUE(AuthErrorLogged("ERROR: getpwnam(nosuchuser) [Name not found]"));
}

// Group 1 marks programs run with the owner's effective ids only; root can be
// regained afterwards.
TEST_F(Credentials, OwnerOfAGroupOneExecutableIsEffectiveOnly)
{
    EXPECT_EQ(
        SwitchInChild([](const std::string &dir) { return ResetCredentialsByExecutable(dir + "/user-group1", true); },
                      dir_),
        "true " + kUserEffective);
    EXPECT_EQ(SwitchInChild(
                  [](const std::string &dir) {
                      // Real uid 0 lets the root switch restore every id, and initgroups gives
                      // root just group 0.
                      return ResetCredentialsByExecutableNoCheck(dir + "/user-group1", true) &&
                             ResetCredentialsByName("root", false);
                  },
                  dir_),
              "true " + kRoot);
}

TEST_F(Credentials, OwnerOfAnyOtherExecutableIsForGood)
{
    EXPECT_EQ(SwitchInChild(
                  [](const std::string &dir) {
                      // The const char * overload, via c_str, behaves like the std::string one.
                      return ResetCredentialsByExecutableNoCheck((dir + "/user-own-group").c_str(), true);
                  },
                  dir_),
              "true " + kUserForGood);
    // The guarded forms cannot regain root any more and refuse.
    EXPECT_EQ(SwitchInChild(
                  [](const std::string &dir) {
                      // After a for-good switch, both guarded calls return false and log their
                      // refusal, while the identity stays the user's.
                      return ResetCredentialsByExecutableNoCheck(dir + "/user-own-group", true) &&
                             !ResetCredentialsByExecutable(dir + "/user-group1", true) &&
                             !ResetCredentialsByName("root", false);
                  },
                  dir_),
              "true " + kUserForGood);
    EXPECT_TRUE(AuthErrorLogged("ERROR: You shall not pass by ResetCredentialsByExecutable!"));
    EXPECT_TRUE(AuthErrorLogged("ERROR: You shall not pass by ResetCredentialsByName!"));
}

// A symbolic link made by root is owned by root: followed, the target's owner counts.
TEST_F(Credentials, LinksAreFollowedOnlyWhenAsked)
{
    EXPECT_EQ(
        SwitchInChild([](const std::string &dir) { return ResetCredentialsByExecutableNoCheck(dir + "/link", true); },
                      dir_),
        "true " + kUserForGood);
    // Without following, the link's own owner, root, counts, so the child ends up fully root.
    EXPECT_EQ(
        SwitchInChild([](const std::string &dir) { return ResetCredentialsByExecutableNoCheck(dir + "/link", false); },
                      dir_),
        "true " + kRoot);
}

TEST_F(Credentials, MissingFileOrUnknownOwnerFails)
{
    // stat fails on the missing path; the error is logged and nothing is switched.
    EXPECT_EQ(
        SwitchInChild(
            [](const std::string &dir) { return ResetCredentialsByExecutableNoCheck(dir + "/missing", true); }, dir_),
        "false " + kUnchanged);
    // The guarded form also fails when getpwuid finds no entry for owner 777.
    EXPECT_EQ(
        SwitchInChild([](const std::string &dir) { return ResetCredentialsByExecutable(dir + "/unknown-owner", true); },
                      dir_),
        "false " + kUnchanged);
    EXPECT_TRUE(AuthErrorLogged("ERROR: stat(" + dir_ + "/missing) [No such file or directory]"));
    EXPECT_TRUE(AuthErrorLogged("ERROR: getpwuid(777) [UID not found]"));
}

// The child-process functions switch to the program owner's identity before exec.
TEST_F(Credentials, ExeclAndPopenRunAsTheOwner)
{
    const std::string report = dir_ + "/report";
    const std::string program = dir_ + "/user-own-group";
    // The directory is handed to the user so that the probe, running as 1001, can create its
    // report.
    ASSERT_EQ(chown(dir_.c_str(), kUser, kUserGroup), 0);  // the probe writes its report here
    // PROC_EXEC_AS_OWNER switches for good to the program's owner; the 0 returned is the probe's
    // exit code.
    EXPECT_EQ(VLIBCProcExecl(program.c_str(), PROC_EXEC_AS_OWNER, report.c_str(), nullptr), 0);
    Report r = ReadReport(report);
    EXPECT_EQ(One(r, "uid"), "1001,1001,1001");
    EXPECT_EQ(One(r, "groups"), "1001,1500");
    unlink(report.c_str());

    // The 'p' mode letter switches the child to the owner of the group-1 program, which means
    // effective ids only.
    FILE *stream = VLIBCProcPopen((dir_ + "/user-group1").c_str(), "rp", report.c_str(), nullptr);
    ASSERT_NE(stream, nullptr);
    char line[64] = {};
    EXPECT_STREQ(fgets(line, sizeof(line), stream), "probe-out\n");
    EXPECT_EQ(VLIBCProcPclose(stream), 0);
    r = ReadReport(report);
    EXPECT_EQ(One(r, "uid"), "0,1001,1001");  // exec makes the effective id the saved one
    EXPECT_EQ(One(r, "gid"), "0,1001,1001");
}

TEST_F(Credentials, FailedSwitchSkipsTheProgram)
{
    const std::string program = dir_ + "/unknown-owner";
    // When the switch fails, Execl returns 255 and the popen child exits 127 without running the
    // program, so the report never appears.
    EXPECT_EQ(VLIBCProcExecl(program.c_str(), PROC_EXEC_AS_OWNER, (dir_ + "/report").c_str(), nullptr), 255);
    FILE *stream = VLIBCProcPopen(program.c_str(), "rp", (dir_ + "/report").c_str(), nullptr);
    ASSERT_NE(stream, nullptr);
    int status = VLIBCProcPclose(stream);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/report"));
}

}  // namespace
