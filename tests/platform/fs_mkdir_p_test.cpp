// Directory creation: modes, owners, the replace flag and stop points, on a
// scratch folder of the appliance root's private /tmp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "approot_fixture.h"
#include "vant/core/error.h"
#include "vant/platform/fs.h"
#include "vant_test/scratch_dir.h"

namespace {

class MkdirP : public ::testing::Test {
  protected:
    void SetUp() override
    {
        APPROOT_REQUIRE();
        scratch_.emplace("/tmp", "mkdirp");
        ASSERT_TRUE(scratch_->ok());
        root_ = scratch_->path();
        // umask 077 lets the cases show that an explicit mode is applied exactly, while a mode of
        // -1 falls back to the umask.
        oldUmask_ = umask(077);
    }
    void TearDown() override
    {
        // The umask is restored only if SetUp got past making the scratch folder; otherwise
        // oldUmask_ still holds its default 022, which was never read from the process.
        if (scratch_)
            umask(oldUmask_);
    }
    std::string P(const std::string &rel) const { return root_ + "/" + rel; }
    void MakeFile(const std::string &rel) const
    {
        FILE *f = fopen(P(rel).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    static mode_t ModeOf(const std::string &path)
    {
        struct stat st {};
        // lstat reports a symlink as a link rather than as its target's folder.
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st.st_mode;
    }

    std::optional<vant_test::ScratchDir> scratch_;  // made inside the root only
    std::string root_;
    mode_t oldUmask_ = 022;
};

// One table row: setup steps, the path to create, the call's replace flag and mode, and what must
// hold afterwards, including where the stop pointer lands.
struct Case {
    const char *what;
    const char *pre;   // setup: "file:x", "dir:x", "link:x=target" ('|' separates steps)
    const char *path;  // relative to the scratch folder
    int replace;
    int mode;
    int result;
    int code;              // recorded error code when result is -1
    int err;               // errno when result is -1
    const char *stopRest;  // the caller's text from the stop position on
    const char *created;   // '|'-separated folders that must exist afterwards with the mode
    mode_t expectMode;
};

// A trailing slash leaves stop at the final "/". A regular file in the middle fails with
// VERR_PATH_NOT_DIR and ENOTDIR, with stop at "/y". A regular file as the last part fails with
// VERR_NOT_DIR and EEXIST, with stop at the end. Replace removes regular files but not a dangling
// link, which fails with VERR_MKDIR and ENOENT. An existing folder keeps its 0700.
const Case kCases[] = {
    {.what = "new nested path, exact mode despite umask 077",
     .pre = "",
     .path = "a/b/c",
     .replace = 0,
     .mode = 0755,
     .result = 0,
     .code = 0,
     .err = 0,
     .stopRest = "",
     .created = "a|a/b|a/b/c",
     .expectMode = 0755},
    {.what = "mode -1 goes through the umask",
     .pre = "",
     .path = "m/n",
     .replace = 0,
     .mode = -1,
     .result = 0,
     .code = 0,
     .err = 0,
     .stopRest = "",
     .created = "m|m/n",
     .expectMode = 0700},
    {.what = "trailing slash stops at the final slash",
     .pre = "",
     .path = "t/u/",
     .replace = 0,
     .mode = 0750,
     .result = 0,
     .code = 0,
     .err = 0,
     .stopRest = "/",
     .created = "t|t/u",
     .expectMode = 0750},
    {.what = "doubled slash is harmless",
     .pre = "",
     .path = "d//e",
     .replace = 0,
     .mode = 0711,
     .result = 0,
     .code = 0,
     .err = 0,
     .stopRest = "",
     .created = "d|d/e",
     .expectMode = 0711},
    {.what = "existing folder is left alone",
     .pre = "dir:old",
     .path = "old",
     .replace = 0,
     .mode = 0755,
     .result = 0,
     .code = 0,
     .err = 0,
     .stopRest = "",
     .created = "old",
     .expectMode = 0700},
    {.what = "inner regular file without replace",
     .pre = "file:x",
     .path = "x/y",
     .replace = 0,
     .mode = 0755,
     .result = -1,
     .code = VERR_PATH_NOT_DIR,
     .err = ENOTDIR,
     .stopRest = "/y",
     .created = "",
     .expectMode = 0},
    {.what = "inner regular file with replace",
     .pre = "file:x",
     .path = "x/y",
     .replace = 1,
     .mode = 0755,
     .result = 0,
     .code = 0,
     .err = 0,
     .stopRest = "",
     .created = "x|x/y",
     .expectMode = 0755},
    {.what = "last component is a regular file",
     .pre = "dir:x|file:x/y",
     .path = "x/y",
     .replace = 0,
     .mode = 0755,
     .result = -1,
     .code = VERR_NOT_DIR,
     .err = EEXIST,
     .stopRest = "",
     .created = "",
     .expectMode = 0},
    {.what = "last component replaced",
     .pre = "dir:x|file:x/y",
     .path = "x/y",
     .replace = 1,
     .mode = 0755,
     .result = 0,
     .code = 0,
     .err = 0,
     .stopRest = "",
     .created = "x/y",
     .expectMode = 0755},
    {.what = "dangling link is not removed even with replace",
     .pre = "link:l=nowhere",
     .path = "l/z",
     .replace = 1,
     .mode = 0755,
     .result = -1,
     .code = VERR_MKDIR,
     .err = ENOENT,
     .stopRest = "/z",
     .created = "",
     .expectMode = 0},
    {.what = "link to a folder is followed",
     .pre = "dir:real|link:via=real",
     .path = "via/sub",
     .replace = 0,
     .mode = 0755,
     .result = 0,
     .code = 0,
     .err = 0,
     .stopRest = "",
     .created = "real/sub",
     .expectMode = 0755},
};

// Parses steps such as "dir:x|file:x/y" or "link:via=real"; an empty string makes no steps.
void Prepare(const std::string &root, const std::string &pre)
{
    size_t pos = 0;
    while (pos < pre.size()) {
        size_t bar = pre.find('|', pos);
        std::string step = pre.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
        pos = bar == std::string::npos ? pre.size() : bar + 1;
        std::string kind = step.substr(0, step.find(':'));
        std::string arg = step.substr(step.find(':') + 1);
        std::string path = root + "/" + arg;
        if (kind == "dir") {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        } else if (kind == "file") {
            FILE *f = fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fclose(f);
        } else if (kind == "link") {
            // For a link, the part before '=' is the link's name under root and the part after it
            // is the target, stored as given, so a relative target resolves from the link's
            // folder.
            std::string name = root + "/" + arg.substr(0, arg.find('='));
            ASSERT_EQ(symlink(arg.substr(arg.find('=') + 1).c_str(), name.c_str()), 0);
        }
    }
}

TEST_F(MkdirP, Table)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own subfolder, numbered by its index in kCases, so earlier cases
        // cannot affect later ones.
        std::string sub = root_ + "/" + std::to_string(&c - kCases);
        ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
        Prepare(sub, c.pre);
        std::string path = sub + "/" + c.path;
        const char *stop = nullptr;
        // The recorded error and errno are cleared first, so the values read after the call come
        // from it.
        VLIBCErrSet(0, nullptr, 0);
        errno = 0;
        // A uid and gid of -1 ask for no ownership change.
        int rc = VANTFSMkdirP(path.c_str(), &stop, c.replace, static_cast<uid_t>(-1), static_cast<gid_t>(-1), c.mode);
        int err = errno;
        EXPECT_EQ(rc, c.result);
        ASSERT_NE(stop, nullptr);
        // stop points into the caller's own string, so it must lie at or after path's start, and
        // the text from there on is compared.
        EXPECT_GE(stop, path.c_str());
        EXPECT_STREQ(stop, c.stopRest);
        if (c.result != 0) {
            EXPECT_EQ(VLIBCErrGet(), c.code);
            EXPECT_EQ(err, c.err);
        }
        // umask returns the previous mask, so reading back 077 shows VANTFSMkdirP restored any
        // change it made; the call also sets 077 again for the next case.
        EXPECT_EQ(umask(077), 077) << "the umask must be restored";
        std::string created = c.created;
        size_t pos = 0;
        while (pos < created.size()) {
            size_t bar = created.find('|', pos);
            std::string rel = created.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
            pos = bar == std::string::npos ? created.size() : bar + 1;
            mode_t m = ModeOf(sub + "/" + rel);
            EXPECT_TRUE(S_ISDIR(m)) << rel;
            // Only permission bits are compared: a mode of 040755 masked with 07777 gives 0755.
            EXPECT_EQ(m & 07777, c.expectMode) << rel;
        }
    }
}

TEST_F(MkdirP, OwnerOnlyOnCreatedFolders)
{
    ASSERT_EQ(mkdir(P("keep").c_str(), 0700), 0);
    // uid given, gid -1: the group becomes the effective group.
    ASSERT_EQ(VANTFSMkdirP(P("keep/n1/n2").c_str(), nullptr, 0, 1234, static_cast<gid_t>(-1), 0755), 0);
    struct stat st {};
    ASSERT_EQ(stat(P("keep").c_str(), &st), 0);
    // Only folders the call creates get the owner; the existing keep still belongs to uid 0.
    EXPECT_EQ(st.st_uid, 0u);
    for (const char *rel : {"keep/n1", "keep/n1/n2"}) {
        ASSERT_EQ(stat(P(rel).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u) << rel;
        EXPECT_EQ(st.st_gid, getegid()) << rel;
    }
    // The reverse case: gid given and uid -1, so the owner becomes the effective user.
    ASSERT_EQ(VANTFSMkdirP(P("g").c_str(), nullptr, 0, static_cast<uid_t>(-1), 4321, 0755), 0);
    ASSERT_EQ(stat(P("g").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_gid, 4321u);
    // With both -1, the new folder takes the effective user and group.
    ASSERT_EQ(VANTFSMkdirP(P("none").c_str(), nullptr, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0755), 0);
    ASSERT_EQ(stat(P("none").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_gid, getegid());
}

TEST_F(MkdirP, RootRelativeAndBadArguments)
{
    const char *stop = nullptr;
    // For "/" nothing needs creating: the result is 0 and stop lands on the terminator.
    EXPECT_EQ(VANTFSMkdirP("/", &stop, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0755), 0);
    EXPECT_STREQ(stop, "");

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    int rc = VANTFSMkdirP("rel/dir", nullptr, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0755);
    // The old directory is restored before rc is checked, so a failed expectation cannot leave the
    // process in the scratch folder.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(S_ISDIR(ModeOf(P("rel/dir"))));

    // Null and empty paths both fail with VERR_BAD_PARAM and leave stop as it was, shown by it
    // still pointing at the "x" literal.
    for (const char *bad : {static_cast<const char *>(nullptr), ""}) {
        const char *untouched = "x";
        stop = untouched;
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VANTFSMkdirP(bad, &stop, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0755), -1);
        EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
        EXPECT_EQ(stop, untouched);
    }
}

}  // namespace
