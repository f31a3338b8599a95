// Identifiers and the registries that find objects by them.
#include "session/NRegistry.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Thing : NServerObject {};

class RegistryTest : public ::testing::Test {
protected:
    NRegistry registry;
};

TEST_F(RegistryTest, ParsesSerialSlotAndKindLetter) {
    struct Case {
        const char* text;
        int64_t serial;
        int64_t slot;
        char kind;
    } cases[] = {
        {"1021.3", 1021, 3, 0}, {"1021.3b", 1021, 3, 'b'}, {"1021", 1021, 0, 0}, {"1021.", 1021, 0, 0},
        {"1021.b", 1021, 0, 'b'}, {"NULL", 0, 0, 0},      {"", 0, 0, 0},       {"0.4", 0, 4, 0},
        {"99999999999.12x", 99999999999LL, 12, 'x'},
    };
    for (const Case& c : cases) {
        const ParsedIdentifier id = ParseIdentifier(c.text);
        EXPECT_EQ(id.serial, c.serial) << c.text;
        EXPECT_EQ(id.slotHint, c.slot) << c.text;
        EXPECT_EQ(id.kindLetter, c.kind) << c.text;
    }
}

TEST_F(RegistryTest, LookUpFollowsSlotHintSerialAndKindLetter) {
    Thing a, b;
    registry.Register(&a, "1021.3b");
    registry.Register(&b, "1044.5");
    EXPECT_EQ(a.slot, 3);
    EXPECT_EQ(a.kindLetter, 'b');
    EXPECT_EQ(b.kindLetter, ' ');

    struct Case {
        const char* id;
        NServerObject* expected;
    } cases[] = {
        {"1021.3b", &a}, {"1021.3", &a},   // no kind letter given: any
        {"1021.3x", nullptr},              // another kind letter
        {"1021.7b", &a}, {"1021.1", &a},   // a wrong slot hint: found by the serial scan
        {"1021", &a},    {"1044.5", &b},  {"1044.5b", nullptr},
        {"2000.3", nullptr},               // the slot holds another serial
        {"0.3", nullptr}, {"NULL", nullptr}, {"", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(registry.Find(c.id), c.expected) << c.id;
}

TEST_F(RegistryTest, SlotChoice) {
    Thing a, b, c, d, e;
    registry.Register(&a, "10.4");
    EXPECT_EQ(a.slot, 4); // the registry grows to hold the named slot
    registry.Register(&b, "11.4"); // taken: the first free slot from 1
    EXPECT_EQ(b.slot, 1);
    registry.Register(&c, "12.4");
    EXPECT_EQ(c.slot, 2);
    registry.Register(&d, "13");
    EXPECT_EQ(d.slot, 0); // slot 0 only when named
    registry.Register(&e, "14.4");
    EXPECT_EQ(e.slot, 3);
    Thing f;
    registry.Register(&f, "15.4");
    EXPECT_EQ(f.slot, 5); // none free: a new slot at the end
    Thing far;
    registry.Register(&far, "16.999999999"); // an absurd hint does not grow the registry
    EXPECT_EQ(far.slot, 6);
    EXPECT_LT(registry.SlotCount(), 10);
    Thing none;
    registry.Register(&none, "NULL");
    EXPECT_EQ(none.registry, nullptr);
}

TEST_F(RegistryTest, DestroyedObjectsAreNotFoundAndFreeTheirSlot) {
    auto a = std::make_unique<Thing>();
    registry.Register(a.get(), "1021.3b");
    a.reset();
    EXPECT_EQ(registry.Find("1021.3b"), nullptr);
    EXPECT_EQ(registry.Find("1021.3"), nullptr);
    EXPECT_EQ(registry.SerialAt(3), 0);
    Thing b;
    registry.Register(&b, "2000.3");
    EXPECT_EQ(b.slot, 3);
    EXPECT_EQ(registry.Find("1021.3"), nullptr); // an old identifier never finds the new object

    Thing c;
    registry.Register(&c, "3000.4");
    registry.Unregister(&c);
    EXPECT_EQ(c.kindLetter, '*');
    EXPECT_EQ(IdentifierOf(&c), "");
}

TEST_F(RegistryTest, IdentifierOfWritesSerialSlotAndKindLetter) {
    Thing a, b;
    windowRegistry.Register(&a, "1021.3b");
    itemRegistry.Register(&b, "1044.2");
    EXPECT_TRUE(IdentifierOf(&a).SameBytes("1021.3b"));
    EXPECT_TRUE(IdentifierOf(&b).SameBytes("1044.2"));
    EXPECT_EQ(FindWindow("1021.3"), &a);
    EXPECT_EQ(FindItem("1021.3"), nullptr); // the registries are separate
    EXPECT_EQ(FindItem("1044.2"), &b);
    Thing unnamed;
    EXPECT_EQ(IdentifierOf(&unnamed), "");
    EXPECT_EQ(IdentifierOf(nullptr), "");
}

} // namespace
