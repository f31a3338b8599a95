#pragma once
// A walk along objects linked through their Next(), for range-for: the
// members of a list, the children or attributes of an XML node. The loop
// body may remove or delete the object it is on: the iterator has already
// read the next one.

template <class T>
class NChain {
public:
    explicit NChain(T* first) : first_(first) {}

    class Iterator {
    public:
        explicit Iterator(T* at) : at_(at), next_(at ? static_cast<T*>(at->Next()) : nullptr) {}
        T* operator*() const { return at_; }
        Iterator& operator++() {
            at_ = next_;
            next_ = at_ ? static_cast<T*>(at_->Next()) : nullptr;
            return *this;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }
        bool operator!=(const Iterator& other) const { return at_ != other.at_; }

    private:
        T* at_;
        T* next_;
    };
    Iterator begin() const { return Iterator(first_); }
    Iterator end() const { return Iterator(nullptr); }
    bool IsEmpty() const { return !first_; }

private:
    T* first_;
};
