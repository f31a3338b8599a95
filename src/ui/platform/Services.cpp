#include "ui/platform/Services.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>

namespace {

QString ToQString(const NString& text) {
    NString lines = text;
    lines.ReplaceChar('\r', '\n');
    return QString::fromUtf8(lines.Text(), lines.Length());
}

bool waitCursorShown = false;

} // namespace

bool HeadlessPlatform() {
    if (!QGuiApplication::instance()) return true;
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

void Beep() {
    if (QGuiApplication::instance()) QApplication::beep();
}

void ShowMessageBox(const NString& title, const NString& text) {
    if (HeadlessPlatform()) {
        NString lines = text;
        lines.ReplaceChar('\r', '\n');
        std::fprintf(stderr, "%s: %s%s", title.Text(), lines.Text(), lines.EndsWith("\n") ? "" : "\n");
        std::fflush(stderr);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, ToQString(title), ToQString(text), QMessageBox::Ok);
    box.exec();
}

void SetWaitCursor(bool on) {
    if (!QGuiApplication::instance() || on == waitCursorShown) return;
    waitCursorShown = on;
    if (on) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else QGuiApplication::restoreOverrideCursor();
}

ScreenSize PrimaryScreenSize() {
    ScreenSize size;
    if (!QGuiApplication::instance()) return size;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        size.width = screen->geometry().width();
        size.height = screen->geometry().height();
    }
    return size;
}
