#pragma once
// NDeskTop: the launchers (and, on request, the folders and files) on the
// user's desktop and in the place shared by all users, and the saving of
// changed or new launchers.
//
// The user's desktop is the directory `xdg-user-dir DESKTOP` names
// (XDG_DESKTOP_DIR in $XDG_CONFIG_HOME/user-dirs.dirs, default ~/Desktop);
// the shared place is the "applications" folder of each directory of
// $XDG_DATA_DIRS (default /usr/share/applications). A launcher is a
// "*.desktop" file (LauncherFile.h): its target is the program of its Exec
// line, its arguments the rest of that line and its working directory its
// Path.

#include "base/NObject.h"
#include "base/NString.h"

#include <cstdint>
#include <vector>

// The user's home directory ($HOME, else the password database); "" when unknown.
NString HomeDirectory();
// A base directory of the user's: the XDG variable's value when it is an
// absolute path, else the home directory + "/" + belowHome; no trailing "/".
NString XdgBaseDirectory(const char* variable, const char* belowHome);
// The user's desktop directory without a trailing "/"; "" when the home
// directory is unknown. The directory need not exist.
NString UserDesktopDirectory();
// The folders that hold the launchers of all users, in search order.
std::vector<NString> SharedLauncherDirectories();

class NDeskTop {
public:
    // What Enumerate collects.
    static constexpr int32_t kLinks = 1;
    static constexpr int32_t kFolders = 2;
    static constexpr int32_t kFiles = 4;

    class Item : public NObject {
    public:
        Item(NDeskTop* owner, bool isNew);

        // Writes the launcher. name: the launcher file to use (blank = its own).
        // A new item is written to name when that ends in ".desktop", else to
        // the user's desktop directory + "/" + name + ".desktop" (the directory
        // is made when missing; an unknown home directory is a fatal error),
        // replacing a launcher there. A found item is rewritten in its own file
        // (its other lines kept) and then, when name differs, its file is moved
        // to name (never over an existing file) and its shown Name follows the
        // new file name. The file gets its execute permission. False on
        // failure, with the owner's errorText set.
        bool Save(const NString& name = NString());

        NDeskTop* owner;          // receives the error texts
        bool isNew;               // made by NewItem rather than found
        NString linkPath;         // the launcher file (folder or file items: their path)
        NString target;           // the program (folder or file items: their path)
        NString arguments;        // the arguments, in the command-line form
        NString workingDirectory; // the Path of the launcher
        NString icon;             // new launchers: an icon file or theme name ("" = a generic one)
        bool isLink;              // the item is a launcher
        bool isFolder;            // the item is a folder

    private:
        friend class NDeskTop;
        bool Fail(const char* text);
        bool loaded_ = false; // a found launcher that could be read
        NString entry_;       // its text as read
    };

    // mode: what to collect (kLinks, kFolders, kFiles); filter: when not
    // blank, only entries whose path (launchers: target) equals it.
    explicit NDeskTop(int32_t mode = kLinks, const NString& filter = NString());
    NDeskTop(const NDeskTop&) = delete;
    NDeskTop& operator=(const NDeskTop&) = delete;

    // Fills items with what the user's desktop (and its sub-folders) and then
    // the shared places hold, in name order within each folder (a desktop
    // that is the home folder without its sub-folders). The first
    // error ends the search (what was found stays) and is kept in errorText;
    // false then. A desktop or shared folder that does not exist holds nothing.
    bool Enumerate();
    // A new launcher item that the caller owns; null when not ready.
    Item* NewItem();

    int32_t mode;
    NString filter;
    bool ready;        // the home directory is known
    NString errorText; // the last error
    NListOf<Item> items;

private:
    bool SearchRoot(const NString& directory, int maxDepth);
    bool SearchFolder(const NString& directory, int depth);
    bool Allows(const NString& path) const;
    void Collect(const NString& path, bool folder);
    void CollectLauncher(const NString& path);

    int32_t visited_ = 0; // entries looked at by this search
    int maxDepth_ = 0;    // the deepest sub-folder level searched in this root
};
