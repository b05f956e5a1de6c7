// The pre-check's patch texts: filled without printf, and cut by their
// buffers only before a whole UTF-8 character.
#include <gtest/gtest.h>

#include <string>

#include "updater_precheck.h"

namespace {

// One row of the fill table: the text, its argument, the buffer size counting the terminating
// byte, and the exact string expected back.
struct FillCase {
    const char *text;
    const char *arg;
    size_t size;
    std::string expected;
};

TEST(PreCheckText, FillTakesTheArgumentAtTheFirstPercentSOnly)
{
    // Only the first %s takes the argument and %% becomes one %; any other conversion, a later %s
    // or a trailing lone % is copied as written.
    const FillCase cases[] = {
        {.text = "Update to %s first.",
         .arg = "VantOS 6.0-7321",
         .size = 512,
         .expected = "Update to VantOS 6.0-7321 first."},
        {.text = "%s%s", .arg = "A", .size = 512, .expected = "A%s"},
        {.text = "%n%x%d", .arg = "A", .size = 512, .expected = "%n%x%d"},
        {.text = "100%% done %s", .arg = "A", .size = 512, .expected = "100% done A"},
        {.text = "%%s is %s", .arg = "A", .size = 512, .expected = "%s is A"},
        {.text = "ends with %", .arg = "A", .size = 512, .expected = "ends with %"},
        {.text = "no conversion", .arg = "A", .size = 512, .expected = "no conversion"},
        {.text = "", .arg = "A", .size = 512, .expected = ""},
        {.text = "%s", .arg = "%s%n", .size = 512, .expected = "%s%n"},     // the argument is never read as a format
        {.text = "abc%s", .arg = "defgh", .size = 6, .expected = "abcde"},  // cut to size - 1
        {.text = "x%s", .arg = "\xc3\xa9\xc3\xa9", .size = 5, .expected = "x\xc3\xa9"},  // "é" would be split at byte 4
        {.text = "%s", .arg = "\xe6\x97\xa5\xe6\x97\xa5", .size = 6, .expected = "\xe6\x97\xa5"},
        {.text = "%s", .arg = "\xe6\x97\xa5\xe6\x97\xa5", .size = 7, .expected = "\xe6\x97\xa5\xe6\x97\xa5"},
        {.text = "%s", .arg = "\xf0\x9f\x98\x80!", .size = 4, .expected = ""},  // a 4-byte character that does not fit
    };
    for (const FillCase &c : cases) {
        // The trace names text, argument and size, so a failing row can be told apart.
        SCOPED_TRACE(std::string(c.text) + " / " + c.arg + " / " + std::to_string(c.size));
        EXPECT_EQ(UPDTFillText(c.text, c.arg, c.size), c.expected);
    }
}

TEST(PreCheckText, CutKeepsWholeCharacters)
{
    const std::string day = "\xe6\x97\xa5\xe6\x9b\x9c";  // two 3-byte characters
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += day;  // 600 bytes
    for (size_t size : {510u, 511u, 512u, 513u}) {
        SCOPED_TRACE(size);
        const std::string cut = UPDTCutText(text, size);
        // At most size - 1 bytes remain, rounded down to whole three-byte characters: 510 gives
        // 509, cut to 507; 511, 512 and 513 all give 510.
        EXPECT_EQ(cut.size(), (size - 1) / 3 * 3);
        // The cut must be an unchanged prefix of the text.
        EXPECT_EQ(text.compare(0, cut.size(), cut), 0);
    }
    // Single-byte characters are cut only by the size - 1 limit.
    EXPECT_EQ(UPDTCutText(std::string(511, 'a'), 512), std::string(511, 'a'));
    EXPECT_EQ(UPDTCutText(std::string(512, 'a'), 512), std::string(511, 'a'));
    // Size zero leaves no room even for the terminator, so nothing comes back.
    EXPECT_EQ(UPDTCutText("abc", 0), "");
}

}  // namespace
