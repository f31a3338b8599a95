#pragma once
// NPopupCertInfo: the client's own popup with the certificate of the
// session's TLS connection (issued to, issued by, valid from, valid to, the
// protocol and cipher, what the certificate was checked against and its
// SHA-256 fingerprint), run modally until it closes with "OK".

#include "ui/windows/NPopupWin.h"

class NPopupCertInfo : public NPopupWin {
public:
    explicit NPopupCertInfo(NWin* parent);

    // Builds the contents and runs the nested loop until the popup is gone.
    bool BuildContents() override;
};

// Shows the certificate popup over parent and returns once it is closed.
void ShowCertificatePopup(NWin* parent);
