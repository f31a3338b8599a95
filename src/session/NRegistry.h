#pragma once
// The objects the server names by identifier, and the registries that find
// them again.
//
// An identifier is serial "." slot, optionally followed by one kind letter:
// "1021.3" or "1021.3b". The serial is a 64-bit number chosen by the server
// (never 0); the slot is an index into the registry, a hint that the look-up
// tries first. Windows, items and remote links each have a registry of their
// own with this one scheme.

#include "base/NObject.h"
#include "base/NString.h"

#include <cstdint>
#include <vector>

class NRegistry;

// The base of every object the server creates by identifier (windows, items,
// remote links). Registering fills slot and kind letter; destroying the
// object takes it out of its registry.
class NServerObject : public NObject {
public:
    NServerObject() = default;
    NServerObject(const NServerObject&) = delete;
    NServerObject& operator=(const NServerObject&) = delete;
    ~NServerObject() override;

    int32_t slot = 0;        // index in the registry
    char kindLetter = ' ';   // the identifier's kind letter, blank when none; "*" once destroyed
    NRegistry* registry = nullptr; // the registry that holds it, null when none
};

class NRegistry {
public:
    static constexpr int32_t kMaxGrowth = 100000;

    NRegistry() = default;
    NRegistry(const NRegistry&) = delete;
    NRegistry& operator=(const NRegistry&) = delete;

    // Registers object under identifier: the slot named there when it is free
    // (the registry grows to hold it, by at most kMaxGrowth slots at once),
    // else the first free slot from 1 upwards, else a new slot at the end. An identifier without a serial
    // (blank, "NULL", serial 0) registers nothing. An object registered
    // before is first taken out of its old slot.
    void Register(NServerObject* object, const NString& identifier);
    // Clears the object's slot and marks it destroyed (kind letter "*").
    void Unregister(NServerObject* object);
    // The object the identifier names, or null (see the look-up rules in
    // NRegistry.cpp).
    NServerObject* Find(const NString& identifier) const;

    int32_t SlotCount() const { return static_cast<int32_t>(objects_.size()); }
    int64_t SerialAt(int32_t slot) const;
    NServerObject* ObjectAt(int32_t slot) const;

private:
    struct Entry {
        NServerObject* object = nullptr;
        uint64_t identity = 0; // the object's identity when it was registered
        int64_t serial = 0;    // 0 for a free slot
    };
    std::vector<Entry> objects_;
};

// The parts of an identifier.
struct ParsedIdentifier {
    int64_t serial = 0;    // 0: names nothing
    int64_t slotHint = 0;  // the number after the "."
    char kindLetter = 0;   // 0 when none was given
};
ParsedIdentifier ParseIdentifier(const NString& identifier);

// The registries of windows, items and remote links.
extern NRegistry windowRegistry;
extern NRegistry itemRegistry;
extern NRegistry remoteLinkRegistry;

// Look-ups in the window and item registries; null when not found.
NServerObject* FindWindow(const NString& identifier);
NServerObject* FindItem(const NString& identifier);

// The identifier of a registered object as events carry it: serial, ".",
// slot and the kind letter when there is one. Empty for null, unregistered
// and destroyed objects.
NString IdentifierOf(const NServerObject* object);
