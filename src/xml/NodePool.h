#pragma once
// Memory for the nodes, attributes and texts of one document.
//
// A parse makes hundreds of thousands of small objects that live and die
// together; taking them from large blocks owned by the document, instead of
// one heap allocation each, makes building and deleting a tree several times
// faster. Each object carries its pool in the 8 bytes before it, so an object
// is given back through a plain `delete` from anywhere (a node deleting its
// attributes, a caller deleting a node). Given-back room is reused by later
// objects of the same size; the blocks are given up when the pool is
// destroyed or reset (a few megabytes of them are kept for the next pool).
//
// One thread uses a pool. Objects allocated without a pool (size classes
// beyond the pool's, plain operator new) carry a null pool and go to the
// heap. Under AddressSanitizer, room that is not in use is poisoned.

#include <cstddef>
#include <cstdint>

class NodePool {
public:
    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;
    ~NodePool() { ReleaseBlocks(); }

    // Room for size bytes from pool (null: from the heap).
    static void* Allocate(NodePool* pool, size_t size);
    // Gives back room that Allocate gave.
    static void Free(void* p, size_t size);
    // The pool an object from Allocate came from (null: from the heap).
    static NodePool* Of(const void* p) { return *reinterpret_cast<NodePool* const*>(static_cast<const char*>(p) - kHeader); }
    // Whatever its user says owns the pool (a document).
    void* owner = nullptr;
    // Room for size bytes (a multiple of 8) that is never given back on its
    // own: it goes with the pool's blocks (a document's parsed texts). Taken
    // from the end of a block, so that nodes keep their whole lines.
    void* Bytes(size_t size);

    // Objects allocated and not yet given back.
    int64_t Live() const { return live_; }
    // Returns all blocks to the heap; only when nothing is live (room from
    // Bytes does not count: without living nodes nothing refers to it).
    void Reset() {
        if (live_ == 0) ReleaseBlocks();
    }
    // Returns all blocks at once, whatever still lives in them: for an owner
    // that has released what its objects hold and never touches them again.
    void Discard() {
        live_ = 0;
        ReleaseBlocks();
    }

private:
    static constexpr size_t kHeader = 8;          // the owning pool before each object
    static constexpr size_t kLine = 64;           // slots are whole cache lines
    static constexpr size_t kBlock = 64 * 1024;   // bytes per block
    static constexpr size_t kLargest = 256;       // larger objects come from the heap
    static constexpr size_t kClasses = kLargest / kLine + 1;

    // Room for an object of size bytes and its header, in whole lines, so
    // that a node (120 bytes and the header) takes exactly two.
    static size_t Slot(size_t size) { return (size + kHeader + kLine - 1) & ~(kLine - 1); }

    struct FreeSlot {
        FreeSlot* next;
    };

    void* Take(size_t slot);
    // Makes a fresh block the one that rooms come from.
    void NewBlock();
    void ReleaseBlocks();

    FreeSlot* free_[kClasses] = {};  // given-back slots per size (in lines)
    char* blocks_ = nullptr;         // chain of blocks, linked through their first bytes
    char* large_ = nullptr;          // chain of blocks of one large Bytes room each
    char* next_ = nullptr;           // free room in the newest block
    char* end_ = nullptr;
    int64_t live_ = 0;
};
