/*
 * Wraps a QPainter for the length of one paint: PainterFactory::Paint builds a Painter over the
 * dirty rectangle and hands it to the callback. Translate and ClipTo change the QPainter and also
 * keep their own record of origin and clip in device pixels, so ClipBounds can answer in current
 * coordinates without asking Qt. Drawing calls do nothing for kNoColour or an empty rectangle.
 */
#include "ui/platform/Painter.h"

#include "ui/platform/QtBridge.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>

#include <algorithm>

void PainterFactory::Paint(QPainter* painter, const NRect& dirty, const std::function<void(Painter&)>& paint) {
    // The Painter lives on this stack frame only, so the callback must not keep it after it
    // returns.
    Painter p(painter, dirty);
    paint(p);
}

void Painter::Translate(int32_t dx, int32_t dy) {
    painter_->translate(dx, dy);
    // Offsets add up: Translate(10, 5) then Translate(3, 0) leaves the origin at 13, 5.
    originX_ += dx;
    originY_ += dy;
}

// clip_ stays in device pixels, so the origin is subtracted: clip 0,0,100,50 after Translate(10,
// 5) reports -10,-5,100,50.
NRect Painter::ClipBounds() const { return NRect{clip_.x - originX_, clip_.y - originY_, clip_.width, clip_.height}; }

void Painter::ClipTo(const NRect& rect) {
    painter_->setClipRect(rect.x, rect.y, rect.width, rect.height, Qt::IntersectClip);
    // The rect is moved into device pixels by adding the origin and then intersected with the old
    // clip: clip 0,0,100,50, origin 10,5 and ClipTo{0,0,200,20} give 10,5,90,20.
    const int32_t x = std::max(clip_.x, rect.x + originX_), y = std::max(clip_.y, rect.y + originY_);
    const int32_t right = std::min(clip_.Right(), rect.Right() + originX_);
    const int32_t bottom = std::min(clip_.Bottom(), rect.Bottom() + originY_);
    // Rectangles that do not meet leave a clip of width or height 0 rather than a negative one.
    clip_ = NRect{x, y, std::max(0, right - x), std::max(0, bottom - y)};
}

void Painter::FillRect(const NRect& rect, NColour colour) {
    if (colour == kNoColour || rect.IsEmpty()) return;
    painter_->fillRect(rect.x, rect.y, rect.width, rect.height, ToQColor(colour));
}

void Painter::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t width, NColour colour) {
    if (colour == kNoColour) return;
    QPen pen(ToQColor(colour));
    // A width of 0 or less draws a one-pixel line; flat caps end the line at its endpoints.
    pen.setWidth(width > 0 ? width : 1);
    pen.setCapStyle(Qt::FlatCap);
    painter_->setPen(pen);
    painter_->drawLine(x1, y1, x2, y2);
}

void Painter::Text(int32_t x, int32_t baseline, const char* text, int32_t length, const NativeFont& font,
                   NColour foreground, NColour background) {
    if (length <= 0) return;
    const QString q = ToQString(text, length);
    if (background != kNoColour) {
        const FontMetrics& m = font.Metrics();
        // The box reaches from ascent above the baseline for the font's full height, as wide as
        // the font measures the run.
        painter_->fillRect(x, baseline - m.ascent, font.TextWidth(text, length), m.height, ToQColor(background));
    }
    painter_->setFont(QtFontOf(font));
    // A kNoColour foreground is drawn with colour value 0.
    painter_->setPen(ToQColor(foreground == kNoColour ? 0 : foreground));
    painter_->drawText(x, baseline, q);
}

void Painter::Bitmap(const NativeBitmap& bitmap, const NRect& target, bool smooth, bool whiteTransparent) {
    if (bitmap.IsNull() || target.IsEmpty()) return;
    const QImage& image = QtImageOf(bitmap, whiteTransparent);
    const bool stretched = target.width != image.width() || target.height != image.height();
    // On a scaled screen (QT_SCALE_FACTOR, a high-resolution display) every
    // picture is stretched to the device's pixels: smoothly, not in blocks.
    const bool scaledScreen = painter_->device() && painter_->device()->devicePixelRatioF() != 1.0;
    // Smoothing is on for a stretched picture only when smooth is asked, but always on a scaled
    // screen.
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, (stretched && smooth) || scaledScreen);
    painter_->drawImage(QRect(target.x, target.y, target.width, target.height), image);
}
