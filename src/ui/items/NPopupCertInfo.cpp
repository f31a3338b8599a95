#include "ui/items/NPopupCertInfo.h"

#include "base/Dates.h"
#include "http/NHttpRequest.h"
#include "io/NFile.h"
#include "session/NApp.h"
#include "session/Session.h"
#include "ui/items/NPopupError.h"
#include "ui/items/NLayout.h"
#include "ui/items/NText.h"
#include "ui/windows/UiState.h"

NPopupCertInfo::NPopupCertInfo(NWin* parentWindow)
    : NPopupWin(NString(), "CertificateInfo", parentWindow, "Certificate", kCloseBox, 200, 0, NString()) {}

bool NPopupCertInfo::BuildContents() {
    const NFile* socket = session.connection ? session.connection->Socket() : nullptr;
    NString values[5];
    if (socket) {
        values[0] = socket->IssuedTo();
        values[1] = socket->IssuedBy();
        values[2] = DateText(socket->ValidFrom());
        values[3] = DateText(socket->ValidTo());
        values[4] = socket->CipherSummary();
    }
    static const char* const kLabels[5] = {"Issued to:", "Issued by:", "Valid from:", "Valid to:", "Connection:"};

    ItemParams place;
    place.window = this;
    auto* column = new NLayout(place, NLayout::Kind::VBox, 0);
    ItemParams boxParams;
    boxParams.container = column;
    boxParams.text = "Certificate Information";
    auto* box = new NLayout(boxParams, NLayout::Kind::VBox, 0);
    ItemParams gridParams;
    gridParams.container = box;
    auto* grid = new NLayout(gridParams, NLayout::Kind::HGrid, 2);
    for (int row = 0; row < 5; ++row) {
        ItemParams cell;
        cell.container = grid;
        cell.text = kLabels[row];
        new NText(cell, 0, 0, 0, 0, 0);
        cell.text = values[row];
        new NText(cell, 0, 0, 0, 0, 0);
    }
    AddOkButton(this, column);
    if (theApp) theApp->currentWindow = this;
    LayoutPass(true);
    RestoreFocus(true);
    RunPopup(this);
    return true;
}

void ShowCertificatePopup(NWin* parent) {
    if (!parent || !parent->Native()) return;
    (new NPopupCertInfo(parent))->BuildContents();
}
