// The fixed-path functions over what another user may leave at a path in /tmp
// (made by user nobody), over the trusted cases, and over a folder only root
// may write, where the kind alone is checked. Each call runs in a child with a
// bounded life, so a call that waits on a FIFO fails the case instead of
// hanging it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "hostile_nodes.h"
#include "vant/core.h"

namespace {

using approot::Hostile;

const char kShared[] = "/tmp/state";      // in /tmp: sticky, world-writable
const char kPrivate[] = "/run/fx/state";  // in a folder only root may write
const char kRealContent[] = "real=1\n";
const char kRealTarget[] = "/root/real";

// What stands at the path before the call.
enum class Setup {
    Missing,
    Hostile,     // one of approot::kHostileKinds, made by nobody
    RootFile,    // root's regular file holding kRealContent
    RootLink,    // root's link to kRealTarget (holding kRealContent)
    RootFifo,    // root's FIFO
    NobodyFile,  // nobody's regular file holding kForgedContent
    NobodyLink,  // nobody's link to the root-only file
};

struct Case {
    std::string what;
    std::string path;
    Setup setup;
    Hostile kind = Hostile::Fifo;
};

// Every row: the hostile kinds in /tmp, then the trusted and the root-only folder's cases.
std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (Hostile k : approot::kHostileKinds)
        cases.push_back({.what = approot::HostileName(k), .path = kShared, .setup = Setup::Hostile, .kind = k});
    cases.push_back({.what = "missing", .path = kShared, .setup = Setup::Missing});
    cases.push_back({.what = "root's file", .path = kShared, .setup = Setup::RootFile});
    cases.push_back({.what = "root's link", .path = kShared, .setup = Setup::RootLink});
    cases.push_back({.what = "root's FIFO in a root-only folder", .path = kPrivate, .setup = Setup::RootFifo});
    cases.push_back({.what = "nobody's file in a root-only folder", .path = kPrivate, .setup = Setup::NobodyFile});
    cases.push_back({.what = "nobody's link in a root-only folder", .path = kPrivate, .setup = Setup::NobodyLink});
    return cases;
}

void Prepare(const Case &c)
{
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    for (const std::string &aside : approot::MovedAside(c.path))
        approot::RemoveNode(aside);
    ASSERT_TRUE(approot::WriteFile(kRealTarget, kRealContent, 0600));
    mkdir("/run/fx", 0755);
    const char *p = c.path.c_str();
    approot::RemoveNode(c.path);
    switch (c.setup) {
    case Setup::Missing: break;
    case Setup::Hostile: ASSERT_TRUE(approot::PlantHostile(c.kind, c.path)); break;
    case Setup::RootFile: ASSERT_TRUE(approot::WriteFile(c.path, kRealContent, 0644)); break;
    case Setup::RootLink: ASSERT_EQ(symlink(kRealTarget, p), 0); break;
    case Setup::RootFifo: ASSERT_EQ(mkfifo(p, 0644), 0); break;
    case Setup::NobodyFile:  // given to nobody by root: only root may write the folder
        ASSERT_TRUE(approot::WriteFile(c.path, approot::kForgedContent, 0666));
        ASSERT_EQ(chown(p, approot::kNobody, approot::kNobody), 0);
        break;
    case Setup::NobodyLink:
        ASSERT_TRUE(approot::PlantHostile(Hostile::Fifo, "/tmp/target-made"));  // makes the root-only file
        approot::RemoveNode("/tmp/target-made");
        ASSERT_EQ(symlink(approot::kHostileTarget, p), 0);
        ASSERT_EQ(lchown(p, approot::kNobody, approot::kNobody), 0);
        break;
    }
}

// What a writer leaves of the node that stood at the path (before: its NodeOf):
// nobody's folder moved aside as it was, to one name beside the path; nothing
// else is ever moved aside.
void ExpectMovedAsideOnlyForeignFolder(const Case &c, const std::string &before)
{
    const std::vector<std::string> aside = approot::MovedAside(c.path);
    if (c.setup == Setup::Hostile && c.kind == Hostile::ForeignFolder) {
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(approot::NodeOf(aside[0]), before);
    } else {
        EXPECT_TRUE(aside.empty()) << aside.front();
    }
}

// What a child reports back through its exit status.
enum : int {
    kOpenedWithContent = 200,  // the descriptor read back the expected content
    kOpenedOther = 201,        // it read something else
    kStillNonBlocking = 202,   // O_NONBLOCK was left set
    kErrorState = 203,         // -1 without 0x0900 recorded
};

std::string ReadAll(int fd)
{
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

// The errno of a failed call (below 200), or one of the codes above.
int Outcome(int fd, const std::function<int(int)> &onOpened)
{
    if (fd < 0)
        return VLIBCErrGet() == VERR_OPEN ? errno : kErrorState;
    if (fcntl(fd, F_GETFL) & O_NONBLOCK)
        return kStillNonBlocking;
    const int rc = onOpened(fd);
    close(fd);
    return rc;
}

mode_t Umask()
{
    const mode_t m = umask(022);
    umask(m);
    return m;
}

TEST(FixedOpenRead, TrustsNothingOfAnotherUsersAndNeverWaits)
{
    APPROOT_REQUIRE();
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.what);
        Prepare(c);
        int expected = 0;
        std::string content = kRealContent;
        switch (c.setup) {
        case Setup::Hostile:
            expected = c.kind == Hostile::Fifo || c.kind == Hostile::Socket            ? EINVAL
                       : c.kind == Hostile::ForeignFolder || c.kind == Hostile::Folder ? EISDIR
                                                                                       : ENOENT;
            break;
        case Setup::Missing: expected = ENOENT; break;
        case Setup::RootFifo: expected = EINVAL; break;
        case Setup::NobodyFile: content = approot::kForgedContent; [[fallthrough]];
        case Setup::RootFile:
        case Setup::RootLink: expected = kOpenedWithContent; break;
        case Setup::NobodyLink:
            content = approot::kHostileTargetContent;
            expected = kOpenedWithContent;
            break;
        }
        const std::string before = approot::NodeOf(c.path);
        const char *p = c.path.c_str();
        EXPECT_EQ(approot::RunBounded([p, &content] {
                      return Outcome(VLIBCFixedOpenRead(p, O_CLOEXEC), [&content](int fd) {
                          return ReadAll(fd) == content ? kOpenedWithContent : kOpenedOther;
                      });
                  }),
                  expected);
        EXPECT_EQ(approot::NodeOf(c.path), before);
        EXPECT_EQ(approot::ReadFile(approot::kHostileTarget), approot::kHostileTargetContent);
    }
}

TEST(FixedOpenWrite, ReplacesWhatAnotherUserPlantedAndKeepsTrustedFiles)
{
    APPROOT_REQUIRE();
    const mode_t created = 0640 & ~Umask();
    for (bool noFollow : {false, true}) {
        for (const Case &c : Cases()) {
            SCOPED_TRACE(c.what + (noFollow ? " (O_NOFOLLOW)" : ""));
            Prepare(c);
            // Expected: the errno, or what the path (or the link's target) holds after appending "+x".
            int expected = kOpenedWithContent;
            std::optional<std::string> after;  // the path's content after the call, for a file kept or made
            bool fresh = false;                // a new file of root's with the given mode
            switch (c.setup) {
            case Setup::Hostile:
                if (c.kind == Hostile::Folder)
                    expected = EISDIR;
                else
                    fresh = true;
                break;
            case Setup::Missing: fresh = true; break;
            case Setup::RootFifo: expected = EINVAL; break;
            case Setup::RootFile: after = std::string(kRealContent) + "+x"; break;
            case Setup::NobodyFile: after = std::string(approot::kForgedContent) + "+x"; break;
            case Setup::RootLink:
                if (noFollow)
                    expected = ELOOP;
                break;
            case Setup::NobodyLink:
                if (noFollow)
                    expected = ELOOP;
                break;
            }
            if (fresh)
                after = "+x";
            const std::string before = approot::NodeOf(c.path);
            const char *p = c.path.c_str();
            const int flags = O_WRONLY | O_APPEND | (noFollow ? O_NOFOLLOW : 0);
            EXPECT_EQ(approot::RunBounded([p, flags] {
                          return Outcome(VLIBCFixedOpenWrite(p, flags, 0640), [](int fd) {
                              return write(fd, "+x", 2) == 2 ? kOpenedWithContent : kOpenedOther;
                          });
                      }),
                      expected);
            if (expected != kOpenedWithContent) {
                EXPECT_EQ(approot::NodeOf(c.path), before);
            } else if (c.setup == Setup::RootLink) {
                EXPECT_EQ(approot::ReadFile(kRealTarget), std::string(kRealContent) + "+x");
            } else if (c.setup == Setup::NobodyLink) {  // elsewhere than in /tmp every link is followed
                EXPECT_EQ(approot::ReadFile(approot::kHostileTarget),
                          std::string(approot::kHostileTargetContent) + "+x");
                ASSERT_TRUE(approot::WriteFile(approot::kHostileTarget, approot::kHostileTargetContent, 0600));
            } else if (approot::NodeOf(c.path).find("mode 10") == 0) {  // a regular file: reading cannot wait
                EXPECT_EQ(approot::ReadFile(c.path), *after);
            } else {
                ADD_FAILURE() << "not a regular file: " << approot::NodeOf(c.path);
            }
            struct stat st {};
            if (fresh) {
                ASSERT_EQ(lstat(p, &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(st.st_uid, 0u);
                EXPECT_EQ(st.st_mode & 07777, created);
            }
            ExpectMovedAsideOnlyForeignFolder(c, before);
            EXPECT_EQ(approot::ReadFile(approot::kHostileTarget), approot::kHostileTargetContent);
        }
    }
}

TEST(FixedCreate, AlwaysMakesAFreshFileOfItsOwn)
{
    APPROOT_REQUIRE();
    const mode_t created = 0600 & ~Umask();
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.what);
        Prepare(c);
        const bool folder = c.setup == Setup::Hostile && c.kind == Hostile::Folder;
        const std::string before = approot::NodeOf(c.path);
        const char *p = c.path.c_str();
        EXPECT_EQ(approot::RunBounded([p] {
                      return Outcome(VLIBCFixedCreate(p, 0600), [](int fd) {
                          return write(fd, "own", 3) == 3 ? kOpenedWithContent : kOpenedOther;
                      });
                  }),
                  folder ? EISDIR : kOpenedWithContent);
        struct stat st {};
        ASSERT_EQ(lstat(p, &st), 0);
        if (folder) {
            EXPECT_EQ(approot::NodeOf(c.path), before);
        } else {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, created);
            if (S_ISREG(st.st_mode)) {
                EXPECT_EQ(approot::ReadFile(c.path), "own");
            }
        }
        ExpectMovedAsideOnlyForeignFolder(c, before);
        EXPECT_EQ(approot::ReadFile(approot::kHostileTarget), approot::kHostileTargetContent);
        EXPECT_EQ(approot::ReadFile(kRealTarget), kRealContent);
    }
}

TEST(FixedMarkerExists, OnlyRootsOrTheCallersRegularFileCounts)
{
    APPROOT_REQUIRE();
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.what);
        Prepare(c);
        EXPECT_EQ(VLIBCFixedMarkerExists(c.path.c_str()), c.setup == Setup::RootFile ? 1 : 0);
    }
    // The caller's own marker counts too.
    approot::RemoveNode(kShared);
    ASSERT_TRUE(approot::PlantHostile(Hostile::ForeignFile, kShared));
    EXPECT_EQ(approot::RunAs(approot::kNobody, approot::kNobody, [] { return VLIBCFixedMarkerExists(kShared); }), 1);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCFixedMarkerExists(nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
}

TEST(FixedDir, AcceptsOnlyAFolderOfItsOwnThatNoOneElseMayWrite)
{
    APPROOT_REQUIRE();
    const char *dir = "/tmp/fxdir";
    struct Row {
        const char *what;
        std::function<bool()> make;
        int result;
    } const rows[] = {
        {.what = "missing", .make = [] { return true; }, .result = 0},
        {.what = "root's folder", .make = [dir] { return mkdir(dir, 0755) == 0; }, .result = 0},
        {.what = "root's folder that others may write",
         .make = [dir] { return mkdir(dir, 0755) == 0 && chmod(dir, 0777) == 0; },
         .result = -1},
        {.what = "root's folder that its group may write",
         .make = [dir] { return mkdir(dir, 0755) == 0 && chmod(dir, 0775) == 0; },
         .result = -1},
        {.what = "root's link to root's folder",
         .make = [dir] { return mkdir("/root/d", 0755) == 0 && symlink("/root/d", dir) == 0; },
         .result = -1},
        {.what = "nobody's folder",
         .make = [dir] { return approot::PlantHostile(Hostile::ForeignFolder, dir); },
         .result = -1},
        // Only its owner may write it: refused for its owner alone.
        {.what = "nobody's folder of mode 0755",
         .make =
             [dir] {
                 return mkdir(dir, 0755) == 0 && chmod(dir, 0755) == 0 &&
                        chown(dir, approot::kNobody, approot::kNobody) == 0;
             },
         .result = -1},
        {.what = "nobody's FIFO", .make = [dir] { return approot::PlantHostile(Hostile::Fifo, dir); }, .result = -1},
        {.what = "nobody's link",
         .make = [dir] { return approot::PlantHostile(Hostile::ForeignLink, dir); },
         .result = -1},
        {.what = "nobody's file",
         .make = [dir] { return approot::PlantHostile(Hostile::ForeignFile, dir); },
         .result = -1},
        {.what = "root's file", .make = [dir] { return approot::WriteFile(dir, "x"); }, .result = -1},
    };
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    const size_t refusedBefore = approot::Syslog().size();
    size_t refusals = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        approot::RemoveNode(dir);
        approot::RemoveNode("/root/d");
        ASSERT_TRUE(r.make());
        const std::string before = approot::NodeOf(dir);
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCFixedDir(dir, 0755), r.result);
        struct stat st {};
        ASSERT_EQ(lstat(dir, &st), 0);
        if (r.result == 0) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0755 & ~Umask());
        } else {
            EXPECT_EQ(VLIBCErrGet(), VERR_NOT_DIR);
            EXPECT_EQ(approot::NodeOf(dir), before);
            ++refusals;
        }
    }
    size_t logged = 0;
    const auto lines = approot::Syslog();
    for (size_t i = refusedBefore; i < lines.size(); ++i)
        logged += lines[i].severity == "err" && lines[i].text.find("Refused folder /tmp/fxdir") != std::string::npos;
    EXPECT_EQ(logged, refusals);
    // A folder that cannot be made: logged, 0x3C00.
    EXPECT_EQ(VLIBCFixedDir("/missing/parent/dir", 0755), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_MKDIR);
    EXPECT_TRUE(approot::SyslogHas("err", "Failed to create folder /missing/parent/dir"));
}

TEST(FixedPath, NullPathIsABadParameter)
{
    APPROOT_REQUIRE();
    for (const auto &call : std::initializer_list<std::function<int()>>{
             [] { return VLIBCFixedOpenRead(nullptr, 0); }, [] { return VLIBCFixedOpenWrite(nullptr, O_WRONLY, 0644); },
             [] { return VLIBCFixedCreate(nullptr, 0644); }, [] { return VLIBCFixedDir(nullptr, 0755); }}) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    }
}

}  // namespace
