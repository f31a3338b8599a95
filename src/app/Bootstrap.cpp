#include "app/Bootstrap.h"

#include "app/CLIWindow.h"
#include "app/Install.h"
#include "session/NServerSettings.h"
#include "app/ServerProfiles.h"
#include "base/CommandLine.h"
#include "base/Process.h"
#include "base/ProcessFlags.h"
#include "session/NApp.h"
#include "session/Session.h"
#include "session/SessionStart.h"
#include "ui/items/NLayout.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool FileBesideProgram(const char* name) {
    const NString path = ProgramDirectory() + name;
    struct stat info {};
    return stat(path.Text(), &info) == 0;
}

// Carries out what an installation step asks: true to go on with the start;
// false to end the process (with a failure code); a started copy ends it here.
bool GoOn(const InstallStep& step) {
    switch (step.outcome) {
    case InstallStep::Outcome::Continue: return true;
    case InstallStep::Outcome::StartAndEnd:
        ++fatalErrors;
        StartProgram(step.command, true);
        return false;
    case InstallStep::Outcome::End: break;
    }
    theApp->exitCode = 1;
    return false;
}

} // namespace

bool Bootstrap(int32_t showCommand) {
    // TLS unless a marker file beside the program switches it off.
    serverSettings->useSsl = !(FileBesideProgram("ZILWORK.TXT") || FileBesideProgram("ZILNOSSL.TXT"));

    theApp->oldClient = Argument("VEVARUD=");
    theApp->connectTo = Argument("CONNECTTO=");
    if (theApp->connectTo.IsBlank()) {
        const NString program = ProgramName();
        if (program.FindText("dev") >= 0) theApp->connectTo = "tavrosk";
        else if (program.FindText("test") >= 0) theApp->connectTo = "test";
    }
    const ServerProfile& profile = ProfileFor(theApp->connectTo);
    serverSettings->ApplyProfile(profile.server, profile.failsafe, kProfileAppName, kProfileCodeWord);

    const NString previous = Argument("deleteClient=");
    if (!previous.IsBlank()) {
        sleep(2);
        // Never this program's own file: a copy started under the name of
        // the program that started it would otherwise delete itself.
        if (!SameFile(previous, ProgramPath())) unlink(previous.Text());
    }

    // The upgrade of older clients' launchers, the first-run installation and
    // the hand-over of an export file each end here when they start a copy.
    const NString& oldClient = theApp->oldClient;
    if ((!oldClient.IsBlank() || ProgramName().FindText("zilclient.exe") >= 0) && oldClient.FindText("-FEXPORT") < 0)
        if (!GoOn(MigrateLaunchers(oldClient, theApp->connectTo))) return false;
    if (ProgramName().FindText("install") >= 0)
        if (!GoOn(InstallProgram(theApp->connectTo))) return false;
    if (!serverSettings->fromCommandLine)
        if (!GoOn(HandOverExport(Arguments()))) return false;

    brandedClient = true;
    theApp->SetIdentity("vandorel", "Client", "14.07.25", showCommand);
    // Without the argument, the stored setting: the user's, else the machine's.
    if (serverSettings->verify.IsBlank()) serverSettings->verify = theApp->StoredValue("User", "VERIFY");
    if (serverSettings->verify.IsBlank()) serverSettings->verify = theApp->StoredValue("Machine", "VERIFY");

    // The connection window joins the application's windows, which own it as
    // they own the server's.
    new CLIWindow(*serverSettings, theApp->connectTo);
    serverSettings->hasStatusBox = true;
    SetStatusLineHook(AddStatusLine);
    return true;
}
