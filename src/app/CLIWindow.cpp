#include "app/CLIWindow.h"

#include "session/NServerSettings.h"
#include "session/NApp.h"
#include "session/Session.h"
#include "session/SessionStart.h"
#include "ui/items/NGraphic.h"
#include "ui/items/NLayout.h"
#include "ui/items/NText.h"
#include "ui/items/ProgramResources.h"

namespace {

// Flags of the window: sized to its content with caption and close box.
constexpr int32_t kConnectionFlags = NWin::kStartAtContentSize;
constexpr int32_t kConnectionWidth = 325;

CLIWindow* connectionWindow = nullptr;

ItemParams In(LayoutNode* container, const char* style, const NString& text = NString()) {
    ItemParams p;
    p.container = container;
    p.styleText = style;
    p.text = text;
    return p;
}

} // namespace

CLIWindow::CLIWindow(const NServerSettings& settings, const NString& connectTo)
    : NMainWin(NString(), NString(), kConnectionFlags, kConnectionWidth, 0, NString()) {
    connectionWindow = this;
    ItemParams rootParams;
    rootParams.window = this;
    rootParams.styleText = "\x01LbA5\x01";
    auto* root = new NLayout(rootParams, NLayout::Kind::VBox, 0);

    // The logo, and an empty picture that takes the rest of the line.
    auto* top = new NLayout(In(root, "\x01LX1\x01"), NLayout::Kind::HBox, 0);
    new NGraphic(In(top, "\x01T"), kLogoResource, NString(), 0, 0, 0, NString());
    new NGraphic(In(top, "\x01LX1\x01"), 0, NString(), 0, 0, 0, NString());

    // What is being contacted, and the progress lines below it.
    statusBox = new NLayout(In(root, "\x01LbA5\x01"), NLayout::Kind::VBox, 0);
    NString line = "Establishing server connection";
    if (!connectTo.IsEmpty()) line += " (" + connectTo + ")";
    line += "\rServer: " + settings.server + " (" + settings.appName + ")";
    new NText(In(statusBox, "\x01LCX\x01LCY", line), 0, 0, 0, 0, 0);
    if (!settings.proxy.IsEmpty())
        new NText(In(statusBox, "\x01LCX\x01LCY", "Via proxy server: " + settings.proxy), 0, 0, 0, 0, 0);

    // Two more pictures at the foot, right and bottom aligned.
    auto* bottom = new NLayout(In(root, "\x01LA1\x01"), NLayout::Kind::HBox, 0);
    new NGraphic(In(bottom, "\x01LR\x01LB"), 0, NString(), 0, 0, 0, NString());
    new NGraphic(In(bottom, "\x01LR\x01LB"), 0, NString(), 0, 0, 0, NString());

    SetTitle(NString());
    LayoutPass(true);
}

CLIWindow::~CLIWindow() {
    if (serverSettings) serverSettings->hasStatusBox = false;
    if (connectionWindow == this) connectionWindow = nullptr;
    // A main window the server made while this one was still the main
    // window takes its place.
    if (theApp && (!theApp->mainWindow || theApp->mainWindow == this)) {
        theApp->mainWindow = nullptr;
        for (NObject* o = theApp->windows.Head(); o; o = o->Next()) {
            NWin* w = dynamic_cast<NWin*>(o);
            if (w && w != this && w->IsMainWin()) {
                theApp->mainWindow = w;
                break;
            }
        }
    }
}

void AddStatusLine(const NString& line) {
    if (!connectionWindow || !connectionWindow->statusBox) return;
    new NText(In(connectionWindow->statusBox, "\x01SB", line), 0, 0, 0, 0, 0);
    connectionWindow->LayoutPass(true);
    if (NativeWindow* native = connectionWindow->Native()) native->RepaintNow();
}
