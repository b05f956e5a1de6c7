/*
 * Exercises a string hash that keeps an open-addressed slot array and a string area in one block,
 * copying each key and value with its NUL. A key's home slot comes from a little-endian sum taken
 * modulo the slot count, and a taken slot sends the key on to the next one. A removal leaves a
 * tombstone. A value that is no longer than the old one is written in place. Growth in slots, or
 * in string area, rebuilds the hash into a new block, so every set call takes the address of the
 * caller's pointer and may replace it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vant/core.h"

namespace {

// Bytes of a text with its NUL.
int Stored(const char *text) { return static_cast<int>(strlen(text)) + 1; }

// Distinct keys whose values differ in length, for example Value(2) is "value-62", so rebuilds
// must copy strings of several sizes.
std::string Key(int i) { return "key-" + std::to_string(i); }
std::string Value(int i) { return "value-" + std::to_string(i * 31); }

}  // namespace

TEST(SzHash, AllocGives31SlotsAndAtLeast512Bytes)
{
    // Alloc raises any asked size below 512, negative or zero included, to 512, and keeps a larger
    // one such as 2000 as asked.
    struct {
        int asked, size;
    } cases[] = {{-1, 512}, {0, 512}, {100, 512}, {2000, 2000}};
    for (auto c : cases) {
        SzHash *hash = VLIBCSzHashAlloc(c.asked);
        ASSERT_NE(hash, nullptr);
        // Alloc always gives 31 slots, whatever size is asked.
        EXPECT_EQ(hash->slots, 31);
        EXPECT_EQ(hash->size, c.size);
        // Free equals size on a fresh hash, so size counts only the string area, not the slot
        // array.
        EXPECT_EQ(hash->free, c.size);
        EXPECT_EQ(hash->items, 0);
        // The string area starts one past the last of the 31 slots.
        EXPECT_EQ(hash->nextFree, reinterpret_cast<char *>(&hash->slot[31]));
        for (int i = 0; i < hash->slots; ++i) {
            EXPECT_EQ(hash->slot[i].key, nullptr);
            EXPECT_EQ(hash->slot[i].value, nullptr);
        }
        VLIBCSzHashFree(hash);
    }
    // A null hash is accepted by Free.
    VLIBCSzHashFree(nullptr);
}

TEST(SzHash, AllocatorRefusals)
{
    struct {
        int slots, size, code;
    } cases[] = {
        {.slots = 0, .size = 512, .code = VERR_BAD_PARAM},
        {.slots = -3, .size = 512, .code = VERR_BAD_PARAM},
        {.slots = 31, .size = -1, .code = VERR_BAD_PARAM},
        {.slots = INT_MAX, .size = 0, .code = VERR_NO_MEMORY},  // the block would pass the int range
        {.slots = 1, .size = INT_MAX, .code = VERR_NO_MEMORY},
        {.slots = INT_MAX / static_cast<int>(sizeof(SzHashSlot)), .size = 1 << 20, .code = VERR_NO_MEMORY},
    };
    for (auto c : cases) {
        // The error is cleared first so that a code left by an earlier case cannot satisfy the
        // check below.
        VLIBCErrSet(0, nullptr, 0);
        // The last three rows overflow int once the slot array and the string area are added, for
        // example INT_MAX divided by the slot size already fills the range before the 1 MiB area
        // is added.
        EXPECT_EQ(VLIBCSzHashAllocator(c.slots, c.size), nullptr) << c.slots << " " << c.size;
        EXPECT_EQ(VLIBCErrGet(), c.code);
        EXPECT_STREQ(VLIBCErrGetFile(), "hash_alloc");
    }
    // Unlike Alloc, the allocator keeps a size below 512 exactly as asked.
    SzHash *exact = VLIBCSzHashAllocator(7, 10);
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->slots, 7);
    EXPECT_EQ(exact->size, 10);
    VLIBCSzHashFree(exact);
}

TEST(SzHash, HomeSlotsFollowTheLittleEndianSum)
{
    SzHash *hash = VLIBCSzHashAlloc(0);
    struct {
        const char *key;
        int slot;
    } steps[] = {
        {"ab", 13},                                        // 0x6261 = 25185, mod 31
        {"abcd", 14},                                      // home 13 is taken
        {"dcba", 5},  {"abcdefgh", 10}, {"efghabcd", 11},  // same sum as abcdefgh
        {"", 0},
    };
    // Each set returns the slot it used. "efghabcd" finds its home slot 10 taken by "abcdefgh" and
    // moves on to 11, and the empty key is a valid key.
    for (auto s : steps)
        EXPECT_EQ(VLIBCSzHashSetValue(&hash, s.key, "v"), s.slot) << s.key;
    EXPECT_EQ(hash->items, 6);
    // Every key is found again, including those stored past their home slot.
    for (auto s : steps)
        EXPECT_STREQ(VLIBCSzHashGetValue(hash, s.key), "v");
    VLIBCSzHashFree(hash);
}

TEST(SzHash, SettingAKeyAgainKeepsOneItem)
{
    SzHash *hash = VLIBCSzHashAlloc(0);
    ASSERT_EQ(VLIBCSzHashSetValue(&hash, "ab", "long value"), 13);
    // The pointer is kept to show where the next, shorter value is written.
    const char *first = VLIBCSzHashGetValue(hash, "ab");
    int freeBefore = hash->free;
    // Stored counts the NUL: 512 - 3 - 11 = 498.
    EXPECT_EQ(freeBefore, 512 - Stored("ab") - Stored("long value"));

    // Not longer: written over the old value in place.
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "ab", "short"), 13);
    EXPECT_EQ(hash->items, 1);
    EXPECT_EQ(VLIBCSzHashGetValue(hash, "ab"), first);
    EXPECT_STREQ(first, "short");
    // The bytes a shorter value leaves unused are not given back to free.
    EXPECT_EQ(hash->free, freeBefore);

    // Longer: stored anew at the next free byte.
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "ab", "a longer value"), 13);
    EXPECT_EQ(hash->items, 1);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "ab"), "a longer value");
    // The old value's bytes stay as dead weight, so only the new one is charged: 498 - 15 = 483.
    EXPECT_EQ(hash->free, freeBefore - Stored("a longer value"));
    VLIBCSzHashFree(hash);
}

TEST(SzHash, RemovedKeyLeavesATombstone)
{
    SzHash *hash = VLIBCSzHashAlloc(0);
    ASSERT_EQ(VLIBCSzHashSetValue(&hash, "ab", "1"), 13);
    ASSERT_EQ(VLIBCSzHashSetValue(&hash, "abcd", "2"), 14);
    EXPECT_STREQ(VLIBCSzHashRemoveKey(hash, "ab"), "1");
    EXPECT_EQ(hash->items, 1);
    // A tombstone keeps its value pointer and loses its key, which marks the slot apart from an
    // empty one, where both are null.
    EXPECT_EQ(hash->slot[13].key, nullptr);
    EXPECT_NE(hash->slot[13].value, nullptr);
    EXPECT_EQ(VLIBCSzHashGetValue(hash, "ab"), nullptr);
    // Removing a key that is already gone gives null.
    EXPECT_EQ(VLIBCSzHashRemoveKey(hash, "ab"), nullptr);
    // The lookup walks over the tombstone.
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "abcd"), "2");
    // The home tombstone is skipped: the key goes to the first free slot after it.
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "ab", "3"), 15);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "ab"), "3");
    EXPECT_EQ(hash->items, 2);
    VLIBCSzHashFree(hash);
}

TEST(SzHash, NullArguments)
{
    SzHash *hash = VLIBCSzHashAlloc(0);
    SzHash *none = nullptr;
    // Each set refusal returns -1, and none of them adds an item.
    EXPECT_EQ(VLIBCSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&none, "k", "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, nullptr, "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "k", nullptr), -1);
    EXPECT_EQ(VLIBCSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(VLIBCSzHashGetValue(hash, nullptr), nullptr);
    EXPECT_EQ(VLIBCSzHashRemoveKey(nullptr, "k"), nullptr);
    EXPECT_EQ(VLIBCSzHashRemoveKey(hash, nullptr), nullptr);
    EXPECT_EQ(VLIBCSzHashEnumKey(nullptr, nullptr), -1);
    EXPECT_EQ(hash->items, 0);
    VLIBCSzHashFree(hash);
}

TEST(SzHash, The25thKeyRebuildsTo119Slots)
{
    SzHash *hash = VLIBCSzHashAlloc(0);
    // 24 keys still fit the 31 slots without a rebuild.
    for (int i = 0; i < 24; ++i)
        ASSERT_GE(VLIBCSzHashSetValue(&hash, Key(i).c_str(), Value(i).c_str()), 0);
    EXPECT_EQ(hash->slots, 31);
    const SzHash *before = hash;
    ASSERT_GE(VLIBCSzHashSetValue(&hash, Key(24).c_str(), Value(24).c_str()), 0);
    // The rebuild moved the hash to a new block and updated the caller's pointer through the
    // address passed in.
    EXPECT_NE(hash, before);
    EXPECT_EQ(hash->slots, 119);
    EXPECT_EQ(hash->items, 25);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(VLIBCSzHashGetValue(hash, Key(i).c_str()), Value(i)) << i;
    VLIBCSzHashFree(hash);
}

TEST(SzHash, GrowthRemovalAndRebuildKeepEveryLiveKey)
{
    SzHash *hash = VLIBCSzHashAlloc(0);
    std::map<std::string, std::string> expected;
    std::vector<int> slotCounts{hash->slots};
    for (int i = 0; i < 3000; ++i) {
        ASSERT_GE(VLIBCSzHashSetValue(&hash, Key(i).c_str(), Value(i).c_str()), 0);
        expected[Key(i)] = Value(i);
        if (hash->slots != slotCounts.back())
            slotCounts.push_back(hash->slots);
        // Every third round removes Key(i / 2), which may be gone already: i = 0 removes key-0,
        // just set, and i = 6 removes key-3, removed already at i = 3 and 4 is... erase returns 0
        // then and the hash is not asked.
        if (i % 3 == 0) {  // remove an older key now and then
            std::string gone = Key(i / 2);
            if (expected.erase(gone)) {
                EXPECT_NE(VLIBCSzHashRemoveKey(hash, gone.c_str()), nullptr);
            }
        }
    }
    // Each expected count is four times the one before less 5, for example 31 * 4 - 5 = 119.
    EXPECT_EQ(slotCounts, (std::vector<int>{31, 119, 471, 1879, 7511}));
    EXPECT_EQ(hash->items, static_cast<int>(expected.size()));
    for (const auto &[k, v] : expected)
        EXPECT_EQ(VLIBCSzHashGetValue(hash, k.c_str()), v) << k;
    // Removed keys stay absent across every rebuild.
    for (int i = 0; i < 1500; ++i)
        if (!expected.count(Key(i))) {
            EXPECT_EQ(VLIBCSzHashGetValue(hash, Key(i).c_str()), nullptr) << i;
        }
    // No tombstone survives a rebuild: every slot is live or empty after the last one,
    // apart from removals made since.
    int live = 0;
    for (int i = 0; i < hash->slots; ++i)
        live += hash->slot[i].key != nullptr;
    EXPECT_EQ(live, hash->items);
    VLIBCSzHashFree(hash);
}

TEST(SzHash, LongValueRebuildsWithABiggerStringArea)
{
    SzHash *hash = VLIBCSzHashAlloc(0);
    ASSERT_GE(VLIBCSzHashSetValue(&hash, "a", "1"), 0);
    ASSERT_GE(VLIBCSzHashSetValue(&hash, "b", "2"), 0);
    std::string big(700, 'x');
    ASSERT_GE(VLIBCSzHashSetValue(&hash, "c", big.c_str()), 0);
    // The long value grows the string area and leaves the slot count as it was.
    EXPECT_EQ(hash->slots, 31);
    // size + (slots - items) * (size / items) + request
    int request = Stored("c") + Stored(big.c_str());
    // With 2 items before the rebuild: 512 + 29 * 256 + (2 + 701) = 8639.
    EXPECT_EQ(hash->size, 512 + (31 - 2) * (512 / 2) + request);
    // Only the two live items, 4 bytes each, are copied over; no dead weight is carried into the
    // new block.
    EXPECT_EQ(hash->free, hash->size - 2 * (2 + 2) - request);
    EXPECT_EQ(VLIBCSzHashGetValue(hash, "c"), big);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "a"), "1");
    VLIBCSzHashFree(hash);
}

TEST(SzHash, ValueTakenFromTheSameHash)
{
    SzHash *hash = VLIBCSzHashAlloc(0);
    std::string big(400, 'y');
    ASSERT_GE(VLIBCSzHashSetValue(&hash, "source", big.c_str()), 0);
    // Both a new key and a longer replacement force a rebuild while the
    // value still points into the old block.
    ASSERT_GE(VLIBCSzHashSetValue(&hash, "copy", VLIBCSzHashGetValue(hash, "source")), 0);
    EXPECT_EQ(VLIBCSzHashGetValue(hash, "copy"), big);
    ASSERT_GE(VLIBCSzHashSetValue(&hash, "short", "z"), 0);
    for (int round = 0; round < 4; ++round) {
        ASSERT_GE(VLIBCSzHashSetValue(&hash, "short", VLIBCSzHashGetValue(hash, "source")), 0);
        EXPECT_EQ(VLIBCSzHashGetValue(hash, "short"), big);
        std::string key = std::to_string(round);
        key.insert(0, 1, 'k');
        // A key taken from the hash, too.
        ASSERT_GE(VLIBCSzHashSetValue(&hash, key.c_str(), "v"), 0);
        // Finds the key pointer stored inside the hash, so that the set below passes a key that
        // lives in the block it may rebuild.
        const char *ownKey = nullptr;
        for (int i = 0; i < hash->slots; ++i)
            if (hash->slot[i].key && key == hash->slot[i].key)
                ownKey = hash->slot[i].key;
        ASSERT_NE(ownKey, nullptr);
        // The 600-byte value forces a rebuild while the key still points into the old block.
        ASSERT_GE(VLIBCSzHashSetValue(&hash, ownKey, std::string(600, 'w').c_str()), 0);
        EXPECT_EQ(VLIBCSzHashGetValue(hash, key.c_str()), std::string(600, 'w'));
        // Replace a value with itself.
        ASSERT_GE(VLIBCSzHashSetValue(&hash, "source", VLIBCSzHashGetValue(hash, "source")), 0);
        EXPECT_EQ(VLIBCSzHashGetValue(hash, "source"), big);
    }
    VLIBCSzHashFree(hash);
}

TEST(SzHash, TinyHashGrowsWhenNoSlotIsFree)
{
    SzHash *hash = VLIBCSzHashAllocator(1, 100);  // room enough: only the slots run short
    ASSERT_NE(hash, nullptr);
    // With a single slot every key's home is slot 0.
    ASSERT_EQ(VLIBCSzHashSetValue(&hash, "one", "1"), 0);
    EXPECT_EQ(hash->slots, 1);
    // The only slot is a tombstone: no slot is free until the hash grows.
    EXPECT_STREQ(VLIBCSzHashRemoveKey(hash, "one"), "1");
    ASSERT_GE(VLIBCSzHashSetValue(&hash, "two", "2"), 0);
    EXPECT_GT(hash->slots, 1);
    for (int i = 0; i < 50; ++i)
        ASSERT_GE(VLIBCSzHashSetValue(&hash, Key(i).c_str(), Value(i).c_str()), 0);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "two"), "2");
    EXPECT_EQ(VLIBCSzHashGetValue(hash, "one"), nullptr);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(VLIBCSzHashGetValue(hash, Key(i).c_str()), Value(i));
    // 51 is "two" plus the 50 numbered keys.
    EXPECT_EQ(hash->items, 51);
    VLIBCSzHashFree(hash);
}

TEST(SzHash, EnumKeyListsLiveKeysInSlotOrder)
{
    SzHash *hash = VLIBCSzHashAlloc(0);
    // With a null list, EnumKey only counts the live keys.
    EXPECT_EQ(VLIBCSzHashEnumKey(hash, nullptr), 0);
    for (const char *k : {"dcba", "ab", "abcd", "gone"})
        VLIBCSzHashSetValue(&hash, k, "v");
    VLIBCSzHashRemoveKey(hash, "gone");
    EXPECT_EQ(VLIBCSzHashEnumKey(hash, nullptr), 3);
    SzList *list = VLIBCSzListAlloc(0);
    VLIBCSzListPush(&list, "before");
    // The keys are appended after the item already there, and the result counts only the keys
    // added.
    EXPECT_EQ(VLIBCSzHashEnumKey(hash, &list), 3);
    ASSERT_EQ(list->count, 4);
    EXPECT_STREQ(VLIBCSzListGet(list, 1), "dcba");  // slot 5
    EXPECT_STREQ(VLIBCSzListGet(list, 2), "ab");    // slot 13
    EXPECT_STREQ(VLIBCSzListGet(list, 3), "abcd");  // slot 14
    SzList *none = nullptr;
    // An address holding a null list is refused with -1.
    EXPECT_EQ(VLIBCSzHashEnumKey(hash, &none), -1);
    VLIBCSzListFree(list);
    VLIBCSzHashFree(hash);
}
