#pragma once
// Events: what the client tells the server. Each event is one element
// appended to the root of the outgoing document, named class "." (or ":")
// name, with the raiser's identifier in the attribute "id" and one child
// element per parameter. Queuing never sends; the next flush does.
//
// Values: text as is; integers in signed decimal; booleans "1" or "0";
// objects by identifier, "NULL" when there is none.

#include "base/NString.h"
#include "session/NRegistry.h"

#include <cstdint>

class NXmlNode;

// Appends an application, session or static event (no "id"), or with a
// non-empty id an event of that object. Returns the element for the
// parameters, or null when the session is not ready (the event is dropped).
NXmlNode* Queue(const char* eventName, const NString& id = NString());
// An event of a window or item: dropped (null) when the raiser has no
// identifier, e.g. because it was destroyed.
NXmlNode* QueueFrom(const char* eventName, const NServerObject* raiser);
// A window event with the closing rules applied: while commands are
// aborted, "NWin.WindowClose" and "NWin.ExitWindow" are not queued; before
// the session is ready "NWin.WindowClose" is not, and "NWin.ExitWindow" not
// while the connection is closed; after a fatal error only the window
// opened after it may queue them. Other events go as QueueFrom.
NXmlNode* QueueWindowEvent(const char* eventName, const NServerObject* window);

// Parameters of an event; a null event is ignored.
void AddText(NXmlNode* event, const char* name, const NString& value);
void AddInt(NXmlNode* event, const char* name, int32_t value);
void AddInt64(NXmlNode* event, const char* name, int64_t value);
void AddBool(NXmlNode* event, const char* name, bool value);
void AddObject(NXmlNode* event, const char* name, const NServerObject* object);

// "NApp.JumpToNEntry": the user moves to entry with the mouse. current is
// the current entry of the current window (null when none); commit, when
// given, makes it commit its data and returns false when it no longer exists
// afterwards, which abandons the jump. Unless a message window is set, the
// outgoing document is flushed at once; a failed flush ends the application.
void JumpToNEntry(NServerObject* entry, NServerObject* current, bool (*commit)(NServerObject* entry));
