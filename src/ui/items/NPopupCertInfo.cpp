/*
 * Shows a modal popup with the certificate details of the session's connection socket.
 * BuildContents reads seven values from the socket, puts them beside their labels in a two-column
 * grid inside a titled box, adds the shared OK button, lays out, and then runs the nested loop
 * through RunPopup. ShowCertificatePopup builds and runs the popup only over a parent with a
 * native window, and returns only once that loop has ended.
 */
#include "ui/items/NPopupCertInfo.h"

#include "base/Dates.h"
#include "http/NHttpRequest.h"
#include "io/CertificateCheck.h"
#include "io/NFile.h"
#include "session/NApp.h"
#include "session/Session.h"
#include "ui/items/NPopupError.h"
#include "ui/items/NLayout.h"
#include "ui/items/NText.h"
#include "ui/windows/UiState.h"

namespace {
// "AB:CD:..." (32 bytes) in two lines of 16 bytes, to keep the popup narrow.
NString FingerprintLines(const NString& fingerprint) {
    // Each byte takes three characters ("AB:"), so 16 bytes span 48; a 32-byte fingerprint is 95
    // characters long.
    constexpr int kLine = 16 * 3;
    // A fingerprint of 48 characters or fewer already fits on one line and is returned unchanged.
    if (fingerprint.Length() <= kLine) return fingerprint;
    // Left(47) keeps the first 16 bytes without their trailing colon, and Mid(48) starts at the
    // 17th byte, so 95 characters become 47 + '\r' + 47.
    NString text = fingerprint.Left(kLine - 1);
    text.Append('\r');
    text.Append(fingerprint.Mid(kLine));
    return text;
}
} // namespace

NPopupCertInfo::NPopupCertInfo(NWin* parentWindow)
    : NPopupWin(NString(), "CertificateInfo", parentWindow, "Certificate", kCloseBox, 200, 0, NString()) {}

bool NPopupCertInfo::BuildContents() {
    // With no connection the socket is null: every row stays empty except "Checked:".
    const NFile* socket = session.connection ? session.connection->Socket() : nullptr;
    constexpr int kRows = 7;
    NString values[kRows];
    // Set before the socket test so the popup still says the certificate was not checked when
    // there is no socket.
    values[5] = TrustText(CertificateTrust::NotChecked);
    if (socket) {
        values[0] = socket->IssuedTo();
        values[1] = socket->IssuedBy();
        values[2] = DateText(socket->ValidFrom());
        values[3] = DateText(socket->ValidTo());
        values[4] = socket->CipherSummary();
        values[5] = TrustText(socket->Trust());
        values[6] = FingerprintLines(socket->Fingerprint());
    }
    // Indexed in step with values; both arrays have kRows entries.
    static const char* const kLabels[kRows] = {"Issued to:", "Issued by:", "Valid from:", "Valid to:",
                                               "Connection:", "Checked:",  "SHA-256:"};

    ItemParams place;
    place.window = this;
    auto* column = new NLayout(place, NLayout::Kind::VBox, 0);
    ItemParams boxParams;
    boxParams.container = column;
    boxParams.text = "Certificate Information";
    auto* box = new NLayout(boxParams, NLayout::Kind::VBox, 0);
    ItemParams gridParams;
    gridParams.container = box;
    // A two-column grid: each pass of the loop adds a label and then its value, so each pair lands
    // on one row.
    auto* grid = new NLayout(gridParams, NLayout::Kind::HGrid, 2);
    for (int row = 0; row < kRows; ++row) {
        ItemParams cell;
        cell.container = grid;
        cell.text = kLabels[row];
        new NText(cell, 0, 0, 0, 0, 0);
        cell.text = values[row];
        new NText(cell, 0, 0, 0, 0, 0);
    }
    AddOkButton(this, column);
    // AddOkButton has made the OK button the current entry, so RestoreFocus gives it the focus.
    if (theApp) theApp->currentWindow = this;
    LayoutPass(true);
    RestoreFocus(true);
    // Blocks in the nested loop until the popup is gone; the result is true whatever the loop's
    // outcome.
    RunPopup(this);
    return true;
}

void ShowCertificatePopup(NWin* parent) {
    // Without a live native parent nothing is shown and the call returns at once.
    if (!parent || !parent->Native()) return;
    (new NPopupCertInfo(parent))->BuildContents();
}
