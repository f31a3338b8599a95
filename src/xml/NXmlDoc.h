#pragma once
// NXmlDoc: an XML document tree, its parser and its writer.
//
// The document owns one document node (kind 0) whose children are the
// document's top-level nodes: the XML declaration, comments, the DOCTYPE and
// at most one root element.
//
// Parse reads XML, or JSON when the first non-blank byte (after an optional
// UTF-8 byte-order mark) is "{"; the JSON dialect maps objects to elements and
// scalar members to elements holding one text. Write gives XML only.
//
// Every walk over the tree (parse, write, delete) works without recursion.
// Parse refuses documents nested deeper than kMaxDepth elements (or objects).

#include "base/NObject.h"
#include "base/NString.h"
#include "xml/NXmlNode.h"
#include "xml/NodePool.h"

#include <vector>

class NXmlDoc : public NObject {
public:
    static constexpr int kMaxDepth = 1000;

    // An empty document. When version or encoding is not blank it starts with
    // the declaration <?xml version="..." encoding="..."?>.
    explicit NXmlDoc(const NString& version = NString(), const NString& encoding = NString());
    NXmlDoc(const NXmlDoc&) = delete;
    NXmlDoc& operator=(const NXmlDoc&) = delete;
    ~NXmlDoc() override;

    // Replaces the tree by the parse of text. On failure returns false,
    // leaves the document node alone in the tree and appends the message to
    // *error when error is given.
    bool Parse(const NString& text, NString* error = nullptr);
    // The document as XML text: one node per line (an element holding a text
    // stays on one line), each line ended by LF, indented by one space per
    // level below the root; names, attribute values and texts escaped.
    NString Write() const;
    // Deletes the tree and the DOCTYPE and starts a new document node.
    void Clear();
    // Replaces the root element (and its subtree) by a new element and
    // returns it; a non-empty attrName gives it its first attribute.
    NXmlNode* SetRoot(const NString& name, const NString& attrName = NString(), const NString& attrValue = NString());
    // Child(name) of the root, or the null node.
    NXmlNode* Find(NXmlKey name);
    // ChildWith(name, attrName, attrValue) of the root, or the null node.
    NXmlNode* FindWith(NXmlKey name, NXmlKey attrName, NXmlKey attrValue);

    NXmlNode* DocumentNode() const { return documentNode_; }
    // The root element, or null.
    NXmlNode* Root() const { return root_; }
    // The DOCTYPE node, or null.
    NXmlNode* Doctype() const { return doctype_; }
    // The node the last AddNode/AddText on this document's nodes created.
    NXmlNode* Current() const { return current_; }

private:
    friend class NXmlNode;
    friend class XmlParser;
    friend class JsonReader;

    // Makes node (a new element, already the last child of the document
    // node) the root, deleting the old root.
    void ReplaceRoot(NXmlNode* node);
    // Adds a DOCTYPE with that text under the document node, deleting the old.
    NXmlNode* ReplaceDoctype(NString&& text);
    // Gives up the whole tree with the pool's blocks: the texts of the nodes
    // that hold texts of their own are released, the nodes are not destroyed
    // one by one (no unlinking, no search positions to keep, no memory given
    // back slot by slot).
    void DropTree();

    NodePool pool_;                    // memory of all nodes below and their parsed texts; outlives them
    std::vector<NXmlNode*> held_;      // the nodes that hold texts of their own (see NXmlNode::Hold)
    NXmlNode* documentNode_ = nullptr; // owned
    NXmlNode* root_ = nullptr;
    NXmlNode* doctype_ = nullptr;
    NXmlNode* current_ = nullptr;
};
