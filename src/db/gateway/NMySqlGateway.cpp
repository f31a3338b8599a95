// NMySqlGateway: the connection, the greeting and login, the command loop
// and the answer packets.

#include "db/gateway/NMySqlGateway.h"

#include "base/Error.h"
#include "base/Format.h"
#include "db/NDB.h"
#include "db/gateway/GatewayAccounts.h"
#include "db/gateway/GatewayConditions.h"
#include "db/gateway/GatewayConfig.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The greeting's fixed parts.
constexpr uint8_t kProtocolVersion = 10;
constexpr const char* kServerVersion = "4.0.0";
constexpr uint32_t kThreadId = 1;
constexpr const char* kScramble = "58203147";
constexpr uint16_t kServerCapabilities = 13; // long password, long flag, connect with database
// With 4.1: also the 4.1 protocol, transactions (the autocommit status),
// the 20-byte scramble and the name of the password method.
constexpr uint32_t kProtocol41 = 0x200;
constexpr uint32_t kPluginAuth = 0x80000;
constexpr uint32_t kLengthCodedAuth = 0x200000;
constexpr uint32_t kServerCapabilities41 =
    kServerCapabilities | kProtocol41 | mysql::kTransactions | mysql::kSecureConnection | kPluginAuth;
constexpr const char* kNativePassword = "mysql_native_password";
constexpr uint8_t kCharacterSet = 8;
constexpr uint16_t kUtf8 = 33; // the character set of every 4.1 column
constexpr int kMaxLoginText = 31;
constexpr uint8_t kPing = 14;

// The SQL state a 4.1 error carries.
const char* SqlState(uint16_t code) {
    switch (code) {
    case 1040: return "08004";
    case 1045: return "28000";
    case 1046: return "3D000";
    case 1054: return "42S22";
    case 1146: return "42S02";
    case 1049:
    case 1064: return "42000";
    default: return "HY000";
    }
}

// Random printable bytes for the greeting's scramble.
NString RandomScramble(int length) {
    NString bytes;
    unsigned char raw[32] = {};
    NFile random("/dev/urandom");
    if (random.Open(NFile::kOpenReadOnly, false)) {
        random.Read(raw, length);
        random.Close(false);
    }
    for (int i = 0; i < length; ++i) bytes.Append(static_cast<char>(0x21 + raw[i] % 94));
    return bytes;
}

// The IPv4 address of a host name or dotted address; false when unknown.
bool Resolve(const NString& host, in_addr& address) {
    if (inet_pton(AF_INET, host.Text(), &address) == 1) return true;
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.Text(), nullptr, &hints, &found) != 0 || !found) return false;
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

} // namespace

// The two strings go to config_ as given; the document itself is filled only by LoadConfiguration.
NMySqlGateway::NMySqlGateway(const NString& configPath) : configPath_(configPath), config_("1.0", "UTF-8") {}

NMySqlGateway::~NMySqlGateway() {
    // Each of the three owned channels is closed only if it was ever set, so a gateway that never
    // connected or listened can be destroyed.
    if (socket_) socket_->Close(false);
    if (listener_) listener_->Close(false);
    if (dump_) dump_->Close(false);
}

bool NMySqlGateway::LoadConfiguration(NString* error) {
    // A configuration that fails to load stops here, but the limits are read with no error sink,
    // so a problem there does not fail the load.
    if (!LoadGatewayConfiguration(configPath_, config_, error)) return false;
    GatewayLimits limits;
    ReadGatewayLimits(config_, limits, nullptr);
    only40_ = limits.only40;
    // Whether logins are checked follows from ReadAccounts' result; when it is false, LoggedIn
    // admits any user.
    withAccounts_ = gateway::ReadAccounts(config_, accounts_);
    return true;
}

// --- connecting ----------------------------------------------------------------------------

bool NMySqlGateway::ConnectRouter(const NString& host, const NString& port, NString* error) {
    if (host.IsBlank() || port.IsBlank()) {
        if (error) error->Append("No router and port given");
        return false;
    }
    // The outbound connection to the router becomes socket_, so Serve then runs the session over
    // it exactly as over an accepted client.
    auto socket = std::make_unique<NFile>(host + ":" + port);
    socket->SetErrorSink(this);
    if (!socket->Open(NFile::kOpenSocket, false, kConnectTimeout)) {
        if (error) error->Append(Format("Cannot connect to the router %s:%s\r%s", &host, &port, &socket->ErrorText()));
        return false;
    }
    socket_ = std::move(socket);
    return true;
}

bool NMySqlGateway::Listen(const NString& address, int32_t port, NString* error) {
    // A blank address binds to the loopback interface only.
    const NString host = address.IsBlank() ? NString("127.0.0.1") : address;
    const auto fail = [&](const char* what, int code) {
        if (error) error->Append(Format("Cannot listen on %s:%l: %p (%p)", &host, port, what, std::strerror(code)));
        return false;
    };
    sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    if (port < 0 || port > 65535) return fail("bad port", EINVAL);
    if (!Resolve(host, at.sin_addr)) return fail("unknown address", EADDRNOTAVAIL);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail("no socket", errno);
    const int one = 1;
    // SO_REUSEADDR lets the port be bound again at once after an earlier listener closed.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, SOMAXCONN) != 0) {
        const int code = errno;
        ::close(fd);
        return fail("bind or listen failed", code);
    }
    // The socket layer listens on every address only; its channel takes over
    // this socket, bound where asked, for the accept.
    auto listener = std::make_unique<NFile>(":0");
    listener->SetErrorSink(this);
    // dup2 puts the bound socket on the channel's own descriptor; the original fd is closed in
    // every path, since after dup2 the copy keeps the socket alive.
    if (!listener->Open(NFile::kOpenSocket, false) || dup2(fd, listener->Descriptor()) < 0) {
        const int code = errno;
        ::close(fd);
        return fail("no listening channel", code);
    }
    ::close(fd);
    listener_ = std::move(listener);
    return true;
}

// With port 0 the system picks a free port, and getsockname reports it; 0 is returned when nothing
// is listening or the query fails.
int32_t NMySqlGateway::ListenPort() const {
    if (!listener_ || !listener_->IsOpen()) return 0;
    sockaddr_in at {};
    socklen_t length = sizeof at;
    if (getsockname(listener_->Descriptor(), reinterpret_cast<sockaddr*>(&at), &length) != 0) return 0;
    return ntohs(at.sin_port);
}

bool NMySqlGateway::Accept(int32_t timeout, NString* error) {
    if (!listener_) {
        if (error) error->Append("Not listening");
        return false;
    }
    // One accept only: the listener is closed whether or not a client came, so a second Accept
    // fails with "Not listening".
    NFile* connection = listener_->Accept(true, timeout);
    listener_->Close(false);
    listener_.reset();
    if (!connection) {
        if (error) error->Append("No client connected");
        return false;
    }
    socket_.reset(connection);
    return true;
}

NFile* NMySqlGateway::AcceptNext(int32_t timeout) {
    // Unlike Accept, the listener stays open; the caller owns the returned connection and can hand
    // it to Adopt on a gateway.
    return listener_ ? listener_->Accept(true, timeout) : nullptr;
}

void NMySqlGateway::StopListening() {
    if (listener_) listener_->Close(false);
    listener_.reset();
}

// The gateway takes ownership of socket and closes it at the end of Serve and again on
// destruction.
void NMySqlGateway::Adopt(NFile* socket) { socket_.reset(socket); }

bool NMySqlGateway::SetDumpFile(const NString& path) {
    auto dump = std::make_unique<NFile>(path);
    dump->SetErrorSink(this);
    // An existing dump file is appended to; only when that open fails is the file created.
    if (!dump->Open(NFile::kOpenWriteOnly | NFile::kOpenAppend, false) && !dump->Open(NFile::kOpenCreate, false))
        return false;
    dump_ = std::move(dump);
    return true;
}

// --- the session ----------------------------------------------------------------------------

void NMySqlGateway::Serve() {
    if (!socket_ || !socket_->IsOpen()) return;
    socket_->SetErrorSink(this);
    socket_->SetDefaultTimeout(kHandshakeTimeout);
    // The channel, payload limit and dump must be set before Greet, because the greeting is its
    // first write.
    channel_.Attach(socket_.get());
    channel_.SetMaxPayload(kMaxCommand);
    channel_.SetDump(dump_.get());
    NDataSet* previous = NDataSet::Default();
    // rows_ is made the default data set for the session and the caller's previous one is restored
    // on every exit path below.
    NDataSet::SetDefault(&rows_);
    ended_ = false;

    if (Greet() && ReadLogin() && LoggedIn()) {
        // The database named in the login is selected as by "use"; an
        // unknown name leaves none selected, one offered that cannot be
        // reached refuses the login with the reason.
        bool offered = false;
        // Only a name among the offers is selected; any other name, even one unknown, lets the
        // login succeed with no database.
        for (const Offer& offer : Offers()) offered = offered || offer.name == loginDatabase_;
        if (offered && !SelectDatabase(loginDatabase_)) ended_ = true;
        else SendOk();
        channel_.Flush();
        NString payload;
        // The loop ends on quit, on a failed read, write or flush, or when ended_ is set by a
        // selection that refused the login.
        while (!ended_ && !channel_.WriteFailed()) {
            if (channel_.Read(payload, -1, kBodyTimeout) != MySqlChannel::kRead) break;
            if (!Command(payload)) break;
            if (!channel_.Flush()) break;
        }
    }
    if (dump_) dump_->Flush(NFile::kWriteQuiet);
    socket_->Close(false);
    NDataSet::SetDefault(previous);
}

bool NMySqlGateway::Greet() {
    NString hello;
    hello.Append(static_cast<char>(kProtocolVersion));
    mysql::PutZeroTerminated(hello, kServerVersion);
    mysql::PutInt(hello, kThreadId, 4);
    // The 20-byte scramble is split as 8 bytes in the first part and the remaining 12 in the 4.1
    // part; a 4.0-only gateway uses the fixed text instead of random bytes.
    scramble_ = only40_ ? NString(kScramble) : RandomScramble(20);
    mysql::PutZeroTerminated(hello, scramble_.View().substr(0, 8));
    // Only the low 16 bits fit here; kPluginAuth, 0x80000, lands in the high half sent later as
    // 0x80000 >> 16 = 8.
    mysql::PutInt(hello, only40_ ? kServerCapabilities : kServerCapabilities41 & 0xFFFF, 2);
    hello.Append(static_cast<char>(kCharacterSet));
    mysql::PutInt(hello, serverStatus_, 2);
    if (only40_) {
        // The 4.0 greeting ends in 13 zero bytes where a 4.1 one carries the high capability bits,
        // scramble length and reserved filler.
        hello.AppendChars(13, '\0');
    } else {
        // The 4.1 part, which 4.0 clients do not read.
        mysql::PutInt(hello, kServerCapabilities41 >> 16, 2);
        // 21 counts the 20 scramble bytes plus the zero that ends the second part.
        hello.Append(static_cast<char>(21));
        hello.AppendChars(10, '\0');
        mysql::PutZeroTerminated(hello, scramble_.View().substr(8));
        mysql::PutZeroTerminated(hello, kNativePassword);
    }
    // The sequence is reset so the greeting goes out as the first packet of the exchange.
    channel_.ResetSequence();
    return channel_.Write(hello.View());
}

bool NMySqlGateway::LoggedIn() {
    if (!withAccounts_) return true;
    // The switch request is sent only to a 4.1 client that named a method other than the native
    // one.
    if (protocol41_ && !loginMethod_.IsEmpty() && !(loginMethod_ == kNativePassword)) {
        // Another password method: the client is asked to answer with the
        // native one (a method switch, the scramble again).
        NString change;
        change.Append(static_cast<char>(mysql::kEofByte));
        mysql::PutZeroTerminated(change, kNativePassword);
        mysql::PutZeroTerminated(change, scramble_.View());
        if (!channel_.Write(change.View())) return false;
        NString answer;
        if (channel_.Read(answer, kHandshakeTimeout, kHandshakeTimeout) != MySqlChannel::kRead) return false;
        // The client's answer replaces the token from the login packet, cut to at most 255 bytes.
        loginToken_ = answer.Left(std::min(answer.Length(), 255));
    }
    // The first account with the same user whose token matches the scramble admits the login; the
    // scramble is the same one the greeting sent.
    for (const gateway::Account& account : accounts_)
        if (account.user == loginUser_ && gateway::TokenMatches(account, scramble_, loginToken_, protocol41_))
            return true;
    SendError(1045, Format("Access denied for user '%s'", &loginUser_));
    // The flush is needed here because Serve skips its own flush and command loop after a failed
    // login.
    channel_.Flush();
    return false;
}

bool NMySqlGateway::ReadLogin() {
    NString payload;
    if (channel_.Read(payload, kHandshakeTimeout, kHandshakeTimeout) != MySqlChannel::kRead) return false;
    TakeLogin(payload);
    return true;
}

void NMySqlGateway::TakeLogin(const NString& payload) {
    mysql::PayloadReader in(payload.View());
    // The flags are little-endian, so payload[1] holds bits 8 to 15, and kProtocol41 >> 8 = 2
    // tests bit 0x200 there.
    if (!only40_ && payload.Length() >= 2 && (static_cast<uint8_t>(payload[1]) & (kProtocol41 >> 8))) {
        // 4.1: flags, maximum packet size, character set, 23 reserved bytes,
        // the user, the scrambled password, the database, the method's name.
        protocol41_ = true;
        const uint32_t flags = static_cast<uint32_t>(in.Int(4));
        // 4 + 1 + 23 skips the maximum packet size, the character set and the reserved bytes, 28
        // in all.
        in.Skip(4 + 1 + 23);
        longFlag_ = (flags & mysql::kLongFlag) != 0;
        loginUser_ = in.ZeroTerminated(kMaxLoginText);
        // Three token forms: a length-coded one capped at 255 bytes, one prefixed by a single
        // length byte, or a zero-terminated one of at most 31 characters.
        if (flags & kLengthCodedAuth) loginToken_ = in.Bytes(static_cast<size_t>(std::min<uint64_t>(in.Length(), 255)));
        else if (flags & mysql::kSecureConnection) loginToken_ = in.Bytes(in.Byte());
        else loginToken_ = in.ZeroTerminated(kMaxLoginText);
        if ((flags & mysql::kConnectWithDb) && !in.AtEnd()) loginDatabase_ = in.ZeroTerminated(255);
        if ((flags & kPluginAuth) && !in.AtEnd()) loginMethod_ = in.ZeroTerminated(64);
        return;
    }
    // The 4.0 login has only 2 flag bytes and a 3-byte maximum packet size before the user.
    const uint32_t flags = static_cast<uint32_t>(in.Int(2));
    in.Int(3); // maximum packet size
    longFlag_ = (flags & mysql::kLongFlag) != 0;
    loginUser_ = in.ZeroTerminated(kMaxLoginText);
    loginToken_ = in.ZeroTerminated(kMaxLoginText);
    if ((flags & mysql::kConnectWithDb) && !in.AtEnd()) loginDatabase_ = in.ZeroTerminated();
}

bool NMySqlGateway::Command(const NString& payload) {
    if (payload.IsEmpty()) {
        // An empty packet is answered with an error and the session goes on.
        Unknown("HEREUnknown", "(empty packet)");
        return true;
    }
    const uint8_t command = static_cast<uint8_t>(payload[0]);
    const NString rest = payload.Mid(1);
    switch (command) {
    case mysql::kSleep:
    case kPing: SendOk(); return true;
    // Returning false ends Serve's loop without any answer to the client.
    case mysql::kQuit: return false;
    case mysql::kInitDb: {
        mysql::PayloadReader in(rest.View());
        NString name = in.ZeroTerminated();
        while (name.EndsWith(";")) name.DeleteRight(1);
        if (!current_ || !(name == currentName_)) {
            // A name equal to the open database is not selected again; on a failed selection no OK
            // is sent here.
            if (!SelectDatabase(name)) return true;
        }
        SendOk();
        return true;
    }
    case mysql::kQuery: Statement(rest); return true;
    case mysql::kFieldList: {
        mysql::PayloadReader in(rest.View());
        FieldList(in.ZeroTerminated());
        return true;
    }
    case mysql::kCreateDb:
    // Creating and dropping databases are always refused, with code 1045.
    case mysql::kDropDb: SendError(1045, "Access denied error"); return true;
    default: Unknown("HEREUnknown", NString::FromInt(command)); return true;
    }
}

// Unknown commands answer with an error but return to a loop that keeps the session open.
void NMySqlGateway::Unknown(const char* caption, const NString& text) {
    // Never a message box: the gateway has no user interface. The log keeps
    // the head of a long statement.
    LogError(NString(caption) + "\r" + LogText(text));
    // A statement it does not know is a syntax error near its start; a
    // command byte it does not know, an unknown command.
    if (NString(caption) == "HERE") SendError(1064, gateway::SyntaxError(text.Left(std::min(text.Length(), 80))));
    else SendError(1047, "Unknown command");
}

// --- answers ---------------------------------------------------------------------------------

void NMySqlGateway::SendOk(uint64_t affectedRows) {
    NString ok;
    // The OK packet: a zero byte, the length-coded affected rows, an insert id of zero and the
    // status.
    ok.Append('\0');
    mysql::PutLength(ok, affectedRows);
    ok.Append('\0'); // insert id
    mysql::PutInt(ok, serverStatus_, 2);
    if (protocol41_) mysql::PutInt(ok, 0, 2); // warnings
    channel_.Write(ok.View(), false);
}

void NMySqlGateway::SendError(uint16_t code, const NString& message) {
    NString error;
    error.Append(static_cast<char>(mysql::kErrorByte));
    // A 4.1 error adds '#' and the five-character state from SqlState before the message.
    mysql::PutInt(error, code, 2);
    if (protocol41_) {
        error.Append('#');
        error.Append(SqlState(code));
    }
    error.Append(message);
    channel_.Write(error.View(), false);
}

// The end-of-data packet carries warnings and status only for 4.1 clients.
void NMySqlGateway::SendEndOfData() {
    NString eof;
    eof.Append(static_cast<char>(mysql::kEofByte));
    if (protocol41_) {
        mysql::PutInt(eof, 0, 2); // warnings
        mysql::PutInt(eof, serverStatus_, 2);
    }
    channel_.Write(eof.View(), false);
}

void NMySqlGateway::SendColumn(const Column& column, bool withDefault) {
    NString packet;
    if (protocol41_) {
        mysql::PutString(packet, "def");
        // The schema is the current database's name only for a column that belongs to a table; a
        // computed column gets an empty one.
        mysql::PutString(packet, column.table.IsEmpty() ? std::string_view() : currentName_.View());
        mysql::PutString(packet, column.table.View());
        mysql::PutString(packet, column.table.View());
        mysql::PutString(packet, column.name.View());
        mysql::PutString(packet, column.name.View());
        // 0x0c is the length of the fixed fields that follow: 2 + 4 + 1 + 2 + 1 + 2 = 12 bytes.
        packet.Append('\x0c');
        mysql::PutInt(packet, kUtf8, 2);
        mysql::PutInt(packet, column.length, 4);
        packet.Append(static_cast<char>(column.type));
        mysql::PutInt(packet, column.flags, 2);
        packet.Append(static_cast<char>(column.decimals));
        packet.AppendChars(2, '\0');
        // withDefault appends a NULL default value after the fixed fields.
        if (withDefault) mysql::PutNull(packet);
        channel_.Write(packet.View(), false);
        return;
    }
    mysql::PutString(packet, column.table.View());
    mysql::PutString(packet, column.name.View());
    // In the 4.0 form each field carries its own length byte: 3 for the 3-byte length, 1 for the
    // type, and 3 for the 2-byte flags plus the decimals.
    packet.Append('\3');
    mysql::PutInt(packet, column.length, 3);
    packet.Append('\1');
    packet.Append(static_cast<char>(column.type));
    packet.Append('\3');
    mysql::PutInt(packet, column.flags, 2);
    packet.Append(static_cast<char>(column.decimals));
    channel_.Write(packet.View(), false);
}

void NMySqlGateway::SendRow(const Row& row) {
    NString packet;
    for (const Value& value : row) {
        // A NULL value is written as the NULL marker, anything else as length-coded text, so an
        // empty string stays distinct from NULL.
        if (value.null) mysql::PutNull(packet);
        else mysql::PutString(packet, value.text.View());
    }
    channel_.Write(packet.View(), false);
}

void NMySqlGateway::StartResult(const std::vector<Column>& columns, int64_t rowCount) {
    NString header;
    mysql::PutLength(header, columns.size());
    // Only 4.0 clients get the row count in the header, and only when it is not negative.
    if (rowCount >= 0 && !protocol41_) mysql::PutLength(header, static_cast<uint64_t>(rowCount));
    channel_.Write(header.View(), false);
    for (const Column& column : columns) SendColumn(column);
    // This end-of-data closes the column definitions; SendResult sends a second one after the
    // rows.
    SendEndOfData();
}

void NMySqlGateway::SendResult(const std::vector<Column>& columns, const std::vector<Row>& rows, bool withRowCount) {
    StartResult(columns, withRowCount ? static_cast<int64_t>(rows.size()) : -1);
    for (const Row& row : rows) SendRow(row);
    SendEndOfData();
}

void NMySqlGateway::SendValues(const std::vector<NString>& names, const Row& row) {
    std::vector<Column> columns;
    for (size_t i = 0; i < names.size(); ++i) {
        Column column;
        column.name = names[i];
        // The display length is the text length plus 10, so "abc" gives 13; row must hold at least
        // as many values as names.
        column.length = static_cast<uint32_t>(row[i].text.Length() + 10);
        columns.push_back(column);
    }
    SendResult(columns, {row}, true);
}

void NMySqlGateway::SendSingleValue(const NString& name, const NString& value) {
    Column column;
    column.name = name;
    column.length = static_cast<uint32_t>(value.Length() + 10);
    // One column with one row of one value that is never NULL, sent with its row count.
    SendResult({column}, {Row{Value{value, false}}}, true);
}
