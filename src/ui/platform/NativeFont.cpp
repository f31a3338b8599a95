/*
 * Wraps a QFont in an immutable shared Data that measures the font once, when it is created: line
 * height, ascent, leading, average width, pixel height and the family actually matched. Create
 * builds a font from a face and a pixel height. Stock starts from the application font or the
 * fixed system font and pins it to a pixel size. Both return the null font when no GUI application
 * exists, and every query on a null font answers zero, empty or false. QtFontOf hands painting
 * code the underlying QFont.
 */
#include "ui/platform/NativeFont.h"

#include "ui/platform/QtBridge.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

struct NativeFont::Data {
    explicit Data(const QFont& f) : font(f), metrics(f) {
        info.height = metrics.height();
        info.ascent = metrics.ascent();
        // Negative leading is clamped to 0, so line spacing never shrinks below the height.
        info.externalLeading = metrics.leading() > 0 ? metrics.leading() : 0;
        info.averageCharWidth = metrics.averageCharWidth();
        // pixelSize() is -1 for a font sized in points; in that case ascent plus descent is used.
        pixelHeight = font.pixelSize() > 0 ? font.pixelSize() : metrics.ascent() + metrics.descent();
        // QFontInfo reports the family the system actually matched, which may differ from the face
        // that was asked for.
        face = FromQString(QFontInfo(font).family());
    }
    QFont font;
    QFontMetrics metrics;
    FontMetrics info;
    int32_t pixelHeight = 0;
    NString face;
};

const NativeFont::Data* FontDataOf(const NativeFont& font) { return font.data_.get(); }

namespace {

// Returned by reference for null fonts, so it must outlive every caller.
const FontMetrics kNoMetrics;

// The two proportional kinds share the application font. The two fixed kinds share the system
// fixed font, with a typewriter hint so that substitution still picks a monospace face.
QFont StockQFont(StockFont which) {
    switch (which) {
    case StockFont::DefaultGui:
    case StockFont::System:
        // Without a GUI application this returns a default QFont.
        return QGuiApplication::instance() ? QGuiApplication::font() : QFont();
    case StockFont::FixedPitch:
    case StockFont::SystemFixed:
        break;
    }
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setStyleHint(QFont::TypeWriter);
    return fixed;
}

} // namespace

NativeFont NativeFont::Create(const NString& face, int32_t pixelHeight, bool bold, bool italic) {
    NativeFont font;
    if (!QGuiApplication::instance()) return font;
    QFont q(ToQString(face));
    // A zero or negative height becomes 1 pixel, because QFont ignores non-positive pixel sizes.
    q.setPixelSize(pixelHeight > 0 ? pixelHeight : 1);
    q.setWeight(bold ? QFont::Bold : QFont::Normal);
    q.setItalic(italic);
    // Style hints steer substitution when the face is missing. For example, "Courier" on a system
    // without it still resolves to a monospace face.
    if (face == "Courier New" || face == "Courier" || face == "Monospace") q.setStyleHint(QFont::TypeWriter);
    else if (face == "Helvetica" || face == "Arial") q.setStyleHint(QFont::SansSerif);
    font.data_ = std::make_shared<const Data>(q);
    return font;
}

NativeFont NativeFont::Stock(StockFont which) {
    NativeFont font;
    if (!QGuiApplication::instance()) return font;
    QFont q = StockQFont(which);
    // Sizes in pixels from here on, whatever unit the system gave.
    const int pixels = QFontInfo(q).pixelSize();
    // Falls back to 12 pixels when the resolved size is unknown.
    q.setPixelSize(pixels > 0 ? pixels : 12);
    font.data_ = std::make_shared<const Data>(q);
    return font;
}

NString NativeFont::FaceName() const { return data_ ? data_->face : NString(); }
int32_t NativeFont::PixelHeight() const { return data_ ? data_->pixelHeight : 0; }
// Any weight of at least DemiBold counts as bold, so a face matched at a semibold weight also
// reads as bold.
bool NativeFont::Bold() const { return data_ && data_->font.weight() >= QFont::DemiBold; }
bool NativeFont::Italic() const { return data_ && data_->font.italic(); }
const FontMetrics& NativeFont::Metrics() const { return data_ ? data_->info : kNoMetrics; }

int32_t NativeFont::TextWidth(const char* text, int32_t length) const {
    // Empty or negative lengths measure 0 without converting the text. Otherwise the advance comes
    // from the metrics cached at creation.
    if (!data_ || length <= 0) return 0;
    return data_->metrics.horizontalAdvance(ToQString(text, length));
}

const QFont& QtFontOf(const NativeFont& font) {
    static const QFont fallback;
    const NativeFont::Data* data = FontDataOf(font);
    return data ? data->font : fallback;
}

// Rounds the primary screen's logical DPI to the nearest whole number (143.6 gives 144). With no
// application or no screen the result stays 96, and anything below 96 is raised to 96.
int32_t ScreenDpi() {
    int dpi = 96;
    if (QGuiApplication::instance()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            dpi = static_cast<int>(screen->logicalDotsPerInchY() + 0.5);
    }
    return dpi < 96 ? 96 : dpi;
}
