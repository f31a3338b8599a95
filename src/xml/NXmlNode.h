#pragma once
// NXmlNode: one node of an XML tree (element, text, CDATA, comment, ...).
//
// A node lives in its parent's list of children, which owns it: deleting a
// node deletes its subtree and its attributes, and takes it out of its
// parent. Deletion walks the subtree without recursion, so a tree of any
// depth can be destroyed.
//
// Look-ups by name compare case-insensitively and ignore trailing blanks.
// They never fail: a missing node gives null (Child) or the shared null node
// (ChildOrNull, NXmlDoc::Find), on which every further look-up finds nothing,
// so a chain of look-ups with a missing link ends in an empty text.

#include "base/NChain.h"
#include "base/NString.h"
#include "xml/NXmlAttrib.h"
#include "xml/NodePool.h"

#include <cstdint>
#include <memory>
#include <string_view>

class NXmlDoc;

// A name argument of the look-ups: a C text, an NString or a view, read in
// place without making a copy.
class NXmlKey {
public:
    NXmlKey(const char* text) : view_(text ? text : "") {}
    NXmlKey(const NString& text) : view_(text.View()) {}
    NXmlKey(std::string_view text) : view_(text) {}
    std::string_view View() const { return view_; }

private:
    std::string_view view_;
};

// A node takes one cache line of its document's pool (with the pool's
// header): a parse writes hundreds of thousands of them.
class NXmlNode {
public:
    // Node kinds.
    enum : uint8_t {
        kDocument = 0,   // the invisible top of a tree, name "#document"
        kElement = 1,
        kText = 2,       // name holds the text
        kCData = 3,      // name holds the section's bytes
        kDoctype = 4,    // name holds the declaration after "<!DOCTYPE "
        kProcessing = 5, // processing instruction, e.g. the XML declaration
        kComment = 6,    // name holds the comment's text
        kNotation = 7,   // name holds the declaration after "<!NOTATION "
        kEntity = 8,     // name holds the declaration after "<!ENTITY "
    };

    NXmlNode(const NXmlNode&) = delete;
    NXmlNode& operator=(const NXmlNode&) = delete;
    ~NXmlNode();

    // The one shared node without children or attributes that stands for
    // "not found". Adding anything to it is a fatal error.
    static NXmlNode* Null();
    bool IsNull() const { return this == Null(); }

    // The element's or instruction's name; for other kinds the node's text.
    const NString& Name() const { return name_; }
    void SetName(const NString& name);
    uint8_t Kind() const { return kind_; }
    // A flag byte for the caller's own use; the tree never reads it.
    uint8_t Marker() const { return marker_; }
    void SetMarker(uint8_t marker) {
        if (!IsNull()) marker_ = marker;
    }
    // The document the node belongs to (null for the null node).
    NXmlDoc* Document() const;
    NXmlNode* Parent() const { return parent_; }
    bool CanHaveChildren() const { return kind_ == kDocument || kind_ == kElement; }

    // Children and attributes in document order (empty when none).
    NChain<NXmlNode> Children() const { return NChain<NXmlNode>(first_); }
    NChain<const NXmlAttrib> Attributes() const;
    // Counts the children.
    int32_t ChildCount() const;
    NXmlNode* FirstChild() const { return first_; }
    NXmlNode* LastChild() const { return first_ ? first_->previous_ : nullptr; }
    NXmlNode* NextSibling() const { return next_; }
    NXmlNode* Next() const { return next_; }

    // --- building -------------------------------------------------------------
    // Appends a child of the given kind (1..8) and returns it; a non-empty
    // attrName gives the new node its first attribute. An element added to the
    // document node becomes the root when there is none; a DOCTYPE added there
    // replaces the document's DOCTYPE. Adding to a node that cannot have
    // children (or to the null node) is a fatal error.
    NXmlNode* AddNode(int kind, const NString& name, const NString& attrName = NString(),
                      const NString& attrValue = NString(), uint8_t marker = 0);
    // Appends a text child.
    NXmlNode* AddText(const NString& text);
    // Appends an attribute; duplicates are kept and look-ups find the first.
    const NXmlAttrib* AddAttribute(const NString& name, const NString& value);

    // --- look-ups ---------------------------------------------------------------
    // The first element child with that name, or null. Remembers where it
    // stopped and the name, for NextChild(-1).
    NXmlNode* Child(NXmlKey name);
    // Child, or the null node instead of null.
    NXmlNode* ChildOrNull(NXmlKey name);
    // n = -1: the next element child after the remembered position that has
    // the remembered name (any element when no name is remembered); before any
    // search it starts at the first child. n >= 0: the n-th element child
    // (0-based); forgets the name. Null when there is none.
    NXmlNode* NextChild(int32_t n = -1);
    // The first element child with that name whose attribute attrName equals
    // attrValue (case-insensitive), or null. Leaves the remembered position.
    NXmlNode* ChildWith(NXmlKey name, NXmlKey attrName, NXmlKey attrValue);
    // The node's text and CDATA children, one after another.
    NString Text() const;
    // Text() of Child(name); empty when there is none.
    NString ChildText(NXmlKey name);
    // Gives the first text or CDATA child the text and empties the other ones;
    // appends a text child when there is none.
    void SetText(const NString& text);
    // The value of the first attribute with that name; empty when absent.
    NString Attribute(NXmlKey name) const;
    // The first attribute with that name, or null.
    const NXmlAttrib* FindAttribute(NXmlKey name) const;

    // Nodes live in their document's pool (see NodePool): `delete node` gives
    // the room back there.
    static void operator delete(void* p, size_t size) { NodePool::Free(p, size); }

private:
    friend class NXmlDoc;
    friend class XmlParser;
    friend class JsonReader;

    NXmlNode(NXmlNode* parent, uint8_t kind, NString&& name) : name_(std::move(name)), parent_(parent), kind_(kind) {}
    struct NullTag {};
    explicit NXmlNode(NullTag);

    static void* operator new(size_t size, NodePool* pool) { return NodePool::Allocate(pool, size); }
    static void operator delete(void* p, NodePool*) { NodePool::Free(p, sizeof(NXmlNode)); }

    // Parts of a node made on first use, in the document's pool too.
    struct PoolDelete {
        template <class T>
        void operator()(T* part) const {
            part->~T();
            NodePool::Free(part, sizeof(T));
        }
    };
    template <class T>
    using Part = std::unique_ptr<T, PoolDelete>;
    template <class T>
    static void Make(Part<T>& part, NodePool* pool) {
        part.reset(new (NodePool::Allocate(pool, sizeof(T))) T());
    }
    NodePool* Pool() const;

    // Where the last name search among the children stopped.
    struct SearchState {
        NXmlNode* at = nullptr; // that child; null: before the first
        NString name;           // the name searched; empty: any element
        int32_t ordinal = -1;   // element ordinal of `at`, -1 unknown
        bool end = false;       // the search ran off the end
    };
    // What only some nodes need: attributes, and the state of searches.
    struct Extras {
        Extras() = default;
        Extras(const Extras&) = delete;
        Extras& operator=(const Extras&) = delete;
        ~Extras();
        NXmlAttrib* firstAttribute = nullptr;
        NXmlAttrib* lastAttribute = nullptr;
        SearchState search;
    };
    Extras& More() {
        if (!extras_) Make(extras_, Pool());
        return *extras_;
    }
    SearchState& State() { return More().search; }

    // Appends a new child without any of AddNode's checks; pool is the
    // document's.
    NXmlNode* Append(uint8_t kind, NString&& name);
    NXmlNode* AppendIn(NodePool* pool, uint8_t kind, NString&& name) {
        auto* node = new (pool) NXmlNode(this, kind, std::move(name));
        // The first child's previous is the last child.
        if (NXmlNode* first = first_) {
            NXmlNode* last = first->previous_;
            last->next_ = node;
            node->previous_ = last;
            first->previous_ = node;
        } else {
            first_ = node;
            node->previous_ = node;
        }
        if (Owned(node->name_)) node->Hold();
        return node;
    }
    void AppendAttribute(NString&& name, NString&& value);
    // Deletes every child (and their subtrees) without recursion.
    void DeleteChildren();

    // A document gives up the texts its parse made (kept texts, see NString)
    // with its pool, without visiting the nodes. Nodes that hold other texts,
    // from the building calls or a JSON document, are on the document's list
    // of holders, whose texts it releases one by one.
    static bool Owned(const NString& text) { return text.ShareCount() > 0 && !text.IsKept(); }
    // Puts the node on its document's list of holders (once).
    void Hold();
    // Releases the texts the node holds (name, attributes, search name) and
    // nothing else: for a tree given up as a whole with its pool.
    void ReleaseTexts();
    // Finds the first element child from `from` on whose name matches (any
    // element when anyName), counting element ordinals from `ordinal` (-1:
    // unknown); records where it stopped.
    NXmlNode* Search(NXmlNode* from, int32_t ordinal, std::string_view name, bool anyName);

    NString name_;
    NXmlNode* parent_ = nullptr;   // null for the document node
    NXmlNode* first_ = nullptr;    // the first child; the children are deleted without recursion
    NXmlNode* next_ = nullptr;     // the next sibling
    NXmlNode* previous_ = nullptr; // the previous sibling; the first child's is the last child
    Part<Extras> extras_;          // made on first use
    int32_t held_ = -1;            // place on the document's list of holders; -1: not there
    uint8_t kind_ = kElement;
    uint8_t marker_ = 0;
};
