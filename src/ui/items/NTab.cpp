/*
 * Tab strip item that hosts one tab window in the display area below its tabs. The server's
 * commands change the tabs through the TabStrip, and each ends in Highlight, which refits the
 * hosted window. That window is looked up by id on every use and counts only while its tabItem
 * points back here. A change by the user is allowed only after OnTabChanging has asked the server
 * and AllowTabResponse has answered yes, and OnTabChanged then queues the new index.
 */
#include "ui/items/NTab.h"

#include "base/ProcessFlags.h"
#include "session/Events.h"
#include "session/NApp.h"
#include "session/Session.h"
#include "ui/windows/NTaskWin.h"
#include "ui/windows/UiState.h"
#include "ui/windows/WindowTree.h"
#include "xml/NXmlDoc.h"

NTab::NTab(const ItemParams& params, int32_t width, int32_t height, const NString& status) : NEntry(params) {
    fixedWidth = width;
    fixedHeight = height;
    statusText = status;
    Join(params);
}

void NTab::Create() {
    BuildStyle();
    if (control || !window || !window->Native()) return;
    // kFixedWidth makes every tab the same width.
    SetControl(std::make_unique<TabStrip>(window->Native(), (flags & kFixedWidth) != 0));
}

void NTab::Measure(LayoutContext& ctx) {
    // Zero fixed sizes leave the preferred size at 0.
    preferredWidth = fixedWidth != 0 ? ctx.Length(*this, fixedWidth) : 0;
    preferredHeight = fixedHeight != 0 ? ctx.Length(*this, fixedHeight) : 0;
}

void NTab::Placed(LayoutContext& ctx) {
    PlaceControl(control, ctx);
    // Placing moves the strip, so the hosted window is fitted to its new display area.
    FitTabWindow();
}

NWin* NTab::HostedWindow2() const {
    auto* tabWindow = dynamic_cast<NTabWin*>(FindWindow(tabWindowId));
    // Another tab that claimed the same window through SetCurrentTabWin makes this one host
    // nothing.
    return tabWindow && tabWindow->tabItem == this ? tabWindow : nullptr;
}

void NTab::FitTabWindow() {
    NWin* tabWindow = HostedWindow2();
    // Nothing happens until the strip has been placed and the window has a native handle.
    if (!tabWindow || !tabWindow->Native() || !control || !placed) return;
    const NRect strip = control->Geometry();
    // DisplayArea is relative to the strip and is offset by the strip's position into client
    // coordinates.
    const NRect area = Strip()->DisplayArea(strip.width, strip.height);
    displayArea = NRect{strip.x + area.x, strip.y + area.y, area.width, area.height};
    tabWindow->Native()->SetGeometry(displayArea.x, displayArea.y, displayArea.width, displayArea.height);
    tabWindow->x = displayArea.x;
    tabWindow->y = displayArea.y;
    // The geometry is updated even for a hidden tab, so the window is already in place when the
    // tab shows again.
    if (collapsed || outOfView || hidden) {
        tabWindow->Native()->Hide();
        return;
    }
    // A changed client size marks the window dirty so that it is laid out again.
    if (tabWindow->Native()->ClientWidth() != tabWindow->clientWidth ||
        tabWindow->Native()->ClientHeight() != tabWindow->clientHeight) {
        tabWindow->clientWidth = tabWindow->Native()->ClientWidth();
        tabWindow->clientHeight = tabWindow->Native()->ClientHeight();
        tabWindow->MarkDirty();
    }
    // A window is shown only once it has been laid out.
    if (tabWindow->laidOut && !tabWindow->hidden) {
        tabWindow->Native()->Show();
        tabWindow->Native()->Raise();
    }
}

// --- the tabs ---------------------------------------------------------------------------------

void NTab::Highlight(int32_t index) {
    // The index is kept even without a control, so State reports it.
    highlightedTab = index;
    if (control) Strip()->SetHighlight(index, currentLabel);
    FitTabWindow();
}

void NTab::AddItem(const NString& label, int32_t pos) {
    if (!control) return;
    Strip()->Insert(pos, label);
    // After an insert, whichever tab the strip now selects is highlighted.
    Highlight(Strip()->Selected());
}

void NTab::DeleteItem(int32_t pos) {
    if (!control) return;
    const bool wasSelected = pos == Strip()->Selected();
    Strip()->Remove(pos);
    // Removing the selected tab takes the label of the tab the strip selects next.
    if (wasSelected) currentLabel = Strip()->Label(Strip()->Selected());
    Highlight(Strip()->Selected());
}

void NTab::DeleteAllItems() {
    if (!control) return;
    Strip()->RemoveAll();
    // -1 means no tab is highlighted.
    currentLabel.Clear();
    Highlight(-1);
}

void NTab::ChangeItem(const NString& label, int32_t pos) {
    if (!control) return;
    Strip()->SetLabel(pos, label);
    // Only a relabel of the selected tab changes currentLabel.
    if (pos == Strip()->Selected()) currentLabel = label;
    Highlight(Strip()->Selected());
}

void NTab::SelectItem(const NString& label, int32_t pos) {
    // An index out of range is ignored.
    if (!control || pos < 0 || pos >= Strip()->Count()) return;
    Strip()->SetSelected(pos);
    currentLabel = label;
    Highlight(pos);
}

void NTab::SetCurrentTabWin(const NString& windowId) {
    auto* tabWindow = dynamic_cast<NTabWin*>(FindWindow(windowId));
    if (!tabWindow) return;
    tabWindowId = windowId;
    // tabItem makes HostedWindow2 accept the window; a window hosted before is neither hidden nor
    // released.
    tabWindow->tabItem = this;
    FitTabWindow();
}

// Only the id is cleared; the window itself is left alone.
void NTab::DeleteTabWin() { tabWindowId.Clear(); }

void NTab::PaintTab() {
    if (control) Strip()->RepaintNow();
}

void NTab::AllowTabResponse(bool allow) {
    // Setting responseReceived ends the question loop in OnTabChanging.
    allowTab = allow;
    responseReceived = true;
}

// --- the user changes tabs --------------------------------------------------------------------------

bool NTab::OnTabChanging() {
    if (!window) return false;
    if (!IsEnabled() || !window->AcceptsInput()) {
        // A disabled tab, or a window not taking input, refuses the change and puts the focus
        // back.
        RestoreFocus(false);
        return false;
    }
    const NString id = IdentifierOf(this);
    // inHandler blocks a second question while one is out; with no id or no connection the change
    // is refused.
    if (inHandler || id.IsEmpty() || !ConnectionOpen()) return false;
    // The token goes false if the item is deleted during a flush; after that, only the token is
    // read.
    const std::shared_ptr<bool> life = LifeToken();
    inHandler = true;
    responseReceived = false;
    allowTab = false;
    // Pending events are sent before the question.
    bool ok = Flush();
    // Asked in a document of its own until the server answers; one that
    // never does refuses the change.
    NXmlDoc question("1.0", "UTF-8");
    // Each round sends the question again until AllowTabResponse arrives, a send fails, the item
    // goes, or kMostQuestions rounds have passed.
    for (int asked = 0; ok && *life && !responseReceived && asked < kMostQuestions; ++asked) {
        question.Clear();
        question.SetRoot("commands")->AddNode(NXmlNode::kElement, "NTab.AllowTabChange", "id", id);
        ok = FlushDocument(question);
    }
    // A failed send requests a quit.
    if (!ok) quitRequested = true;
    if (!*life) return false;
    inHandler = false;
    // The change happens only when every send worked and the server answered and allowed it.
    return ok && responseReceived && allowTab;
}

void NTab::OnTabChanged(int32_t index) {
    currentLabel = Strip()->Label(index);
    Highlight(index);
    // The server learns the new index as "iPos".
    AddInt(QueueFrom("NTab.SelectChanged", this), "iPos", index);
}

// Labels are joined with '|', the selection is -1 without a control, and the hosted window is
// given as its id or "none".
NString NTab::State() const {
    NString out = NEntry::State();
    out.Append(" tabs=");
    NString labels;
    const int32_t count = control ? Strip()->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0) labels.Append('|');
        labels.Append(Strip()->Label(i));
    }
    AppendQuoted(out, labels);
    out.Append(" selected=");
    out.Append(NString::FromInt(control ? Strip()->Selected() : -1));
    out.Append(" highlight=");
    out.Append(NString::FromInt(highlightedTab));
    out.Append(" tabWin=");
    const NWin* hosted = HostedWindow2();
    out.Append(hosted ? IdentifierOf(hosted) : NString("none"));
    return out;
}
