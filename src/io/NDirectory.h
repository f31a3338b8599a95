#pragma once
// NDirectory: enumeration of a directory's entries with a simple wildcard
// pattern, and the framework's file-system operations.
//
// Every operation takes a report flag: with it a failure is a fatal error
// whose message names the operation, the system error number and the paths;
// without it the operation just returns false. Backslashes in paths become
// "/" first.

#include "base/NObject.h"
#include "base/NString.h"

#include <cstdint>

class NDirectory : public NObject {
public:
    // directory: empty = the current directory (a trailing "/" is dropped);
    // pattern: empty = every entry; flags are kept for the caller.
    explicit NDirectory(const NString& directory = NString(), const NString& pattern = NString(), int32_t flags = 0);
    ~NDirectory() override;
    NDirectory(const NDirectory&) = delete;
    NDirectory& operator=(const NDirectory&) = delete;

    // Starts the enumeration; true when the directory could be read.
    bool Open();
    // Advances to the next matching entry ("." and ".." skipped); false at the end.
    bool Next();
    void Close();

    const NString& Directory() const { return directory_; }
    const NString& Pattern() const { return pattern_; }
    int32_t Flags() const { return flags_; }
    // The current entry. Symbolic links count as files (they are never followed).
    const NString& Name() const { return name_; }
    bool IsDirectory() const { return isDirectory_; }
    // The descriptor of the open directory (-1 when closed).
    int Descriptor() const;

    // Case-insensitive match: "?" is any one byte; only the last "*" is a
    // wildcard (the name must begin with the part before it and end with the
    // part after it); an empty pattern matches everything.
    static bool Matches(const NString& name, const NString& pattern);

private:
    NString directory_;
    NString pattern_;
    int32_t flags_;
    void* search_ = nullptr; // the system's directory stream
    bool isDirectory_ = false;
    NString name_;
};

// Makes path the current directory.
bool ChangeDirectory(const NString& path, bool report);
// True when path is a directory already or was created (its parent must exist).
bool NewDirectory(const NString& path, bool report);
// Removes an empty directory.
bool DeleteDirectory(const NString& path, bool report);
bool DeleteFile(const NString& path, bool report);
// Moves a file; never replaces an existing file.
bool Rename(const NString& oldName, const NString& newName, bool report);
// Deletes every file and subdirectory below path (path itself stays).
// failed: the directory could not be read; partial: some entries could not
// be deleted (only without report; with it the first failure is fatal).
// True when nothing failed. Symbolic links are deleted, never followed.
bool EmptyDirectory(const NString& path, bool report, bool& failed, bool& partial);
// Deletes the files (not directories) of directory that match pattern. An
// empty pattern does nothing. Without report, files that cannot be deleted
// are skipped and the result is false.
bool DeleteFiles(const NString& directory, const NString& pattern, bool report);
// EmptyDirectory; true when nothing failed.
bool RemoveTree(const NString& path, bool report);
