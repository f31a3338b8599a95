#pragma once
// Growable arrays of heap-held values: NStringArray, NIntArray (int32),
// NInt64Array, NDateArray (day numbers) and NTimestampArray.
//
// Each element lives in its own heap block, so a reference returned by At
// stays valid while the array grows or other elements are deleted; it dies
// with its element (DeleteAt, Clear, destruction).
//
// New elements are copies of a default value: the one passed to Extend, else
// the array's own, else the type's empty value (the empty string, 0, today's
// date, the current time), taken when the element is made.
//
// Arrays grow by one element at a time through At: At(Count()) appends.
// The table of element pointers grows geometrically, so n appends cost O(n).
// Misuse leaves the array as it was and writes a record to the error log
// (LogError) titled "Negative Extend", "Can Only Extend Array By 1",
// "Negative Index On Delete" or "Index Out Of Range On Delete"; the program
// goes on at once.
//
// At(index) beyond Count() (or negative) has no element to give: after the
// report it returns the array's scratch value, reset to the type's empty value
// on each such call. Writing to it changes nothing in the array.

#include "base/Dates.h"
#include "base/NString.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace narray {
// Writes the misuse record: the title, CR and "HEREXXX".
void ReportMisuse(const char* title);
inline NString EmptyText() { return NString(); }
inline int32_t Zero32() { return 0; }
inline int64_t Zero64() { return 0; }
} // namespace narray

// Empty() gives the type's empty value.
template <class T, T (*Empty)()>
class NArrayOf {
public:
    // count elements, each a copy of the default (or of the empty value).
    explicit NArrayOf(int32_t count = 0, std::optional<T> defaultValue = std::nullopt)
        : default_(std::move(defaultValue)) {
        Extend(count);
    }
    // Deep copies; the copy has the same default.
    NArrayOf(const NArrayOf& other) : default_(other.default_) {
        items_.reserve(other.items_.size());
        for (const auto& item : other.items_) items_.push_back(std::make_unique<T>(*item));
    }
    NArrayOf& operator=(const NArrayOf& other) {
        if (this != &other) {
            NArrayOf copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    NArrayOf(NArrayOf&&) noexcept = default;
    NArrayOf& operator=(NArrayOf&&) noexcept = default;

    int32_t Count() const { return static_cast<int32_t>(items_.size()); }

    // Makes the array n elements long; new elements are copies of
    // defaultValue (else the array's default). With byOne the array may grow
    // by one element only. Nothing happens when n <= Count(). False after a
    // misuse report (n < 0, or byOne and n > Count() + 1).
    bool Extend(int32_t n, bool byOne = false, const std::optional<T>& defaultValue = std::nullopt) {
        if (n < 0) {
            narray::ReportMisuse("Negative Extend");
            return false;
        }
        if (byOne && n > Count() + 1) {
            narray::ReportMisuse("Can Only Extend Array By 1");
            return false;
        }
        if (n <= Count()) return true;
        while (Count() < n)
            items_.push_back(std::make_unique<T>(defaultValue ? *defaultValue : default_ ? *default_ : Empty()));
        return true;
    }

    // The element at index; At(Count()) appends one first. Beyond that (or a
    // negative index) the misuse is reported and the scratch value returned.
    T& At(int32_t index) {
        if (index < 0) {
            narray::ReportMisuse("Negative Extend");
            return Scratch();
        }
        if (index > Count()) {
            narray::ReportMisuse("Can Only Extend Array By 1");
            return Scratch();
        }
        if (index == Count()) Extend(index + 1, true);
        return *items_[static_cast<size_t>(index)];
    }
    T& operator[](int32_t index) { return At(index); }

    // Appends a copy of value.
    void Add(const T& value) { items_.push_back(std::make_unique<T>(value)); }

    // Deletes the element and closes the gap. False after a misuse report.
    bool DeleteAt(int32_t index) {
        if (index < 0) {
            narray::ReportMisuse("Negative Index On Delete");
            return false;
        }
        if (index >= Count()) {
            narray::ReportMisuse("Index Out Of Range On Delete");
            return false;
        }
        items_.erase(items_.begin() + index);
        return true;
    }

    // Deletes all elements.
    void Clear() { items_.clear(); }

    // Walks the elements in order.
    template <class Base, class V>
    class Iterator {
    public:
        explicit Iterator(Base at) : at_(at) {}
        V& operator*() const { return **at_; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }
        bool operator!=(const Iterator& other) const { return at_ != other.at_; }

    private:
        Base at_;
    };
    using Items = std::vector<std::unique_ptr<T>>;
    auto begin() { return Iterator<typename Items::iterator, T>(items_.begin()); }
    auto end() { return Iterator<typename Items::iterator, T>(items_.end()); }
    auto begin() const { return Iterator<typename Items::const_iterator, const T>(items_.begin()); }
    auto end() const { return Iterator<typename Items::const_iterator, const T>(items_.end()); }

private:
    T& Scratch() {
        if (scratch_) *scratch_ = Empty();
        else scratch_ = std::make_unique<T>(Empty());
        return *scratch_;
    }

    std::optional<T> default_;   // null: the type's empty value
    Items items_;                // one heap block per element
    std::unique_ptr<T> scratch_; // what At gives where no element exists
};

class NStringArray : public NArrayOf<NString, narray::EmptyText> {
public:
    using NArrayOf::NArrayOf;
    // All elements one after another, built in one allocation.
    NString Join() const;
};

using NIntArray = NArrayOf<int32_t, narray::Zero32>;
using NInt64Array = NArrayOf<int64_t, narray::Zero64>;
using NDateArray = NArrayOf<int32_t, Today>;
using NTimestampArray = NArrayOf<NTimestamp, Now>;
