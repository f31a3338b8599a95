#pragma once
// The database engines of this program, registered by the configuration
// Type that selects them. Program start and the tools call this once before
// connecting any database.

// Registers "Tavrosk" (the native file engine, NDBTavrosk; each table is
// checked against its files on the first connect of its database).
void RegisterDatabaseEngines();
