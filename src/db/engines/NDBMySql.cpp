// NDBMySql: the connection, the login, statements and their answers.

#include "db/engines/NDBMySql.h"

#include "db/NField.h"

#include "base/Error.h"
#include "base/Format.h"
#include "db/NTable.h"
#include "xml/NXmlNode.h"

#include <cctype>
#include <cmath>
#include <openssl/sha.h>
#include <set>
#include <string>

namespace {

constexpr int32_t kQuickConnectTimeout = 20000;  // 2 s, the first two attempts
constexpr int32_t kLastConnectTimeout = 150000;  // 15 s, the attempt that reports
constexpr int32_t kReadTimeout = 450000;         // 45 s, unless ReadTimeout says otherwise
constexpr const char* kDefaultCharacterSet = "utf8mb4";
// These flags fit the 2-byte field Login sends; kSecureConnection is added only when the greeting
// offers it.
constexpr uint32_t kClientFlags = mysql::kLongPassword | mysql::kLongFlag | mysql::kInteractive |
                                  mysql::kTransactions; // 0x2405
// 1049 makes Use create the database when allowed; 1146 is the expected answer of OpenTable's
// existence probe.
constexpr uint16_t kUnknownDatabase = 1049;
constexpr uint16_t kNoSuchTable = 1146;
// Cap on the column list in ReadAnswer; past it the rest of the answer is skipped and the
// statement fails.
constexpr int32_t kMaxColumns = 10000;
// The debug dumps: at most this many bytes each, and this many files.
constexpr int32_t kMaxDumpBytes = 64 * 1024;
constexpr int kMaxDumpFiles = 100;
// The numbers MySQL clients give failures of the connection itself.
constexpr uint16_t kCannotConnect = 2003;
constexpr uint16_t kServerGone = 2006;
constexpr uint16_t kLostConnection = 2013;

// The factory handed to NDB::AttachServer for an address.
NDBServer* NewServer(const NString& address) { return new NMySqlServer(address); }

// What makes a database or table the engine creates hold texts in the
// connection's character set.
NString CharsetClause(const NMySqlServer* server) {
    // Empty without a server or character set, so CREATE statements then take the server default;
    // "utf8mb4" gives " DEFAULT CHARACTER SET utf8mb4".
    if (!server || server->characterSet.IsEmpty()) return NString();
    return Format(" DEFAULT CHARACTER SET %s", &server->characterSet);
}

// Used for the LIKE pattern in NextAutoIncrement.
NString Quoted(const NString& text) {
    NString out;
    NField::AppendSqlQuoted(out, text);
    return out;
}

} // namespace

// --- the shared connection --------------------------------------------------------------

NMySqlServer::NMySqlServer(const NString& address) : NDBServer(address), socket(address) {
    // The channel keeps a plain pointer to socket; both are members of the same server, so the
    // channel never outlives the socket it uses.
    socket.SetErrorSink(this);
    channel.Attach(&socket);
}

NMySqlServer::~NMySqlServer() { Close(); }

// Sends QUIT with sequence 0 unless the connection is marked broken; no reply is awaited. All
// login state is dropped and the channel re-attached, which also clears its write failure, so the
// next OpenConnection starts clean.
void NMySqlServer::Close() {
    if (socket.IsOpen()) {
        // A polite end of the session; nothing is read back.
        channel.ResetSequence();
        NString quit;
        quit.Append(static_cast<char>(mysql::kQuit));
        if (!broken) channel.Write(quit.View());
        socket.Close(false);
    }
    loggedIn = false;
    broken = false;
    database.Clear();
    channel.Attach(&socket);
}

// --- tokens -----------------------------------------------------------------------------------

NString NDBMySql::Token41(const NString& scramble, const NString& password) {
    // The 4.1 login token: SHA1(password) XOR SHA1(first 20 scramble bytes +
    // SHA1(SHA1(password))), 20 bytes. An empty password gives an empty token, which Login sends
    // as a zero length byte.
    if (password.IsEmpty()) return NString();
    unsigned char stage1[SHA_DIGEST_LENGTH], stage2[SHA_DIGEST_LENGTH], mix[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(password.Text()), static_cast<size_t>(password.Length()), stage1);
    SHA1(stage1, sizeof stage1, stage2);
    NString salted = scramble.Left(20);
    salted.Append(reinterpret_cast<const char*>(stage2), sizeof stage2);
    SHA1(reinterpret_cast<const unsigned char*>(salted.Text()), static_cast<size_t>(salted.Length()), mix);
    NString token;
    for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) token.Append(static_cast<char>(stage1[i] ^ mix[i]));
    return token;
}

// Spaces and tabs are skipped, so "a b" hashes like "ab". Both results are masked to 31 bits.
void NDBMySql::HashPassword323(std::string_view text, uint32_t result[2]) {
    uint32_t nr = 1345345333u, add = 7, nr2 = 0x12345671u;
    for (char ch : text) {
        if (ch == ' ' || ch == '\t') continue;
        const uint32_t tmp = static_cast<unsigned char>(ch);
        nr ^= (((nr & 63) + add) * tmp) + (nr << 8);
        nr2 += (nr2 << 8) ^ nr;
        add += tmp;
    }
    result[0] = nr & 0x7FFFFFFFu;
    result[1] = nr2 & 0x7FFFFFFFu;
}

NString NDBMySql::Token323(const NString& scramble, const NString& password) {
    if (password.IsEmpty()) return NString();
    uint32_t hashPass[2];
    HashPassword323(password.View(), hashPass);
    return Token323FromHash(scramble, hashPass);
}

// The message is the first 8 scramble bytes; two seeds from the XOR of both hashes drive a
// generator of values in [0,1). Each output byte is floor(v*31)+64, so 64..94, then all are XORed
// with one more draw floor(v*31), 0..30. The token has as many bytes as the message, at most 8,
// which fits to.
NString NDBMySql::Token323FromHash(const NString& scramble, const uint32_t hashPass[2]) {
    uint32_t hashMessage[2];
    const NString message = scramble.Left(8);
    HashPassword323(message.View(), hashMessage);
    const uint64_t maxValue = 0x3FFFFFFFu;
    uint64_t seed1 = (hashPass[0] ^ hashMessage[0]) % maxValue;
    uint64_t seed2 = (hashPass[1] ^ hashMessage[1]) % maxValue;
    const auto next = [&] {
        seed1 = (seed1 * 3 + seed2) % maxValue;
        seed2 = (seed1 + seed2 + 33) % maxValue;
        return static_cast<double>(seed1) / static_cast<double>(maxValue);
    };
    char to[8];
    for (int i = 0; i < message.Length(); ++i) to[i] = static_cast<char>(std::floor(next() * 31) + 64);
    const char extra = static_cast<char>(std::floor(next() * 31));
    for (int i = 0; i < message.Length(); ++i) to[i] = static_cast<char>(to[i] ^ extra);
    return NString(to, message.Length());
}

// --- engine ----------------------------------------------------------------------------------

NDBMySql::NDBMySql(NDB* db) : NDBEngine(db), readTimeout_(kReadTimeout), characterSet_(kDefaultCharacterSet) {}

// Releases table locks this engine took, but only over a live, logged-in connection.
NDBMySql::~NDBMySql() {
    NMySqlServer* server = Server();
    if (tablesLocked_ && server && server->loggedIn && !server->broken) {
        NDB::OperationScope scope(Database(), "UnlockTables");
        Execute("UNLOCK TABLES", "MySqlUnock tables");
    }
}

// Every engine of a database reaches the shared connection through its NDB; callers check the
// result for null.
NMySqlServer* NDBMySql::Server() const { return static_cast<NMySqlServer*>(Database()->Server()); }

// Cuts text into lines of at most 70 characters, each ended by '\r', preferring a break after a
// space among the slice's characters 65..69. Example: 100 characters with a space at index 67 give
// 68 characters (ending in the space), '\r', then the remaining 32 and '\r'. An empty text gives
// an empty result.
NString NDBMySql::WrapDetails(const NString& text) {
    NString out;
    int pos = 0;
    const int n = text.Length();
    while (pos < n) {
        int take = n - pos;
        if (take > 70) {
            take = 70;
            // A break at a space among the slice's last five characters.
            for (int i = pos + 69; i >= pos + 65; --i)
                if (text[i] == ' ') {
                    take = i - pos + 1;
                    break;
                }
        }
        out.Append(text.Mid(pos, take));
        out.Append('\r');
        pos += take;
    }
    return out;
}

// Adds nothing when no server or connection error is pending; otherwise "#<number>\r" and the
// wrapped server text.
void NDBMySql::AppendErrorDetails(NString& message) {
    if (errorNumber_ == 0) return;
    message.Append(Format("#%l\r", static_cast<int32_t>(errorNumber_)));
    message.Append(WrapDetails(errorText_));
}

// Takes server, user and password from the normal or the Alt elements, as the database asks, and
// fails before any connection is made when ReadTimeout or CharacterSet is malformed; the message
// is reported only with report.
bool NDBMySql::Connect(NXmlNode* config, bool report, bool create) {
    const bool alt = Database()->UseAlternate();
    const NString server = config->ChildText(alt ? "AltServer" : "Server");
    const NString user = config->ChildText(alt ? "AltUsername" : "Username");
    const NString password = config->ChildText(alt ? "AltPassword" : "Password");
    NString seconds = config->ChildText("ReadTimeout");
    seconds.TrimLeftWhite();
    seconds.TrimRightWhite();
    if (!seconds.IsEmpty()) {
        // Seconds with at most four decimals (at most 99999 s).
        const int dot = seconds.Find('.');
        const NString whole = dot < 0 ? seconds : seconds.Left(dot);
        const NString decimals = dot < 0 ? NString() : seconds.Mid(dot + 1);
        const bool number = whole.IsDigits() && whole.Length() <= 5 &&
                            (dot < 0 || (decimals.IsDigits() && decimals.Length() <= 4));
        // Read with four decimals into the 0.1 ms units of kReadTimeout; five whole digits keep
        // the result in int32 range, 99999.9999 s being 999999999 units. Zero values such as
        // "0.0000" are rejected.
        const int64_t units = number ? ToInt64(seconds, 4) : 0;
        if (units <= 0) {
            if (report) Database()->Error(Format("ReadTimeout must be a number of seconds, not %s", &seconds));
            return false;
        }
        readTimeout_ = static_cast<int32_t>(units);
    }
    NString characterSet = config->ChildText("CharacterSet");
    characterSet.TrimLeftWhite();
    characterSet.TrimRightWhite();
    // Only letters, digits and underscores, since the name goes unquoted into SET NAMES and the
    // CREATE clauses.
    if (!characterSet.IsEmpty()) {
        for (char c : characterSet.View())
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
                if (report) Database()->Error(Format("CharacterSet is not a character set name: %s", &characterSet));
                return false;
            }
        characterSet_ = characterSet;
    }
    return Connect(server, NString(), user, password, create, report);
}

// Without a port ":3306" is added, so "db1" and "db1:3306" name the same server. User and password
// are stored on a shared server only when it is not logged in: an open session keeps its login.
// Time-out and character set are written on every connect, so the last engine to connect sets them
// for all sharing the server.
bool NDBMySql::Connect(const NString& serverName, const NString& directory, const NString& user,
                       const NString& password, bool create, bool report) {
    (void)directory;
    NString address = serverName;
    address.TrimLeftWhite();
    address.TrimRightWhite();
    if (address.Find(':') < 0) address.Append(":3306");
    create_ = create;
    NDB* db = Database();
    db->SetLogin(user, password);
    auto* server = static_cast<NMySqlServer*>(db->AttachServer(address, NewServer));
    if (!server) return false;
    if (!server->loggedIn) {
        server->user = user;
        server->password = password;
    }
    server->readTimeout = readTimeout_;
    server->characterSet = characterSet_;
    if (!OpenConnection(server, report)) return false;
    return Use(create, report);
}

// An open, logged-in, unbroken connection is reused. Otherwise two attempts with the quick
// time-out, then one with the long one; only that last failure is reported, with errorNumber_ 2003
// set either way.
bool NDBMySql::OpenConnection(NMySqlServer* server, bool report) {
    if (server->socket.IsOpen() && server->loggedIn && !server->broken) return true;
    server->Close();
    bool open = false;
    for (int attempt = 0; attempt < 2 && !open; ++attempt)
        open = server->socket.Open(NFile::kOpenSocket, false, kQuickConnectTimeout);
    if (!open) open = server->socket.Open(NFile::kOpenSocket, false, kLastConnectTimeout);
    if (!open) {
        errorNumber_ = kCannotConnect;
        errorText_ = Format("Can't connect to MySQL server on '%s'", &server->Address());
        if (report) {
            NDB::OperationScope scope(Database(), "Database server connect");
            Database()->Error(server->socket.ErrorText(), true);
        }
        return false;
    }
    // Statements then use readTimeout as the socket's own default too.
    server->socket.SetDefaultTimeout(server->readTimeout);
    server->channel.Attach(&server->socket);
    // broken is set first so Close sends no QUIT on a session whose login failed.
    if (!Login(server, report)) {
        server->broken = true;
        server->Close();
        return false;
    }
    return true;
}

// Follows the greeting field by field: protocol byte (0xFF here makes it an error packet),
// zero-terminated server version, 4-byte thread id, first 8 scramble bytes, one filler byte,
// 2-byte capabilities, 16 bytes not used here, and 12 more scramble bytes when the server offers
// secure connection. One Ok() check covers all these reads.
bool NDBMySql::Login(NMySqlServer* server, bool report) {
    NDB::OperationScope scope(Database(), "Datebase login");
    MySqlChannel& channel = server->channel;
    const int32_t timeout = server->readTimeout;
    NString greeting;
    if (channel.Read(greeting, timeout, timeout) != MySqlChannel::kRead) {
        errorNumber_ = kLostConnection;
        errorText_ = "Lost connection to MySQL server at 'reading initial communication packet'";
        if (report) Database()->Error(channel.Error(), true);
        return false;
    }
    mysql::PayloadReader in(greeting.View());
    const uint8_t protocol = in.Byte();
    if (protocol == mysql::kErrorByte) {
        errorNumber_ = static_cast<uint16_t>(in.Int(2));
        errorText_ = in.Rest();
        if (report) Database()->Error("MySql error", true);
        return false;
    }
    server->serverVersion = in.ZeroTerminated();
    server->threadId = static_cast<uint32_t>(in.Int(4));
    NString scramble = in.Bytes(8);
    in.Skip(1);
    const uint32_t capabilities = static_cast<uint32_t>(in.Int(2));
    in.Skip(16);
    const bool secure = (capabilities & mysql::kSecureConnection) != 0;
    if (secure) scramble.Append(in.Bytes(12));
    if (!in.Ok()) {
        if (report) Database()->Error("MySql unknown response");
        return false;
    }

    NString answer;
    // The answer: 2-byte client flags, a 3-byte maximum packet size of 0, the zero-terminated
    // user, then either the length-prefixed 4.1 token or the zero-terminated 3.23 token.
    mysql::PutInt(answer, secure ? kClientFlags | mysql::kSecureConnection : kClientFlags, 2);
    mysql::PutInt(answer, 0, 3);
    mysql::PutZeroTerminated(answer, server->user.View());
    if (secure) {
        const NString token = Token41(scramble, server->password);
        answer.Append(static_cast<char>(token.Length()));
        answer.Append(token);
    } else {
        mysql::PutZeroTerminated(answer, Token323(scramble, server->password).View());
    }
    if (!channel.Write(answer.View())) {
        if (report) Database()->Error("MySql write error");
        return false;
    }
    NString reply;
    // At most two replies: a first reply of 0xFE is answered with the 3.23 token, and the second
    // must then be OK or an error; 0xFE again counts as an unknown response. An empty reply is
    // taken as an error packet.
    for (int round = 0; round < 2; ++round) {
        if (channel.Read(reply, timeout, timeout) != MySqlChannel::kRead) {
            errorNumber_ = kLostConnection;
            errorText_ = "Lost connection to MySQL server at 'reading authorization packet'";
            if (report) Database()->Error(channel.Error(), true);
            return false;
        }
        const uint8_t first = reply.IsEmpty() ? 0xFF : static_cast<uint8_t>(reply[0]);
        if (first == mysql::kEofByte && round == 0) {
            // The account has a 3.23 password: answer with its token.
            NString old;
            mysql::PutZeroTerminated(old, Token323(scramble, server->password).View());
            if (!channel.Write(old.View())) {
                if (report) Database()->Error("MySql write error");
                return false;
            }
            continue;
        }
        if (first == mysql::kErrorByte) {
            mysql::PayloadReader error(reply.View());
            error.Byte();
            errorNumber_ = static_cast<uint16_t>(error.Int(2));
            errorText_ = error.Rest();
            if (report) Database()->Error("MySql error", true);
            return false;
        }
        if (first != mysql::kOkByte) {
            if (report) Database()->Error("MySql unknown response");
            return false;
        }
        break;
    }
    server->loggedIn = true;
    server->broken = false;
    server->database.Clear();
    // Texts travel in the character set the engine names, whatever the
    // server's default.
    if (server->characterSet.IsEmpty()) return true;
    NDB::OperationScope names(Database(), "SetNames");
    // selecting_ keeps Ready from calling Use, which needs a database that may not exist yet. When
    // SET NAMES fails, loggedIn is cleared and the login fails, so OpenConnection marks the
    // session broken and closes it.
    selecting_ = true; // no database is selected yet
    const bool named = Execute(Format("SET NAMES %s", &server->characterSet), "MySql set names");
    selecting_ = false;
    if (!named) server->loggedIn = false;
    return named;
}

// Selects the database with INIT_DB and records it, with LastDatabase, on the server, so Ready
// notices when another database sharing the connection has selected its own since. On 1049 in the
// first round, with create, the database is created and the selection tried once more.
bool NDBMySql::Use(bool create, bool report) {
    NDB* db = Database();
    NMySqlServer* server = Server();
    NDB::OperationScope scope(db, db->Name());
    if (!server || !server->loggedIn) {
        if (report) db->Error("MySqlUse server not connected");
        return false;
    }
    for (int round = 0; round < 2; ++round) {
        if (!SendCommand(mysql::kInitDb, db->Name(), "MySqlUse could not use")) return false;
        NString reply;
        if (server->channel.Read(reply, server->readTimeout, server->readTimeout) != MySqlChannel::kRead) {
            LostConnection(server->channel.Error(), "MySqlUse could not use", db->Name());
            return false;
        }
        const uint8_t first = reply.IsEmpty() ? 0xFF : static_cast<uint8_t>(reply[0]);
        if (first == mysql::kOkByte) {
            server->database = db->Name();
            server->SetLastDatabase(db);
            return true;
        }
        if (first != mysql::kErrorByte) {
            if (report) db->Error("MySqlUse unknown response");
            return false;
        }
        mysql::PayloadReader error(reply.View());
        error.Byte();
        errorNumber_ = static_cast<uint16_t>(error.Int(2));
        errorText_ = error.Rest();
        if (errorNumber_ == kUnknownDatabase && create && round == 0) {
            // No database is selected while it is being created.
            selecting_ = true;
            const bool created = Execute(Format("CREATE DATABASE `%s`%s", &db->Name(), CharsetClause(server)),
                                         "MySqlUse create database");
            selecting_ = false;
            if (!created) return false;
            continue;
        }
        if (report) db->Error("MySqlUse could not use", true);
        return false;
    }
    return false;
}

// reconnecting_ stops recursion: a failed write inside the new session's Use reaches SendCommand,
// which would otherwise call Reconnect again. broken is set before Close so no QUIT goes to a dead
// session; the new session selects the database without creating it or reporting.
bool NDBMySql::Reconnect() {
    NMySqlServer* server = Server();
    if (!server || reconnecting_) return false;
    reconnecting_ = true;
    server->broken = true;
    server->Close();
    const bool ok = OpenConnection(server, false) && Use(false, false);
    reconnecting_ = false;
    return ok;
}

void NDBMySql::CheckConnection() {
    NMySqlServer* server = Server();
    if (!server) return;
    bool dropped = !server->socket.IsOpen() || !server->loggedIn || server->broken;
    // Between statements the server sends nothing: bytes or an end of data
    // waiting now mean it closed the session (a time-out, a kill).
    if (!dropped && server->socket.IsData(0, nullptr, NFile::kWaitNoPump)) dropped = true;
    // The check waits 0, so it never delays a statement; when Reconnect fails, loggedIn stays
    // false for Ready to report.
    if (dropped) Reconnect();
}

// Called by Execute before each statement. When another database last used the shared connection,
// or the server's selected database differs, Use switches back; selecting_ skips this during login
// and database creation, when no database can be selected.
bool NDBMySql::Ready(bool report) {
    CheckConnection();
    NMySqlServer* server = Server();
    if (!server || !server->loggedIn) {
        errorNumber_ = kServerGone;
        errorText_ = "MySQL server has gone away";
        if (report) Database()->Error("MySql server not connected", true);
        return false;
    }
    if (!selecting_ && (server->LastDatabase() != Database() || !(server->database == Database()->Name())))
        return Use(false, report);
    return true;
}

// Each command starts a new exchange, hence the sequence reset to 0. Write flushes at once, so a
// dead socket shows here; one retry follows a successful Reconnect, never while reconnecting.
// Failure marks the server broken and reports with the argument, usually the SQL.
bool NDBMySql::SendCommand(uint8_t command, const NString& argument, const char* failMessage) {
    for (int attempt = 0;; ++attempt) {
        NMySqlServer* server = Server();
        NString packet;
        packet.Append(static_cast<char>(command));
        packet.Append(argument);
        server->channel.ResetSequence();
        if (trafficDump_) server->channel.SetDump(trafficDump_);
        if (server->channel.Write(packet.View())) return true;
        // A write that fails is tried once more on a new connection.
        if (attempt > 0 || reconnecting_ || !Reconnect()) break;
    }
    if (NMySqlServer* server = Server()) server->broken = true;
    errorNumber_ = kServerGone;
    errorText_ = "MySQL server has gone away";
    Database()->Error(Format("%p\r%s\rMySql write error", failMessage, &argument), true);
    return false;
}

// For an answer that could not be read: the server is marked broken, so the next Ready reconnects,
// and the channel's text is reported after the statement.
void NDBMySql::LostConnection(const NString& what, const char* failMessage, const NString& sql) {
    NMySqlServer* server = Server();
    if (server) server->broken = true;
    errorNumber_ = kLostConnection;
    errorText_ = "Lost connection to MySQL server during query";
    Database()->Error(Format("%p\r%s\r%s", failMessage, &sql, &what), true);
}

// affectedRows_ and insertId_ are reset before anything can fail, so a failed statement never
// shows the previous statement's counts. errorNumber_ is cleared only after Ready, so a connection
// failure there keeps its number for the caller.
bool NDBMySql::Execute(const NString& sql, const char* failMessage, MySqlTabRes* rows, uint16_t acceptError) {
    affectedRows_ = insertId_ = 0;
    if (!Ready(true)) return false;
    errorNumber_ = 0;
    errorText_.Clear();
    if (!SendCommand(mysql::kQuery, sql, failMessage)) return false;
    return ReadAnswer(sql, failMessage, rows, acceptError);
}

// acceptError names one server error the caller expects: false is still returned with errorNumber_
// set, but nothing is reported; 0 accepts none. An OK packet gives affected rows and insert id as
// length-coded numbers after the 0x00. Anything else starts a result set, read to its end even
// when rows is null, so the next statement starts on a clean stream.
bool NDBMySql::ReadAnswer(const NString& sql, const char* failMessage, MySqlTabRes* rows, uint16_t acceptError) {
    NMySqlServer* server = Server();
    MySqlChannel& channel = server->channel;
    NString packet;
    const auto read = [&]() {
        if (channel.Read(packet, server->readTimeout, server->readTimeout) == MySqlChannel::kRead) return true;
        LostConnection(channel.Error(), failMessage, sql);
        return false;
    };
    if (!read()) return false;
    mysql::PayloadReader in(packet.View());
    const uint8_t first = packet.IsEmpty() ? 0 : static_cast<uint8_t>(packet[0]);
    if (first == mysql::kErrorByte) {
        in.Byte();
        errorNumber_ = static_cast<uint16_t>(in.Int(2));
        errorText_ = in.Rest();
        if (errorNumber_ != acceptError || acceptError == 0)
            Database()->Error(Format("%p\r%s\r", failMessage, &sql), true);
        return false;
    }
    if (first == mysql::kOkByte) {
        in.Byte();
        affectedRows_ = in.Length();
        insertId_ = in.Length();
        return true;
    }
    // A result set: columns, end of data, rows, end of data.
    const uint64_t columnCount = in.Length();
    MySqlTabRes scratch;
    MySqlTabRes& result = rows ? *rows : scratch;
    result = MySqlTabRes();
    for (;;) {
        if (!read()) return false;
        if (mysql::IsEndOfData(packet.View())) break;
        if (static_cast<int32_t>(result.columns.size()) >= kMaxColumns) {
            // The column list's end of data and the rows' end of data are both still ahead, hence
            // 2.
            channel.SkipToEndOfData(server->readTimeout, 2);
            Database()->Error(Format("%p\r%s\rMySqlReadFieldDesc has read over 10000 fields", failMessage, &sql));
            return false;
        }
        // A 4.0 column packet: each numeric field follows its own length-coded size, so the
        // display length is Int(3) after a 3 and the type Int(1) after a 1. A flags size of 3
        // gives 2 flag bytes and a decimals byte; a size below 2 sets neither here.
        mysql::PayloadReader column(packet.View());
        MySqlTabRes::Column c;
        c.table = column.String();
        c.name = column.String();
        c.length = static_cast<uint32_t>(column.Int(static_cast<int>(column.Length())));
        c.type = static_cast<uint8_t>(column.Int(static_cast<int>(column.Length())));
        const uint64_t flagBytes = column.Length();
        if (column.Ok() && flagBytes >= 2) {
            c.flags = static_cast<uint16_t>(column.Int(2));
            if (flagBytes >= 3) c.decimals = static_cast<uint8_t>(column.Byte());
        }
        result.columns.push_back(c);
    }
    (void)columnCount;
    for (;;) {
        if (!read()) return false;
        const uint8_t lead = packet.IsEmpty() ? 0 : static_cast<uint8_t>(packet[0]);
        if (mysql::IsEndOfData(packet.View())) break;
        // An error in place of a row ends the read and is reported with the server's number and
        // text.
        if (lead == mysql::kErrorByte) {
            mysql::PayloadReader error(packet.View());
            error.Byte();
            errorNumber_ = static_cast<uint16_t>(error.Int(2));
            errorText_ = error.Rest();
            Database()->Error(Format("%p\r%s\r", failMessage, &sql), true);
            return false;
        }
        mysql::PayloadReader row(packet.View());
        std::vector<NString> values;
        std::vector<bool> nulls;
        values.reserve(result.columns.size());
        // One length-coded string per column; NULL gives an empty value with its flag set, so
        // IsNull, not an empty Value, tells NULL from ''.
        for (size_t i = 0; i < result.columns.size(); ++i) {
            bool null = false;
            values.push_back(row.String(&null));
            nulls.push_back(null);
        }
        if (!row.Ok()) {
            // Only the rows' end of data is left, hence the count of 1.
            channel.SkipToEndOfData(server->readTimeout);
            Database()->Error(Format("%p\r%s\rMySqlConvertFrom bad row data", failMessage, &sql));
            return false;
        }
        result.values.push_back(std::move(values));
        result.nulls.push_back(std::move(nulls));
    }
    return true;
}

// --- database operations -----------------------------------------------------------------

void NDBMySql::DropDatabase() {
    // On success the server's selected database is cleared, forcing Use on the next statement, and
    // opened_ is emptied since its tables are gone.
    NDB::OperationScope scope(Database(), "Drop database");
    if (Execute(Format("DROP DATABASE `%s`", &Database()->Name()), "MySqlDrop database")) {
        if (NMySqlServer* server = Server()) server->database.Clear();
        opened_.clear();
    }
}

// Renames through a new database: create it, move each stored table with RENAME TABLE, then drop
// the old one. The first failing CREATE or RENAME returns at once, leaving tables moved so far in
// the new database and the old one in place.
void NDBMySql::RenameDatabase(const NString& newName) {
    NDB* db = Database();
    NDB::OperationScope scope(db, "Rename database");
    if (!Execute(Format("CREATE DATABASE `%s`", &newName), "MySqlRename database(CREATE)")) return;
    for (int32_t i = 0; i < db->TableCount(); ++i) {
        NTable* table = db->TableAt(i);
        if (table->Flags() & NTable::kNoStorage) continue;
        if (!Execute(Format("RENAME TABLE `%s`.`%s` TO `%s`.`%s`", &db->Name(), &table->Name(), &newName,
                            &table->Name()),
                     "MySqlRename database"))
            return;
    }
    Execute(Format("DROP DATABASE `%s`", &db->Name()), "MySqlRename database(DROP)");
    if (NMySqlServer* server = Server()) server->database.Clear();
    opened_.clear();
}

// EnsureOpen runs first, so the table exists (created when create_) before LOCK TABLES names it.
// tablesLocked_ lets UnlockTables and the destructor release the lock.
void NDBMySql::LockTable(NTable* table) {
    NDB::OperationScope scope(Database(), "LockTable", table);
    if (!EnsureOpen(table)) return;
    if (Execute(Format("LOCK TABLES `%s` WRITE", &table->Name()), "MySqlLock table")) tablesLocked_ = true;
}

// One statement for all tables, since each LOCK TABLES replaces the locks held before; tables a
// and b give "LOCK TABLES `a` WRITE,`b` WRITE". Tables of other databases and without storage are
// left out; none left means success with no statement.
bool NDBMySql::LockTables(const std::vector<NTable*>& tables, bool report) {
    (void)report;
    NDB::OperationScope scope(Database(), "LockTables");
    NString sql = "LOCK TABLES ";
    bool any = false;
    for (NTable* table : tables) {
        if (table->Database() != Database() || (table->Flags() & NTable::kNoStorage)) continue;
        if (!EnsureOpen(table)) return false;
        if (any) sql.Append(',');
        sql.Append(Format("`%s` WRITE", &table->Name()));
        any = true;
    }
    if (!any) return true;
    if (!Execute(sql, "MySqlLock tables")) return false;
    tablesLocked_ = true;
    return true;
}

bool NDBMySql::UnlockTables(bool report) {
    (void)report;
    if (!tablesLocked_) return true;
    NDB::OperationScope scope(Database(), "UnlockTables");
    // Cleared before the statement, so a failed UNLOCK is not sent again here or by the
    // destructor.
    tablesLocked_ = false;
    return Execute("UNLOCK TABLES", "MySqlUnock tables");
}

// opened_ remembers tables this engine already checked or created, so the HANDLER probe runs once
// per table; whether a missing table is created follows the create flag given to Connect.
bool NDBMySql::EnsureOpen(NTable* table) {
    if (opened_.count(table)) return true;
    return OpenTable(table, create_ ? 1 : 0);
}

// HANDLER OPEN serves as an existence test: 1146 is accepted silently, any other failure was
// already reported. An existing table is marked open and its handler closed again; a missing one
// is reported unless createFlags, else created with id and lock_version only.
bool NDBMySql::OpenTable(NTable* table, int32_t createFlags) {
    NDB::OperationScope scope(Database(), "CheckTableExists", table);
    if (table->Flags() & NTable::kNoStorage) return false;
    if (Execute(Format("HANDLER `%s` OPEN", &table->Name()), "MySqlOpen handler open", nullptr, kNoSuchTable)) {
        opened_.insert(table);
        return Execute(Format("HANDLER `%s` CLOSE", &table->Name()), "MySqlOpen handler close");
    }
    if (errorNumber_ != kNoSuchTable) return false;
    if (!createFlags) {
        Database()->Error(Format("MySqlOpen handler open\rHANDLER `%s` OPEN\r", &table->Name()), true);
        return false;
    }
    if (!Change(Format("CREATE TABLE `%s` (`id` BIGINT(19) NOT NULL AUTO_INCREMENT,`lock_version` BIGINT(19) "
                       "UNSIGNED DEFAULT '0' NOT NULL,PRIMARY KEY (`id`))%s",
                       &table->Name(), CharsetClause(Server())),
                "MySqlOpen create table"))
        return false;
    opened_.insert(table);
    // The new table gets its other columns and its indexes.
    return CheckTable(table, 0);
}

// 0 both for an empty table and for a failure; the count is the first column of the first row.
int64_t NDBMySql::Rows(NTable* table) {
    NDB::OperationScope scope(Database(), "Rows", table);
    if (!EnsureOpen(table)) return 0;
    MySqlTabRes result;
    if (!Execute(Format("SELECT COUNT(*) FROM `%s`", &table->Name()), "MySql Rows", &result)) return 0;
    return result.Rows() > 0 ? ToInt64(result.Value(0, 0)) : 0;
}

// The name becomes an exact LIKE pattern: backslash is escaped first so the escapes added for _
// and % are not doubled, e.g. "a_b%" becomes "a\_b\%". Rows are still compared to the exact name
// before Auto_increment is taken.
int64_t NDBMySql::NextAutoIncrement(NTable* table) {
    NDB::OperationScope scope(Database(), "NextAutoIncrement", table);
    if (!EnsureOpen(table)) return 0;
    MySqlTabRes result;
    NString pattern = table->Name();
    pattern.Replace("\\", "\\\\");
    pattern.Replace("_", "\\_");
    pattern.Replace("%", "\\%");
    if (!Execute(Format("SHOW TABLE STATUS LIKE %s", Quoted(pattern)), "MySql Show table status", &result))
        return 0;
    for (int32_t r = 0; r < result.Rows(); ++r)
        if (result.Value(r, "Name") == table->Name()) return ToInt64(result.Value(r, "Auto_increment"));
    return 0;
}

// --- diagnostics --------------------------------------------------------------------------

void NDBMySql::DumpDebugInfo() {
    // Writes SHOW FULL PROCESSLIST beside the error log after a failure. Skipped while a dump is
    // running, without a usable connection, and for a kind already dumped in this process; the set
    // is never freed and lives to process exit.
    NMySqlServer* server = Server();
    if (dumping_ || !server || !server->loggedIn || server->broken) return;
    // One dump per kind of failure (the operation and the server's error
    // number) in a process: a failing row read repeats itself.
    static std::set<std::string>* dumped = new std::set<std::string>;
    const NString kind = Format("%s#%l", &Database()->Operation(), static_cast<int32_t>(errorNumber_));
    if (!dumped->insert(std::string(kind.View())).second) return;
    dumping_ = true;
    // The pending error belongs to the report being made.
    const uint16_t pendingNumber = errorNumber_;
    const NString pendingText = errorText_;
    {
        NDB::OperationScope scope(Database(), "DumpDebugInfo");
        MySqlTabRes result;
        if (Execute("SHOW FULL PROCESSLIST", "MySql DumpDebugInfo", &result)) {
            NString text = kind + "\n";
            for (const MySqlTabRes::Column& column : result.columns) {
                text.Append(column.name);
                text.Append('\t');
            }
            text.Append('\n');
            // The row loop stops once the text reaches 64 KiB; the cut below trims to exactly
            // kMaxDumpBytes and marks it.
            for (int32_t r = 0; r < result.Rows() && text.Length() < kMaxDumpBytes; ++r) {
                for (size_t c = 0; c < result.columns.size(); ++c) {
                    text.Append(result.IsNull(r, static_cast<int32_t>(c)) ? NString("NULL")
                                                                           : result.Value(r, static_cast<int32_t>(c)));
                    text.Append('\t');
                }
                text.Append('\n');
            }
            if (text.Length() > kMaxDumpBytes) text = text.Left(kMaxDumpBytes) + "\n[cut]\n";
            // Beside the error log; the numbers run out rather than the disk.
            const NString directory = ErrorLogDirectory();
            // MYSQLPROCESS.1.LOG to MYSQLPROCESS.100.LOG: the first name that does not exist is
            // written; when all exist, nothing is.
            for (int n = 1; n <= kMaxDumpFiles; ++n) {
                const NString name = Format("%sMYSQLPROCESS.%l.LOG", &directory, n);
                if (FileExists(name)) continue;
                WriteFileText(name, text, false);
                break;
            }
        }
    }
    // Execute cleared errorNumber_ and errorText_, so the pending values are put back for the
    // report under way.
    errorNumber_ = pendingNumber;
    errorText_ = pendingText;
    dumping_ = false;
}

// Runs text as a statement while recording the traffic in SQLTest.DBG beside the error log,
// appended to or created. SendCommand attaches trafficDump_ to the channel; the dump is detached
// again before the local NFile closes, since the channel does not own it.
void NDBMySql::SQLTest(const NString& text) {
    NDB::OperationScope scope(Database(), "SQLTest");
    NFile dump(ErrorLogDirectory() + "SQLTest.DBG");
    if (!dump.Open(NFile::kOpenWriteOnly | NFile::kOpenAppend, false)) dump.Open(NFile::kOpenCreate, false);
    trafficDump_ = dump.IsOpen() ? &dump : nullptr;
    MySqlTabRes result;
    Execute(text, "MySql Test", &result);
    if (NMySqlServer* server = Server()) server->channel.SetDump(nullptr);
    trafficDump_ = nullptr;
    dump.Close(false);
}

// --- result sets -------------------------------------------------------------------------

int32_t NDBMySql::MySqlTabRes::ColumnIndex(const NString& name) const {
    // The first column of that name, or -1.
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

// Out-of-range positions give an empty text instead of failing.
NString NDBMySql::MySqlTabRes::Value(int32_t row, int32_t column) const {
    if (row < 0 || row >= Rows() || column < 0 || column >= static_cast<int32_t>(columns.size())) return NString();
    return values[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

// Out-of-range positions count as NULL.
bool NDBMySql::MySqlTabRes::IsNull(int32_t row, int32_t column) const {
    if (row < 0 || row >= Rows() || column < 0 || column >= static_cast<int32_t>(columns.size())) return true;
    return nulls[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

void RegisterMySqlEngine() {
    // Registered under the configuration Type "MySQL".
    NDBEngine::RegisterType("MySQL", [](NDB* db) -> NDBEngine* { return new NDBMySql(db); }, false);
}
