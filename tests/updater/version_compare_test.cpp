// The dotted version comparator.
#include <gtest/gtest.h>

#include "updater_version.h"

namespace {

// One row of the table: the two texts given to UPDTCompareVersionString and the result the test
// awaits.
struct CompareCase {
    const char *a;
    const char *b;
    // Every row uses -1, 0 or 1, so the test pins these exact values and not just the sign of the
    // result.
    int expected;
};

// gtest uses this to name a failing parameter; a null text prints as "(null)" because streaming a
// null char pointer is undefined.
void PrintTo(const CompareCase &c, std::ostream *os)
{
    *os << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
}

class VersionCompare : public testing::TestWithParam<CompareCase> {};

// The rows with a null text on either side expect 0, so null compares as equal to anything.
TEST_P(VersionCompare, Table)
{
    const CompareCase &c = GetParam();
    // The message quotes both texts, so an empty string stays distinguishable from a null one.
    EXPECT_EQ(UPDTCompareVersionString(c.a, c.b), c.expected)
        << '"' << (c.a ? c.a : "(null)") << "\" vs \"" << (c.b ? c.b : "(null)") << '"';
}

// Without a name generator, the cases are named by their index; for example,
// Cases/VersionCompare.Table/4 is the "" vs "" row.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionCompare,
    testing::Values(
        // The examples of the rule.
        CompareCase{.a = "1.0.alpha", .b = "1.0", .expected = 1}, CompareCase{.a = "1.2", .b = "1.10", .expected = -1},
        CompareCase{.a = "2.0-rc", .b = "2.0", .expected = 0}, CompareCase{.a = "1.beta", .b = "1.rc", .expected = -1},
        CompareCase{.a = "", .b = "", .expected = 0},
        // Null and empty texts.
        CompareCase{nullptr, "1.0", 0}, CompareCase{.a = "1.0", .b = nullptr, .expected = 0},
        CompareCase{.a = "", .b = "1", .expected = -1}, CompareCase{.a = "1", .b = "", .expected = 1},
        // Equal texts, longer on one side, words and their weights.
        CompareCase{.a = "6.2.3", .b = "6.2.3", .expected = 0}, CompareCase{.a = "1.10", .b = "1.2", .expected = 1},
        CompareCase{.a = "1.0", .b = "1.0.alpha", .expected = -1}, CompareCase{.a = "1.2.3", .b = "1.2", .expected = 1},
        CompareCase{.a = "1.2", .b = "1.2.3", .expected = -1},
        CompareCase{.a = "1.ALPHA", .b = "1.Beta", .expected = -1},
        CompareCase{.a = "1.rc", .b = "1.0", .expected = -1}, CompareCase{.a = "1.alpha", .b = "1", .expected = 1},
        CompareCase{.a = "3rc", .b = "3", .expected = 0}, CompareCase{.a = "3rc", .b = "2", .expected = 1},
        CompareCase{.a = "1.x", .b = "1.0", .expected = 0},
        // A trailing point: the first text's empty part counts as 0 against the second's next part.
        CompareCase{.a = "1.2.", .b = "1.2", .expected = 0}, CompareCase{.a = "1.2.", .b = "1.2.0", .expected = 0},
        CompareCase{.a = "1.2.", .b = "1.2.3", .expected = -1},
        CompareCase{.a = "1.2.", .b = "1.2.beta", .expected = 1}, CompareCase{.a = "1.2", .b = "1.2.", .expected = 0},
        // Only the first 31 characters count.
        CompareCase{.a = "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.09", .b = "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.01", .expected = 0}));

}  // namespace
