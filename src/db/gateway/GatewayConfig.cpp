/*
 * Loads the gateway's configuration file and the databases it declares, and checks MySQL databases
 * against their declared tables. LoadGatewayConfiguration parses the XML, sets the default lock
 * wait and validates the limits. It then registers each Database element from a schema file or
 * from Tavrosk files. Only after all are registered does it move the tables of elements with
 * AssignTo into their target. CheckMySqlDatabases connects to each selected MySQL database, checks
 * every stored table and reports each finding through the caller's callback.
 */
#include "db/gateway/GatewayConfig.h"

#include "base/Format.h"
#include "db/NDB.h"
#include "db/NTable.h"
#include "db/Schema.h"
#include "db/engines/NDBMySql.h"
#include "db/engines/NDBTavrosk.h"
#include "io/NFile.h"
#include "xml/NXmlDoc.h"

#include <vector>

namespace {

// The directory of the file, ending in "/" (empty for a bare name).
NString DirectoryOf(const NString& path) {
    // Scans back to the last "/": "conf/gw.xml" gives "conf/", and a bare "gw.xml" gives an empty
    // text.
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

// Seconds, with at most four decimals, as 0.1 ms units; -1 when the text is
// not such a number or too large.
int32_t WaitUnits(const NString& text) {
    // Only digits and at most one dot are allowed; signs, blanks and exponents give -1.
    int dots = 0, digits = 0, decimals = 0;
    for (char c : text.View()) {
        if (c == '.') ++dots;
        else if (c >= '0' && c <= '9') ++(dots ? decimals : digits);
        else return -1;
    }
    // Five digits before the dot and four after it cap the result at 99999.9999 seconds, 999999999
    // units, well inside int32_t; 1.5 seconds is 15000 units.
    if (dots > 1 || digits + decimals == 0 || decimals > 4 || digits > 5) return -1;
    return static_cast<int32_t>(ToInt64(text, 4));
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

    // Set before any engine exists: every native engine starts with it.
    NString wait = Trimmed(doc.Root()->ChildText("LockWait"));
    // No LockWait element means kGatewayLockWait; a present but malformed one fails the load
    // instead of falling back.
    const int32_t lockWait = wait.IsEmpty() ? kGatewayLockWait : WaitUnits(wait);
    if (lockWait < 0)
        return fail(Format("The configuration file %s: LockWait must be a number of seconds, not %s", &path, &wait));
    NDBTavrosk::SetDefaultLockWait(lockWait);

    // The limits are read only so that bad values fail the load; this function keeps none of them.
    GatewayLimits limits;
    NString why;
    if (!ReadGatewayLimits(doc, limits, &why)) return fail(Format("The configuration file %s: %s", &path, &why));

    const NString base = DirectoryOf(path);
    std::vector<NString> schemas;
    for (NXmlNode* element : DatabaseElements(doc)) {
        const NString id = Trimmed(element->Attribute("id"));
        // Elements without an id and ids already registered are skipped, so the first element with
        // a given id wins.
        if (id.IsEmpty() || NDB::Find(id)) continue;
        NString schema = Trimmed(element->ChildText("Schema"));
        if (!schema.IsEmpty()) {
            // Relative schema paths are taken from the configuration file's directory, and each
            // distinct path is loaded only once.
            if (!schema.StartsWith("/")) schema = base + schema;
            bool loaded = false;
            for (const NString& s : schemas) loaded = loaded || s.SameBytes(schema);
            if (loaded) continue;
            NString reason;
            if (!LoadSchemaFile(schema, &reason))
                return fail(Format("Database %s: the schema file %s cannot be used: %s", &id, &schema, &reason));
            schemas.push_back(schema);
            // An element with a Schema is done. Type is only looked at when there is no Schema,
            // and types other than Tavrosk register nothing here.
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

    // A second pass, so an AssignTo target declared after its source is already registered.
    for (NXmlNode* element : DatabaseElements(doc)) {
        const NString target = Trimmed(element->ChildText("AssignTo"));
        if (target.IsEmpty()) continue;
        NDB* from = NDB::Find(Trimmed(element->Attribute("id")));
        NDB* to = NDB::Find(target);
        // A missing source or target, or an element assigned to itself, is skipped; otherwise the
        // source's tables move and the source is unregistered.
        if (!from || !to || from == to) continue;
        from->MoveTablesTo(to);
        NDB::Unregister(from);
    }
    return true;
}

bool ReadGatewayLimits(NXmlDoc& doc, GatewayLimits& limits, NString* error) {
    NXmlNode* root = doc.Root();
    if (!root) return true;
    const NString most = Trimmed(root->ChildText("MaxConnections"));
    if (!most.IsEmpty()) {
        // At most five digits and at least 1, so 1 to 99999.
        if (!most.IsDigits() || most.Length() > 5 || ToInt(most) < 1) {
            if (error) error->Append(Format("MaxConnections must be a number from 1, not %s", &most));
            return false;
        }
        limits.maxConnections = ToInt(most);
    }
    const NString grace = Trimmed(root->ChildText("StopGrace"));
    if (!grace.IsEmpty()) {
        limits.stopGrace = WaitUnits(grace);
        if (limits.stopGrace < 0) {
            if (error) error->Append(Format("StopGrace must be a number of seconds, not %s", &grace));
            return false;
        }
    }
    const NString protocol = Trimmed(root->ChildText("Protocol"));
    if (!protocol.IsEmpty()) {
        if (!(protocol == "4.0") && !(protocol == "4.1")) {
            if (error) error->Append(Format("Protocol must be 4.0 or 4.1, not %s", &protocol));
            return false;
        }
        limits.only40 = protocol == "4.0";
    }
    const NString check = Trimmed(root->ChildText("CheckTables"));
    if (!check.IsEmpty()) {
        if (!(check == "yes") && !(check == "no")) {
            if (error) error->Append(Format("CheckTables must be yes or no, not %s", &check));
            return false;
        }
        limits.checkTables = check == "yes";
    }
    return true;
}

bool CheckMySqlDatabases(NXmlDoc& doc, const std::vector<NString>& names,
                         const std::function<void(const NString&)>& say) {
    bool ok = true;
    for (NXmlNode* element : DatabaseElements(doc)) {
        const NString id = Trimmed(element->Attribute("id"));
        if (!(Trimmed(element->ChildText("Type")) == "MySQL")) continue;
        // An empty names list selects every MySQL element; otherwise only the listed ids.
        bool named = names.empty();
        for (const NString& name : names) named = named || name == id;
        if (!named) continue;
        NDB* db = NDB::Find(id);
        if (!db) {
            say(Format("%s: no tables declared (a MySQL database needs its Schema)", &id));
            ok = false;
            continue;
        }
        // Creating what is missing, the database included.
        if (!db->ConnectAs(id, doc, true, true, true)) {
            NString why = db->LastMessage();
            why.ReplaceChar('\r', ' ');
            say(Format("%s: cannot be reached: %s", &id, &why));
            ok = false;
            continue;
        }
        auto* engine = static_cast<NDBMySql*>(db->Engine());
        for (int32_t i = 0; i < db->TableCount(); ++i) {
            NTable* table = db->TableAt(i);
            if (table->Flags() & NTable::kNoStorage) continue;
            const bool checked = engine->CheckTable(table, 0);
            // The check's changes are taken after every table, whether it failed or not, and
            // reported before its verdict.
            const std::vector<NString> changes = engine->TakeChanges();
            for (const NString& change : changes) say(Format("%s.%s: %s", &id, &table->Name(), &change));
            if (!checked) {
                NString why = db->LastMessage();
                why.ReplaceChar('\r', ' ');
                say(Format("%s.%s: the check failed: %s", &id, &table->Name(), &why));
                ok = false;
            } else if (changes.empty()) {
                say(Format("%s.%s: ok", &id, &table->Name()));
            }
        }
        db->Disconnect();
    }
    // False when any selected database could not be found, reached or checked; the loop still goes
    // through all of them.
    return ok;
}
