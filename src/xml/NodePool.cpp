#include "xml/NodePool.h"

#include <cstdlib>
#include <mutex>
#include <new>

// Under AddressSanitizer the room of given-back objects and the unused rest
// of a block are poisoned, so that the sanitizer reports any use of a node
// after its deletion as it would for heap memory.
#if defined(__SANITIZE_ADDRESS__)
#define ZIL_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZIL_POOL_POISON 1
#endif
#endif
#ifdef ZIL_POOL_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace {

#ifdef ZIL_POOL_POISON
void Poison(void* p, size_t size) { __asan_poison_memory_region(p, size); }
void Unpoison(void* p, size_t size) { __asan_unpoison_memory_region(p, size); }
#else
void Poison(void*, size_t) {}
void Unpoison(void*, size_t) {}
#endif

// Blocks given back by pools, kept for the next pool: a client parses one
// answer after another, and reusing the memory of the last tree spares the
// next one the cost of fresh pages. At most kSpareBlocks (8 MB) are kept.
constexpr int kSpareBlocks = 128;
std::mutex spareLock;   // pools of different threads may share the spares
char* spare = nullptr;  // chain linked through the blocks' first bytes
int spareCount = 0;

char* TakeSpare() {
    std::lock_guard<std::mutex> hold(spareLock);
    char* block = spare;
    if (block) {
        spare = *reinterpret_cast<char**>(block);
        --spareCount;
    }
    return block;
}

bool KeepSpare(char* block) {
    std::lock_guard<std::mutex> hold(spareLock);
    if (spareCount >= kSpareBlocks) return false;
    *reinterpret_cast<char**>(block) = spare;
    spare = block;
    ++spareCount;
    return true;
}

} // namespace

void* NodePool::Allocate(NodePool* pool, size_t size) {
    const size_t slot = Slot(size);
    char* room;
    if (pool && slot <= kLargest) {
        room = static_cast<char*>(pool->Take(slot));
        ++pool->live_;
    } else {
        room = static_cast<char*>(std::malloc(slot));
        if (!room) throw std::bad_alloc();
        pool = nullptr;
    }
    *reinterpret_cast<NodePool**>(room) = pool;
    return room + kHeader;
}

void NodePool::Free(void* p, size_t size) {
    if (!p) return;
    char* room = static_cast<char*>(p) - kHeader;
    NodePool* pool = *reinterpret_cast<NodePool**>(room);
    if (!pool) {
        std::free(room);
        return;
    }
    const size_t slot = Slot(size);
    // The header now links the free slots; the object's room is poisoned.
    auto* free = reinterpret_cast<FreeSlot*>(room);
    free->next = pool->free_[slot / kLine];
    pool->free_[slot / kLine] = free;
    Poison(room + kHeader, slot - kHeader);
    --pool->live_;
}

void* NodePool::Take(size_t slot) {
    if (FreeSlot* free = free_[slot / kLine]) {
        free_[slot / kLine] = free->next;
        Unpoison(reinterpret_cast<char*>(free) + kHeader, slot - kHeader);
        return free;
    }
    if (static_cast<size_t>(end_ - next_) < slot) NewBlock();
    char* room = next_;
    next_ += slot;
    // Ask for the room a few nodes ahead, to be written soon: a parse writes
    // nodes faster than the memory gives fresh lines.
    if (end_ - next_ >= 512) __builtin_prefetch(next_ + 512, 1);
    Unpoison(room, slot);
    return room;
}

void NodePool::NewBlock() {
    char* block = TakeSpare();
    if (!block) {
        block = static_cast<char*>(std::aligned_alloc(kLine, kBlock));
        if (!block) throw std::bad_alloc();
    }
    *reinterpret_cast<char**>(block) = blocks_;
    blocks_ = block;
    next_ = block + kLine; // the first line holds the chain link
    end_ = block + kBlock;
    Poison(next_, kBlock - kLine);
}

void* NodePool::Bytes(size_t size) {
    if (size > kBlock / 4) {
        // A block of its own, chained through its first 16 bytes.
        constexpr size_t kLink = 16;
        char* block = static_cast<char*>(std::malloc(size + kLink));
        if (!block) throw std::bad_alloc();
        *reinterpret_cast<char**>(block) = large_;
        large_ = block;
        return block + kLink;
    }
    if (static_cast<size_t>(end_ - next_) < size) NewBlock();
    end_ -= size;
    Unpoison(end_, size);
    return end_;
}

void NodePool::ReleaseBlocks() {
    while (blocks_) {
        char* next = *reinterpret_cast<char**>(blocks_);
        Unpoison(blocks_, kBlock);
        if (!KeepSpare(blocks_)) std::free(blocks_);
        blocks_ = next;
    }
    while (large_) {
        char* next = *reinterpret_cast<char**>(large_);
        std::free(large_);
        large_ = next;
    }
    next_ = end_ = nullptr;
    for (FreeSlot*& free : free_) free = nullptr;
}
