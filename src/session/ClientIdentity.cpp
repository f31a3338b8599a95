// The client identity: the start-up document that tells the server who and
// where the client is, and the stored settings behind it.
#include "session/NApp.h"

#include "base/CommandLine.h"
#include "base/ProcessFlags.h"
#include "session/SettingsStore.h"
#include "xml/NXmlDoc.h"

namespace {

void AddValue(NXmlNode* parent, const char* element, const NString& value) {
    NXmlNode* node = parent->AddNode(NXmlNode::kElement, element);
    if (!value.IsEmpty()) node->AddText(value);
}

// The section element with one child per stored value; nothing when the
// settings file cannot be opened.
void AddSection(NXmlNode* root, const char* section, const NString& file) {
    SettingValues values;
    if (!ReadSettings(file, values)) return;
    NXmlNode* node = root->AddNode(NXmlNode::kElement, section);
    for (const auto& [valueName, value] : values) AddValue(node, valueName.Text(), value);
}

} // namespace

void NApp::SetIdentity(const NString& newAppKey, const NString& newName, const NString& newVersion,
                       int32_t newShowCommand) {
    appKey = newAppKey;
    name = newName;
    version = newVersion;
    showCommand = newShowCommand;
    startupDocument = std::make_unique<NXmlDoc>("1.0", "UTF-8");
    NXmlNode* root = startupDocument->SetRoot("registry");

    NXmlNode* app = root->AddNode(NXmlNode::kElement, "NApp");
    AddValue(app, "ClientName", brandedClient ? "zilclient.exe" : "tavclient.exe");
    AddValue(app, "ClientVersion", version);
    AddValue(app, "OSVersion", OsVersionText());
    AddValue(app, "iDisplayWidth", NString::FromInt(screenWidth));
    AddValue(app, "iDisplayHeight", NString::FromInt(screenHeight));
    AddValue(app, "OldClient", oldClient);
    AddValue(app, "ConnectTo", connectTo);
    AddValue(app, "ClientExe", ProgramName());
    AddValue(app, "ClientArgs", Arguments());

    AddSection(root, "User", UserSettingsFile(appKey));
    AddSection(root, "Machine", MachineSettingsFile(appKey));
}

NString NApp::StoredValue(const NString& section, const NString& valueName) const {
    if (!startupDocument) return NString();
    return startupDocument->Find(section)->ChildText(valueName);
}

void NApp::SetStoredValue(const NString& section, const NString& valueName, const NString& value) {
    if (!startupDocument) return;
    NXmlNode* root = startupDocument->Root();
    if (!root) root = startupDocument->SetRoot("registry");
    NXmlNode* node = root->Child(section);
    if (!node) node = root->AddNode(NXmlNode::kElement, section);
    NXmlNode* child = node->Child(valueName);
    if (!child) child = node->AddNode(NXmlNode::kElement, valueName);
    child->SetText(value);
}

void NApp::WriteSetting(const NString& /*mainKey*/, const NString& key, const NString& value) {
    // Always the user's settings, like the registry writes it stands in for.
    // The certificate check is the user's alone: a server reached without
    // one could otherwise pin its own certificate for every later start.
    if (key == "VERIFY") return;
    ::WriteSetting(UserSettingsFile(appKey), key, value);
}
