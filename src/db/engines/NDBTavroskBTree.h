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

struct NDBTavrosk::BoundIndex {
    StoredIndex stored;
    NIndex* index = nullptr;
    bool appendId = false;  // the row's id follows the segments
    std::vector<bool> text; // per key item: a text (else a number)
    int32_t keyItems = 0;
    size_t cut = 0; // longest text kept in a key
};

class NDBTavrosk::BTree {
public:
    struct Entry {
        std::string key;     // encoded key items
        int64_t pointer = 0; // child node, data record, or count
    };
    struct Node {
        int64_t offset = 0;
        int64_t size = 0;
        int64_t next = 0;
        int64_t prev = 0;
        std::vector<Entry> entries;
        bool dirty = false;
        int64_t entryBytes = -1; // encoded size of the entries, -1 when not known
        uint64_t used = 0;       // when it was last asked for (the cache's clock)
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
        Entry* Current() {
            return valid ? &path.back().first->entries[static_cast<size_t>(path.back().second)] : nullptr;
        }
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

    // The node at offset, from the cache or read; null after a report.
    Node* ReadNode(const BoundIndex& ix, int64_t offset);
    // The first entry whose first `items` key items are not below key.
    // False after a report; cursor.valid false when there is none.
    bool Seek(BoundIndex& ix, std::string_view key, int32_t items, Cursor& cursor);
    // The next entry; false at the end (cursor.failed after a report).
    bool Advance(Cursor& cursor);
    // Adds an entry (a counting index counts an equal key once more).
    bool Insert(BoundIndex& ix, const std::string& key, int64_t pointer);
    // Removes the entry with key and pointer (a counting index counts it
    // once less); found tells whether there was one.
    bool Remove(BoundIndex& ix, const std::string& key, int64_t pointer, bool& found);

    // Writes the changed nodes into the index file.
    bool WriteDirty();
    // Forgets every node (changed ones included).
    void Clear() { nodes_.clear(); }

private:
    bool Step(Cursor& cursor);
    bool DropEmpty(BoundIndex& ix, Cursor& cursor);
    Node* NewNode();
    bool DeleteNode(Node* node);
    bool WriteNode(Node* node);
    size_t NodeBytes(const Node* node) const;
    // When the cache holds too many nodes, drops the half that was asked
    // for longest ago (written first when changed).
    void Trim();

    Table& table_;
    std::unordered_map<int64_t, std::unique_ptr<Node>> nodes_;
    uint64_t clock_ = 0;
    size_t walkTrimAt_ = 1024; // a walk drops the nodes beside its path beyond this many
};
