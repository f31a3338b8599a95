#pragma once
// NHLine and NVLine: rules drawn in the style's foreground colour along the
// middle of the item. The length is iWidth (horizontal) or iHeight
// (vertical), 0 for the room given; the thickness is the other size.

#include "ui/items/NItem.h"

class NRule : public NItem {
public:
    static constexpr int32_t kIntoMargins = 0x1; // lFlags: runs on into the container's margins

    NRule(const ItemParams& params, bool vertical, int32_t width, int32_t height);

    int32_t ItemType() const override { return vertical ? 9 : 8; }
    const char* ClassName() const override { return vertical ? "NVLine" : "NHLine"; }
    bool Describe(AccessibleItem& item) const override {
        item.role = AccessibleRole::Separator;
        return true;
    }
    void Measure(LayoutContext& ctx) override;
    void Paint(Painter& painter, const LayoutContext& ctx) override;
    void Print(NPrintWin& page, const LayoutContext& ctx) override;

    bool vertical;
};

// NEmpty: a spacer with no control and no size of its own; its style
// (weights, margins, alignment) does the work.
class NEmpty : public NItem {
public:
    explicit NEmpty(const ItemParams& params) : NItem(params) { Join(params); }
    int32_t ItemType() const override { return 4; }
    const char* ClassName() const override { return "NEmpty"; }
    void Measure(LayoutContext& /*ctx*/) override { preferredWidth = preferredHeight = 0; }
};
