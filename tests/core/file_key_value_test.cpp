// Key=value files: readers, writers and the small file functions, on real files
// inside the appliance root (full and read-only file systems included).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "approot_fixture.h"
#include "core_test_util.h"
#include "hostile_nodes.h"
#include "vant/core.h"

using vant_test::Items;
using vant_test::ListPtr;

namespace {

const char kConf[] = "/tmp/kv/test.conf";

struct HashDeleter {
    void operator()(SzHash *h) const { VLIBCSzHashFree(h); }
};
using HashPtr = std::unique_ptr<SzHash, HashDeleter>;

void Put(const std::string &path, const std::string &content) { ASSERT_TRUE(approot::WriteFile(path, content)); }

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Get(const SzHash *hash, const char *key)
{
    const char *v = VLIBCSzHashGetValue(hash, key);
    return v ? v : "<absent>";
}

// A file system with no room left: a tiny tmpfs filled up by one file.
approot::ScopedMount FullVolume(const std::string &path)
{
    auto m = approot::ScopedMount::Tmpfs(path, "8k");
    std::string fill(64 * 1024, 'f');
    approot::WriteFile(path + "/filler", fill);  // fails once the volume is full; that is the point
    return m;
}

TEST(FileGetKeyValue, ReadsTheFormat)
{
    APPROOT_REQUIRE();
    struct {
        const char *content, *key;
        int flags, result;
        const char *value;
    } cases[] = {
        {.content = "k=\n", .key = "k", .flags = 0, .result = 0, .value = ""},
        {.content = "k=", .key = "k", .flags = 0, .result = 0, .value = ""},
        {.content = "k\n", .key = "k", .flags = 0, .result = 0, .value = ""},
        {.content = "k= \n", .key = "k", .flags = 0, .result = 1, .value = ""},
        {.content = "k=\"\"\n", .key = "k", .flags = 0, .result = 1, .value = ""},
        {.content = "k = \"a=b c\"\n", .key = "k", .flags = 0, .result = 6, .value = "a=b c"},
        {.content = "  k  =  v  \r\n", .key = "k", .flags = 0, .result = 2, .value = "v"},
        {.content = "#k=1\n", .key = "#k", .flags = 0, .result = 0, .value = ""},
        {.content = ";k=1\n", .key = ";k", .flags = 0, .result = 0, .value = ""},
        {.content = " #k=1\n", .key = "#k", .flags = 0, .result = 2, .value = "1"},
        {.content = "[section]\nk=v\n", .key = "k", .flags = 0, .result = 2, .value = "v"},
        {.content = "a=1\nk=first\nk=second\n", .key = "k", .flags = 0, .result = 6, .value = "first"},
        {.content = "k=\nk=later\n", .key = "k", .flags = 0, .result = 0, .value = ""},
        {.content = "k=last line", .key = "k", .flags = 0, .result = 10, .value = "last line"},
        {.content = "==k=v\n", .key = "k", .flags = 0, .result = 2, .value = "v"},
        {.content = "K=v\n", .key = "k", .flags = 0, .result = 0, .value = ""},
        {.content = "\"k\"=v\n", .key = "k", .flags = 0, .result = 2, .value = "v"},
        {.content = "k=a\nk=\nk=bb\n", .key = "k", .flags = 1, .result = 3, .value = "bb"},
        {.content = "k=a\nk=\n", .key = "k", .flags = 1, .result = 2, .value = "a"},
    };
    for (const auto &c : cases) {
        Put(kConf, c.content);
        char buf[64];
        memset(buf, 'x', sizeof(buf));
        int r = VLIBCFileGetKeyValue(kConf, c.key, buf, sizeof(buf), c.flags);
        EXPECT_EQ(r, c.result) << c.content;
        if (r > 0)
            EXPECT_STREQ(buf, c.value) << c.content;
        else
            EXPECT_EQ(VLIBCErrGet(), VERR_KEY_NOT_FOUND) << c.content;
    }
}

TEST(FileGetKeyValue, BufferSizes)
{
    APPROOT_REQUIRE();
    Put(kConf, "k=abc\n");
    char buf[8];
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(VLIBCFileGetKeyValue(kConf, "k", buf, 4, 0), 4);
    EXPECT_STREQ(buf, "abc");
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(VLIBCFileGetKeyValue(kConf, "k", buf, 3, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BUFFER_SMALL);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(VLIBCFileGetKeyValue(kConf, "k", nullptr, 0, 0), 4);
}

TEST(FileGetKeyValue, Refusals)
{
    APPROOT_REQUIRE();
    Put(kConf, "k=v\n");
    char buf[8];
    struct {
        const char *path, *key;
        char *buf;
        int len, flags, code;
    } cases[] = {
        {.path = nullptr, .key = "k", .buf = buf, .len = 8, .flags = 0, .code = VERR_BAD_PARAM},
        {.path = kConf, .key = nullptr, .buf = buf, .len = 8, .flags = 0, .code = VERR_BAD_PARAM},
        {.path = kConf, .key = "k", .buf = buf, .len = 8, .flags = -1, .code = VERR_BAD_PARAM},
        {.path = kConf, .key = "k", .buf = nullptr, .len = 8, .flags = 0, .code = VERR_BAD_PARAM},
        {.path = "/tmp/kv/missing", .key = "k", .buf = buf, .len = 8, .flags = 0, .code = VERR_OPEN},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VLIBCFileGetKeyValue(c.path, c.key, c.buf, c.len, c.flags), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }
}

TEST(FileSetKeyValue, RewritesTheKeyAndKeepsTheRest)
{
    APPROOT_REQUIRE();
    struct {
        const char *before, *key, *value, *fmt, *after;
    } cases[] = {
        {.before = "# c\n[s]\n  k =old\nx=1\nk=again\n",
         .key = "k",
         .value = "new",
         .fmt = nullptr,
         .after = "# c\n[s]\n  k =new\nx=1\n"},
        {.before = "a=1", .key = "k", .value = "v", .fmt = nullptr, .after = "a=1\nk=v\n"},
        {.before = "a=1\n", .key = "k", .value = "v", .fmt = nullptr, .after = "a=1\nk=v\n"},
        {.before = "", .key = "k", .value = "v", .fmt = nullptr, .after = "k=v\n"},
        {.before = "#k=1\n k\n", .key = "k", .value = "v", .fmt = nullptr, .after = "#k=1\n k=v\n"},
        {.before = "msg=old\n",
         .key = "msg",
         .value = "two words",
         .fmt = "%s=\"%s\"\n",
         .after = "msg=\"two words\"\n"},
    };
    for (const auto &c : cases) {
        Put(kConf, c.before);
        EXPECT_EQ(VLIBCFileSetKeyValue(kConf, c.key, c.value, c.fmt), 1) << c.before;
        EXPECT_EQ(approot::ReadFile(kConf), c.after) << c.before;
        char buf[64];
        EXPECT_GT(VLIBCFileGetKeyValue(kConf, c.key, buf, sizeof(buf), 0), 0);
        EXPECT_STREQ(buf, c.value);
    }
    EXPECT_EQ(Names("/tmp/kv"), std::vector<std::string>{"test.conf"});  // no temporary file left
}

TEST(FileSetKeyValue, RefusesWhatWouldNotReadBack)
{
    APPROOT_REQUIRE();
    Put(kConf, "k=v\n");
    struct {
        const char *key, *value, *fmt;
    } cases[] = {
        {.key = "a=b", .value = "v", .fmt = nullptr},    {.key = "", .value = "v", .fmt = nullptr},
        {.key = "a\nb", .value = "v", .fmt = nullptr},   {.key = "a\r", .value = "v", .fmt = nullptr},
        {.key = "k", .value = "v\nx=1", .fmt = nullptr}, {.key = "k", .value = "v\r", .fmt = nullptr},
        {.key = "k", .value = "v", .fmt = "%s=%d\n"},    {.key = "k", .value = "v", .fmt = "%s\n"},
        {.key = "k", .value = "v", .fmt = "%s=%s%s\n"},  {.key = "k", .value = "v", .fmt = "%s=%s%n\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VLIBCFileSetKeyValue(kConf, c.key, c.value, c.fmt), -1) << c.key << " " << c.value;
        EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    }
    EXPECT_EQ(VLIBCFileSetKeyValue(kConf, "k", "100%%", "%s=%s%%\n"), 1);  // "%%" is plain text
    EXPECT_EQ(approot::ReadFile(kConf), "k=100%%%\n");
    EXPECT_EQ(VLIBCFileSetKeyValue(nullptr, "k", "v", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
}

TEST(FileSetKeyValue, FailuresLeaveTheOldFile)
{
    APPROOT_REQUIRE();
    ASSERT_EQ(mkdir("/tmp/kv", 0755), 0);
    // A directory, a link loop and a file this user may write but not read.
    ASSERT_EQ(mkdir("/tmp/kv/dir", 0755), 0);
    EXPECT_EQ(VLIBCFileSetKeyValue("/tmp/kv/dir", "k", "v", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    ASSERT_EQ(symlink("/tmp/kv/loop", "/tmp/kv/loop"), 0);
    EXPECT_EQ(VLIBCFileSetKeyValue("/tmp/kv/loop", "k", "v", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    Put(kConf, "a=1\nk=v\n");
    ASSERT_EQ(chown(kConf, approot::kNobody, approot::kNobody), 0);
    ASSERT_EQ(chmod(kConf, 0200), 0);
    int rc = approot::RunAs(approot::kNobody, approot::kNobody, [] {
        return VLIBCFileSetKeyValue(kConf, "k", "new", nullptr) == -1 && VLIBCErrGet() == VERR_OPEN ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(approot::ReadFile(kConf), "a=1\nk=v\n");
    EXPECT_EQ(Names("/tmp/kv"), (std::vector<std::string>{"dir", "loop", "test.conf"}));
}

TEST(FileSetKeyValue, CreationOnAFullOrReadOnlyFileSystemLeavesNoPartialFile)
{
    APPROOT_REQUIRE();
    const std::string old(5000, 'o');
    {
        // Creation on a full volume: the half-written new file is removed.
        auto full = FullVolume("/vol/full");
        ASSERT_TRUE(full.ok());
        EXPECT_EQ(VLIBCFileSetKeyValue("/vol/full/new.conf", "k", old.c_str(), nullptr), -1);
        EXPECT_EQ(VLIBCErrGet(), VERR_WRITE);
        EXPECT_FALSE(approot::Exists("/vol/full/new.conf"));
    }
    {
        Put("/etc.defaults/vantinfo.conf", "k=v\n");
        auto ro = approot::ScopedMount::ReadOnly("/etc.defaults");
        ASSERT_TRUE(ro.ok());
        EXPECT_EQ(VLIBCFileSetKeyValue("/etc.defaults/vantinfo.conf", "k", "w", nullptr), -1);
        EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
        EXPECT_EQ(approot::ReadFile("/etc.defaults/vantinfo.conf"), "k=v\n");
        EXPECT_EQ(Names("/etc.defaults"), std::vector<std::string>{"vantinfo.conf"});
    }
}

TEST(FileSetKeyValue, CreationNeverGoesThroughADanglingLink)
{
    APPROOT_REQUIRE();
    // The link's target would be on a full volume: a creation through the link
    // would leave a half-written target and remove the link.
    auto full = FullVolume("/vol/full");
    ASSERT_TRUE(full.ok());
    ASSERT_TRUE(approot::WriteFile("/tmp/kv/other", ""));
    ASSERT_EQ(symlink("/vol/full/target.conf", kConf), 0);
    EXPECT_EQ(VLIBCFileSetKeyValue(kConf, "k", std::string(3000, 'v').c_str(), nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    char target[64] = {};
    EXPECT_GT(readlink(kConf, target, sizeof(target) - 1), 0);
    EXPECT_STREQ(target, "/vol/full/target.conf");
    EXPECT_FALSE(approot::Exists("/vol/full/target.conf"));
}

TEST(FileSetKeyValue, PathTooLongForTheTemporaryFile)
{
    APPROOT_REQUIRE();
    // Folders of 200 bytes until the file's path is 4090 bytes long.
    std::string path = "/tmp";
    while (path.size() + 201 < 4080)
        path += "/" + std::string(200, 'd');
    ASSERT_TRUE(approot::WriteFile(path + "/x", ""));
    std::string file = path + "/" + std::string(4088 - path.size(), 'f');
    ASSERT_EQ(file.size(), 4089u);
    ASSERT_TRUE(approot::WriteFile(file, "k=v\n"));
    EXPECT_EQ(VLIBCFileSetKeyValue(file.c_str(), "k", "w", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    EXPECT_EQ(approot::ReadFile(file), "k=v\n");
}

TEST(FileSetKeys, WritesDeletesAndEmptiesTheHashes)
{
    APPROOT_REQUIRE();
    Put(kConf, "a=1\n# c=9\n  ; b=8\n b = 2\nb=3\nc=4\n[s]\ne=5");
    HashPtr values(VLIBCSzHashAlloc(0)), deletions(VLIBCSzHashAlloc(0));
    SzHash *v = values.release(), *d = deletions.release();
    VLIBCSzHashSetValue(&v, "b", "20");
    VLIBCSzHashSetValue(&v, "d", "40");
    VLIBCSzHashSetValue(&v, "e", "50");
    VLIBCSzHashSetValue(&d, "c", "");
    VLIBCSzHashSetValue(&d, "e", "");
    VLIBCSzHashSetValue(&d, "z", "");
    values.reset(v);
    deletions.reset(d);
    // b replaced, c and e dropped, d and e appended (e was in both hashes).
    EXPECT_EQ(VLIBCFileSetKeys(kConf, values.get(), deletions.get(), nullptr), 5);
    std::string after = approot::ReadFile(kConf);
    std::string head = "a=1\n# c=9\n  ; b=8\nb=20\nb=3\n[s]\n";
    ASSERT_EQ(after.substr(0, head.size()), head);
    std::string tail = after.substr(head.size());
    EXPECT_TRUE(tail == "d=40\ne=50\n" || tail == "e=50\nd=40\n") << tail;
    EXPECT_EQ(values->items, 0);
    EXPECT_EQ(deletions->items, 1);
    EXPECT_EQ(Get(deletions.get(), "z"), "");
}

// An empty path names no file: the keys are written to a temporary file that
// cannot be renamed onto it, so the write fails at the rename and the temporary
// file is removed.
TEST(FileSetKeys, EmptyPathFailsAtTheRenameAndLeavesNothing)
{
    APPROOT_REQUIRE();
    ASSERT_EQ(mkdir("/tmp/kv", 0755), 0);
    const int status = approot::RunInChild([] { return chdir("/tmp/kv") == 0; },
                                           [] {
                                               HashPtr values(VLIBCSzHashAlloc(0));
                                               SzHash *v = values.release();
                                               VLIBCSzHashSetValue(&v, "k", "v");
                                               values.reset(v);
                                               if (VLIBCFileSetKeys("", values.get(), nullptr, nullptr) != -1)
                                                   return 2;
                                               return VLIBCErrGet() == VERR_RENAME ? 0 : 3;
                                           });
    EXPECT_EQ(status, 0) << "3: another error than the rename's";
    EXPECT_TRUE(Names("/tmp/kv").empty());
}

// ---- What both writers guarantee: one table over both ----

// A write of one key through either writer.
using KeyWriter = int (*)(const char *path, const char *key, const char *value, const char *fmt);

int ThroughSetKeys(const char *path, const char *key, const char *value, const char *fmt)
{
    HashPtr values(VLIBCSzHashAlloc(0));
    SzHash *v = values.release();
    VLIBCSzHashSetValue(&v, key, value);
    values.reset(v);
    return VLIBCFileSetKeys(path, values.get(), nullptr, fmt);
}

struct Writer {
    const char *name;
    KeyWriter write;
};

const Writer kWriters[] = {{"SetKeyValue", VLIBCFileSetKeyValue}, {"SetKeys", ThroughSetKeys}};

struct WriteCase {
    const char *name;
    std::string before;  // the file's content; "<none>": no file
    const char *key, *value, *fmt;
    int code;           // 0: the write passes; else it fails with this error
    std::string after;  // the file's content afterwards
};

constexpr char kNone[] = "<none>";

void PrintTo(const Writer &w, std::ostream *os) { *os << w.name; }
void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class KeyValueWriters : public ::testing::TestWithParam<std::tuple<Writer, WriteCase>> {};

TEST_P(KeyValueWriters, Table)
{
    APPROOT_REQUIRE();
    const auto &[writer, c] = GetParam();
    ASSERT_EQ(mkdir("/tmp/kv", 0755), 0);
    if (c.before != kNone) {
        Put(kConf, c.before);
    }
    umask(022);
    EXPECT_EQ(writer.write(kConf, c.key, c.value, c.fmt), c.code == 0 ? 1 : -1);
    if (c.code != 0) {
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }
    EXPECT_EQ(approot::ReadFile(kConf), c.after);
    EXPECT_EQ(Names("/tmp/kv"), std::vector<std::string>{"test.conf"});  // no temporary file left
}

std::string RowName(const ::testing::TestParamInfo<KeyValueWriters::ParamType> &info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Rows, KeyValueWriters,
    ::testing::Combine(::testing::ValuesIn(kWriters),
                       ::testing::Values(WriteCase{.name = "CreatesTheMissingFile",
                                                   .before = kNone,
                                                   .key = "k",
                                                   .value = "v",
                                                   .fmt = nullptr,
                                                   .code = 0,
                                                   .after = "k=v\n"},
                                         WriteCase{.name = "OwnFormat",
                                                   .before = kNone,
                                                   .key = "k",
                                                   .value = "v",
                                                   .fmt = "%s=\"%s\"\n",
                                                   .code = 0,
                                                   .after = "k=\"v\"\n"},
                                         WriteCase{.name = "ReplacesTheKeysLine",
                                                   .before = "a=1\nk=old\n",
                                                   .key = "k",
                                                   .value = "new",
                                                   .fmt = nullptr,
                                                   .code = 0,
                                                   .after = "a=1\nk=new\n"},
                                         // Lines holding a stray NUL are kept whole.
                                         WriteCase{.name = "NulInsideALine",
                                                   .before = "a=1\0junk\nb=2\n"s,
                                                   .key = "c",
                                                   .value = "3",
                                                   .fmt = nullptr,
                                                   .code = 0,
                                                   .after = "a=1\0junk\nb=2\nc=3\n"s},
                                         WriteCase{.name = "NulLine",
                                                   .before = "\0\nb=2\n"s,
                                                   .key = "c",
                                                   .value = "3",
                                                   .fmt = nullptr,
                                                   .code = 0,
                                                   .after = "\0\nb=2\nc=3\n"s},
                                         WriteCase{.name = "NulInTheLastLine",
                                                   .before = "b=2\na=1\0"s,
                                                   .key = "c",
                                                   .value = "3",
                                                   .fmt = nullptr,
                                                   .code = 0,
                                                   .after = "b=2\na=1\0\nc=3\n"s},
                                         // Refused before anything is written.
                                         WriteCase{.name = "KeyWithEquals",
                                                   .before = "k=v\n",
                                                   .key = "a=b",
                                                   .value = "x",
                                                   .fmt = nullptr,
                                                   .code = VERR_BAD_PARAM,
                                                   .after = "k=v\n"},
                                         WriteCase{.name = "KeyWithLineFeed",
                                                   .before = "k=v\n",
                                                   .key = "a\nb",
                                                   .value = "x",
                                                   .fmt = nullptr,
                                                   .code = VERR_BAD_PARAM,
                                                   .after = "k=v\n"},
                                         WriteCase{.name = "EmptyKey",
                                                   .before = "k=v\n",
                                                   .key = "",
                                                   .value = "x",
                                                   .fmt = nullptr,
                                                   .code = VERR_BAD_PARAM,
                                                   .after = "k=v\n"},
                                         // Keys the readers would trim or skip as comments: never found again.
                                         WriteCase{.name = "KeyWithLeadingBlank",
                                                   .before = "k=v\n",
                                                   .key = " k",
                                                   .value = "x",
                                                   .fmt = nullptr,
                                                   .code = VERR_BAD_PARAM,
                                                   .after = "k=v\n"},
                                         WriteCase{.name = "KeyWithTrailingBlank",
                                                   .before = "k=v\n",
                                                   .key = "k ",
                                                   .value = "x",
                                                   .fmt = nullptr,
                                                   .code = VERR_BAD_PARAM,
                                                   .after = "k=v\n"},
                                         WriteCase{.name = "KeyWithLeadingTab",
                                                   .before = "k=v\n",
                                                   .key = "\tk",
                                                   .value = "x",
                                                   .fmt = nullptr,
                                                   .code = VERR_BAD_PARAM,
                                                   .after = "k=v\n"},
                                         WriteCase{.name = "KeyWithTrailingTab",
                                                   .before = "k=v\n",
                                                   .key = "k\t",
                                                   .value = "x",
                                                   .fmt = nullptr,
                                                   .code = VERR_BAD_PARAM,
                                                   .after = "k=v\n"},
                                         WriteCase{.name = "KeyStartingWithHash",
                                                   .before = "k=v\n",
                                                   .key = "#k",
                                                   .value = "x",
                                                   .fmt = nullptr,
                                                   .code = VERR_BAD_PARAM,
                                                   .after = "k=v\n"},
                                         WriteCase{.name = "KeyStartingWithSemicolon",
                                                   .before = "k=v\n",
                                                   .key = ";k",
                                                   .value = "x",
                                                   .fmt = nullptr,
                                                   .code = VERR_BAD_PARAM,
                                                   .after = "k=v\n"},
                                         WriteCase{.name = "KeyInQuotes",
                                                   .before = "k=v\n",
                                                   .key = "\"k\"",
                                                   .value = "x",
                                                   .fmt = nullptr,
                                                   .code = VERR_BAD_PARAM,
                                                   .after = "k=v\n"},
                                         WriteCase{.name = "FormatWithoutTheValue",
                                                   .before = "k=v\n",
                                                   .key = "k",
                                                   .value = "x",
                                                   .fmt = "%s\n",
                                                   .code = VERR_BAD_PARAM,
                                                   .after = "k=v\n"})),
    RowName);

class KeyValueWriter : public ::testing::TestWithParam<Writer> {};

// The owner and the mode of a rewritten file stay; a created file is root's,
// with the mode the umask leaves.
TEST_P(KeyValueWriter, KeepsOwnerAndMode)
{
    APPROOT_REQUIRE();
    const Writer &writer = GetParam();
    ASSERT_EQ(mkdir("/tmp/kv", 0755), 0);
    umask(022);
    ASSERT_EQ(writer.write(kConf, "k", "v", nullptr), 1);
    struct stat st {};
    ASSERT_EQ(stat(kConf, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(chown(kConf, 1000, 100), 0);
    ASSERT_EQ(chmod(kConf, 0640), 0);
    ASSERT_EQ(writer.write(kConf, "k", "w", nullptr), 1);
    ASSERT_EQ(stat(kConf, &st), 0);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 100u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(approot::ReadFile(kConf), "k=w\n");
}

// A rewrite on a full volume: the new copy cannot be written, the old file stays.
TEST_P(KeyValueWriter, FullVolumeLeavesTheOldFile)
{
    APPROOT_REQUIRE();
    auto vol = approot::ScopedMount::Tmpfs("/vol/full", "8k");
    ASSERT_TRUE(vol.ok());
    const std::string old = "k=" + std::string(5000, 'o') + "\n";
    ASSERT_TRUE(approot::WriteFile("/vol/full/test.conf", old));
    EXPECT_EQ(GetParam().write("/vol/full/test.conf", "k", "new", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_WRITE);
    EXPECT_EQ(approot::ReadFile("/vol/full/test.conf"), old);
    EXPECT_EQ(Names("/vol/full"), std::vector<std::string>{"test.conf"});
}

// Values that would not read back as written, or not source in sh when the format
// puts them between double quotes, are refused and logged: the file keeps its line.
// Without the quotes only a line end is refused.
TEST_P(KeyValueWriter, RefusesValuesThatWouldNotReadBackOrSource)
{
    APPROOT_REQUIRE();
    const Writer &writer = GetParam();
    constexpr char kQuoted[] = "%s=\"%s\"\n";
    const struct {
        const char *value, *fmt;
        bool refused;
    } cases[] = {
        {.value = "say \"hi\"", .fmt = kQuoted, .refused = true},
        {.value = "$HOME", .fmt = kQuoted, .refused = true},
        {.value = "`id`", .fmt = kQuoted, .refused = true},
        {.value = "a\\b", .fmt = kQuoted, .refused = true},
        {.value = "two\nlines", .fmt = kQuoted, .refused = true},
        {.value = "cr\r", .fmt = kQuoted, .refused = true},
        {.value = "two\nlines", .fmt = nullptr, .refused = true},
        {.value = "it's 100% {fine} & <ok>; #1", .fmt = kQuoted, .refused = false},
        {.value = "say \"hi\" $HOME `id` a\\b", .fmt = nullptr, .refused = false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        Put(kConf, "k=\"old\"\n");
        const size_t logged_before = approot::Syslog().size();
        if (c.refused) {
            EXPECT_EQ(writer.write(kConf, "k", c.value, c.fmt), -1);
            EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
            EXPECT_EQ(approot::ReadFile(kConf), "k=\"old\"\n");
            const std::vector<approot::SyslogLine> logged = approot::Syslog();
            ASSERT_GT(logged.size(), logged_before);
            EXPECT_EQ(logged.back().severity, "err");
            EXPECT_NE(logged.back().text.find("value of k refused"), std::string::npos) << logged.back().text;
            continue;
        }
        EXPECT_EQ(writer.write(kConf, "k", c.value, c.fmt), 1);
        char buf[64] = {};
        EXPECT_GT(VLIBCFileGetKeyValue(kConf, "k", buf, sizeof(buf), 0), 0);
        EXPECT_STREQ(buf, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Both, KeyValueWriter, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer> &info) { return std::string(info.param.name); });

// A reader's result into a fresh hash or list, which it may replace; freed afterwards.
int IntoHash(const std::function<int(SzHash **)> &read)
{
    SzHash *h = VLIBCSzHashAlloc(0);
    const int rc = read(&h);
    VLIBCSzHashFree(h);
    return rc;
}
int IntoList(const std::function<int(SzList **)> &read)
{
    SzList *l = VLIBCSzListAlloc(0);
    const int rc = read(&l);
    VLIBCSzListFree(l);
    return rc;
}

// The kind and identity of what lies at a path, links not followed.
std::string NodeOf(const char *path)
{
    struct stat st {};
    if (lstat(path, &st) != 0)
        return "none";
    return std::to_string(st.st_mode) + "/" + std::to_string(st.st_ino) + "/" + std::to_string(st.st_rdev);
}

// A FIFO (nobody writes to it), a character device and a socket at the path of
// a key=value file: every reader returns at once with the open failure and
// leaves the node as it was; so does every writer where the node stands in a
// folder that is not sticky (/dev). In /tmp (sticky, world-writable) the
// writers replace the node with a file of root's own holding the one line, as
// the fixed-path writers do. A blocking open of the FIFO would never return;
// the alarm turns that into a failure.
TEST(KeyValueFiles, FifoDeviceOrSocketIsRefusedAtOnceOrReplacedInTmp)
{
    APPROOT_REQUIRE();
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    alarm(60);
    using Call = std::function<int(const char *)>;
    struct {
        const char *name;
        Call call;
        int result;
        bool writer;
    } const calls[] = {
        {.name = "VLIBCFileGetKeyValue",
         .call =
             [](const char *p) {
                 char b[8];
                 return VLIBCFileGetKeyValue(p, "k", b, 8, 0);
             },
         .result = -1,
         .writer = false},
        {.name = "VLIBCFileSetKeyValue",
         .call = [](const char *p) { return kWriters[0].write(p, "extramsg", "m", "%s=\"%s\"\n"); },
         .result = -1,
         .writer = true},
        {.name = "VLIBCFileSetKeys",
         .call = [](const char *p) { return kWriters[1].write(p, "extramsg", "m", "%s=\"%s\"\n"); },
         .result = -1,
         .writer = true},
        {.name = "VLIBCFileGetKeys",
         .call =
             [](const char *p) { return IntoHash([p](SzHash **h) { return VLIBCFileGetKeys(p, nullptr, h, "="); }); },
         .result = -1,
         .writer = false},
        {.name = "VLIBCFileGetPair",
         .call = [](const char *p) { return IntoHash([p](SzHash **h) { return VLIBCFileGetPair(p, h); }); },
         .result = -1,
         .writer = false},
        {.name = "VLIBCFileReadLines",
         .call = [](const char *p) { return IntoList([p](SzList **l) { return VLIBCFileReadLines(p, l); }); },
         .result = -1,
         .writer = false},
        {.name = "VLIBCFileEnumSection",
         .call = [](const char *p) { return IntoList([p](SzList **l) { return VLIBCFileEnumSection(p, l); }); },
         .result = -1,
         .writer = false},
        {.name = "VLIBCFileCheckKeyValue",
         .call = [](const char *p) { return VLIBCFileCheckKeyValue(p, "k", "yes", 7); },
         .result = 0,
         .writer = false},
    };
    struct {
        const char *path;
        std::function<bool()> make;  // null: the node is there already
    } const nodes[] = {
        {.path = "/tmp/update.message", .make = [] { return mkfifo("/tmp/update.message", 0666) == 0; }},
        {.path = "/dev/null", .make = nullptr},
        {.path = "/tmp/update.sock", .make = [] { return approot::MakeSocket("/tmp/update.sock"); }},
    };
    const mode_t mask = umask(022);
    umask(mask);
    for (const auto &node : nodes)
        ASSERT_TRUE(!node.make || node.make());
    // The root's /tmp may also hold the build folder's mount point: compare with what was there.
    const std::vector<std::string> tmpBefore = Names("/tmp");
    for (const auto &node : nodes) {
        const bool inTmp = node.make != nullptr;
        for (const auto &c : calls) {
            SCOPED_TRACE(std::string(c.name) + " " + node.path);
            if (node.make) {
                unlink(node.path);
                ASSERT_TRUE(node.make());
            }
            const std::string before = NodeOf(node.path);
            VLIBCErrSet(0, nullptr, 0);
            if (c.writer && inTmp) {
                EXPECT_EQ(c.call(node.path), 1);
                struct stat st {};
                ASSERT_EQ(lstat(node.path, &st), 0);
                ASSERT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(st.st_uid, 0u);
                EXPECT_EQ(st.st_nlink, 1u);
                EXPECT_EQ(approot::ReadFile(node.path), "extramsg=\"m\"\n");
                continue;
            }
            EXPECT_EQ(c.call(node.path), c.result);
            EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
            EXPECT_EQ(NodeOf(node.path), before);
        }
        if (node.make) {  // as it stood before the calls
            unlink(node.path);
            ASSERT_TRUE(node.make());
        }
    }
    alarm(0);
    EXPECT_EQ(Names("/tmp"), tmpBefore);  // no temporary file
}

// Whatever user nobody leaves at a key=value file's path in /tmp, and a hard
// link to a file of root's there: both writers put a file of root's own in its
// place holding only the new line (nobody's folder moved aside as it was, to a
// name beside the path), never write through it, and read nothing from it.
// Only a folder of root's own stays, refused. Afterwards the readers find the
// new line.
TEST(KeyValueFiles, WritersReplaceWhatAnotherUserLeftInTmp)
{
    APPROOT_REQUIRE();
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    constexpr const char *kPath = "/tmp/update.message";
    const mode_t mask = umask(022);
    umask(mask);
    alarm(60);
    for (const approot::Hostile kind : approot::kHostileKinds) {
        for (const Writer &writer : kWriters) {
            SCOPED_TRACE(std::string(approot::HostileName(kind)) + " " + writer.name);
            for (const std::string &name : Names("/tmp"))
                if (name.rfind("update.message", 0) == 0)
                    approot::RemoveNode("/tmp/" + name);
            ASSERT_TRUE(approot::PlantHostile(kind, kPath));
            if (kind == approot::Hostile::ForeignFolder) {  // with a file that must not be read or moved
                ASSERT_EQ(approot::RunAs(approot::kNobody, approot::kNobody,
                                         [] {
                                             return approot::WriteFile("/tmp/update.message/x", "extramsg=\"forged\"\n",
                                                                       0666)
                                                        ? 0
                                                        : 1;
                                         }),
                          0);
            }
            const std::string before = NodeOf(kPath);
            VLIBCErrSet(0, nullptr, 0);
            const int written = writer.write(kPath, "extramsg", "m", "%s=\"%s\"\n");
            EXPECT_EQ(approot::ReadFile(approot::kHostileTarget), approot::kHostileTargetContent);
            if (kind == approot::Hostile::Folder) {
                EXPECT_EQ(written, -1);
                EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
                EXPECT_EQ(NodeOf(kPath), before);
                continue;
            }
            EXPECT_EQ(written, 1);
            struct stat st {};
            ASSERT_EQ(lstat(kPath, &st), 0);
            ASSERT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(st.st_mode & 07777, (std::string(writer.name) == "SetKeys" ? 0644 : 0666) & ~mask);
            EXPECT_EQ(approot::ReadFile(kPath), "extramsg=\"m\"\n");
            char value[8] = {};
            EXPECT_EQ(VLIBCFileGetKeyValue(kPath, "extramsg", value, sizeof(value), 0), 2);
            EXPECT_STREQ(value, "m");
            std::vector<std::string> aside;
            for (const std::string &name : Names("/tmp"))
                if (name.rfind("update.message.", 0) == 0)
                    aside.push_back("/tmp/" + name);
            if (kind == approot::Hostile::ForeignFolder) {
                ASSERT_EQ(aside.size(), 1u);
                EXPECT_EQ(NodeOf(aside[0].c_str()), before);
                EXPECT_EQ(approot::ReadFile(aside[0] + "/x"), "extramsg=\"forged\"\n");
            } else {
                EXPECT_EQ(aside, std::vector<std::string>{});
            }
        }
    }
    alarm(0);
}

// A hard link to a file of root's at a key=value file's path in /tmp is read as
// absent: its lines are another file's.
TEST(KeyValueFiles, HardLinkInTmpIsReadAsAbsent)
{
    APPROOT_REQUIRE();
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    ASSERT_TRUE(approot::PlantHostile(approot::Hostile::ForeignHardLink, "/tmp/kv.conf"));
    char value[8] = {};
    EXPECT_EQ(VLIBCFileGetKeyValue("/tmp/kv.conf", "root-only", value, sizeof(value), 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    // The same file under its one name elsewhere is read.
    EXPECT_EQ(unlink("/tmp/kv.conf"), 0);
    EXPECT_EQ(VLIBCFileGetKeyValue(approot::kHostileTarget, "root-only", value, sizeof(value), 0), 2);
}

// A link at a key=value file's path in /tmp (sticky, world-writable) is
// followed only when it belongs to the caller or to the folder's owner; a link
// planted by another user counts as absent: readers do not read through it and
// writers replace it with a file of their own, so a file the planter cannot
// read is never copied into /tmp. Elsewhere a link is followed as before.
TEST(KeyValueFiles, LinksInStickyFoldersAreFollowedOnlyWhenTrusted)
{
    APPROOT_REQUIRE();
    const std::string secret = "root-only=1\n";
    ASSERT_EQ(mkdir("/root/private", 0700), 0);
    ASSERT_TRUE(approot::WriteFile("/root/private/secret", secret, 0600));
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    ASSERT_EQ(mkdir("/tmp/kv", 0755), 0);
    struct {
        const char *what;
        const char *link;
        uid_t owner;
        bool followed;
    } const rows[] = {
        {.what = "user's link in /tmp", .link = "/tmp/update.message", .owner = approot::kNobody, .followed = false},
        {.what = "root's link in /tmp", .link = "/tmp/update.message", .owner = 0, .followed = true},
        {.what = "user's link in a folder that is not sticky",
         .link = "/tmp/kv/update.message",
         .owner = approot::kNobody,
         .followed = true},
    };
    const mode_t mask = umask(022);
    umask(mask);
    for (const auto &r : rows) {
        for (const Writer &writer : kWriters) {
            SCOPED_TRACE(std::string(r.what) + " " + writer.name);
            auto write = [&writer](const char *p) { return writer.write(p, "extramsg", "m", "%s=\"%s\"\n"); };
            unlink(r.link);
            const char *link = r.link;
            if (r.owner == 0) {
                ASSERT_EQ(symlink("/root/private/secret", link), 0);
            } else {
                ASSERT_EQ(chmod("/tmp/kv", 0777), 0);  // so that the user can plant it there
                ASSERT_EQ(approot::RunAs(r.owner, r.owner, [link] { return symlink("/root/private/secret", link); }),
                          0);
                ASSERT_EQ(chmod("/tmp/kv", 0755), 0);
            }
            char value[8];
            VLIBCErrSet(0, nullptr, 0);
            EXPECT_EQ(VLIBCFileGetKeyValue(link, "root-only", value, sizeof(value), 0), r.followed ? 2 : -1);
            VLIBCErrSet(0, nullptr, 0);
            struct stat st {};
            EXPECT_EQ(write(link), 1);
            ASSERT_EQ(lstat(link, &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            if (r.followed) {
                // As ever: the new file replaces the link, with the target's owner and mode.
                EXPECT_EQ(approot::ReadFile(link), secret + "extramsg=\"m\"\n");
                EXPECT_EQ(st.st_mode & 07777, 0600u);
            } else {
                // A file of root's own in the link's place, holding only the new line.
                EXPECT_EQ(approot::ReadFile(link), "extramsg=\"m\"\n");
                EXPECT_EQ(st.st_uid, 0u);
                EXPECT_EQ(st.st_mode & 07777, (std::string(writer.name) == "SetKeys" ? 0644 : 0666) & ~mask);
            }
            EXPECT_EQ(approot::ReadFile("/root/private/secret"), secret);
            unlink(link);
        }
    }
}

TEST(FileCheckKeyValue, ComparesIgnoringCase)
{
    APPROOT_REQUIRE();
    struct {
        const char *content;
        int def, result;
    } cases[] = {
        {.content = "k=yes\n", .def = 7, .result = 1},      {.content = "k=YES\n", .def = 7, .result = 1},
        {.content = "k=\"Yes\" \n", .def = 7, .result = 1}, {.content = "k=no\n", .def = 7, .result = 0},
        {.content = "other=yes\n", .def = 7, .result = 7},  {.content = "k=\n", .def = 7, .result = 7},
    };
    for (const auto &c : cases) {
        Put(kConf, c.content);
        EXPECT_EQ(VLIBCFileCheckKeyValue(kConf, "k", "yes", c.def), c.result) << c.content;
    }
    EXPECT_EQ(VLIBCFileCheckKeyValue("/tmp/kv/missing", "k", "yes", 7), 0);
    Put(kConf, "k=" + std::string(600, 'y') + "\n");
    EXPECT_EQ(VLIBCFileCheckKeyValue(kConf, "k", "yes", 7), 0);
    EXPECT_TRUE(approot::SyslogHas("debug", "VLIBCFileGetKeyValue(k) failed [0x0100 file_get_key_value:"));
    EXPECT_EQ(VLIBCFileCheckKeyValue(kConf, nullptr, "yes", 7), 0);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
}

TEST(FileGetKeys, AllOrWantedKeys)
{
    APPROOT_REQUIRE();
    Put(kConf, "a=1\nb : 2\n#c=3\nd\ne=5=6\nb=9\n;f=1\n");
    HashPtr hash(VLIBCSzHashAlloc(0));
    SzHash *h = hash.release();
    VLIBCSzHashSetValue(&h, "before", "x");
    int n = VLIBCFileGetKeys(kConf, nullptr, &h, "=:");
    hash.reset(h);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(Get(hash.get(), "a"), "1");
    EXPECT_EQ(Get(hash.get(), "b"), "9");
    EXPECT_EQ(Get(hash.get(), "e"), "5=6");
    EXPECT_EQ(Get(hash.get(), "d"), "<absent>");

    ListPtr wanted(VLIBCSzListAlloc(0));
    SzList *w = wanted.release();
    VLIBCSzListPush(&w, "b");
    VLIBCSzListPush(&w, "e");
    wanted.reset(w);
    HashPtr some(VLIBCSzHashAlloc(0));
    h = some.release();
    n = VLIBCFileGetKeys(kConf, wanted.get(), &h, "=:");
    some.reset(h);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(Get(some.get(), "b"), "2");  // the first line of a wanted key wins
    EXPECT_EQ(Get(some.get(), "e"), "5=6");
    EXPECT_EQ(wanted->count, 2);  // the caller's list is left alone

    h = some.release();
    EXPECT_EQ(VLIBCFileGetKeys("/tmp/kv/missing", nullptr, &h, "="), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    EXPECT_EQ(VLIBCFileGetKeys(kConf, nullptr, &h, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    some.reset(h);
}

TEST(FileGetPair, ReadsEveryPair)
{
    APPROOT_REQUIRE();
    Put(kConf, "a = 1\n=x\nnoeq\n#c=1\nb=\"q\"\na=2\n");
    HashPtr hash(VLIBCSzHashAlloc(0));
    SzHash *h = hash.release();
    int n = VLIBCFileGetPair(kConf, &h);
    hash.reset(h);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(Get(hash.get(), "a"), "2");
    EXPECT_EQ(Get(hash.get(), "b"), "q");
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);  // left by the skipped lines
    h = hash.release();
    EXPECT_EQ(VLIBCFileGetPair("/tmp/kv/missing", &h), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    hash.reset(h);
}

TEST(FileReadLines, LongLinesArriveInSegments)
{
    APPROOT_REQUIRE();
    Put(kConf, std::string(2000, 'a') + "\nx\nlast");
    ListPtr list(VLIBCSzListAlloc(0));
    SzList *l = list.release();
    EXPECT_EQ(VLIBCFileReadLines(kConf, &l), 0);
    list.reset(l);
    auto items = Items(list.get());
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], std::string(1023, 'a'));
    EXPECT_EQ(items[1], std::string(977, 'a') + "\n");
    EXPECT_EQ(items[2], "x\n");
    EXPECT_EQ(items[3], "last");
    l = list.release();
    EXPECT_EQ(VLIBCFileReadLines("/tmp/kv/missing", &l), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    list.reset(l);
}

TEST(FileEnumSection, ListsSectionNames)
{
    APPROOT_REQUIRE();
    Put(kConf, "[a]\n [b]\n[c] \r\nk=v\n[d\n[]\n[ e ]\n");
    ListPtr list(VLIBCSzListAlloc(0));
    SzList *l = list.release();
    EXPECT_EQ(VLIBCFileEnumSection(kConf, &l), 4);
    list.reset(l);
    EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"a", "c", "", " e "}));
    Put(kConf, "[a]\n[" + std::string(1100, 'x') + "]\n");
    l = list.release();
    EXPECT_EQ(VLIBCFileEnumSection(kConf, &l), -1);
    list.reset(l);
}

TEST(FileLineTests, SectionAndKeyMatchTables)
{
    struct {
        const char *line;
        int result;
    } sections[] = {{"[", 0}, {"[]", 1}, {"[a] \t\n", 1}, {"[a]x", 0}, {"a]", 0}, {"[  ", 0}, {"[a]\v\f\r", 1}};
    for (const auto &c : sections)
        EXPECT_EQ(VLIBCFileLineIsSection(c.line, static_cast<int>(strlen(c.line))), c.result) << c.line;
    EXPECT_EQ(VLIBCFileLineIsSection(nullptr, 3), 0);

    struct {
        const char *line, *key;
        int result;
    } keys[] = {{.line = "k=v", .key = "k", .result = 1},    {.line = " k =v\n", .key = "k", .result = 1},
                {.line = "#k=v", .key = "#k", .result = 0},  {.line = " #k=v", .key = "#k", .result = 1},
                {.line = "kk=v", .key = "k", .result = 0},   {.line = "k\n", .key = "k", .result = 1},
                {.line = "==k=v", .key = "k", .result = 1},  {.line = "", .key = "k", .result = 0},
                {.line = "\"k\"=v", .key = "k", .result = 1}};
    for (const auto &c : keys) {
        std::string copy = c.line;
        EXPECT_EQ(VLIBCFileLineKeyMatch(copy.data(), c.key), c.result) << c.line;
    }
    EXPECT_EQ(VLIBCFileLineKeyMatch(nullptr, "k"), 0);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
}

TEST(FileExistAndTouch, OnlyRegularFiles)
{
    APPROOT_REQUIRE();
    Put("/tmp/kv/file", "content");
    ASSERT_EQ(symlink("/tmp/kv/file", "/tmp/kv/link"), 0);
    ASSERT_EQ(symlink("/tmp/kv/nowhere", "/tmp/kv/dangling"), 0);
    ASSERT_EQ(mkfifo("/tmp/kv/fifo", 0644), 0);
    struct {
        const char *path;
        int exist;
    } cases[] = {{"/tmp/kv/file", 1},     {"/tmp/kv/link", 1}, {"/tmp/kv", 0},
                 {"/tmp/kv/dangling", 0}, {"/tmp/kv/fifo", 0}, {"/tmp/kv/none", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(VLIBCFileExist(c.path), c.exist) << c.path;
    EXPECT_EQ(VLIBCFileExist(nullptr), 0);

    EXPECT_EQ(VLIBCFileTouch("/tmp/kv/file"), 0);
    EXPECT_EQ(approot::ReadFile("/tmp/kv/file"), "content");  // left untouched
    EXPECT_EQ(VLIBCFileTouch("/tmp/kv/marker"), 0);
    EXPECT_TRUE(VLIBCFileExist("/tmp/kv/marker"));
    // Never followed or blocked on.
    for (const char *bad : {"/tmp/kv/link", "/tmp/kv/dangling", "/tmp/kv/fifo", "/tmp/kv"}) {
        EXPECT_EQ(VLIBCFileTouch(bad), -1) << bad;
        EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    }
    EXPECT_FALSE(approot::Exists("/tmp/kv/nowhere"));
    EXPECT_EQ(approot::ReadFile("/tmp/kv/file"), "content");
    EXPECT_TRUE(approot::SyslogHas("err", "file exist: /tmp/kv/fifo, errno="));
    EXPECT_EQ(VLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    EXPECT_TRUE(approot::SyslogHas("err", "Bad parameters"));
}

TEST(ErrorLogSet, AppendsLinesAndReportsFailures)
{
    APPROOT_REQUIRE();
    EXPECT_EQ(VLIBCErrorLogSet("/var/log/test.log", "first"), 0);
    EXPECT_EQ(VLIBCErrorLogSet("/var/log/test.log", "second"), 0);
    EXPECT_EQ(approot::ReadFile("/var/log/test.log"), "first\nsecond\n");
    EXPECT_EQ(VLIBCErrorLogSet("/var/log", "x"), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    EXPECT_EQ(VLIBCErrorLogSet(nullptr, "x"), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    auto full = FullVolume("/vol/full");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(VLIBCErrorLogSet("/vol/full/log", std::string(9000, 'l').c_str()), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_WRITE);
}

}  // namespace
