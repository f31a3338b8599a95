#pragma once
// The XML reader behind NXmlDoc::Parse (internal to the xml library).
//
// Reads the text once, front to back, token by token (a tag from "<" to ">",
// or the text between tags), and builds the tree in the document. Keeps no
// stack: the open element is the current node and its parent link leads back.

#include "base/NString.h"
#include "xml/NameCache.h"
#include "xml/NXmlDoc.h"

#include <string>
#include <string_view>

class XmlParser {
public:
    // doc must be freshly cleared (document node only).
    // size: the length of the text to read, which sizes the name cache.
    XmlParser(NXmlDoc& doc, size_t size)
        : doc_(doc), pool_(&doc.pool_), current_(doc.DocumentNode()), names_(doc.pool_, size / 64) {}

    // Reads [p, end) (after any byte-order mark). On failure returns false
    // with the message in error; the tree is then incomplete and the caller
    // clears it.
    bool Read(const char* p, const char* end, NString& error);

private:
    // True when the pending text [a, b) is nothing to keep: empty, or
    // blanks between tags outside an element's own text (indentation, most
    // often), decided without copying.
    bool Indentation(const char* a, const char* b) const;
    // Ends the pending text [a, b) when it is not Indentation; closing tells
    // that a "</" follows.
    bool EndText(const char* a, const char* b, bool closing);
    // Each reads a token starting at q ("<") and returns the position after
    // it, or null after a failure.
    const char* Comment(const char* q, const char* end);
    const char* CData(const char* q, const char* end);
    const char* Tag(const char* q, const char* end);
    // written: the tag as it stands in the text; tag: the same with its
    // references decoded, which decides the kind of tag and is shown in
    // messages. Attribute lists are read from the written tag.
    bool Classify(std::string_view written, std::string_view tag);
    bool StartTag(std::string_view written, std::string_view tag);
    bool EndTag(std::string_view tag);
    bool Processing(std::string_view written, std::string_view tag);
    // Reads "name=value ..." as written into node's attributes, decoding each
    // name and value; false on a syntax error.
    bool ReadAttributes(NXmlNode* node, std::string_view list, bool lenient);
    // A name as written, decoded and shared through the name cache.
    NString Name(std::string_view written);
    bool Fail(const NString& message);

    NXmlDoc& doc_;
    NodePool* pool_;      // the document's
    NXmlNode* current_;   // the open element, or the document node
    int depth_ = 0;       // open elements
    bool inside_ = false; // the last tag opened an element or was a CDATA section
    bool references_ = true; // the token being read (text or tag) holds a "&"
    NString error_;
    NameCache names_;        // makes the tree's texts
    std::string decodedTag_; // a tag with its references decoded
    std::string decoded_;    // a name, value or text with its references decoded
};
