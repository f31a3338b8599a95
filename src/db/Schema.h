#pragma once
// The schema declaration: an XML file that declares databases with their
// tables, fields and indexes, read with the program's own XML parser and
// registered in the process-wide database list (NDB::Register). The format
// is described in docs/schema.md.
//
// A schema is checked whole before anything is registered: a file that
// cannot be read or parsed, or that declares something the framework cannot
// bind (an unknown type, a kind that cannot hold the type, flags that
// collide in the type word, an index segment without its field, a table
// without a unique id, an _id field without its table, a database name
// already registered), registers nothing and says why.

#include "base/NString.h"

#include <cstdint>

// Reads the schema file and registers its databases. False, with the reason
// appended to *error, when nothing was registered.
bool LoadSchemaFile(const NString& path, NString* error = nullptr);
// The same for a schema text.
bool LoadSchemaText(const NString& text, NString* error = nullptr);

// A readable column type: a type name ("INT", "VARCHAR", "DECIMAL", "DATE",
// "ENUM", ...) with an optional "(width)" or "(width,decimals)" and the
// words UNSIGNED and ZEROFILL, in any case. Gives the type code, the width
// (the name's usual width when none is given), the decimals and the
// unsigned/zero-fill bits. False, with the reason in *error, for anything
// else.
bool ParseSqlType(const NString& text, int32_t& code, int32_t& width, int32_t& decimals, uint32_t& flags,
                  NString* error = nullptr);
