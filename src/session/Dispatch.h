#pragma once
// Command dispatch: every child element of an answer's root is one command,
// named class "." method, with the target's identifier in the attribute
// "id" and one child element per parameter. Parameter names carry their
// type in a lower-case prefix:
//
//   s, sr, cp        text              i, l, o, ui   32-bit integer (decimal)
//   b                boolean (non-zero is true)      w  64-bit integer
//   c                one character     op, sp, vp    object identifier
//
// Names of classes, methods and parameters are compared without regard to
// case. Unknown classes, methods and targets are ignored, and numbers that
// do not parse read as 0.

#include "base/NString.h"
#include "session/NRegistry.h"

#include <cstdint>
#include <vector>

class NXmlNode;

// --- reading a command ------------------------------------------------------------
// The class: the text before the first "."; the method: the text after the
// last "." (a name without "." gives the whole name for both).
NString ClassName(const NXmlNode* command);
NString MethodName(const NXmlNode* command);
// The value of the attribute "id".
NString TargetId(const NXmlNode* command);
// The text and CDATA of the parameter's element; empty when it is missing.
NString Param(NXmlNode* command, const char* name);
int32_t ParamInt(NXmlNode* command, const char* name);     // i, l, o, ui
int64_t ParamInt64(NXmlNode* command, const char* name);   // w
bool ParamBool(NXmlNode* command, const char* name);       // b
char ParamChar(NXmlNode* command, const char* name);       // c: the first character, 0 when empty
// op, sp, vp: the object in the window or item registry; null for "NULL"
// and unknown identifiers.
NServerObject* ParamWindow(NXmlNode* command, const char* name);
NServerObject* ParamItem(NXmlNode* command, const char* name);

// --- the class table ------------------------------------------------------------------
// Where the targets of a class's commands are looked up.
enum class TargetRegistry { None, Window, Item, RemoteLink };

// A class handler. For a class with targets, every method but "new" comes
// with its target already found (commands whose target is not found never
// reach the handler; for remote links they come with a null target, as the
// class-level methods name none), and "delete" never comes: the dispatcher
// destroys the target itself. The handler ignores methods it does not know.
using ClassHandler = void (*)(NXmlNode* command, const NString& method, NServerObject* target);

struct CommandClass {
    const char* name;
    TargetRegistry registry;
    ClassHandler handler; // null: the class is known and its commands do nothing yet
};

// The table in its order of comparison: "NTerminate", "NApp", the window
// classes, the item classes, "NRemoteLink" and "static".
const std::vector<CommandClass>& CommandClasses();
// The entry of a class, or null for a class not in the table.
const CommandClass* FindCommandClass(const NString& className);
// Gives a class its handler (its place in the table stays); returns the
// previous one. Unknown class names are ignored.
ClassHandler SetClassHandler(const char* className, ClassHandler handler);

// The services of the class "static", in their order of comparison.
using StaticHandler = void (*)(NXmlNode* command);
const std::vector<const char*>& StaticMethods();
StaticHandler SetStaticHandler(const char* method, StaticHandler handler);

// Runs one command element. "NTerminate" has no handler; the exchange ends
// the processing of its answer at it.
void Dispatch(NXmlNode* command);
