#pragma once
// Private to the windowing layer: what a control holds, for the layer's
// .cpp files that make controls.

#include "ui/platform/Controls.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <memory>

struct NativeControl::Impl {
    QPointer<QWidget> widget;
    NativeControl* owner = nullptr;
};

NativeControl::Impl* ImplOf(NativeControl* control);
// The holder of a new control's widget; the widget starts hidden.
std::unique_ptr<NativeControl::Impl> MakeImpl(QWidget* widget);
// Delivers a made-up event as input from the windowing system (through the
// input gate, and with the toolkit's handling of real input).
void SendAsUserInput(QWidget* widget, QEvent* event);
// Whom the control a widget belongs to reports to: the widget's own control,
// else that of the nearest parent that is one (a part of a control).
ControlEvents* EventsOf(const QWidget* widget);

// Reports focus changes of a control's widget (or of the part of it that
// takes the focus) to its ControlEvents, before the widget shows or hides its
// focus cues.
class FocusWatcher : public QObject {
public:
    explicit FocusWatcher(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            if (ControlEvents* events = EventsOf(static_cast<QWidget*>(watched))) {
                if (event->type() == QEvent::FocusIn) events->OnControlFocusIn();
                else events->OnControlFocusOut();
            }
        }
        return false;
    }
};
