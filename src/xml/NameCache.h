#pragma once
// The texts a parse puts in its tree: kept texts (see NString) in the
// document's pool. Element and attribute names share their bytes among the
// nodes, so that a document with thousands of elements of a few names keeps
// a few name buffers instead of one per node. Texts and values are not
// looked up: numbers and identifiers would push the names out.

#include "base/NString.h"
#include "xml/NodePool.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

class NameCache {
public:
    // slots: about the number of distinct names worth remembering (rounded
    // to a power of two between 64 and 1024).
    NameCache(NodePool& pool, size_t slots) : pool_(pool) {
        mask_ = 63;
        while (mask_ + 1 < slots && mask_ < 1023) mask_ = mask_ * 2 + 1;
        slots_ = std::make_unique<NString[]>(mask_ + 1);
    }

    // A kept text of those bytes, with references decoded when unescape is
    // set. A large text (a file's contents, say) is an ordinary heap text
    // instead, which copies taken from the tree share.
    NString Keep(std::string_view bytes, bool unescape = false) {
        if (bytes.size() > kLargeText) {
            NString text(bytes);
            if (unescape) text.XmlUnescape();
            return text;
        }
        return NString::Keep(pool_.Bytes(NString::KeptRoom(static_cast<int>(bytes.size()))), bytes, unescape);
    }

    // A kept text of those bytes, sharing an earlier one's when the same
    // bytes were asked for recently.
    NString Get(std::string_view bytes) {
        if (bytes.size() > kLongest) return Keep(bytes);
        NString& slot = slots_[Hash(bytes) & mask_];
        if (!Same(slot.View(), bytes)) slot = Keep(bytes);
        return slot.Alias();
    }

    // a == b, without a call for the short texts that names are.
    static bool Same(std::string_view a, std::string_view b) {
        const size_t n = a.size();
        if (n != b.size()) return false;
        if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
        if (n >= 8) return Load(a.data()) == Load(b.data()) && Load(a.data() + n - 8) == Load(b.data() + n - 8);
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

private:
    static uint64_t Load(const char* p) {
        uint64_t value;
        std::memcpy(&value, p, 8);
        return value;
    }

    // Mixes the length and the first and last eight (or four) bytes: cheap,
    // and enough to tell the names of a document apart.
    static size_t Hash(std::string_view bytes) {
        const size_t n = bytes.size();
        uint64_t head = 0, tail = 0;
        if (n >= 8) {
            std::memcpy(&head, bytes.data(), 8);
            std::memcpy(&tail, bytes.data() + n - 8, 8);
        } else if (n >= 4) {
            uint32_t first, last;
            std::memcpy(&first, bytes.data(), 4);
            std::memcpy(&last, bytes.data() + n - 4, 4);
            head = (static_cast<uint64_t>(first) << 32) | last;
        } else {
            for (size_t i = 0; i < n; ++i) head = (head << 8) | static_cast<unsigned char>(bytes[i]);
        }
        const uint64_t mixed = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n;
        return static_cast<size_t>(mixed >> 40);
    }

    static constexpr size_t kLongest = 64;          // longer names are not worth the hashing
    static constexpr size_t kLargeText = 16 * 1024; // longer texts are heap texts
    NodePool& pool_;
    size_t mask_;
    std::unique_ptr<NString[]> slots_;
};
