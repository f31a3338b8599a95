#pragma once
// The server's commands on items: class "NItem" (any item), the layout
// classes and the static items.

#include "base/NString.h"

class NServerObject;
class NXmlNode;

// The commands every item takes ("new" and "delete" never come here).
void ItemCommand(NXmlNode* command, const NString& method, NServerObject* target);
// The commands every entry takes ("SetInError", "SetDisabled"), then ItemCommand.
void EntryCommand(NXmlNode* command, const NString& method, NServerObject* target);

// The handlers of tab strips, trees and calendars.
void InstallViewCommands();

// Gives the item classes, and through InstallWindowCommands the window
// classes, their handlers in the dispatch table. Idempotent.
void InstallUserInterface();
