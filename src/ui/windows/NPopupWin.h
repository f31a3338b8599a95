#pragma once
// NPopupWin: a popup window owned by another window. Every popup is modal:
// while it is open only it (and the windows shown inside it) take input.

#include "ui/windows/NWin.h"

class NPopupWin : public NWin {
public:
    // parent must be a live window. width, height: the size asked for
    // (0: sized to the content at the first layout pass).
    NPopupWin(const NString& registryId, const NString& winId, NWin* parent, const NString& title, int32_t flags,
              int32_t width, int32_t height, const NString& styleText);
    ~NPopupWin() override;

    bool IsPopupWin() const override { return true; }
    bool IsFrameWindow() const override { return true; }
    // Closes the popup with status.
    bool Exit(int32_t status) override;

    int32_t exitStatus = 0;
    NString anchorId; // "NearItem": placed next to this item; none: centred over the parent

protected:
    void PlaceAtFirstSizing(int32_t width, int32_t height, int32_t& newX, int32_t& newY) override;
};
