#pragma once
// NText: text drawn by the item itself. One text may mix styles: every
// "\x01" directive inside it switches the style of the following run (a
// copy of the item's style with the directive applied), "\x01P" name "\x01"
// embeds the item of that name at the current place in the line, a carriage
// return (with or without a line feed) ends a line, and a text that fits its
// container (lFlags 0x10) wraps after blanks and after a hyphen that is not
// followed by a blank.

#include "ui/items/NItem.h"

#include <vector>

// The width estimated for a count of characters from the average character
// width: 1.45 widths each, plus one for ten characters or fewer.
int32_t EstimatedWidth(int32_t average, int32_t count);

class NText : public NItem {
public:
    static constexpr int32_t kEstimate = 0x1;      // widths estimated from the average character width
    static constexpr int32_t kWidthInChars = 0x4;  // iWidth counts characters
    static constexpr int32_t kWidthInDigits = 0x8; // iWidth counts digits
    static constexpr int32_t kFitContainer = 0x10; // wrap at the container's inner width

    NText(const ItemParams& params, int32_t width, int32_t fitWidth, int32_t fitColumn, int32_t fitSpacing,
          char fitPlace);
    // The items embedded in the lines take their places in the container again.
    ~NText() override;

    int32_t ItemType() const override { return 5; }
    const char* ClassName() const override { return "NText"; }
    // The text without its directives.
    NString Text() const override;
    void Create() override;
    bool TextCarriesStyle() const override { return true; }
    // Replaces the text and measures it again; repaints where it was and
    // where it is now, without a layout pass.
    bool SetText(const NString& newText) override;
    void Measure(LayoutContext& ctx) override;
    void Placed(LayoutContext& ctx) override;
    void Paint(Painter& painter, const LayoutContext& ctx) override;
    void Print(NPrintWin& page, const LayoutContext& ctx) override;
    void PrintBands(std::vector<std::pair<int32_t, int32_t>>& bands, const LayoutContext& ctx) const override;
    bool FitsContainer() const override { return (flags & kFitContainer) != 0; }

    // "FitToSize" and "FitToCol": draw runs to a width, or up to a column.
    void FitToSize(int32_t width, int32_t spacing, char place);
    void FitToColumn(int32_t column, int32_t spacing, char place);

    int32_t widthGiven;  // iWidth
    bool exactWidth;     // runs measured exactly (lFlags 0x1 clear)
    bool hasDirectives = false;
    int32_t fitWidth;    // design pixels
    int32_t fitColumn;   // design pixels from the left of the content
    int32_t fitSpacing;
    char fitPlace;       // 'C' centre, 'R' right, other: spread the characters

private:
    struct Run {
        int32_t start = 0;  // bytes of text
        int32_t length = 0;
        int32_t style = 0;  // index into styles_
        int32_t x = 0;      // from the item's left
        int32_t width = 0;  // as laid out
        int32_t measured = 0; // the text's own width
        NString embedded;   // the name of an embedded item of the container, found by it on every use
    };
    struct Line {
        int32_t top = 0;
        int32_t height = 0;
        int32_t ascent = 0;
        int32_t width = 0;
        std::vector<Run> runs;
    };

    // The item an embedded run names, or null when it is gone.
    NItem* EmbeddedItem(const Run& run) const;
    // Every item of the container this text took into its lines is let go.
    void ReleaseEmbedded();
    // Lays the text out in lines for a wrap width (0: no wrapping); the
    // widest line and the total height.
    void Flow(int32_t wrapWidth, LayoutContext& ctx, int32_t& width, int32_t& height);
    int32_t RunWidth(const char* bytes, int32_t length, NFont* font) const;
    NFont* FontOf(int32_t styleIndex);
    int32_t BaseWidth(LayoutContext& ctx);
    int32_t FitWidth(const LayoutContext& ctx) const;
    int32_t ContainerWrapWidth(LayoutContext& ctx, bool measuring);

    std::vector<NStyle> styles_; // 0: the item's own style
    std::vector<Line> lines_;
    int32_t flowWrap_ = -1;      // the wrap width lines_ were made for
    bool embeds_ = false;        // items of the container may be embedded here
};
