/*
 * Exercises a text list kept in one block: after a header, an array of item pointers grows up
 * while the texts are packed down from the block's end, and a NUL in the last byte serves as the
 * shared text of every empty item. A removal frees only its pointer, and its text stays as dead
 * weight until a rebuild, which doubles the block and copies only live texts. A sort type decides
 * where inserts land and whether Find or CaseFind may be used. Every call that can grow the list
 * takes the address of the caller's pointer, because the block may move.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core_test_util.h"
#include "vant/core.h"

using vant_test::ExpectError;
using vant_test::Items;

namespace {

// The bytes before the item array; a fresh list has size - kHeader free.
constexpr int kHeader = static_cast<int>(offsetof(SzList, items));
// What each item's pointer costs on top of its text.
constexpr int kPtr = static_cast<int>(sizeof(char *));

// Pushes in order and then sorts, so the result's order depends only on sortType. The pointer is
// passed by address because a push may move the block.
SzList *Make(const std::vector<std::string> &texts, int sortType = SZLIST_UNSORTED)
{
    SzList *list = VLIBCSzListAlloc(0);
    for (const auto &t : texts)
        EXPECT_GE(VLIBCSzListPush(&list, t.c_str()), 0);
    if (sortType != SZLIST_UNSORTED)
        VLIBCSzListSort(list, sortType);
    return list;
}

// Bytes between the item array and the lowest text, as the list keeps them.
int Gap(const SzList *list)
{
    // The span between one past the last item pointer and the lowest text byte.
    return static_cast<int>(list->textLow - reinterpret_cast<const char *>(&list->items[list->count]));
}

}  // namespace

TEST(SzList, AllocRaisesSmallSizesTo512)
{
    struct {
        int asked, size;
    } cases[] = {{-5, 512}, {0, 512}, {100, 512}, {512, 512}, {4096, 4096}};
    for (auto c : cases) {
        SzList *list = VLIBCSzListAlloc(c.asked);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->size, c.size);
        EXPECT_EQ(list->count, 0);
        EXPECT_EQ(list->sortType, SZLIST_UNSORTED);
        EXPECT_EQ(list->free, c.size - kHeader);
        // No text yet, so the lowest text is the block's end.
        EXPECT_EQ(list->textLow, reinterpret_cast<char *>(list) + c.size);
        // The last byte is a NUL that every empty item points at.
        EXPECT_EQ(list->emptyMarker, reinterpret_cast<char *>(list) + c.size - 1);
        EXPECT_EQ(*list->emptyMarker, '\0');
        VLIBCSzListFree(list);
    }
    VLIBCSzListFree(nullptr);
}

TEST(SzList, InsertPastTheEndFillsTheGapWithEmptyItems)
{
    SzList *list = VLIBCSzListAlloc(100);
    // Inserting at 5 into an empty list returns 5 and fills indexes 0 to 4 with empty items.
    EXPECT_EQ(VLIBCSzListInsert(&list, 5, "text"), 5);
    ASSERT_EQ(list->count, 6);
    for (int i = 0; i < 5; ++i) {
        // An empty item costs only its pointer, since it shares the marker.
        EXPECT_EQ(list->items[i], list->emptyMarker);
        EXPECT_STREQ(VLIBCSzListGet(list, i), "");
    }
    EXPECT_STREQ(VLIBCSzListGet(list, 5), "text");
    // Six pointers plus "text" and its NUL, 5 bytes.
    EXPECT_EQ(list->free, 512 - kHeader - 6 * kPtr - 5);
    // The first text ends at the block's last byte, sharing the empty marker's NUL.
    EXPECT_EQ(list->items[5] + 4, list->emptyMarker);
    // Compact drops the five empty items and returns 1, the one item kept.
    EXPECT_EQ(VLIBCSzListCompact(list), 1);
    EXPECT_EQ(Items(list), std::vector<std::string>{"text"});
    // Compact gives back the five pointers of the dropped empty items.
    EXPECT_EQ(list->free, 512 - kHeader - kPtr - 5);
    VLIBCSzListFree(list);
}

TEST(SzList, InsertPushUnshiftKeepPositions)
{
    SzList *list = VLIBCSzListAlloc(0);
    EXPECT_EQ(VLIBCSzListPush(&list, "b"), 0);
    EXPECT_EQ(VLIBCSzListPush(&list, "d"), 1);
    EXPECT_EQ(VLIBCSzListUnshift(&list, "a"), 0);
    EXPECT_EQ(VLIBCSzListInsert(&list, 2, "c"), 2);
    EXPECT_EQ(VLIBCSzListPush(&list, ""), 4);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b", "c", "d", ""}));
    // a, b, c and d cost 2 bytes each; the pushed empty text is charged its own byte, 9 in all.
    EXPECT_EQ(list->free, 512 - kHeader - 5 * kPtr - 9);
    EXPECT_EQ(Gap(list), list->free);
    VLIBCSzListFree(list);
}

TEST(SzList, InsertRefusals)
{
    SzList *list = VLIBCSzListAlloc(0);
    struct {
        SzList **addr;
        int index;
        const char *text;
    } cases[] = {{.addr = nullptr, .index = 0, .text = "a"},
                 {.addr = &list, .index = 0, .text = nullptr},
                 {.addr = &list, .index = -1, .text = "a"}};
    // A null address, a null text and a negative index are each refused with -1, bad parameter,
    // under "list_insert".
    for (auto c : cases) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCSzListInsert(c.addr, c.index, c.text), -1);
        ExpectError(VERR_BAD_PARAM, "list_insert");
    }
    SzList *none = nullptr;
    // A push through an address that holds a null list is refused as well.
    EXPECT_EQ(VLIBCSzListPush(&none, "a"), -1);
    EXPECT_EQ(VLIBCErrGet(), VERR_BAD_PARAM);
    // None of the refusals added an item.
    EXPECT_EQ(list->count, 0);
    VLIBCSzListFree(list);
}

TEST(SzList, HugeIndexIsRefusedWithoutOverflow)
{
    SzList *list = Make({"a", "b"});
    SzList *before = list;
    // Each index asks for a pointer array of about INT_MAX bytes or more, which must be refused
    // before it is multiplied out.
    for (int index : {INT_MAX, INT_MAX / kPtr, INT_MAX / kPtr - 4}) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCSzListInsert(&list, index, "x"), -1) << index;
        ExpectError(VERR_NO_MEMORY, "list_insert");
    }
    // The block never moved, and the two items are untouched.
    EXPECT_EQ(list, before);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b"}));
    VLIBCSzListFree(list);
}

TEST(SzList, ExpandPastTheIntRangeIsRefused)
{
    // A list of just over 1 GiB cannot double within the int range.
    SzList *list = VLIBCSzListAlloc((1 << 30) + 1);
    // Skips the case where the system cannot give a block this large.
    if (!list)
        GTEST_SKIP() << "no 1 GiB block available here";
    ASSERT_EQ(VLIBCSzListPush(&list, "kept"), 0);
    VLIBCErrSet(0, nullptr, 0);
    // Doubling 2^30 + 1 bytes passes INT_MAX, so Expand refuses and leaves the list as it was.
    EXPECT_EQ(VLIBCSzListExpand(list), nullptr);
    ExpectError(VERR_NO_MEMORY, "list_alloc");
    EXPECT_STREQ(VLIBCSzListGet(list, 0), "kept");
    VLIBCSzListFree(list);
}

TEST(SzList, GrowthDoublesAndKeepsTheItems)
{
    SzList *list = VLIBCSzListAlloc(0);
    std::vector<std::string> expected;
    std::vector<int> sizes{list->size};
    for (int i = 0; i < 3000; ++i) {
        // The texts differ in value and length, so the copies made on growth are checked.
        std::string text = "item-" + std::to_string(i * 7919 % 3001);
        const SzList *before = list;
        ASSERT_EQ(VLIBCSzListPush(&list, text.c_str()), i);
        // Each move of the block is a growth; its new size is recorded.
        if (list != before)
            sizes.push_back(list->size);
        expected.push_back(text);
    }
    EXPECT_EQ(Items(list), expected);
    ASSERT_GE(sizes.size(), 6u);
    // Each growth doubles: 512, 1024, 2048 and so on.
    for (size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], 512 << i);
    EXPECT_EQ(Gap(list), list->free);
    VLIBCSzListFree(list);
}

TEST(SzList, FullListBecomes1024Then2048)
{
    SzList *list = VLIBCSzListAlloc(0);
    // Each push of a 7-letter text costs 8 bytes and one pointer.
    const int perItem = 8 + kPtr;
    // How many pushes fit the first block. With 8-byte pointers each costs 16 bytes.
    const int fit = (512 - kHeader) / perItem;
    for (int i = 0; i < fit; ++i)
        ASSERT_EQ(VLIBCSzListPush(&list, i == 0 ? "first00" : "1234567"), i);
    EXPECT_EQ(list->size, 512);
    EXPECT_EQ(list->free, 512 - kHeader - fit * perItem);
    auto oldFirst = reinterpret_cast<uintptr_t>(VLIBCSzListGet(list, 0));

    // One push more doubles the block, and every text is copied, so item 0 now lies elsewhere.
    ASSERT_EQ(VLIBCSzListPush(&list, "second0"), fit);
    EXPECT_EQ(list->size, 1024);
    EXPECT_NE(reinterpret_cast<uintptr_t>(VLIBCSzListGet(list, 0)), oldFirst);
    // Every live pointer and text is charged, and nothing else is.
    EXPECT_EQ(list->free, 1024 - kHeader - (fit + 1) * perItem);

    // A removed text is dead weight until the next rebuild drops it.
    EXPECT_STREQ(VLIBCSzListShift(list), "first00");
    int count = list->count;
    // Pushes until the next growth moves the block to 2048.
    while (list->size == 1024) {
        ASSERT_EQ(VLIBCSzListPush(&list, "abcdefg"), count);
        ++count;
    }
    EXPECT_EQ(list->size, 2048);
    // Growth copied only live texts, so the bytes of "first00" removed by Shift are no longer
    // charged.
    EXPECT_EQ(list->free, 2048 - kHeader - count * perItem);
    EXPECT_EQ(Gap(list), list->free);
    EXPECT_STREQ(VLIBCSzListGet(list, 0), "1234567");
    // The shift moved every item down by one, so "second0", pushed at fit, is now at fit - 1.
    EXPECT_STREQ(VLIBCSzListGet(list, fit - 1), "second0");
    EXPECT_STREQ(VLIBCSzListGet(list, count - 1), "abcdefg");
    VLIBCSzListFree(list);
}

TEST(SzList, PushingItsOwnItemsAcrossGrowth)
{
    SzList *list = VLIBCSzListAlloc(0);
    ASSERT_EQ(VLIBCSzListPush(&list, "seed-text-0123456789"), 0);
    std::vector<std::string> expected{"seed-text-0123456789"};
    // Every insert names a text inside the block that may move: an item, or
    // the empty marker of an empty item.
    int moves = 0;
    for (int i = 0; i < 300; ++i) {
        const SzList *before = list;
        // A text that lies inside the block, or the empty marker once an empty item is picked, and
        // both move if this call grows the list.
        const char *own = list->items[i % list->count];
        std::string copy = own;
        switch (i % 3) {
        case 0: {
            // Two past the end: the two items in between become empty.
            int at = list->count + 2;
            ASSERT_EQ(VLIBCSzListInsert(&list, at, own), at);
            expected.insert(expected.end(), {"", "", copy});
            break;
        }
        case 1:
            ASSERT_EQ(VLIBCSzListUnshift(&list, own), 0);
            expected.insert(expected.begin(), copy);
            break;
        default: {
            int at = list->count;
            ASSERT_EQ(VLIBCSzListPush(&list, own), at);
            expected.push_back(copy);
        }
        }
        // Counts the calls that moved the block.
        moves += list != before;
    }
    EXPECT_EQ(Items(list), expected);
    // At least three growths happened while the text passed in lay in the old block.
    EXPECT_GE(moves, 3);
    VLIBCSzListFree(list);
}

TEST(SzList, RemoveShiftPopAndRemoveAll)
{
    SzList *list = Make({"a", "b", "c", "d"});
    int freeBefore = list->free;
    EXPECT_STREQ(VLIBCSzListRemove(list, 1), "b");
    // Removing gives back only the pointer; the text "b" stays as dead weight.
    EXPECT_EQ(list->free, freeBefore + kPtr);
    EXPECT_STREQ(VLIBCSzListShift(list), "a");
    EXPECT_STREQ(VLIBCSzListPop(list), "d");
    EXPECT_EQ(Items(list), std::vector<std::string>{"c"});
    VLIBCErrSet(0, nullptr, 0);
    // Index 1 lies past the only item left, so it is refused.
    EXPECT_EQ(VLIBCSzListRemove(list, 1), nullptr);
    ExpectError(VERR_BAD_PARAM, "list_remove");
    VLIBCSzListRemoveAll(list);
    // RemoveAll brings the list back to the state of a fresh one: no items, every byte but the
    // header free.
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->free, 512 - kHeader);
    EXPECT_EQ(list->textLow, reinterpret_cast<char *>(list) + 512);
    VLIBCErrSet(0, nullptr, 0);
    // Pop on an empty list is refused with the same error and file as Remove.
    EXPECT_EQ(VLIBCSzListPop(list), nullptr);
    ExpectError(VERR_BAD_PARAM, "list_remove");
    EXPECT_EQ(VLIBCSzListShift(nullptr), nullptr);
    VLIBCSzListRemoveAll(nullptr);
    VLIBCErrSet(0, nullptr, 0);
    // Get past the end is refused under "list_get".
    EXPECT_EQ(VLIBCSzListGet(list, 0), nullptr);
    ExpectError(VERR_BAD_PARAM, "list_get");
    VLIBCSzListFree(list);
}

TEST(SzList, SortedInsertReturnsTheSortedPosition)
{
    SzList *list = Make({}, SZLIST_SORT_CASE);
    struct {
        const char *text;
        int at;
    } steps[] = {{"m", 0}, {"c", 0}, {"x", 2}, {"d", 1}, {"B", 0}, {"m", 3}};
    // Each push returns its sorted place. "B" goes first because upper case sorts before lower
    // case by byte value, and the second "m" lands at 3, before the one it equals.
    for (auto s : steps)
        EXPECT_EQ(VLIBCSzListPush(&list, s.text), s.at) << s.text;
    // The index is ignored for a sorted list.
    EXPECT_EQ(VLIBCSzListInsert(&list, 0, "z"), 6);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"B", "c", "d", "m", "m", "x", "z"}));
    VLIBCSzListFree(list);
}

TEST(SzList, CaseInsensitiveSortedInsertUsesTheCollator)
{
    SzList *list = Make({}, SZLIST_SORT_NOCASE);
    for (const char *t : {"beta", "ALPHA", "Ärger", "zeta", "alpha", "Straße", "STRASSE"})
        ASSERT_GE(VLIBCSzListPush(&list, t), 0) << t;
    // Upper-cased texts in root collation order: Ä sorts with A, not after z;
    // an equal text goes before the one it equals.
    EXPECT_EQ(Items(list), (std::vector<std::string>{"alpha", "ALPHA", "Ärger", "beta", "STRASSE", "Straße", "zeta"}));
    // CaseFind matches "ärger" with "Ärger" through the collator.
    EXPECT_EQ(VLIBCSzListCaseFind(list, "ärger"), 2);
    // STRASSE and Straße compare equal, so either index may be returned.
    EXPECT_GE(VLIBCSzListCaseFind(list, "strasse"), 4);
    // A missing text gives -1.
    EXPECT_EQ(VLIBCSzListCaseFind(list, "gamma"), -1);
    VLIBCSzListFree(list);
}

TEST(SzList, FourOrdersOfSort)
{
    const std::vector<std::string> texts{"beta", "Zeta", "", "Ärger", "alpha"};
    struct {
        int type;
        std::vector<std::string> order;
    } cases[] = {
        {SZLIST_UNSORTED, {"beta", "Zeta", "", "Ärger", "alpha"}},
        {SZLIST_SORT_CASE, {"Zeta", "alpha", "beta", "Ärger"}},
        {SZLIST_SORT_NOCASE, {"alpha", "Ärger", "beta", "Zeta"}},
    };
    for (const auto &c : cases) {
        SzList *list = VLIBCSzListAlloc(0);
        // Skipping the empty text leaves index 2 as an empty item in the list, since Ärger is
        // inserted at 3.
        for (size_t i = 0; i < texts.size(); ++i)
            if (!texts[i].empty())
                VLIBCSzListInsert(&list, static_cast<int>(i), texts[i].c_str());
        // Sort works in place and returns the same list.
        EXPECT_EQ(VLIBCSzListSort(list, c.type), list);
        EXPECT_EQ(list->sortType, c.type);
        // The unsorted list keeps its empty item; the sorted ones drop it. By bytes, "Ärger",
        // whose first byte is not ASCII, sorts after "beta".
        EXPECT_EQ(Items(list), c.order) << c.type;
        VLIBCSzListFree(list);
    }
    // A null list is answered with null.
    EXPECT_EQ(VLIBCSzListSort(nullptr, 1), nullptr);
}

TEST(SzList, SortingASortedListOnlyRelabels)
{
    SzList *list = Make({"b", "A", "a", "B"}, SZLIST_SORT_CASE);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"A", "B", "a", "b"}));
    // Relabelling to NOCASE keeps the case-sorted order, even though that is not NOCASE order.
    VLIBCSzListSort(list, SZLIST_SORT_NOCASE);
    EXPECT_EQ(list->sortType, SZLIST_SORT_NOCASE);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"A", "B", "a", "b"}));
    // Relabelling to unsorted changes only the type.
    VLIBCSzListSort(list, SZLIST_UNSORTED);
    EXPECT_EQ(list->sortType, SZLIST_UNSORTED);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"A", "B", "a", "b"}));
    VLIBCSzListFree(list);
}

TEST(SzList, FindAndCaseFindByType)
{
    struct {
        int type;
        const char *text;
        int find, caseFind;
    } cases[] = {
        {.type = SZLIST_UNSORTED, .text = "Gamma", .find = 2, .caseFind = 2},
        {.type = SZLIST_UNSORTED, .text = "GAMMA", .find = -1, .caseFind = 2},
        {.type = SZLIST_UNSORTED, .text = "", .find = -1, .caseFind = -1},
        {.type = SZLIST_SORT_CASE, .text = "beta", .find = 2, .caseFind = -1},
        {.type = SZLIST_SORT_CASE, .text = "Beta", .find = -1, .caseFind = -1},
        {.type = SZLIST_SORT_NOCASE, .text = "BETA", .find = -1, .caseFind = 1},
        {.type = SZLIST_SORT_NOCASE, .text = "omega", .find = -1, .caseFind = -1},
    };
    for (const auto &c : cases) {
        SzList *list = VLIBCSzListAlloc(0);
        VLIBCSzListPush(&list, "alpha");
        VLIBCSzListInsert(&list, 2, "Gamma");  // item 1 empty
        VLIBCSzListPush(&list, "beta");
        // Sorting drops the empty item 1, so in the case-sorted list "Gamma" comes first and
        // "beta" sits at 2.
        if (c.type != SZLIST_UNSORTED)
            VLIBCSzListSort(list, c.type);
        VLIBCErrSet(0, nullptr, 0);
        // Find is refused with bad parameter on a NOCASE list, and CaseFind on a case-sorted one.
        // An empty text never matches an empty item.
        EXPECT_EQ(VLIBCSzListFind(list, c.text), c.find) << c.type << c.text;
        EXPECT_EQ(VLIBCErrGet(), c.type == SZLIST_SORT_NOCASE ? VERR_BAD_PARAM : 0);
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCSzListCaseFind(list, c.text), c.caseFind) << c.type << c.text;
        EXPECT_EQ(VLIBCErrGet(), c.type == SZLIST_SORT_CASE ? VERR_BAD_PARAM : 0);
        VLIBCSzListFree(list);
    }
    EXPECT_EQ(VLIBCSzListFind(nullptr, "a"), -1);
    EXPECT_EQ(VLIBCSzListCaseFind(nullptr, "a"), -1);
    // The last refusal, from CaseFind on null, is still recorded under "list_find".
    ExpectError(VERR_BAD_PARAM, "list_find");
}

TEST(SzList, BinarySearchGivesIndexOrComplement)
{
    SzList *list = Make({"b", "d", "f"}, SZLIST_SORT_CASE);
    struct {
        const char *text;
        int result;
    } cases[] = {{"a", ~0}, {"b", 0}, {"c", ~1}, {"d", 1}, {"e", ~2}, {"f", 2}, {"g", ~3}};
    // A found text gives its index, and a missing one the complement of the place it would go: "c"
    // gives ~1.
    for (auto c : cases)
        EXPECT_EQ(VLIBCSzListBinarySearch(list, 2, 0, c.text, 0), c.result) << c.text;
    // -1 equals ~0, the complement of place 0.
    EXPECT_EQ(VLIBCSzListBinarySearch(list, -1, 0, "a", 0), -1);
    // With the last argument 1, "D" matches "d" at 1.
    EXPECT_EQ(VLIBCSzListBinarySearch(list, 2, 0, "D", 1), 1);
    VLIBCSzListFree(list);
}

TEST(SzList, Dump2StrJoinsIntoTheBuffer)
{
    SzList *list = Make({"a", "bc"});
    char buffer[8];
    // "a,bc" is 4 characters and fits 5 bytes with its NUL; the result counts the characters.
    EXPECT_EQ(VLIBCSzListDump2Str(list, ",", buffer, 5), 3 + 1);
    EXPECT_STREQ(buffer, "a,bc");
    VLIBCErrSet(0, nullptr, 0);
    // Four bytes leave no room for the NUL, so the join is refused and the buffer is left holding
    // only what was written before.
    EXPECT_EQ(VLIBCSzListDump2Str(list, ",", buffer, 4), -1);
    ExpectError(VERR_JOIN_TOO_LONG, "list_dump2str");
    EXPECT_STREQ(buffer, "a");
    EXPECT_EQ(VLIBCSzListDump2Str(list, "", buffer, 8), 3);
    EXPECT_STREQ(buffer, "abc");
    // Item 2 is left empty, so the join writes an empty field between two separators.
    VLIBCSzListInsert(&list, 3, "d");  // empty item 2 gives an empty field
    // "a--bc----d" needs 11 bytes, more than 8.
    EXPECT_EQ(VLIBCSzListDump2Str(list, "--", buffer, 8), -1);
    char wide[16];
    EXPECT_EQ(VLIBCSzListDump2Str(list, "--", wide, 16), 10);
    EXPECT_STREQ(wide, "a--bc----d");
    struct {
        const SzList *list;
        const char *sep;
        char *buf;
        int len;
    } bad[] = {{.list = nullptr, .sep = ",", .buf = buffer, .len = 8},
               {.list = list, .sep = nullptr, .buf = buffer, .len = 8},
               {.list = list, .sep = ",", .buf = nullptr, .len = 8},
               {.list = list, .sep = ",", .buf = buffer, .len = 0}};
    for (auto b : bad) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCSzListDump2Str(b.list, b.sep, b.buf, b.len), -1);
        ExpectError(VERR_BAD_PARAM, "list_dump2str");
    }
    VLIBCSzListFree(list);
}

namespace {
// One union case: the two inputs with their sort types, the flags passed to Or, and the expected
// items and sort type of the result.
struct OrCase {
    const char *name;
    std::vector<std::string> first;
    int firstType;
    std::vector<std::string> second;
    int secondType;
    int flags;
    std::vector<std::string> result;
    int resultType;
};
}  // namespace

TEST(SzList, OrInEveryOrder)
{
    const OrCase cases[] = {
        {.name = "unsorted|unsorted in place",
         .first = {"b", "a"},
         .firstType = 0,
         .second = {"c", "a", "d", "c"},
         .secondType = 0,
         .flags = 0,
         .result = {"b", "a", "c", "d"},
         .resultType = 0},
        {.name = "unsorted|unsorted new",
         .first = {"b", "a"},
         .firstType = 0,
         .second = {"c", "a", "d", "c"},
         .secondType = 0,
         .flags = SZLIST_OR_NEW,
         .result = {"b", "a", "c", "d", "c"},
         .resultType = 0},
        {.name = "unsorted|sorted in place",
         .first = {"d", "b", "a"},
         .firstType = 0,
         .second = {"c", "a"},
         .secondType = 1,
         .flags = 0,
         .result = {"d", "b", "a", "c"},
         .resultType = 0},
        {.name = "unsorted|sorted new",
         .first = {"d", "b", "a"},
         .firstType = 0,
         .second = {"c", "a"},
         .secondType = 1,
         .flags = SZLIST_OR_NEW,
         .result = {"a", "c", "d", "b"},
         .resultType = 0},
        {.name = "unsorted|nocase in place",
         .first = {"D", "b", "A"},
         .firstType = 0,
         .second = {"c", "a"},
         .secondType = 16,
         .flags = 0,
         .result = {"D", "b", "a", "c"},
         .resultType = 0},
        {.name = "sorted|unsorted in place",
         .first = {"c", "a"},
         .firstType = 1,
         .second = {"d", "b", "a", "b"},
         .secondType = 0,
         .flags = 0,
         .result = {"a", "b", "c", "d"},
         .resultType = 1},
        {.name = "sorted|unsorted new",
         .first = {"c", "a"},
         .firstType = 1,
         .second = {"d", "b", "a", "b"},
         .secondType = 0,
         .flags = SZLIST_OR_NEW,
         .result = {"a", "c", "d", "b"},
         .resultType = 0},
        {.name = "nocase|unsorted in place",
         .first = {"beta", "Alpha"},
         .firstType = 16,
         .second = {"ALPHA", "gamma", "BETA"},
         .secondType = 0,
         .flags = 0,
         .result = {"Alpha", "beta", "gamma"},
         .resultType = 16},
        {.name = "sorted|sorted in place",
         .first = {"e", "a", "c"},
         .firstType = 1,
         .second = {"f", "c", "b"},
         .secondType = 1,
         .flags = 0,
         .result = {"a", "b", "c", "e", "f"},
         .resultType = 1},
        {.name = "sorted|sorted new",
         .first = {"e", "a", "c"},
         .firstType = 1,
         .second = {"f", "c", "b"},
         .secondType = 1,
         .flags = SZLIST_OR_NEW,
         .result = {"a", "b", "c", "e", "f"},
         .resultType = 1},
        {.name = "nocase|nocase in place",
         .first = {"apple", "Banana"},
         .firstType = 16,
         .second = {"BANANA", "cherry", "Äpfel"},
         .secondType = 16,
         .flags = 0,
         .result = {"Äpfel", "apple", "Banana", "cherry"},
         .resultType = 16},
        {.name = "nocase|nocase new",
         .first = {"apple", "Banana"},
         .firstType = 16,
         .second = {"BANANA", "cherry"},
         .secondType = 16,
         .flags = SZLIST_OR_NEW,
         .result = {"apple", "Banana", "cherry"},
         .resultType = 16},
    };
    // In place, the result keeps the first list's sort type. A new list keeps a sort type only
    // where both inputs share it, as in sorted|sorted and nocase|nocase.
    for (const auto &c : cases) {
        SzList *first = Make(c.first, c.firstType);
        SzList *second = Make(c.second, c.secondType);
        std::vector<std::string> firstBefore = Items(first);
        // First is passed by address because an in-place union may grow and move it.
        SzList *result = VLIBCSzListOr(&first, second, c.flags);
        ASSERT_NE(result, nullptr) << c.name;
        EXPECT_EQ(Items(result), c.result) << c.name;
        EXPECT_EQ(result->sortType, c.resultType) << c.name;
        if (c.flags & SZLIST_OR_NEW) {
            EXPECT_NE(result, first) << c.name;
            // With SZLIST_OR_NEW the first list is left as it was, and the result must be freed
            // apart from it.
            EXPECT_EQ(Items(first), firstBefore) << c.name;
            VLIBCSzListFree(result);
        } else {
            EXPECT_EQ(result, first) << c.name;
        }
        VLIBCSzListFree(first);
        VLIBCSzListFree(second);
    }
}

TEST(SzList, OrRefusals)
{
    SzList *a = Make({"a"}, SZLIST_SORT_CASE);
    SzList *b = Make({"b"}, SZLIST_SORT_NOCASE);
    VLIBCErrSet(0, nullptr, 0);
    // A case-sorted list cannot be joined with a NOCASE one.
    EXPECT_EQ(VLIBCSzListOr(&a, b, 0), nullptr);
    ExpectError(VERR_BAD_PARAM, "list_or");
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCSzListOr(&a, nullptr, 0), nullptr);
    ExpectError(VERR_BAD_PARAM, "list_or");
    // A null address gives null.
    EXPECT_EQ(VLIBCSzListOr(nullptr, b, 0), nullptr);
    VLIBCSzListFree(a);
    VLIBCSzListFree(b);
}

TEST(SzList, OrGrowsTheFirstListAndDropsItsEmptyItems)
{
    SzList *first = VLIBCSzListAlloc(0);
    // Three empty items come before "only-first", and the union must drop them.
    VLIBCSzListInsert(&first, 3, "only-first");
    SzList *second = VLIBCSzListAlloc(0);
    std::vector<std::string> expected{"only-first"};
    for (int i = 0; i < 200; ++i) {
        std::string t = "second-list-item-" + std::to_string(i);
        VLIBCSzListPush(&second, t.c_str());
        expected.push_back(t);
    }
    SzList *result = VLIBCSzListOr(&first, second, 0);
    ASSERT_NE(result, nullptr);
    // The pointer was updated through its address, so the result is the grown first list.
    EXPECT_EQ(result, first);
    // 200 texts do not fit the first block, so the in-place union grew it a few times.
    EXPECT_GT(first->size, 4096);
    EXPECT_EQ(Items(first), expected);
    VLIBCSzListFree(first);
    VLIBCSzListFree(second);
}

TEST(SzList, OrOfAListWithItself)
{
    for (int type : {int{SZLIST_UNSORTED}, int{SZLIST_SORT_CASE}, int{SZLIST_SORT_NOCASE}}) {
        for (int flags : {0, int{SZLIST_OR_NEW}}) {
            SzList *list = VLIBCSzListAlloc(0);
            std::vector<std::string> texts;
            // Nearly full, so that any growth would move the block.
            for (int i = 0; list->free > 64; ++i) {
                texts.push_back("text-" + std::to_string(i));
                VLIBCSzListPush(&list, texts.back().c_str());
            }
            VLIBCSzListSort(list, type);
            std::vector<std::string> before = Items(list);
            // Joining a list with itself adds nothing, in place or new.
            SzList *result = VLIBCSzListOr(&list, list, flags);
            ASSERT_NE(result, nullptr) << type << " " << flags;
            EXPECT_EQ(Items(result), before) << type << " " << flags;
            // Only a new list is freed on its own, since an in-place result is the list itself.
            if (result != list)
                VLIBCSzListFree(result);
            VLIBCSzListFree(list);
        }
    }
}

TEST(SzList, OrOfAnExactlyFullListWithItself)
{
    // A list without a free byte still holds all it needs: the copy made for
    // an in-place union with itself must fit a block of the same size.
    struct {
        int type, flags;
    } cases[] = {
        {SZLIST_UNSORTED, 0},
        {SZLIST_SORT_CASE, 0},
        {SZLIST_SORT_NOCASE, 0},
        {SZLIST_UNSORTED, SZLIST_OR_NEW},
        {SZLIST_SORT_CASE, SZLIST_OR_NEW},
    };
    for (auto c : cases) {
        SzList *list = VLIBCSzListAlloc(0);
        for (int i = 0; list->free >= 64; ++i)
            ASSERT_EQ(VLIBCSzListPush(&list, ("text-" + std::to_string(i)).c_str()), i);
        // The last text takes every remaining byte.
        std::string last(static_cast<size_t>(list->free - kPtr - 1), 'z');
        ASSERT_GE(VLIBCSzListPush(&list, last.c_str()), 0);
        ASSERT_EQ(list->free, 0);
        ASSERT_EQ(list->size, 512);
        VLIBCSzListSort(list, c.type);
        std::vector<std::string> before = Items(list);
        VLIBCErrSet(0, nullptr, 0);
        // The union must succeed even with no free byte, for every sort type and both flags.
        SzList *result = VLIBCSzListOr(&list, list, c.flags);
        ASSERT_NE(result, nullptr) << c.type << " " << c.flags << " " << std::hex << VLIBCErrGet();
        EXPECT_EQ(Items(result), before) << c.type << " " << c.flags;
        // No error may be recorded along the way.
        EXPECT_EQ(VLIBCErrGet(), 0);
        if (result != list)
            VLIBCSzListFree(result);
        VLIBCSzListFree(list);
    }
}
