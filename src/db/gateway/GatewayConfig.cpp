#include "db/gateway/GatewayConfig.h"

#include "base/Format.h"
#include "db/NDB.h"
#include "db/Schema.h"
#include "db/engines/NDBTavrosk.h"
#include "io/NFile.h"
#include "xml/NXmlDoc.h"

#include <vector>

namespace {

// The directory of the file, ending in "/" (empty for a bare name).
NString DirectoryOf(const NString& path) {
    int cut = path.Length() - 1;
    while (cut >= 0 && path[cut] != '/') --cut;
    return cut >= 0 ? path.Left(cut + 1) : NString();
}

std::vector<NXmlNode*> DatabaseElements(NXmlDoc& doc) {
    std::vector<NXmlNode*> elements;
    NXmlNode* root = doc.Root();
    if (!root) return elements;
    for (NXmlNode* node = root->FirstChild(); node; node = node->NextSibling())
        if (node->Kind() == NXmlNode::kElement && node->Name() == "Database") elements.push_back(node);
    return elements;
}

NString Trimmed(NString text) {
    text.TrimLeftWhite();
    text.TrimRightWhite();
    return text;
}

} // namespace

bool LoadGatewayConfiguration(const NString& path, NXmlDoc& doc, NString* error) {
    const auto fail = [&](const NString& reason) {
        if (error) error->Append(reason);
        return false;
    };
    if (!FileExists(path)) return fail(Format("The configuration file %s does not exist", &path));
    const NString text = ReadFileText(path);
    if (text.IsBlank()) return fail(Format("The configuration file %s cannot be read or is empty", &path));
    NString parseError;
    if (!doc.Parse(text, &parseError) || !doc.Root())
        return fail(Format("The configuration file %s is not valid XML: %s", &path, &parseError));

    const NString base = DirectoryOf(path);
    std::vector<NString> schemas;
    for (NXmlNode* element : DatabaseElements(doc)) {
        const NString id = Trimmed(element->Attribute("id"));
        if (id.IsEmpty() || NDB::Find(id)) continue;
        NString schema = Trimmed(element->ChildText("Schema"));
        if (!schema.IsEmpty()) {
            if (!schema.StartsWith("/")) schema = base + schema;
            bool loaded = false;
            for (const NString& s : schemas) loaded = loaded || s.SameBytes(schema);
            if (loaded) continue;
            NString reason;
            if (!LoadSchemaFile(schema, &reason))
                return fail(Format("Database %s: the schema file %s cannot be used: %s", &id, &schema, &reason));
            schemas.push_back(schema);
            continue;
        }
        if (!(Trimmed(element->ChildText("Type")) == "Tavrosk")) continue;
        const NString directory = Trimmed(element->ChildText("Directory"));
        NString reason;
        if (!NDBTavrosk::RegisterFromFiles(directory, id, &reason)) {
            reason.ReplaceChar('\r', ' ');
            return fail(Format("Database %s cannot be registered from its files: %s", &id, &reason));
        }
    }

    for (NXmlNode* element : DatabaseElements(doc)) {
        const NString target = Trimmed(element->ChildText("AssignTo"));
        if (target.IsEmpty()) continue;
        NDB* from = NDB::Find(Trimmed(element->Attribute("id")));
        NDB* to = NDB::Find(target);
        if (!from || !to || from == to) continue;
        from->MoveTablesTo(to);
        NDB::Unregister(from);
    }
    return true;
}
