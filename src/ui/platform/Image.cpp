#include "ui/platform/Image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <climits>
#include <cstring>

// Only QtGui's image classes are used here: they need neither the application
// object nor a display, so the gateway and tools can decode pictures too. The
// readers of the plugin formats (JPEG, GIF, ICO) are found through the
// installation's plugin path without the application object.

NImage ReadPlatformImage(const NString& bytes) {
    if (bytes.IsEmpty()) return NImage();
    const QByteArray data = QByteArray::fromRawData(bytes.Text(), bytes.Length());
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) return NImage();
    // The reader refuses pictures above its allocation limit (256 MB by
    // default) before it allocates them.
    QImageReader reader(&buffer);
    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull()) return NImage();

    // Straight (not premultiplied) alpha, so that the blend below is the same
    // as for PNG pictures.
    const QImage rgba = decoded.convertToFormat(QImage::Format_RGBA8888);
    const int64_t width = rgba.width();
    const int64_t height = rgba.height();
    if (width <= 0 || height <= 0 || width * height * 3 > INT_MAX - 16) return NImage();

    NImage image;
    char* out = image.rgb.AllocateUnfilled(static_cast<int>(width * height * 3));
    for (int64_t y = 0; y < height; ++y) {
        const uchar* p = rgba.constScanLine(static_cast<int>(y));
        for (int64_t x = 0; x < width; ++x, p += 4, out += 3) {
            const int alpha = p[3];
            for (int c = 0; c < 3; ++c) out[c] = static_cast<char>((alpha * p[c] + (255 - alpha) * 255 + 127) / 255);
        }
    }
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    return image;
}

NString WritePlatformImage(const NImage& image, const char* format) {
    if (image.IsNull() || image.rgb.Length() < static_cast<int64_t>(image.width) * image.height * 3) return NString();
    QImage source(reinterpret_cast<const uchar*>(image.rgb.Text()), image.width, image.height, image.width * 3,
                  QImage::Format_RGB888);
    QByteArray data;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::WriteOnly)) return NString();
    QImageWriter writer(&buffer, QByteArray(format));
    if (!writer.write(source)) return NString();
    buffer.close();
    return NString(data.constData(), static_cast<int>(data.size()));
}
