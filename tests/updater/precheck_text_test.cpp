// The pre-check's patch texts: filled without printf, and cut by their
// buffers only before a whole UTF-8 character.
#include <gtest/gtest.h>

#include <string>

#include "updater_precheck.h"

namespace {

struct FillCase {
    const char *text;
    const char *arg;
    size_t size;
    std::string expected;
};

TEST(PreCheckText, FillTakesTheArgumentAtTheFirstPercentSOnly)
{
    const FillCase cases[] = {
        {"Update to %s first.", "VantOS 6.0-7321", 512, "Update to VantOS 6.0-7321 first."},
        {"%s%s", "A", 512, "A%s"},
        {"%n%x%d", "A", 512, "%n%x%d"},
        {"100%% done %s", "A", 512, "100% done A"},
        {"%%s is %s", "A", 512, "%s is A"},
        {"ends with %", "A", 512, "ends with %"},
        {"no conversion", "A", 512, "no conversion"},
        {"", "A", 512, ""},
        {"%s", "%s%n", 512, "%s%n"},                // the argument is never read as a format
        {"abc%s", "defgh", 6, "abcde"},             // cut to size - 1
        {"x%s", "\xc3\xa9\xc3\xa9", 5, "x\xc3\xa9"},  // "é" would be split at byte 4
        {"%s", "\xe6\x97\xa5\xe6\x97\xa5", 6, "\xe6\x97\xa5"},
        {"%s", "\xe6\x97\xa5\xe6\x97\xa5", 7, "\xe6\x97\xa5\xe6\x97\xa5"},
        {"%s", "\xf0\x9f\x98\x80!", 4, ""},         // a 4-byte character that does not fit
    };
    for (const FillCase &c : cases) {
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
        EXPECT_EQ(cut.size(), (size - 1) / 3 * 3);
        EXPECT_EQ(text.compare(0, cut.size(), cut), 0);
    }
    EXPECT_EQ(UPDTCutText(std::string(511, 'a'), 512), std::string(511, 'a'));
    EXPECT_EQ(UPDTCutText(std::string(512, 'a'), 512), std::string(511, 'a'));
    EXPECT_EQ(UPDTCutText("abc", 0), "");
}

}  // namespace
