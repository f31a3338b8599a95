#pragma once
// NMainWin: the application's main window, a top-level window placed from
// the stored placement values (WinLeft, WinTop, WinRight, WinBottom,
// WinState) and saving them again when it goes.

#include "ui/windows/NWin.h"

class NMainWin : public NWin {
public:
    // iWidth x iHeight is the size asked for (outer pixels).
    NMainWin(const NString& registryId, const NString& winId, int32_t flags, int32_t width, int32_t height,
             const NString& styleText);
    ~NMainWin() override;

    bool IsMainWin() const override { return true; }
    bool IsFrameWindow() const override { return true; }

    // "ClearSetToMinSize": leaves the start-at-content-size mode (only with
    // lFlags bit 0x10000) and takes the stored placement or the given size.
    void ClearSetToMinSize(int32_t width, int32_t height);

    bool ignorePlacement = false; // Shift was held at creation

private:
    // Places and sizes the window from the stored values (or the given
    // size); onlyPosition reads WinLeft and WinTop only. Shows it maximised
    // when the state asks for it.
    void Place(int32_t width, int32_t height, bool onlyPosition, bool normalState);
};
