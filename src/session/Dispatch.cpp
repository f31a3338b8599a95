/*
 * Routes each command element from the server to the code for its class. Two tables, built on
 * first use, list the known classes with the registry that holds their targets, and the known
 * methods of class static. Only NApp starts with a handler; the others get theirs through
 * SetClassHandler and SetStaticHandler. Dispatch splits the element name into class and method and
 * looks up the target by id in the class's registry. It handles new and delete as far as needed
 * and passes every other method to the handler.
 */
#include "session/Dispatch.h"

#include "session/AppCommands.h"
#include "xml/NXmlNode.h"

namespace {

// Entries are searched in this order. SetClassHandler changes only an entry's handler, so each
// entry keeps its place.
std::vector<CommandClass> MakeClassTable() {
    using R = TargetRegistry;
    return {
        {"NTerminate", R::None, nullptr},
        {"NApp", R::None, AppCommand},
        {"NWin", R::Window, nullptr},
        {"NMainWin", R::Window, nullptr},
        {"NTaskWin", R::Window, nullptr},
        {"NTabWin", R::Window, nullptr},
        {"NPopupWin", R::Window, nullptr},
        {"NPrintWin", R::Window, nullptr},
        {"NItem", R::Item, nullptr},
        {"NStatusBar", R::Item, nullptr},
        {"NTaskContainer", R::Item, nullptr},
        {"NLayout", R::Item, nullptr},
        {"NHBox", R::Item, nullptr},
        {"NVBox", R::Item, nullptr},
        {"NHGrid", R::Item, nullptr},
        {"NVGrid", R::Item, nullptr},
        {"NEmpty", R::Item, nullptr},
        {"NText", R::Item, nullptr},
        {"NGraphic", R::Item, nullptr},
        {"NHLine", R::Item, nullptr},
        {"NVLine", R::Item, nullptr},
        {"NProgressBar", R::Item, nullptr},
        {"NEntry", R::Item, nullptr},
        {"NButton", R::Item, nullptr},
        {"NEdit", R::Item, nullptr},
        {"NCheckbox", R::Item, nullptr},
        {"NStatusBox", R::Item, nullptr},
        {"NListView", R::Item, nullptr},
        {"NTab", R::Item, nullptr},
        {"NTreeView", R::Item, nullptr},
        {"NCalendar", R::Item, nullptr},
        {"NRemoteLink", R::RemoteLink, nullptr},
        {"static", R::None, nullptr},
    };
}

std::vector<CommandClass>& ClassTable() {
    // Built on the first call, so the table is ready whenever SetClassHandler or Dispatch first
    // runs.
    static std::vector<CommandClass> table = MakeClassTable();
    return table;
}

struct StaticEntry {
    const char* method;
    StaticHandler handler;
};

std::vector<StaticEntry>& StaticTable() {
    static std::vector<StaticEntry> table = {
        {"NWebSite", nullptr},         {"NDiff", nullptr},
        {"NOpenDocument", nullptr},    {"NOpenDocumentReturnSuccess", nullptr},
        {"NEditDocument", nullptr},    {"NGetDocument", nullptr},
        {"NChooseColor", nullptr},     {"NSaveAs_Save", nullptr},
        {"NUpload_Open", nullptr},     {"NEmail_Send", nullptr},
        {"NAppointment_Send", nullptr}, {"NAppointment_Supports", nullptr},
    };
    return table;
}

// None gives null, which Dispatch takes to mean that the class's commands have no target to look
// up.
NRegistry* RegistryOf(TargetRegistry kind) {
    switch (kind) {
    case TargetRegistry::Window: return &windowRegistry;
    case TargetRegistry::Item: return &itemRegistry;
    case TargetRegistry::RemoteLink: return &remoteLinkRegistry;
    case TargetRegistry::None: break;
    }
    return nullptr;
}

// The first entry with the method's name decides; a null handler or an unknown method does
// nothing.
void RunStatic(NXmlNode* command, const NString& method) {
    for (const StaticEntry& entry : StaticTable()) {
        if (method == entry.method) {
            if (entry.handler) entry.handler(command);
            return;
        }
    }
}

} // namespace

// --- reading a command --------------------------------------------------------------------

NString ClassName(const NXmlNode* command) {
    // Example: "NWin.Tab.Show" gives class "NWin" here and method "Show" from MethodName; a name
    // without a dot serves as both.
    const NString& name = command->Name();
    const int dot = name.Find('.');
    return dot < 0 ? name : name.Left(dot);
}

NString MethodName(const NXmlNode* command) {
    const NString& name = command->Name();
    for (int i = name.Length() - 1; i >= 0; --i)
        if (name[i] == '.') return name.Mid(i + 1);
    return name;
}

NString TargetId(const NXmlNode* command) { return command->Attribute("id"); }

NString Param(NXmlNode* command, const char* name) {
    // A missing parameter element reads as empty text, the same as one that is present without
    // text.
    const NXmlNode* parameter = command->Child(name);
    return parameter ? parameter->Text() : NString();
}

int32_t ParamInt(NXmlNode* command, const char* name) { return ToInt(Param(command, name)); }
int64_t ParamInt64(NXmlNode* command, const char* name) { return ToInt64(Param(command, name)); }
bool ParamBool(NXmlNode* command, const char* name) { return ParamInt(command, name) != 0; }
char ParamChar(NXmlNode* command, const char* name) { return Param(command, name)[0]; }
NServerObject* ParamWindow(NXmlNode* command, const char* name) { return FindWindow(Param(command, name)); }
NServerObject* ParamItem(NXmlNode* command, const char* name) { return FindItem(Param(command, name)); }

// --- the class table ----------------------------------------------------------------------------

const std::vector<CommandClass>& CommandClasses() { return ClassTable(); }

const CommandClass* FindCommandClass(const NString& className) {
    for (const CommandClass& entry : ClassTable())
        if (className == entry.name) return &entry;
    return nullptr;
}

// A null result means either that the class is unknown or that it had no handler before.
ClassHandler SetClassHandler(const char* className, ClassHandler handler) {
    for (CommandClass& entry : ClassTable()) {
        if (NString(className) == entry.name) {
            const ClassHandler previous = entry.handler;
            entry.handler = handler;
            return previous;
        }
    }
    return nullptr;
}

const std::vector<const char*>& StaticMethods() {
    // Built once from the static table. Only handlers ever change there, so the list of names
    // stays current.
    static std::vector<const char*> names = [] {
        std::vector<const char*> list;
        for (const StaticEntry& entry : StaticTable()) list.push_back(entry.method);
        return list;
    }();
    return names;
}

StaticHandler SetStaticHandler(const char* method, StaticHandler handler) {
    for (StaticEntry& entry : StaticTable()) {
        if (NString(method) == entry.method) {
            const StaticHandler previous = entry.handler;
            entry.handler = handler;
            return previous;
        }
    }
    return nullptr;
}

// --- dispatch -------------------------------------------------------------------------------------

void Dispatch(NXmlNode* command) {
    // Commands of classes outside the table are dropped before the method is even read.
    const CommandClass* entry = FindCommandClass(ClassName(command));
    if (!entry) return;
    const NString method = MethodName(command);
    if (NString(entry->name) == "static") {
        RunStatic(command, method);
        return;
    }
    NRegistry* registry = RegistryOf(entry->registry);
    // NApp and NTerminate have no registry and go straight to the handler with a null target;
    // NTerminate has no handler, so nothing happens for it here.
    if (!registry) {
        if (entry->handler) entry->handler(command, method, nullptr);
        return;
    }
    // new creates its object, so there is no target to look up yet and the handler gets null.
    if (method == "new") {
        if (entry->handler) entry->handler(command, method, nullptr);
        return;
    }
    // For windows and items, an id that is not in the registry drops the command; remote links go
    // on with a null target.
    NServerObject* target = registry->Find(TargetId(command));
    // Remote links also have class-level methods, which name no link.
    if (!target && entry->registry != TargetRegistry::RemoteLink) return;
    // A tree's "Delete" names a leaf; the object's own "delete" names none.
    if (target && method == "delete" && !command->Child("wLeafID")) {
        // The dispatcher destroys the target itself, and the handler never sees this command; a
        // delete carrying wLeafID goes on to the handler.
        delete target;
        return;
    }
    if (entry->handler) entry->handler(command, method, target);
}
