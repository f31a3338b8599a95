/*
 * Implements the per-node side of layout: the default style used while a node has none, the
 * screen-reader description, print bands, tree linking and margin arithmetic. Margins are the
 * style margins scaled for the pass, plus the frame room for layouts. Outer and inner sizes add or
 * subtract these margins depending on whether the preferred size already holds them.
 */
#include "ui/windows/LayoutNode.h"

#include "ui/windows/LayoutEngine.h"
#include "ui/windows/LayoutPaint.h"

const NStyle& DefaultStyle() {
    // Built once, on first use, at 96 dpi.
    static const NStyle style = [] {
        NStyle s;
        s.Reset(96);
        return s;
    }();
    return style;
}

LayoutNode::~LayoutNode() { children.Clear(); }

bool LayoutNode::Describe(AccessibleItem& item) const {
    item.role = IsLayout() ? AccessibleRole::Group : AccessibleRole::Label;
    item.name = IsLayout() ? NString() : Text();
    // Layouts are always described; leaves only when their text is non-empty.
    return IsLayout() || !item.name.IsEmpty();
}

void LayoutNode::PrintBands(std::vector<std::pair<int32_t, int32_t>>& bands, const LayoutContext& ctx) const {
    const NRect r = ItemRect(*this, ctx);
    bands.emplace_back(r.y, r.Bottom());
}

void LayoutNode::AppendChild(LayoutNode* child) {
    children.Append(child);
    child->parent = this;
}

LayoutNode* LayoutNode::NextSibling() const {
    // Null unless the node sits in its parent's own children list, so a node in another list
    // yields no sibling.
    return parent && List() == &parent->children ? static_cast<LayoutNode*>(Next()) : nullptr;
}

const NStyle& LayoutNode::Style() const { return style ? *style : DefaultStyle(); }

int32_t LayoutNode::MarginLeft(const LayoutContext& ctx) const {
    return ctx.Scaled(*this, Style().marginLeft) + (box ? box->frameLeft : 0);
}
int32_t LayoutNode::MarginRight(const LayoutContext& ctx) const {
    return ctx.Scaled(*this, Style().marginRight) + (box ? box->frameRight : 0);
}
int32_t LayoutNode::MarginTop(const LayoutContext& ctx) const {
    return ctx.Scaled(*this, Style().marginTop) + (box ? box->frameTop : 0);
}
int32_t LayoutNode::MarginBottom(const LayoutContext& ctx) const {
    return ctx.Scaled(*this, Style().marginBottom) + (box ? box->frameBottom : 0);
}

int32_t LayoutNode::OuterWidth(const LayoutContext& ctx) const {
    // A layout's preferred size already includes its margins.
    return box ? preferredWidth : preferredWidth + MarginLeft(ctx) + MarginRight(ctx);
}
int32_t LayoutNode::OuterHeight(const LayoutContext& ctx) const {
    return box ? preferredHeight : preferredHeight + MarginTop(ctx) + MarginBottom(ctx);
}
int32_t LayoutNode::InnerWidth(const LayoutContext& ctx) const {
    if (!box) return preferredWidth;
    const int32_t inner = preferredWidth - MarginLeft(ctx) - MarginRight(ctx);
    // Clamped so that large margins give 0. For example, width 10 with margins 8 and 8 gives 0,
    // not -6.
    return inner > 0 ? inner : 0;
}
int32_t LayoutNode::InnerHeight(const LayoutContext& ctx) const {
    if (!box) return preferredHeight;
    const int32_t inner = preferredHeight - MarginTop(ctx) - MarginBottom(ctx);
    return inner > 0 ? inner : 0;
}
