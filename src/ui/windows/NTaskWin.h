#pragma once
// NTaskWin and NTabWin: windows inside another window's client area. A task
// window fills its parent's client area until a task container places it;
// a tab window starts at 0 x 0 until its tab item sizes it.

#include "ui/windows/NWin.h"

class NTaskWin : public NWin {
public:
    NTaskWin(const NString& registryId, const NString& winId, NWin* parent, int32_t flags, const NString& styleText);

    bool IsTaskWin() const override { return true; }
    // Leaves its container and closes.
    bool Exit(int32_t status) override;

    void ForgetNode(const LayoutNode* node) override;
    LayoutNode* HostItem() const override { return container; }

    NString label;                   // given by the task container that holds it
    LayoutNode* container = nullptr; // that container (cleared when it goes)
};

class NTabWin : public NWin {
public:
    NTabWin(const NString& registryId, const NString& winId, NWin* parent, int32_t flags, const NString& styleText);

    bool IsTabWin() const override { return true; }
    NColour BackgroundColour() const override;
    void ForgetNode(const LayoutNode* node) override;

    NServerObject* tabItem = nullptr; // the tab item that shows it
};
