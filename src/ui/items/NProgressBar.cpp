/*
 * Wraps a native progress control. position_ is kept on the item, so SetPosition and Step work
 * before Create too, and Create copies the range, step and position into the control when it makes
 * it. SetPosition clamps its value into 0..total, while Step wraps to 0.
 */
#include "ui/items/NProgressBar.h"

#include "ui/windows/UiState.h"

NProgressBar::NProgressBar(const ItemParams& params, int32_t barTotal, int32_t barStep, int32_t width,
                           int32_t height)
    : NItem(params), total(barTotal != 0 ? barTotal : 100), step(barStep != 0 ? barStep : 1) {
    fixedWidth = width;
    fixedHeight = height;
    Join(params);
}

NProgressBar::~NProgressBar() { control_.reset(); }

// For example "30/100", read from position_ rather than from the control.
NString NProgressBar::Text() const { return NString::FromInt(position_) + "/" + NString::FromInt(total); }

void NProgressBar::Create() {
    BuildStyle();
    // The control is made only once, and only when the window has a native handle.
    if (!window || !window->Native() || control_) return;
    control_ = std::make_unique<ProgressBar>(window->Native());
    control_->SetRange(total);
    control_->SetStep(step);
    control_->SetPosition(position_);
}

void NProgressBar::Measure(LayoutContext& ctx) {
    preferredWidth = ctx.Length(*this, fixedWidth);
    // A zero height takes one line of the font plus the top and bottom edges.
    if (fixedHeight != 0) {
        preferredHeight = ctx.Length(*this, fixedHeight);
    } else {
        const FontMetrics& m = Font()->font.Metrics();
        preferredHeight = m.height + 2 * Metrics().edgeY;
    }
}

void NProgressBar::SetPosition(int32_t position) {
    // Clamped: with total 100, 150 becomes 100 and -5 becomes 0.
    if (position < 0) position = 0;
    if (position > total) position = total;
    position_ = position;
    if (control_) control_->SetPosition(position_);
}

void NProgressBar::Step() {
    // A step past total wraps to 0: with total 100 and step 30, 90 becomes 120 and then 0, while a
    // step landing exactly on 100 stays there.
    position_ += step;
    // Past the end the bar starts over.
    if (position_ > total) position_ = 0;
    if (control_) control_->SetPosition(position_);
}
