/*
 * Manages the document's node tree, whose nodes are allocated in pool_. Clear and DropTree replace
 * the tree wholesale: texts of the nodes listed in held_ are released, the pool is discarded, and
 * the document node is rebuilt, with root_, doctype_ and current_ reset. Parse picks JsonReader or
 * XmlParser by the first non-blank byte and clears the tree when either fails. Write turns the
 * tree into XML with an iterative walk and a Writer that checks, before each node, that the output
 * stays within kMaxWritten.
 */
#include "xml/NXmlDoc.h"

#include "base/Error.h"
#include "xml/JsonReader.h"
#include "xml/XmlParser.h"

#include <cstdint>

NXmlDoc::NXmlDoc(const NString& version, const NString& encoding) {
    // The pool records its owner before Clear allocates the first node in it.
    pool_.owner = this;
    Clear();
    // The declaration is added only when one of the strings is non-blank, and then both attributes
    // are added, even a blank one.
    if (!version.IsBlank() || !encoding.IsBlank()) {
        NXmlNode* declaration = documentNode_->Append(NXmlNode::kProcessing, NString("xml"));
        declaration->AddAttribute("version", version);
        declaration->AddAttribute("encoding", encoding);
    }
}

NXmlDoc::~NXmlDoc() { DropTree(); }

void NXmlDoc::DropTree() {
    // Texts are released before the pool goes. Emptying held_ means a second DropTree, such as the
    // destructor after a Clear, releases nothing twice.
    for (NXmlNode* node : held_) node->ReleaseTexts();
    held_.clear();
    documentNode_ = nullptr;
    pool_.Discard();
}

void NXmlDoc::Clear() {
    DropTree(); // the root and the DOCTYPE are among the document node's children
    documentNode_ = new (&pool_) NXmlNode(nullptr, NXmlNode::kDocument, NString("#document"));
    // Holding puts the document node among the nodes whose texts DropTree releases.
    documentNode_->Hold();
    // All three pointed into the discarded tree.
    root_ = nullptr;
    doctype_ = nullptr;
    current_ = nullptr;
}

void NXmlDoc::ReplaceRoot(NXmlNode* node) {
    // Callers append the new node first and then call this, so the old root is deleted and the new
    // one kept.
    delete root_;
    root_ = node;
}

NXmlNode* NXmlDoc::ReplaceDoctype(NString&& text) {
    delete doctype_;
    doctype_ = documentNode_->Append(NXmlNode::kDoctype, std::move(text));
    return doctype_;
}

NXmlNode* NXmlDoc::SetRoot(const NString& name, const NString& attrName, const NString& attrValue) {
    // The new root is appended after the existing top-level nodes, and only then is the old root
    // deleted.
    NXmlNode* root = documentNode_->Append(NXmlNode::kElement, NString(name));
    ReplaceRoot(root);
    if (!attrName.IsEmpty()) root->AddAttribute(attrName, attrValue);
    return root;
}

NXmlNode* NXmlDoc::Find(NXmlKey name) {
    NXmlNode* node = root_ ? root_->Child(name) : nullptr;
    // A missing root or child gives NXmlNode::Null() rather than a null pointer.
    return node ? node : NXmlNode::Null();
}

NXmlNode* NXmlDoc::FindWith(NXmlKey name, NXmlKey attrName, NXmlKey attrValue) {
    NXmlNode* node = root_ ? root_->ChildWith(name, attrName, attrValue) : nullptr;
    return node ? node : NXmlNode::Null();
}

bool NXmlDoc::Parse(const NString& source, NString* error) {
    const NString text(source); // keeps the bytes alive and unchanged while we read them
    Clear();
    const char* p = text.Text();
    const char* end = p + text.Length();
    // A UTF-8 byte-order mark (EF BB BF) is skipped before either reader sees the bytes.
    if (end - p >= 3 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
        static_cast<unsigned char>(p[2]) == 0xBF)
        p += 3;
    const char* first = p;
    while (first < end && (*first == ' ' || *first == '\t' || *first == '\n' || *first == '\r')) ++first;

    NString message;
    bool ok;
    // Only the first non-blank byte decides. JSON is handed the position of '{', while XML starts
    // at p, leading blanks included, and is given the remaining byte count.
    if (first < end && *first == '{') {
        JsonReader reader(*this);
        ok = reader.Read(first, end, message);
    } else {
        XmlParser parser(*this, static_cast<size_t>(end - p));
        ok = parser.Read(p, end, message);
    }
    if (!ok) {
        // A failed parse may leave partial nodes, so Clear leaves the document node alone. The
        // message is appended to *error, not assigned.
        Clear();
        if (error) error->Append(message);
    }
    return ok;
}

// --- writing --------------------------------------------------------------------------

namespace {

// The longest text an NString holds, with room for the last line's end.
constexpr int64_t kMaxWritten = INT32_MAX - 64;

// A text or CDATA first child keeps its element on one line.
bool IsTextKind(const NXmlNode* node) {
    return node->Kind() == NXmlNode::kText || node->Kind() == NXmlNode::kCData;
}

// Marks, at compile time, the five bytes that are written as entities. Every other byte is copied
// unchanged.
struct SpecialTable {
    bool at[256] = {};
    constexpr SpecialTable() {
        for (char c : {'"', '&', '\'', '<', '>'}) at[static_cast<unsigned char>(c)] = true;
    }
};
constexpr SpecialTable kSpecial;

inline bool Special(char c) { return kSpecial.at[static_cast<unsigned char>(c)]; }

class Writer {
public:
    explicit Writer(NString& out) : out_(out) {}

    // Writes everything that comes before node's children (or all of node
    // when it has none).
    void Open(const NXmlNode* node, int depth) {
        // An upper bound: each name or attribute byte may grow to six when escaped, plus fixed
        // markup and indentation. An element "a" at depth 3 with attribute x="1" gives
        // 3+32+6+4+12=57.
        int64_t most = depth + 32 + 6 * static_cast<int64_t>(node->Name().Length());
        for (const NXmlAttrib* attribute : node->Attributes())
            most += 4 + 6 * static_cast<int64_t>(attribute->Name().Length() + attribute->Value().Length());
        CheckRoom(most);
        switch (node->Kind()) {
        case NXmlNode::kElement:
            Indent(depth);
            out_.Append('<');
            Escaped(node->Name());
            Attributes(node);
            // Elements without children close themselves, so Close is never called for them.
            if (!node->FirstChild()) {
                out_.Append(" />\n", 4);
            } else {
                out_.Append('>');
                // A newline follows the start tag only when the first child is not text, so
                // <a>text</a> stays on one line.
                if (!IsTextKind(node->FirstChild())) out_.Append('\n');
            }
            break;
        case NXmlNode::kText:
            // Texts get no indentation and no newline of their own; the end tag follows them
            // directly.
            Escaped(node->Name());
            break;
        case NXmlNode::kCData:
            out_.Append("<![CDATA[", 9);
            // CDATA content is written without escaping.
            out_.Append(node->Name());
            out_.Append("]]>", 3);
            break;
        case NXmlNode::kProcessing:
            Indent(depth);
            out_.Append("<?", 2);
            Escaped(node->Name());
            Attributes(node);
            out_.Append("?>\n", 3);
            break;
        case NXmlNode::kComment: Declaration(depth, "<!--", node, "-->\n"); break;
        case NXmlNode::kDoctype: Declaration(depth, "<!DOCTYPE ", node, ">\n"); break;
        case NXmlNode::kNotation: Declaration(depth, "<!NOTATION ", node, ">\n"); break;
        case NXmlNode::kEntity: Declaration(depth, "<!ENTITY ", node, ">\n"); break;
        // Other kinds, the document node among them, write nothing.
        default: break;
        }
    }

    // Writes the end tag of an element whose children are written.
    void Close(const NXmlNode* node, int depth) {
        CheckRoom(depth + 8 + 6 * static_cast<int64_t>(node->Name().Length()));
        // Mirrors Open: after a text first child, the end tag follows on the same line without
        // indentation.
        if (!IsTextKind(node->FirstChild())) Indent(depth);
        out_.Append("</", 2);
        Escaped(node->Name());
        out_.Append(">\n", 2);
    }

private:
    // Appends text escaped exactly as NString::XmlEscape does, in one pass:
    // the runs between special bytes are copied as they are.
    void Escaped(const NString& text) {
        const char* run = text.Text();
        const char* const end = run + text.Length();
        for (const char* p = run; p < end; ++p) {
            if (!Special(*p)) continue;
            // Each run of ordinary bytes is appended in one call, so "a<b" appends "a", the entity
            // for '<', then "b".
            out_.Append(run, static_cast<int>(p - run));
            out_.Append(NString::XmlEntity(*p));
            run = p + 1;
        }
        out_.Append(run, static_cast<int>(end - run));
    }

    void Indent(int depth) {
        // Depth 1, the top-level nodes including the root, has no indentation, and each deeper
        // level adds one space.
        if (depth > 1) out_.AppendChars(depth - 1, ' ');
    }

    void Attributes(const NXmlNode* node) {
        for (const NXmlAttrib* attribute : node->Attributes()) {
            out_.Append(' ');
            Escaped(attribute->Name());
            out_.Append("=\"", 2);
            Escaped(attribute->Value());
            out_.Append('"');
        }
    }

    void Declaration(int depth, const char* open, const NXmlNode* node, const char* close) {
        Indent(depth);
        out_.Append(open);
        Escaped(node->Name());
        out_.Append(close);
    }

    // A document too large for one NString cannot be written: stop before
    // any length could overflow. `most` bounds the bytes about to be written
    // (escaping makes a byte at most six bytes).
    void CheckRoom(int64_t most) {
        // Write returns only the text, so a document that is too large ends in a fatal error
        // instead of a failure result.
        if (out_.Length() + most > kMaxWritten) FatalError("NXmlDoc::Write\rDocument too large to write");
    }

    NString& out_;
};

} // namespace

NString NXmlDoc::Write() const {
    NString out;
    Writer writer(out);
    // Depth-first walk along the parent and sibling links: no stack, no
    // recursion, whatever the depth of the tree.
    const NXmlNode* node = documentNode_->FirstChild();
    int depth = 1;
    while (node) {
        writer.Open(node, depth);
        // Children are written right after their parent's start tag, before any sibling of the
        // parent.
        if (node->FirstChild()) {
            node = node->FirstChild();
            ++depth;
            continue;
        }
        // Climbs while the node is a last child, closing each parent on the way. Reaching the
        // document node ends the walk, since it has no tag to close.
        while (node && !node->NextSibling()) {
            node = node->Parent();
            --depth;
            if (!node || node == documentNode_) return out;
            writer.Close(node, depth);
        }
        // Here node is non-null and has a next sibling, because the inner loop stopped on such a
        // node.
        if (node) node = node->NextSibling();
    }
    return out;
}
