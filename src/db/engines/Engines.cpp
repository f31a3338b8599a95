/*
 * Registers the native Tavrosk engine and, through RegisterMySqlEngine, the MySQL engine by Type
 * name.
 */
#include "db/engines/Engines.h"

#include "db/engines/NDBMySql.h"
#include "db/engines/NDBTavrosk.h"

void RegisterDatabaseEngines() {
    NDBEngine::RegisterType(
        "Tavrosk", [](NDB* db) -> NDBEngine* { return new NDBTavrosk(db); }, true);
    RegisterMySqlEngine();
}
