// Directory enumeration and the pattern match of names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "approot_fixture.h"
#include "core_test_util.h"
#include "vant/core.h"

namespace {

// Enumerates into a fresh list; the sorted names, or {"<-1>"} on failure.
std::vector<std::string> Enum(const char *dir, const char *pattern, int flags, int *result = nullptr)
{
    // VLIBCFileEnumDir receives &list, so the owner wraps the pointer read after the call, which
    // is the one to free.
    SzList *list = VLIBCSzListAlloc(0);
    int n = VLIBCFileEnumDir(dir, pattern, &list, flags);
    vant_test::ListPtr owner(list);
    if (result)
        *result = n;
    if (n < 0)
        return {"<-1>"};
    std::vector<std::string> names = vant_test::Items(list);
    // Sorting removes the dependence on directory order. The byte order puts '#' and ';' before
    // upper case, and upper case before lower case.
    std::sort(names.begin(), names.end());
    return names;
}

using Names = std::vector<std::string>;

TEST(FileEnumDir, KindsAndPatterns)
{
    APPROOT_REQUIRE();
    // The folder holds regular files (two named with a leading '#' or ';'), two directories, links
    // to a file, to nothing and to a directory, a FIFO and a character device.
    const std::string d = "/tmp/enum";
    for (const char *f : {"alpha.json", "Beta.JSON", "#hidden.json", ";semi.json"})
        ASSERT_TRUE(approot::WriteFile(d + "/" + f, "{}"));
    ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d + "/alpha.d").c_str(), 0755), 0);
    ASSERT_EQ(symlink("alpha.json", (d + "/link").c_str()), 0);
    ASSERT_EQ(symlink("missing", (d + "/dead").c_str()), 0);
    ASSERT_EQ(symlink("sub", (d + "/sublink").c_str()), 0);
    ASSERT_EQ(mkfifo((d + "/pipe").c_str(), 0644), 0);
    ASSERT_EQ(mknod((d + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);

    // In this table, flags 0 lists files, directories and the links resolving to them, but never
    // the pipe, the device or the dead link. 0x80 keeps only files, 0x40 only directories, and
    // 0xC0 both. 0x2 is a prefix match, 0x4 a suffix match and 0x400 ignores case. An empty
    // pattern drops names starting with '#' or ';', while a null pattern keeps them.
    struct {
        const char *pattern;
        int flags;
        Names names;
    } cases[] = {
        {.pattern = nullptr,
         .flags = 0,
         .names = {"#hidden.json", ";semi.json", "Beta.JSON", "alpha.d", "alpha.json", "link", "sub", "sublink"}},
        {.pattern = nullptr, .flags = 0x80, .names = {"#hidden.json", ";semi.json", "Beta.JSON", "alpha.json", "link"}},
        {.pattern = nullptr, .flags = 0x40, .names = {"alpha.d", "sub", "sublink"}},
        {.pattern = nullptr,
         .flags = 0xC0,
         .names = {"#hidden.json", ";semi.json", "Beta.JSON", "alpha.d", "alpha.json", "link", "sub", "sublink"}},
        {.pattern = "alpha", .flags = 0x2, .names = {"alpha.d", "alpha.json"}},
        {.pattern = ".json", .flags = 0x4 | 0x80, .names = {"alpha.json"}},
        {.pattern = ".json", .flags = 0x404, .names = {"Beta.JSON", "alpha.json"}},
        {.pattern = "SUB", .flags = 0x400 | 0x40, .names = {"sub", "sublink"}},
        {.pattern = "", .flags = 0x80, .names = {"Beta.JSON", "alpha.json", "link"}},
        {.pattern = "zzz", .flags = 0, .names = {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Enum(d.c_str(), c.pattern, c.flags), c.names) << (c.pattern ? c.pattern : "null") << " " << c.flags;

    // Items already in the list count too.
    SzList *list = VLIBCSzListAlloc(0);
    VLIBCSzListPush(&list, "earlier");
    // The count includes the item that was there before: "earlier" + alpha.d + alpha.json = 3.
    EXPECT_EQ(VLIBCFileEnumDir(d.c_str(), "alpha", &list, 0x2), 3);
    VLIBCSzListFree(list);
}

TEST(FileEnumDir, RefusalsAndPathsTooLong)
{
    APPROOT_REQUIRE();
    int n = 0;
    // A missing folder gives VERR_OPEN and flags of -1 give VERR_BAD_PARAM. A null folder or a
    // null list pointer also return -1.
    EXPECT_EQ(Enum("/tmp/none", nullptr, 0, &n), Names{"<-1>"});
    EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    EXPECT_EQ(Enum("/tmp", nullptr, -1), Names{"<-1>"});
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    EXPECT_EQ(Enum(nullptr, nullptr, 0), Names{"<-1>"});
    EXPECT_EQ(VLIBCFileEnumDir("/tmp", nullptr, nullptr, 0), -1);

    // A folder named by a path that leaves room for a short name but not for a long one.
    std::string dir = "/tmp";
    // dir grows from 4 to 4024 characters (4 + 20 × 201). The long name is then 4095 − 4024 − 1 =
    // 70 characters, so dir/name is 4095 characters and fits 4096 with its NUL. Through named
    // (4032 characters) it would need 4103, so only "x" is listed and the call still succeeds.
    while (dir.size() + 201 < 4080)
        dir.append(1, '/').append(200, 'd');
    ASSERT_TRUE(approot::WriteFile(dir + "/x", ""));
    std::string long_name(4095 - dir.size() - 1, 'n');
    ASSERT_TRUE(approot::WriteFile(dir + "/" + long_name, ""));
    std::string named = dir + "/./././.";  // the same folder, by a longer path
    ASSERT_GE(named.size() + 1 + long_name.size(), 4096u);
    EXPECT_EQ(Enum(named.c_str(), nullptr, 0), Names{"x"});
    EXPECT_EQ(Enum(dir.c_str(), nullptr, 0), (Names{long_name, "x"}));
}

TEST(FileLineMatch, Table)
{
    struct {
        const char *text, *pattern;
        int flags, result;
    } cases[] = {
        {.text = "service.json", .pattern = "service", .flags = 0x2, .result = 1},
        {.text = "myservice.json", .pattern = "service", .flags = 0x2, .result = 0},
        {.text = "a.json\n", .pattern = ".json", .flags = 0x4, .result = 1},
        {.text = "a.json", .pattern = ".json", .flags = 0x4, .result = 1},
        {.text = "a.jsonx", .pattern = ".json", .flags = 0x4, .result = 0},
        {.text = "x", .pattern = "longer", .flags = 0x4, .result = 0},
        {.text = "x", .pattern = "longer", .flags = 0x404, .result = 0},
        {.text = "abc", .pattern = "b", .flags = 0, .result = 1},
        {.text = "abc", .pattern = "d", .flags = 0, .result = 0},
        {.text = "#abc", .pattern = "abc", .flags = 0, .result = 0},
        {.text = ";abc", .pattern = "a", .flags = 0x2, .result = 0},
        {.text = "ABC.JSON", .pattern = "abc", .flags = 0x402, .result = 1},
        {.text = "abc", .pattern = "ABC", .flags = 0x2, .result = 0},
        {.text = "abc", .pattern = "a", .flags = 0x6, .result = 1},
        {.text = "abc", .pattern = "c", .flags = 0x6, .result = 0},
        {.text = "", .pattern = "", .flags = 0, .result = 1},
        {.text = "abc", .pattern = "", .flags = 0x2, .result = 1},
        {.text = "abc", .pattern = "", .flags = 0x4, .result = 1},
        {.text = "Straße", .pattern = "STRASSE", .flags = 0x400, .result = 1},
        {.text = "café.conf", .pattern = "CAFÉ", .flags = 0x402, .result = 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VLIBCFileLineMatch(c.text, c.pattern, c.flags), c.result)
            << c.text << " / " << c.pattern << " / " << c.flags;
    // Flags of -1 are rejected with VERR_BAD_PARAM, and a null text or pattern answers 0, no
    // match.
    EXPECT_EQ(VLIBCFileLineMatch("a", "a", -1), 0);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    EXPECT_EQ(VLIBCFileLineMatch(nullptr, "a", 0), 0);
    EXPECT_EQ(VLIBCFileLineMatch("a", nullptr, 0), 0);
}

}  // namespace
