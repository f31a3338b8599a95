/*
 * Exposes the program's windows to Qt accessibility through a factory that InstallAccessibility
 * registers. A client widget gets a ClientAccess, whose children are built from what the window's
 * owner describes. Painted items become ItemAccess objects, which are reused by key across
 * refreshes so that name and value changes can be reported. Controls and hosted windows are listed
 * by their own widgets. A widget tagged with SetAccessibleRole gets a RoleAccess, whose PartAccess
 * children come from a callback given to SetAccessibleParts. ContentsChanged refreshes a client at
 * once while a screen reader or a test listens, and otherwise marks it stale so that it is
 * described on the next query.
 */
#include "ui/platform/Accessibility.h"

#include "ui/platform/ControlImpl.h"
#include "ui/platform/NativeWindow.h"
#include "ui/platform/QtBridge.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace {

// Name of the dynamic widget property that holds an AccessibleRole as an int; Factory reads it
// back to choose RoleAccess.
const char* const kRoleProperty = "zilAccessibleRole";

// Group and Grouping both become Grouping, and Calendar is shown as a Table. A value outside the
// enum falls past the switch to Grouping.
QAccessible::Role QtRole(AccessibleRole role) {
    switch (role) {
    case AccessibleRole::Group: return QAccessible::Grouping;
    case AccessibleRole::Grouping: return QAccessible::Grouping;
    case AccessibleRole::Label: return QAccessible::StaticText;
    case AccessibleRole::Graphic: return QAccessible::Graphic;
    case AccessibleRole::Button: return QAccessible::Button;
    case AccessibleRole::CheckBox: return QAccessible::CheckBox;
    case AccessibleRole::EditField: return QAccessible::EditableText;
    case AccessibleRole::Table: return QAccessible::Table;
    case AccessibleRole::PageTabList: return QAccessible::PageTabList;
    case AccessibleRole::Tree: return QAccessible::Tree;
    case AccessibleRole::ProgressBar: return QAccessible::ProgressBar;
    case AccessibleRole::StatusBar: return QAccessible::StatusBar;
    case AccessibleRole::Separator: return QAccessible::Separator;
    case AccessibleRole::Calendar: return QAccessible::Table;
    }
    return QAccessible::Grouping;
}

// Controls without a caption of their own are named by the item.
bool NamedByItem(AccessibleRole role) {
    // Buttons, check boxes and labels keep the name their widget already has; Add gives every
    // other control the item's name.
    return role != AccessibleRole::Button && role != AccessibleRole::CheckBox && role != AccessibleRole::Label;
}

class ClientAccess;
class ItemAccess;

// For tests: the changes told since the last TakeAccessibleChanges.
bool recording = false;
// Holds one line per reported change, in the form: name button "OK". Report appends to it only
// while recording is true.
NString recorded;
const char* RoleName(QAccessible::Role role);
void Quote(NString& out, const QString& text);

// Tells the screen reader that an object's name or value changed.
void Report(QAccessibleInterface* iface, QAccessible::Event type) {
    // Runs after Assign, so the text recorded is the new name or value, quoted with backslash
    // escapes.
    if (recording) {
        recorded.Append(type == QAccessible::NameChanged ? "name " : "value ");
        recorded.Append(RoleName(iface->role()));
        recorded.Append(' ');
        Quote(recorded, iface->text(type == QAccessible::NameChanged ? QAccessible::Name : QAccessible::Value));
        recorded.Append('\n');
    }
    QAccessibleEvent event(iface, type);
    QAccessible::updateAccessibility(&event);
}

// A child of the client area or of a painted item: a painted item, or a
// widget that speaks for itself.
struct Child {
    ItemAccess* item = nullptr;
    QPointer<QWidget> widget;
};

QAccessibleInterface* InterfaceOf(const Child& child);

// Returns null for a negative or out-of-range index instead of touching the vector.
QAccessibleInterface* ChildOf(const std::vector<Child>& children, int index) {
    return index >= 0 && index < static_cast<int>(children.size()) ? InterfaceOf(children[index]) : nullptr;
}
// Compares interfaces rather than entries, so a widget child is found through its Qt interface.
// Returns -1 when the child is absent.
int IndexIn(const std::vector<Child>& children, const QAccessibleInterface* child) {
    for (size_t i = 0; i < children.size(); ++i)
        if (InterfaceOf(children[i]) == child) return static_cast<int>(i);
    return -1;
}
// x and y are screen coordinates, since every rect() here is global. Where children overlap, the
// first in list order wins.
QAccessibleInterface* ChildAtPoint(const std::vector<Child>& children, int x, int y) {
    for (const Child& c : children)
        if (QAccessibleInterface* i = InterfaceOf(c); i && i->rect().contains(x, y)) return i;
    return nullptr;
}

// A painted item. Owned by the accessibility cache once registered; its
// client area deletes it when the item goes.
class ItemAccess : public QAccessibleInterface {
public:
    ItemAccess(ClientAccess* client, const AccessibleItem& item) : client_(client) { Assign(item); }

    // Copies a snapshot of the description. Add compares the name and value before and after this
    // to decide what to report.
    void Assign(const AccessibleItem& item) {
        itemRole = item.role;
        name = ToQString(item.name);
        value = ToQString(item.value);
        area = item.rect;
        checked = item.checked;
    }

    bool isValid() const override;
    // Has no QObject, so Qt knows this interface only by the id it was registered with.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int x, int y) const override { return ChildAtPoint(children, x, y); }
    QAccessibleInterface* parent() const override { return parent_; }
    QAccessibleInterface* child(int index) const override { return ChildOf(children, index); }
    int childCount() const override { return static_cast<int>(children.size()); }
    int indexOfChild(const QAccessibleInterface* child) const override { return IndexIn(children, child); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return name;
        if (t == QAccessible::Value) return value;
        return QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QtRole(itemRole); }
    // Always read-only; only check boxes are checkable. An empty area marks the item invisible,
    // and Walk skips invisible items.
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        if (itemRole == AccessibleRole::CheckBox) {
            s.checkable = true;
            s.checked = checked;
        }
        if (area.IsEmpty()) s.invisible = true;
        return s;
    }

    AccessibleRole itemRole = AccessibleRole::Group;
    QString name;
    QString value;
    // Relative to the client widget; rect() maps it to screen coordinates.
    NRect area; // client pixels
    bool checked = false;
    std::vector<Child> children;
    // Set by Add to the ClientAccess, or to the enclosing ItemAccess for a nested item.
    QAccessibleInterface* parent_ = nullptr;
    // The id from registerAccessibleInterface. Deleting through this id is how every ItemAccess
    // here is destroyed.
    QAccessible::Id id = 0;

private:
    ClientAccess* client_;
};

// The client area of a window: its children are what its owner describes.
class ClientAccess : public QAccessibleWidget {
public:
    // Qt makes the interface of every window shown, whether a screen reader
    // listens or not: the items are described when first asked for.
    explicit ClientAccess(QWidget* client) : QAccessibleWidget(client, QAccessible::Client) {
        // Lets ContentsChanged find the interface of a client widget; the destructor removes the
        // entry again.
        Clients()[client] = this;
    }
    // Every ItemAccess still held, keyed or unkeyed, is deleted through Qt by its id.
    ~ClientAccess() override {
        Clients().erase(widget_);
        for (auto& [key, item] : keyed_) QAccessible::deleteAccessibleInterface(item->id);
        for (ItemAccess* item : unkeyed_) QAccessible::deleteAccessibleInterface(item->id);
    }

    static std::unordered_map<const QWidget*, ClientAccess*>& Clients() {
        static std::unordered_map<const QWidget*, ClientAccess*> clients;
        return clients;
    }

    QWidget* Client() const { return widget_; }

    // Every child query goes through Children(), which rebuilds a stale list first.
    int childCount() const override { return static_cast<int>(Children().size()); }
    QAccessibleInterface* child(int index) const override { return ChildOf(Children(), index); }
    int indexOfChild(const QAccessibleInterface* child) const override { return IndexIn(Children(), child); }
    QAccessibleInterface* childAt(int x, int y) const override { return ChildAtPoint(Children(), x, y); }

    // The contents changed. Without a screen reader listening (nor a test
    // noting the changes) nothing is told: the items are described again
    // only when asked for, so that a window whose texts change one by one
    // is not described once per text.
    void Changed() {
        if (QAccessible::isActive() || recording) Refresh(true);
        else stale_ = true;
    }

    // Asks the window's owner for its items again; report: tell the
    // screen reader what changed.
    void Refresh(bool report) {
        // The old maps are swapped out before describing. Add takes back each keyed item it meets
        // again, so whatever is left in oldKeyed afterwards is gone from the window. Unkeyed items
        // are never reused: each refresh makes new ones and deletes the old.
        stale_ = false;
        NativeWindowEvents* events = ClientEvents(widget_);
        std::vector<AccessibleItem> items;
        if (events) events->DescribeContents(items);
        std::unordered_map<const void*, ItemAccess*> oldKeyed;
        oldKeyed.swap(keyed_);
        std::vector<ItemAccess*> oldUnkeyed;
        oldUnkeyed.swap(unkeyed_);
        std::unordered_set<const QWidget*> claimed;
        std::vector<Child> children;
        for (const AccessibleItem& item : items) Add(item, this, children, oldKeyed, claimed, report);
        // Widgets nobody described still show, after the items.
        for (QObject* o : widget_->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && !w->isWindow() && !claimed.count(w)) children.push_back(Child{nullptr, w});
        }
        // Unkeyed objects are new on every refresh, so having any, before or now, counts as a
        // change even when the pointer lists happen to match.
        const bool reordered = !SameChildren(children, children_) || !oldUnkeyed.empty() || !unkeyed_.empty();
        children_ = std::move(children);
        // Deletion waits until children_ no longer holds these pointers.
        for (auto& [key, item] : oldKeyed) QAccessible::deleteAccessibleInterface(item->id);
        for (ItemAccess* item : oldUnkeyed) QAccessible::deleteAccessibleInterface(item->id);
        if (report && reordered) {
            QAccessibleEvent event(this, QAccessible::ObjectReorder);
            QAccessible::updateAccessibility(&event);
        }
    }

private:
    const std::vector<Child>& Children() const {
        // Qt calls the child queries as const, hence the cast. Refresh(false) reports nothing, so
        // a lazy rebuild raises no events.
        if (stale_) const_cast<ClientAccess*>(this)->Refresh(false);
        return children_;
    }

    // Compares by pointer and position, so the same objects in a new order count as different.
    static bool SameChildren(const std::vector<Child>& a, const std::vector<Child>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].item != b[i].item || a[i].widget != b[i].widget) return false;
        return true;
    }

    void Add(const AccessibleItem& item, QAccessibleInterface* parent, std::vector<Child>& into,
             std::unordered_map<const void*, ItemAccess*>& oldKeyed, std::unordered_set<const QWidget*>& claimed,
             bool report) {
        // Parts are claimed before anything else, so their widgets are never listed again as stray
        // children, even when the item itself is skipped.
        for (NativeControl* part : item.parts)
            if (part) claimed.insert(ImplOf(part)->widget.data());
        // A control is listed by its own widget. Its described children are added flat after it
        // into the same list, under the same parent, not under the widget. A destroyed widget
        // drops the item together with its children.
        if (item.control) {
            QWidget* w = ImplOf(item.control)->widget.data();
            if (!w) return;
            claimed.insert(w);
            const QString name = ToQString(item.name);
            // Set only when the name differs, so an unchanged name is not assigned again on every
            // refresh.
            if (NamedByItem(item.role) && !name.isEmpty() && w->accessibleName() != name) w->setAccessibleName(name);
            into.push_back(Child{nullptr, w});
            for (const AccessibleItem& c : item.children) Add(c, parent, into, oldKeyed, claimed, report);
            return;
        }
        // A hosted window is listed by its frame widget alone; its described children are not
        // walked.
        if (item.hosted) {
            if (QWidget* frame = FrameWidgetOf(item.hosted)) {
                claimed.insert(frame);
                into.push_back(Child{nullptr, frame});
            }
            return;
        }
        ItemAccess* access = nullptr;
        if (item.key) {
            if (auto found = oldKeyed.find(item.key); found != oldKeyed.end()) {
                access = found->second;
                oldKeyed.erase(found);
                const QString oldName = access->name, oldValue = access->value;
                access->Assign(item);
                if (report && oldName != access->name) Report(access, QAccessible::NameChanged);
                if (report && oldValue != access->value) Report(access, QAccessible::ValueChanged);
            }
            // With key K given twice, the first occurrence takes the old object and enters keyed_.
            // The second finds K already erased from oldKeyed and already present in keyed_, so it
            // is built new and kept in unkeyed_.
            if (keyed_.count(item.key)) access = nullptr; // the same key twice: the second is new
        }
        if (!access) {
            access = new ItemAccess(this, item);
            access->id = QAccessible::registerAccessibleInterface(access);
            if (item.key && !keyed_.count(item.key)) keyed_[item.key] = access;
            else unkeyed_.push_back(access);
        } else {
            keyed_[item.key] = access;
        }
        // Children are described with this item as their parent, and go into its own list rather
        // than the client's.
        access->parent_ = parent;
        std::vector<Child> children;
        for (const AccessibleItem& c : item.children) Add(c, access, children, oldKeyed, claimed, report);
        access->children = std::move(children);
        into.push_back(Child{access, nullptr});
    }

    std::vector<Child> children_;
    // Starts stale, so the first query describes the window.
    bool stale_ = true; // children_ no longer match the window's contents
    std::unordered_map<const void*, ItemAccess*> keyed_;
    std::vector<ItemAccess*> unkeyed_;
    // Runs after the QAccessibleWidget base is built, so widget() already returns the client.
    QWidget* widget_ = widget();
};

// An item lives as long as its client interface is valid.
bool ItemAccess::isValid() const { return client_ && client_->isValid(); }
QWindow* ItemAccess::window() const { return client_ ? client_->window() : nullptr; }
// Shifts the client-relative area to the screen and keeps its size. For example, area 10,20,50,15
// on a client whose corner is at 100,200 gives 110,220,50,15.
QRect ItemAccess::rect() const {
    QWidget* c = client_ ? client_->Client() : nullptr;
    if (!c) return QRect();
    return QRect(c->mapToGlobal(QPoint(area.x, area.y)), QSize(area.width, area.height));
}

QAccessibleInterface* InterfaceOf(const Child& child) {
    if (child.item) return child.item;
    // The QPointer is null once the widget is destroyed, giving null here rather than a dangling
    // interface.
    return child.widget ? QAccessible::queryAccessibleInterface(child.widget) : nullptr;
}

// A part a control draws itself.
class PartAccess : public QAccessibleInterface {
public:
    PartAccess(QAccessibleInterface* control, QWidget* widget) : control_(control), widget_(widget) {}
    // Turns false once the widget is destroyed, since widget_ is a QPointer.
    bool isValid() const override { return widget_ != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return control_->window(); }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return control_; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? name : QString(); }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        return widget_ ? QRect(widget_->mapToGlobal(QPoint(area.x, area.y)), QSize(area.width, area.height)) : QRect();
    }
    // A part is either a row or a page tab; nothing else is told apart.
    QAccessible::Role role() const override { return row ? QAccessible::Row : QAccessible::PageTab; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.selectable = true;
        s.selected = selected;
        return s;
    }

    QString name;
    NRect area;
    bool selected = false;
    bool row = false;
    QAccessible::Id id = 0;

private:
    QAccessibleInterface* control_;
    QPointer<QWidget> widget_;
};

// Part callbacks by widget. SetAccessibleParts removes an entry when its widget is destroyed.
std::unordered_map<const QWidget*, std::function<std::vector<AccessiblePart>()>>& PartSources() {
    static std::unordered_map<const QWidget*, std::function<std::vector<AccessiblePart>()>> sources;
    return sources;
}

// A control whose widget does not say what it is by itself, with the parts
// it draws.
class RoleAccess : public QAccessibleWidget {
public:
    RoleAccess(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
    // Deletes the part interfaces still held.
    ~RoleAccess() override {
        for (PartAccess* part : parts_) QAccessible::deleteAccessibleInterface(part->id);
    }
    QString text(QAccessible::Text t) const override {
        // The name comes from the widget's accessibleName, which Add may have set from the item.
        if (t == QAccessible::Name) return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return static_cast<int>(Parts().size()); }
    QAccessibleInterface* child(int index) const override {
        const std::vector<PartAccess*>& parts = Parts();
        return index >= 0 && index < static_cast<int>(parts.size()) ? parts[index] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const std::vector<PartAccess*>& parts = Parts();
        for (size_t i = 0; i < parts.size(); ++i)
            if (parts[i] == child) return static_cast<int>(i);
        return -1;
    }

private:
    // The parts as the widget has them now; a part keeps its object while
    // it keeps its place.
    const std::vector<PartAccess*>& Parts() const {
        // Calls the source on every query. Parts are matched by index: going from 3 parts to 2
        // deletes the third object and refreshes the first two in place. A widget with no source
        // has no parts.
        auto source = PartSources().find(widget());
        std::vector<AccessiblePart> now;
        if (source != PartSources().end()) now = source->second();
        auto* self = const_cast<RoleAccess*>(this);
        while (parts_.size() > now.size()) {
            QAccessible::deleteAccessibleInterface(parts_.back()->id);
            self->parts_.pop_back();
        }
        while (parts_.size() < now.size()) {
            auto* part = new PartAccess(self, widget());
            part->id = QAccessible::registerAccessibleInterface(part);
            self->parts_.push_back(part);
        }
        for (size_t i = 0; i < now.size(); ++i) {
            PartAccess* part = parts_[i];
            part->name = ToQString(now[i].name);
            part->area = now[i].rect;
            part->selected = now[i].selected;
            part->row = now[i].row;
        }
        return parts_;
    }

    std::vector<PartAccess*> parts_;
};

// Client widgets are checked first; then widgets tagged with a role. Null leaves the object to
// Qt's own interfaces.
QAccessibleInterface* Factory(const QString& /*className*/, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (IsClientWidget(widget)) return new ClientAccess(widget);
    const QVariant role = widget->property(kRoleProperty);
    // The int stored by SetAccessibleRole is turned back into the enum and then into a Qt role.
    if (role.isValid()) return new RoleAccess(widget, QtRole(static_cast<AccessibleRole>(role.toInt())));
    return nullptr;
}

// --- for tests ---------------------------------------------------------------------------------


const char* RoleName(QAccessible::Role role) {
    // Names used in the recorded changes and in Walk's output. Roles not listed print as "other".
    switch (role) {
    case QAccessible::StaticText: return "label";
    case QAccessible::Graphic: return "graphic";
    case QAccessible::Grouping: return "grouping";
    case QAccessible::Button: return "button";
    case QAccessible::CheckBox: return "checkbox";
    case QAccessible::RadioButton: return "radiobutton";
    case QAccessible::EditableText: return "edit";
    case QAccessible::ComboBox: return "combobox";
    case QAccessible::Table: return "table";
    case QAccessible::PageTabList: return "tablist";
    case QAccessible::PageTab: return "tab";
    case QAccessible::Row: return "row";
    case QAccessible::Tree: return "tree";
    case QAccessible::ProgressBar: return "progressbar";
    case QAccessible::StatusBar: return "statusbar";
    case QAccessible::Separator: return "separator";
    case QAccessible::Client: return "client";
    case QAccessible::Window: return "window";
    case QAccessible::Pane: return "pane";
    default: return "other";
    }
}

// Backslashes are escaped first so that the escapes added for quotes and newlines are not doubled.
// For example, a"b is written as "a\"b".
void Quote(NString& out, const QString& text) {
    out.Append('"');
    QString t = text;
    t.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    t.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    out.Append(FromQString(t));
    out.Append('"');
}

// Prints one line per object with its role, name, value and rect, indented two spaces per level.
// The rect is taken relative to origin, which is the client's top-left. Windows, clients, panes
// and unnamed groupings are not printed, and their children stay at the same depth.
void Walk(NString& out, QAccessibleInterface* iface, const QPoint& origin, int depth) {
    if (!iface || !iface->isValid()) return;
    const QAccessible::Role role = iface->role();
    // Invisible objects, scroll bars and menu bars are left out together with everything under
    // them.
    if (iface->state().invisible || role == QAccessible::ScrollBar || role == QAccessible::MenuBar) return;
    const QString name = iface->text(QAccessible::Name);
    const bool container = role == QAccessible::Client || role == QAccessible::Window || role == QAccessible::Pane ||
                           (role == QAccessible::Grouping && name.isEmpty());
    if (!container) {
        out.AppendChars(2 * depth, ' ');
        out.Append(RoleName(role));
        out.Append(" name=");
        Quote(out, name);
        out.Append(" value=");
        Quote(out, iface->text(QAccessible::Value));
        const QRect r = iface->rect().translated(-origin);
        out.Append(" rect=" + NString::FromInt(r.x()) + "," + NString::FromInt(r.y()) + "," +
                   NString::FromInt(r.width()) + "," + NString::FromInt(r.height()));
        if (iface->state().checked) out.Append(" checked");
        if (iface->state().selected) out.Append(" selected");
        out.Append('\n');
        // The rows and cells of trees and drop-down lists are the control's own.
        if (role == QAccessible::Tree || role == QAccessible::ComboBox) return;
        // Only printed objects indent what lies beneath them.
        ++depth;
    }
    for (int i = 0; i < iface->childCount(); ++i) Walk(out, iface->child(i), origin, depth);
}

} // namespace

// Without this factory the client widgets and role-tagged widgets get only Qt's default
// interfaces.
void InstallAccessibility() { QAccessible::installFactory(Factory); }

void SetAccessibleRole(QWidget* widget, AccessibleRole role) {
    // Stored as an int property; Factory reads it when Qt first asks for the widget's interface.
    widget->setProperty(kRoleProperty, static_cast<int>(role));
}

void SetAccessibleParts(QWidget* widget, std::function<std::vector<AccessiblePart>()> parts) {
    // Replaces any earlier source for the widget. The destroyed handler captures the pointer only
    // to erase it as a key.
    PartSources()[widget] = std::move(parts);
    QObject::connect(widget, &QObject::destroyed, [widget] { PartSources().erase(widget); });
}

void NativeWindow::ContentsChanged() {
    // Does nothing when Qt has never created an interface for this client.
    QWidget* client = ClientWidgetOf(this);
    auto found = ClientAccess::Clients().find(client);
    if (found != ClientAccess::Clients().end()) found->second->Changed();
}

// Walks from the frame's interface, with rects relative to the client's top-left. Returns empty
// text when either widget is missing.
NString AccessibleTreeText(NativeWindow& window) {
    NString out;
    QWidget* client = ClientWidgetOf(&window);
    QWidget* frame = FrameWidgetOf(&window);
    if (!client || !frame) return out;
    Walk(out, QAccessible::queryAccessibleInterface(frame), client->mapToGlobal(QPoint(0, 0)), 0);
    return out;
}

NString TakeAccessibleChanges() {
    // Changes are recorded only from the first call on, so that call returns empty text. Recording
    // then stays on, and each call returns and clears what was gathered since the last one.
    recording = true;
    NString out = recorded;
    recorded.Clear();
    return out;
}
