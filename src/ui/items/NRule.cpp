/*
 * Draws a horizontal or vertical rule, both on screen and onto print pages. Measure takes the
 * length from the fixed size along the rule and the thickness from the other one, falling back to
 * the style's point size. Paint fills a rectangle centred across the item, and Print adds a PDF
 * line at the same place. The kIntoMargins flag stretches the rule over the parent's margins at
 * both ends.
 */
#include "ui/items/NRule.h"

#include "ui/platform/Painter.h"
#include "ui/windows/LayoutPaint.h"
#include "ui/windows/NPrintWin.h"

NRule::NRule(const ItemParams& params, bool isVertical, int32_t width, int32_t height)
    : NItem(params), vertical(isVertical) {
    fixedWidth = width;
    fixedHeight = height;
    Join(params);
}

void NRule::Measure(LayoutContext& ctx) {
    // A zero fixed size goes to ctx.Length as it is; the header treats it as the room given.
    int32_t length = ctx.Length(*this, vertical ? fixedHeight : fixedWidth);
    int32_t thickness = ctx.Length(*this, vertical ? fixedWidth : fixedHeight);
    // A zero thickness takes the style's point size, converted at the target dpi, when one is set.
    if (thickness == 0 && Style().pointSize != 0) thickness = PointsToPixels(Style().pointSize, ctx.targetDpi);
    preferredWidth = vertical ? thickness : length;
    preferredHeight = vertical ? length : thickness;
}

void NRule::Paint(Painter& painter, const LayoutContext& ctx) {
    const NRect r = ItemRect(*this, ctx);
    // The thickness comes from the size Measure set and is drawn at least 1 pixel thick.
    int32_t thickness = vertical ? preferredWidth : preferredHeight;
    if (thickness <= 0) thickness = 1;
    const NColour colour = Style().foreground;
    if (!vertical) {
        int32_t x = r.x, length = r.width;
        // The start moves back by the left margin and the length grows by both margins, so the
        // rule spans the parent's full width.
        if ((flags & kIntoMargins) && parent) {
            x -= parent->MarginLeft(ctx);
            length += parent->MarginLeft(ctx) + parent->MarginRight(ctx);
        }
        // Centred across the item: a height of 10 and a thickness of 2 give y = r.y + 4.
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

void NRule::Print(NPrintWin& page, const LayoutContext& ctx) {
    NPdfDocument* doc = page.Document();
    if (!doc) return;
    const NRect r = ItemRect(*this, ctx);
    int32_t thickness = vertical ? preferredWidth : preferredHeight;
    if (thickness <= 0) thickness = 1;
    // The endpoints span the item; below, the cross-axis coordinates are made equal so the line
    // runs straight.
    int32_t x1 = r.x, x2 = r.x + r.width, y1 = r.y, y2 = r.y + r.height;
    if (!vertical) {
        if ((flags & kIntoMargins) && parent) {
            x1 -= parent->MarginLeft(ctx);
            x2 += parent->MarginRight(ctx);
        }
        y1 = y2 = r.y + (r.height - thickness) / 2;
    } else {
        if ((flags & kIntoMargins) && parent) {
            y1 -= parent->MarginTop(ctx);
            y2 += parent->MarginBottom(ctx);
        }
        x1 = x2 = r.x + (r.width - thickness) / 2;
    }
    int32_t pageY = 0;
    // y1 is mapped to a page coordinate; if that fails, nothing is printed. The end keeps the same
    // vertical extent: 0 for a horizontal rule, its length for a vertical one.
    if (!page.PageY(y1, 0, false, pageY)) return;
    NPdfData* line = doc->AddLine(x1, pageY, x2, pageY + (y2 - y1), thickness);
    const NColour c = Style().foreground;
    // No stroke colour is set for kNoColour; otherwise the low byte of the colour goes into the
    // first component and the higher bytes follow.
    if (line && c != kNoColour)
        line->stroke = NPdfColour{static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8 & 0xFF),
                                  static_cast<uint8_t>(c >> 16 & 0xFF)};
}
