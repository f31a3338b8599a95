#include "ui/platform/EventLoop.h"

#include "ui/platform/QtBridge.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

// Events being delivered right now (nested deliveries count each).
int32_t eventDepth = 0;
// Widgets whose owners are gone but which may still be inside one of their
// own event handlers; deleted once no event is being delivered.
std::vector<QPointer<QWidget>> retiredWidgets;

class ClientApplication : public QApplication {
public:
    ClientApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override {
        ++eventDepth;
        const bool result = GateInput(receiver, event) || QApplication::notify(receiver, event);
        --eventDepth;
        return result;
    }
};

QApplication* application = nullptr;
// QApplication keeps references to these for its whole life.
int qtArgc = 1;
char qtProgramName[256] = "zilclient";
char* qtArgv[] = {qtProgramName, nullptr};

bool quitPending = false;
int paintOnlyDepth = 0; // paint-only pumps in progress
int32_t nextTimerId = 1;
std::map<int32_t, std::unique_ptr<QTimer>> timers;
// Timers stopped from inside a timer callback: a timer must not be deleted
// while it delivers its own tick, so they are deleted later.
std::vector<std::unique_ptr<QTimer>> retiredTimers;
int callbackDepth = 0;

void DeleteRetiredTimers() {
    if (callbackDepth == 0) retiredTimers.clear();
}

QEventLoop::ProcessEventsFlags FlagsFor(EventFilter filter) {
    return filter == EventFilter::Paint ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents;
}

// Counts a paint-only pump for the life of the object.
class PaintOnlyScope {
public:
    explicit PaintOnlyScope(EventFilter filter) : active_(filter == EventFilter::Paint) {
        if (active_) ++paintOnlyDepth;
    }
    ~PaintOnlyScope() {
        if (active_) --paintOnlyDepth;
    }
    PaintOnlyScope(const PaintOnlyScope&) = delete;
    PaintOnlyScope& operator=(const PaintOnlyScope&) = delete;

private:
    bool active_;
};

QAbstractEventDispatcher* Dispatcher() { return application ? QAbstractEventDispatcher::instance() : nullptr; }

bool TakeQuit() {
    if (!quitPending) return false;
    quitPending = false;
    return true;
}

// Counts paint events for PaintEventCount, installed on the application
// object (and deleted with it).
class PaintCounter : public QObject {
public:
    using QObject::QObject;
    uint64_t count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

QPointer<PaintCounter> paintCounter;

} // namespace

void CreateApplicationObject(const char* programName) {
    if (application) return;
    if (programName && *programName) {
        std::snprintf(qtProgramName, sizeof qtProgramName, "%s", programName);
    }
    // In a Wayland session with XWayland (DISPLAY set as well) the client is
    // an X11 client unless the user chose a platform: the server places its
    // windows at stored positions, which Wayland does not let programs do,
    // and the remote link finds other programs' windows through X11.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    application = new ClientApplication(qtArgc, qtArgv);
    InstallAccessibility();
    // The program decides when to end; closing the last window does not.
    QApplication::setQuitOnLastWindowClosed(false);
}

void DeleteApplicationObject() {
    DeleteRetiredWidgets();
    timers.clear();
    retiredTimers.clear();
    delete application;
    application = nullptr;
    quitPending = false;
}

bool ApplicationObjectExists() { return application != nullptr; }

bool ProcessPendingEvents(EventFilter filter) {
    QAbstractEventDispatcher* dispatcher = Dispatcher();
    if (!dispatcher) return false;
    DeleteRetiredWidgets();
    PaintOnlyScope scope(filter);
    return dispatcher->processEvents(FlagsFor(filter));
}

WaitResult WaitForEvents(EventFilter filter, int32_t timeoutMs) {
    QAbstractEventDispatcher* dispatcher = Dispatcher();
    if (TakeQuit()) return WaitResult::Quit;
    if (!dispatcher) return WaitResult::Handled;
    DeleteRetiredWidgets();
    PaintOnlyScope scope(filter);
    // A single-shot timer ends the wait at the time-out; its expiry is itself
    // an event, so the blocking wait returns.
    std::unique_ptr<QTimer> wake;
    if (timeoutMs >= 0) {
        wake = std::make_unique<QTimer>();
        wake->setSingleShot(true);
        wake->start(timeoutMs);
    }
    dispatcher->processEvents(FlagsFor(filter) | QEventLoop::WaitForMoreEvents);
    return TakeQuit() ? WaitResult::Quit : WaitResult::Handled;
}

void PostQuitRequest() {
    quitPending = true;
    if (QAbstractEventDispatcher* dispatcher = Dispatcher()) dispatcher->wakeUp();
}

bool QuitRequestPending() { return quitPending; }

int32_t StartSystemTimer(int32_t periodMs, SystemTimerCallback callback) {
    DeleteRetiredTimers();
    if (!application || !callback) return 0;
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(periodMs > 0 ? periodMs : 1);
    timer->callOnTimeout([callback] {
        if (paintOnlyDepth != 0) return;
        ++callbackDepth;
        callback();
        --callbackDepth;
    });
    timer->start();
    const int32_t id = nextTimerId++;
    timers[id] = std::move(timer);
    return id;
}

void StopSystemTimer(int32_t id) {
    const auto found = timers.find(id);
    if (found != timers.end()) {
        found->second->stop();
        retiredTimers.push_back(std::move(found->second));
        timers.erase(found);
    }
    DeleteRetiredTimers();
}

int32_t EventDepth() { return eventDepth; }

void RetireWidget(QWidget* widget) {
    if (!widget) return;
    if (eventDepth == 0) {
        delete widget;
        return;
    }
    widget->hide();
    retiredWidgets.emplace_back(widget);
}

void DeleteRetiredWidgets() {
    if (eventDepth != 0) return;
    std::vector<QPointer<QWidget>> list;
    list.swap(retiredWidgets);
    for (QPointer<QWidget>& widget : list) delete widget.data();
}

uint64_t PaintEventCount() {
    if (!paintCounter) {
        if (!qApp) return 0;
        paintCounter = new PaintCounter(qApp);
        qApp->installEventFilter(paintCounter);
    }
    return paintCounter->count;
}
