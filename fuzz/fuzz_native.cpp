// Fuzz target: the native engine's readers on arbitrary bytes. The input is a
// data file and an index file: 4 bytes (little-endian) giving the length of
// the .NDB part, the .NDB bytes, then the .NDI bytes. Both go to files of a
// fixed table (fuzz/corpus/native holds real files of it, written by the
// engine with zil-tool ndb create and import), which are read the way the
// engine reads
// them: items, headers, every block and record of the data file, the free
// space, the index directory, segment lists and nodes, look-ups by id, and
// the table's description from its own files. Nothing may crash, hang or
// read outside its buffers; every problem becomes a message.
#include "db/NField.h"
#include "db/NIndex.h"
#include "db/NTable.h"
#include "db/engines/NDBTavrosk.h"
#include "db/engines/NativeFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The table the seed files belong to.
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
        if (!t->Bind()) std::abort();
        return t;
    }();
    return table;
}

std::string Base() {
    static const std::string base = [] {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(dir) + "/zil-fuzz-native-" + std::to_string(getpid());
    }();
    return base;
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const size_t split = std::min<size_t>(native::LoadLE(data, 4), size - 4);
    const uint8_t* ndb = data + 4;
    const uint8_t* ndi = data + 4 + split;
    const size_t ndiSize = size - 4 - split;
    Items(ndb, split);
    const std::string base = Base();
    WriteFile(base + ".NDB", ndb, split);
    WriteFile(base + ".NDI", ndi, ndiSize);

    std::vector<NString> problems;
    {
        NDBTavrosk::Table t(nullptr, FuzzTable(), NString(base.c_str()));
        t.collect = &problems;
        if (t.data.file.Open(NFile::kOpenReadOnly, false) && t.index.file.Open(NFile::kOpenReadOnly, false)) {
            t.Refresh();
            NDBTavrosk::Verification result;
            t.Verify(result);

            // Records at offsets the input names.
            for (size_t i = 0; i + 8 <= split && i < 64; i += 8) {
                const int64_t at = static_cast<int64_t>(native::LoadLE(ndb + i, 4) % (split + 1));
                NDBTavrosk::Data record(&t, &t.data, 0);
                if (record.Read(at, true)) {
                    record.ItemCount();
                    NString text;
                    bool null;
                    record.GetText(1, text, null, true);
                }
            }
            // Look-ups through the index file, when its directory fits the table.
            if (t.BindDirectory(true)) {
                for (int64_t id : {int64_t{1}, int64_t{2}, int64_t{17}, int64_t{1000}}) {
                    const int64_t at = t.FindId(id);
                    if (at > 0) t.ReadRow(at, t.Scratch());
                }
                for (NDBTavrosk::Table::Index& ix : t.indexes) {
                    NDBTavrosk::Table::Cursor c;
                    int steps = 0;
                    if (t.Seek(ix, std::string_view(), 0, c))
                        while (c.valid && ++steps < 5000) t.Advance(c);
                }
            }
        }
    }
    NDBTavrosk::Description description;
    NString error;
    NDBTavrosk::DescribeFiles(NString(base.c_str()), description, &error);
    return 0;
}
