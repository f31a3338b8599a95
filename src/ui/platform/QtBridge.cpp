#include "ui/platform/QtBridge.h"

#include <QColor>
#include <QString>

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const unsigned char* p, int32_t length) {
    int32_t i = 0;
    while (i < length) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        uint32_t code;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= length || (p[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

QString ToQString(const char* text, int32_t length) {
    if (length <= 0) return QString();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    bool ascii = true;
    for (int32_t i = 0; i < length && ascii; ++i) ascii = bytes[i] < 0x80;
    if (ascii) return QString::fromLatin1(text, length);
    if (IsUtf8(bytes, length)) return QString::fromUtf8(text, length);
    return QString::fromLatin1(text, length);
}

QString ToQString(const NString& text) { return ToQString(text.Text(), text.Length()); }

NString FromQString(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return NString(bytes.constData(), static_cast<int>(bytes.size()));
}

QColor ToQColor(NColour colour) { return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour)); }
