/*
 * Implements the container item in four kinds. The kind only sets BoxData's axis and grid flags,
 * which the layout code reads. The sText, with its style prefix removed, is split into a leading
 * "{...}" part and a caption, and a non-empty caption or brace part gives the layout a native
 * group frame. UpdateFrame makes or drops the frame and measures the caption. StyleChanged turns
 * that into the frame margins in BoxData, and Placed moves the frame over the layout's rectangle.
 * LoadGraphic puts a picture at the start of the caption by padding the caption with blanks.
 */
#include "ui/items/NLayout.h"

#include "print/NPicture.h"

namespace {

constexpr int32_t kFrameInset = 5;    // frame control inside the layout's edges
constexpr int32_t kFramePadding = 5;  // children inside the frame line

} // namespace

NLayout::NLayout(const ItemParams& params, Kind layoutKind, int32_t cellsPerLine) : NItem(params), kind(layoutKind) {
    box = std::make_unique<BoxData>();
    // VBox and VGrid stack vertically, HGrid and VGrid are grids, and cellsPerLine is kept only
    // for grids (0 otherwise).
    box->vertical = kind == Kind::VBox || kind == Kind::VGrid;
    box->grid = kind == Kind::HGrid || kind == Kind::VGrid;
    box->cellsPerLine = box->grid ? cellsPerLine : 0;
    // The text is split before Join, because Join's Create calls UpdateFrame, which reads caption
    // and braceText.
    SplitText(text);
    Join(params);
}

NLayout::~NLayout() {
    // The picture box is created with the frame as its parent, so it is destroyed first.
    pictureBox_.reset();
    frame_.reset();
}

const char* NLayout::ClassName() const {
    switch (kind) {
    case Kind::HBox: return "NHBox";
    case Kind::VBox: return "NVBox";
    case Kind::HGrid: return "NHGrid";
    case Kind::VGrid: return "NVGrid";
    }
    return "NLayout";
}

void NLayout::SplitText(const NString& source) {
    // For example, "{abc}Title" gives braceText "abc" and caption "Title". Without a closing brace
    // the whole rest becomes the caption, and "{}" gives an empty braceText.
    NString rest = TextAfterPrefix(source);
    braceText.Clear();
    if (rest.StartsWith("{")) {
        const int close = rest.Find('}');
        if (close > 0) {
            braceText = rest.Mid(1, close - 1);
            rest = rest.Mid(close + 1);
        }
    }
    caption = rest;
}

void NLayout::Create() {
    BuildStyle();
    UpdateFrame();
    StyleChanged();
}

bool NLayout::Describe(AccessibleItem& item) const {
    item.role = AccessibleRole::Group;
    if (!frame_) return true;
    item.role = AccessibleRole::Grouping;
    item.name = caption;
    // TrimLeft drops the blanks that make room for a caption picture.
    item.name.TrimLeft();
    item.parts = {frame_.get(), pictureBox_.get()};
    return true;
}

void NLayout::UpdateFrame() {
    // A brace part alone is enough for a frame, even when the caption is empty.
    const bool wantFrame = !caption.IsEmpty() || !braceText.IsEmpty();
    if (!wantFrame || !window || !window->Native()) {
        frame_.reset();
        pictureBox_.reset();
        captionHeight_ = 0;
        box->captionMinWidth = 0;
        return;
    }
    if (!frame_) frame_ = std::make_unique<GroupFrame>(window->Native());
    NFont* font = Font();
    frame_->SetCaption(caption, font->font);
    const FontMetrics& m = font->font.Metrics();
    // The caption height and the caption width plus 30 feed StyleChanged's top margin and the
    // box's minimum width.
    captionHeight_ = m.height + m.externalLeading;
    box->captionMinWidth = caption.IsEmpty() ? 0 : font->font.TextWidth(caption) + 30;
    frame_->Lower();
}

void NLayout::StyleChanged() {
    // Room for the frame: its inset, the line and the caption above.
    if (frame_) {
        box->frameLeft = box->frameRight = kFrameInset + kFramePadding;
        box->frameBottom = kFrameInset + kFramePadding;
        // The left, right and bottom margins are 5 + 5 = 10. The top margin is 5 plus the caption
        // height, but at least 10: a caption height of 16 gives 21, and a smaller font gives 15.
        box->frameTop = kFrameInset + (captionHeight_ > kFramePadding * 2 ? captionHeight_ : kFramePadding * 2);
    } else {
        box->frameLeft = box->frameRight = box->frameTop = box->frameBottom = 0;
    }
}

bool NLayout::SetText(const NString& newText) {
    NString value = newText;
    // Keep the blanks that make room for a caption picture.
    int blanks = 0;
    while (caption[blanks] == ' ') ++blanks;
    if (blanks > 0 && !picture_.IsNull()) {
        NString kept(blanks, ' ');
        kept.Append(TextAfterPrefix(newText));
        value = kept;
    }
    // Text that has not changed returns false and leaves the frame untouched.
    if (!NItem::SetText(value)) return false;
    SplitText(text);
    if (window) {
        UpdateFrame();
        StyleChanged();
        window->MarkDirty();
    }
    return true;
}

void NLayout::Placed(LayoutContext& ctx) {
    if (!frame_) return;
    // A collapsed layout only hides its frame; the picture box is left as it is.
    if (collapsed) {
        frame_->Hide();
        return;
    }
    const int32_t w = preferredWidth + extraWidth, h = preferredHeight + extraHeight;
    // The frame sits 5 pixels inside each edge, shifted by the scroll. For example, a 200x100
    // layout at (0,0) gives a frame of (5,5,190,90).
    const NRect r{left + kFrameInset - ctx.scrollX, top + kFrameInset - ctx.scrollY, w - 2 * kFrameInset,
                  h - 2 * kFrameInset};
    if (!(frame_->Geometry() == r)) frame_->Move(r);
    frame_->Show();
    if (pictureBox_) pictureBox_->Show();
}

void NLayout::HideControls() {
    NItem::HideControls();
    if (frame_) frame_->Hide();
}

void NLayout::SetSize(int32_t dpi, int32_t width, int32_t height) {
    // A dpi of 0 keeps the current design resolution.
    if (dpi != 0) designDpi = dpi;
    fixedWidth = width;
    fixedHeight = height;
    if (window) window->MarkDirty();
}

void NLayout::SetGap(int32_t gapX, int32_t width) {
    box->gapFrom = gapX;
    box->gapWidth = width;
    if (frame_) {
        const LayoutContext ctx = Context();
        // The gap is stored in design units and scaled by ctx.Length for the frame. The layout's
        // whole rectangle is then repainted whether or not there is a frame.
        frame_->SetGap(ctx.Length(*this, gapX), ctx.Length(*this, width));
    }
    InvalidateRect(NRect{left, top, preferredWidth + extraWidth, preferredHeight + extraHeight});
}

void NLayout::SetMaxSize(int32_t width, int32_t height) {
    box->maxWidth = width;
    box->maxHeight = height;
    if (window) window->MarkDirty();
}

void NLayout::LoadGraphic(const NString& image, const NString& fileName) {
    // Inline image data takes precedence over the file name.
    const NImage decoded = !image.IsEmpty() ? LoadPicture(image) : LoadPictureFile(fileName);
    picture_ = NativeBitmap::FromImage(decoded);
    // Without a frame the picture is still kept in picture_, which SetText checks, but the caption
    // is not padded and no picture box is made.
    if (picture_.IsNull() || !frame_) return;
    // The caption starts with blanks as wide as the picture, plus two.
    NFont* font = Font();
    const int32_t blank = font->font.TextWidth(" ", 1);
    int32_t count = 2;
    // The count is 2 plus the picture width divided by the blank's width, rounded up. For example,
    // a 20-pixel picture and a 4-pixel blank give 2 + 5 = 7 blanks.
    if (blank > 0) count += (picture_.Width() + blank - 1) / blank;
    NString trimmed = caption;
    trimmed.TrimLeft();
    NString spaced(count, ' ');
    spaced.Append(trimmed);
    caption = spaced;
    frame_->SetCaption(caption, font->font);
    box->captionMinWidth = font->font.TextWidth(caption) + 30;
    pictureBox_ = std::make_unique<PictureBox>(frame_.get());
    pictureBox_->SetBitmap(picture_);
    // The picture box sits inside the frame at x 10 and y 0, over the blanks at the start of the
    // caption.
    pictureBox_->Move(NRect{10, 0, picture_.Width(), picture_.Height()});
    pictureBox_->Show();
    if (window) window->MarkDirty();
}
