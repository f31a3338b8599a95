#pragma once
// Private to the windowing layer: the conversions between the program's
// values and the toolkit's, for the layer's own .cpp files. Only forward
// declarations here, so that no toolkit header leaks through it.

#include "base/NString.h"
#include "ui/platform/Geometry.h"

#include <cstdint>
#include <functional>
#include <vector>

class QColor;
class QFont;
class QFontMetrics;
class QImage;
class QString;
class QWidget;
class QObject;
class QEvent;
class NativeBitmap;
class NativeFont;
class NativeWindow;
class NativeWindowEvents;
enum class AccessibleRole;
class NativeControl;
enum class InputKey;
class Painter;
class QPainter;

// Text is UTF-8 when it is valid UTF-8, Windows-1252 otherwise.
QString ToQString(const char* text, int32_t length);
QString ToQString(const NString& text);
NString FromQString(const QString& text);
QColor ToQColor(NColour colour);

// The toolkit font of a font handle (a default font for the null handle).
const QFont& QtFontOf(const NativeFont& font);
// The pixels of a bitmap, with pure white made transparent when asked.
const QImage& QtImageOf(const NativeBitmap& bitmap, bool whiteTransparent);
// The widget that is a window's client area (null once the window is gone).
QWidget* ClientWidgetOf(NativeWindow* window);
// The widget that is the whole window (frame, menu bar, scroll bars, client area).
QWidget* FrameWidgetOf(NativeWindow* window);
// Whether a widget is a window's client area, and whom that window reports to
// (null once the window is gone).
bool IsClientWidget(const QWidget* widget);
NativeWindowEvents* ClientEvents(const QWidget* widget);

// Shows the windows' own items to screen readers (Accessibility.h); once,
// after the application object is made.
void InstallAccessibility();
// What a control's widget is, for widgets whose toolkit class does not say.
void SetAccessibleRole(QWidget* widget, AccessibleRole role);
// The parts a widget draws itself (a tab strip's tabs, a list's rows in
// view), as a screen reader sees them: asked for whenever it looks.
// Rectangles in widget pixels.
struct AccessiblePart {
    NString name;
    NRect rect;
    bool selected = false;
    bool row = false; // a list's row, else a tab
};
void SetAccessibleParts(QWidget* widget, std::function<std::vector<AccessiblePart>()> parts);

// The gate every event passes once, at its first receiver, before the
// toolkit delivers it (and passes it on to parents): input for a window
// that takes none now is dropped, and keys and left-button events go
// through the input filter. True: the event is consumed.
bool GateInput(QObject* receiver, QEvent* event);

// A control that goes away, out of sight or out of use hands the focus to
// its window's client area, rather than letting the toolkit pass it to the
// next control (which the program would take for the user's move). While
// that happens the client area does not report that it got the focus.
void ParkFocus(QWidget* widget);
bool ParkingFocus();

// The control a widget is (null for other widgets).
NativeControl* ControlOfWidget(QWidget* widget);
// Sends a key going down or up to a widget, as the windowing system would.
void SendKey(QWidget* widget, InputKey key, bool down, bool shift);

// Events being delivered now (0 outside every event handler).
int32_t EventDepth();
// Deletes a widget now, or, while an event is being delivered (it may be
// the widget's own), hides it and deletes it once no event is.
void RetireWidget(QWidget* widget);
void DeleteRetiredWidgets();

// Makes the Painter the program draws with over a toolkit painter, for the
// layer's paint handlers. dirty: the part to paint, in widget pixels.
struct PainterFactory {
    static void Paint(QPainter* painter, const NRect& dirty, const std::function<void(Painter&)>& paint);
};
