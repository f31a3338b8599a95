#include "app/Install.h"

#include "base/CommandLine.h"
#include "desktop/NDeskTop.h"
#include "io/NDirectory.h"
#include "io/NFile.h"
#include "ui/items/ProgramResources.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A program file larger than this is not read (nor copied).
constexpr int64_t kMaxProgramBytes = int64_t{1} << 30;

// The stored settings of a program file: after "TavCL" in UTF-16 LE, up to
// 239 UTF-16 characters (their low bytes are the text), ended by a zero.
constexpr std::string_view kSettingsMarker("T\0a\0v\0C\0L\0", 10);
constexpr int kMaxStoredChars = 239;
// The placeholder of a program file whose settings were never set.
constexpr const char* kUnsetSettings = "Q7#mV!r2@Lp9";

// Targets that name one of the older client programs.
const char* const kOldPrograms[] = {"zilrun", "vevarud", "ziltest", "zilclient"};
// The program file names a target may hold, in the order they are replaced.
const char* const kOldProgramFiles[] = {"zilrun.exe", "vevarud.exe", "ziltest.exe", "zilclient.exe"};
// Files of older programs and of upgrades that the upgrade removes.
const char* const kOldFiles[] = {"zilclient*", "zildev*",  "vevarud*", "ziltest*", "zilrun*",
                                 "clientupdate*", "*.append", "*_orig",  "*_orig?"};

// The export file handed to a new copy, in the current directory.
constexpr const char* kExportFile = "EXPORT";

void Say(const NString& text) { std::fprintf(stderr, "zilclient: %s\n", text.Text()); }

NString SystemError() { return NString(std::strerror(errno)); }

// The argument that has the started copy delete the running program file.
NString DeleteClientArgument() { return " \"deleteClient=" + ProgramPath() + "\""; }

// The directory and the ones above it, made where missing.
bool MakeDirectories(const NString& path) {
    for (int i = 1; i < path.Length(); ++i)
        if (path[i] == '/') NewDirectory(path.Left(i), false);
    return NewDirectory(path, false);
}

// A program file written whole (beside it, then moved over it, which also
// works while the old one runs) with its execute permission.
bool WriteProgram(const NString& path, const NString& image) {
    return ReplaceFileText(path, image) && chmod(path.Text(), 0755) == 0;
}

bool NamesOldProgram(const NString& target) {
    for (const char* name : kOldPrograms)
        if (target.FindText(name) >= 0) return true;
    return false;
}

// The file name of the first token of oldClient after its last ":", "/" or
// "\"; "" when it has none of them.
NString OldFileName(const NString& oldClient) {
    const std::vector<NString> tokens = SplitCommandText(oldClient);
    if (tokens.empty()) return NString();
    const NString& token = tokens[0];
    for (int i = token.Length() - 1; i >= 0; --i)
        if (token[i] == ':' || token[i] == '/' || token[i] == '\\') return token.Mid(i + 1);
    return NString();
}

// The target with the old program's file name replaced by program.
NString WithProgram(NString target, const char* program, const NString& oldName) {
    for (const char* old : kOldProgramFiles) {
        if (target.FindText(old) >= 0) {
            target.Replace(old, program);
            return target;
        }
    }
    if (!oldName.IsBlank()) target.Replace(oldName.Text(), program);
    return target;
}

// The new name of a launcher file named after an old program ("" = keep it).
NString RenamedLauncher(const NString& linkPath) {
    if (!linkPath.EndsWith(".desktop")) return NString();
    int slash = -1;
    for (int i = 0; i < linkPath.Length(); ++i)
        if (linkPath[i] == '/') slash = i;
    NString name = linkPath.Mid(slash + 1);
    if (name.FindText("vevarud.exe") >= 0) name.Replace("vevarud.exe", "ZIL");
    else if (name.FindText("zilclient.exe") >= 0) name.Replace("zilclient.exe", "ZIL");
    else if (name.FindText("ziltest.exe") >= 0) name.Replace("ziltest.exe", "ZIL Test");
    else return NString();
    return linkPath.Left(slash + 1) + name;
}

// Removes the files of older programs and upgrades from directory, except
// those named in keep, and empties and removes its folder "bin". Failures are
// left as they are.
void RemoveOldFiles(const NString& directory, const NString& oldName, const std::vector<NString>& keep) {
    std::vector<NString> patterns;
    if (!oldName.IsBlank()) patterns.push_back(oldName + "*");
    for (const char* pattern : kOldFiles) patterns.emplace_back(pattern);
    for (const NString& pattern : patterns) {
        NDirectory search(directory, pattern);
        if (!search.Open()) continue;
        while (search.Next()) {
            if (search.IsDirectory()) continue;
            bool kept = false;
            for (const NString& name : keep) kept = kept || name.SameBytes(search.Name());
            if (!kept) unlinkat(search.Descriptor(), search.Name().Text(), 0);
        }
    }
    const NString bin = directory + "bin";
    bool failed = false, partial = false;
    if (EmptyDirectory(bin, false, failed, partial)) DeleteDirectory(bin, false);
}

} // namespace

bool SameFile(const NString& a, const NString& b) {
    struct stat sa {}, sb {};
    return stat(a.Text(), &sa) == 0 && stat(b.Text(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

NString InstallDirectory() { return XdgBaseDirectory("XDG_DATA_HOME", ".local/share") + "/ZIL"; }

NString StoredSettings(const NString& programImage) {
    const std::string_view image = programImage.View();
    const size_t at = image.find(kSettingsMarker);
    if (at == std::string_view::npos) return NString();
    NString text;
    for (size_t i = at + kSettingsMarker.size(); i < image.size() && text.Length() < kMaxStoredChars; i += 2) {
        if (image[i] == 0) break;
        text.Append(image[i]);
    }
    if (text.StartsWith(kUnsetSettings)) return NString();
    char* p = text.Data();
    for (int i = 0; i < text.Length(); ++i) {
        int b = static_cast<unsigned char>(p[i]);
        const bool high = b > 127;
        if (high) b -= 127;
        if (b >= 32) b = 159 - b;
        if (high) b += 128;
        p[i] = static_cast<char>(b & 0xFF);
    }
    return text;
}

LauncherMove MoveLauncher(const NString& target, const NString& arguments, const NString& storedSettings) {
    std::vector<NString> tokens = SplitCommandText(arguments);
    for (NString& token : SplitCommandText(storedSettings)) tokens.push_back(token);

    LauncherMove move{NString(), nullptr};
    bool proxySeen = false, serverSeen = false;
    for (const NString& token : tokens) {
        if (!proxySeen && token.StartsWith("-X")) {
            proxySeen = true;
            if (!move.arguments.IsEmpty()) move.arguments.Append(' ');
            move.arguments += "-p" + token.Mid(2);
        } else if (!serverSeen && token.StartsWith("-1")) {
            serverSeen = true;
            const NString server = token.Mid(2);
            for (const char* prefix : kDevelopmentPrefixes)
                if (!move.profile && server.StartsWith(prefix)) move.profile = &ProfileFor("tavrosk");
            for (const char* prefix : kTestServerPrefixes)
                if (!move.profile && server.StartsWith(prefix)) move.profile = &ProfileFor("test");
        }
    }
    if (!serverSeen) {
        if (target.FindText("test") >= 0) move.profile = &ProfileFor("test");
        else if (target.FindText("dev") >= 0) move.profile = &ProfileFor("tavrosk");
    }
    if (!move.profile) move.profile = &ProfileFor("");
    return move;
}

InstallStep MigrateLaunchers(const NString& oldClient, const NString& connectTo) {
    NString image;
    if (!ReadRegularFile(ProgramPath(), kMaxProgramBytes, image)) {
        Say("cannot read the program file " + ProgramPath() + "; the launchers are left as they are");
        return {};
    }
    NDeskTop desktop(NDeskTop::kLinks);
    if (!desktop.Enumerate() || desktop.items.Count() == 0) return {};

    const NString oldName = OldFileName(oldClient);
    // The programs to write: the one to start, and each one a launcher now starts.
    const ServerProfile* start = &ProfileFor(connectTo);
    std::vector<const ServerProfile*> programs = {start};
    for (NDeskTop::Item* launcher : desktop.items) {
        if (!NamesOldProgram(launcher->target)) continue;
        NString targetImage, stored;
        if (ReadRegularFile(launcher->target, kMaxProgramBytes, targetImage)) stored = StoredSettings(targetImage);
        const LauncherMove move = MoveLauncher(launcher->target, launcher->arguments, stored);
        bool known = false;
        for (const ServerProfile* p : programs) known = known || p == move.profile;
        if (!known) programs.push_back(move.profile);
        launcher->arguments = move.arguments;
        launcher->target = WithProgram(launcher->target, move.profile->program, oldName);
        if (!launcher->Save(RenamedLauncher(launcher->linkPath)))
            Say("the launcher " + launcher->linkPath + " was not changed: " + desktop.errorText);
    }

    // Old files are only ever removed from the installation directory: a
    // program started elsewhere (a download folder) leaves its folder alone.
    const NString directory = ProgramDirectory();
    std::vector<NString> keep = {ProgramName()};
    for (const ServerProfile* p : programs) keep.emplace_back(p->program);
    if (SameFile(directory.IsEmpty() ? NString(".") : directory, InstallDirectory()))
        RemoveOldFiles(directory, oldName, keep);

    for (const ServerProfile* p : programs) {
        if (WriteProgram(directory + p->program, image)) continue;
        Say("cannot write the program file " + directory + p->program + ": " + SystemError());
        if (p == start) return {};
    }
    return {InstallStep::Outcome::StartAndEnd, QuoteArgument(directory + start->program) + DeleteClientArgument()};
}

InstallStep InstallProgram(const NString& connectTo) {
    NString image;
    if (!ReadRegularFile(ProgramPath(), kMaxProgramBytes, image)) {
        Say("cannot read the program file " + ProgramPath() + " to install it");
        return {};
    }
    const ServerProfile& profile = ProfileFor(connectTo);
    NDeskTop desktop(NDeskTop::kLinks);
    const std::unique_ptr<NDeskTop::Item> launcher(desktop.NewItem());
    if (!launcher) return {};

    const NString directory = InstallDirectory();
    const NString target = directory + "/" + profile.program;
    if (!MakeDirectories(directory) || !WriteProgram(target, image)) {
        Say("cannot install the program as " + target + ": " + SystemError());
        return {};
    }
    const NString icon = directory + "/zil.png";
    if (ReplaceFileText(icon, ProgramResource(kLogoResource))) launcher->icon = icon;
    launcher->target = target;
    launcher->workingDirectory = directory;
    if (!launcher->Save(profile.launcher))
        Say("cannot put the launcher \"" + NString(profile.launcher) + "\" on the desktop: " + desktop.errorText);
    return {InstallStep::Outcome::StartAndEnd, QuoteArgument(target) + DeleteClientArgument()};
}

InstallStep HandOverExport(const NString& arguments) {
    NString file;
    for (const NString& token : SplitCommandText(arguments)) {
        if (token.StartsWith("-a")) {
            file = token.Mid(2);
            if (!file.IsBlank()) break;
            continue;
        }
        if (token.StartsWith("-") || token.Find('=') >= 0) continue;
        file = token;
        break;
    }
    if (file.IsBlank()) return {};
    // Only a file is handed over, and it takes the place of an earlier export
    // only when it could be moved.
    struct stat st {};
    if (stat(file.Text(), &st) == 0 && !S_ISREG(st.st_mode)) errno = EISDIR;
    if (!S_ISREG(st.st_mode) || std::rename(file.Text(), kExportFile) != 0) {
        Say("cannot hand over " + file + " as " + kExportFile + ": " + SystemError());
        return {InstallStep::Outcome::End, NString()};
    }
    return {InstallStep::Outcome::StartAndEnd, QuoteArgument(ProgramPath()) + " AMSEXPORT=" + kExportFile};
}
