/*
 * Keeps the slot tables that map server identifiers to live objects. Register parses the
 * identifier and places the object in a slot. Find resolves an identifier back through its serial
 * and the identity recorded at registration, and IdentifierOf rebuilds the text for events. The
 * NServerObject destructor removes the object from its registry and from the destruction queue.
 */
#include "session/NRegistry.h"

#include "session/MessageLoop.h"

NRegistry windowRegistry;
NRegistry itemRegistry;
NRegistry remoteLinkRegistry;

NServerObject::~NServerObject() {
    if (registry) registry->Unregister(this);
    ForgetQueuedWindow(this);
}

ParsedIdentifier ParseIdentifier(const NString& identifier) {
    ParsedIdentifier id;
    const char* text = identifier.Text();
    const int length = identifier.Length();
    int dot = identifier.Find('.');
    if (dot < 0) dot = length;
    // Examples: "1021.3b" gives serial 1021, slot hint 3 and kind 'b'. "1021" gives hint 0 and no
    // kind, "1021.b" gives hint 0 and kind 'b', and a leading "." gives serial 0.
    id.serial = dot > 0 ? ToInt64(text, dot) : 0;
    const int after = dot + 1;
    if (after < length) {
        const char last = text[length - 1];
        int end = length;
        if (last < '0' || last > '9') {
            id.kindLetter = last;
            end = length - 1;
        }
        id.slotHint = end > after ? ToInt64(text + after, end - after) : 0;
    }
    return id;
}

void NRegistry::Register(NServerObject* object, const NString& identifier) {
    if (!object) return;
    if (object->registry) object->registry->Unregister(object);
    const ParsedIdentifier id = ParseIdentifier(identifier);
    if (id.serial == 0) return;

    const int64_t size = static_cast<int64_t>(objects_.size());
    int64_t slot = -1;
    // A named slot is used when it is free and lies below the current size plus kMaxGrowth. For
    // example, "5.2" on an empty registry grows it to three slots and takes slot 2.
    if (id.slotHint >= 0 && id.slotHint < size + kMaxGrowth) {
        if (id.slotHint >= size) objects_.resize(static_cast<size_t>(id.slotHint) + 1);
        if (objects_[static_cast<size_t>(id.slotHint)].serial == 0) slot = id.slotHint;
    }
    // A named slot held by another serial falls through to this search.
    for (int64_t i = 1; slot < 0 && i < static_cast<int64_t>(objects_.size()); ++i)
        if (objects_[static_cast<size_t>(i)].serial == 0) slot = i;
    if (slot < 0) {
        // Slot 0 is only ever taken when an identifier names it.
        if (objects_.empty()) objects_.emplace_back();
        slot = static_cast<int64_t>(objects_.size());
        objects_.emplace_back();
    }

    Entry& entry = objects_[static_cast<size_t>(slot)];
    entry.object = object;
    // The identity is stored so that Find can reject an object that no longer passes IsSame
    // against it.
    entry.identity = object->Identity();
    entry.serial = id.serial;
    object->slot = static_cast<int32_t>(slot);
    object->kindLetter = id.kindLetter ? id.kindLetter : ' ';
    object->registry = this;
}

void NRegistry::Unregister(NServerObject* object) {
    if (!object || object->registry != this) return;
    const size_t slot = static_cast<size_t>(object->slot);
    // The entry is cleared only if it still points at this object.
    if (slot < objects_.size() && objects_[slot].object == object) objects_[slot] = Entry();
    object->kindLetter = '*';
    object->registry = nullptr;
}

NServerObject* NRegistry::Find(const NString& identifier) const {
    const ParsedIdentifier id = ParseIdentifier(identifier);
    if (id.serial == 0) return nullptr;
    const Entry* candidate = nullptr;
    // The hinted slot is used only when its serial matches. Otherwise the first entry with that
    // serial is taken, so an identifier with a stale slot still resolves.
    if (id.slotHint >= 0 && id.slotHint < static_cast<int64_t>(objects_.size()) &&
        objects_[static_cast<size_t>(id.slotHint)].serial == id.serial) {
        candidate = &objects_[static_cast<size_t>(id.slotHint)];
    } else {
        for (const Entry& entry : objects_) {
            if (entry.serial == id.serial) {
                candidate = &entry;
                break;
            }
        }
    }
    if (!candidate || !candidate->object || !candidate->object->IsSame(candidate->identity)) return nullptr;
    const NServerObject* object = candidate->object;
    if (object->kindLetter == '*') return nullptr;
    // A missing kind letter matches any object: "1021.3" finds the object registered as "1021.3b",
    // but "1021.3c" does not.
    if (id.kindLetter && id.kindLetter != object->kindLetter) return nullptr;
    return candidate->object;
}

int64_t NRegistry::SerialAt(int32_t slot) const {
    return slot >= 0 && static_cast<size_t>(slot) < objects_.size() ? objects_[static_cast<size_t>(slot)].serial : 0;
}

NServerObject* NRegistry::ObjectAt(int32_t slot) const {
    return slot >= 0 && static_cast<size_t>(slot) < objects_.size() ? objects_[static_cast<size_t>(slot)].object : nullptr;
}

NServerObject* FindWindow(const NString& identifier) { return windowRegistry.Find(identifier); }
NServerObject* FindItem(const NString& identifier) { return itemRegistry.Find(identifier); }

NString IdentifierOf(const NServerObject* object) {
    if (!object || !object->registry || object->kindLetter == '*') return NString();
    const int64_t serial = object->registry->SerialAt(object->slot);
    if (serial == 0 || object->registry->ObjectAt(object->slot) != object) return NString();
    NString id = NString::FromInt64(serial);
    id.Append('.');
    // The slot written is the one actually taken, which may differ from the one the server named.
    // The server's identifier still resolves through the serial scan in Find.
    id.AppendNumber(object->slot);
    if (object->kindLetter != ' ') id.Append(object->kindLetter);
    return id;
}
