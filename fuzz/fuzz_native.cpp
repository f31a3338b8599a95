// Fuzz target: the native engine on arbitrary files. The input is a data file
// and an index file: 4 bytes (little-endian) giving the length of the .NDB
// part, the .NDB bytes, then the .NDI bytes, headers included, so that
// damaged headers (the end of the used space, the offsets of the names,
// fields and free-space records and of the index directory) are reached as
// well as damaged blocks. Both become the files of a fixed table
// (fuzz/corpus/native holds real files of it, written by the engine with
// zil-tool ndb create and import, and some with a damaged header), which is
// then described from its own files, inspected and verified, read record by
// record, by id and along every index, and finally checked and repaired as
// zil-tool ndb check does, and verified again. Nothing may crash, hang or
// read outside its buffers; every problem becomes a message (run with
// -close_fd_mask=2 to keep the messages off the terminal).
#include "base/Error.h"
#include "db/NDB.h"
#include "db/NField.h"
#include "db/NIndex.h"
#include "db/NTable.h"
#include "db/engines/NDBTavrosk.h"
#include "db/engines/NDBTavroskRecord.h"
#include "db/engines/NDBTavroskTable.h"
#include "db/engines/NativeFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The table the seed files belong to, in a database of its own.
NTable* FuzzTable() {
    static NTable* table = [] {
        auto* t = new NTable("item", "Items", NTable::kNoRelations);
        t->AddField(new wNField("id", NField::kBigInt | NField::kAutoIncrement));
        t->AddField(new sNField("name", NField::kVarChar, 20));
        t->AddField(new lNField("amount", NField::kInt | NField::kNullAllowed));
        t->AddField(new dNField("since", NField::kDate | NField::kNullAllowed));
        t->AddField(new sNField("note", NField::kText | NField::kNullAllowed, 0, 2));
        t->AddIndex(new NIndex("primary", NIndex::kUnique))->AddSegment("id");
        t->AddIndex(new NIndex("by_name"))->AddSegment("name").AddSegment("amount");
        t->AddIndex(new NIndex("per_amount", NIndex::kCounting))->AddSegment("amount", NIndex::kNotNull);
        auto* db = new NDB("fuzz");
        db->AddTable(t);
        if (!NDB::Register(db) || !db->Bind()) std::abort();
        return t;
    }();
    return table;
}

// <data directory>/: the table's files are in its directory fuzz/.
std::string DataDirectory() {
    static const std::string directory = [] {
        const char* tmp = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        const std::string d = std::string(tmp) + "/zil-fuzz-native-" + std::to_string(getpid()) + "/";
        mkdir(d.c_str(), 0700);
        mkdir((d + "fuzz").c_str(), 0700);
        SetErrorLogDirectory(NString(d.c_str()));
        return d;
    }();
    return directory;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

void Items(const uint8_t* p, size_t n) {
    std::string scratch;
    for (size_t at = 0; at < n;) {
        const size_t len = native::ItemLength(p + at, n - at);
        if (len == 0) break;
        int64_t v;
        bool null;
        std::string_view text;
        native::ReadNumber(p + at, n - at, v, null);
        native::ReadText(p + at, n - at, text, null, &scratch);
        at += len;
    }
}

// Reads what the table's files hold without changing them.
void Read(NDBTavrosk::Table& t, const uint8_t* ndb, size_t split) {
    std::vector<NString> problems;
    t.Collect(&problems);
    // Records at offsets the input names.
    for (size_t i = 0; i + 8 <= split && i < 64; i += 8) {
        const int64_t at = static_cast<int64_t>(native::LoadLE(ndb + i, 4) % (split + 1));
        NDBTavrosk::Data record(&t, &t.DataFile(), 0);
        if (record.Read(at, true)) {
            record.ItemCount();
            NString text;
            bool null;
            record.GetText(1, text, null, true);
        }
    }
    t.ScanData([&](int64_t, NDBTavrosk::Data& record) { return t.DecodeRow(record, t.Scratch()) || true; },
               "Bad signature in Data record");
    // Look-ups and walks through the index file, when its directory fits.
    if (t.BindDirectory(true)) {
        for (int64_t id : {int64_t{1}, int64_t{2}, int64_t{17}, int64_t{1000}}) {
            const int64_t at = t.FindId(id);
            if (at > 0) t.ReadRow(at, t.Scratch());
        }
        for (NDBTavrosk::BoundIndex& ix : t.Indexes()) {
            NDBTavrosk::BTree::Cursor c;
            if (t.Tree().Seek(ix, std::string_view(), 0, c))
                while (c.valid) t.Tree().Advance(c);
        }
    }
    t.Tree().Clear();
    t.Collect(nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const size_t split = std::min<size_t>(native::LoadLE(data, 4), size - 4);
    const uint8_t* ndb = data + 4;
    const uint8_t* ndi = data + 4 + split;
    const size_t ndiSize = size - 4 - split;
    Items(ndb, split);
    NTable* table = FuzzTable();
    const std::string directory = DataDirectory();
    const std::string base = directory + "fuzz/item";
    WriteFile(base + ".NDB", ndb, split);
    WriteFile(base + ".NDI", ndi, ndiSize);
    std::remove((base + ".NDR").c_str());
    std::remove((base + ".lost").c_str());

    NDBTavrosk::Description description;
    NString error;
    NDBTavrosk::DescribeFiles(NString(base.c_str()), description, &error);
    {
        NDBTavrosk engine(table->Database());
        if (!engine.Connect(NString(), NString(directory.c_str()), NString(), NString(), false, false)) std::abort();
        NDBTavrosk::TableInfo info;
        engine.Inspect(table, info);
        NDBTavrosk::Verification found;
        const bool sound = engine.Verify(table, found);
        if (NDBTavrosk::Table* t = engine.Open(table, nullptr)) Read(*t, ndb, split);

        // The repair of zil-tool ndb check, and the check after it.
        if (!sound) {
            NDBTavrosk::Salvage salvage;
            if (found.dataDamaged) engine.Rebuild(table, true, &salvage);
            else engine.Reindex(table);
            NDBTavrosk::Verification again;
            engine.Verify(table, again);
        }
    }
    return 0;
}
