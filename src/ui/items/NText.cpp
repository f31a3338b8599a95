#include "ui/items/NText.h"

#include "ui/platform/Painter.h"
#include "ui/windows/LayoutPaint.h"
#include "ui/windows/NPrintWin.h"

namespace {

constexpr char kMark = '\x01';

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters in a run (UTF-8 sequences count once).
int32_t CharCount(const char* p, int32_t length) {
    int32_t n = 0;
    for (int32_t i = 0; i < length; ++i)
        if (!Continuation(p[i])) ++n;
    return n;
}

// The length of the run without its last character.
int32_t DropLastChar(const char* p, int32_t length) {
    int32_t n = length - 1;
    while (n > 0 && Continuation(p[n])) --n;
    return n;
}

} // namespace

int32_t EstimatedWidth(int32_t average, int32_t count) {
    const int64_t hundredths = 145LL * count + (count <= 10 ? 100 : 0);
    return static_cast<int32_t>(average * hundredths / 100);
}

namespace {

// The texts whose lines are being made or walked now, outermost first. A
// text never embeds one of them, nor an item that holds one: it would be laid
// out inside itself (two texts that name each other, a text naming its
// container), and making its lines again would pull them from under the walk.
std::vector<const LayoutNode*> flowing;

// Keeps a text among them for its lifetime.
struct Flowing {
    explicit Flowing(const LayoutNode* text) { flowing.push_back(text); }
    ~Flowing() { flowing.pop_back(); }
    Flowing(const Flowing&) = delete;
    Flowing& operator=(const Flowing&) = delete;
};

bool HoldsFlowingText(const LayoutNode* item) {
    for (const LayoutNode* text : flowing)
        for (const LayoutNode* node = text; node; node = node->parent)
            if (node == item) return true;
    return false;
}

} // namespace

NText::NText(const ItemParams& params, int32_t width, int32_t fitW, int32_t fitCol, int32_t spacing, char place)
    : NItem(params), widthGiven(width), exactWidth(!(params.flags & kEstimate)), fitWidth(fitW), fitColumn(fitCol),
      fitSpacing(spacing), fitPlace(place) {
    hasDirectives = text.Find(kMark) >= 0;
    Join(params);
}

NString NText::Text() const {
    NString plain;
    NStyle scratch;
    for (int32_t i = 0; i < text.Length();) {
        if (text[i] == kMark) {
            if (text[i + 1] == 'P') {
                const int end = text.Find(kMark, i + 1);
                i = end < 0 ? text.Length() : end + 1;
                continue;
            }
            const int32_t next = ParseDirective(scratch, text, i, designDpi, nullptr);
            if (next != i) {
                i = next;
                continue;
            }
        }
        plain.Append(text[i]);
        ++i;
    }
    return plain;
}

void NText::Create() {
    BuildStyle();
    flowWrap_ = -1;
}

bool NText::SetText(const NString& newText) {
    const LayoutContext before = Context();
    const NRect oldRect = ItemRect(*this, before);
    if (!NItem::SetText(newText)) return false;
    hasDirectives = text.Find(kMark) >= 0;
    if (!window) return true;
    Create();
    LayoutContext ctx = Context();
    Measure(ctx);
    // The new lines for the width the text has now.
    if (placed) Placed(ctx);
    InvalidateRect(oldRect.United(ItemRect(*this, ctx)));
    // No layout pass may follow: a screen reader learns the new text now.
    if (window->Native()) window->Native()->ContentsChanged();
    return true;
}

void NText::FitToSize(int32_t width, int32_t spacing, char place) {
    fitWidth = width;
    fitColumn = 0;
    fitSpacing = spacing;
    fitPlace = place;
    if (window) window->MarkDirty();
}

void NText::FitToColumn(int32_t column, int32_t spacing, char place) {
    fitColumn = column;
    fitWidth = 0;
    fitSpacing = spacing;
    fitPlace = place;
    if (window) window->MarkDirty();
}

NFont* NText::FontOf(int32_t index) {
    NStyle& s = styles_[static_cast<size_t>(index)];
    if (window) return window->FontFor(s);
    return InterfaceFont((s.fixedPitch ? 2 : 0) + (s.bold ? 1 : 0) + (s.italic ? 4 : 0));
}

int32_t NText::RunWidth(const char* bytes, int32_t length, NFont* font) const {
    if (length <= 0) return 0;
    const bool exact = exactWidth || (window && window->IsPrintWin());
    if (exact) return font->font.TextWidth(bytes, length);
    return EstimatedWidth(font->font.Metrics().averageCharWidth, CharCount(bytes, length));
}

int32_t NText::BaseWidth(LayoutContext& ctx) {
    if (widthGiven == 0) return 0;
    NFont* font = Font();
    if (flags & kWidthInChars) return EstimatedWidth(font->font.Metrics().averageCharWidth, widthGiven);
    if (flags & kWidthInDigits) return widthGiven * font->font.TextWidth("8", 1);
    return ctx.Length(*this, widthGiven);
}

int32_t NText::FitWidth(const LayoutContext& ctx) const {
    int32_t w = 0;
    if (fitWidth != 0) w = ctx.Length(*this, fitWidth);
    else if (fitColumn != 0) w = ctx.Length(*this, fitColumn) - ctx.Length(*this, posX);
    return w > 0 ? w : 0;
}

int32_t NText::ContainerWrapWidth(LayoutContext& ctx, bool measuring) {
    if (!(flags & kFitContainer)) return 0;
    LayoutNode* container = parent;
    if (container && container->fixedWidth != 0) {
        const int32_t w = ctx.Length(*container, container->fixedWidth) - container->MarginLeft(ctx) -
                          container->MarginRight(ctx);
        return w > 1 ? w : 1;
    }
    if (container && container->placed) {
        const int32_t w = container->preferredWidth + container->extraWidth - container->MarginLeft(ctx) -
                          container->MarginRight(ctx) - MarginLeft(ctx) - MarginRight(ctx);
        if (w > 0) return w;
    }
    if (measuring) ctx.tookClientWidth = true;
    return ctx.clientWidth > 0 ? ctx.clientWidth : 0;
}

NText::~NText() { ReleaseEmbedded(); }

NItem* NText::EmbeddedItem(const Run& run) const {
    // An item of the container, never the container or the text itself; an
    // empty name names none.
    auto* container = dynamic_cast<NItem*>(parent);
    if (!container || run.embedded.IsEmpty()) return nullptr;
    NItem* item = container->FindByName(run.embedded);
    return item == this || item == container ? nullptr : item;
}

void NText::ReleaseEmbedded() {
    // Every item of the container this text took, whatever its name finds now.
    if (!embeds_ || !parent) return;
    embeds_ = false;
    struct Walk {
        static void Release(LayoutNode* node, const NText* text) {
            if (node->embeddedIn == text) node->embeddedIn = nullptr;
            for (LayoutNode* child : node->children) Release(child, text);
        }
    };
    Walk::Release(parent, this);
}

void NText::Flow(int32_t wrap, LayoutContext& ctx, int32_t& widest, int32_t& height) {
    if (!style) BuildStyle();
    // The items embedded so far take their places in the container again
    // unless the new lines embed them once more.
    ReleaseEmbedded();
    const Flowing guard(this);
    styles_.clear();
    styles_.push_back(*style);
    lines_.clear();
    widest = 0;
    height = 0;
    const int32_t fit = FitWidth(ctx);
    const char* p = text.Text();
    const int32_t length = text.Length();
    int32_t current = 0;
    Line line;
    int32_t x = 0;

    auto endLine = [&]() {
        if (line.runs.empty()) {
            const FontMetrics& m = FontOf(current)->font.Metrics();
            if (line.height == 0) line.height = m.height + m.externalLeading;
            if (line.ascent == 0) line.ascent = m.ascent;
        }
        line.top = height;
        line.width = x;
        height += line.height;
        if (x > widest) widest = x;
        lines_.push_back(std::move(line));
        line = Line();
        x = 0;
    };
    auto addRun = [&](Run run, const FontMetrics& m) {
        run.x = x;
        x += run.width;
        if (m.height + m.externalLeading > line.height) line.height = m.height + m.externalLeading;
        if (m.ascent > line.ascent) line.ascent = m.ascent;
        line.runs.push_back(run);
    };

    int32_t pos = style->prefixLength;
    while (pos < length) {
        const char c = p[pos];
        if (c == '\r' || c == '\n') {
            ++pos;
            if (c == '\r' && pos < length && p[pos] == '\n') ++pos;
            endLine();
            continue;
        }
        if (c == kMark && p[pos + 1] == 'P') {
            // An embedded item of the container.
            const int end = text.Find(kMark, pos + 1);
            Run run;
            run.embedded = text.Mid(pos + 2, (end < 0 ? length : end) - pos - 2);
            pos = end < 0 ? length : end + 1;
            NItem* item = EmbeddedItem(run);
            if (!item || item->collapsed || HoldsFlowingText(item)) continue;
            item->embeddedIn = this;
            embeds_ = true;
            if (item->IsLayout()) item->flags |= BoxData::kOverlay;
            MeasureNode(item, ctx);
            run.width = item->OuterWidth(ctx);
            if (wrap > 0 && !line.runs.empty() && x + run.width > wrap) endLine();
            run.x = x;
            x += run.width;
            const int32_t h = item->OuterHeight(ctx);
            if (h > line.height) line.height = h;
            line.runs.push_back(run);
            continue;
        }
        if (c == kMark) {
            // A new run style: a copy of the item's style with the directives.
            NStyle s = *style;
            s.font = nullptr;
            int32_t at = pos;
            while (at < length && p[at] == kMark && p[at + 1] != 'P') {
                const int32_t next = ParseDirective(s, text, at, designDpi, style.get());
                if (next == at) break;
                at = next;
            }
            if (at != pos) {
                styles_.push_back(s);
                current = static_cast<int32_t>(styles_.size()) - 1;
                pos = at;
                continue;
            }
            // An unknown directive is plain text.
        }
        // A run of text up to the next mark or line end, or, when wrapping,
        // up to and including a blank or a hyphen that no blank follows.
        int32_t end = pos + 1;
        bool stop = wrap > 0 && (c == ' ' || (c == '-' && p[pos + 1] != ' '));
        while (!stop && end < length) {
            const char d = p[end];
            if (d == kMark || d == '\r' || d == '\n') break;
            ++end;
            if (wrap > 0 && (d == ' ' || (d == '-' && p[end] != ' '))) stop = true;
        }
        NFont* font = FontOf(current);
        const FontMetrics& m = font->font.Metrics();
        Run run;
        run.start = pos;
        run.length = end - pos;
        run.style = current;
        run.measured = RunWidth(p + pos, run.length, font);
        run.width = fit > 0 ? fit : run.measured;
        if (wrap > 0 && x + run.width > wrap) {
            if (!line.runs.empty()) {
                endLine();
            } else {
                // Alone on its line and too wide: shortened until it fits,
                // at least one character.
                int32_t n = run.length;
                while (n > 0 && RunWidth(p + pos, n, font) > wrap) {
                    const int32_t shorter = DropLastChar(p + pos, n);
                    if (shorter <= 0) break;
                    n = shorter;
                }
                run.length = n;
                run.measured = RunWidth(p + pos, n, font);
                run.width = run.measured;
                addRun(run, m);
                endLine();
                pos += n;
                continue;
            }
        }
        addRun(run, m);
        pos = end;
    }
    if (!line.runs.empty() || lines_.empty() || (length > 0 && (p[length - 1] != '\r' && p[length - 1] != '\n')))
        endLine();
    if (length == 0 || (lines_.size() == 1 && lines_[0].runs.empty() && length == style->prefixLength)) {
        // No text at all takes no room.
        lines_.clear();
        height = 0;
        widest = 0;
    }
    flowWrap_ = wrap;
}

void NText::Measure(LayoutContext& ctx) {
    const int32_t wrap = ContainerWrapWidth(ctx, true);
    int32_t widest = 0, height = 0;
    Flow(wrap, ctx, widest, height);
    const int32_t base = BaseWidth(ctx);
    preferredWidth = widthGiven != 0 ? base : widest;
    preferredHeight = height;
    // A text that fits its container never widens it.
    if ((flags & kFitContainer) && !Style().centreX) preferredWidth = 1;
}

void NText::Placed(LayoutContext& ctx) {
    if (flags & kFitContainer) {
        const int32_t wrap = ContainerWrapWidth(ctx, false);
        if (wrap != flowWrap_) {
            int32_t widest = 0, height = 0;
            Flow(wrap, ctx, widest, height);
            // The lines need another height: measure once more.
            if (height != preferredHeight) ctx.tookClientWidth = true;
        }
    }
    const int32_t originX = left + MarginLeft(ctx);
    const int32_t originY = top + MarginTop(ctx);
    // Placing an embedded text may make its lines, which must not make these.
    const Flowing guard(this);
    for (const Line& line : lines_) {
        for (const Run& run : line.runs) {
            if (run.embedded.IsEmpty()) continue;
            // Found again by name: the server may have deleted it since the lines were made.
            NItem* item = EmbeddedItem(run);
            if (!item || item->collapsed) continue;
            const NRect cell{originX + run.x, originY + line.top, item->OuterWidth(ctx), item->OuterHeight(ctx)};
            PlaceNode(item, ctx, cell, 0, 0);
        }
    }
}

void NText::Paint(Painter& painter, const LayoutContext& ctx) {
    if (lines_.empty()) return;
    const int32_t originX = left + MarginLeft(ctx);
    const int32_t originY = top + MarginTop(ctx);
    const bool fixed = widthGiven != 0;
    const int32_t fit = FitWidth(ctx);
    const char* p = text.Text();
    const NRect clip = painter.ClipBounds();
    for (const Line& line : lines_) {
        // Only the lines in the part being painted (a printed page holds some of them).
        if (originY + line.top >= clip.Bottom() || originY + line.top + line.height <= clip.y) continue;
        int32_t shift = 0;
        if (fixed && Style().alignRight && preferredWidth > line.width) shift = preferredWidth - line.width;
        const int32_t baseline = originY + line.top + line.ascent;
        for (const Run& run : line.runs) {
            if (!run.embedded.IsEmpty() || run.length <= 0) continue;
            NStyle& s = styles_[static_cast<size_t>(run.style)];
            NFont* font = FontOf(run.style);
            const int32_t x = originX + run.x + shift;
            if (fit <= 0 || fit == run.measured) {
                painter.Text(x, baseline, p + run.start, run.length, font->font, s.foreground, s.background);
                continue;
            }
            if (fitPlace == 'C' || fitPlace == 'c' || fitPlace == 'R' || fitPlace == 'r') {
                const int32_t room = fit - run.measured;
                const int32_t dx = (fitPlace == 'C' || fitPlace == 'c') ? room / 2 : room;
                painter.Text(x + dx, baseline, p + run.start, run.length, font->font, s.foreground, s.background);
                continue;
            }
            // Spread: the difference goes evenly into the gaps between the
            // characters; each gap takes the whole pixels accumulated so far.
            const int32_t count = CharCount(p + run.start, run.length);
            const int32_t gaps = count - 1;
            const int32_t room = fit - run.measured;
            int32_t at = 0, cx = x, given = 0, gap = 0;
            while (at < run.length) {
                int32_t next = at + 1;
                while (next < run.length && Continuation(p[run.start + next])) ++next;
                painter.Text(cx, baseline, p + run.start + at, next - at, font->font, s.foreground, s.background);
                cx += font->font.TextWidth(p + run.start + at, next - at);
                if (gaps > 0 && next < run.length) {
                    ++gap;
                    const int32_t due = static_cast<int32_t>(static_cast<int64_t>(room) * gap / gaps);
                    cx += due - given;
                    given = due;
                }
                at = next;
            }
        }
    }
}

void NText::PrintBands(std::vector<std::pair<int32_t, int32_t>>& bands, const LayoutContext& ctx) const {
    const int32_t originY = top + MarginTop(ctx);
    for (const Line& line : lines_) bands.emplace_back(originY + line.top, originY + line.top + line.height);
}

void NText::Print(NPrintWin& page, const LayoutContext& ctx) {
    NPdfDocument* doc = page.Document();
    if (!doc || lines_.empty()) return;
    const int32_t originX = left + MarginLeft(ctx);
    const int32_t originY = top + MarginTop(ctx);
    const bool fixed = widthGiven != 0;
    const char* p = text.Text();
    for (const Line& line : lines_) {
        int32_t y = 0;
        if (!page.PageY(originY + line.top, line.height, true, y)) return;
        int32_t shift = 0;
        if (fixed && Style().alignRight && preferredWidth > line.width) shift = preferredWidth - line.width;
        for (const Run& run : line.runs) {
            if (!run.embedded.IsEmpty() || run.length <= 0) continue;
            const NStyle& s = styles_[static_cast<size_t>(run.style)];
            // Shrunk to fit as the layout was.
            const int64_t size = int64_t{s.pointSize > 0 ? s.pointSize : 900} * page.PrintDpi() / doc->Resolution();
            doc->SetFont(s.fontName.IsBlank() ? NString(s.fixedPitch ? "Courier" : "Helvetica") : s.fontName,
                         static_cast<int32_t>(size), s.bold, s.italic);
            int32_t ascent = 0, height = 0;
            doc->FontHeight(ascent, height);
            // Baselines where the window's own fonts put them.
            NPdfData* data = doc->AddText(originX + run.x + shift, y + line.ascent - ascent,
                                          NString(p + run.start, run.length), 'N', 0, 0, 0);
            if (data && s.foreground != kNoColour)
                data->fill = NPdfColour{static_cast<uint8_t>(s.foreground & 0xFF),
                                        static_cast<uint8_t>(s.foreground >> 8 & 0xFF),
                                        static_cast<uint8_t>(s.foreground >> 16 & 0xFF)};
        }
    }
}
