/*
 * Exercises the string helpers: tokens from VLIBCStrTokNext and VLIBCStrTok, fields from
 * VLIBCStrSep, a key and value from VLIBCStrSepPair, and trimming through VLIBCStrTrim and
 * VLIBCStrTrimSpace. The splitters append to an SzList passed by address, because a push may move
 * the list, and return how many items they added. Every refusal returns -1 and is checked through
 * the error state. Each such case first clears that state with VLIBCErrSet, so only the error of
 * the call under test is seen.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core_test_util.h"
#include "vant/core.h"

using vant_test::ExpectError;
using vant_test::Items;

TEST(StrTok, NextSkipsEmptyTokens)
{
    char text[] = ",,a,,b c,";
    char *rest = text;
    // Leading and repeated commas yield no empty token, so the first token is "a".
    EXPECT_STREQ(VLIBCStrTokNext(&rest, ","), "a");
    // Delimiters may change from call to call; with ", " the space ends the token "b" as well.
    EXPECT_STREQ(VLIBCStrTokNext(&rest, ", "), "b");
    EXPECT_STREQ(VLIBCStrTokNext(&rest, ","), "c");
    // Once the text is used up, every further call keeps returning null.
    EXPECT_EQ(VLIBCStrTokNext(&rest, ","), nullptr);
    EXPECT_EQ(VLIBCStrTokNext(&rest, ","), nullptr);
    char *none = nullptr;
    EXPECT_EQ(VLIBCStrTokNext(&none, ","), nullptr);
    EXPECT_EQ(VLIBCStrTokNext(nullptr, ","), nullptr);
    rest = text;
    // A null delimiter set gives null even on fresh text.
    EXPECT_EQ(VLIBCStrTokNext(&rest, nullptr), nullptr);
}

TEST(StrTok, TokAndSepSplitTheSameText)
{
    struct {
        const char *text, *delimiters;
        std::vector<std::string> tokens, fields;
    } cases[] = {
        {.text = ",a,,b,", .delimiters = ",", .tokens = {"a", "b"}, .fields = {"", "a", "", "b", ""}},
        {.text = "", .delimiters = ",", .tokens = {}, .fields = {""}},
        {.text = ",,", .delimiters = ",", .tokens = {}, .fields = {"", "", ""}},
        {.text = "one", .delimiters = ",", .tokens = {"one"}, .fields = {"one"}},
        {.text = "k=v;w x", .delimiters = "=; ", .tokens = {"k", "v", "w", "x"}, .fields = {"k", "v", "w", "x"}},
    };
    for (const auto &c : cases) {
        SzList *list = VLIBCSzListAlloc(0);
        // The pre-pushed "kept" shows that StrTok appends rather than replacing, and that its
        // return counts only the new tokens.
        VLIBCSzListPush(&list, "kept");
        EXPECT_EQ(VLIBCStrTok(c.text, c.delimiters, &list), static_cast<int>(c.tokens.size())) << c.text;
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
        EXPECT_EQ(Items(list), expected) << c.text;

        // The list is emptied but kept, so the StrSep check compares its fields alone.
        VLIBCSzListRemoveAll(list);
        EXPECT_EQ(VLIBCStrSep(c.text, c.delimiters, &list), static_cast<int>(c.fields.size())) << c.text;
        EXPECT_EQ(Items(list), c.fields) << c.text;
        VLIBCSzListFree(list);
    }
}

// The text being split is item 0 of the very list that grows by 200 pushes, so splitting must
// still work when the list storage is moved.
TEST(StrTok, SplittingAnItemOfTheSameListAcrossGrowth)
{
    SzList *list = VLIBCSzListAlloc(0);
    std::string line;
    for (int i = 0; i < 200; ++i)
        line += "field" + std::to_string(i) + ",";
    VLIBCSzListPush(&list, line.c_str());
    // The trailing comma yields no token, giving 200 tokens and a count of 201 with the source
    // line.
    EXPECT_EQ(VLIBCStrTok(VLIBCSzListGet(list, 0), ",", &list), 200);
    ASSERT_EQ(list->count, 201);
    EXPECT_STREQ(VLIBCSzListGet(list, 200), "field199");
    // StrSep yields 201 fields here, the last one empty after the trailing comma; they sit at
    // indices 201 to 401, so 401 is that empty field.
    EXPECT_EQ(VLIBCStrSep(VLIBCSzListGet(list, 0), ",", &list), 201);
    EXPECT_STREQ(VLIBCSzListGet(list, 401), "");
    VLIBCSzListFree(list);
}

TEST(StrTok, Refusals)
{
    SzList *list = VLIBCSzListAlloc(0);
    SzList *none = nullptr;
    struct {
        const char *text, *delimiters;
        SzList **list;
    } cases[] = {{.text = nullptr, .delimiters = ",", .list = &list},
                 {.text = "a", .delimiters = nullptr, .list = &list},
                 {.text = "a", .delimiters = ",", .list = nullptr},
                 {.text = "a", .delimiters = ",", .list = &none}};
    for (auto c : cases) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCStrTok(c.text, c.delimiters, c.list), -1);
        ExpectError(VERR_BAD_PARAM, "str_tok");
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCStrSep(c.text, c.delimiters, c.list), -1);
        ExpectError(VERR_BAD_PARAM, "str_sep");
    }
    // No refused call may push anything onto the list.
    EXPECT_EQ(list->count, 0);
    VLIBCSzListFree(list);
}

// Splitting happens at the first '='; key and value then lose surrounding whitespace and one pair
// of enclosing quotes, so "a==" keeps "=" as its value.
TEST(StrSepPair, SplitsAtTheFirstEquals)
{
    struct {
        const char *text, *key, *value;
    } cases[] = {
        {.text = " k = v=w ", .key = "k", .value = "v=w"},
        {.text = "key=", .key = "key", .value = ""},
        {.text = "\t\"quoted key\" = \"a value\"\r\n", .key = "quoted key", .value = "a value"},
        {.text = "a==", .key = "a", .value = "="},
    };
    for (auto c : cases) {
        SzList *list = VLIBCSzListAlloc(0);
        EXPECT_EQ(VLIBCStrSepPair(c.text, &list), 0) << c.text;
        EXPECT_EQ(Items(list), (std::vector<std::string>{c.key, c.value})) << c.text;
        VLIBCSzListFree(list);
    }
}

TEST(StrSepPair, Refusals)
{
    SzList *list = VLIBCSzListAlloc(0);
    SzList *none = nullptr;
    struct {
        const char *text;
        SzList **list;
    } cases[] = {{"=value", &list}, {"  =value", &list}, {"no equals", &list}, {"", &list},
                 {nullptr, &list},  {"k=v", nullptr},    {"k=v", &none}};
    for (auto c : cases) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCStrSepPair(c.text, c.list), -1) << (c.text ? c.text : "(null)");
        ExpectError(VERR_BAD_PARAM, "str_sep_pair");
    }
    EXPECT_EQ(list->count, 0);
    VLIBCSzListFree(list);
}

TEST(StrTrim, TrimSpaceInPlace)
{
    struct {
        const char *text, *result;
    } cases[] = {
        {" \"ab\"\t", "ab"},
        {"\"", "\""},
        {"   ", ""},
        {"", ""},
        {"\r\n x y \n", "x y"},
        {"\"a \"b\" c\"", "a \"b\" c"},  // one pair only, inner quotes stay
        {"\"\"", ""},
        {"\vx\f", "\vx\f"},  // vertical tab and form feed are kept
        {" \"a", "\"a"},
    };
    for (auto c : cases) {
        // The copy includes the NUL terminator, because trimming writes into the text.
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        EXPECT_EQ(VLIBCStrTrimSpace(text.data(), nullptr), static_cast<int>(strlen(c.result))) << c.text;
        EXPECT_STREQ(text.data(), c.result);
        std::vector<char> same(c.text, c.text + strlen(c.text) + 1);
        // Passing the text itself as destination acts the same as a null destination, which trims
        // in place.
        EXPECT_EQ(VLIBCStrTrimSpace(same.data(), same.data()), static_cast<int>(strlen(c.result)));
        EXPECT_STREQ(same.data(), c.result);
    }
}

TEST(StrTrim, IntoADestination)
{
    char text[] = "  \"value\"  ";
    char destination[16];
    // 5 is strlen("value"), after both the spaces and the quotes are removed.
    EXPECT_EQ(VLIBCStrTrimSpace(text, destination), 5);
    EXPECT_STREQ(destination, "value");
    EXPECT_STREQ(text, "  \"value\"  ");  // the source is left alone

    // A destination in front of the text that overlaps it.
    char buffer[] = "xx   abc  ";
    // The destination starts two bytes before the text it overlaps; "   abc  " becomes "abc" at
    // buffer.
    EXPECT_EQ(VLIBCStrTrim(buffer + 2, buffer, nullptr), 3);
    EXPECT_STREQ(buffer, "abc");

    // A destination inside the text after its first byte is refused.
    char inside[] = "  abc";
    // Offset 5 is the NUL of "  abc"; every offset inside the text is refused, and the text is
    // left unchanged.
    for (int offset : {1, 3, 5}) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCStrTrimSpace(inside, inside + offset), -1);
        ExpectError(VERR_BAD_PARAM, "str_trim");
    }
    EXPECT_STREQ(inside, "  abc");
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCStrTrim(nullptr, nullptr, nullptr), -1);
    ExpectError(VERR_BAD_PARAM, "str_trim");
}

TEST(StrTrim, TrimKeepsQuotesAndTakesASet)
{
    struct {
        const char *text, *set, *result;
    } cases[] = {
        {.text = " \"ab\"\t", .set = nullptr, .result = "\"ab\""},
        {.text = "\t\n\r  x  \r\n\t", .set = nullptr, .result = "x"},
        {.text = "--a-b--", .set = "-", .result = "a-b"},
        {.text = "  a  ", .set = "-", .result = "  a  "},
        {.text = "xyx", .set = "xy", .result = ""},
        {.text = "\va\v", .set = nullptr, .result = "\va\v"},
    };
    for (auto c : cases) {
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        EXPECT_EQ(VLIBCStrTrim(text.data(), nullptr, c.set), static_cast<int>(strlen(c.result))) << c.text;
        EXPECT_STREQ(text.data(), c.result);
    }
}
