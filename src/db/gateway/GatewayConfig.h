#pragma once
// The gateway's configuration file: an XML document whose root holds
// Database elements.
//
//   <Config>
//     <LockWait>30</LockWait>                   optional: seconds (up to four
//                                               decimals) a statement waits for
//                                               a table another process has
//                                               locked; default 30
//     <MaxConnections>64</MaxConnections>     optional: clients served at once
//                                               with listen= (default 64)
//     <StopGrace>10</StopGrace>                 optional: seconds running sessions
//                                               keep after SIGTERM/SIGINT (default 10)
//     <CheckTables>yes</CheckTables>            optional: at start, check the tables
//                                               of every MySQL-type database (see
//                                               CheckMySqlDatabases); a failure
//                                               stops the gateway
//     <Protocol>4.0</Protocol>                  optional: 4.0 pins the old protocol
//                                               for every client (default: 4.1
//                                               for clients that announce it)
//     <Database id="shop">
//       <Type>Tavrosk</Type>                    engine: Tavrosk or MySQL (a MySQL
//                                               one needs its Schema)
//       <Directory>/var/lib/zil/data</Directory> engine settings (also Server,
//                                               Username, Password, the Alt...
//                                               forms, and ReadTimeout and
//                                               CharacterSet for MySQL: see
//                                               db/engines/NDBMySql.h)
//       <Schema>shop.xml</Schema>               optional: the schema file that
//                                               declares the database
//       <AssignTo>main</AssignTo>               optional: another database
//                                               that takes over the tables
//       <Sql><Access/><Name id="shop"/></Sql>   optional: Access not blank hides
//                                               the database; Name elements are
//                                               the names offered (aliases)
//     </Database>
//   </Config>
//
// Each Database element is registered once: from its Schema file (a
// relative path is taken from the configuration file's directory), else,
// for Type "Tavrosk", from the native files in <Directory>/<id>/ (the
// engine reads Directory as written: relative to the current directory). An element
// whose database is already registered (a schema file may declare several)
// is left as it is. Then every element with a non-blank AssignTo whose two
// databases are registered moves its tables into the other and unregisters.
//
// LockWait bounds every wait of the native engine for a lock another process
// holds (a writer's table lock, and the short lock readers take while a
// writer stores its changes): when it runs out, the statement is answered
// with error 1205 "Lock wait timeout exceeded" and the session goes on.
// 0 does not wait at all.

#include "base/NString.h"

#include <cstdint>
#include <functional>
#include <vector>

class NXmlDoc;

// The gateway's own settings beside the databases.
struct GatewayLimits {
    int32_t maxConnections = 64;
    int32_t stopGrace = 100000; // 0.1 ms units
    bool only40 = false;        // Protocol 4.0: never answer as a 4.1 server
    bool checkTables = false;   // CheckTables: check the MySQL tables at start
};
// Reads MaxConnections, StopGrace, Protocol and CheckTables; false, with the reason, when
// one is not valid.
bool ReadGatewayLimits(NXmlDoc& doc, GatewayLimits& limits, NString* error);

// Reads and parses the file into doc and registers its databases. False,
// with the reason in *error, when the file cannot be read or parsed, or a
// database cannot be registered.
bool LoadGatewayConfiguration(const NString& path, NXmlDoc& doc, NString* error);

// Checks the tables of the configuration's MySQL-type databases (all, or
// those whose ids are named) as the MySQL engine does: the database and its
// missing tables are created, columns and indexes added, changed and
// dropped until they match the declared tables. say gets one line per
// change, "<database>.<table>: <statement>", one "<database>.<table>: ok"
// per table left as it was, and one per failure. False when a database is
// not declared or cannot be reached, or a table could not be made to match.
// The databases are disconnected again.
bool CheckMySqlDatabases(NXmlDoc& doc, const std::vector<NString>& names,
                         const std::function<void(const NString&)>& say);

// The lock wait without a LockWait element: 30 s in 0.1 ms units.
constexpr int32_t kGatewayLockWait = 300000;
