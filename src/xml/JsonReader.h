#pragma once
// The JSON reader behind NXmlDoc::Parse (internal to the xml library).
//
// A small dialect: objects and scalar members only, no arrays, no string
// escapes. The outermost object becomes the root element "root"; a member
// holding an object becomes an element with the object's members as its
// children; a scalar member becomes an element with one text child. An
// unquoted value "null" (any case) gives an empty text; unquoted values lose
// their blanks.

#include "base/NString.h"
#include "xml/NXmlDoc.h"

class JsonReader {
public:
    // doc must be freshly cleared (document node only).
    explicit JsonReader(NXmlDoc& doc) : doc_(doc) {}

    // Reads [p, end), p at the first non-blank byte. On failure returns false
    // with the message in error; the caller clears the tree.
    bool Read(const char* p, const char* end, NString& error);

private:
    NXmlDoc& doc_;
};
