#include "base/NObject.h"

#include "base/Error.h"

#include <cstdint>

namespace {

uint32_t serial = 0; // last serial handed out

uint64_t NewIdentity(const void* address) {
    if (++serial == 0) serial = 1;
    const uint32_t high = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    return (static_cast<uint64_t>(high) << 32) | serial;
}

} // namespace

// --- NObject ------------------------------------------------------------------

NObject::NObject() : identity_(NewIdentity(this)) {}

NObject::NObject(const NObject&) : identity_(NewIdentity(this)) {}

NObject& NObject::operator=(const NObject&) { return *this; }

NObject::~NObject() {
    if (list_) list_->Remove(this);
    identity_ = 0;
}

// --- NList --------------------------------------------------------------------

NList::~NList() { Clear(); }

void NList::Append(NObject* object) {
    if (!object) return;
    if (object->list_) FatalError("Attempt to add an object to a list\rthat already belongs to a list");
    object->list_ = this;
    object->previous_ = tail_;
    object->next_ = nullptr;
    if (tail_) tail_->next_ = object;
    else head_ = object;
    tail_ = object;
    cursor_ = object;
    cursorIndex_ = count_++;
}

void NList::Remove(NObject* object) {
    if (!object || object->list_ != this) return;
    if (object == cursor_) {
        if (object->next_) {
            cursor_ = object->next_; // takes the removed object's index
        } else {
            cursor_ = object->previous_;
            cursorIndex_ = cursor_ ? cursorIndex_ - 1 : -1;
        }
    } else if (cursor_) {
        // The cursor's index shifts when an object before it goes. The head is
        // always before it and the tail after it; anywhere else it is unknown.
        if (object == head_) --cursorIndex_;
        else if (object != tail_) {
            cursor_ = nullptr;
            cursorIndex_ = -1;
        }
    }
    if (object->previous_) object->previous_->next_ = object->next_;
    else head_ = object->next_;
    if (object->next_) object->next_->previous_ = object->previous_;
    else tail_ = object->previous_;
    object->list_ = nullptr;
    object->next_ = nullptr;
    object->previous_ = nullptr;
    --count_;
}

NObject* NList::At(int32_t index) {
    if (index < 0 || index >= count_) return nullptr;
    // Start from whichever known position is nearest: head, tail or cursor.
    NObject* at = head_;
    int32_t atIndex = 0;
    int32_t distance = index;
    if (count_ - 1 - index < distance) {
        at = tail_;
        atIndex = count_ - 1;
        distance = count_ - 1 - index;
    }
    if (cursor_) {
        const int32_t fromCursor = index > cursorIndex_ ? index - cursorIndex_ : cursorIndex_ - index;
        if (fromCursor < distance) {
            at = cursor_;
            atIndex = cursorIndex_;
        }
    }
    while (atIndex < index) {
        at = at->next_;
        ++atIndex;
    }
    while (atIndex > index) {
        at = at->previous_;
        --atIndex;
    }
    cursor_ = at;
    cursorIndex_ = index;
    return at;
}

void NList::Clear() {
    // One member at a time from the head: a member's destructor may delete
    // other members, which then leave the list on their own.
    while (NObject* object = head_) {
        Remove(object);
        if (owns_) delete object;
    }
    cursor_ = nullptr;
    cursorIndex_ = -1;
}
