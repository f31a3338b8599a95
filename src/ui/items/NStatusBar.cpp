/*
 * Status bar item that owns a native bar control and registers itself as its window's status bar
 * and status-text hook. Create decides once whether a certificate pane leads the row, and Refresh
 * sets the font and part edges scaled by the interface zoom. Measure runs Refresh again when the
 * interface fonts' generation has changed. Server part numbers are shifted by one whenever the
 * pane is present, and a click on the pane opens the certificate popup with the current window
 * saved and then restored.
 */
#include "ui/items/NStatusBar.h"

#include "http/NHttpRequest.h"
#include "io/CertificateCheck.h"
#include "io/NFile.h"
#include "session/NApp.h"
#include "session/NServerSettings.h"
#include "session/Session.h"
#include "ui/items/NPopupCertInfo.h"
#include "ui/items/ProgramResources.h"
#include "ui/windows/UiState.h"
#include "ui/windows/WindowTree.h"

namespace {

// Text into the status bar of a window (the hook of NWin::StatusText).
void StatusTextOf(NWin* window, int32_t part, const NString& text) {
    // The window's status bar may be of another type; then the text is dropped.
    if (auto* bar = dynamic_cast<NStatusBar*>(window->statusBar)) bar->SetPartText(part, text);
}

// The session's socket, whose certificate the pane describes; null before the session.
const NFile* SessionSocket() { return session.connection ? session.connection->Socket() : nullptr; }

CertificateTrust ConnectionTrust() {
    const NFile* socket = SessionSocket();
    return socket ? socket->Trust() : CertificateTrust::NotChecked;
}

// Scales n by current/base, with both clamped to at least 1 and computed in 64 bits: 165 at base
// 12 and current 18 gives 247.
int32_t Zoomed(int32_t n, int32_t base, int32_t current) {
    const int64_t b = base > 1 ? base : 1;
    const int64_t c = current > 1 ? current : 1;
    return static_cast<int32_t>(n * c / b);
}

} // namespace

NStatusBar::NStatusBar(const ItemParams& params) : NItem(params) { Join(params); }

NStatusBar::~NStatusBar() {
    // Clears the window's pointer only if it still names this bar.
    if (window && window->statusBar == this) window->statusBar = nullptr;
    control.reset();
}

void NStatusBar::Create() {
    BuildStyle();
    if (control || !window || !window->Native()) return;
    // Fixed at creation; a later change of the setting does not add or remove the pane.
    certificatePane = serverSettings && serverSettings->useSsl;
    control = std::make_unique<StatusBarControl>(window->Native());
    control->SetEvents(this);
    control->Raise();
    Refresh(interfaceFonts.baseHeight, interfaceFonts.currentHeight);
    window->statusBar = this;
    window->statusTextHook = StatusTextOf;
    if (certificatePane) {
        control->SetPartIcon(0, NativeBitmap::FromImage(ProgramGlyph(kCertificateGlyph)));
        // The tool tip reflects the trust at the moment of creation.
        control->SetPartToolTip(0, NString("Click to show certificate information\n") + TrustText(ConnectionTrust()));
    }
}

void NStatusBar::Refresh(int32_t baseHeight, int32_t currentHeight) {
    if (!control) return;
    fontsGeneration_ = interfaceFonts.generation;
    control->SetFont(Font()->font);
    // With the pane and no zoom the edges are 36, 201, 371 and -1; without it they are 165, 335
    // and -1.
    const int32_t lead = certificatePane ? kPaneWidth : 0;
    std::vector<int32_t> edges;
    if (certificatePane) edges.push_back(kPaneWidth);
    edges.push_back(lead + Zoomed(165, baseHeight, currentHeight));
    edges.push_back(lead + Zoomed(335, baseHeight, currentHeight));
    edges.push_back(-1);
    control->SetParts(edges);
}

void NStatusBar::Measure(LayoutContext& /*ctx*/) {
    // "SetFonts" changed the interface fonts and the zoom since the parts were set.
    if (fontsGeneration_ != interfaceFonts.generation) Refresh(interfaceFonts.baseHeight, interfaceFonts.currentHeight);
    preferredWidth = 0;
    preferredHeight = control ? control->PreferredHeight() : 0;
}

void NStatusBar::SetPartText(int32_t part, const NString& text) {
    // Server part n is control part n+1 when the pane occupies part 0.
    if (control) control->SetPartText(part + (certificatePane ? 1 : 0), text);
}

NString NStatusBar::PartText(int32_t part) const {
    return control ? control->PartText(part + (certificatePane ? 1 : 0)) : NString();
}

NString NStatusBar::State() const {
    NString out;
    out.Append(" certificate=");
    out.Append(certificatePane ? '1' : '0');
    if (certificatePane) {
        const NFile* socket = SessionSocket();
        out.Append(" checked=");
        AppendQuoted(out, TrustText(ConnectionTrust()));
        out.Append(" fingerprint=");
        AppendQuoted(out, socket ? socket->Fingerprint() : NString());
    }
    if (!control) return out;
    // The pane is not counted, so parts are listed with the server's numbering.
    const int32_t count = control->PartCount() - (certificatePane ? 1 : 0);
    out.Append(" parts=" + NString::FromInt(count));
    for (int32_t part = 0; part < count; ++part) {
        out.Append(" part" + NString::FromInt(part) + "=");
        AppendQuoted(out, PartText(part));
    }
    return out;
}

void NStatusBar::OnStatusPartClicked(int32_t part) {
    // Only a click on the pane opens the popup, only one popup at a time, and only when the window
    // accepts input.
    if (!certificatePane || part != 0 || ui.certificatePopupOpen || !window || !window->AcceptsInput()) return;
    ui.certificatePopupOpen = true;
    // The current window and its identity are saved so that it can be restored after the nested
    // loop only if it still exists.
    NWin* previous = theApp ? AsWindow(theApp->currentWindow) : nullptr;
    const uint64_t previousIdentity = previous ? previous->Identity() : 0;
    // The bar (and its window) may go while the popup's loop runs: nothing
    // of this item is touched afterwards.
    ShowCertificatePopup(window);
    ui.certificatePopupOpen = false;
    // Otherwise no current window is kept, rather than one that may be gone.
    if (theApp) theApp->currentWindow = WindowAlive(previous, previousIdentity) ? previous : nullptr;
    RestoreFocus(false);
}

