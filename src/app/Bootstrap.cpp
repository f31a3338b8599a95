#include "app/Bootstrap.h"

#include "app/CLIWindow.h"
#include "session/NServerSettings.h"
#include "app/ServerProfiles.h"
#include "base/CommandLine.h"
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
        unlink(previous.Text());
    }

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
