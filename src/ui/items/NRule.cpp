#include "ui/items/NRule.h"

#include "ui/platform/Painter.h"
#include "ui/windows/LayoutPaint.h"

NRule::NRule(const ItemParams& params, bool isVertical, int32_t width, int32_t height)
    : NItem(params), vertical(isVertical) {
    fixedWidth = width;
    fixedHeight = height;
    Join(params);
}

void NRule::Measure(LayoutContext& ctx) {
    int32_t length = ctx.Length(*this, vertical ? fixedHeight : fixedWidth);
    int32_t thickness = ctx.Length(*this, vertical ? fixedWidth : fixedHeight);
    if (thickness == 0 && Style().pointSize != 0) thickness = PointsToPixels(Style().pointSize, ctx.targetDpi);
    preferredWidth = vertical ? thickness : length;
    preferredHeight = vertical ? length : thickness;
}

void NRule::Paint(Painter& painter, const LayoutContext& ctx) {
    const NRect r = ItemRect(*this, ctx);
    int32_t thickness = vertical ? preferredWidth : preferredHeight;
    if (thickness <= 0) thickness = 1;
    const NColour colour = Style().foreground;
    if (!vertical) {
        int32_t x = r.x, length = r.width;
        if ((flags & kIntoMargins) && parent) {
            x -= parent->MarginLeft(ctx);
            length += parent->MarginLeft(ctx) + parent->MarginRight(ctx);
        }
        const int32_t y = r.y + (r.height - thickness) / 2;
        painter.FillRect(NRect{x, y, length, thickness}, colour);
    } else {
        int32_t y = r.y, length = r.height;
        if ((flags & kIntoMargins) && parent) {
            y -= parent->MarginTop(ctx);
            length += parent->MarginTop(ctx) + parent->MarginBottom(ctx);
        }
        const int32_t x = r.x + (r.width - thickness) / 2;
        painter.FillRect(NRect{x, y, thickness, length}, colour);
    }
}
