/*
 * Builds and tears down XML tree nodes in their document's pool, and looks up children and
 * attributes by name. A node's children form a list in which the first child's previous is the
 * last child, so appending and LastChild take constant time. Two pieces of state are shared. One
 * is the parent's SearchState (stop position, element ordinal, name, end flag), which Child and
 * NextChild(n) set, NextChild(-1) continues from, and the destructor and DeleteChildren keep
 * pointing at living nodes. The other is the document's held_ list of nodes holding owned texts,
 * indexed by each node's held_.
 */
#include "xml/NXmlNode.h"

#include "base/Error.h"
#include "xml/NXmlDoc.h"

namespace {

bool SameName(const NString& a, std::string_view b) { return NString::CompareNoCase(a.View(), b) == 0; }

bool IsTextKind(const NXmlNode* node) {
    return node->Kind() == NXmlNode::kText || node->Kind() == NXmlNode::kCData;
}

} // namespace

NXmlNode::NXmlNode(NullTag) : kind_(kElement) {}

// The null node is a static object, not from Allocate, so it has no pool header before it; the
// guard keeps NodePool::Of from reading memory in front of it.
NodePool* NXmlNode::Pool() const { return IsNull() ? nullptr : NodePool::Of(this); }

NXmlDoc* NXmlNode::Document() const { return IsNull() ? nullptr : static_cast<NXmlDoc*>(NodePool::Of(this)->owner); }

NXmlNode* NXmlNode::Append(uint8_t kind, NString&& name) { return AppendIn(Pool(), kind, std::move(name)); }

NXmlNode* NXmlNode::Null() {
    static NXmlNode null{NullTag{}};
    return &null;
}

NXmlNode::~NXmlNode() {
    DeleteChildren();
    // Swap-remove keeps the list dense in constant time: with held_ = [A, B, C], removing A moves
    // C into place 0, sets C's held_ to 0 and pops, giving [C, B].
    if (held_ >= 0) {
        // Off the list of holders: the last one takes its place.
        std::vector<NXmlNode*>& held = Document()->held_;
        NXmlNode* last = held.back();
        held[static_cast<size_t>(held_)] = last;
        last->held_ = held_;
        held.pop_back();
    }
    // The document node and the null node have no parent and are nothing
    // else of the document's.
    if (!parent_) return;
    // The document's root, DOCTYPE and current pointers are cleared so none of them is left
    // pointing at freed room.
    NXmlDoc* const document = Document();
    if (document->root_ == this) document->root_ = nullptr;
    if (document->doctype_ == this) document->doctype_ = nullptr;
    if (document->current_ == this) document->current_ = nullptr;
    NXmlNode* const parent = parent_;
    const bool first = parent->first_ == this;
    // Keep the parent's remembered search position on a living node: the
    // next search goes on after the node before this one.
    if (Extras* extras = parent->extras_.get()) {
        SearchState& search = extras->search;
        // Null means "before the first child", so a following NextChild(-1) starts again at
        // FirstChild.
        if (search.at == this) search.at = first ? nullptr : previous_;
        // Removing an element shifts the ordinals of the elements after it, so the remembered
        // ordinal is no longer known.
        if (kind_ == kElement) search.ordinal = -1;
    }
    // Out of the parent's children (the first child's previous is the last).
    if (first) {
        parent->first_ = next_;
        if (next_) next_->previous_ = previous_;
    } else {
        previous_->next_ = next_;
        if (next_) next_->previous_ = previous_;
        else parent->first_->previous_ = previous_;
    }
}

NXmlNode::Extras::~Extras() {
    // The next link is read before the delete, because the attribute's room goes back to the pool.
    for (NXmlAttrib* attribute = firstAttribute; attribute;) {
        NXmlAttrib* const next = attribute->next_;
        delete attribute;
        attribute = next;
    }
}

void NXmlNode::DeleteChildren() {
    if (!first_) return;
    // Every child goes, so the remembered position and end flag would otherwise refer to freed
    // nodes.
    if (extras_) {
        extras_->search.at = nullptr;
        extras_->search.ordinal = -1;
        extras_->search.end = false;
    }
    // Deletes leaves only, in document order: down the first children to a
    // leaf, delete it, go on with its next sibling, or with its parent once
    // that has lost all its children. No recursion and no list of pending
    // nodes, and memory goes back in about the order it was taken.
    NXmlNode* node = first_;
    while (node) {
        while (NXmlNode* first = node->first_) node = first;
        NXmlNode* const parent = node->parent_;
        NXmlNode* const next = node->next_;
        // The node has no children by now, so its own destructor's DeleteChildren returns at once,
        // and nothing recurses.
        delete node; // the first child of its parent, which it leaves
        // When the deleted node was its parent's last child, the parent has no children left, so
        // the inner loop stops at the parent itself and deletes it next; the walk ends on reaching
        // this node.
        node = next ? next : parent != this ? parent : nullptr;
    }
}

void NXmlNode::Hold() {
    NXmlDoc* document = Document();
    // The early return on held_ >= 0 keeps a node on the list only once; the null node has no
    // document and is never held.
    if (held_ >= 0 || !document) return;
    held_ = static_cast<int32_t>(document->held_.size());
    document->held_.push_back(this);
}

void NXmlNode::ReleaseTexts() {
    name_ = NString();
    if (!extras_) return;
    for (NXmlAttrib* attribute = extras_->firstAttribute; attribute; attribute = attribute->next_) {
        attribute->name_ = NString();
        attribute->value_ = NString();
    }
    extras_->search.name = NString();
}

NChain<const NXmlAttrib> NXmlNode::Attributes() const {
    return NChain<const NXmlAttrib>(extras_ ? extras_->firstAttribute : nullptr);
}

int32_t NXmlNode::ChildCount() const {
    int32_t count = 0;
    for (const NXmlNode* node = first_; node; node = node->next_) ++count;
    return count;
}

// --- building ---------------------------------------------------------------------

NXmlNode* NXmlNode::AddNode(int kind, const NString& name, const NString& attrName, const NString& attrValue,
                            uint8_t marker) {
    if (!CanHaveChildren() || IsNull())
        FatalError("NXmlNode::AddNode\rAttempt to add node to a node that cannot have children");
    // Only kinds 1 through 8 are accepted; a second document node (kind 0) is refused.
    if (kind < kElement || kind > kEntity) FatalError(NString("NXmlNode::AddNode\rInvalid node kind ") + NString::FromInt(kind));
    NXmlDoc* const document = Document();
    NXmlNode* node;
    if (kind == kDoctype && kind_ == kDocument) {
        node = document->ReplaceDoctype(NString(name));
    } else {
        node = Append(static_cast<uint8_t>(kind), NString(name));
        // Only the first element added to the document node becomes the root; later ones are
        // appended, and the root is unchanged.
        if (kind == kElement && kind_ == kDocument && !document->root_) document->root_ = node;
    }
    node->marker_ = marker;
    if (!attrName.IsEmpty()) node->AddAttribute(attrName, attrValue);
    document->current_ = node;
    return node;
}

NXmlNode* NXmlNode::AddText(const NString& text) { return AddNode(kText, text); }

void NXmlNode::SetName(const NString& name) {
    if (IsNull()) return;
    name_ = name;
    // Texts a parse keeps in the pool are not held; only an owned text puts the node on the
    // holders list.
    if (Owned(name_)) Hold();
}

const NXmlAttrib* NXmlNode::AddAttribute(const NString& name, const NString& value) {
    if (IsNull()) FatalError("NXmlNode::AddAttribute\rAttempt to add an attribute to the null node");
    AppendAttribute(NString(name), NString(value));
    // AppendAttribute has just made the extras through More, so lastAttribute is the new
    // attribute.
    return extras_->lastAttribute;
}

void NXmlNode::AppendAttribute(NString&& name, NString&& value) {
    if (Owned(name) || Owned(value)) Hold();
    auto* attribute = new (Pool()) NXmlAttrib(std::move(name), std::move(value));
    Extras& extras = More();
    if (extras.lastAttribute) extras.lastAttribute->next_ = attribute;
    else extras.firstAttribute = attribute;
    extras.lastAttribute = attribute;
}

// --- look-ups ---------------------------------------------------------------------

NXmlNode* NXmlNode::Search(NXmlNode* from, int32_t ordinal, std::string_view name, bool anyName) {
    SearchState& search = State();
    // Non-elements are skipped without counting; an ordinal is advanced only when it is known.
    // From ordinal 0 over [text, a, b] looking for "b", a raises it to 1 and b is stored at
    // ordinal 1.
    for (NXmlNode* node = from; node; node = node->NextSibling()) {
        if (node->kind_ != kElement) continue;
        if (anyName || SameName(node->name_, name)) {
            search.at = node;
            search.ordinal = ordinal;
            search.end = false;
            return node;
        }
        if (ordinal >= 0) ++ordinal;
    }
    // Setting end makes the next NextChild(-1) return null at once instead of scanning the
    // children again.
    search.at = nullptr;
    search.ordinal = -1;
    search.end = true;
    return nullptr;
}

NXmlNode* NXmlNode::Child(NXmlKey name) {
    if (IsNull()) return nullptr;
    SearchState& search = State();
    search.name.Clear(); // a buffer of its own is kept for the next name
    search.name.Append(name.View());
    // The remembered name may be an owned text, so the node holding it goes on the holders list.
    if (Owned(search.name)) Hold();
    return Search(FirstChild(), 0, name.View(), false);
}

NXmlNode* NXmlNode::ChildOrNull(NXmlKey name) {
    NXmlNode* node = Child(name);
    return node ? node : Null();
}

NXmlNode* NXmlNode::NextChild(int32_t n) {
    if (IsNull()) return nullptr;
    SearchState& search = State();
    if (n >= 0) {
        search.name.Clear();
        // Go on from the remembered position when it lies before the wanted
        // child, so a walk NextChild(0), NextChild(1), ... stays linear.
        NXmlNode* from = FirstChild();
        int32_t ordinal = 0;
        // The walk resumes only from a position at or before n. After NextChild(2), NextChild(3)
        // starts at that element with ordinal 2, steps past it to 3, and returns the next element.
        if (search.at && search.ordinal >= 0 && search.ordinal <= n) {
            from = search.at;
            ordinal = search.ordinal;
        }
        for (NXmlNode* node = from; node; node = node->NextSibling()) {
            if (node->kind_ != kElement) continue;
            if (ordinal == n) {
                search.at = node;
                search.ordinal = n;
                search.end = false;
                return node;
            }
            ++ordinal;
        }
        search.at = nullptr;
        search.ordinal = -1;
        search.end = true;
        return nullptr;
    }
    // The end stays set until Child or NextChild(n >= 0) starts a new search.
    if (search.end) return nullptr;
    NXmlNode* from = search.at ? search.at->NextSibling() : FirstChild();
    int32_t ordinal = -1;
    // From an element at ordinal k the next sibling counts as k + 1; a non-element position left
    // by a deletion adds nothing; with no position the count starts at 0 from the first child.
    if (search.ordinal >= 0 && search.at) ordinal = search.ordinal + (search.at->kind_ == kElement ? 1 : 0);
    else if (!search.at) ordinal = 0;
    return Search(from, ordinal, search.name.View(), search.name.IsEmpty());
}

NXmlNode* NXmlNode::ChildWith(NXmlKey name, NXmlKey attrName, NXmlKey attrValue) {
    // ChildWith neither reads nor changes the search state.
    for (NXmlNode* node = FirstChild(); node; node = node->NextSibling()) {
        if (node->kind_ != kElement || !SameName(node->name_, name.View())) continue;
        const NXmlAttrib* attribute = node->FindAttribute(attrName);
        if (attribute && SameName(attribute->value_, attrValue.View())) return node;
    }
    return nullptr;
}

NString NXmlNode::Text() const {
    const NXmlNode* only = nullptr;
    int count = 0;
    for (const NXmlNode* node = FirstChild(); node; node = node->NextSibling())
        if (IsTextKind(node)) {
            only = node;
            ++count;
        }
    if (count == 0) return NString();
    // A single text child is returned as it is, without building a new text.
    if (count == 1) return only->name_; // shares the bytes, but for a parsed text of the pool's
    // Several text and CDATA children are joined in order, skipping others: text "a", a comment,
    // CDATA "b" give "ab".
    NString text;
    for (const NXmlNode* node = FirstChild(); node; node = node->NextSibling())
        if (IsTextKind(node)) text.Append(node->name_);
    return text;
}

NString NXmlNode::ChildText(NXmlKey name) {
    const NXmlNode* node = Child(name);
    return node ? node->Text() : NString();
}

void NXmlNode::SetText(const NString& text) {
    bool given = false;
    for (NXmlNode* node = FirstChild(); node; node = node->NextSibling()) {
        if (!IsTextKind(node)) continue;
        if (given) {
            // Extra text children are emptied rather than deleted, so the child list and any
            // remembered search position stay valid.
            node->name_.Clear();
        } else {
            node->name_ = text;
            if (Owned(node->name_)) node->Hold();
            given = true;
        }
    }
    if (!given) AddText(text);
}

const NXmlAttrib* NXmlNode::FindAttribute(NXmlKey name) const {
    if (!extras_) return nullptr;
    for (const NXmlAttrib* attribute = extras_->firstAttribute; attribute; attribute = attribute->next_)
        if (SameName(attribute->name_, name.View())) return attribute;
    return nullptr;
}

NString NXmlNode::Attribute(NXmlKey name) const {
    const NXmlAttrib* attribute = FindAttribute(name);
    // A missing attribute and one with an empty value both give an empty text; FindAttribute tells
    // them apart.
    return attribute ? attribute->value_ : NString();
}

// With the pool's 8-byte header a node fills one 64-byte line.
static_assert(sizeof(NXmlNode) <= 56, "a node outgrew its cache line");
