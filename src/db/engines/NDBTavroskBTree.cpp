// NDBTavrosk::BTree: the nodes of a native table's indexes: the cache,
// searches, insertion with splits and removal.

#include "db/engines/NDBTavroskBTree.h"

#include "base/Format.h"
#include "db/engines/NDBTavroskFreeSpace.h"
#include "db/engines/NDBTavroskRecord.h"
#include "db/engines/NDBTavroskTable.h"

#include <algorithm>
#include <limits>

using namespace native;

namespace {

// Decoded nodes kept per table (a full node of small keys takes about three
// times its block: 32 bytes of slot per entry) before the half used longest
// ago is dropped.
constexpr size_t kNodeCacheLimit = 32768;
// A walk along the leaves keeps at most this many nodes beside its path:
// the leaves it passed are seldom wanted again.
constexpr size_t kWalkCacheLimit = 1024;
// Payload bytes of a node: one block of the index granularity.
const int64_t kNodePayload = kIndexGranularity - BlockHeaderSize(false, false, false, true);

} // namespace

// Orders two encoded key items. An empty view, or one starting with kNullItem, is null and sorts
// before every value, and two nulls are equal. Texts are decoded and compared by CompareKeyText;
// anything else is read as a signed 64-bit number. So null against 5 gives -1, and -3 against 2
// gives -1.
int NDBTavrosk::BTree::CompareItem(std::string_view a, std::string_view b, bool text) {
    const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
    const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
    const bool nullA = a.empty() || pa[0] == kNullItem, nullB = b.empty() || pb[0] == kNullItem;
    if (nullA || nullB) return nullA == nullB ? 0 : (nullA ? -1 : 1);
    if (text) {
        std::string_view ta, tb;
        bool na, nb;
        // These scratch strings live in this scope, so a view that ReadText points into them stays
        // valid until CompareKeyText has run.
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

namespace {

// Whether key item k of the index is a text (else a number).
bool IsText(const NDBTavrosk::BoundIndex& ix, size_t k) { return k < ix.text.size() && ix.text[k]; }

} // namespace

// Compares two keys item by item, at most items of them (a negative count compares all), and takes
// each item's kind from the index. The key that runs out first sorts lower. With all items, (5)
// against (5,'a') gives -1; with items 1 they are equal.
int NDBTavrosk::BTree::CompareKeys(const BoundIndex& ix, std::string_view a, std::string_view b, int32_t items) {
    const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
    const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
    size_t ia = 0, ib = 0;
    for (int32_t k = 0; items < 0 || k < items; ++k) {
        const size_t la = ia < a.size() ? ItemLength(pa + ia, a.size() - ia) : 0;
        const size_t lb = ib < b.size() ? ItemLength(pb + ib, b.size() - ib) : 0;
        // A zero length marks the end of a key (or an unreadable item). When both keys end at
        // once, every item so far was equal.
        if (la == 0 || lb == 0) return la == lb ? 0 : (la == 0 ? -1 : 1);
        const bool text = IsText(ix, static_cast<size_t>(k));
        const int c = CompareItem(a.substr(ia, la), b.substr(ib, lb), text);
        if (c != 0) return c;
        ia += la;
        ib += lb;
    }
    return 0;
}

namespace {

// The lead of a missing or null item. A number equal to it gets the same lead, so equal leads of
// this value never settle a comparison by themselves.
constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();

// The lead of one item: its number, or a text's first eight characters
// (padded with spaces, each shifted from signed to unsigned order, then the
// whole from unsigned to signed order); a missing or null item the least.
int64_t ItemLead(const uint8_t* p, size_t n, bool text) {
    // A key with no readable item, or a null one, gets the least lead, just as null sorts first in
    // CompareItem.
    const size_t length = ItemLength(p, n);
    if (length == 0 || p[0] == kNullItem) return kLeast;
    bool null;
    if (!text) {
        int64_t value;
        ReadNumber(p, length, value, null);
        return value;
    }
    std::string_view view;
    std::string scratch;
    ReadText(p, length, view, null, &scratch);
    // Eight bytes are packed with the first character highest. Comparing packed values as unsigned
    // numbers therefore compares the characters from the left, and a shorter text is padded with
    // spaces.
    uint64_t packed = 0;
    for (size_t i = 0; i < 8; ++i)
        packed = packed << 8 | (static_cast<uint8_t>(KeyTextChar(i < view.size() ? view[i] : ' ')) ^ 0x80u);
    // Flipping the top bit turns unsigned order into signed order: packed 0 becomes the least
    // int64 and all ones the greatest, so leads compare as plain int64_t. Only eight characters go
    // in, so equal text leads do not mean equal texts.
    return static_cast<int64_t>(packed ^ (uint64_t{1} << 63));
}

} // namespace

// Computes the leads of a key's first two items. A key whose first item cannot be read gets the
// least second lead.
NDBTavrosk::BTree::Lead NDBTavrosk::BTree::LeadOf(const BoundIndex& ix, std::string_view key) {
    const auto* p = reinterpret_cast<const uint8_t*>(key.data());
    Lead lead;
    lead.first = ItemLead(p, key.size(), IsText(ix, 0));
    const size_t skip = ItemLength(p, key.size());
    lead.second = skip == 0 ? kLeast : ItemLead(p + skip, key.size() - skip, IsText(ix, 1));
    return lead;
}

// Compares entry i of a node with a search key. It uses the leads cached in firsts and in the slot
// before decoding any bytes, and items 0 matches every entry. A different first lead decides.
// Otherwise, for a number first item other than the least, the second lead is tried the same way
// (unless only one item counts), and any remaining tie compares the full keys.
int NDBTavrosk::BTree::CompareEntry(const BoundIndex& ix, const Node& node, size_t i, std::string_view key,
                                    const Lead& lead, int32_t items) {
    if (items == 0) return 0;
    const int64_t first = node.firsts[i];
    if (first != lead.first) return first < lead.first ? -1 : 1;
    // Equal numbers other than the least are equal first items.
    if (IsText(ix, 0) || lead.first == kLeast) return CompareKeys(ix, node.Key(i), key, items);
    if (items == 1) return 0;
    const int64_t second = node.slots[i].second;
    // The second lead can decide here because the first items are known to be equal.
    if (second != lead.second) return second < lead.second ? -1 : 1;
    return CompareKeys(ix, node.Key(i), key, items);
}

// --- nodes -------------------------------------------------------------------------------------

void NDBTavrosk::BTree::Node::Insert(size_t i, std::string_view key, int64_t pointer, const Lead& lead) {
    // A key that lies inside this node's own buffer is copied first. Compact swaps the buffer and
    // append may reallocate it, and either would leave the view dangling.
    std::string copy;
    if (!key.empty() && key.data() >= keys.data() && key.data() < keys.data() + keys.size()) {
        copy.assign(key);
        key = copy;
    }
    // Erased entries leave their bytes behind. Once more than 512 bytes and more than half the
    // buffer are unused, it is packed: with 1500 bytes and 800 unused, 800 > 512 and 800 > 750, so
    // Compact runs.
    if (unused > 512 && unused > keys.size() / 2) Compact();
    // The child cache follows the slots one for one. When it is out of step it is cleared, and
    // Child builds it again.
    if (!children.empty()) {
        if (children.size() == slots.size()) children.insert(children.begin() + static_cast<std::ptrdiff_t>(i), nullptr);
        else children.clear();
    }
    // New key bytes always go to the end of keys. The slot records where they start and their
    // length, so slot order and byte order can differ.
    slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(i),
                 Slot{static_cast<uint32_t>(keys.size()), static_cast<uint32_t>(key.size()), pointer, lead.second});
    firsts.insert(firsts.begin() + static_cast<std::ptrdiff_t>(i), lead.first);
    keys.append(key);
}

void NDBTavrosk::BTree::Node::Erase(size_t i) {
    // The erased bytes stay in keys, counted as unused, until Compact; a node left empty resets
    // its buffer at once.
    unused += slots[i].length;
    if (children.size() == slots.size()) children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
    else children.clear();
    slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(i));
    firsts.erase(firsts.begin() + static_cast<std::ptrdiff_t>(i));
    if (slots.empty()) {
        keys.clear();
        unused = 0;
    }
}

void NDBTavrosk::BTree::Node::MoveTail(size_t i, Node& other) {
    // Hands entries i and later, in order, to other and counts their bytes as unused; the node is
    // then truncated and packed.
    for (size_t k = i; k < slots.size(); ++k) {
        other.Insert(other.slots.size(), Key(k), slots[k].pointer, LeadAt(k));
        unused += slots[k].length;
    }
    // When the cache was in step, the child pointers of the kept entries stay valid.
    if (children.size() == slots.size()) children.resize(i);
    else children.clear();
    slots.resize(i);
    firsts.resize(i);
    Compact();
}

// Rebuilds the key buffer with only the bytes the live slots refer to, in slot order, and points
// each slot at its new place.
void NDBTavrosk::BTree::Node::Compact() {
    std::string kept;
    kept.reserve(keys.size() - unused);
    for (Slot& slot : slots) {
        const uint32_t at = static_cast<uint32_t>(kept.size());
        kept.append(keys, slot.at, slot.length);
        slot.at = at;
    }
    keys.swap(kept);
    unused = 0;
}

// Once the cache holds more than kNodeCacheLimit nodes, the median use stamp becomes the cut, and
// every node used at or before it is dropped (a changed one is written first). With 32770 nodes,
// the cut is the stamp at sorted position 16385.
void NDBTavrosk::BTree::Trim() {
    if (nodes_.size() <= kNodeCacheLimit) return;
    // The upper levels and the leaves being filled are asked for at every
    // insert and stay; the others are read again when needed.
    std::vector<uint64_t> uses;
    uses.reserve(nodes_.size());
    for (const auto& [offset, node] : nodes_) uses.push_back(node->used);
    const auto middle = uses.begin() + static_cast<std::ptrdiff_t>(uses.size() / 2);
    std::nth_element(uses.begin(), middle, uses.end());
    const uint64_t oldest = *middle;
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        Node* node = it->second.get();
        if (node->used > oldest) {
            ++it;
            continue;
        }
        if (node->dirty) WriteNode(node);
        // Each drop advances forgotten_, which tells Root and Child not to trust the pointers they
        // cached before.
        it = Drop(it);
    }
}

NDBTavrosk::BTree::Node* NDBTavrosk::BTree::ReadNode(const BoundIndex& ix, int64_t offset) {
    // A cached node is returned with a fresh use stamp; only a cache miss reads the block.
    auto it = nodes_.find(offset);
    if (it != nodes_.end()) {
        it->second->used = ++clock_;
        return it->second.get();
    }
    // Offset 0 means no node, so a pointer of 0 is reported rather than read.
    if (offset == 0) {
        table_.Report("Zero level position on ReadRow");
        return nullptr;
    }
    Data record(&table_, &table_.IndexFile(), kTypeNode);
    if (!record.Read(offset)) return nullptr;
    const auto* p = reinterpret_cast<const uint8_t*>(record.body.data());
    const size_t n = record.body.size();
    int64_t count;
    bool null;
    size_t at = ReadNumber(p, n, count, null);
    // The entry count must be readable and no larger than the body's byte count, since every entry
    // takes at least one byte. This bounds the resizes below.
    if (at == 0 || count < 0 || count > static_cast<int64_t>(n)) {
        table_.Report("Invalid index on ReadRow");
        return nullptr;
    }
    auto node = std::make_unique<Node>();
    node->offset = offset;
    node->size = record.blocks.front().size;
    node->next = record.blocks.front().next;
    node->prev = record.blocks.front().previous;
    node->slots.resize(static_cast<size_t>(count));
    node->firsts.resize(static_cast<size_t>(count));
    node->keys.reserve(n);
    // Each entry is ix.keyItems encoded items followed by its pointer number, and every item must
    // have a nonzero length.
    for (Slot& slot : node->slots) {
        const size_t start = at;
        for (int32_t k = 0; k < ix.keyItems; ++k) {
            const size_t len = at < n ? ItemLength(p + at, n - at) : 0;
            if (len == 0) {
                table_.Report("Invalid index on ReadRow");
                return nullptr;
            }
            at += len;
        }
        slot.at = static_cast<uint32_t>(node->keys.size());
        slot.length = static_cast<uint32_t>(at - start);
        node->keys.append(record.body, start, at - start);
        // The entry's position comes from the slot's address, because the loop runs over the slots
        // themselves.
        const size_t entry = static_cast<size_t>(&slot - node->slots.data());
        // The leads are computed once here, so searches compare cached numbers instead of decoding
        // keys.
        const Lead lead = LeadOf(ix, node->Key(entry));
        node->firsts[entry] = lead.first;
        slot.second = lead.second;
        const size_t len = at < n ? ReadNumber(p + at, n - at, slot.pointer, null) : 0;
        if (len == 0) {
            table_.Report("Invalid index on ReadRow");
            return nullptr;
        }
        at += len;
    }
    // Bytes left over after the counted entries mark the node as invalid too.
    if (at != n) {
        table_.Report("Invalid index on ReadRow");
        return nullptr;
    }
    Node* result = node.get();
    result->used = ++clock_;
    nodes_.emplace(offset, std::move(node));
    return result;
}

// forgotten_ counts dropped nodes; a pointer cached under an older count may point to freed
// memory.
NDBTavrosk::BTree::Nodes::iterator NDBTavrosk::BTree::Drop(Nodes::iterator it) {
    ++forgotten_;
    return nodes_.erase(it);
}

NDBTavrosk::BTree::Node* NDBTavrosk::BTree::Root(BoundIndex& ix) {
    // The cached root is used only when no node has been dropped since it was taken and it is
    // still the stored root. A split or a collapse changes the stored root.
    if (ix.rootAt == forgotten_ && ix.rootNode && ix.rootNode->offset == ix.stored.root) {
        ix.rootNode->used = ++clock_;
        return ix.rootNode;
    }
    ix.rootNode = ReadNode(ix, ix.stored.root);
    ix.rootAt = forgotten_;
    return ix.rootNode;
}

NDBTavrosk::BTree::Node* NDBTavrosk::BTree::Child(const BoundIndex& ix, Node* node, size_t i) {
    // The child cache is rebuilt, all null, when a node has been dropped since it was filled or
    // the entry count changed. Children are then read as they are asked for.
    if (node->childrenAt != forgotten_ || node->children.size() != node->Count()) {
        node->children.assign(node->Count(), nullptr);
        node->childrenAt = forgotten_;
    }
    Node*& child = node->children[i];
    if (child) child->used = ++clock_;
    else child = ReadNode(ix, node->slots[i].pointer);
    return child;
}

size_t NDBTavrosk::BTree::NodeBytes(const Node* node) const {
    // entryBytes below zero means unknown. The size is then summed over the slots and kept, which
    // is why the const node is written to. The result is the encoded body size: the count number,
    // plus each key and its pointer number.
    if (node->entryBytes < 0) {
        int64_t n = 0;
        for (const Slot& slot : node->slots) n += static_cast<int64_t>(slot.length + NumberLength(slot.pointer));
        const_cast<Node*>(node)->entryBytes = n;
    }
    return NumberLength(static_cast<int64_t>(node->Count())) + static_cast<size_t>(node->entryBytes);
}

namespace {

// Keeps a node's known entry size current when entry i comes or goes.
void Account(NDBTavrosk::BTree::Node* node, size_t i, int sign) {
    // Must run while entry i is in the slots: after Insert when adding, before Erase when
    // removing. An unknown size stays unknown.
    const NDBTavrosk::BTree::Slot& slot = node->slots[i];
    if (node->entryBytes >= 0)
        node->entryBytes += sign * static_cast<int64_t>(slot.length + native::NumberLength(slot.pointer));
}

} // namespace

bool NDBTavrosk::BTree::WriteNode(Node* node) {
    // The body is the entry count followed by each key and its pointer, which is the layout
    // ReadNode parses.
    std::string body;
    body.reserve(static_cast<size_t>(kNodePayload));
    AppendNumber(body, static_cast<int64_t>(node->Count()));
    for (const Slot& slot : node->slots) {
        body.append(node->keys, slot.at, slot.length);
        AppendNumber(body, slot.pointer);
    }
    // A body is accepted when it fits the room behind a partly used block's header, or exactly
    // fills the room behind a full block's header. Anything over one granularity block is refused.
    const bool wide = node->size > kNarrowLimit;
    const int64_t usedRoom = node->size - BlockHeaderSize(wide, false, false, true);
    const int64_t fullRoom = node->size - BlockHeaderSize(wide, true, false, true);
    const int64_t length = static_cast<int64_t>(body.size());
    if (length > kNodePayload || (length > usedRoom && length != fullRoom)) {
        table_.Report("Attempt to write multiple Index records");
        return false;
    }
    const bool full = length == fullRoom;
    uint8_t flags = kTypeNode | kFlagFirst | kFlagLast;
    if (wide) flags |= kFlagWide;
    if (full) flags |= kFlagFull;
    std::string& block = table_.BlockBuffer();
    block.clear();
    AppendBlockHeader(block, SignatureOf(node->offset), flags, node->size,
                      BlockHeaderSize(wide, full, false, true) + length, node->next, node->prev, true);
    block.append(body);
    block.resize(static_cast<size_t>(node->size), '\0');
    if (!table_.IndexFile().WriteBlock(node->offset, block)) {
        table_.Report("Error writing Index record");
        return false;
    }
    // Each written node steps the index file's change counter, which is how other processes see
    // that their cached nodes are stale.
    StepCounter(table_.IndexFile().header.changes);
    node->dirty = false;
    return true;
}

NDBTavrosk::BTree::Node* NDBTavrosk::BTree::NewNode() {
    int64_t size = 0;
    // Asks the index file's free space for room for one node's payload; the block's actual size
    // comes back in size.
    const int64_t at = FreeSpace(table_, table_.IndexFile()).Allocate(kNodePayload, false, size);
    if (at <= 0) return nullptr;
    auto node = std::make_unique<Node>();
    node->offset = at;
    node->size = size;
    // A new node starts out changed, so WriteDirty or Trim will write it.
    node->dirty = true;
    node->used = ++clock_;
    Node* result = node.get();
    std::unique_ptr<Node>& cached = nodes_[at];
    if (cached) ++forgotten_; // a stale copy of the block goes
    cached = std::move(node);
    return result;
}

bool NDBTavrosk::BTree::DeleteNode(Node* node) {
    const int64_t offset = node->offset, size = node->size;
    // The cache entry goes before the block is freed; the node pointer is invalid afterwards.
    if (const auto it = nodes_.find(offset); it != nodes_.end()) Drop(it);
    return FreeSpace(table_, table_.IndexFile()).Free(offset, size);
}

// --- searching -------------------------------------------------------------------------------

bool NDBTavrosk::BTree::Seek(BoundIndex& ix, std::string_view key, int32_t items, Cursor& cursor) {
    Trim();
    cursor.path.clear();
    cursor.valid = false;
    cursor.index = &ix;
    cursor.visits = 0;
    cursor.most = -1;
    // Deferred entries go in first so the search sees them. An empty index returns true with an
    // invalid cursor.
    if (!Settle(ix)) return false;
    if (ix.stored.root == 0) return true;
    const Lead lead = LeadOf(ix, key);
    Node* node = Root(ix);
    // On each level, a binary search finds lo, the first entry not below the key over the first
    // items items.
    for (int32_t level = ix.stored.levels - 1; level >= 0; --level) {
        if (!node) return false;
        // The first entry not below the key.
        size_t lo = 0, hi = node->Count();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (CompareEntry(ix, *node, mid, key, lead, items) < 0) lo = mid + 1;
            else hi = mid;
        }
        if (level > 0) {
            if (node->Empty()) {
                table_.Report("Invalid index on ReadRow");
                return false;
            }
            // Descends through the entry before lo, because equal keys may end the previous child.
            // With parent entries 1, 5, 5 and a search for 5, lo is 1 and child 0 is taken; lo 0
            // takes the first child, which stands for everything below.
            const size_t child = lo > 0 ? lo - 1 : 0;
            cursor.path.emplace_back(node, static_cast<int32_t>(child));
            node = Child(ix, node, child);
        } else {
            cursor.path.emplace_back(node, static_cast<int32_t>(lo));
        }
    }
    cursor.valid = true;
    Node* leaf = cursor.path.back().first;
    // A position past the leaf's end moves on to the next leaf, and reaching the end of the index
    // still counts as success unless the walk failed. With leaf keys 3, 5, 7, a search for 8 gives
    // lo 3 and steps on.
    if (cursor.path.back().second >= static_cast<int32_t>(leaf->Count())) return Step(cursor) || !cursor.failed;
    return true;
}

bool NDBTavrosk::BTree::Step(Cursor& cursor) {
    // In a long walk, once the cache passes walkTrimAt_, it is cut back to the changed nodes and
    // the nodes on the path.
    if (nodes_.size() > walkTrimAt_) {
        for (auto it = nodes_.begin(); it != nodes_.end();) {
            const Node* node = it->second.get();
            bool kept = node->dirty;
            for (const auto& step : cursor.path) kept = kept || step.first == node;
            it = kept ? std::next(it) : Drop(it);
        }
        // Changed nodes stay until they are written: not again at every step.
        walkTrimAt_ = std::max(kWalkCacheLimit, 2 * nodes_.size());
    }
    // Up to the first level that has an entry to the right, then down its
    // leftmost children to the next non-empty leaf.
    const int32_t depth = static_cast<int32_t>(cursor.path.size()) - 1;
    // A one-level tree has depth 0, so k starts below zero and the walk ends at once.
    while (true) {
        int32_t k = depth - 1;
        while (k >= 0 && cursor.path[static_cast<size_t>(k)].second + 1 >=
                             static_cast<int32_t>(cursor.path[static_cast<size_t>(k)].first->Count()))
            --k;
        if (k < 0) {
            cursor.valid = false;
            return false;
        }
        ++cursor.path[static_cast<size_t>(k)].second;
        for (int32_t j = k + 1; j <= depth; ++j) {
            // visits counts the nodes descended into since Seek. A walk that visits more nodes
            // than the index file has granularity blocks, plus one, is reported. With the extent
            // at kFirstBlock plus ten blocks, the limit is 11.
            if (++cursor.visits > cursor.most) {
                if (cursor.most < 0)
                    cursor.most = (table_.IndexFile().Extent() - kFirstBlock) / kIndexGranularity + 1;
                if (cursor.visits > cursor.most) {
                    table_.Report("Invalid index on ReadRow");
                    cursor.valid = false;
                    cursor.failed = true;
                    return false;
                }
            }
            auto& [parent, at] = cursor.path[static_cast<size_t>(j - 1)];
            Node* child = Child(*cursor.index, parent, static_cast<size_t>(at));
            if (!child) {
                cursor.valid = false;
                cursor.failed = true;
                return false;
            }
            cursor.path[static_cast<size_t>(j)] = {child, 0};
            // An empty inner node is reported. An empty leaf only makes the outer loop move on to
            // the next leaf.
            if (j < depth && child->Empty()) {
                table_.Report("Invalid index on ReadRow");
                cursor.valid = false;
                cursor.failed = true;
                return false;
            }
        }
        if (!cursor.path.back().first->Empty()) return true;
    }
}

bool NDBTavrosk::BTree::Advance(Cursor& cursor) {
    if (!cursor.valid) return false;
    // Moves to the leaf's next entry, or through Step to the first entry of the next non-empty
    // leaf.
    auto& [leaf, at] = cursor.path.back();
    if (++at < static_cast<int32_t>(leaf->Count())) return true;
    return Step(cursor);
}

// --- insertion and removal ---------------------------------------------------------------------

namespace {

// How much an index keeps aside before it puts the entries in (their keys
// and the room each entry takes).
constexpr size_t kDeferredBytes = 8u << 20;

} // namespace

bool NDBTavrosk::BTree::KeyFits(const BoundIndex& ix, const std::string& key) {
    // A key plus 9 bytes must fit within a third of the node payload, so at least three entries
    // fit a node and a split always has two sides.
    if (static_cast<int64_t>(key.size()) + 9 <= kNodePayload / 3) return true;
    table_.Report(Format("Key too long for index\rIndex: %s", &ix.stored.name));
    return false;
}

bool NDBTavrosk::BTree::Defer(BoundIndex& ix, const std::string& key, int64_t pointer) {
    // A counting index merges equal keys, so its entries go straight in. Other keys are queued
    // until 8 MiB of keys and entries have gathered, and then all are put in.
    if (ix.stored.counting) return Insert(ix, key, pointer);
    if (!KeyFits(ix, key)) return false;
    ix.deferred.push_back({key, pointer});
    ix.deferredBytes += key.size() + sizeof(Entry);
    return ix.deferredBytes < kDeferredBytes || Settle(ix);
}

bool NDBTavrosk::BTree::Settle(BoundIndex& ix) {
    if (ix.deferred.empty()) return true;
    std::vector<Entry> entries;
    // The queue moves into this local vector, which the Sorted pointers refer to, leaving
    // ix.deferred empty.
    entries.swap(ix.deferred);
    ix.deferredBytes = 0;
    // In key order; entries with equal keys keep the order they came in,
    // as one Insert after the other would have put them.
    struct Sorted {
        Lead lead;
        const Entry* entry;
    };
    std::vector<Sorted> order;
    order.reserve(entries.size());
    for (const Entry& e : entries) order.push_back({LeadOf(ix, e.key), &e});
    // Different first lead numbers order two keys as their items do.
    const auto before = [&](const Sorted& a, const Sorted& b) {
        if (a.lead.first != b.lead.first) return a.lead.first < b.lead.first;
        return CompareKeys(ix, a.entry->key, b.entry->key, -1) < 0;
    };
    // New ids, say, come in order already.
    if (!std::is_sorted(order.begin(), order.end(), before)) std::stable_sort(order.begin(), order.end(), before);
    for (const Sorted& s : order)
        if (!Put(ix, s.entry->key, s.entry->pointer, s.lead)) return false;
    return true;
}

bool NDBTavrosk::BTree::Insert(BoundIndex& ix, const std::string& key, int64_t pointer) {
    // Deferred entries go in first, so arrival order among equal keys holds.
    if (!Settle(ix) || !KeyFits(ix, key)) return false;
    return Put(ix, key, pointer, LeadOf(ix, key));
}

bool NDBTavrosk::BTree::Put(BoundIndex& ix, const std::string& key, int64_t pointer, const Lead& lead) {
    Trim();
    // For a counting index, the pointer argument is a count added to the entry of an equal key.
    // Its number may grow, so the node's byte size is marked unknown.
    if (ix.stored.counting) {
        // An equal key counts one more row.
        Cursor c;
        if (!Seek(ix, key, -1, c)) return false;
        if (c.valid && CompareKeys(ix, c.Current().key, key, -1) == 0) {
            c.CurrentSlot().pointer += pointer;
            c.path.back().first->dirty = true;
            c.path.back().first->entryBytes = -1;
            return true;
        }
    }
    // An empty index gets a new leaf as its root, one level deep, and the directory is written to
    // record it.
    if (ix.stored.root == 0) {
        Node* leaf = NewNode();
        if (!leaf) return false;
        leaf->Insert(0, key, pointer, lead);
        ix.stored.root = leaf->offset;
        ix.stored.levels = 1;
        return table_.WriteDirectory();
    }
    // Down to the leaf: the last entry not above the key.
    std::vector<std::pair<Node*, int32_t>>& path = insertPath_;
    path.clear();
    Node* node = Root(ix);
    for (int32_t level = ix.stored.levels - 1; level >= 0; --level) {
        if (!node) return false;
        // Here ties go right (<= 0), so lo is the first entry above the key and a new key lands
        // behind every equal one: a leaf 3, 5, 5, 7 takes another 5 at position 3.
        size_t lo = 0, hi = node->Count();
        // Keys arriving in order go behind the last entry: one comparison.
        if (hi > 0 && CompareEntry(ix, *node, hi - 1, key, lead, -1) <= 0) lo = hi;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (CompareEntry(ix, *node, mid, key, lead, -1) <= 0) lo = mid + 1;
            else hi = mid;
        }
        if (level > 0) {
            if (node->Empty()) {
                table_.Report("Invalid index on ReadRow");
                return false;
            }
            // Inner levels take the entry before lo, which is the last one not above the key, or
            // the first entry when all are above.
            const size_t child = lo > 0 ? lo - 1 : 0;
            path.emplace_back(node, static_cast<int32_t>(child));
            node = Child(ix, node, child);
        } else {
            path.emplace_back(node, static_cast<int32_t>(lo));
        }
    }
    Node* leaf = path.back().first;
    leaf->Insert(static_cast<size_t>(path.back().second), key, pointer, lead);
    Account(leaf, static_cast<size_t>(path.back().second), 1);
    leaf->dirty = true;
    int32_t insertedAt = path.back().second;

    // Split what no longer fits one block, up to the root.
    for (int32_t depth = static_cast<int32_t>(path.size()) - 1; depth >= 0; --depth) {
        Node* node = path[static_cast<size_t>(depth)].first;
        // Splitting stops at the first level whose node still fits its payload.
        if (static_cast<int64_t>(NodeBytes(node)) <= kNodePayload) break;
        // An entry added at the end of the node (keys arriving in order)
        // leaves the largest prefix that fits in the node, so that such
        // nodes end up full; an entry added inside splits the node in half,
        // so that keys arriving in any order do not leave a trail of nodes_
        // with one entry each.
        const bool appended = insertedAt + 1 == static_cast<int32_t>(node->Count());
        int64_t total = 0;
        for (const Slot& e : node->slots) total += static_cast<int64_t>(e.length + NumberLength(e.pointer));
        size_t keep = 0;
        int64_t bytes = static_cast<int64_t>(NumberLength(static_cast<int64_t>(node->Count())));
        while (keep < node->Count()) {
            const Slot& e = node->slots[keep];
            const int64_t add = static_cast<int64_t>(e.length + NumberLength(e.pointer));
            // A prefix entry is kept while it fits. For an insert inside the node, it is kept only
            // while twice the prefix stays within total plus the entry. Ten 100-byte entries
            // (total 1000) with a one-byte count keep five, because the sixth makes 2 × 601 >
            // 1100.
            if (bytes + add > kNodePayload || (!appended && 2 * (bytes + add) > total + add)) break;
            bytes += add;
            ++keep;
        }
        // A node with fewer than two entries cannot be split.
        if (node->Count() < 2) {
            table_.Report("Attempt to write multiple Index records");
            return false;
        }
        // Both halves keep at least one entry.
        keep = std::clamp<size_t>(keep, 1, node->Count() - 1);
        Node* right = NewNode();
        if (!right) return false;
        node->MoveTail(keep, *right);
        node->entryBytes = right->entryBytes = -1;
        // The new node is linked into the level's sibling chain right after the old one, and the
        // node that followed is read so it can point back at it.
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
        // A split root gets a new root above it holding the first keys of both halves. The tree
        // grows by one level and the directory records it.
        if (depth == 0) {
            Node* root = NewNode();
            if (!root) return false;
            root->Insert(0, node->Key(0), node->offset, node->LeadAt(0));
            root->Insert(1, right->Key(0), right->offset, right->LeadAt(0));
            ix.stored.root = root->offset;
            ++ix.stored.levels;
            return table_.WriteDirectory();
        }
        auto& [parent, slot] = path[static_cast<size_t>(depth - 1)];
        // The parent takes the new node's first key right behind the entry of the split node, and
        // may need splitting in turn. insertedAt tells the next level whether that entry went to
        // the node's end.
        parent->Insert(static_cast<size_t>(slot + 1), right->Key(0), right->offset, right->LeadAt(0));
        Account(parent, static_cast<size_t>(slot + 1), 1);
        parent->dirty = true;
        insertedAt = slot + 1;
    }
    return true;
}

bool NDBTavrosk::BTree::Remove(BoundIndex& ix, const std::string& key, int64_t pointer, bool& found) {
    found = false;
    Cursor c;
    // Seek finds the first entry with the key, and equal entries are walked until one carries the
    // row's pointer. A counting index takes the first equal entry.
    if (!Seek(ix, key, -1, c)) return false;
    while (c.valid && CompareKeys(ix, c.Current().key, key, -1) == 0) {
        if (ix.stored.counting || c.Current().pointer == pointer) {
            found = true;
            break;
        }
        // When Advance returns false without failing, the index has ended; the loop then stops
        // because the cursor is invalid.
        if (!Advance(c) && c.failed) return false;
    }
    if (c.failed) return false;
    // A missing entry is not an error: found stays false.
    if (!found) return true;
    Node* leaf = c.path.back().first;
    // A counting entry loses one row and stays while its count is above zero.
    if (ix.stored.counting && --c.CurrentSlot().pointer > 0) {
        leaf->dirty = true;
        leaf->entryBytes = -1;
        return true;
    }
    // The size is accounted before Erase, while the slot still exists.
    Account(leaf, static_cast<size_t>(c.path.back().second), -1);
    leaf->Erase(static_cast<size_t>(c.path.back().second));
    leaf->dirty = true;
    // A leaf emptied by the removal leaves the tree.
    return leaf->Empty() ? DropEmpty(ix, c) : true;
}

// Walks up the cursor's path from the leaf, removing each empty node: it is unlinked from its
// siblings, its block is freed and its parent entry is erased, which may empty the parent in turn.
// The walk stops at the first node that still has entries.
bool NDBTavrosk::BTree::DropEmpty(BoundIndex& ix, Cursor& cursor) {
    bool directoryChanged = false;
    for (int32_t depth = static_cast<int32_t>(cursor.path.size()) - 1; depth >= 0; --depth) {
        Node* node = cursor.path[static_cast<size_t>(depth)].first;
        if (!node->Empty()) break;
        if (depth == 0) {
            // The index is empty.
            if (!DeleteNode(node)) return false;
            ix.stored.root = 0;
            ix.stored.levels = 0;
            return table_.WriteDirectory();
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
        Account(parent, static_cast<size_t>(slot), -1);
        parent->Erase(static_cast<size_t>(slot));
        parent->dirty = true;
    }
    // A root with a single child hands the root down.
    while (ix.stored.levels > 1) {
        // Each round removes a root holding one entry and makes its only child the root. It stops
        // at a root with several entries or at a leaf root.
        Node* root = ReadNode(ix, ix.stored.root);
        if (!root) return false;
        if (root->Count() != 1) break;
        const int64_t child = root->slots.front().pointer;
        if (!DeleteNode(root)) return false;
        ix.stored.root = child;
        --ix.stored.levels;
        directoryChanged = true;
    }
    // The directory is written only when the root moved.
    return directoryChanged ? table_.WriteDirectory() : true;
}

// Writes every changed node in the cache and carries on past a failure; returns false when any
// write failed.
bool NDBTavrosk::BTree::WriteDirty() {
    bool ok = true;
    for (auto& [offset, node] : nodes_)
        if (node->dirty && !WriteNode(node.get())) ok = false;
    return ok;
}
