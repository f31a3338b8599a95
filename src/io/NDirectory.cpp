/*
 * Walks directories through POSIX directory streams and performs the framework's file-system
 * operations, turning backslashes into slashes before each system call. Every operation ends in
 * Failure. With the report flag, Failure builds a message from the operation, errno and labelled
 * path lines and stops the program through FatalError; otherwise it just yields false. NDirectory
 * keeps one open stream between Open and Close, Next filters that stream through Matches, and
 * DeleteFiles deletes relative to the stream's descriptor. EmptyDirectory recurses through
 * EmptyTree, which opens each level relative to its parent's descriptor and removes children
 * deepest first.
 */
#include "io/NDirectory.h"

#include "base/Error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

NString Slashed(const NString& path) {
    NString p(path);
    p.ReplaceChar('\\', '/');
    return p;
}

// "" and "." both mean the current directory.
bool IsCurrent(const NString& path) { return path.IsBlank() || path.SameBytes(NString(".")); }

// ASCII-only folding: bytes outside a to z, including every byte above 127, must match exactly in
// Matches.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Compares pattern with name starting at offset at, where '?' accepts any byte; the caller must
// ensure at + pattern.size() <= name.size(), which Matches checks first.
bool SameAt(std::string_view name, size_t at, std::string_view pattern) {
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != '?' && Upper(pattern[i]) != Upper(name[at + i])) return false;
    return true;
}

// Message: "NFile::<operation> error# <n>\r" + each label line.
[[noreturn]] void Fatal(const char* operation, int error, const NString& lines) {
    NString message("NFile::");
    message.Append(operation);
    message.Append(" error# ");
    message.AppendNumber(error);
    message.Append('\r');
    message.Append(lines);
    FatalError(message);
}

// Fatal never returns, so the return false is reached only without report; errno must still hold
// the failing call's value when this runs.
bool Failure(bool report, const char* operation, const NString& lines) {
    if (report) Fatal(operation, errno, lines);
    return false;
}

// Each label line begins with a carriage return, which separates the lines of the fatal message;
// Rename joins two of them.
NString Line(const char* label, const NString& value) {
    NString line("\r");
    line.Append(label);
    line.Append(value);
    return line;
}

// directory is false for a symbolic link even when it points to a directory.
struct Entry {
    NString name;
    bool directory;
};

// The entries of an open directory stream other than "." and "..";
// symbolic links count as files.
std::vector<Entry> ReadEntries(DIR* stream) {
    std::vector<Entry> entries;
    const int fd = dirfd(stream);
    while (struct dirent* entry = readdir(stream)) {
        const char* name = entry->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        bool directory = entry->d_type == DT_DIR;
        // Some file systems leave d_type unknown; fstatat without following links then decides,
        // and a failed stat counts the entry as a file.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            directory = fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back({NString(name), directory});
    }
    return entries;
}

// Empties the directory `name` below parent (descriptor-relative, so no
// symbolic link is ever followed and the current directory never changes).
void EmptyTree(int parent, const NString& name, const NString& shown, bool report, bool& failed, bool& partial) {
    // O_NOFOLLOW makes the open fail when name is a symbolic link, so a link put in place of a
    // directory is never entered.
    const int fd = openat(parent, name.Text(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* stream = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!stream) {
        if (fd >= 0) close(fd);
        // The parent level goes on with the remaining siblings; failed stays set for the caller.
        failed = true;
        Failure(report, "EmptyDirectory", Line("Open Directory: ", shown));
        return;
    }
    // All entries are read before anything is deleted, so the deletions cannot disturb the readdir
    // walk.
    const std::vector<Entry> entries = ReadEntries(stream);
    const int at = dirfd(stream);
    for (const Entry& entry : entries) {
        NString path(shown);
        if (!path.EndsWith("/")) path.Append('/');
        path.Append(entry.name);
        // A subdirectory is emptied first and then removed with AT_REMOVEDIR; if anything was left
        // in it, the removal fails and partial is set.
        if (entry.directory) {
            EmptyTree(at, entry.name, path, report, failed, partial);
            if (unlinkat(at, entry.name.Text(), AT_REMOVEDIR) != 0) {
                partial = true;
                Failure(report, "EmptyDirectory", Line("Delete Directory: ", path));
            }
        } else if (unlinkat(at, entry.name.Text(), 0) != 0) {
            partial = true;
            Failure(report, "EmptyDirectory", Line("Delete File: ", path));
        }
    }
    // closedir also closes fd, which fdopendir took over.
    closedir(stream);
}

} // namespace

// --- NDirectory --------------------------------------------------------------------

NDirectory::NDirectory(const NString& directory, const NString& pattern, int32_t flags)
    : directory_(Slashed(directory)), pattern_(pattern), flags_(flags) {
    // A lone "/" is kept so the root stays the root; "logs/" becomes "logs".
    if (directory_.Length() > 1 && directory_.EndsWith("/")) directory_.DeleteRight(1);
}

NDirectory::~NDirectory() { Close(); }

bool NDirectory::Open() {
    // Closing first makes a second Open restart the enumeration rather than keep the earlier
    // stream.
    Close();
    const NString path = directory_.IsBlank() ? NString(".") : directory_;
    search_ = opendir(path.Text());
    return search_ != nullptr;
}

bool NDirectory::Next() {
    DIR* stream = static_cast<DIR*>(search_);
    if (!stream) return false;
    while (struct dirent* entry = readdir(stream)) {
        const char* name = entry->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        // Non-matching names are skipped before any stat, so the extra fstatat runs only for
        // matches.
        if (!Matches(NString(name), pattern_)) continue;
        bool directory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            directory = fstatat(dirfd(stream), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        name_ = name;
        isDirectory_ = directory;
        return true;
    }
    return false;
}

void NDirectory::Close() {
    if (search_) closedir(static_cast<DIR*>(search_));
    search_ = nullptr;
}

int NDirectory::Descriptor() const { return search_ ? dirfd(static_cast<DIR*>(search_)) : -1; }

// Only the last '*' splits the pattern. With "*.TXT" before is empty and after is ".TXT";
// "notes.txt" has 9 bytes, at least 4, and its last 4 match case-insensitively. In "a*b*c" the
// first '*' is a literal byte.
bool NDirectory::Matches(const NString& name, const NString& pattern) {
    if (pattern.IsEmpty()) return true;
    const std::string_view n = name.View();
    const std::string_view p = pattern.View();
    const size_t star = p.rfind('*');
    // Without a star the lengths must be equal: "?.c" matches "x.c" but not "xy.c".
    if (star == std::string_view::npos) return n.size() == p.size() && SameAt(n, 0, p);
    const std::string_view before = p.substr(0, star);
    const std::string_view after = p.substr(star + 1);
    // The length test keeps the halves from overlapping: "ab*ba" needs at least 4 bytes, so "aba"
    // does not match.
    return n.size() >= before.size() + after.size() && SameAt(n, 0, before) &&
           SameAt(n, n.size() - after.size(), after);
}

// --- file-system operations -----------------------------------------------------------

bool ChangeDirectory(const NString& path, bool report) {
    const NString p = Slashed(path);
    if (chdir(p.Text()) == 0) return true;
    return Failure(report, "ChangeDirectory", Line("Directory: ", p));
}

bool NewDirectory(const NString& path, bool report) {
    const NString p = Slashed(path);
    struct stat st {};
    // An existing directory succeeds at once; an existing file falls through to mkdir, fails with
    // EEXIST, and the stat below rejects it.
    if (stat(p.Text(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    // Mode 0777 is reduced by the process umask; only the last path component is created.
    if (mkdir(p.Text(), 0777) == 0) return true;
    // EEXIST with a directory in place means another process created it between the stat and
    // mkdir, which still counts as success.
    if (errno == EEXIST && stat(p.Text(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    return Failure(report, "NewDirectory create", Line("Directory: ", p));
}

bool DeleteDirectory(const NString& path, bool report) {
    const NString p = Slashed(path);
    if (rmdir(p.Text()) == 0) return true;
    return Failure(report, "DeleteDirectory", Line("Directory: ", p));
}

bool DeleteFile(const NString& path, bool report) {
    const NString p = Slashed(path);
    if (unlink(p.Text()) == 0) return true;
    return Failure(report, "Delete file", Line("FileName: ", p));
}

bool Rename(const NString& oldName, const NString& newName, bool report) {
    const NString from = Slashed(oldName);
    const NString to = Slashed(newName);
    // RENAME_NOREPLACE makes the move fail with EEXIST instead of overwriting the target.
    int rc = renameat2(AT_FDCWD, from.Text(), AT_FDCWD, to.Text(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace move.
        struct stat st {};
        // Any existing target, even a dangling symbolic link seen by lstat, is reported as EEXIST;
        // otherwise a plain rename is made.
        if (lstat(to.Text(), &st) == 0) errno = EEXIST;
        else rc = rename(from.Text(), to.Text());
    }
    if (rc == 0) return true;
    return Failure(report, "Rename file", Line("OldFileName: ", from) + Line("NewFileName: ", to));
}

bool EmptyDirectory(const NString& path, bool report, bool& failed, bool& partial) {
    const NString p = Slashed(path);
    // failed and partial are only ever set here, so the caller passes them as false, as RemoveTree
    // does; the current directory is opened under the name ".".
    EmptyTree(AT_FDCWD, IsCurrent(p) ? NString(".") : p, p, report, failed, partial);
    return !failed && !partial;
}

bool RemoveTree(const NString& path, bool report) {
    bool failed = false, partial = false;
    return EmptyDirectory(path, report, failed, partial);
}

bool DeleteFiles(const NString& directory, const NString& pattern, bool report) {
    // Unlike Matches, an empty pattern here deletes nothing rather than every file.
    if (pattern.IsEmpty()) return true;
    const NString dir = Slashed(directory);
    NDirectory search(dir, pattern);
    if (!search.Open()) return Failure(report, "DeleteFiles", Line("Open Directory: ", dir));
    bool ok = true;
    while (search.Next()) {
        // Directories are left alone; a symbolic link counts as a file and the link itself is
        // deleted, not its target.
        if (search.IsDirectory()) continue;
        // unlinkat resolves the name inside the searched directory through its open descriptor,
        // not by joining dir and the name.
        if (unlinkat(search.Descriptor(), search.Name().Text(), 0) != 0) {
            ok = false;
            Failure(report, "DeleteFiles", Line("Directory: ", dir) + Line("Delete File: ", search.Name()));
        }
    }
    return ok;
}
