/*
 * Lists the desktop's top-level X11 windows with their titles and process ids, and maximises one
 * of them. Each public call opens its own X11Session for just that call; while it lasts X errors
 * are ignored, and the previous error handler returns afterwards. TopLevelWindows takes the window
 * manager's client list or falls back to the root window's viewable children, and reports through
 * managed which one it used. MaximizeDesktopWindow uses that flag to choose between asking the
 * window manager and resizing the window itself. Items and Title read window properties and free
 * whatever Xlib handed back.
 */
#include "ui/platform/DesktopWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace {

// A window may go away while it is looked at: such errors are expected.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// One connection to the display for the length of a look, with the
// program's error handler back afterwards. Without a display nothing opens.
class X11Session {
public:
    // A missing or empty DISPLAY leaves display_ null; every caller checks display() before
    // anything else.
    X11Session() {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return;
        display_ = XOpenDisplay(name);
        // The handler is swapped only when the connection opened, so the destructor's restore
        // always pairs with it.
        if (display_) previous_ = XSetErrorHandler(IgnoreErrors);
    }
    ~X11Session() {
        if (!display_) return;
        // Requests still buffered are sent and their errors reach IgnoreErrors before the previous
        // handler comes back.
        XSync(display_, False);
        XSetErrorHandler(previous_);
        XCloseDisplay(display_);
    }
    // A copy would close the same display twice.
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;
    Display* display() const { return display_; }
    // With False the atom is created when the server does not know it yet.
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

private:
    Display* display_ = nullptr;
    XErrorHandler previous_ = nullptr;
};

// A property of 32-bit items (windows, cardinals); at most max of them.
std::vector<unsigned long> Items(const X11Session& x, Window window, Atom property, Atom type, long max) {
    std::vector<unsigned long> items;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Offset 0 and length max count 32-bit items; when the property holds more, the rest is left
    // unread.
    if (XGetWindowProperty(x.display(), window, property, 0, max, False, type, &actualType, &format, &count, &after,
                           &data) == Success &&
        data && actualType == type && format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    // Freed also when the data was rejected.
    if (data) XFree(data);
    return items;
}

NString Title(const X11Session& x, Window window) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    NString title;
    // A length of 1024 in 32-bit units reads at most 4096 bytes of title.
    if (XGetWindowProperty(x.display(), window, x.atom("_NET_WM_NAME"), 0, 1024, False, x.atom("UTF8_STRING"),
                           &actualType, &format, &count, &after, &data) == Success &&
        data && format == 8) {
        title = NString(reinterpret_cast<const char*>(data), static_cast<int>(count));
    }
    if (data) XFree(data);
    char* name = nullptr;
    // WM_NAME is read only when _NET_WM_NAME is missing or empty.
    if (title.IsEmpty() && XFetchName(x.display(), window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// The window manager's list of client windows, or the mapped children of
// the root window where no window manager keeps one.
std::vector<unsigned long> TopLevelWindows(const X11Session& x, bool& managed) {
    Window root = DefaultRootWindow(x.display());
    std::vector<unsigned long> windows =
        Items(x, root, x.atom("_NET_CLIENT_LIST"), XA_WINDOW, static_cast<long>(kMaxDesktopWindows));
    // An empty client list counts as no window manager, so a manager without clients also falls
    // back to the tree.
    managed = !windows.empty();
    if (managed) return windows;
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x.display(), root, &rootReturn, &parent, &children, &count) && children) {
        for (unsigned int i = 0; i < count && windows.size() < kMaxDesktopWindows; ++i) {
            XWindowAttributes attributes;
            // Windows that bypass the window manager (override_redirect) are not counted, nor
            // unmapped ones.
            if (XGetWindowAttributes(x.display(), children[i], &attributes) && attributes.map_state == IsViewable &&
                !attributes.override_redirect)
                windows.push_back(children[i]);
        }
    }
    if (children) XFree(children);
    return windows;
}

} // namespace

std::vector<DesktopWindow> DesktopWindows() {
    std::vector<DesktopWindow> found;
    X11Session x;
    // Without a display the list is empty.
    if (!x.display()) return found;
    bool managed = false;
    for (unsigned long window : TopLevelWindows(x, managed)) {
        DesktopWindow w;
        w.id = window;
        w.title = Title(x, window);
        // Reading at most one cardinal; a window without _NET_WM_PID gets pid 0.
        const std::vector<unsigned long> pid = Items(x, window, x.atom("_NET_WM_PID"), XA_CARDINAL, 1);
        w.pid = pid.empty() ? 0 : static_cast<int64_t>(pid[0]);
        found.push_back(w);
    }
    return found;
}

bool MaximizeDesktopWindow(uint64_t id) {
    X11Session x;
    if (!x.display()) return false;
    bool managed = false;
    bool known = false;
    // Only an id listed right now may be touched; any other id returns false before any request
    // goes out.
    for (unsigned long window : TopLevelWindows(x, managed)) known = known || window == id;
    if (!known) return false;
    const Window window = static_cast<Window>(id);
    Display* d = x.display();
    // Maps the window if it was hidden and brings it to the front before it is maximised.
    XMapRaised(d, window);
    if (managed) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = x.atom("_NET_WM_STATE");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1; // add
        // Both axes go in one message, so the manager maximises in a single step.
        event.xclient.data.l[1] = static_cast<long>(x.atom("_NET_WM_STATE_MAXIMIZED_VERT"));
        event.xclient.data.l[2] = static_cast<long>(x.atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
        event.xclient.data.l[3] = 1; // a normal application asks
        // Sent to the root with these masks, where the window manager receives client messages
        // about its windows.
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        // Nobody else would: the window takes the whole screen itself.
        const int screen = DefaultScreen(d);
        // Uses the default screen's full size from its top left corner.
        XMoveResizeWindow(d, window, 0, 0, static_cast<unsigned>(DisplayWidth(d, screen)),
                          static_cast<unsigned>(DisplayHeight(d, screen)));
    }
    // True means the request was sent, not that the manager honoured it; the destructor's XSync is
    // what flushes it.
    return true;
}
