/*
 * Tests NObject identities, NList and NListOf whose members know their list and leave it when
 * moved or deleted, and the NArray family. Item counts live instances in a static so a test can
 * tell which objects a list deleted. Fill appends fresh Items and returns their pointers so
 * positions can be checked after removals. The array tests run in a fixture whose scratch log
 * directory collects the records written on misuse.
 */
#include "base/Dates.h"
#include "base/Error.h"
#include "base/NArray.h"
#include "base/NObject.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {


// Counts live instances so tests can see which objects a list deleted.
struct Item : NObject {
    explicit Item(int v = 0) : value(v) { ++alive; }
    // The copy gets a fresh identity from the NObject copy, as the identity test checks, and is
    // counted like any new Item.
    Item(const Item& other) : NObject(other), value(other.value) { ++alive; }
    ~Item() override { --alive; }
    int value;
    static inline int alive = 0;
};

// The items go into a list that owns them by default, so Clear or the list's destruction deletes
// them.
std::vector<Item*> Fill(NList& list, int count) {
    std::vector<Item*> items;
    for (int i = 0; i < count; ++i) {
        items.push_back(new Item(i));
        list.Append(items.back());
    }
    return items;
}

// --- NObject --------------------------------------------------------------------

TEST(NObject, IdentityHoldsAddressAndSerial) {
    Item a;
    Item b;
    // The high 32 bits of Identity must equal the low 32 bits of the object's NObject address. The
    // low 32 bits are a serial that rises by one for each object made.
    const uint64_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(static_cast<NObject*>(&b)));
    EXPECT_EQ(b.Identity() >> 32, address);
    EXPECT_EQ(static_cast<uint32_t>(b.Identity()), static_cast<uint32_t>(a.Identity()) + 1);
    EXPECT_NE(static_cast<uint32_t>(a.Identity()), 0u);
    EXPECT_TRUE(a.IsSame(a.Identity()));
    EXPECT_FALSE(a.IsSame(b.Identity()));

    Item copy(a); // a copy is a new object
    EXPECT_NE(copy.Identity(), a.Identity());
}

TEST(NObject, ObjectInReusedMemoryFailsIsSame) {
    alignas(Item) unsigned char memory[sizeof(Item)];
    Item* first = new (memory) Item(1);
    const uint64_t remembered = first->Identity();
    // Destroyed and rebuilt in place without delete. The same address then gets a new serial, so
    // the remembered identity no longer matches.
    first->~Item();
    Item* second = new (memory) Item(2);
    ASSERT_EQ(static_cast<void*>(first), static_cast<void*>(second));
    EXPECT_FALSE(second->IsSame(remembered));
    EXPECT_TRUE(second->IsSame(second->Identity()));
    second->~Item();
}

// --- NList -----------------------------------------------------------------------

TEST(NList, WalkingByIndexVisitsEachObjectOnce) {
    NList list;
    const std::vector<Item*> items = Fill(list, 1000);
    ASSERT_EQ(list.Count(), 1000);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(list.At(i), items[i]) << i;
    // Indexed access must stay right when walking forward, walking backward and jumping from head,
    // tail or cursor. Indexes outside 0 to Count-1 return nullptr.
    for (int i = 999; i >= 0; --i) ASSERT_EQ(list.At(i), items[i]) << i;
    // Jumps in every direction, from head, tail and cursor.
    for (int i : {500, 3, 997, 498, 501, 0, 999, 250, 750})
        EXPECT_EQ(list.At(i), items[i]) << i;
    EXPECT_EQ(list.At(-1), nullptr);
    EXPECT_EQ(list.At(1000), nullptr);
    EXPECT_EQ(list.Head(), items.front());
    EXPECT_EQ(list.Tail(), items.back());
}

TEST(NList, RemovingKeepsIndexesRight) {
    NList list;
    std::vector<Item*> items = Fill(list, 10);

    // The cursor object goes: the next one takes its index.
    ASSERT_EQ(list.At(4), items[4]);
    list.Remove(items[4]);
    // Remove only unlinks and clears List(), so the test deletes the object itself.
    EXPECT_EQ(list.At(4), items[5]);
    EXPECT_EQ(items[4]->List(), nullptr);
    delete items[4];

    // Objects before the cursor go: the cursor's index follows.
    ASSERT_EQ(list.At(5), items[6]);
    list.Remove(items[0]); // the head
    EXPECT_EQ(list.At(5), items[7]);
    list.Remove(items[2]); // in the middle
    EXPECT_EQ(list.At(5), items[8]);
    EXPECT_EQ(list.At(4), items[7]);
    delete items[0];
    delete items[2];

    // The cursor at the tail goes: the cursor moves back.
    ASSERT_EQ(list.At(list.Count() - 1), items[9]);
    list.Remove(items[9]);
    delete items[9];
    // The cursor was at the tail, so it moves back to the new last object.
    EXPECT_EQ(list.At(list.Count() - 1), items[8]);

    std::vector<int> left;
    for (int i = 0; i < list.Count(); ++i) left.push_back(static_cast<Item*>(list.At(i))->value);
    EXPECT_EQ(left, (std::vector<int>{1, 3, 5, 6, 7, 8}));
}

TEST(NList, DeletingAMemberTakesItOut) {
    NList list;
    std::vector<Item*> items = Fill(list, 3);
    // Puts the cursor on the object about to be deleted. Its destruction must unlink it and leave
    // At(1) pointing at its successor.
    list.At(1);
    delete items[1];
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.At(1), items[2]);
    delete items[0];
    delete items[2];
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_EQ(list.Tail(), nullptr);
    EXPECT_EQ(list.At(0), nullptr);
}

TEST(NList, ClearDeletesOnlyWhatTheListOwns) {
    const int before = Item::alive;
    {
        NList owning;
        Fill(owning, 5);
        EXPECT_EQ(Item::alive, before + 5);
        owning.Clear();
        EXPECT_EQ(owning.Count(), 0);
        EXPECT_EQ(Item::alive, before);
        // These three are deleted by the owning list's destructor, so the live count returns to
        // its starting value.
        Fill(owning, 3); // deleted when the list goes
    }
    EXPECT_EQ(Item::alive, before);

    Item kept;
    {
        // A list built with false deletes nothing, but on destruction it still unlinks its
        // members, so kept can then join another list.
        NList borrowing(false);
        borrowing.Append(&kept);
    }
    EXPECT_EQ(kept.List(), nullptr);
    NList other(false); // the borrowed object is free to join another list
    other.Append(&kept);
    EXPECT_EQ(other.Count(), 1);
}

TEST(NList, TypedListIteratesAndAllowsDeletingTheCurrent) {
    NListOf<Item> list;
    for (int i = 0; i < 6; ++i) list.Append(new Item(i));
    int sum = 0;
    for (Item* item : list) {
        sum += item->value;
        // Deleting the current item inside the loop must not disturb iteration. The sum covers all
        // six values (0 to 5 make 15), and the even ones 0, 2 and 4 remain.
        if (item->value % 2) delete item;
    }
    EXPECT_EQ(sum, 15);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.At(2)->value, 4);
    EXPECT_EQ(list.Head()->value, 0);
}

TEST(NListDeathTest, AddingAMemberOfAListAgainIsFatal) {
    // The death test's fatal record goes into this scratch directory.
    ScratchLogDirectory log;
    EXPECT_EXIT(
        {
            NList first;
            NList second;
            Item* item = new Item;
            first.Append(item);
            second.Append(item);
        },
        ::testing::ExitedWithCode(1), "Attempt to add an object to a list\nthat already belongs to a list");
}

// --- arrays --------------------------------------------------------------------------

class NArrayTest : public ::testing::Test {
protected:
    std::string Log() const { return log_.Log(); }
    ScratchLogDirectory log_;
};

std::vector<std::string> Texts(const NStringArray& array) {
    std::vector<std::string> out;
    // Copies each element out through View, so embedded NUL bytes survive the comparison.
    for (const NString& s : array) out.emplace_back(s.View());
    return out;
}

TEST_F(NArrayTest, AtCountAppendsAndFurtherIsRefused) {
    NStringArray array(2);
    // At(Count) appends an empty element without logging, taking the count from 2 to 3.
    EXPECT_TRUE(array.At(2).IsEmpty());
    EXPECT_EQ(array.Count(), 3);
    EXPECT_EQ(Log(), "");

    array.At(3) = "appended";
    // An index beyond Count is refused and logged. It returns a scratch element that is emptied on
    // each use, and the count stays 4.
    NString& scratch = array.At(9);
    EXPECT_EQ(array.Count(), 4);
    EXPECT_TRUE(scratch.IsEmpty());
    scratch = "lost";
    EXPECT_TRUE(array.At(-1).IsEmpty()) << "the scratch value is reset on each use";
    EXPECT_EQ(Texts(array), (std::vector<std::string>{"", "", "", "appended"}));

    NStringArray withDefault(1, NString("d"));
    // Appending through At(Count) fills the new element with the array's default value.
    EXPECT_EQ(withDefault.At(1), "d");
    EXPECT_NE(Log().find("Can Only Extend Array By 1\r\nHEREXXX"), std::string::npos);
}

TEST_F(NArrayTest, MisuseLeavesTheArrayUnchangedAndIsLogged) {
    struct Misuse {
        const char* title;
        bool (*act)(NStringArray&);
    };
    const std::vector<Misuse> cases = {
        {"Negative Extend", [](NStringArray& a) { return a.Extend(-1); }},
        {"Can Only Extend Array By 1", [](NStringArray& a) { return a.Extend(a.Count() + 2, true); }},
        {"Negative Index On Delete", [](NStringArray& a) { return a.DeleteAt(-1); }},
        {"Index Out Of Range On Delete", [](NStringArray& a) { return a.DeleteAt(a.Count()); }},
    };
    for (const Misuse& m : cases) {
        NStringArray array;
        array.Add("a");
        array.Add("b");
        EXPECT_FALSE(m.act(array)) << m.title;
        EXPECT_EQ(Texts(array), (std::vector<std::string>{"a", "b"})) << m.title;
        // Each misuse returns false, leaves the array as it was and logs a record whose body
        // starts with the title, then a HEREXXX line and the rule.
        EXPECT_NE(Log().find(std::string(m.title) + "\r\nHEREXXX\r\n---"), std::string::npos) << m.title;
    }
}

TEST_F(NArrayTest, ExtendUsesTheDefaults) {
    NIntArray numbers(3, 7);
    // Extend grows to the given count. The new elements get the passed default 9, or else the
    // constructor's 7, and a smaller count never shrinks the array.
    EXPECT_TRUE(numbers.Extend(5, false, 9));
    EXPECT_TRUE(numbers.Extend(6));
    EXPECT_TRUE(numbers.Extend(2)); // never shrinks
    std::vector<int32_t> got;
    for (int32_t n : numbers) got.push_back(n);
    EXPECT_EQ(got, (std::vector<int32_t>{7, 7, 7, 9, 9, 7}));

    NInt64Array big(1);
    EXPECT_EQ(big.At(0), 0);
    big.At(1) = int64_t{1} << 40;
    EXPECT_EQ(big.At(1), int64_t{1} << 40);

    const int32_t today = Today();
    NDateArray dates(2);
    // Date arrays default to Today, including elements appended through At(Count).
    EXPECT_EQ(dates.At(0), today);
    EXPECT_EQ(dates.At(2), today);

    NTimestampArray times(1);
    EXPECT_FALSE(times.At(0).IsNull());
    EXPECT_EQ(Log(), "");
}

TEST_F(NArrayTest, StringArrayEditing) {
    NStringArray array;
    for (const char* s : {"one", "two", "three", "four"}) array.Add(s);
    NString& three = array.At(2);
    // A thousand appends must not move existing elements, so the reference taken earlier stays
    // valid.
    for (int i = 0; i < 1000; ++i) array.Add("x"); // references survive growth
    EXPECT_EQ(three, "three");

    EXPECT_TRUE(array.DeleteAt(1));
    EXPECT_EQ(array.Count(), 1003);
    EXPECT_EQ(array.At(1), "three");
    // After deleting index 1, the same element object now sits at index 1.
    EXPECT_EQ(&array.At(1), &three);

    NStringArray copy = array; // deep
    copy.At(0) = "changed";
    EXPECT_EQ(array.At(0), "one");

    array.Clear();
    EXPECT_EQ(array.Count(), 0);
    EXPECT_TRUE(array.Join().IsEmpty());
    EXPECT_EQ(copy.Count(), 1003);
}

TEST_F(NArrayTest, JoinConcatenatesEveryElement) {
    NStringArray array;
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        NString piece = NString::FromInt(i);
        // Some pieces carry a NUL and a 0xFF byte, so Join must copy by length and not stop at a
        // NUL.
        if (i % 7 == 0) piece.Append(std::string_view("\0\xff", 2));
        expected.append(piece.View());
        array.Add(piece);
    }
    array.At(500); // an empty element adds nothing
    const NString joined = array.Join();
    // Join adds no separator between elements.
    EXPECT_EQ(std::string(joined.View()), expected);
}

} // namespace
