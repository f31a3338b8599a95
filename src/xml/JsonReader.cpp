/*
 * Parses a restricted JSON dialect into the document's element tree in a single pass, byte by
 * byte, with a small state machine instead of recursion. An element named "root" stands for the
 * outermost object. Each nested object opens a child element, and each scalar member becomes an
 * element holding one text node, built when the following ',' or '}' ends it. The flags
 * collectingValue, inQuotes, quoted and afterClose carry state between bytes, and depth counts
 * open objects against NXmlDoc::kMaxDepth.
 */
#include "xml/JsonReader.h"

namespace {

inline bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

NString WithByte(const char* before, char byte, const char* after = "") {
    NString message(before);
    message.Append(byte);
    message.Append(after);
    return message;
}

} // namespace

bool JsonReader::Read(const char* p, const char* end, NString& error) {
    if (p == end || *p != '{') {
        error = "Document not starting with {";
        return false;
    }
    NXmlNode* const top = doc_.DocumentNode();
    // On a freshly cleared document root_ is null, so ReplaceRoot deletes nothing and simply
    // records the new element.
    NXmlNode* root = top->Append(NXmlNode::kElement, NString("root"));
    doc_.ReplaceRoot(root);
    NXmlNode* current = root;
    // The outer object counts as 1, and its matching '}' brings current back to the document node.
    int depth = 1;
    bool collectingValue = false; // else collecting a name
    bool inQuotes = false;
    bool quoted = false;          // the value had a quoted part
    bool afterClose = false;      // the last significant byte was "}"
    NString name, value;

    for (++p; p < end; ++p) {
        const char c = *p;
        // Inside quotes every byte goes into the name or the value, including blanks, ':', ',',
        // '{' and '}'.
        if (inQuotes) {
            // No escape character: only the double quote ends the quotes.
            if (c == '"') inQuotes = false;
            else (collectingValue ? value : name).Append(c);
            continue;
        }
        // Outside quotes blanks are dropped, so an unquoted 1 2 reads as "12".
        if (Blank(c)) continue;
        // Once the outer object is closed, any further non-blank byte is an error.
        if (current == top) {
            error = WithByte("Unexpected character received after }: ", c);
            return false;
        }
        // After a '}' only ',' or another '}' may follow. The ',' is consumed here because the
        // closed object left no member pending.
        if (afterClose) {
            afterClose = false;
            if (c == ',') continue;
            if (c != '}') {
                error = WithByte("Unexpected character received after }: ", c);
                return false;
            }
        }
        switch (c) {
        case '"':
            inQuotes = true;
            // Marks the value as quoted, so a quoted "null" stays the text null.
            if (collectingValue) quoted = true;
            break;
        case ':':
            // A second ':' before the member ends is refused.
            if (collectingValue) {
                error = "Received : when not requiring name";
                return false;
            }
            collectingValue = true;
            value.Clear();
            quoted = false;
            break;
        case '{':
            if (collectingValue && name.IsEmpty()) {
                error = "Node has no name";
                return false;
            }
            // This also refuses a '{' that follows no ':', and one that follows a value: after
            // "a":1 a '{' fails with "Received { not after node".
            if (!collectingValue || !value.IsBlank()) {
                error = "Received { not after node";
                return false;
            }
            if (++depth > NXmlDoc::kMaxDepth) {
                error = NString("Document nested deeper than ") + NString::FromInt(NXmlDoc::kMaxDepth) + " levels";
                return false;
            }
            // The name is moved into the new element, then cleared so it can be reused for the
            // next member.
            current = current->Append(NXmlNode::kElement, std::move(name));
            name.Clear();
            collectingValue = false;
            break;
        case ',':
        case '}':
            if (collectingValue) {
                if (name.IsEmpty()) {
                    error = "Text node has no name";
                    return false;
                }
                // Only an unquoted null is emptied.
                if (!quoted && value == "null") value.Clear();
                current->Append(NXmlNode::kElement, std::move(name))->Append(NXmlNode::kText, std::move(value));
                name.Clear();
                value.Clear();
                collectingValue = false;
                quoted = false;
            } else if (c != '}' || !name.IsEmpty()) {
                error = WithByte("Received ", c, " when not requiring data");
                return false;
            }
            if (c == '}') {
                current = current->Parent();
                --depth;
                afterClose = true;
            }
            break;
        default:
            if (!collectingValue) {
                error = WithByte("Unexpected character received: ", c);
                return false;
            }
            value.Append(c);
            break;
        }
    }
    // Input that ends inside quotes, or with objects still open, is refused.
    if (inQuotes || current != top) {
        error = "Not all nodes have been closed";
        return false;
    }
    if (!doc_.Root()) {
        error = "No root node";
        return false;
    }
    return true;
}
