#pragma once
// NObject, the root of the framework's classes, and NList, the intrusive list
// that holds them.
//
// Every NObject can belong to at most one NList at a time; the links live in
// the object, so appending and removing never allocate. Deleting an object
// takes it out of its list.
//
// Each object carries a 64-bit identity: the high 32 bits come from its
// address, the low 32 bits from a process-wide serial number counted per
// construction (wrapping from 0xFFFFFFFF to 1, never 0). A holder that keeps
// a pointer keeps the identity beside it and asks IsSame(identity) before
// using the pointer again: an object built later in the same memory has
// another identity. Destruction sets the identity to 0.
//
// One thread uses objects, lists and the serial number.

#include "base/NChain.h"

#include <cstdint>

class NList;

class NObject {
public:
    NObject();
    // A copy is a new object: its own identity and no list.
    NObject(const NObject& other);
    // Assignment keeps this object's identity and list membership.
    NObject& operator=(const NObject& other);
    virtual ~NObject();

    uint64_t Identity() const { return identity_; }
    bool IsSame(uint64_t identity) const { return identity_ == identity; }

    // The list that holds this object and its neighbours there (null when none).
    NList* List() const { return list_; }
    NObject* Next() const { return next_; }
    NObject* Previous() const { return previous_; }

private:
    friend class NList;

    NList* list_ = nullptr;
    NObject* next_ = nullptr;
    NObject* previous_ = nullptr;
    uint64_t identity_;
};

// An intrusive doubly linked list of NObjects with a cursor: the last
// position accessed, which makes At(i) O(1) at the cursor and next to it, so
// a walk At(0), At(1), ... is linear overall.
class NList {
public:
    // owns: Clear (and so destruction) deletes the members.
    explicit NList(bool owns = true) : owns_(owns) {}
    NList(const NList&) = delete;
    NList& operator=(const NList&) = delete;
    // Clears the list.
    ~NList();

    // Links the object at the tail and moves the cursor to it. An object that
    // already belongs to a list (this one included) is a fatal error. Null is
    // ignored.
    void Append(NObject* object);
    // Unlinks the object without deleting it. When it was the cursor, the
    // cursor moves to the next object, or to the previous one at the end.
    // Objects of other lists and null are ignored.
    void Remove(NObject* object);
    // The object at the 0-based index, or null outside 0 .. Count()-1. Moves
    // the cursor there.
    NObject* At(int32_t index);
    // Unlinks every member, deleting them when the list owns them.
    void Clear();

    int32_t Count() const { return count_; }
    bool Owns() const { return owns_; }
    NObject* Head() const { return head_; }
    NObject* Tail() const { return tail_; }

private:
    bool owns_;
    NObject* head_ = nullptr;
    NObject* tail_ = nullptr;
    int32_t count_ = 0;
    int32_t cursorIndex_ = -1; // -1 with cursor_ null when unknown
    NObject* cursor_ = nullptr;
};

// Typed view of an NList whose members are all T (T derives from NObject).
// Range-for walks from head to tail (see NChain).
template <class T>
class NListOf : public NList {
public:
    explicit NListOf(bool owns = true) : NList(owns) {}

    void Append(T* object) { NList::Append(object); }
    T* At(int32_t index) { return static_cast<T*>(NList::At(index)); }
    T* Head() const { return static_cast<T*>(NList::Head()); }
    T* Tail() const { return static_cast<T*>(NList::Tail()); }
    static T* Next(const T* object) { return static_cast<T*>(object->Next()); }

    using Iterator = typename NChain<T>::Iterator;
    Iterator begin() const { return Iterator(Head()); }
    Iterator end() const { return Iterator(nullptr); }
};
