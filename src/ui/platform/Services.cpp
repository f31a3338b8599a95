/*
 * Implements the small windowing services on the toolkit's application objects. Each entry point
 * first checks that a QGuiApplication (or, for styles and the active window, a QApplication)
 * exists, and falls back to fixed defaults, an empty answer or standard error when it does not.
 * The program separates lines with CR while the toolkit uses LF, so text is converted on each
 * crossing. File-level state holds the beep count, whether the wait cursor is pushed, and the
 * save-name hook that tests install through SetSaveFileNameHook.
 */
#include "ui/platform/Services.h"

#include "ui/platform/QtBridge.h"

#include <QApplication>
#include <QClipboard>
#include <QPalette>
#include <QStyle>
#include <QCursor>
#include <QGuiApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>

namespace {

// Each CR becomes LF, so the program's CR-separated lines show as separate lines in toolkit
// dialogs.
QString LinesToQString(const NString& text) {
    NString lines = text;
    lines.ReplaceChar('\r', '\n');
    return ToQString(lines);
}

// Override cursors stack in the toolkit, so this flag keeps pushes and pops paired: two
// SetWaitCursor(true) calls push once, and one SetWaitCursor(false) then restores.
bool waitCursorShown = false;

} // namespace

bool ProgramIsActive() {
    // activeWindow belongs to QApplication, so a program that made only a QCoreApplication or
    // QGuiApplication counts as inactive.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && QApplication::activeWindow() != nullptr;
}

bool HeadlessPlatform() {
    // With no application object there is no screen either, so this also counts as headless;
    // "offscreen" and "minimal" are the toolkit's platform plugin names.
    if (!QGuiApplication::instance()) return true;
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

namespace {
int64_t beeps = 0;
}

void Beep() {
    // The count rises even without an application object, so tests can count beeps on a headless
    // run.
    ++beeps;
    if (QGuiApplication::instance()) QApplication::beep();
}

int64_t BeepCount() { return beeps; }

void ShowMessageBox(const NString& title, const NString& text) {
    if (HeadlessPlatform()) {
        NString lines = text;
        lines.ReplaceChar('\r', '\n');
        // A newline is added only when the text lacks one, e.g. title "Error", text "a\rb" prints
        // "Error: a\nb\n".
        std::fprintf(stderr, "%s: %s%s", title.Text(), lines.Text(), lines.EndsWith("\n") ? "" : "\n");
        std::fflush(stderr);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, LinesToQString(title), LinesToQString(text), QMessageBox::Ok);
    // exec runs its own event loop and blocks until OK is pressed.
    box.exec();
}

namespace {
NString (*saveFileNameHook)(const NString& defaultName) = nullptr;
}

void SetSaveFileNameHook(NString (*hook)(const NString& defaultName)) { saveFileNameHook = hook; }

NString AskSaveFileName(const NString& filterName, const NString& pattern, const NString& defaultName) {
    if (HeadlessPlatform() || !QGuiApplication::instance())
        return saveFileNameHook ? saveFileNameHook(defaultName) : NString();
    // Builds the toolkit filter form, e.g. "PDF Document (*.pdf)".
    const QString filter = LinesToQString(filterName) + " (" + LinesToQString(pattern) + ")";
    const QString chosen = QFileDialog::getSaveFileName(nullptr, QString(), LinesToQString(defaultName), filter);
    // A cancelled dialog gives an empty QString, hence an empty NString; the chosen name is passed
    // as UTF-8 bytes.
    return NString(chosen.toUtf8().constData());
}

void SetWaitCursor(bool on) {
    // Asking for the state already shown does nothing, which keeps the override-cursor stack
    // balanced.
    if (!QGuiApplication::instance() || on == waitCursorShown) return;
    waitCursorShown = on;
    if (on) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else QGuiApplication::restoreOverrideCursor();
}

ScreenSize PrimaryScreenSize() {
    ScreenSize size;
    if (!QGuiApplication::instance()) return size;
    // Without a primary screen the size stays 0 x 0.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        size.width = screen->geometry().width();
        size.height = screen->geometry().height();
    }
    return size;
}

bool ShiftKeyDown() {
    if (!QGuiApplication::instance()) return false;
    // queryKeyboardModifiers asks the system now rather than reading the last delivered event.
    return (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0;
}

namespace {

NString ClipboardText(QClipboard::Mode mode) {
    if (!QGuiApplication::instance()) return NString();
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return NString();
    const QByteArray bytes = clipboard->text(mode).toUtf8();
    NString text(bytes.constData(), static_cast<int>(bytes.size()));
    // Line ends as the rest of the program writes them.
    text.Replace("\r\n", "\r");
    text.ReplaceChar('\n', '\r');
    return text;
}

} // namespace

NString ClipboardText() { return ClipboardText(QClipboard::Clipboard); }

bool SelectionSupported() {
    return QGuiApplication::instance() && QGuiApplication::clipboard() &&
           QGuiApplication::clipboard()->supportsSelection();
}

NString SelectionText() { return SelectionSupported() ? ClipboardText(QClipboard::Selection) : NString(); }

bool SetClipboardText(const NString& text) {
    if (!QGuiApplication::instance()) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    NString lines = text;
    // The reverse conversion, again CRLF first so it yields one LF, e.g. "a\r\nb\rc" becomes
    // "a\nb\nc".
    lines.Replace("\r\n", "\n");
    lines.ReplaceChar('\r', '\n');
    clipboard->setText(ToQString(lines));
    return true;
}

SystemMetrics ReadSystemMetrics() {
    SystemMetrics m;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Without a QApplication there is no style to ask: only the scroll-bar sizes are set, and
        // the other fields keep the struct's defaults.
        m.vScrollWidth = m.hScrollHeight = 16;
        return m;
    }
    const QStyle* style = QApplication::style();
    const int extent = style->pixelMetric(QStyle::PM_ScrollBarExtent);
    // A style that reports zero or less for a metric gets the default instead.
    m.vScrollWidth = m.hScrollHeight = extent > 0 ? extent : 16;
    const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth);
    m.edgeX = m.edgeY = frame > 0 ? frame : 2;
    const int icon = style->pixelMetric(QStyle::PM_MessageBoxIconSize);
    m.iconSize = icon > 0 ? icon : 32;
    const int lines = QApplication::wheelScrollLines();
    m.wheelLines = lines > 0 ? lines : 3;
    return m;
}

NColour SystemColourOf(SystemColour which) {
    QPalette palette;
    // Without the application object the palette stays default-constructed.
    if (QGuiApplication::instance()) palette = QGuiApplication::palette();
    QColor c;
    switch (which) {
    case SystemColour::ActiveBorder: c = palette.color(QPalette::Mid); break;
    case SystemColour::ButtonFace: c = palette.color(QPalette::Button); break;
    case SystemColour::WindowBackground: c = palette.color(QPalette::Base); break;
    case SystemColour::WindowText: c = palette.color(QPalette::WindowText); break;
    }
    // Alpha is dropped; only red, green and blue reach the program's colour.
    return Rgb(c.red(), c.green(), c.blue());
}
