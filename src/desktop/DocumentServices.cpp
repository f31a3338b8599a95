/*
 * Handlers for the server's "static" services that need this desktop's dialogs or programs,
 * registered once by InstallDocumentServices, each reading its parameters from the command node.
 * All handlers except OpenDocument, Diff and WebSite queue an answer event carrying bSuccess and
 * their results; those three answer nothing. File dialogs run inside a CurrentDirectoryGuard,
 * documents travel through WriteTemporaryDocument and ReadDocument, and ComparisonProgram picks
 * the program Diff starts. The colour dialog's custom colours stay in a file-level array from one
 * call to the next.
 */
#include "desktop/DocumentServices.h"

#include "base/Process.h"
#include "desktop/DesktopPrograms.h"
#include "io/NFile.h"
#include "session/Dispatch.h"
#include "session/Events.h"
#include "ui/platform/Dialogs.h"
#include "ui/windows/NWin.h"

#include <cstdlib>
#include <vector>

namespace {

// lFlags of "NSaveAs_Save".
constexpr int32_t kSaveMustExist = 0x1;
// Flags combine: NoDialog with NameOnly returns sName as given without writing, and NameOnly with
// a dialog writes nothing and asks no overwrite question.
constexpr int32_t kSaveNameOnly = 0x2; // choose a name, write nothing, no overwrite question
constexpr int32_t kSaveNoDialog = 0x4; // write to sName directly

// A missing parameter or one that is not an NWin gives null, so the dialog has no owner window.
NativeWindow* WindowParam(NXmlNode* command, const char* name) {
    auto* window = dynamic_cast<NWin*>(ParamWindow(command, name));
    return window ? window->Native() : nullptr;
}

NString Trimmed(NString text) {
    text.TrimLeft();
    text.TrimRight();
    return text;
}

// The fields of text between the separators.
std::vector<NString> Fields(const NString& text, char separator) {
    std::vector<NString> fields;
    int from = 0;
    for (;;) {
        const int at = text.Find(separator, from);
        // A Mid length of -1 takes the rest of the text; "a|b|" gives "a", "b" and "", and empty
        // text gives one empty field.
        fields.push_back(text.Mid(from, at < 0 ? -1 : at - from));
        if (at < 0) return fields;
        from = at + 1;
    }
}

bool WriteWhole(const NString& path, const NString& data) { return WriteFileText(path, data, false); }

void SaveAs(NXmlNode* command) {
    const int32_t flags = ParamInt(command, "lFlags");
    const NString data = Param(command, "sData");
    NString name = Param(command, "sName");
    NString path;
    if (flags & kSaveNoDialog) {
        // Only trailing blanks are trimmed; leading blanks stay part of the path.
        name.TrimRight();
        // Success is the data on disk (or, choosing a name only, the name).
        if ((flags & kSaveNameOnly) || WriteWhole(name, data)) path = name;
    } else {
        CurrentDirectoryGuard guard;
        FileDialogOptions options;
        options.save = true;
        options.fileName = name;
        options.fileName.ReplaceChar('\\', '/');
        const std::vector<NString> parts = Fields(name, '.');
        // The suffix is the text between the first and second dots: "report.txt" gives "txt", but
        // "a.tar.gz" gives "tar".
        if (parts.size() > 1) options.defaultSuffix = Trimmed(parts[1]);
        const NString description = Trimmed(Param(command, "sFilterDesc"));
        const NString pattern = Trimmed(Param(command, "sFilterPattern"));
        // The save dialog gets at most one filter, and only when both description and pattern are
        // given.
        if (!description.IsBlank() && !pattern.IsBlank()) options.filters.push_back({description, pattern});
        options.confirmOverwrite = !(flags & kSaveNameOnly);
        options.mustExist = flags & kSaveMustExist;
        options.owner = WindowParam(command, "opOwnerWin");
        const NString chosen = AskFileName(options);
        // A cancelled dialog gives an empty name, so bSuccess is false and sSaveName empty; a
        // failed write gives the same answer.
        if (!chosen.IsEmpty() && ((flags & kSaveNameOnly) || WriteWhole(chosen, data))) path = chosen;
    }
    NXmlNode* answer = Queue("static.NSaveAs_Save");
    AddBool(answer, "bSuccess", !path.IsEmpty());
    AddText(answer, "sSaveName", path);
}

void UploadOpen(NXmlNode* command) {
    FileDialogOptions options;
    options.save = false;
    options.mustExist = true;
    options.owner = WindowParam(command, "opOwnerWin");
    const std::vector<NString> descriptions = Fields(Param(command, "sFilterDesc"), '|');
    const std::vector<NString> patterns = Fields(Param(command, "sFilterPattern"), '|');
    // Pairs beyond the shorter list are ignored and blank pairs skipped: descriptions "Text|" with
    // patterns "*.txt|*.csv" keep only the "Text" filter.
    for (size_t i = 0; i < descriptions.size() && i < patterns.size(); ++i) {
        const NString description = Trimmed(descriptions[i]);
        const NString pattern = Trimmed(patterns[i]);
        if (!description.IsBlank() && !pattern.IsBlank()) options.filters.push_back({description, pattern});
    }
    NString path, data;
    {
        // The inner scope restores the directory right after the dialog, before the file is read.
        CurrentDirectoryGuard guard;
        path = AskFileName(options);
    }
    // A file that cannot be read whole (or is too large) is no upload.
    const bool success = !path.IsEmpty() && ReadDocument(path, data);
    NXmlNode* answer = Queue("static.NUpload_Open");
    AddBool(answer, "bSuccess", success);
    // On failure both sName and sData go back empty, since ReadDocument clears data.
    AddText(answer, "sName", success ? path : NString());
    AddText(answer, "sData", data);
}

void OpenDocument(NXmlNode* command) {
    const NString path = WriteTemporaryDocument(Param(command, "sName"), Param(command, "sData"), true);
    // No answer is queued; with report a write failure is reported by WriteTemporaryDocument, and
    // an empty path is still handed on.
    OpenWithDesktop(path);
}

void OpenDocumentReturnSuccess(NXmlNode* command) {
    const NString path = WriteTemporaryDocument(Param(command, "sName"), Param(command, "sData"), true);
    const bool opened = OpenAndWait(path);
    NXmlNode* answer = Queue("static.NOpenDocument_Open");
    AddBool(answer, "bSuccess", opened);
    AddText(answer, "sName", path);
}

void EditDocument(NXmlNode* command) {
    // The desktop knows no "edit" action apart from "open": the document
    // opens in the program the desktop has for its type.
    const NString path = WriteTemporaryDocument(Param(command, "sName"), Param(command, "sData"), true);
    OpenWithDesktop(path);
    NXmlNode* answer = Queue("static.NEditDocument_Open");
    // bSuccess reflects only whether the temporary file was written, not whether the desktop
    // opened it.
    AddBool(answer, "bSuccess", !path.IsEmpty());
    AddText(answer, "sName", path);
}

void GetDocument(NXmlNode* command) {
    NString data;
    NString name = Param(command, "sName");
    // Only trailing blanks are trimmed before the name is read as a path.
    name.TrimRight();
    // A file that cannot be read (or is too large) is no success.
    const bool read = ReadDocument(name, data);
    NXmlNode* answer = Queue("static.NGetDocument_Open");
    AddBool(answer, "bSuccess", read);
    AddText(answer, "sData", data);
}

void Diff(NXmlNode* command) {
    const NString source = WriteTemporaryDocument("DiffSource.txt", Param(command, "sSource"), false);
    const NString compare = WriteTemporaryDocument("DiffCompare.txt", Param(command, "sCompare"), false);
    // Files written without report, so a failure here ends the service silently, with no answer.
    if (source.IsEmpty() || compare.IsEmpty()) return;
    NString choice = Param(command, "sDiff");
    choice.TrimRight();
    const NString program = ComparisonProgram(choice);
    // A wait of 0 leaves the comparison program running on its own; with no program found nothing
    // starts.
    if (!program.IsEmpty()) RunProgram({program, source, compare}, 0);
}

void WebSite(NXmlNode* command) { OpenWithDesktop(Param(command, "sSite")); }

// The colour dialog's custom colours, kept for the life of the process.
NColour customColours[16] = {};

void ChooseColor(NXmlNode* command) {
    const int32_t red = ParamInt(command, "iRed");
    const int32_t green = ParamInt(command, "iGreen");
    const int32_t blue = ParamInt(command, "iBlue");
    NColour colour = Rgb(red, green, blue);
    // AskColour updates colour and the custom colours in place.
    const bool chosen = AskColour(colour, customColours, WindowParam(command, "opNWin"));
    NXmlNode* answer = Queue("static.NChooseColor");
    AddBool(answer, "bSuccess", chosen);
    // A cancelled dialog echoes the components the server sent.
    AddInt(answer, "iRed", chosen ? RedOf(colour) : red);
    AddInt(answer, "iGreen", chosen ? GreenOf(colour) : green);
    AddInt(answer, "iBlue", chosen ? BlueOf(colour) : blue);
}

} // namespace

NString ComparisonProgram(const NString& serverChoice) {
    const char* setting = std::getenv("ZIL_DIFF");
    // A set variable decides alone: if that program is not found the result is empty, and neither
    // the server's choice nor the fallbacks are tried.
    if (setting && *setting) return FindProgram(setting);
    NString chosen = serverChoice;
    // Backslashes become slashes, so a Windows-style path is checked as a path rather than looked
    // up in PATH.
    chosen.ReplaceChar('\\', '/');
    NString found = FindProgram(chosen);
    for (const char* known : {"meld", "kdiff3", "kompare"})
        if (found.IsEmpty()) found = FindProgram(known);
    return found;
}

void InstallDocumentServices() {
    static bool installed = false;
    // The static flag turns later calls into no-ops, so handlers are registered once.
    if (installed) return;
    installed = true;
    SetStaticHandler("NSaveAs_Save", SaveAs);
    SetStaticHandler("NUpload_Open", UploadOpen);
    SetStaticHandler("NOpenDocument", OpenDocument);
    SetStaticHandler("NOpenDocumentReturnSuccess", OpenDocumentReturnSuccess);
    SetStaticHandler("NEditDocument", EditDocument);
    SetStaticHandler("NGetDocument", GetDocument);
    SetStaticHandler("NDiff", Diff);
    SetStaticHandler("NWebSite", WebSite);
    SetStaticHandler("NChooseColor", ChooseColor);
}
