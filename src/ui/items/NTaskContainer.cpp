#include "ui/items/NTaskContainer.h"

#include "session/NApp.h"
#include "ui/windows/LayoutPaint.h"
#include "ui/windows/NTaskWin.h"
#include "ui/windows/UiState.h"
#include "ui/windows/WindowTree.h"

#include <algorithm>

NTaskContainer::NTaskContainer(const ItemParams& params) : NItem(params) { Join(params); }

NTaskContainer::~NTaskContainer() {
    // Each deletion may take other windows with it: looked up afresh each time.
    for (std::vector<NTaskWin*> tasks = Tasks(); !tasks.empty(); tasks = Tasks()) delete tasks.front();
}

namespace {

NTaskWin* TaskOf(const NString& id, const NTaskContainer* container) {
    auto* task = id.IsEmpty() ? nullptr : dynamic_cast<NTaskWin*>(FindWindow(id));
    return task && task->container == container ? task : nullptr;
}

} // namespace

NTaskWin* NTaskContainer::CurrentTask() const { return TaskOf(currentTaskId, this); }

NWin* NTaskContainer::HostedWindow() const { return CurrentTask(); }

std::vector<NTaskWin*> NTaskContainer::Tasks() const {
    std::vector<NTaskWin*> out;
    for (const NString& id : taskIds)
        if (NTaskWin* task = TaskOf(id, this)) out.push_back(task);
    return out;
}

bool NTaskContainer::InsideOf(const NTaskWin* task) const {
    // Up through the windows that hold this container, each a task of the
    // container that holds it in turn; bounded, whatever the server built.
    const NWin* w = window;
    for (int steps = 0; w && steps < 1000; ++steps) {
        if (w == task) return true;
        const auto* holder = dynamic_cast<const NTaskWin*>(w);
        w = holder && holder->container ? holder->container->window : nullptr;
    }
    return false;
}

void NTaskContainer::AddTask(NTaskWin* task, const NString& label) {
    // A task that holds this container would be shown inside itself, and
    // deleting the container would delete the window it lies in.
    if (!task || InsideOf(task)) return;
    const NString id = IdentifierOf(task);
    if (id.IsEmpty()) return;
    // A task given to another container leaves it first; one given here
    // again is not listed twice.
    if (auto* other = dynamic_cast<NTaskContainer*>(task->container); other && other != this) {
        if (other->currentTaskId.SameBytes(id)) other->currentTaskId.Clear();
        task->container = nullptr;
    }
    task->label = label;
    // Identifiers of tasks that are gone (or were taken elsewhere) are dropped.
    taskIds.erase(std::remove_if(taskIds.begin(), taskIds.end(),
                                 [this, &id](const NString& t) { return t.SameBytes(id) || !TaskOf(t, this); }),
                  taskIds.end());
    taskIds.push_back(id);
    task->container = this;
    currentTaskId = id;
    if (window) window->MarkDirty();
}

void NTaskContainer::SwitchTask(NTaskWin* task) {
    if (!task) return;
    if (task->container != this) AddTask(task, task->label);
    if (task->container != this) return;
    if (NTaskWin* previous = CurrentTask()) previous->Hide();
    currentTaskId = IdentifierOf(task);
    if (theApp) theApp->currentWindow = task;
    // Showing may lay the task out, and the server's answers may delete
    // anything: only the window, checked, is used afterwards.
    NWin* holder = window;
    const uint64_t holderIdentity = holder ? holder->Identity() : 0;
    task->Show(true);
    if (!WindowAlive(holder, holderIdentity)) return;
    if (ui.serverDrivenLayout) holder->LayoutPass(false);
    else holder->MarkDirty();
}

void NTaskContainer::Placed(LayoutContext& /*ctx*/) {
    NTaskWin* task = CurrentTask();
    if (!task || !task->Native()) return;
    if (collapsed || outOfView || hidden) {
        task->Native()->Hide();
        return;
    }
    PlaceHostedWindow(task, task->hidden, true);
}

bool NTaskContainer::PlaceHostedWindow(NWin* hosted, bool keepHidden, bool defer) {
    if (ui.serverDrivenLayout) defer = false;
    if (!placed || !window) return defer;
    NTaskWin* task = CurrentTask();
    if (hosted && hosted->HostItem() == this) task = static_cast<NTaskWin*>(hosted);
    NativeWindow* native = task ? task->Native() : nullptr;
    if (!native) return false;
    const NRect r = ItemRect(*this, window->MakeContext());
    task->x = r.x - window->hScrollPos;
    task->y = r.y - window->vScrollPos;
    native->SetGeometry(task->x, task->y, r.width, r.height);
    bool resized = false;
    if (native->ClientWidth() != task->clientWidth || native->ClientHeight() != task->clientHeight) {
        task->clientWidth = native->ClientWidth();
        task->clientHeight = native->ClientHeight();
        resized = true;
        const uint64_t identity = task->Identity();
        if (defer) task->MarkDirty();
        else task->LayoutPass(false);
        if (!WindowAlive(task, identity)) return resized;
    }
    if (!keepHidden) {
        native->Show();
        native->Raise();
    }
    return resized;
}

NString NTaskContainer::State() const {
    NString out(" task=");
    NTaskWin* task = CurrentTask();
    out.Append(task ? IdentifierOf(task) : NString("none"));
    out.Append(" label=");
    AppendQuoted(out, task ? task->label : NString());
    out.Append(" tasks=" + NString::FromInt(static_cast<int32_t>(Tasks().size())));
    return out;
}
