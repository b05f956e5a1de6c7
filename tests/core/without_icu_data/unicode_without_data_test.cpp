// Run with ICU_DATA naming a directory without ICU's data: the root collator
// cannot be opened, so every case-insensitive comparison reports a failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vant/core.h"

namespace {
void ExpectCollatorFailure()
{
    EXPECT_EQ(VLIBCErrGet(), VERR_OPEN);
    EXPECT_STREQ(VLIBCErrGetFile(), "unicode_open_collator");
}

SzList *Make(const std::vector<const char *> &texts)
{
    SzList *list = VLIBCSzListAlloc(0);
    for (const char *t : texts)
        VLIBCSzListPush(&list, t);
    return list;
}
}  // namespace

TEST(WithoutCollationData, CollatorCannotBeOpened)
{
    ASSERT_NE(getenv("ICU_DATA"), nullptr);
    for (int attempt = 0; attempt < 2; ++attempt) {  // each call tries again
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCUnicodeOpenCollator(), nullptr);
        ExpectCollatorFailure();
    }
}

TEST(WithoutCollationData, EveryCaseInsensitiveComparisonFails)
{
    const char *pairs[][2] = {{"a", "A"}, {"a", "a"}, {"", ""}, {"ß", "SS"}, {"b", "a"}, {"ΣΑ", "σα"}, {"ё", "Ё"}};
    for (auto &p : pairs) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(p[0], p[1]), -2) << p[0] << " ~ " << p[1];
        ExpectCollatorFailure();
    }
}

TEST(WithoutCollationData, ListsSeeNoCaseInsensitiveMatch)
{
    SzList *list = Make({"alpha", "Beta"});
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCSzListCaseFind(list, "alpha"), -1);  // a failed compare counts as different
    ExpectCollatorFailure();
    EXPECT_EQ(VLIBCSzListFind(list, "alpha"), 0);  // exact look-ups need no collator

    // The binary search stops at the first failed compare.
    SzList *sorted = Make({});
    VLIBCSzListSort(sorted, SZLIST_SORT_NOCASE);
    VLIBCSzListPush(&sorted, "b");
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCSzListBinarySearch(sorted, 0, 0, "b", 1), ~0);
    ExpectCollatorFailure();
    EXPECT_EQ(VLIBCSzListCaseFind(sorted, "b"), -1);

    // Or of two case-insensitive lists fails at the first compare.
    SzList *other = Make({"c"});
    VLIBCSzListSort(other, SZLIST_SORT_NOCASE);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCSzListOr(&sorted, other, SZLIST_OR_NEW), nullptr);
    ExpectCollatorFailure();
    VLIBCSzListFree(other);
    VLIBCSzListFree(sorted);
    VLIBCSzListFree(list);
}

TEST(WithoutCollationData, UpperCasingNeedsNoCollationData)
{
    char buffer[16];
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper("straße", buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "STRASSE");
}
