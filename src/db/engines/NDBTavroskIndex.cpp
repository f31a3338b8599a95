// The native engine's indexes: the index directory and segment lists, keys,
// B-tree nodes (decoded and cached per table), insertion with splits,
// removal with empty nodes leaving the tree, and searches.

#include "base/Format.h"
#include "db/NField.h"
#include "db/NIndex.h"
#include "db/NTable.h"
#include "db/NTableData.h"
#include "db/engines/NDBTavrosk.h"

#include <algorithm>
#include <cmath>

using namespace native;

namespace {

// Longest encoded entry the key cut aims at: three such entries fit a node.
constexpr size_t kEntryBudget = 300;
// Decoded nodes kept per table before the cache is emptied.
constexpr size_t kNodeCacheLimit = 8192;
// Payload bytes of a node: one block of the index granularity.
const int64_t kNodePayload = kIndexGranularity - BlockHeaderSize(false, false, false, true);

bool IsEnumField(const NField* f) {
    return f->Kind() == 's' && (f->TypeCode() == NField::kEnum || f->TypeCode() == NField::kSet);
}

std::string_view ItemAt(std::string_view key, int32_t n) {
    const auto* p = reinterpret_cast<const uint8_t*>(key.data());
    size_t at = 0;
    for (int32_t i = 0;; ++i) {
        const size_t len = at < key.size() ? ItemLength(p + at, key.size() - at) : 0;
        if (len == 0) return {};
        if (i == n) return key.substr(at, len);
        at += len;
    }
}

} // namespace

// Compares two encoded items of one key position.
static int CompareItem(std::string_view a, std::string_view b, bool text) {
    const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
    const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
    const bool nullA = a.empty() || pa[0] == kNullItem, nullB = b.empty() || pb[0] == kNullItem;
    if (nullA || nullB) return nullA == nullB ? 0 : (nullA ? -1 : 1);
    if (text) {
        std::string_view ta, tb;
        bool na, nb;
        std::string sa, sb;
        ReadText(pa, a.size(), ta, na, &sa);
        ReadText(pb, b.size(), tb, nb, &sb);
        return CompareKeyText(ta, tb);
    }
    int64_t va, vb;
    bool na, nb;
    ReadNumber(pa, a.size(), va, na);
    ReadNumber(pb, b.size(), vb, nb);
    return va < vb ? -1 : (va > vb ? 1 : 0);
}

int NDBTavrosk::Table::CompareKeys(const Index& ix, std::string_view a, std::string_view b, int32_t items) const {
    const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
    const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
    size_t ia = 0, ib = 0;
    for (int32_t k = 0; items < 0 || k < items; ++k) {
        const size_t la = ia < a.size() ? ItemLength(pa + ia, a.size() - ia) : 0;
        const size_t lb = ib < b.size() ? ItemLength(pb + ib, b.size() - ib) : 0;
        if (la == 0 || lb == 0) return la == lb ? 0 : (la == 0 ? -1 : 1);
        const bool text = k < static_cast<int32_t>(ix.text.size()) && ix.text[static_cast<size_t>(k)];
        const int c = CompareItem(a.substr(ia, la), b.substr(ib, lb), text);
        if (c != 0) return c;
        ia += la;
        ib += lb;
    }
    return 0;
}

// --- keys ----------------------------------------------------------------------------------

bool NDBTavrosk::Table::IsIndexed(const Index& ix, NTableData* row) const {
    for (const NIndex::Segment& segment : ix.index->Segments()) {
        const bool null = segment.field->IsNull(0, row);
        if ((segment.flags & NIndex::kNotNull) && null) return false;
        if ((segment.flags & NIndex::kNull) && !null) return false;
    }
    return true;
}

void NDBTavrosk::Table::AppendSegmentItem(const Index& ix, int32_t n, NTableData* row, std::string& key, bool cut) {
    NField* f = ix.index->Segments()[static_cast<size_t>(n)].field;
    const bool null = f->IsNull(0, row);
    if (ix.text[static_cast<size_t>(n)]) {
        NString text;
        if (!null) {
            text = f->TextForm(0, row);
            if (f->Width() > 0) text.TrimRight();
        }
        std::string_view view = text.View();
        if (cut && view.size() > ix.cut) view = view.substr(0, ix.cut);
        AppendText(key, view, null);
    } else if (IsEnumField(f)) {
        AppendNumber(key, null ? 0 : static_cast<sNField*>(f)->TavroskGetValue(f->TextForm(0, row)), null);
    } else {
        AppendNumber(key, f->GetInt64(0, row), null);
    }
}

std::string NDBTavrosk::Table::KeyOf(const Index& ix, NTableData* row) {
    std::string key;
    for (int32_t i = 0; i < ix.index->SegmentCount(); ++i) AppendSegmentItem(ix, i, row, key, true);
    if (ix.appendId) AppendNumber(key, row->Id());
    return key;
}

// --- the directory ---------------------------------------------------------------------------

std::vector<NDBTavrosk::StoredIndex> NDBTavrosk::Table::IndexDefinitionOf(NTable* t) {
    std::vector<StoredIndex> out;
    for (int32_t i = 0; i < t->IndexCount(); ++i) {
        NIndex* index = t->IndexAt(i);
        StoredIndex s;
        s.name = index->Name();
        s.counting = index->Flags() & NIndex::kCounting;
        s.unique = index->Flags() & NIndex::kUnique;
        s.text = index->Text();
        for (const NIndex::Segment& segment : index->Segments())
            s.segments.push_back(
                {segment.fieldName, (segment.flags & NIndex::kNull) != 0, (segment.flags & NIndex::kNotNull) != 0});
        out.push_back(s);
    }
    return out;
}

bool NDBTavrosk::Table::ReadDirectory(std::vector<StoredIndex>& out, bool report) {
    out.clear();
    if (indexBad) return false;
    if (index.header.fields == 0) return true;
    Data record(this, &index, kTypeDirectory);
    if (!record.Read(index.header.fields, report)) return false;
    int64_t count, v;
    bool null;
    if (!record.GetNumber(0, count, null, report)) return false;
    if (count < 0 || count > (record.ItemCount() - 1) / 8) {
        if (report) Report("Field not found in Index record");
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        StoredIndex s;
        const int32_t base = 1 + 8 * i;
        int64_t kind, unique, levels;
        if (!record.GetNumber(base, v, null, report) || !record.GetText(base + 1, s.name, null, report) ||
            !record.GetNumber(base + 2, kind, null, report) || !record.GetNumber(base + 3, unique, null, report) ||
            !record.GetNumber(base + 4, s.segmentList, null, report) ||
            !record.GetNumber(base + 5, s.root, null, report) || !record.GetNumber(base + 6, levels, null, report) ||
            !record.GetText(base + 7, s.text, null, report))
            return false;
        if (v != 7 || levels < 0 || levels > 64 || (levels == 0) != (s.root == 0)) {
            if (report) Report("Invalid index on ReadRow");
            return false;
        }
        s.counting = kind == 2;
        s.unique = unique != 0;
        s.levels = static_cast<int32_t>(levels);
        Data segments(this, &index, kTypeSegments);
        int64_t n;
        if (!segments.Read(s.segmentList, report) || !segments.GetNumber(0, n, null, report)) return false;
        if (n < 0 || n > (segments.ItemCount() - 1) / 4) {
            if (report) Report("Field not found in Index record");
            return false;
        }
        for (int32_t k = 0; k < n; ++k) {
            StoredSegment seg;
            int64_t nullRequired, notNull;
            if (!segments.GetNumber(1 + 4 * k, v, null, report) ||
                !segments.GetText(2 + 4 * k, seg.field, null, report) ||
                !segments.GetNumber(3 + 4 * k, nullRequired, null, report) ||
                !segments.GetNumber(4 + 4 * k, notNull, null, report))
                return false;
            seg.nullRequired = nullRequired != 0;
            seg.notNull = notNull != 0;
            s.segments.push_back(seg);
        }
        out.push_back(s);
    }
    return true;
}

bool NDBTavrosk::Table::BindDirectory(bool report) {
    if (directoryValid) return true;
    nodes.clear();
    indexes.clear();
    std::vector<StoredIndex> stored;
    if (!ReadDirectory(stored, report)) return false;
    if (static_cast<int32_t>(stored.size()) != table->IndexCount()) {
        if (report) Report("Cannot find index on ReadRow");
        return false;
    }
    for (int32_t i = 0; i < table->IndexCount(); ++i) {
        NIndex* program = table->IndexAt(i);
        const StoredIndex& s = stored[static_cast<size_t>(i)];
        if (!(s.name == program->Name()) || static_cast<int32_t>(s.segments.size()) != program->SegmentCount()) {
            if (report) Report(Format("Cannot find index on ReadRow\rIndex: %s", &program->Name()));
            indexes.clear();
            return false;
        }
        Index ix;
        ix.stored = s;
        ix.index = program;
        indexes.push_back(std::move(ix));
    }
    return FinishBinding();
}

bool NDBTavrosk::Table::FinishBinding() {
    for (size_t i = 0; i < indexes.size(); ++i) {
        Index& ix = indexes[i];
        ix.appendId = i > 0 && !ix.stored.counting;
        ix.text.clear();
        size_t texts = 0, numbers = 1; // the pointer
        for (const NIndex::Segment& segment : ix.index->Segments()) {
            const bool text = segment.field && segment.field->IsTextKind() && !IsEnumField(segment.field);
            ix.text.push_back(text);
            text ? ++texts : ++numbers;
        }
        if (ix.appendId) {
            ix.text.push_back(false);
            ++numbers;
        }
        ix.keyItems = static_cast<int32_t>(ix.text.size());
        const size_t fixed = std::min(9 * numbers, kEntryBudget - 64);
        ix.cut = texts ? std::max<size_t>(8, (kEntryBudget - fixed) / texts - 3) : 0;
    }
    directoryValid = true;
    return true;
}

bool NDBTavrosk::Table::WriteDirectory() {
    std::string body;
    AppendNumber(body, static_cast<int64_t>(indexes.size()));
    for (const Index& ix : indexes) {
        const StoredIndex& s = ix.stored;
        AppendNumber(body, 7);
        AppendText(body, s.name.View());
        AppendNumber(body, s.counting ? 2 : 1);
        AppendNumber(body, s.unique ? 1 : 0);
        AppendNumber(body, s.segmentList);
        AppendNumber(body, s.root);
        AppendNumber(body, s.levels);
        AppendText(body, s.text.View());
    }
    Data record(this, &index, kTypeDirectory);
    if (index.header.fields != 0 && !record.Read(index.header.fields, false)) record.blocks.clear();
    record.SetBody(std::move(body));
    const int64_t at = record.Write();
    if (at < 0) return false;
    index.header.fields = at;
    return true;
}

NDBTavrosk::Table::Index* NDBTavrosk::Table::IndexFor(NIndex* program) {
    if (!BindDirectory(true)) return nullptr;
    for (Index& ix : indexes)
        if (ix.index == program) return &ix;
    Report(Format("Cannot find index on ReadRow\rIndex: %s", &program->Name()));
    return nullptr;
}

NDBTavrosk::Table::Index* NDBTavrosk::Table::PrimaryIndex() {
    if (!BindDirectory(true)) return nullptr;
    NField* id = table->IdField();
    for (Index& ix : indexes) {
        if (ix.stored.counting || ix.index->SegmentCount() == 0) continue;
        const NIndex::Segment& first = ix.index->Segments()[0];
        if (first.field == id && !(first.flags & (NIndex::kNull | NIndex::kConstant))) return &ix;
    }
    return nullptr;
}

// --- nodes -------------------------------------------------------------------------------------

void NDBTavrosk::Table::TrimNodes() {
    if (nodes.size() <= kNodeCacheLimit) return;
    for (auto& [offset, node] : nodes)
        if (node->dirty) WriteNode(node.get());
    nodes.clear();
}

NDBTavrosk::Table::Node* NDBTavrosk::Table::ReadNode(const Index& ix, int64_t offset) {
    auto it = nodes.find(offset);
    if (it != nodes.end()) return it->second.get();
    if (offset == 0) {
        Report("Zero level position on ReadRow");
        return nullptr;
    }
    Data record(this, &index, kTypeNode);
    if (!record.Read(offset)) return nullptr;
    const auto* p = reinterpret_cast<const uint8_t*>(record.body.data());
    const size_t n = record.body.size();
    int64_t count;
    bool null;
    size_t at = ReadNumber(p, n, count, null);
    if (at == 0 || count < 0 || count > static_cast<int64_t>(n)) {
        Report("Invalid index on ReadRow");
        return nullptr;
    }
    auto node = std::make_unique<Node>();
    node->offset = offset;
    node->size = record.blocks.front().size;
    node->next = record.blocks.front().next;
    node->prev = record.blocks.front().previous;
    node->entries.resize(static_cast<size_t>(count));
    for (Entry& e : node->entries) {
        const size_t start = at;
        for (int32_t k = 0; k < ix.keyItems; ++k) {
            const size_t len = at < n ? ItemLength(p + at, n - at) : 0;
            if (len == 0) {
                Report("Invalid index on ReadRow");
                return nullptr;
            }
            at += len;
        }
        e.key.assign(record.body, start, at - start);
        const size_t len = at < n ? ReadNumber(p + at, n - at, e.pointer, null) : 0;
        if (len == 0) {
            Report("Invalid index on ReadRow");
            return nullptr;
        }
        at += len;
    }
    if (at != n) {
        Report("Invalid index on ReadRow");
        return nullptr;
    }
    Node* result = node.get();
    nodes.emplace(offset, std::move(node));
    return result;
}

size_t NDBTavrosk::Table::NodeBytes(const Node* node) const {
    if (node->entryBytes < 0) {
        int64_t n = 0;
        for (const Entry& e : node->entries) n += static_cast<int64_t>(e.key.size() + NumberLength(e.pointer));
        const_cast<Node*>(node)->entryBytes = n;
    }
    return NumberLength(static_cast<int64_t>(node->entries.size())) + static_cast<size_t>(node->entryBytes);
}

namespace {

// Keeps a node's known entry size current when an entry comes or goes.
void Account(NDBTavrosk::Table::Node* node, const NDBTavrosk::Table::Entry& e, int sign) {
    if (node->entryBytes >= 0)
        node->entryBytes += sign * static_cast<int64_t>(e.key.size() + native::NumberLength(e.pointer));
}

} // namespace

bool NDBTavrosk::Table::WriteNode(Node* node) {
    std::string body;
    body.reserve(static_cast<size_t>(kNodePayload));
    AppendNumber(body, static_cast<int64_t>(node->entries.size()));
    for (const Entry& e : node->entries) {
        body.append(e.key);
        AppendNumber(body, e.pointer);
    }
    const bool wide = node->size > kNarrowLimit;
    const int64_t usedRoom = node->size - BlockHeaderSize(wide, false, false, true);
    const int64_t fullRoom = node->size - BlockHeaderSize(wide, true, false, true);
    const int64_t length = static_cast<int64_t>(body.size());
    if (length > kNodePayload || (length > usedRoom && length != fullRoom)) {
        Report("Attempt to write multiple Index records");
        return false;
    }
    const bool full = length == fullRoom;
    uint8_t flags = kTypeNode | kFlagFirst | kFlagLast;
    if (wide) flags |= kFlagWide;
    if (full) flags |= kFlagFull;
    std::string block;
    block.reserve(static_cast<size_t>(node->size));
    AppendBlockHeader(block, SignatureOf(node->offset), flags, node->size,
                      BlockHeaderSize(wide, full, false, true) + length, node->next, node->prev, true);
    block.append(body);
    block.resize(static_cast<size_t>(node->size), '\0');
    if (!index.WriteBlock(node->offset, std::move(block))) {
        Report("Error writing Index record");
        return false;
    }
    ++index.header.changes;
    node->dirty = false;
    return true;
}

NDBTavrosk::Table::Node* NDBTavrosk::Table::NewNode() {
    int64_t size = 0;
    const int64_t at = Allocate(index, kNodePayload, false, size);
    if (at <= 0) return nullptr;
    auto node = std::make_unique<Node>();
    node->offset = at;
    node->size = size;
    node->dirty = true;
    Node* result = node.get();
    nodes[at] = std::move(node);
    return result;
}

bool NDBTavrosk::Table::DeleteNode(Node* node) {
    const int64_t offset = node->offset, size = node->size;
    nodes.erase(offset);
    return FreeBlock(index, offset, size);
}

// --- searching -------------------------------------------------------------------------------

bool NDBTavrosk::Table::Seek(Index& ix, std::string_view key, int32_t items, Cursor& cursor) {
    TrimNodes();
    cursor.path.clear();
    cursor.valid = false;
    cursor.index = &ix;
    if (ix.stored.root == 0) return true;
    int64_t at = ix.stored.root;
    for (int32_t level = ix.stored.levels - 1; level >= 0; --level) {
        Node* node = ReadNode(ix, at);
        if (!node) return false;
        // The first entry not below the key.
        auto& entries = node->entries;
        size_t lo = 0, hi = entries.size();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (CompareKeys(ix, entries[mid].key, key, items) < 0) lo = mid + 1;
            else hi = mid;
        }
        if (level > 0) {
            if (entries.empty()) {
                Report("Invalid index on ReadRow");
                return false;
            }
            const size_t child = lo > 0 ? lo - 1 : 0;
            cursor.path.emplace_back(node, static_cast<int32_t>(child));
            at = entries[child].pointer;
        } else {
            cursor.path.emplace_back(node, static_cast<int32_t>(lo));
        }
    }
    cursor.valid = true;
    Node* leaf = cursor.path.back().first;
    if (cursor.path.back().second >= static_cast<int32_t>(leaf->entries.size())) return Step(cursor) || !cursor.failed;
    return true;
}

bool NDBTavrosk::Table::Step(Cursor& cursor) {
    // Up to the first level that has an entry to the right, then down its
    // leftmost children to the next non-empty leaf.
    const int32_t depth = static_cast<int32_t>(cursor.path.size()) - 1;
    while (true) {
        int32_t k = depth - 1;
        while (k >= 0 && cursor.path[static_cast<size_t>(k)].second + 1 >=
                             static_cast<int32_t>(cursor.path[static_cast<size_t>(k)].first->entries.size()))
            --k;
        if (k < 0) {
            cursor.valid = false;
            return false;
        }
        ++cursor.path[static_cast<size_t>(k)].second;
        for (int32_t j = k + 1; j <= depth; ++j) {
            auto& [parent, at] = cursor.path[static_cast<size_t>(j - 1)];
            Node* child = ReadNode(*cursor.index, parent->entries[static_cast<size_t>(at)].pointer);
            if (!child) {
                cursor.valid = false;
                cursor.failed = true;
                return false;
            }
            cursor.path[static_cast<size_t>(j)] = {child, 0};
            if (j < depth && child->entries.empty()) {
                Report("Invalid index on ReadRow");
                cursor.valid = false;
                cursor.failed = true;
                return false;
            }
        }
        if (!cursor.path.back().first->entries.empty()) return true;
    }
}

bool NDBTavrosk::Table::Advance(Cursor& cursor) {
    if (!cursor.valid) return false;
    auto& [leaf, at] = cursor.path.back();
    if (++at < static_cast<int32_t>(leaf->entries.size())) return true;
    return Step(cursor);
}

// --- insertion and removal ---------------------------------------------------------------------

bool NDBTavrosk::Table::Insert(Index& ix, const std::string& key, int64_t pointer) {
    TrimNodes();
    if (static_cast<int64_t>(key.size()) + 9 > kNodePayload / 3) {
        Report(Format("Key too long for index\rIndex: %s", &ix.stored.name));
        return false;
    }
    if (ix.stored.counting) {
        // An equal key counts one more row.
        Cursor c;
        if (!Seek(ix, key, -1, c)) return false;
        if (c.valid && CompareKeys(ix, c.Current()->key, key, -1) == 0) {
            c.Current()->pointer += pointer;
            c.path.back().first->dirty = true;
            c.path.back().first->entryBytes = -1;
            return true;
        }
    }
    if (ix.stored.root == 0) {
        Node* leaf = NewNode();
        if (!leaf) return false;
        leaf->entries.push_back({key, pointer});
        ix.stored.root = leaf->offset;
        ix.stored.levels = 1;
        return WriteDirectory();
    }
    // Down to the leaf: the last entry not above the key.
    std::vector<std::pair<Node*, int32_t>> path;
    int64_t at = ix.stored.root;
    for (int32_t level = ix.stored.levels - 1; level >= 0; --level) {
        Node* node = ReadNode(ix, at);
        if (!node) return false;
        auto& entries = node->entries;
        size_t lo = 0, hi = entries.size();
        // Keys arriving in order go behind the last entry: one comparison.
        if (hi > 0 && CompareKeys(ix, entries[hi - 1].key, key, -1) <= 0) lo = hi;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (CompareKeys(ix, entries[mid].key, key, -1) <= 0) lo = mid + 1;
            else hi = mid;
        }
        if (level > 0) {
            if (entries.empty()) {
                Report("Invalid index on ReadRow");
                return false;
            }
            const size_t child = lo > 0 ? lo - 1 : 0;
            path.emplace_back(node, static_cast<int32_t>(child));
            at = entries[child].pointer;
        } else {
            path.emplace_back(node, static_cast<int32_t>(lo));
        }
    }
    Node* leaf = path.back().first;
    leaf->entries.insert(leaf->entries.begin() + path.back().second, Entry{key, pointer});
    Account(leaf, leaf->entries[static_cast<size_t>(path.back().second)], 1);
    leaf->dirty = true;
    int32_t insertedAt = path.back().second;

    // Split what no longer fits one block, up to the root.
    for (int32_t depth = static_cast<int32_t>(path.size()) - 1; depth >= 0; --depth) {
        Node* node = path[static_cast<size_t>(depth)].first;
        if (static_cast<int64_t>(NodeBytes(node)) <= kNodePayload) break;
        // An entry added at the end of the node (keys arriving in order)
        // leaves the largest prefix that fits in the node, so that such
        // nodes end up full; an entry added inside splits the node in half,
        // so that keys arriving in any order do not leave a trail of nodes
        // with one entry each.
        const bool appended = insertedAt + 1 == static_cast<int32_t>(node->entries.size());
        int64_t total = 0;
        for (const Entry& e : node->entries) total += static_cast<int64_t>(e.key.size() + NumberLength(e.pointer));
        size_t keep = 0;
        int64_t bytes = static_cast<int64_t>(NumberLength(static_cast<int64_t>(node->entries.size())));
        while (keep < node->entries.size()) {
            const Entry& e = node->entries[keep];
            const int64_t add = static_cast<int64_t>(e.key.size() + NumberLength(e.pointer));
            if (bytes + add > kNodePayload || (!appended && 2 * (bytes + add) > total + add)) break;
            bytes += add;
            ++keep;
        }
        if (node->entries.size() < 2) {
            Report("Attempt to write multiple Index records");
            return false;
        }
        keep = std::clamp<size_t>(keep, 1, node->entries.size() - 1);
        Node* right = NewNode();
        if (!right) return false;
        right->entries.assign(std::make_move_iterator(node->entries.begin() + static_cast<std::ptrdiff_t>(keep)),
                              std::make_move_iterator(node->entries.end()));
        node->entries.resize(keep);
        node->entryBytes = right->entryBytes = -1;
        right->prev = node->offset;
        right->next = node->next;
        if (node->next != 0) {
            Node* after = ReadNode(ix, node->next);
            if (!after) return false;
            after->prev = right->offset;
            after->dirty = true;
        }
        node->next = right->offset;
        node->dirty = true;
        Entry separator{right->entries.front().key, right->offset};
        if (depth == 0) {
            Node* root = NewNode();
            if (!root) return false;
            root->entries.push_back({node->entries.front().key, node->offset});
            root->entries.push_back(std::move(separator));
            ix.stored.root = root->offset;
            ++ix.stored.levels;
            return WriteDirectory();
        }
        auto& [parent, slot] = path[static_cast<size_t>(depth - 1)];
        parent->entries.insert(parent->entries.begin() + slot + 1, std::move(separator));
        Account(parent, parent->entries[static_cast<size_t>(slot + 1)], 1);
        parent->dirty = true;
        insertedAt = slot + 1;
    }
    return true;
}

bool NDBTavrosk::Table::Remove(Index& ix, const std::string& key, int64_t pointer, bool& found) {
    found = false;
    Cursor c;
    if (!Seek(ix, key, -1, c)) return false;
    while (c.valid && CompareKeys(ix, c.Current()->key, key, -1) == 0) {
        if (ix.stored.counting || c.Current()->pointer == pointer) {
            found = true;
            break;
        }
        if (!Advance(c) && c.failed) return false;
    }
    if (c.failed) return false;
    if (!found) return true;
    Node* leaf = c.path.back().first;
    if (ix.stored.counting && --c.Current()->pointer > 0) {
        leaf->dirty = true;
        leaf->entryBytes = -1;
        return true;
    }
    Account(leaf, *c.Current(), -1);
    leaf->entries.erase(leaf->entries.begin() + c.path.back().second);
    leaf->dirty = true;
    return leaf->entries.empty() ? DropEmpty(ix, c) : true;
}

bool NDBTavrosk::Table::DropEmpty(Index& ix, Cursor& cursor) {
    bool directoryChanged = false;
    for (int32_t depth = static_cast<int32_t>(cursor.path.size()) - 1; depth >= 0; --depth) {
        Node* node = cursor.path[static_cast<size_t>(depth)].first;
        if (!node->entries.empty()) break;
        if (depth == 0) {
            // The index is empty.
            if (!DeleteNode(node)) return false;
            ix.stored.root = 0;
            ix.stored.levels = 0;
            return WriteDirectory();
        }
        const int64_t prev = node->prev, next = node->next;
        if (prev != 0) {
            Node* before = ReadNode(ix, prev);
            if (!before) return false;
            before->next = next;
            before->dirty = true;
        }
        if (next != 0) {
            Node* after = ReadNode(ix, next);
            if (!after) return false;
            after->prev = prev;
            after->dirty = true;
        }
        if (!DeleteNode(node)) return false;
        auto& [parent, slot] = cursor.path[static_cast<size_t>(depth - 1)];
        Account(parent, parent->entries[static_cast<size_t>(slot)], -1);
        parent->entries.erase(parent->entries.begin() + slot);
        parent->dirty = true;
    }
    // A root with a single child hands the root down.
    while (ix.stored.levels > 1) {
        Node* root = ReadNode(ix, ix.stored.root);
        if (!root) return false;
        if (root->entries.size() != 1) break;
        const int64_t child = root->entries.front().pointer;
        if (!DeleteNode(root)) return false;
        ix.stored.root = child;
        --ix.stored.levels;
        directoryChanged = true;
    }
    return directoryChanged ? WriteDirectory() : true;
}

bool NDBTavrosk::Table::IndexRow(NTableData* oldRow, int64_t oldOffset, NTableData* newRow, int64_t newOffset) {
    bool ok = true;
    for (Index& ix : indexes) {
        const bool oldIn = oldRow && IsIndexed(ix, oldRow);
        const bool newIn = newRow && IsIndexed(ix, newRow);
        const std::string oldKey = oldIn ? KeyOf(ix, oldRow) : std::string();
        const std::string newKey = newIn ? KeyOf(ix, newRow) : std::string();
        if (oldIn && newIn && oldKey == newKey && (ix.stored.counting || oldOffset == newOffset)) continue;
        if (oldIn) {
            bool found = false;
            if (!Remove(ix, oldKey, oldOffset, found)) ok = false;
            else if (!found) {
                Report(Format("Corrupt Index\rIndex: %s", &ix.stored.name));
                ok = false;
            }
        }
        if (newIn && !Insert(ix, newKey, ix.stored.counting ? 1 : newOffset)) ok = false;
    }
    return ok;
}

int64_t NDBTavrosk::Table::FindId(int64_t id) {
    if (dataBad) return -1;
    Index* primary = PrimaryIndex();
    if (primary) {
        std::string key;
        AppendNumber(key, id);
        Cursor c;
        if (!Seek(*primary, key, 1, c)) return -1;
        if (!c.valid) return c.failed ? -1 : 0;
        if (CompareKeys(*primary, c.Current()->key, key, 1) != 0) return 0;
        return c.Current()->pointer;
    }
    if (!directoryValid) return -1;
    // No index leads with the id: look through the data file.
    int64_t found = 0;
    NTableData row(table);
    const bool ok = ScanData(
        [&](int64_t offset, Data& record) {
            if (!DecodeRow(record, &row)) return true;
            if (row.Id() == id) {
                found = offset;
                return false;
            }
            return true;
        },
        "Bad signature in Data record");
    return ok ? found : -1;
}

// --- NDBSelect ---------------------------------------------------------------------------------

namespace {

bool IsParentSegment(const NIndex::Segment& segment) {
    return segment.field && segment.field->Relation() && !(segment.flags & (NIndex::kConstant | NIndex::kNull));
}

} // namespace

bool NDBTavrosk::NDBSelect::FromKey(const NKey& key) {
    NTableData* scratch = table->Scratch();
    const auto& program = index->index->Segments();
    segments.assign(program.size(), SearchData());
    int32_t used = 0;
    const auto equal = [&](size_t i) {
        SearchData& sd = segments[i];
        sd.mode = SearchData::kEqual;
        table->AppendSegmentItem(*index, static_cast<int32_t>(i), scratch, sd.item, true);
        table->AppendSegmentItem(*index, static_cast<int32_t>(i), scratch, sd.full, false);
    };
    for (size_t i = 0; i < program.size(); ++i) {
        const NIndex::Segment& segment = program[i];
        NField* f = segment.field;
        segments[i].field = f;
        if (used == 0 && IsParentSegment(segment)) {
            NTable* parent = f->RelationTable();
            NTableData* parentRow = parent ? parent->CurrentRowOrNull() : nullptr;
            if (!parentRow) {
                impossible = true;
                return true;
            }
            f->SetInt64(f->Relation()->GetInt64(0, parentRow), 0, scratch);
            equal(i);
            continue;
        }
        if (used >= key.count) continue;
        if (segment.flags & NIndex::kConstant) {
            sNField::RawAssignment raw;
            f->MySqlConvertFrom(segment.constant, 0, scratch);
            equal(i);
            continue;
        }
        if (segment.flags & NIndex::kNull) {
            SearchData& sd = segments[i];
            sd.mode = SearchData::kEqual;
            AppendNumber(sd.item, 0, true);
            sd.full = sd.item;
            continue;
        }
        const int32_t n = used++;
        if (key.kind == 's') {
            const NString& text = n == 0 ? key.s : key.s2;
            if (f->IsTextKind() && text.Find('%') >= 0) {
                segments[i].mode = SearchData::kPattern;
                segments[i].pattern = text;
                continue;
            }
            if (f->Kind() == 's') {
                sNField::RawAssignment raw;
                static_cast<sNField*>(f)->Set(text, 0, scratch);
            } else {
                f->MySqlConvertFrom(text, 0, scratch);
            }
        } else if (n > 0) {
            continue; // only texts come in pairs
        } else {
            switch (key.kind) {
            case 'c':
                if (f->Kind() == 'c') static_cast<cNField*>(f)->Set(key.c, 0, scratch);
                else f->MySqlConvertFrom(NString(1, key.c), 0, scratch);
                break;
            case 'l': f->SetInt64(key.l, 0, scratch); break;
            case 'w': f->SetInt64(key.w, 0, scratch); break;
            case 'f':
                if (f->Kind() == 'f') static_cast<fNField*>(f)->Set(key.f, 0, scratch);
                else f->SetInt64(std::llround(key.f), 0, scratch);
                break;
            default: continue;
            }
        }
        f->SetNull(0, scratch, false);
        equal(i);
    }
    return true;
}

bool NDBTavrosk::NDBSelect::KeyMatches(const Table::Entry& entry, size_t from) const {
    for (size_t i = from; i < segments.size(); ++i) {
        const SearchData& sd = segments[i];
        if (sd.mode == SearchData::kAny || sd.mode == SearchData::kPattern) continue;
        const std::string_view item = ItemAt(entry.key, static_cast<int32_t>(i));
        const bool text = index->text[i];
        if (sd.mode == SearchData::kEqual && CompareItem(item, sd.item, text) != 0) return false;
        if ((sd.mode == SearchData::kFrom || sd.mode == SearchData::kBetween) && CompareItem(item, sd.item, text) < 0)
            return false;
        if ((sd.mode == SearchData::kTo || sd.mode == SearchData::kBetween) && CompareItem(item, sd.upper, text) > 0)
            return false;
    }
    return true;
}

bool NDBTavrosk::NDBSelect::RowMatches(NTableData* row) const {
    for (size_t i = 0; i < segments.size(); ++i) {
        const SearchData& sd = segments[i];
        if (sd.mode == SearchData::kEqual) {
            std::string item;
            table->AppendSegmentItem(*index, static_cast<int32_t>(i), row, item, false);
            if (CompareItem(item, sd.full, index->text[i]) != 0) return false;
        } else if (sd.mode == SearchData::kPattern) {
            NString text = sd.field->TextForm(0, row);
            if (!LikeMatch(text.View(), sd.pattern.View())) return false;
        }
    }
    return true;
}

bool NDBTavrosk::NDBSelect::Scan(const std::function<bool(Table::Entry& entry)>& visit) {
    if (impossible) return true;
    std::string lower;
    int32_t items = 0;
    size_t k = 0;
    for (; k < segments.size() && segments[k].mode == SearchData::kEqual; ++k) {
        lower += segments[k].item;
        ++items;
    }
    const int32_t equalItems = items;
    const std::string equalPrefix = lower;
    const SearchData* next = k < segments.size() ? &segments[k] : nullptr;
    NString literal;
    if (next && (next->mode == SearchData::kFrom || next->mode == SearchData::kBetween)) {
        lower += next->item;
        ++items;
    } else if (next && next->mode == SearchData::kPattern && index->text[k]) {
        const int percent = next->pattern.Find('%');
        literal = next->pattern.Left(std::min<int>(percent, static_cast<int>(index->cut)));
        if (!literal.IsEmpty()) {
            AppendText(lower, literal.View());
            ++items;
        }
    }
    Table::Cursor c;
    if (!table->Seek(*index, lower, items, c)) return false;
    while (c.valid) {
        Table::Entry& e = *c.Current();
        if (equalItems > 0 && table->CompareKeys(*index, e.key, equalPrefix, equalItems) != 0) break;
        if (next && (next->mode == SearchData::kTo || next->mode == SearchData::kBetween) &&
            CompareItem(ItemAt(e.key, static_cast<int32_t>(k)), next->upper, index->text[k]) > 0)
            break;
        if (!literal.IsEmpty()) {
            std::string_view text;
            bool null;
            std::string scratch;
            const std::string_view item = ItemAt(e.key, static_cast<int32_t>(k));
            ReadText(reinterpret_cast<const uint8_t*>(item.data()), item.size(), text, null, &scratch);
            if (null || !KeyTextStartsWith(text, literal.View())) {
                if (null || CompareKeyText(text, literal.View()) < 0) {
                    if (!table->Advance(c)) break;
                    continue;
                }
                break;
            }
        }
        if (KeyMatches(e, static_cast<size_t>(equalItems)) && !visit(e)) return true;
        if (!table->Advance(c)) break;
    }
    return !c.failed;
}
