#pragma once
// Shares the bytes of repeated names (element and attribute names, short
// texts) among the nodes built by one parse, so that a document with
// thousands of elements of a few names keeps a few name buffers instead of
// one per node.

#include "base/NString.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

class NameCache {
public:
    // slots: about the number of distinct names worth remembering (rounded
    // to a power of two between 64 and 4096).
    explicit NameCache(size_t slots) {
        mask_ = 63;
        while (mask_ + 1 < slots && mask_ < 4095) mask_ = mask_ * 2 + 1;
        slots_ = std::make_unique<NString[]>(mask_ + 1);
    }

    // An NString with those bytes, sharing an earlier one's buffer when the
    // same bytes were asked for recently.
    NString Get(std::string_view bytes) {
        const int n = static_cast<int>(bytes.size());
        if (n > kLongest) return NString(bytes.data(), n);
        NString& slot = slots_[Hash(bytes) & mask_];
        if (slot.Length() == n && std::memcmp(slot.Text(), bytes.data(), bytes.size()) == 0) {
            NString copy(slot);
            // A buffer shares with a limited number of handles; past that the
            // copy has its own, which the following copies then share.
            if (copy.ShareCount() == 1) slot = copy;
            return copy;
        }
        slot = NString(bytes.data(), n);
        return slot;
    }

private:
    // Mixes the length and the first and last eight bytes: cheap, and enough
    // to tell the names of a document apart.
    static size_t Hash(std::string_view bytes) {
        const size_t n = bytes.size();
        uint64_t head = 0, tail = 0;
        if (n >= 8) {
            std::memcpy(&head, bytes.data(), 8);
            std::memcpy(&tail, bytes.data() + n - 8, 8);
        } else {
            for (size_t i = 0; i < n; ++i) head = (head << 8) | static_cast<unsigned char>(bytes[i]);
        }
        const uint64_t mixed = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n;
        return static_cast<size_t>(mixed >> 40);
    }

    static constexpr int kLongest = 64; // longer names are not worth the hashing
    size_t mask_;
    std::unique_ptr<NString[]> slots_;
};
