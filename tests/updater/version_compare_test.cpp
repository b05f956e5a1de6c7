// The dotted version comparator.
#include <gtest/gtest.h>

#include "updater_version.h"

namespace {

struct CompareCase {
    const char *a;
    const char *b;
    int expected;
};

void PrintTo(const CompareCase &c, std::ostream *os)
{
    *os << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
}

class VersionCompare : public testing::TestWithParam<CompareCase> {};

TEST_P(VersionCompare, Table)
{
    const CompareCase &c = GetParam();
    EXPECT_EQ(UPDTCompareVersionString(c.a, c.b), c.expected)
        << '"' << (c.a ? c.a : "(null)") << "\" vs \"" << (c.b ? c.b : "(null)") << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionCompare,
    testing::Values(
        // The examples of the rule.
        CompareCase{"1.0.alpha", "1.0", 1}, CompareCase{"1.2", "1.10", -1}, CompareCase{"2.0-rc", "2.0", 0},
        CompareCase{"1.beta", "1.rc", -1}, CompareCase{"", "", 0},
        // Null and empty texts.
        CompareCase{nullptr, "1.0", 0}, CompareCase{"1.0", nullptr, 0}, CompareCase{"", "1", -1},
        CompareCase{"1", "", 1},
        // Equal texts, longer on one side, words and their weights.
        CompareCase{"6.2.3", "6.2.3", 0}, CompareCase{"1.10", "1.2", 1}, CompareCase{"1.0", "1.0.alpha", -1},
        CompareCase{"1.2.3", "1.2", 1}, CompareCase{"1.2", "1.2.3", -1}, CompareCase{"1.ALPHA", "1.Beta", -1},
        CompareCase{"1.rc", "1.0", -1}, CompareCase{"1.alpha", "1", 1}, CompareCase{"3rc", "3", 0},
        CompareCase{"3rc", "2", 1}, CompareCase{"1.x", "1.0", 0},
        // A trailing point: the first text's empty part counts as 0 against the second's next part.
        CompareCase{"1.2.", "1.2", 0}, CompareCase{"1.2.", "1.2.0", 0}, CompareCase{"1.2.", "1.2.3", -1},
        CompareCase{"1.2.", "1.2.beta", 1}, CompareCase{"1.2", "1.2.", 0},
        // Only the first 31 characters count.
        CompareCase{"1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.09", "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.01", 0}));

}  // namespace
