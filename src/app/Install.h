#pragma once
// The client's care of its own installation, run by the bootstrap before the
// normal start: the upgrade that moves the launchers of older client programs
// to the current program names, the first-run installation into the
// installation directory with a launcher on the desktop, and the hand-over of
// a file named on the command line to a new copy of the program.
//
// The steps never start a program or end the process themselves: they say
// what the bootstrap is to do next.

#include "app/ServerProfiles.h"
#include "base/NString.h"

struct InstallStep {
    enum class Outcome {
        Continue,    // nothing to do here: go on with the start
        StartAndEnd, // start `command`, then end the process
        End,         // end the process (the step failed; it said why on standard error)
    };
    Outcome outcome = Outcome::Continue;
    NString command; // with StartAndEnd: the program and its arguments
};

// $XDG_DATA_HOME/ZIL (default ~/.local/share/ZIL): where the client installs itself.
NString InstallDirectory();
// True when both names lead to the same file or folder.
bool SameFile(const NString& a, const NString& b);

// The settings an old program file keeps after the UTF-16 marker "TavCL",
// decoded; "" when the image has none or holds the unset placeholder.
NString StoredSettings(const NString& programImage);

// What an old launcher becomes: its new argument text (the first "-X" token
// of its arguments and then of its stored settings, as "-p"; nothing else)
// and the profile whose program it is to start (chosen by the first "-1"
// token, else by "test" or "dev" in the target, else production).
struct LauncherMove {
    NString arguments;
    const ServerProfile* profile;
};
LauncherMove MoveLauncher(const NString& target, const NString& arguments, const NString& storedSettings);

// The upgrade: every launcher on the desktops whose target names an old
// client program ("zilrun", "vevarud", "ziltest", "zilclient") is pointed at
// the program of its profile, with the new arguments, and renamed "ZIL" or
// "ZIL Test" when its file was named after "vevarud.exe", "zilclient.exe" or
// "ziltest.exe". In the installation directory the files of older programs
// and upgrades and the folder "bin" are removed. The running program is
// copied to the program of every profile seen and of the one connectTo
// chooses, which is then started. Continue when no launcher was found.
// oldClient: the old program (its first token, the file name after the last
// ":", "/" or "\").
InstallStep MigrateLaunchers(const NString& oldClient, const NString& connectTo);

// The first-run installation: the running program copied to the program of
// the profile connectTo chooses in the installation directory, a launcher
// named after the profile on the desktop, and the copy started. Continue when
// the desktop cannot be reached or the copy cannot be written.
InstallStep InstallProgram(const NString& connectTo);

// The hand-over of the file the argument text names (the first "-a<file>"
// or the first token that is no option and no assignment): moved to "EXPORT"
// in the current directory and the program started again with
// "AMSEXPORT=EXPORT". End when it cannot be moved; Continue when none is named.
InstallStep HandOverExport(const NString& arguments);
