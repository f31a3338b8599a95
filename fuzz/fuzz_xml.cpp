// Fuzz target: NXmlDoc::Parse on any bytes (XML, and JSON when the text
// starts with "{"), then the look-ups and the writer on what it built.
#include "xml/NXmlDoc.h"

#include <cstddef>
#include <cstdint>

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFF0u) return 0;
    const NString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    NXmlDoc doc("1.0", "UTF-8");
    NString error;
    if (!doc.Parse(text, &error)) {
        // A failure says why and leaves the document node alone.
        Check(!error.IsEmpty());
        Check(doc.DocumentNode()->ChildCount() == 0 && !doc.Root() && !doc.Doctype());
        Check(doc.Write().IsEmpty());
        return 0;
    }
    Check(error.IsEmpty());
    Check(doc.Root() != nullptr && doc.Root()->Parent() == doc.DocumentNode());

    // Walk the root's children through the look-ups the client uses.
    NXmlNode* root = doc.Root();
    for (int32_t i = 0; NXmlNode* child = root->NextChild(i); ++i) {
        (void)child->Text();
        (void)child->Attribute("id");
        (void)child->ChildOrNull("sText")->ChildText("x");
        if (NXmlNode* again = root->Child(child->Name())) (void)root->ChildWith(again->Name(), "id", again->Attribute("id"));
    }
    int32_t elements = 0;
    for (NXmlNode* child = root->NextChild(0); child; child = root->NextChild(-1)) ++elements;
    Check(elements <= root->ChildCount());
    (void)doc.Find("a")->ChildOrNull("b")->Attribute("c");

    // What was read can be written, and the writing read again.
    const NString written = doc.Write();
    Check(!written.IsEmpty());
    NXmlDoc reread;
    (void)reread.Parse(written);
    return 0;
}
