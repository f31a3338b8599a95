#pragma once
// NProgressBar: a progress bar control with a range of 0 .. total and a step.

#include "ui/items/NItem.h"

#include <memory>

class NProgressBar : public NItem {
public:
    // total and step 0 mean 100 and 1.
    NProgressBar(const ItemParams& params, int32_t total, int32_t step, int32_t width, int32_t height);
    ~NProgressBar() override;

    int32_t ItemType() const override { return 10; }
    const char* ClassName() const override { return "NProgressBar"; }
    NString Text() const override;
    bool Describe(AccessibleItem& item) const override { return DescribeAs(item, AccessibleRole::ProgressBar); }
    void Create() override;
    void Measure(LayoutContext& ctx) override;
    void Placed(LayoutContext& ctx) override { PlaceControl(control_.get(), ctx); }
    NativeControl* ControlHandle() const override { return control_.get(); }

    // "SetPos" and "Step".
    void SetPosition(int32_t position);
    void Step();
    int32_t Position() const { return position_; }

    int32_t total;
    int32_t step;

private:
    std::unique_ptr<ProgressBar> control_;
    int32_t position_ = 0;
};
