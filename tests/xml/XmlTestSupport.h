#pragma once
// Helpers shared by the xml tests.

#include "xml/NXmlDoc.h"

#include <string>

// A compact picture of a subtree, for comparing whole trees in one line:
//   element   name[attr=value,...]{children}   ("{}" left out when empty)
//   text      "bytes"        CDATA  C"bytes"      comment  !"bytes"
//   PI        ?name[...]     DOCTYPE D"bytes"     NOTATION N"bytes"  ENTITY E"bytes"
// Siblings are separated by spaces.
inline std::string Picture(const NXmlNode* node) {
    std::string out;
    auto quoted = [&](const char* mark) {
        out += mark;
        out += '"';
        out += std::string(node->Name().View());
        out += '"';
    };
    switch (node->Kind()) {
    case NXmlNode::kText: quoted(""); return out;
    case NXmlNode::kCData: quoted("C"); return out;
    case NXmlNode::kComment: quoted("!"); return out;
    case NXmlNode::kDoctype: quoted("D"); return out;
    case NXmlNode::kNotation: quoted("N"); return out;
    case NXmlNode::kEntity: quoted("E"); return out;
    case NXmlNode::kProcessing: out += '?'; break;
    default: break;
    }
    if (node->Kind() != NXmlNode::kDocument) out += std::string(node->Name().View());
    if (!node->Attributes().IsEmpty()) {
        out += '[';
        bool first = true;
        for (const NXmlAttrib* a : node->Attributes()) {
            if (!first) out += ',';
            first = false;
            out += std::string(a->Name().View()) + "=" + std::string(a->Value().View());
        }
        out += ']';
    }
    if (node->FirstChild()) {
        if (node->Kind() != NXmlNode::kDocument) out += '{';
        bool first = true;
        for (const NXmlNode* child : node->Children()) {
            if (!first) out += ' ';
            first = false;
            out += Picture(child);
        }
        if (node->Kind() != NXmlNode::kDocument) out += '}';
    }
    return out;
}

inline std::string Picture(const NXmlDoc& doc) { return Picture(doc.DocumentNode()); }

inline std::string Str(const NString& text) { return std::string(text.View()); }
