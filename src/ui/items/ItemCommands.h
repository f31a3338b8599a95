#pragma once
// The server's commands on items: class "NItem" (any item), the layout
// classes and the static items.

// Gives the item classes, and through InstallWindowCommands the window
// classes, their handlers in the dispatch table. Idempotent.
void InstallUserInterface();
