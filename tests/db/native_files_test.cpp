// The native engine's files: their bytes, free space, compressed records,
// the structure check with its rebuild, structure stamps, reindexing, and
// databases declared by their own files.

#include "native_support.h"

namespace {

using namespace native;
using Rows = std::vector<std::string>;

// Texts that deflate does not shorten.
std::string Noise(size_t n, unsigned seed) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out += static_cast<char>('!' + (seed >> 16) % 90);
    }
    return out;
}

class NativeFilesTest : public NativeTest {
protected:
    int64_t InsertNote(int64_t id, const std::string& text) {
        NTableData* row = note->InsertNew();
        Put(row, "id", std::to_string(id).c_str());
        note->Field("text")->MySqlConvertFrom(N(text), 0, row);
        EXPECT_TRUE(note->Save(0, row));
        return RecordOf(note, id);
    }
    // The offset of the row's data record.
    int64_t RecordOf(NTable* table, int64_t id) { return Engine()->Open(table, nullptr)->FindId(id); }
    size_t Count(const std::string& text) {
        const std::string log = logs.Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
};

TEST_F(NativeFilesTest, BytesOnDiskFollowTheFormat) {
    Store();
    const int64_t small = InsertNote(5, "hello");
    const int64_t big = InsertNote(6, std::string(2000, 'z'));
    const std::string ndb = Bytes("note", ".NDB");
    ASSERT_GE(ndb.size(), 128u);
    EXPECT_EQ(ndb.substr(0, 4), ".NDB");
    EXPECT_EQ(At(ndb, 4, 2), 1);
    EXPECT_EQ(At(ndb, 6, 2), 32);
    EXPECT_EQ(At(ndb, 8, 2), 128);
    EXPECT_EQ(At(ndb, 10), static_cast<int64_t>(ndb.size())); // end of the used space
    EXPECT_EQ(At(ndb, 26), 128);                              // the names record comes first
    EXPECT_EQ(At(ndb, 58), 6);                                // highest id
    EXPECT_EQ(At(ndb, 66), 2);                                // rows
    EXPECT_EQ(At(ndb, 74), 0);                                // stamp
    EXPECT_EQ(ndb[127], 0);

    // The names record: signature 128, type 3 first and last, 32 bytes of
    // which 20 are used, "note" and "Notes".
    EXPECT_EQ(ndb.substr(128, 32), std::string("\x80\0\0\0\x1B\x20\0\x14\0"
                                               "\x44note\x45Notes",
                                               20) +
                                       std::string(12, '\0'));
    // A data record: id 5 and the text, not deflated (that would be longer).
    EXPECT_EQ(At(ndb, static_cast<size_t>(small), 4), small);
    EXPECT_EQ(ndb.substr(static_cast<size_t>(small) + 4, 13), std::string("\x1D\x20\0\x10\0\x05\x45hello", 13));
    // The long text is deflated: flag 0x80 and a body far shorter than it.
    EXPECT_EQ(static_cast<uint8_t>(ndb[static_cast<size_t>(big) + 4]), 0x80 | 0x1D);
    EXPECT_LT(At(ndb, static_cast<size_t>(big) + 5, 2), 100);
    NTableData* row = Read(note, 6);
    ASSERT_TRUE(row);
    EXPECT_EQ(Get(row, "text"), std::string(2000, 'z'));

    const std::string ndi = Bytes("note", ".NDI");
    EXPECT_EQ(ndi.substr(0, 4), ".NDI");
    EXPECT_EQ(At(ndi, 6, 2), 1024);
    EXPECT_EQ(At(ndi, 10), static_cast<int64_t>(ndi.size()));
    // The directory: one index "primary", plain, unique, with its segment
    // list, a root and one level.
    const size_t directory = static_cast<size_t>(At(ndi, 34));
    EXPECT_EQ(static_cast<uint8_t>(ndi[directory + 4]), 0x1B);
    const std::string body = ndi.substr(directory + 25, 14);
    EXPECT_EQ(body.substr(0, 3), std::string("\x01\x07\x47", 3));
    EXPECT_EQ(body.substr(3, 7), "primary");
    EXPECT_EQ(body.substr(10, 2), std::string("\x01\x01", 2));
    // The root node: two entries, each the id and the record offset.
    NDBTavrosk::TableInfo info;
    ASSERT_TRUE(Engine()->Inspect(note, info));
    ASSERT_EQ(info.indexes.size(), 1u);
    const size_t node = static_cast<size_t>(info.indexes[0].root);
    EXPECT_EQ(static_cast<uint8_t>(ndi[node + 4]), 0x1D);
    std::string entries = "\x02\x05";
    AppendNumber(entries, small);
    entries += '\x06';
    AppendNumber(entries, big);
    EXPECT_EQ(ndi.substr(node + 25, entries.size()), entries);
}

TEST_F(NativeFilesTest, FreedBlocksAreReusedBySizeClass) {
    Store();
    InsertNote(1, Noise(10, 1));
    const int64_t b = InsertNote(2, Noise(60, 2));
    const int64_t c = InsertNote(3, Noise(60, 3));
    InsertNote(4, Noise(10, 4));
    // A record that grew into a second block.
    InsertNote(8, Noise(10, 8));
    BeginTransaction(note);
    for (int64_t id : {2, 3, 8}) {
        NTableData* row = Read(note, id);
        ASSERT_TRUE(row);
        if (id == 8) {
            note->Field("text")->MySqlConvertFrom(N(Noise(200, 9)), 0, row);
            ASSERT_TRUE(note->Save(0, row));
        }
    }
    ASSERT_TRUE(CommitTransaction());
    EXPECT_EQ(Get(Read(note, 8), "text"), Noise(200, 9));
    BeginTransaction(note);
    for (int64_t id : {2, 3, 8}) ASSERT_TRUE(note->Delete(0, Read(note, id)));
    ASSERT_TRUE(CommitTransaction());

    // Each block went to the class of its own size, in the order freed.
    NDBTavrosk::Table* t = Engine()->Open(note, nullptr);
    std::vector<NDBTavrosk::FreeSpace::Class> classes;
    ASSERT_TRUE(NDBTavrosk::FreeSpace(*t, t->DataFile()).Read(classes));
    std::map<int64_t, std::pair<int64_t, int64_t>> bySize;
    for (const auto& k : classes) bySize[k.size] = {k.first, k.last};
    ASSERT_EQ(bySize.size(), 3u); // 96 (two rows), 32 (the first block of 8), 224 (its second)
    EXPECT_EQ(bySize[96], std::make_pair(b, c));
    EXPECT_TRUE(bySize.count(32) && bySize.count(224));
    EXPECT_EQ(t->DataFile().header.largestFree, 224);

    // New records of that size take the freed blocks, first freed first;
    // then the smallest class that is large enough; then the end.
    EXPECT_EQ(InsertNote(20, Noise(60, 20)), b);
    EXPECT_EQ(InsertNote(21, Noise(60, 21)), c);
    EXPECT_EQ(InsertNote(22, Noise(60, 22)), bySize[224].first);
    const int64_t end = t->DataFile().header.end;
    EXPECT_EQ(InsertNote(23, Noise(60, 23)), end);
    ASSERT_TRUE(NDBTavrosk::FreeSpace(*t, t->DataFile()).Read(classes));
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0].size, 32);
    EXPECT_EQ(t->DataFile().header.largestFree, 32);
    NDBTavrosk::Verification check;
    EXPECT_TRUE(Engine()->Verify(note, check)) << (check.problems.empty() ? "" : S(check.problems.front()));
}

TEST_F(NativeFilesTest, ChangedDefinitionsRebuildTheDataFile) {
    Store();
    Insert(customer, {{"name", "Ann"}, {"credit", "12.34"}, {"Sort", "7"}, {"notes", "kept?"}, {"card", "1234"}});
    Insert(customer, {{"name", "Bob"}, {"credit", "-1"}});
    NDB::UnregisterAll();

    // The same shop with a field less, a field more, other decimals and an
    // INT that became a text.
    std::string schema = kNativeSchema;
    const auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = schema.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        schema.replace(at, from.size(), to);
    };
    replace(R"x(<Field name="notes" type="TEXT" null="yes"/>)x", R"x(<Field name="vip" type="CHAR" default="N"/>)x");
    replace(R"x(type="DECIMAL(12,2)")x", R"x(type="DECIMAL(12,3)")x");
    replace(R"x(<Field name="Sort" type="INT"/>)x", R"x(<Field name="Sort" type="VARCHAR(10)"/>)x");
    Store(schema.c_str());
    EXPECT_EQ(At(Bytes("customer", ".NDB"), 74), 1); // the stamp counts the rebuild
    EXPECT_EQ(Count("structure has been rebuilt"), 0u);
    NTableData* row = Read(customer, 1);
    ASSERT_TRUE(row);
    EXPECT_EQ(Get(row, "name"), "Ann");
    EXPECT_EQ(Get(row, "credit"), "12.340");
    EXPECT_EQ(Get(row, "Sort"), "7");
    EXPECT_EQ(Get(row, "vip"), "N");
    EXPECT_EQ(Get(row, "card"), "1234");
    EXPECT_EQ(Get(Read(customer, 2), "credit"), "-1.000");
    EXPECT_EQ(Range(customer, "by_name", NKey::Text("bob"), "id"), (Rows{"2"}));
    EXPECT_EQ(customer->Engine()->Rows(customer), 2);
    EXPECT_FALSE(FileExists(N(FilePath("customer", ".NDR"))));

    // Connecting again finds nothing to do.
    const int64_t changes = At(Bytes("customer", ".NDB"), 50);
    NDB::Find("store")->Disconnect();
    Store(schema.c_str());
    EXPECT_EQ(At(Bytes("customer", ".NDB"), 50), changes);
}

TEST_F(NativeFilesTest, AChangedStampIsReportedOnce) {
    Store();
    Insert(customer, {{"name", "Ann"}});
    // Another process rebuilt the file while no lock was held.
    std::string bytes = Bytes("customer", ".NDB");
    bytes[74] = 4;
    WriteBytes("customer", ".NDB", bytes);
    EXPECT_EQ(customer->Engine()->Rows(customer), 1);
    BeginTransaction(customer);
    ClearTransaction();
    BeginTransaction(customer);
    Insert(customer, {{"name", "Bob"}});
    ASSERT_TRUE(CommitTransaction());
    EXPECT_EQ(Count("Table structure has been rebuilt"), 1u);
    bytes = Bytes("customer", ".NDI");
    bytes[74] = 9;
    WriteBytes("customer", ".NDI", bytes);
    EXPECT_EQ(customer->Engine()->Rows(customer), 2);
    EXPECT_EQ(Count("Table index structure has been rebuilt"), 1u);
}

TEST_F(NativeFilesTest, ReindexStopsAtADamagedBlock) {
    Store();
    for (const char* name : {"Ann", "Bob", "Cid"}) Insert(customer, {{"name", name}});
    ASSERT_TRUE(Engine()->Reindex(customer));
    EXPECT_EQ(At(Bytes("customer", ".NDI"), 74), 1);
    EXPECT_EQ(Range(customer, "by_name", NKey::Text("Bob"), "name"), (Rows{"Bob"}));

    // The end of the used space moved past the last block.
    std::string bytes = Bytes("customer", ".NDB");
    const int64_t end = At(bytes, 10);
    for (int i = 0; i < 8; ++i) bytes[10 + i] = static_cast<char>((end + 64) >> (8 * i));
    WriteBytes("customer", ".NDB", bytes);
    EXPECT_FALSE(Engine()->Reindex(customer));
    EXPECT_EQ(Count("Table is corrupt on re-index"), 1u);
}

TEST_F(NativeFilesTest, DatabasesCanBeDeclaredByTheirFiles) {
    Store();
    Insert(customer, {{"name", "Ann"},
                      {"status", "S"},
                      {"credit", "99.50"},
                      {"born", "2001-02-03"},
                      {"card", "secret"},
                      {"phone", "555"}});
    InsertNote(3, "a note");
    NDB::UnregisterAll();

    NString error;
    ASSERT_TRUE(NDBTavrosk::RegisterFromFiles(N(dataDir), "store", &error)) << S(error);
    NDB* db = NDB::Find("store");
    ASSERT_TRUE(db);
    ASSERT_EQ(db->TableCount(), 2);
    customer = db->Table("customer");
    ASSERT_TRUE(customer);
    EXPECT_EQ(S(customer->Caption()), "Customers");
    EXPECT_EQ(customer->FieldCount(), 12);
    EXPECT_EQ(customer->IndexCount(), 5);
    EXPECT_EQ(S(customer->Field("credit")->SqlType()), "DECIMAL(12,2)");
    EXPECT_EQ(S(customer->Field("status")->SqlType()), "ENUM('A','S','X')");
    EXPECT_EQ(customer->Field("phone")->ArrayCount(), 2);

    const int64_t changes = At(Bytes("customer", ".NDB"), 50);
    EXPECT_TRUE(config.Parse(N(Config())));
    ASSERT_TRUE(db->Connect(config));
    // The check on connect found the files as they describe themselves.
    EXPECT_EQ(At(Bytes("customer", ".NDB"), 50), changes);
    EXPECT_EQ(At(Bytes("customer", ".NDB"), 74), 0);
    NTableData* row = Read(customer, 1);
    ASSERT_TRUE(row);
    EXPECT_EQ(Get(row, "status"), "S");
    EXPECT_EQ(Get(row, "credit"), "99.50");
    EXPECT_EQ(Get(row, "born"), "2001-02-03");
    EXPECT_EQ(Get(row, "card"), "secret");
    EXPECT_EQ(Range(customer, "by_status", NKey::Text("S"), "name"), (Rows{"Ann"}));
    EXPECT_EQ(Get(Read(db->Table("note"), 3), "text"), "a note");

    // Not a database directory.
    NDB::UnregisterAll();
    error.Clear();
    EXPECT_FALSE(NDBTavrosk::RegisterFromFiles(N(dataDir), "nothing", &error));
    EXPECT_NE(S(error).find("Database directory does not exist"), std::string::npos);
}

} // namespace

namespace {

TEST_F(NativeFilesTest, RecordItemsChangeInPlace) {
    Store();
    NDBTavrosk::Table* t = Engine()->Open(note, nullptr);
    NDBTavrosk::Data record(t, &t->DataFile(), kTypeData);
    record.SetText(2, "abc");
    EXPECT_TRUE(record.modified);
    EXPECT_EQ(record.body, std::string("\x00\x00\x43"
                                       "abc",
                                       6)); // empty items before it
    record.modified = false;
    record.SetText(2, "abc");
    EXPECT_FALSE(record.modified); // the same bytes
    record.SetNumber(0, 300);
    EXPECT_TRUE(record.modified);
    EXPECT_EQ(record.body, std::string("\x42\x2C\x01\x00\x43"
                                       "abc",
                                       8));
    record.SetText(1, std::string(40, 'q'));
    int64_t v;
    bool null;
    NString text;
    ASSERT_TRUE(record.GetNumber(0, v, null));
    EXPECT_EQ(v, 300);
    ASSERT_TRUE(record.GetText(1, text, null));
    EXPECT_EQ(S(text), std::string(40, 'q'));
    ASSERT_TRUE(record.GetText(2, text, null));
    EXPECT_EQ(S(text), "abc");
    EXPECT_EQ(record.ItemCount(), 3);
    EXPECT_FALSE(record.GetText(3, text, null, false));
}

} // namespace
