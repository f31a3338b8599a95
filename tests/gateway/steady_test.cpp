// The gateway over a long session: a large result is streamed (the session's
// memory does not grow with the rows), and thousands of queries on one
// connection leave its memory and descriptors where they were.

#include "gateway/GatewayTestSupport.h"

#include <dirent.h>

#include <fstream>

namespace {

constexpr int kNotes = 100000;

// Appends count notes of 60 characters to the shop's native files.
bool AddNotes(const gw::ShopFiles& shop, int count) {
    RegisterDatabaseEngines();
    NDataSet rows("fill");
    NDataSet::SetDefault(&rows);
    NString error;
    bool ok = LoadSchemaText(gw::kShopSchema, &error);
    NXmlDoc doc;
    doc.Parse(N(shop.config));
    NDB* db = ok ? NDB::Find("shop") : nullptr;
    ok = db && db->Connect(doc, true, true);
    if (ok) {
        NTable* note = db->Table("note");
        for (int i = 0; ok && i < count; ++i) {
            if (i % 5000 == 0) BeginTransaction(note);
            NTableData* row = note->InsertNew();
            char body[61];
            std::snprintf(body, sizeof body, "note %08d %-46s", i, "of a long streamed result");
            note->Field("body")->MySqlConvertFrom(body, 0, row);
            ok = note->Save(0, row) && ((i + 1) % 5000 != 0 && i + 1 != count || CommitTransaction());
        }
    }
    ClearTransaction(false);
    NDB::UnregisterAll();
    NDataSet::SetDefault(nullptr);
    return ok;
}

// The session process the listener forked for a client (its only child).
pid_t SessionOf(pid_t listener) {
    pid_t found = -1;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // pid (name) state ppid ...: the name may hold spaces, the last ')' ends it.
            int parent = 0;
            if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %*c %d", &parent) == 1 && parent == listener)
                found = std::atoi(entry->d_name);
        }
        closedir(proc);
    }
    return found;
}

// A figure of /proc/<pid>/status in kB ("VmRSS", "VmHWM").
long StatusKb(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

int OpenDescriptors(pid_t pid) {
    int count = 0;
    if (DIR* fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (readdir(fds)) ++count;
        closedir(fds);
    }
    return count;
}

// Logs in as a client of the 4.1 protocol (any user is let in without accounts).
bool Login41(gw::RawClient& client) {
    std::string hello, ok;
    if (!client.Read(hello)) return false;
    // Long password, long flag, 4.1, transactions, secure connection; 16 MB packets; utf8; no password.
    const std::string login = std::string("\x05\xA2\0\0", 4) + std::string("\0\0\0\x01", 4) + "\x21" +
                              std::string(23, '\0') + "anyone" + std::string(2, '\0');
    return client.SendPacket(login, 1) && client.Read(ok) && !ok.empty() && ok[0] == 0;
}

bool EndOfData(const std::string& packet) { return !packet.empty() && packet[0] == '\xFE' && packet.size() < 9; }

// Reads a result set to its end; the number of rows, or -1 on an error packet or a cut connection.
long RowsOf(gw::RawClient& client) {
    std::string packet;
    if (!client.Read(packet) || packet.empty() || packet[0] == '\xFF') return -1;
    while (client.Read(packet) && !EndOfData(packet)) {} // the column definitions
    long rows = 0;
    while (client.Read(packet)) {
        if (EndOfData(packet)) return rows;
        if (packet[0] == '\xFF') return -1;
        ++rows;
    }
    return -1;
}

TEST(GatewaySteady, ALargeResultIsStreamedAndManyQueriesLeaveTheSessionAsItWas) {
    gw::ShopFiles shop;
    ASSERT_TRUE(shop.filled);
    ASSERT_TRUE(AddNotes(shop, kNotes));
    gw::Gateway gateway;
    ASSERT_TRUE(gateway.Start(shop.Config()));
    gw::RawClient client;
    ASSERT_TRUE(client.Connect(gateway.port) && Login41(client));
    const pid_t session = SessionOf(gateway.process.Pid());
    ASSERT_GT(session, 0);

    // 100,000 rows of some 70 bytes each: about 7 MB on the wire. Kept
    // whole before sending, the session would grow by some 30 MB.
    // (AddressSanitizer keeps freed memory in quarantine: the memory checks
    // mean nothing there.)
    ASSERT_TRUE(client.Command(3, "select * from shop.note"));
    const long before = StatusKb(session, "VmRSS");
    EXPECT_EQ(RowsOf(client), kNotes + static_cast<long>(gw::Notes().size()));
    const long grown = StatusKb(session, "VmHWM") - before;
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(grown, 8 * 1024) << "the session grew by " << grown << " kB while sending the rows";
#else
    (void)grown;
#endif

    // 10,000 queries: memory and descriptors after the first thousand and at the end.
    const auto query = [&client] {
        return client.Command(3, "select name from shop.customer where id=2") && RowsOf(client) == 1;
    };
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(query()) << i;
    const long rss = StatusKb(session, "VmRSS");
    const int fds = OpenDescriptors(session);
    for (int i = 1000; i < 10000; ++i) ASSERT_TRUE(query()) << i;
    EXPECT_EQ(OpenDescriptors(session), fds);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(StatusKb(session, "VmRSS") - rss, 1024) << "kB more after 9,000 further queries";
#else
    (void)rss;
#endif
    EXPECT_EQ(gateway.Stop(), 0);
}

} // namespace
