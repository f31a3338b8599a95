#pragma once
// NTab: a tab strip that shows one tab window in the area below its tabs.
// Before the user leaves the selected tab the server is asked
// ("NTab.AllowTabChange", in a request of its own, until it answers with
// "AllowTabResponse"); the change happens only when it allows it.

#include "ui/items/NEntry.h"
#include "ui/platform/ViewControls.h"

#include <cstdint>

class NTabWin;

class NTab : public NEntry, public TabEvents {
public:
    static constexpr int32_t kFixedWidth = 0x4; // lFlags: tabs of one width
    // How often the server is asked before a change that it leaves
    // unanswered is refused.
    static constexpr int kMostQuestions = 20;

    NTab(const ItemParams& params, int32_t width, int32_t height, const NString& status);

    int32_t ItemType() const override { return 17; }
    const char* ClassName() const override { return "NTab"; }
    bool Describe(AccessibleItem& item) const override { return DescribeAs(item, AccessibleRole::PageTabList); }
    NString State() const override;
    NString Text() const override { return currentLabel; }
    void Create() override;
    void Measure(LayoutContext& ctx) override;
    void Placed(LayoutContext& ctx) override;
    NWin* HostedWindow2() const override;

    // The commands.
    void AddItem(const NString& label, int32_t pos);
    void DeleteItem(int32_t pos);
    void DeleteAllItems();
    void ChangeItem(const NString& label, int32_t pos);
    void SelectItem(const NString& label, int32_t pos);
    void SetCurrentTabWin(const NString& windowId);
    void DeleteTabWin();
    void PaintTab();
    void AllowTabResponse(bool allow);
    // Fits the tab window into the display area, when it has been laid out.
    void FitTabWindow();

    // TabEvents
    bool OnTabChanging() override;
    void OnTabChanged(int32_t index) override;

    NString tabWindowId;          // the tab window shown, looked up on every use
    bool responseReceived = false; // the server answered the last question
    bool allowTab = false;        // and its answer
    bool inHandler = false;       // a question is on its way
    int32_t highlightedTab = -1;
    NString currentLabel;
    NRect displayArea;            // in the window's client area

private:
    TabStrip* Strip() const { return static_cast<TabStrip*>(control); }
    void Highlight(int32_t index);
};
