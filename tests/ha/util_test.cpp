// Helpers of the HA library: popping a line file, the package environment,
// formatting, interface names, host-name fallbacks and executable paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "approot_fixture.h"
#include "ha_test_util.h"
#include "vant/core/error.h"
#include "vant/core/lock.h"
#include "vant/ha.h"

namespace {

using ha_test::HaLines;

// A pop returns the first line with its newline and leaves the rest in the file, which afterwards
// has mode 0600. A length of 2 keeps one character plus the terminating zero, yet the whole "b\n"
// line is still removed, as the final read shows. An empty file gives 0, keeps the file, and
// leaves the buffer untouched.
TEST(HaUtil, PopFirstLine)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(approot::WriteFile("/tmp/q", "a\nb\nc\n", 0644));
    char line[16];
    memset(line, '#', sizeof(line));
    ASSERT_EQ(HAFilePopFirstLine("/tmp/q", line, sizeof(line)), 0);
    EXPECT_STREQ(line, "a\n");
    EXPECT_EQ(approot::ReadFile("/tmp/q"), "b\nc\n");
    struct stat st {};
    ASSERT_EQ(stat("/tmp/q", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(HAFilePopFirstLine("/tmp/q", line, 2), 0);
    EXPECT_STREQ(line, "b") << "cut to the length";
    ASSERT_TRUE(approot::WriteFile("/tmp/empty", ""));
    strcpy(line, "kept");
    ASSERT_EQ(HAFilePopFirstLine("/tmp/empty", line, sizeof(line)), 0);
    EXPECT_STREQ(line, "kept");
    EXPECT_TRUE(approot::Exists("/tmp/empty"));
    EXPECT_EQ(approot::ReadFile("/tmp/empty"), "");
    // A missing file fails without an EINVAL line; only the zero length logs EINVAL, so the count
    // is 1. Neither failure changes the queue.
    EXPECT_EQ(HAFilePopFirstLine("/tmp/none", line, sizeof(line)), -1);
    EXPECT_EQ(HAFilePopFirstLine("/tmp/q", line, 0), -1);
    EXPECT_EQ(HaLines("err", strerror(EINVAL)), 1);
    EXPECT_EQ(approot::ReadFile("/tmp/q"), "c\n");
}

// Lines are copied as bytes: a NUL inside a later line is no end of anything.
TEST(HaUtil, PopFirstLineKeepsBytesAfterANul)
{
    APPROOT_REQUIRE();
    // Twelve bytes, because of the NUL inside; the std::string length constructor keeps the bytes
    // after it.
    const std::string text("first\nx\0y\nz\n", 12);
    ASSERT_TRUE(approot::WriteFile("/tmp/q", text));
    char line[16] = {};
    ASSERT_EQ(HAFilePopFirstLine("/tmp/q", line, sizeof(line)), 0);
    EXPECT_STREQ(line, "first\n");
    EXPECT_EQ(approot::ReadFile("/tmp/q"), std::string("x\0y\nz\n", 6));
}

// A folder that cannot take the temporary file: the file stays as it was.
TEST(HaUtil, PopFirstLineFailureLeavesTheFile)
{
    APPROOT_REQUIRE();
    ASSERT_TRUE(approot::WriteFile("/var/lib/ha/queue", "a\nb\n"));
    // With the folder read-only, the temporary copy cannot be created: the pop fails with 0x0900
    // and the queue stays whole.
    auto ro = approot::ScopedMount::ReadOnly("/var/lib/ha");
    ASSERT_TRUE(ro.ok());
    char line[16] = {};
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(HAFilePopFirstLine("/var/lib/ha/queue", line, sizeof(line)), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    EXPECT_EQ(approot::ReadFile("/var/lib/ha/queue"), "a\nb\n");
    // An 8 KB tmpfs holding the roughly 3.5 KB queue plus a filler leaves no room for a full copy.
    // The pop fails with 0x0B00, the queue is unchanged, and the listing shows no temporary file
    // left behind.
    auto full = approot::ScopedMount::Tmpfs("/mnt", "8k");
    ASSERT_TRUE(full.ok());
    std::string big;
    for (int i = 0; i < 400; ++i)
        big += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(approot::WriteFile("/mnt/queue", big));
    ASSERT_TRUE(approot::WriteFile("/mnt/filler", std::string(4096, 'x')) || true);
    EXPECT_EQ(HAFilePopFirstLine("/mnt/queue", line, sizeof(line)), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0B00);
    EXPECT_EQ(approot::ReadFile("/mnt/queue"), big);
    EXPECT_EQ(approot::RunCaptured({"/bin/sh", "-c", "ls -A /mnt"}).out, "filler\nqueue\n");
}

// The names in a folder, sorted.
std::string Listing(const std::string &dir) { return approot::RunCaptured({"/bin/ls", "-A", dir}).out; }

// A file that cannot be read (memory a process does not map, behind a link):
// the read error fails the call and nothing replaces the path, so the rest of
// a queue is never lost to a short copy.
TEST(HaUtil, PopFirstLineReadErrorLeavesThePath)
{
    APPROOT_REQUIRE();
    // Reading /proc/self/mem from its start fails, giving the read error 0x0A00 instead of an
    // empty or short line.
    ASSERT_EQ(symlink("/proc/self/mem", "/tmp/unreadable"), 0);
    const std::string before = Listing("/tmp");
    char line[16];
    strcpy(line, "kept");
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(HAFilePopFirstLine("/tmp/unreadable", line, sizeof(line)), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0A00);
    EXPECT_STREQ(line, "kept");
    struct stat st {};
    ASSERT_EQ(lstat("/tmp/unreadable", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the path was replaced";
    EXPECT_EQ(Listing("/tmp"), before) << "no temporary file left";
}

// The package's bin and sbin folders are put in front of PATH and /usr/local/bin is appended. An
// unset or empty PATH produces no empty entry, and a PATH already holding all three entries is
// kept as it is. A PATH holding only sbin comes back with bin and sbin in front and no second sbin
// entry.
TEST(HaUtil, EnvSetup)
{
    APPROOT_REQUIRE();
    const std::string bin = "/var/packages/Twinfold/target/usr/bin", sbin = "/var/packages/Twinfold/target/sbin";
    struct Row {
        const char *path;  // null: unset
        std::string expected;
    } rows[] = {
        {"/bin", bin + ":" + sbin + ":/bin:/usr/local/bin"},
        {nullptr, bin + ":" + sbin + ":/usr/local/bin"},
        {"", bin + ":" + sbin + ":/usr/local/bin"},
        {"/x:/var/packages/Twinfold/target/usr/bin:/var/packages/Twinfold/target/sbin:/y:/usr/local/bin",
         "/x:/var/packages/Twinfold/target/usr/bin:/var/packages/Twinfold/target/sbin:/y:/usr/local/bin"},
        {"/var/packages/Twinfold/target/sbin:/bin", bin + ":" + sbin + ":/bin:/usr/local/bin"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path ? r.path : "(unset)");
        // Run in a child, so the PATH and OCF_ROOT changes do not reach this test process.
        int rc = approot::RunAs(0, 0, [&] {
            if (r.path)
                setenv("PATH", r.path, 1);
            else
                unsetenv("PATH");
            setenv("OCF_ROOT", "/old", 1);
            if (HAEnvSetup() != 0)
                return 2;
            std::string once = getenv("PATH");
            // A second call must leave PATH unchanged, so repeated setup never grows it.
            if (HAEnvSetup() != 0 || once != getenv("PATH"))
                return 3;
            // OCF_ROOT is overwritten even when it was already set.
            return once == r.expected && std::string(getenv("OCF_ROOT")) == "/var/packages/Twinfold/target/lib/ocf/"
                       ? 0
                       : 1;
        });
        EXPECT_EQ(rc, 0);
    }
}

TEST(HaUtil, Formatting)
{
    char buf[8];
    // The return value is the length written; output that needs all 8 bytes (8 characters plus the
    // zero) gives -1 and leaves the first 7 characters.
    EXPECT_EQ(HASnprintf(buf, sizeof(buf), "%s", "1234567"), 7);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(HASnprintf(buf, sizeof(buf), "%s", "12345678"), -1);
    EXPECT_STREQ(buf, "1234567");
    // A size of 0 is refused with -1.
    EXPECT_EQ(HASnprintf(buf, 0, "%d", 1), -1);
    EXPECT_EQ(HAStringPrintf("%s-%d", "node", 7), "node-7");
    // The result is capped at 4095 characters, so longer output is cut.
    EXPECT_EQ(HAStringPrintf("%s", std::string(5000, 'x').c_str()), std::string(4095, 'x'));
}

// Type codes: eth 0, bond 1, ovs_eth 2, ovs_bond 3, anything else 4. The index is read from at
// most two digits, so "eth123" gives 12. "eth" with no digits fails and logs an error but sets no
// error state. An unknown prefix, including a capitalised "Eth", fails with 0xD900 and no message.
TEST(HaUtil, InterfaceNames)
{
    APPROOT_REQUIRE();
    struct Row {
        const char *name;
        int type, result, kind, index, error;
    } rows[] = {
        {.name = "eth0", .type = 0, .result = 0, .kind = 0, .index = 0, .error = 0},
        {.name = "eth11", .type = 0, .result = 0, .kind = 0, .index = 11, .error = 0},
        {.name = "bond3", .type = 1, .result = 0, .kind = 1, .index = 3, .error = 0},
        {.name = "ovs_eth2", .type = 2, .result = 0, .kind = 2, .index = 2, .error = 0},
        {.name = "ovs_bond11", .type = 3, .result = 0, .kind = 3, .index = 11, .error = 0},
        {.name = "eth123", .type = 0, .result = 0, .kind = 0, .index = 12, .error = 0},
        {.name = "eth", .type = 0, .result = -1, .kind = 0, .index = -1, .error = 0},
        {.name = "wlan0", .type = 4, .result = -1, .kind = 4, .index = -1, .error = 0xD900},
        {.name = "Eth0", .type = 4, .result = -1, .kind = 4, .index = -1, .error = 0xD900},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(HAIfType(r.name), r.type);
        int kind = -7, index = -7;
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(HAIfIndexParse(r.name, &kind, &index), r.result);
        EXPECT_EQ(kind, r.kind);
        if (r.result == 0) {
            EXPECT_EQ(index, r.index);
        }
        EXPECT_EQ(VLIBCErrGet(), r.error);
    }
    EXPECT_EQ(HaLines("err", "Failed to get index from eth"), 1);
    EXPECT_EQ(ha_test::HaLineCount(), 1) << "an unknown kind is no message";
    // A null name is type 4 with error 0x0D00, and parsing a null name fails.
    EXPECT_EQ(HAIfType(nullptr), 4);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    int kind = 0, index = 0;
    EXPECT_EQ(HAIfIndexParse(nullptr, &kind, &index), -1);
}

// The name comes from the first line of the /tmp file with its line ending trimmed. Only when that
// file is missing is the /var/lib/ha file used. An empty first line or an empty file falls back to
// the system host name cut at its first dot ("vantbox.local" gives "vantbox"). None of these paths
// logs anything.
TEST(HaUtil, OriginalHostnameFallbacks)
{
    APPROOT_REQUIRE();
    ASSERT_EQ(sethostname("vantbox.local", 13), 0);
    struct Row {
        const char *tmp, *var;  // the two files, null: none
        int result;
        const char *name;
    } rows[] = {
        {.tmp = "nodeA\n", .var = "nodeB\n", .result = 1, .name = "nodeA"},
        {.tmp = "nodeA\r\n", .var = nullptr, .result = 1, .name = "nodeA"},
        {.tmp = "nodeA", .var = nullptr, .result = 1, .name = "nodeA"},
        {.tmp = nullptr, .var = "nodeB\nmore\n", .result = 1, .name = "nodeB"},
        {.tmp = "\n",
         .var = "nodeB\n",
         .result = 1,
         .name = "vantbox"},  // an empty first line: the system name, not the second file
        {.tmp = "", .var = nullptr, .result = 1, .name = "vantbox"},
        {.tmp = nullptr, .var = nullptr, .result = 1, .name = "vantbox"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.tmp ? r.tmp : "-") + "|" + (r.var ? r.var : "-"));
        unlink("/tmp/.ha.hostname.original");
        unlink("/var/lib/ha/ha.hostname.original");
        if (r.tmp)
            approot::WriteFile("/tmp/.ha.hostname.original", r.tmp);
        if (r.var)
            approot::WriteFile("/var/lib/ha/ha.hostname.original", r.var);
        char name[64];
        memset(name, '#', sizeof(name));
        EXPECT_EQ(HAGetOriginalHostname(name), r.result);
        EXPECT_STREQ(name, r.name);
        EXPECT_EQ(HAGetHostnameString(), r.name);
    }
    EXPECT_EQ(ha_test::HaLineCount(), 0);
    // With ".x" the part before the dot is empty: the host name call returns 0 with an empty
    // string, and the original-name call then fails with 0 and logs.
    ASSERT_EQ(sethostname(".x", 2), 0);
    char name[64];
    memset(name, '#', sizeof(name));
    EXPECT_EQ(HANetLnxGetHostname(name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(HAGetOriginalHostname(name), 0);
    EXPECT_EQ(HaLines("err", "Failed to get hostname.[0x"), 1);
    EXPECT_EQ(HAGetHostnameString(), "");
    // The string variant adds two more of these lines, making three in all.
    EXPECT_EQ(HaLines("err", "Failed to get hostname."), 3);
    // A null buffer fails with 0x0D00 here, and is logged as a bad parameter by the original-name
    // call.
    EXPECT_EQ(HANetLnxGetHostname(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_EQ(HAGetOriginalHostname(nullptr), -1);
    EXPECT_EQ(HaLines("err", "Bad parameter."), 1);
}

// A writer holding the host-name lock makes the read fail after 5 s.
TEST(HaUtil, HostnameUnderTheHostLock)
{
    APPROOT_REQUIRE();
    ASSERT_EQ(VLIBCFileLockCheckDir(), 0);
    char name[64];
    {
        ha_test::Holder writer("/run/vantsdk/lock/lock_host");
        ASSERT_TRUE(writer.held());
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(HANetLnxGetHostname(name), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0400);
    }
    // Once the lock is released, the read succeeds and returns 1 with the name cut at its dot.
    EXPECT_EQ(HANetLnxGetHostname(name), 1);
    EXPECT_STREQ(name, "vantbox");
}

// A buffer the path fits exactly (its terminating zero included) is enough;
// one byte less could hold a cut path and gives no answer.
TEST(HaUtil, ExecutableNameFitsExactly)
{
    APPROOT_REQUIRE();
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const size_t n = strlen(self);
    std::string buffer(n + 8, '#');
    // n + 1 bytes hold the path and its zero exactly, and that is enough.
    EXPECT_EQ(HAProcExeName(getpid(), buffer.data(), n + 1), 0);
    EXPECT_STREQ(buffer.c_str(), self);
    buffer.assign(n + 8, '#');
    EXPECT_EQ(HAProcExeName(getpid(), buffer.data(), n + 2), 0);
    EXPECT_STREQ(buffer.c_str(), self);
    buffer.assign(n + 8, '#');
    // With only n bytes the call fails and leaves byte n untouched, so no partial path is written
    // past the buffer.
    EXPECT_EQ(HAProcExeName(getpid(), buffer.data(), n), -1) << "a path that fills all size bytes may be cut";
    EXPECT_EQ(buffer[n], '#');
    // A pid with no process also fails; together with the short buffer this gives the two logged
    // lines.
    EXPECT_EQ(HAProcExeName(999999999, buffer.data(), n + 2), -1);
    EXPECT_EQ(HaLines("err", "Failed to get file name: "), 2);
}

}  // namespace
