/*
 * Builds the events the client sends to the server as elements appended to the root of
 * session.outgoing. Queue creates an event, stamped with an id when one is given, and returns null
 * when no session is ready. The Add functions append parameter elements and accept that null, so a
 * call chain needs no checks. QueueWindowEvent filters the close and exit events, and JumpToNEntry
 * reports a move to an entry.
 */
#include "session/Events.h"

#include "base/ProcessFlags.h"
#include "session/NApp.h"
#include "session/Session.h"
#include "xml/NXmlDoc.h"

NXmlNode* Queue(const char* eventName, const NString& id) {
    if (!SessionReady()) return nullptr;
    NXmlNode* root = session.outgoing->Root();
    return id.IsEmpty() ? root->AddNode(NXmlNode::kElement, eventName)
                        : root->AddNode(NXmlNode::kElement, eventName, "id", id);
}

NXmlNode* QueueFrom(const char* eventName, const NServerObject* raiser) {
    const NString id = IdentifierOf(raiser);
    // Objects with no identifier raise no event.
    if (id.IsEmpty()) return nullptr;
    return Queue(eventName, id);
}

NXmlNode* QueueWindowEvent(const char* eventName, const NServerObject* window) {
    const NString name(eventName);
    const bool close = name == "NWin.WindowClose";
    const bool exit = name == "NWin.ExitWindow";
    if (close || exit) {
        if (session.abortCommands) return nullptr;
        if (close && !SessionReady()) return nullptr;
        if (exit && !ConnectionOpen()) return nullptr;
        // After a fatal error, only the error window may still send these two events.
        if (fatalErrors != 0 && (!theApp || !window || window != theApp->errorWindow)) return nullptr;
    }
    return QueueFrom(eventName, window);
}

void AddText(NXmlNode* event, const char* name, const NString& value) {
    if (!event) return;
    NXmlNode* parameter = event->AddNode(NXmlNode::kElement, name);
    if (!value.IsEmpty()) parameter->AddText(value);
}

void AddInt(NXmlNode* event, const char* name, int32_t value) { AddText(event, name, NString::FromInt(value)); }
void AddInt64(NXmlNode* event, const char* name, int64_t value) { AddText(event, name, NString::FromInt64(value)); }
// AddObject below writes "NULL" for an object with no identifier; every other empty value leaves
// the parameter element without text.
void AddBool(NXmlNode* event, const char* name, bool value) { AddText(event, name, value ? "1" : "0"); }

void AddObject(NXmlNode* event, const char* name, const NServerObject* object) {
    const NString id = IdentifierOf(object);
    AddText(event, name, id.IsEmpty() ? NString("NULL") : id);
}

void JumpToNEntry(NServerObject* entry, NServerObject* current, bool (*commit)(NServerObject* entry)) {
    // Prevents a nested jump, such as one started while commit runs.
    static bool running = false;
    if (running || !theApp || !entry) return;
    if (entry == current) return;
    running = true;
    theApp->jumpTarget = entry;
    // The id is read before commit runs, and the FindItem checks afterwards confirm that the entry
    // is still registered under the same id.
    const NString entryId = IdentifierOf(entry);
    if (current && commit && !commit(current)) {
        running = false;
        return;
    }
    if (!entryId.IsEmpty() && FindItem(entryId) == entry) {
        AddObject(Queue("NApp.JumpToNEntry"), "opNEntry", entry);
        // Without a message window the event is sent at once, and a failed send sets
        // quitRequested.
        if (!theApp->messageWindow && !Flush()) quitRequested = true;
    }
    // jumpTarget is cleared when the entry is no longer registered under its id.
    if (theApp && !entryId.IsEmpty() && FindItem(entryId) != entry) theApp->jumpTarget = nullptr;
    running = false;
}
