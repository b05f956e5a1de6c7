/*
 * Exercises the ICU-backed helpers: the root collator, case-insensitive UTF-8 comparison, and
 * upper-casing of UTF-8 and UTF-16 text. VLIBCUnicodeOpenCollator returns one cached collator and
 * needs ICU_DATA to point at the collation data. Comparisons must follow root collation order and
 * hold from several threads at once. Failed comparisons return -2 and failed upper-casing returns
 * -1. Each failure sets an error code and the failing function's name, which ExpectError checks
 * after the error state has been cleared.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core_test_util.h"
#include "vant/core.h"

using vant_test::ExpectError;

TEST(Unicode, RootCollatorOpensOnceFromTheDataDirectory)
{
    ASSERT_NE(getenv("ICU_DATA"), nullptr) << "tests point ICU at the root collation package";
    UCollator *collator = VLIBCUnicodeOpenCollator();
    ASSERT_NE(collator, nullptr);
    // A second open returns the same pointer, so the collator is opened only once.
    EXPECT_EQ(VLIBCUnicodeOpenCollator(), collator);
}

TEST(Unicode, CaseCmpIgnoresCaseInRootCollationOrder)
{
    struct {
        const char *a, *b;
        // The expected results are exactly -1, 0 or 1, so the sign of the comparison is
        // normalized.
        int result;
    } cases[] = {
        {.a = "a", .b = "A", .result = 0},
        {.a = "ß", .b = "SS", .result = 0},
        {.a = "Straße", .b = "STRASSE", .result = 0},
        {.a = "", .b = "", .result = 0},
        {.a = "", .b = "a", .result = -1},
        {.a = "abc", .b = "ABD", .result = -1},
        {.a = "b", .b = "A", .result = 1},
        {.a = "Ärger", .b = "beta", .result = -1},  // Ä sorts with A, not after z
        {.a = "zeta", .b = "Ärger", .result = 1},
        {.a = "é", .b = "E", .result = 1},  // an accent differs at the second level
        {.a = "ÿ", .b = "Ÿ", .result = 0},
        {.a = "σ", .b = "Σ", .result = 0},
        {.a = "ς", .b = "Σ", .result = 0},  // final sigma
        {.a = "άλφα", .b = "ΆΛΦΑ", .result = 0},
        {.a = "z", .b = "α", .result = -1},  // Latin before Greek
        {.a = "ω", .b = "а", .result = -1},  // Greek before Cyrillic
        {.a = "привет", .b = "ПРИВЕТ", .result = 0},
        {.a = "ёж", .b = "ЁЖ", .result = 0},
        {.a = "ёж", .b = "ЕЖ", .result = 1},
    };
    for (auto c : cases) {
        EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), c.result) << c.a << " ~ " << c.b;
        // Swapping the operands must negate the result, which checks that the order is
        // antisymmetric.
        EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(c.b, c.a), -c.result) << c.b << " ~ " << c.a;
    }
}

TEST(Unicode, ThreadsShareTheCollator)
{
    // Each thread counts into its own slot, so the threads write no shared element; 4 threads make
    // 200 comparisons each.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < mismatches.size(); ++t)
        threads.emplace_back([&mismatches, t] {
            for (int i = 0; i < 200; ++i)
                mismatches[t] +=
                    VLIBCUnicodeUTF8StrCaseCmp("Straße", "STRASSE") != 0 || VLIBCUnicodeUTF8StrCaseCmp("ёж", "ЕЖ") != 1;
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(Unicode, CaseCmpFailures)
{
    struct {
        const char *a, *b;
        int code;
    } cases[] = {
        {.a = nullptr, .b = "a", .code = VERR_BAD_PARAM},
        {.a = "a", .b = nullptr, .code = VERR_BAD_PARAM},
        {.a = "\xff", .b = "a", .code = VERR_UNICODE},
        {.a = "a", .b = "\xc3", .code = VERR_UNICODE},  // cut in the middle of a sequence
    };
    for (auto c : cases) {
        VLIBCErrSet(0, nullptr, 0);
        // -2 keeps failure apart from -1, which is a valid ordering result.
        EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), -2);
        ExpectError(c.code, "unicode_utf8_str_case_cmp");
    }
}

TEST(Unicode, UTF8StrUpper)
{
    struct {
        const char *source, *upper;
    } cases[] = {
        {"abc xyz 019", "ABC XYZ 019"}, {"straße", "STRASSE"}, {"ÿàé", "ŸÀÉ"},
        {"άλφα ς", "ΆΛΦΑ Σ"},           {"ёжик", "ЁЖИК"},      {"ΐ", "\u0399\u0308\u0301"},  // one letter becomes three
    };
    for (auto c : cases) {
        char buffer[64];
        // The expected return is the byte length of the upper-cased text, not counting the NUL.
        int length = static_cast<int>(strlen(c.upper));
        EXPECT_EQ(VLIBCUnicodeUTF8StrUpper(c.source, buffer, sizeof buffer), length) << c.source;
        EXPECT_STREQ(buffer, c.upper);
        // Size 0 only asks for the length.
        EXPECT_EQ(VLIBCUnicodeUTF8StrUpper(c.source, nullptr, 0), length);
        // Exactly the length is one byte short for the NUL: the destination is left empty.
        memset(buffer, 'x', sizeof buffer);
        // The destination is filled with 'x' first, so an empty result shows that the function
        // wrote a NUL at the start.
        EXPECT_EQ(VLIBCUnicodeUTF8StrUpper(c.source, buffer, length), length);
        EXPECT_STREQ(buffer, "");
    }
}

TEST(Unicode, UTF8StrUpperLongerThanTheSourceDoesNotFit)
{
    // The 3-byte buffer holds the 2-byte source and its NUL, but the result needs 6 bytes plus a
    // NUL. The call still reports 6 and leaves the destination empty.
    const char source[] = "ΐ";  // 2 bytes, upper-cased 6
    char destination[sizeof source];
    memset(destination, 'x', sizeof destination);
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper(source, destination, sizeof destination), 6);
    EXPECT_STREQ(destination, "");
}

TEST(Unicode, UTF8StrUpperRefusals)
{
    char buffer[8] = "keep";
    // An empty source succeeds with 0 and writes an empty string over the old contents.
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper("", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper("", nullptr, 0), 0);
    struct {
        const char *source;
        char *destination;
        int size, code;
    } cases[] = {
        {.source = nullptr, .destination = buffer, .size = 8, .code = VERR_BAD_PARAM},
        {.source = "a", .destination = buffer, .size = -1, .code = VERR_BAD_PARAM},
        {.source = "a", .destination = nullptr, .size = 8, .code = VERR_BAD_PARAM},
        {.source = "a\xfe", .destination = buffer, .size = 8, .code = VERR_UNICODE},
    };
    for (auto c : cases) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCUnicodeUTF8StrUpper(c.source, c.destination, c.size), -1);
        ExpectError(c.code, "unicode_utf8_str_upper");
    }
}

TEST(Unicode, UTF16StrUpperEnlargesTheBuffer)
{
    struct {
        int capacity;
        bool moves;
    } cases[] = {{16, false}, {8, false}, {7, true}, {1, true}};  // "STRASSE" is 7 units
    for (auto c : cases) {
        // The buffer comes from malloc and is released with free, because the function may replace
        // it through the pointer it is given.
        auto *buffer = static_cast<char16_t *>(malloc(sizeof(char16_t) * c.capacity));
        char16_t *before = buffer;
        EXPECT_EQ(VLIBCUnicodeUTF16StrUpper(u"straße", &buffer, c.capacity), 7) << c.capacity;
        EXPECT_EQ(std::u16string(buffer), u"STRASSE");
        if (!c.moves) {
            // The buffer may move only when the capacity is too small; a moved buffer is not
            // compared.
            EXPECT_EQ(buffer, before);
        }
        free(buffer);
    }
}

TEST(Unicode, UTF16StrUpperRefusals)
{
    char16_t *buffer = static_cast<char16_t *>(malloc(8 * sizeof(char16_t)));
    char16_t *none = nullptr;
    struct {
        const char16_t *source;
        char16_t **buffer;
        int capacity;
    } cases[] = {{.source = nullptr, .buffer = &buffer, .capacity = 8},
                 {.source = u"a", .buffer = nullptr, .capacity = 8},
                 {.source = u"a", .buffer = &buffer, .capacity = 0},
                 {.source = u"a", .buffer = &buffer, .capacity = -1},
                 {.source = u"a", .buffer = &none, .capacity = 8}};
    for (auto c : cases) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCUnicodeUTF16StrUpper(c.source, c.buffer, c.capacity), -1);
        ExpectError(VERR_BAD_PARAM, "unicode_utf16_str_upper");
    }
    free(buffer);
}
