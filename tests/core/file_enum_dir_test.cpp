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
    SzList *list = VLIBCSzListAlloc(0);
    int n = VLIBCFileEnumDir(dir, pattern, &list, flags);
    vant_test::ListPtr owner(list);
    if (result)
        *result = n;
    if (n < 0)
        return {"<-1>"};
    std::vector<std::string> names = vant_test::Items(list);
    std::sort(names.begin(), names.end());
    return names;
}

using Names = std::vector<std::string>;

TEST(FileEnumDir, KindsAndPatterns)
{
    APPROOT_REQUIRE();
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

    struct {
        const char *pattern;
        int flags;
        Names names;
    } cases[] = {
        {nullptr, 0, {"#hidden.json", ";semi.json", "Beta.JSON", "alpha.d", "alpha.json", "link", "sub", "sublink"}},
        {nullptr, 0x80, {"#hidden.json", ";semi.json", "Beta.JSON", "alpha.json", "link"}},
        {nullptr, 0x40, {"alpha.d", "sub", "sublink"}},
        {nullptr, 0xC0, {"#hidden.json", ";semi.json", "Beta.JSON", "alpha.d", "alpha.json", "link", "sub", "sublink"}},
        {"alpha", 0x2, {"alpha.d", "alpha.json"}},
        {".json", 0x4 | 0x80, {"alpha.json"}},
        {".json", 0x404, {"Beta.JSON", "alpha.json"}},
        {"SUB", 0x400 | 0x40, {"sub", "sublink"}},
        {"", 0x80, {"Beta.JSON", "alpha.json", "link"}},
        {"zzz", 0, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Enum(d.c_str(), c.pattern, c.flags), c.names) << (c.pattern ? c.pattern : "null") << " " << c.flags;

    // Items already in the list count too.
    SzList *list = VLIBCSzListAlloc(0);
    VLIBCSzListPush(&list, "earlier");
    EXPECT_EQ(VLIBCFileEnumDir(d.c_str(), "alpha", &list, 0x2), 3);
    VLIBCSzListFree(list);
}

TEST(FileEnumDir, RefusalsAndPathsTooLong)
{
    APPROOT_REQUIRE();
    int n = 0;
    EXPECT_EQ(Enum("/tmp/none", nullptr, 0, &n), Names{"<-1>"});
    EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    EXPECT_EQ(Enum("/tmp", nullptr, -1), Names{"<-1>"});
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    EXPECT_EQ(Enum(nullptr, nullptr, 0), Names{"<-1>"});
    EXPECT_EQ(VLIBCFileEnumDir("/tmp", nullptr, nullptr, 0), -1);

    // A folder named by a path that leaves room for a short name but not for a long one.
    std::string dir = "/tmp";
    while (dir.size() + 201 < 4080)
        dir += "/" + std::string(200, 'd');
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
        {"service.json", "service", 0x2, 1},
        {"myservice.json", "service", 0x2, 0},
        {"a.json\n", ".json", 0x4, 1},
        {"a.json", ".json", 0x4, 1},
        {"a.jsonx", ".json", 0x4, 0},
        {"x", "longer", 0x4, 0},
        {"x", "longer", 0x404, 0},
        {"abc", "b", 0, 1},
        {"abc", "d", 0, 0},
        {"#abc", "abc", 0, 0},
        {";abc", "a", 0x2, 0},
        {"ABC.JSON", "abc", 0x402, 1},
        {"abc", "ABC", 0x2, 0},
        {"abc", "a", 0x6, 1},
        {"abc", "c", 0x6, 0},
        {"", "", 0, 1},
        {"abc", "", 0x2, 1},
        {"abc", "", 0x4, 1},
        {"Straße", "STRASSE", 0x400, 1},
        {"café.conf", "CAFÉ", 0x402, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VLIBCFileLineMatch(c.text, c.pattern, c.flags), c.result)
            << c.text << " / " << c.pattern << " / " << c.flags;
    EXPECT_EQ(VLIBCFileLineMatch("a", "a", -1), 0);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    EXPECT_EQ(VLIBCFileLineMatch(nullptr, "a", 0), 0);
    EXPECT_EQ(VLIBCFileLineMatch("a", nullptr, 0), 0);
}

}  // namespace
