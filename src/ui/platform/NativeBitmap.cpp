/*
 * Holds bitmap pixels as a QImage inside a shared Data block. A bitmap is made either by copying
 * the rows of a decoded RGB picture or by rendering a style icon at the system icon size. A bitmap
 * without Data is null and reports a size of zero. QtImageOf gives painting code the stored image
 * or, on request, a copy in which pure white pixels are fully transparent. That copy is built once
 * and cached in the shared Data, so every handle to the same pixels sees the same cache.
 */
#include "ui/platform/NativeBitmap.h"

#include "ui/platform/QtBridge.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QStyle>

#include <cstring>

struct NativeBitmap::Data {
    QImage image;
    QImage whiteless; // the image with pure white transparent, made on first use
};

// Friend accessor that lets code outside the class reach the pixels; it gives null for a null
// bitmap.
const NativeBitmap::Data* BitmapDataOf(const NativeBitmap& bitmap) { return bitmap.data_.get(); }

NativeBitmap NativeBitmap::FromImage(const NImage& image) {
    NativeBitmap bitmap;
    if (image.IsNull()) return bitmap;
    // Rows are tightly packed at three bytes per pixel. Using int64 keeps width times height from
    // overflowing: 40000 x 40000 x 3 is about 4.8 billion.
    const int64_t rowBytes = static_cast<int64_t>(image.width) * 3;
    // If there is too little pixel data for the stated size, the result is the null bitmap and
    // nothing past the end is read.
    if (image.rgb.Length() < rowBytes * image.height) return bitmap;
    QImage q(image.width, image.height, QImage::Format_RGB888);
    if (q.isNull()) return bitmap;
    const char* source = image.rgb.Text();
    // The copy goes row by row because QImage scan lines are padded to 4 bytes. A width of 5 gives
    // 15 bytes of data in a 16-byte scan line.
    for (int32_t y = 0; y < image.height; ++y)
        std::memcpy(q.scanLine(y), source + rowBytes * y, static_cast<size_t>(rowBytes));
    bitmap.data_ = std::make_shared<Data>();
    bitmap.data_->image = std::move(q);
    return bitmap;
}

NativeBitmap NativeBitmap::SystemIcon(SystemIconKind kind) {
    NativeBitmap bitmap;
    // Styles exist only under a widget application; under a bare QCoreApplication the result is
    // null.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return bitmap;
    QStyle::StandardPixmap which = QStyle::SP_ComputerIcon;
    switch (kind) {
    case SystemIconKind::Application: which = QStyle::SP_ComputerIcon; break;
    case SystemIconKind::Information: which = QStyle::SP_MessageBoxInformation; break;
    case SystemIconKind::Question: which = QStyle::SP_MessageBoxQuestion; break;
    case SystemIconKind::Error: which = QStyle::SP_MessageBoxCritical; break;
    case SystemIconKind::Warning: which = QStyle::SP_MessageBoxWarning; break;
    }
    const int size = SystemIconSize();
    QImage image = QApplication::style()->standardIcon(which).pixmap(size, size).toImage();
    if (image.isNull()) return bitmap;
    // The style may return a pixmap of another size, so it is stretched to make every system icon
    // exactly SystemIconSize square.
    if (image.width() != size || image.height() != size)
        image = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    bitmap.data_ = std::make_shared<Data>();
    // Premultiplied ARGB keeps the icon's transparency for painting.
    bitmap.data_->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return bitmap;
}

int32_t NativeBitmap::Width() const { return data_ ? data_->image.width() : 0; }
int32_t NativeBitmap::Height() const { return data_ ? data_->image.height() : 0; }

const QImage& QtImageOf(const NativeBitmap& bitmap, bool whiteTransparent) {
    static const QImage none;
    // The cast lets the lazy cache below be filled through a const handle. Data is shared, so one
    // cache serves every copy of the bitmap.
    auto* data = const_cast<NativeBitmap::Data*>(BitmapDataOf(bitmap));
    if (!data) return none;
    if (!whiteTransparent) return data->image;
    if (data->whiteless.isNull()) {
        QImage argb = data->image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
            // Only pixels whose red, green and blue are all 255 become 0 (transparent black),
            // whatever their alpha. A near-white pixel such as 0xFEFFFF is kept.
            for (int x = 0; x < argb.width(); ++x)
                if ((line[x] & 0x00FFFFFFu) == 0x00FFFFFFu) line[x] = 0;
        }
        data->whiteless = std::move(argb);
    }
    return data->whiteless;
}

int32_t SystemIconSize() {
    // Falls back to 32 when there is no widget application or the style reports no positive size.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 32;
    const int size = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    return size > 0 ? size : 32;
}
