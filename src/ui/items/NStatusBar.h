#pragma once
// NStatusBar: the row of text parts at the foot of a window. When the
// session uses TLS a certificate pane leads the row; its tool tip says what
// the certificate was checked against and a click on it shows the
// certificate of the connection. The server counts text parts from 0
// whether or not the pane is there.

#include "ui/items/NItem.h"

#include <memory>

class NStatusBar : public NItem, public ControlEvents, public StatusBarEvents {
public:
    static constexpr int32_t kPaneWidth = 36;

    explicit NStatusBar(const ItemParams& params);
    ~NStatusBar() override;

    int32_t ItemType() const override { return 2; }
    const char* ClassName() const override { return "NStatusBar"; }
    NString State() const override;
    void Create() override;
    void Measure(LayoutContext& ctx) override;
    void Placed(LayoutContext& ctx) override { PlaceControl(control.get(), ctx); }
    NativeControl* ControlHandle() const override { return control.get(); }
    bool Describe(AccessibleItem& item) const override { return DescribeAs(item, AccessibleRole::StatusBar); }

    // Text part n as the server counts them.
    void SetPartText(int32_t part, const NString& text);
    NString PartText(int32_t part) const;
    // The font and the part edges for the zoom of baseHeight and currentHeight
    // (again at the next measure after "SetFonts").
    void Refresh(int32_t baseHeight, int32_t currentHeight);

    void OnStatusPartClicked(int32_t part) override;

    bool certificatePane = false; // part 0 is the certificate pane
    std::unique_ptr<StatusBarControl> control;

private:
    uint32_t fontsGeneration_ = 0; // of the interface fonts the parts were set for
};
