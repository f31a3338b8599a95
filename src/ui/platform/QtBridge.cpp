/*
 * Converts bytes, text and colours between this program's types and Qt's. Byte text is read as
 * Latin-1 when all ASCII, as UTF-8 when valid, and otherwise byte by byte through Windows-1252;
 * text going back to NString is always UTF-8.
 */
#include "ui/platform/QtBridge.h"

#include "base/CodePage.h"

#include <QColor>
#include <QString>


QString ToQString(const char* text, int32_t length) {
    if (length <= 0) return QString();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    bool ascii = true;
    // Stops at the first byte of 0x80 or above.
    for (int32_t i = 0; i < length && ascii; ++i) ascii = bytes[i] < 0x80;
    if (ascii) return QString::fromLatin1(text, length);
    if (IsUtf8(text, length)) return QString::fromUtf8(text, length);
    QString out;
    out.reserve(length);
    // Each byte becomes one UTF-16 unit, so the length is kept.
    for (int32_t i = 0; i < length; ++i) out.append(QChar(static_cast<char16_t>(Windows1252Char(bytes[i]))));
    return out;
}

QString ToQString(const NString& text) { return ToQString(text.Text(), text.Length()); }

NString FromQString(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return NString(bytes.constData(), static_cast<int>(bytes.size()));
}

// Only red, green and blue are passed, so the QColor is opaque.
QColor ToQColor(NColour colour) { return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour)); }
