// Every fixed path the programs open, test or create in /tmp, /run and /var,
// against what another user may put there: a FIFO, a socket, a link to a
// root-only file, a file and a folder of user nobody's, a hard link to a
// root-only file, and a folder in place of the file. Each call runs in a child
// with a bounded life, so a call that waits on a FIFO fails its row instead of
// hanging the test. Expected per row: refused or replaced at once (nobody's
// folder moved aside as it was), never followed, never trusted, and the
// root-only file a planted link points to byte-identical afterwards.
//
// In folders only root may write (/run/vantsdk/lock, /var/log, /run) no other
// user can plant anything: there the kind alone is refused (a FIFO, socket or
// folder that root's own mistake left there).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "hostile_nodes.h"
#include "updater_state_files.h"
#include "vant/core.h"
#include "vant/platform/patch.h"
#include "vant/platform/volume.h"
#include "vant_test/files.h"

namespace {

using vant_test::PutFile;

using approot::Hostile;

// What a row expects of the node at its path after the call.
enum class After {
    Replaced,   // a regular file of root's holding `content` (root's own folder: left as it was)
    Untouched,  // left exactly as it was (read as absent, refused, or not a marker)
};

struct Row {
    const char *name;
    std::string path;
    bool shared;                         // in /tmp (else a folder only root may write)
    std::function<void()> prepare;       // the rest of the appliance the call needs
    std::function<int()> call;           // the product's own call, in a bounded child
    std::function<int(Hostile)> answer;  // what the call answers with that kind planted
    After after;
    std::string content;  // what a replaced file holds
};

std::vector<Row> Rows()
{
    auto always = [](int v) { return [v](Hostile) { return v; }; };
    auto folderFails = [](Hostile k) { return k == Hostile::Folder ? -1 : 0; };
    auto nothing = [] {};
    return {
        {.name = "progress",
         .path = UPDT_PROGRESS_FILE,
         .shared = true,
         .prepare = nothing,
         .call = [] { return UPDTSetProgress('P', 5); },
         .answer = folderFails,
         .after = After::Replaced,
         .content = "P:5:      "},
        {.name = "message (locked writer)",
         .path = UPDT_MESSAGE_FILE,
         .shared = true,
         .prepare = nothing,
         .call = [] { return UPDTSetMessage("extramsg", "m"); },
         .answer = folderFails,
         .after = After::Replaced,
         .content = "extramsg=\"m\""},
        {.name = "message (key=value writer)",
         .path = UPDT_MESSAGE_FILE,
         .shared = true,
         .prepare = nothing,
         .call =
             [] {
                 UPDTSetExtraMessage("m");
                 return 0;
             },
         .answer = always(0),
         .after = After::Replaced,
         .content = "extramsg=\"m\"\n"},
        {.name = "disaster-recovery marker: nobody's does not say yes",
         .path = "/tmp/.systemdr.running",
         .shared = true,
         .prepare = [] { PutFile("/etc/vantinfo.conf", "runsystemdr=no\n"); },
         .call = [] { return VLIBCConfSystemdrRunning(); },
         .answer = always(0),
         .after = After::Untouched,
         .content = ""},
        {.name = "disaster-recovery marker: nobody's does not say no",
         .path = "/tmp/.systemdr.not.running",
         .shared = true,
         .prepare = [] { PutFile("/etc/vantinfo.conf", "runsystemdr=yes\n"); },
         .call = [] { return VLIBCConfSystemdrRunning(); },
         .answer = always(1),
         .after = After::Untouched,
         .content = ""},
        {.name = "disaster-recovery marker: replaced by root's",
         .path = "/tmp/.systemdr.running",
         .shared = true,
         .prepare = [] { PutFile("/etc/vantinfo.conf", "runsystemdr=yes\n"); },
         .call = [] { return VLIBCConfSystemdrRunning(); },
         .answer = always(1),
         .after = After::Replaced,
         .content = ""},
        {.name = "dual-head marker: nobody's does not say yes",
         .path = "/tmp/.dualhead",
         .shared = true,
         .prepare = [] { PutFile("/etc.defaults/vantinfo.conf", "support_dual_head=no\n"); },
         .call = [] { return VLIBCConfSupportDualHead(); },
         .answer = always(0),
         .after = After::Untouched,
         .content = ""},
        {.name = "dual-head marker: nobody's does not say no",
         .path = "/tmp/.not.dualhead",
         .shared = true,
         .prepare = [] { PutFile("/etc.defaults/vantinfo.conf", "support_dual_head=yes\n"); },
         .call = [] { return VLIBCConfSupportDualHead(); },
         .answer = always(1),
         .after = After::Untouched,
         .content = ""},
        {.name = "checksum command's answer",
         .path = "/tmp/cksum.tmp",
         .shared = true,
         .prepare = nothing,
         .call = [] { return VANTPatchChecksumCompare("can_continue=yes", "forged=1"); },
         .answer = always(PATCH_CKSUM_OPEN),
         .after = After::Untouched,
         .content = ""},
        {.name = "named lock file",
         .path = "/run/vantsdk/lock/lock_host",
         .shared = false,
         .prepare = [] { ASSERT_EQ(system("/bin/mkdir -p /run/vantsdk/lock"), 0); },
         .call = [] { return VLIBCFileLock(FILE_LOCK_HOST | LOCK_SH | LOCK_NB, 0); },
         .answer = always(-1),
         .after = After::Untouched,
         .content = ""},
        {.name = "lock-folder check",
         .path = "/run/vantsdk/lock/lock_pw",
         .shared = false,
         .prepare = [] { ASSERT_EQ(system("/bin/mkdir -p /run/vantsdk/lock"), 0); },
         .call = [] { return VLIBCFileLockCheckDir(); },
         .answer = always(-1),
         .after = After::Untouched,
         .content = ""},
        {.name = "board daemon's pid file",
         .path = "/var/run/boardd.pid",
         .shared = false,
         .prepare = nothing,
         .call = [] { return VLIBCProcReadPidFile("/var/run/boardd.pid"); },
         .answer = always(-1),
         .after = After::Untouched,
         .content = ""},
        {.name = "history",
         .path = UPDT_HISTORY_FILE,
         .shared = false,
         .prepare = nothing,
         .call =
             [] {
                 UPDTWriteHistory("Start of the update...");
                 return 0;
             },
         .answer = always(0),
         .after = After::Untouched,
         .content = ""},
        {.name = "volume table",
         .path = "/run/vantstorage/volumetab",
         .shared = false,
         .prepare = [] { ASSERT_EQ(system("/bin/mkdir -p /run/vantstorage"), 0); },
         .call =
             [] {
                 VOLUME_INFO *list = VANTVolumeMountVolAllEnum(0, 3, 0);
                 VANTVolumeInfoListFree(list);
                 return list == nullptr ? 0 : 1;
             },
         .answer = always(0),
         .after = After::Untouched,
         .content = ""},
    };
}

// The kinds a row is tried with: all of them in /tmp; in a root-only folder the
// kinds only root could leave there.
std::vector<Hostile> KindsFor(const Row &r)
{
    if (r.shared)
        return {std::begin(approot::kHostileKinds), std::end(approot::kHostileKinds)};
    return {Hostile::Fifo, Hostile::Socket, Hostile::Folder};
}

TEST(FixedPaths, NothingPlantedIsFollowedTrustedOrWaitedOn)
{
    APPROOT_REQUIRE();
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    mkdir("/root/private", 0700);
    ASSERT_TRUE(approot::WriteFile(approot::kHostileTarget, approot::kHostileTargetContent, 0600));
    for (const Row &r : Rows()) {
        for (Hostile kind : KindsFor(r)) {
            SCOPED_TRACE(std::string(r.name) + ", " +
                         (r.shared                  ? approot::HostileName(kind)
                          : kind == Hostile::Fifo   ? "root's FIFO"
                          : kind == Hostile::Socket ? "root's socket"
                                                    : "root's folder in place of the file"));
            approot::RemoveNode(r.path);
            for (const std::string &aside : approot::MovedAside(r.path))
                approot::RemoveNode(aside);
            r.prepare();
            ASSERT_TRUE(r.shared ? approot::PlantHostile(kind, r.path) : approot::PlantAsRoot(kind, r.path));
            const std::string before = approot::NodeOf(r.path);
            const int status = approot::RunBounded([&r] { return r.call() & 0xff; });
            if (status == -1) {
                ADD_FAILURE() << "the call waited or died";
                continue;
            }
            EXPECT_EQ(status, r.answer(kind) & 0xff);
            if (r.after == After::Replaced && !(r.shared && kind == Hostile::Folder)) {
                struct stat st {};
                ASSERT_EQ(lstat(r.path.c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(st.st_uid, 0u);
                EXPECT_EQ(st.st_nlink, 1u);
                if (S_ISREG(st.st_mode)) {  // (reading a FIFO left there would wait here)
                    EXPECT_EQ(approot::ReadFile(r.path), r.content);
                }
                if (kind == Hostile::ForeignFolder) {
                    const std::vector<std::string> aside = approot::MovedAside(r.path);
                    ASSERT_EQ(aside.size(), 1u);
                    EXPECT_EQ(approot::NodeOf(aside[0]), before);
                }
            } else {
                EXPECT_EQ(approot::NodeOf(r.path), before);
            }
            EXPECT_EQ(approot::ReadFile(approot::kHostileTarget), approot::kHostileTargetContent);
        }
        approot::RemoveNode(r.path);
    }
}

}  // namespace
