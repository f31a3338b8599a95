#pragma once
// The B-trees of a native table's indexes: NDBTavrosk::BoundIndex, an index
// of the index directory bound to the table's own NIndex, and
// NDBTavrosk::BTree, the nodes of all of the table's indexes (decoded and
// cached by offset), the search from the root to a leaf and along the
// leaves, insertion with splits and removal with empty nodes leaving the
// tree. Nodes change in the cache and go to the index file when the table
// writes out (WriteDirty). Node layout and key order:
// docs/native-format.md.

#include "db/engines/NDBTavrosk.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class NIndex;

class NDBTavrosk::BTree {
public:
    // An entry kept apart from the tree (the check's lists of keys).
    struct Entry {
        std::string key;     // encoded key items
        int64_t pointer = 0; // child node, data record, or count
    };
    // An entry of a node as a cursor sees it; the key lies in the node and
    // holds until the node changes or leaves the cache.
    struct EntryView {
        std::string_view key;
        int64_t pointer = 0;
    };
    // Two numbers that order like a key's first and second item (LeadOf).
    struct Lead {
        int64_t first = 0;
        int64_t second = 0;
    };
    // Per entry of a node, in key order: where its key lies in the node's
    // keys, its pointer, and the second number of its key's lead (the
    // first numbers lie apart, Node::firsts).
    struct Slot {
        uint32_t at = 0;
        uint32_t length = 0;
        int64_t pointer = 0;
        int64_t second = 0;
    };
    // A decoded node. The keys of its entries lie back to back in one
    // string, in the order they came (a removed entry leaves its bytes
    // until the node is compacted), so that a node costs no allocation per
    // key and adding an entry moves slots, not keys.
    struct Node {
        int64_t offset = 0;
        int64_t size = 0;
        int64_t next = 0;
        int64_t prev = 0;
        std::string keys;
        std::vector<Slot> slots;
        // The first number of each entry's lead, in the same order: a search
        // compares these first, and eight of them share a cache line.
        std::vector<int64_t> firsts;
        size_t unused = 0; // bytes of keys no slot refers to
        bool dirty = false;
        int64_t entryBytes = -1; // encoded size of the entries, -1 when not known
        uint64_t used = 0;       // when it was last asked for (the cache's clock)
        // An inner node's children in the cache, per entry (null: not looked
        // up yet); good while no node has left the cache since childrenAt.
        std::vector<Node*> children;
        uint64_t childrenAt = 0;

        size_t Count() const { return slots.size(); }
        bool Empty() const { return slots.empty(); }
        std::string_view Key(size_t i) const { return {keys.data() + slots[i].at, slots[i].length}; }
        EntryView At(size_t i) const { return {Key(i), slots[i].pointer}; }
        Lead LeadAt(size_t i) const { return {firsts[i], slots[i].second}; }
        // Adds an entry before entry i (key may lie in this node); lead is
        // the key's LeadOf.
        void Insert(size_t i, std::string_view key, int64_t pointer, const Lead& lead);
        void Erase(size_t i);
        // Moves the entries from i on to the end of other.
        void MoveTail(size_t i, Node& other);
        // Drops the bytes of removed keys.
        void Compact();
    };
    // A position in an index: (node, entry) from the root to a leaf.
    struct Cursor {
        std::vector<std::pair<Node*, int32_t>> path;
        BoundIndex* index = nullptr;
        bool valid = false;
        bool failed = false;
        // Nodes reached by stepping, and the most a walk can reach: the
        // blocks of the index file (a damaged tree may link back).
        int64_t visits = 0;
        int64_t most = -1;
        // The entry at the cursor (only while valid).
        EntryView Current() const { return path.back().first->At(static_cast<size_t>(path.back().second)); }
        Slot& CurrentSlot() { return path.back().first->slots[static_cast<size_t>(path.back().second)]; }
    };

    // The nodes of table's index file. Reports go through the table, nodes
    // are allocated and freed in its index file, and a root that changes
    // rewrites its index directory.
    explicit BTree(Table& table) : table_(table) {}
    BTree(const BTree&) = delete;
    BTree& operator=(const BTree&) = delete;

    // Order of two encoded items of one key position (text: without case,
    // as if padded with spaces; else as signed numbers; null first).
    static int CompareItem(std::string_view a, std::string_view b, bool text);
    // Order of the first `items` items (all for -1) of two keys.
    static int CompareKeys(const BoundIndex& ix, std::string_view a, std::string_view b, int32_t items);
    // Numbers that order like the key's first two items, so that searches
    // decode keys only on a tie. An item's number is its value, or a
    // text's first 8 characters as CompareItem orders them, or the least
    // number for a missing or null item. Of two keys, the one with the
    // smaller first number comes first; equal first numbers tell nothing
    // for a text, while for a number other than the least they are equal
    // first items, and then the second numbers order the keys likewise.
    static Lead LeadOf(const BoundIndex& ix, std::string_view key);

    // The node at offset, from the cache or read; null after a report.
    Node* ReadNode(const BoundIndex& ix, int64_t offset);
    // The root of an index that has one, as ReadNode.
    Node* Root(BoundIndex& ix);
    // The child that entry i of an inner node points to, as ReadNode.
    Node* Child(const BoundIndex& ix, Node* node, size_t i);
    // The first entry whose first `items` key items are not below key.
    // False after a report; cursor.valid false when there is none.
    bool Seek(BoundIndex& ix, std::string_view key, int32_t items, Cursor& cursor);
    // The next entry; false at the end (cursor.failed after a report).
    bool Advance(Cursor& cursor);
    // Adds an entry (a counting index counts an equal key once more).
    bool Insert(BoundIndex& ix, const std::string& key, int64_t pointer);
    // Adds a new row's entry to an index that does not count: kept aside
    // and put in with the others in key order when the index is next used
    // (Settle), so that a locked table taking rows in any key order finds
    // the nodes it needs in memory. The tree then holds the same entries in
    // the same order as with Insert.
    bool Defer(BoundIndex& ix, const std::string& key, int64_t pointer);
    // Puts the entries kept aside into the tree. Every search and change
    // of the index does this first; the table does it before it writes or
    // looks at its index file otherwise.
    bool Settle(BoundIndex& ix);
    // Removes the entry with key and pointer (a counting index counts it
    // once less); found tells whether there was one.
    bool Remove(BoundIndex& ix, const std::string& key, int64_t pointer, bool& found);

    // Writes the changed nodes into the index file.
    bool WriteDirty();
    // Forgets every node (changed ones included).
    void Clear() {
        nodes_.clear();
        ++forgotten_;
    }

private:
    // Order of entry i of node against key (whose LeadOf is lead) over
    // `items` items.
    static int CompareEntry(const BoundIndex& ix, const Node& node, size_t i, std::string_view key, const Lead& lead,
                            int32_t items);
    bool Step(Cursor& cursor);
    bool DropEmpty(BoundIndex& ix, Cursor& cursor);
    // Whether key is short enough for a node; reported when not.
    bool KeyFits(const BoundIndex& ix, const std::string& key);
    // Insert without settling first, for a key whose LeadOf is lead.
    bool Put(BoundIndex& ix, const std::string& key, int64_t pointer, const Lead& lead);
    Node* NewNode();
    bool DeleteNode(Node* node);
    bool WriteNode(Node* node);
    size_t NodeBytes(const Node* node) const;
    // When the cache holds too many nodes, drops the half that was asked
    // for longest ago (written first when changed).
    void Trim();
    using Nodes = std::unordered_map<int64_t, std::unique_ptr<Node>>;
    // Takes a node out of the cache; the remembered roots and children
    // notice (forgotten_).
    Nodes::iterator Drop(Nodes::iterator it);

    Table& table_;
    Nodes nodes_;
    uint64_t clock_ = 0;
    uint64_t forgotten_ = 1; // counts the times nodes left the cache
    std::vector<std::pair<Node*, int32_t>> insertPath_; // Insert's path, kept for its room
    size_t walkTrimAt_ = 1024; // a walk drops the nodes beside its path beyond this many
};

struct NDBTavrosk::BoundIndex {
    StoredIndex stored;
    NIndex* index = nullptr;
    bool appendId = false;  // the row's id follows the segments
    std::vector<bool> text; // per key item: a text (else a number)
    int32_t keyItems = 0;
    size_t cut = 0; // longest text kept in a key
    // The root in the tree's cache, good while nothing left the cache
    // since rootAt and it is still the root (BTree::Root).
    BTree::Node* rootNode = nullptr;
    uint64_t rootAt = 0;
    // New rows' entries not in the tree yet, in the order they came
    // (BTree::Defer), and the room they take.
    std::vector<BTree::Entry> deferred;
    size_t deferredBytes = 0;
};
