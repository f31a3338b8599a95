#pragma once
// Private to the windowing layer: what a control holds, for the layer's
// .cpp files that make controls.

#include "ui/platform/Controls.h"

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
