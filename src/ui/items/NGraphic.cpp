/*
 * Shows one picture item whose bitmap comes from the first source that applies: a system icon, a
 * picture compiled into the program, image data sent inline, or a file path. Create builds the
 * style and then Load decodes the bitmap. Measure turns the bitmap and any requested width or
 * height into preferredWidth and preferredHeight, which Paint and Print then use. Replace swaps
 * every source field at once and reloads only when the item already has a window. Print places the
 * picture in the page's PDF document under a name built from the item, so that many pages can
 * share one picture.
 */
#include "ui/items/NGraphic.h"

#include "print/NPicture.h"
#include "ui/items/ProgramResources.h"
#include "ui/platform/Painter.h"
#include "ui/windows/LayoutPaint.h"
#include "ui/windows/NPrintWin.h"

NGraphic::NGraphic(const ItemParams& params, int32_t predefinedPicture, const NString& image, int32_t dpi,
                   int32_t width, int32_t height, const NString& file)
    : NItem(params), predefined(predefinedPicture), imageData(image), fileName(file), imageDpi(dpi),
      widthGiven(width != 0), heightGiven(height != 0), givenWidth_(width), givenHeight_(height) {
    // The requested size also goes into the base's fixedWidth and fixedHeight, while Measure reads
    // its own copies in givenWidth_ and givenHeight_.
    fixedWidth = width;
    fixedHeight = height;
    // Join comes last because it can reach Create through SetWindow, and Create's Load reads
    // predefined, imageData and fileName, which must already be set.
    Join(params);
}

// The five icon constants are consecutive, so one range test covers them and predefined minus
// kApplicationIcon gives an index from 0 to 4.
bool NGraphic::IsIcon() const { return predefined >= kApplicationIcon && predefined <= kWarningIcon; }

void NGraphic::Create() {
    BuildStyle();
    Load();
}

void NGraphic::Load() {
    // The bitmap is reset first, so a source that yields nothing leaves it null; this covers
    // predefined 0 or -1 with empty data and a blank file name, and Paint then draws nothing.
    bitmap = NativeBitmap();
    if (IsIcon()) {
        // The order of this table must match the constants: index 0 is kApplicationIcon and index
        // 4 is kWarningIcon.
        static const SystemIconKind kinds[] = {SystemIconKind::Application, SystemIconKind::Information,
                                               SystemIconKind::Question, SystemIconKind::Error,
                                               SystemIconKind::Warning};
        bitmap = NativeBitmap::SystemIcon(kinds[predefined - kApplicationIcon]);
    } else if (predefined != 0 && predefined != -1) {
        // Any other predefined value, except 0 and -1 which both mean none, names a picture
        // compiled into the program.
        bitmap = NativeBitmap::FromImage(LoadPicture(ProgramResource(predefined)));
    } else if (!imageData.IsEmpty()) {
        bitmap = NativeBitmap::FromImage(LoadPicture(imageData));
    } else if (!fileName.IsBlank()) {
        NString path = fileName;
        // Only the path that is loaded gets forward slashes; fileName itself, which Text returns,
        // is left as the server sent it.
        path.ReplaceChar('\\', '/');
        bitmap = NativeBitmap::FromImage(LoadPictureFile(path));
    }
}

void NGraphic::Measure(LayoutContext& ctx) {
    const int32_t bw = bitmap.Width(), bh = bitmap.Height();
    // When printing with no requested size, the picture keeps its physical size. For example, 300
    // pixels at 150 dpi printed at a targetDpi of 600 gives 300*600/150 = 1200 device units. The
    // 64-bit product keeps a large targetDpi from overflowing.
    if (ctx.printing && !IsIcon() && !widthGiven && !heightGiven) {
        // On a page the picture keeps its size in inches at its resolution.
        const int64_t dpi = imageDpi > 0 ? imageDpi : 96;
        preferredWidth = static_cast<int32_t>(bw * int64_t{ctx.targetDpi} / dpi);
        preferredHeight = static_cast<int32_t>(bh * int64_t{ctx.targetDpi} / dpi);
        return;
    }
    if (IsIcon() || (!widthGiven && !heightGiven)) {
        // Icons keep the system icon size whatever was asked.
        preferredWidth = bw;
        preferredHeight = bh;
        return;
    }
    int32_t w = givenWidth_, h = givenHeight_;
    // The cap works in 96-dpi units before ctx.Length scales the value. For example, 400 pixels at
    // 200 dpi gives 192, so a request of 300 becomes 192. A side that was not given stays 0 and is
    // not affected.
    if (flags & kNoEnlarge) {
        // Not beyond the picture's own size at its resolution.
        const int32_t dpi = imageDpi > 0 ? imageDpi : 96;
        const int32_t ownW = static_cast<int32_t>(static_cast<int64_t>(bw) * 96 / dpi);
        const int32_t ownH = static_cast<int32_t>(static_cast<int64_t>(bh) * 96 / dpi);
        if (w > ownW) w = ownW;
        if (h > ownH) h = ownH;
    }
    w = ctx.Length(*this, w);
    h = ctx.Length(*this, h);
    // A missing side follows the picture's aspect ratio.
    if (!widthGiven && bh > 0) w = static_cast<int32_t>(static_cast<int64_t>(h) * bw / bh);
    if (!heightGiven && bw > 0) h = static_cast<int32_t>(static_cast<int64_t>(w) * bh / bw);
    preferredWidth = w;
    preferredHeight = h;
}

void NGraphic::Paint(Painter& painter, const LayoutContext& ctx) {
    if (bitmap.IsNull()) return;
    const NRect r = ItemRect(*this, ctx);
    // This uses the same test as Measure: an unsized picture or an icon is drawn at its own pixel
    // size with false as the third argument, and a sized one gets the measured rectangle with
    // true.
    if (IsIcon() || (!widthGiven && !heightGiven)) {
        painter.Bitmap(bitmap, NRect{r.x, r.y, bitmap.Width(), bitmap.Height()}, false, Style().markT);
        return;
    }
    painter.Bitmap(bitmap, NRect{r.x, r.y, preferredWidth, preferredHeight}, true, Style().markT);
}

void NGraphic::Replace(int32_t newPredefined, const NString& newImage, int32_t newImageDpi, int32_t width,
                       int32_t height, const NString& newStyleText, const NString& newFileName) {
    predefined = newPredefined;
    imageData = newImage;
    imageDpi = newImageDpi;
    fileName = newFileName;
    givenWidth_ = fixedWidth = width;
    givenHeight_ = fixedHeight = height;
    widthGiven = width != 0;
    heightGiven = height != 0;
    styleText = newStyleText;
    // Without a window only the fields change; Load runs later, when SetWindow calls Create.
    if (window) {
        BuildStyle();
        Load();
        window->MarkDirty();
    }
}

void NGraphic::Print(NPrintWin& page, const LayoutContext& ctx) {
    NPdfDocument* doc = page.Document();
    // Icons and pages that have no PDF document are not printed.
    if (!doc || IsIcon()) return;
    const NRect r = ItemRect(*this, ctx);
    int32_t width = preferredWidth, height = preferredHeight;
    // One picture in the file however many pages show the item.
    const NString name = IdentifierOf(this) + ":" + NString::FromInt(imageData.Length()) + ":" + fileName;
    NPdfGraphic* picture = nullptr;
    // Inline data goes to AddImage. A file is looked up by name first and added with AddBitmap
    // only when the document does not have it yet.
    if (!imageData.IsEmpty()) picture = doc->AddImage(imageData, name, width, height);
    else if (!fileName.IsBlank()) picture = doc->FindPicture(name);
    if (!picture && imageData.IsEmpty() && !fileName.IsBlank()) picture = doc->AddBitmap(name, LoadPictureFile(fileName));
    int32_t pageY = 0;
    // Nothing is placed when no picture could be made or when PageY returns false for the item's
    // vertical span.
    if (!picture || !page.PageY(r.y, height, false, pageY)) return;
    doc->AddGraphic(r.x, pageY, picture, preferredWidth, preferredHeight, 'N');
}
