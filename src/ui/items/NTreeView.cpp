/*
 * Keeps the tree of leaves the server sends and mirrors its shown part in a native tree control.
 * Each leaf is owned by its parent's child list, or by the top-level list, and is found either by
 * the server's leafId (Find) or by its control handle (ByHandle). A handle of 0 means the leaf is
 * not in the control, because it is hidden, its parent is not there, or no control exists yet.
 * Materialize and Dematerialize keep that invariant. Selections and keys from the control set
 * pending flags, which are sent as events only while this view is the window's current entry.
 */
#include "ui/items/NTreeView.h"

#include "print/NPicture.h"
#include "session/Events.h"
#include "ui/windows/WindowTree.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace {

// The cast to unsigned char comes first because std::tolower is undefined for negative char values
// other than EOF.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// text contains (or, with atStart, begins with) what, letter case aside.
bool Matches(const NString& text, const NString& what, bool atStart) {
    // Naive search, trying each start offset. With "Alpha" and "ph", the match is found at offset
    // 2, but with atStart only offset 0 is tried and it fails. An empty what matches any text.
    const int n = text.Length(), m = what.Length();
    for (int from = 0; from + m <= n; ++from) {
        int i = 0;
        while (i < m && Lower(text[from + i]) == Lower(what[i])) ++i;
        if (i == m) return true;
        if (atStart) break;
    }
    return false;
}

} // namespace

NTreeView::NTreeView(const ItemParams& params, int32_t width, int32_t height, const NString& status)
    : NEntry(params) {
    fixedWidth = width;
    fixedHeight = height;
    statusText = status;
    Join(params);
}

NTreeView::~NTreeView() {
    // The control goes before the leaves whose items it shows.
    SetControl(nullptr);
}

// Does nothing once a control exists or while the window has no native window. When the control is
// made, every leaf given before then is inserted recursively.
void NTreeView::Create() {
    BuildStyle();
    if (control || !window || !window->Native()) return;
    TreeOptions options;
    options.sunken = !(flags & kNoEdge);
    options.keepSelectionShown = (flags & kKeepSelection) != 0;
    options.reselectOnClick = !(flags & kKeepSelection);
    SetControl(std::make_unique<TreeControl>(window->Native(), options));
    for (auto& leaf : leaves) Materialize(leaf.get());
}

// A size of 0 means no preferred size on that axis.
void NTreeView::Measure(LayoutContext& ctx) {
    preferredWidth = fixedWidth != 0 ? ctx.Length(*this, fixedWidth) : 0;
    preferredHeight = fixedHeight != 0 ? ctx.Length(*this, fixedHeight) : 0;
}

// --- leaves ---------------------------------------------------------------------------------------

NString NTreeView::ShownText(const NString& text, int32_t* picture) {
    // A leading "{n}" picks a state picture and is stripped. "{12}Name" yields "Name" with picture
    // 12. The text "{}", a missing closing brace, or a seventh digit leaves the text as is:
    // "{1234567}x" stops with i at 7 on '7', not on '}'.
    if (picture) *picture = -1;
    if (text.Length() < 3 || text[0] != '{') return text;
    int i = 1;
    int32_t n = 0;
    // At most six digits: a number beyond any picture list, never an overflow.
    while (i < text.Length() && i <= 6 && text[i] >= '0' && text[i] <= '9') n = n * 10 + (text[i++] - '0');
    if (i == 1 || i >= text.Length() || text[i] != '}') return text;
    if (picture) *picture = n;
    return text.Mid(i + 1);
}

// Depth-first pre-order walk with an explicit stack of lists and indices, so deep trees cannot
// overflow the call stack. Hidden leaves are searched too, and with duplicate ids the first in
// pre-order wins.
NTreeView::Leaf* NTreeView::Find(int64_t leafId) const {
    std::vector<const std::vector<std::unique_ptr<Leaf>>*> stack{&leaves};
    std::vector<size_t> at{0};
    while (!stack.empty()) {
        const auto& list = *stack.back();
        if (at.back() >= list.size()) {
            stack.pop_back();
            at.pop_back();
            continue;
        }
        Leaf* leaf = list[at.back()++].get();
        if (leaf->leafId == leafId) return leaf;
        if (!leaf->children.empty()) {
            stack.push_back(&leaf->children);
            at.push_back(0);
        }
    }
    return nullptr;
}

// Handle 0 never matches, so a leaf that is not in the control is never found by handle.
NTreeView::Leaf* NTreeView::ByHandle(TreeHandle handle) const {
    if (handle == 0) return nullptr;
    std::vector<Leaf*> stack;
    for (const auto& leaf : leaves) stack.push_back(leaf.get());
    while (!stack.empty()) {
        Leaf* leaf = stack.back();
        stack.pop_back();
        if (leaf->handle == handle) return leaf;
        // Hidden leaves have no item, nor have their leaves.
        if (leaf->handle == 0) continue;
        for (const auto& child : leaf->children) stack.push_back(child.get());
    }
    return nullptr;
}

// The control's state picture 0 means none, so picture n is set as n + 1. This matches the
// duplicated first entry in CreateImages.
void NTreeView::Decorate(Leaf* leaf) {
    int32_t picture = -1;
    Tree()->SetText(leaf->handle, ShownText(leaf->text, &picture));
    Tree()->SetStatePicture(leaf->handle, picture >= 0 ? picture + 1 : 0);
    Tree()->SetBold(leaf->handle, (leaf->flags & kBoldLeaf) != 0);
    Tree()->SetColours(leaf->handle, leaf->foreground, leaf->background);
}

// Skipped without a control, for a hidden leaf, for a leaf already in the control, or when the
// parent is not in the control. Showing that parent later brings the leaf in through the recursion
// below.
void NTreeView::Materialize(Leaf* leaf) {
    if (!control || leaf->hidden || leaf->handle != 0) return;
    Leaf* parent = leaf->parentLeaf;
    if (parent && parent->handle == 0) return;
    // After the nearest earlier sibling that is in the control.
    TreeHandle after = kTreeFirst;
    for (const auto& sibling : SiblingsOf(parent)) {
        if (sibling.get() == leaf) break;
        if (sibling->handle != 0) after = sibling->handle;
    }
    leaf->handle = Tree()->Insert(parent ? parent->handle : 0, after, ShownText(leaf->text));
    Decorate(leaf);
    for (auto& child : leaf->children) Materialize(child.get());
}

// The control item is removed first, while its handle is still known. Every descendant's handle is
// then zeroed so the subtree reads as absent, and currentNode is cleared if it pointed anywhere
// inside it.
void NTreeView::Dematerialize(Leaf* leaf) {
    if (leaf->handle == 0) return;
    if (control) Tree()->Remove(leaf->handle);
    std::vector<Leaf*> stack{leaf};
    while (!stack.empty()) {
        Leaf* l = stack.back();
        stack.pop_back();
        if (l->handle == currentNode) currentNode = 0;
        l->handle = 0;
        for (auto& child : l->children) stack.push_back(child.get());
    }
}

// Returns null, and adds nothing, past kMostDepth levels or kMostLeaves leaves. The index is
// clamped to the list's end, and leafCount counts every leaf held, hidden or not.
NTreeView::Leaf* NTreeView::Place(std::vector<std::unique_ptr<Leaf>>& siblings, size_t index, Leaf* parent,
                                   int64_t leafId, int32_t leafFlags, int32_t itemId, const NString& text) {
    const int depth = parent ? parent->depth + 1 : 0;
    if (depth >= kMostDepth || leafCount >= kMostLeaves) return nullptr;
    ++leafCount;
    auto leaf = std::make_unique<Leaf>();
    leaf->parentLeaf = parent;
    leaf->leafId = leafId;
    leaf->flags = leafFlags;
    leaf->itemId = itemId;
    leaf->text = text;
    leaf->depth = depth;
    Leaf* made = leaf.get();
    siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(std::min(index, siblings.size())),
                    std::move(leaf));
    Materialize(made);
    return made;
}

// A parentId that Find does not know gives a null parent, so the leaf goes in at depth 0 at the
// end of its list.
void NTreeView::Add(int64_t parentId, int64_t leafId, int32_t leafFlags, int32_t itemId, const NString& text) {
    Leaf* parent = Find(parentId);
    auto& siblings = SiblingsOf(parent);
    Place(siblings, siblings.size(), parent, leafId, leafFlags, itemId, text);
}

// When afterId is not among the siblings, index stays 0 and the leaf goes first.
void NTreeView::Insert(int64_t afterId, int64_t parentId, int64_t leafId, int32_t leafFlags, int32_t itemId,
                       const NString& text) {
    Leaf* parent = Find(parentId);
    auto& siblings = SiblingsOf(parent);
    size_t index = 0;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i]->leafId == afterId) {
            index = i + 1;
            break;
        }
    Place(siblings, index, parent, leafId, leafFlags, itemId, text);
}

// Removal from the control and leafCount both cover the whole subtree. The erase at the end
// destroys the leaf and its descendants through their unique_ptr owners.
void NTreeView::Delete(int64_t leafId) {
    Leaf* leaf = Find(leafId);
    if (!leaf) return;
    Dematerialize(leaf);
    std::vector<const Leaf*> stack{leaf};
    while (!stack.empty()) {
        const Leaf* l = stack.back();
        stack.pop_back();
        --leafCount;
        for (const auto& child : l->children) stack.push_back(child.get());
    }
    auto& siblings = SiblingsOf(leaf->parentLeaf);
    siblings.erase(std::find_if(siblings.begin(), siblings.end(), [&](const auto& l) { return l.get() == leaf; }));
}

// Handles and currentNode are reset together, so no stale handle survives the clear.
void NTreeView::Empty() {
    if (control) Tree()->RemoveAll();
    leaves.clear();
    leafCount = 0;
    currentNode = 0;
}

// Only the hidden flag and control membership change; the leaf keeps its place and data.
void NTreeView::ShowLeaf(int64_t leafId, bool show) {
    Leaf* leaf = Find(leafId);
    if (!leaf) return;
    leaf->hidden = !show;
    if (show) Materialize(leaf);
    else Dematerialize(leaf);
}

void NTreeView::Expand(int64_t leafId, bool open) {
    Leaf* leaf = Find(leafId);
    if (leaf && leaf->handle && control) Tree()->SetExpanded(leaf->handle, open);
}

// A highlight held back is sent now, naming the newly selected leaf.
void NTreeView::Select(int64_t leafId) {
    Leaf* leaf = Find(leafId);
    if (!leaf || !leaf->handle || !control) return;
    Tree()->Select(leaf->handle);
    currentNode = leaf->handle;
    if (pendingHighlight) {
        pendingHighlight = false;
        SendLeafEvent("NTreeView.SendHLight");
    }
}

void NTreeView::SetLeafText(int64_t leafId, const NString& text) {
    Leaf* leaf = Find(leafId);
    if (!leaf) return;
    leaf->text = text;
    if (leaf->handle && control) Decorate(leaf);
}

void NTreeView::SetLeafColour(int64_t leafId, bool foreground, NColour colour) {
    Leaf* leaf = Find(leafId);
    if (!leaf) return;
    (foreground ? leaf->foreground : leaf->background) = colour;
    if (leaf->handle && control) Tree()->SetColours(leaf->handle, leaf->foreground, leaf->background);
}

// Levels 0 opens every leaf that has children. With levels 1, only depth-0 leaves open, because
// leaves at or below the limit are skipped along with their descendants.
void NTreeView::ExpandAll(int32_t levels) {
    if (!control) return;
    std::vector<Leaf*> stack;
    for (auto& leaf : leaves) stack.push_back(leaf.get());
    while (!stack.empty()) {
        Leaf* leaf = stack.back();
        stack.pop_back();
        if (levels > 0 && leaf->depth >= levels) continue;
        if (leaf->handle && !leaf->children.empty()) Tree()->SetExpanded(leaf->handle, true);
        for (auto& child : leaf->children) stack.push_back(child.get());
    }
}

// Post-order. A parent is opened exactly when some descendant matches and closed otherwise. The
// call is written before "|| below" so every child is visited rather than cut short. The result
// tells the caller whether this leaf or anything under it matched.
template <class Test>
bool NTreeView::ExpandMatching(Leaf* leaf, const Test& test) {
    bool below = false;
    for (auto& child : leaf->children) below = ExpandMatching(child.get(), test) || below;
    if (leaf->handle && control && !leaf->children.empty()) Tree()->SetExpanded(leaf->handle, below);
    return below || test(*leaf);
}

// Patterns are split at '|', with empty pieces dropped. "ab|*cd" tests whether the text begins
// with "ab" or contains "cd", ignoring case, after one leading character found in ignore is
// removed. A lone "*" matches every leaf.
void NTreeView::ExpandAllName(const NString& patterns, const NString& ignore) {
    std::vector<NString> list;
    NString piece;
    for (int i = 0; i <= patterns.Length(); ++i) {
        if (i == patterns.Length() || patterns[i] == '|') {
            if (!piece.IsEmpty()) list.push_back(piece);
            piece.Clear();
        } else {
            piece.Append(patterns[i]);
        }
    }
    auto test = [&](const Leaf& leaf) {
        NString text = ShownText(leaf.text);
        if (!text.IsEmpty() && ignore.Find(text[0]) >= 0) text = text.Mid(1);
        for (const NString& p : list) {
            if (p[0] == '*' ? Matches(text, p.Mid(1), false) : Matches(text, p, true)) return true;
        }
        return false;
    };
    for (auto& leaf : leaves) ExpandMatching(leaf.get(), test);
}

// A leaf without a background colour never matches, even when colour is kNoColour.
void NTreeView::ExpandAllBackground(NColour colour) {
    auto test = [&](const Leaf& leaf) { return leaf.background != kNoColour && leaf.background == colour; };
    for (auto& leaf : leaves) ExpandMatching(leaf.get(), test);
}

// Pictures past kMostPictures, or ones that fail to load, are dropped silently.
void NTreeView::AddImage(const NString& image) {
    if (pictures.size() >= kMostPictures) return;
    const NativeBitmap bitmap = NativeBitmap::FromImage(LoadPicture(image));
    if (!bitmap.IsNull()) pictures.push_back(bitmap);
}

// Runs once, and only after pictures and the control exist. The list height is the tallest picture
// plus 1 plus extraSpace clamped to 0..100, so tall=16 with extraSpace 4 gives 21.
void NTreeView::CreateImages(int32_t extraSpace, int32_t /*extraImages*/) {
    if (imagesCreated || pictures.empty() || !control) return;
    imagesCreated = true;
    // State picture 0 is none: the first picture goes in twice.
    std::vector<NativeBitmap> list{pictures.front()};
    list.insert(list.end(), pictures.begin(), pictures.end());
    int32_t height = 0;
    for (const NativeBitmap& b : pictures) height = std::max(height, b.Height());
    Tree()->SetStatePictures(list, height + 1 + std::clamp(extraSpace, 0, 100));
}

// --- the user ---------------------------------------------------------------------------------------

bool NTreeView::IsCurrentEntry() const { return window && window->currentEntry == this; }

// Queues nothing when the current node maps to no leaf, for instance after it was hidden or
// deleted.
void NTreeView::SendLeafEvent(const char* name) {
    const Leaf* leaf = ByHandle(currentNode);
    if (!leaf) return;
    NXmlNode* event = QueueFrom(name, this);
    AddInt(event, "iID", leaf->itemId);
    AddInt64(event, "wLeafID", leaf->leafId);
}

// Pending events stay queued while another entry is current and are sent on focus. Both flags are
// cleared once sent.
void NTreeView::SendPending() {
    if (!IsCurrentEntry()) return;
    if (pendingHighlight) SendLeafEvent("NTreeView.SendHLight");
    if (pendingSelected) SendLeafEvent("NTreeView.Selected");
    pendingHighlight = pendingSelected = false;
}

// "Selected" is queued only for a mouse pick of a leaf with no children in the control; highlights
// depend on kHighlightEvents.
void NTreeView::OnTreeSelected(TreeHandle item, bool byMouse) {
    currentNode = item;
    const Leaf* leaf = ByHandle(item);
    if (!leaf) return;
    if (flags & kHighlightEvents) pendingHighlight = true;
    bool shownChildren = false;
    for (const auto& child : leaf->children) shownChildren = shownChildren || child->handle != 0;
    if (!shownChildren && byMouse) pendingSelected = true;
    SendPending();
}

// Expanding or collapsing an item that is not current also selects it and makes it current.
void NTreeView::OnTreeExpanded(TreeHandle item, bool /*open*/) {
    if (item == currentNode || !control) return;
    Tree()->Select(item);
    currentNode = item;
}

// Space toggles a leaf that has children in the control; any other character sends "Selected". The
// return is false only when no current leaf exists.
bool NTreeView::OnTreeCharacter(char c) {
    const Leaf* leaf = ByHandle(currentNode);
    if (!leaf) return false;
    bool shownChildren = false;
    for (const auto& child : leaf->children) shownChildren = shownChildren || child->handle != 0;
    if (c == ' ' && shownChildren) {
        Tree()->SetExpanded(leaf->handle, !Tree()->IsExpanded(leaf->handle));
        return true;
    }
    SendLeafEvent("NTreeView.Selected");
    return true;
}

// The base handler may end this view's life; the shared flag is checked before any member is
// touched.
void NTreeView::OnControlFocusIn() {
    const std::shared_ptr<bool> life = LifeToken();
    NEntry::OnControlFocusIn();
    if (*life) SendPending();
}

// --- the window tree -------------------------------------------------------------------------------

NString NTreeView::State() const {
    NString out = NEntry::State();
    const Leaf* current = ByHandle(currentNode);
    out.Append(" selectedLeaf=");
    out.Append(current ? NString::FromInt64(current->leafId) : NString("none"));
    out.Append(" pictures=");
    out.Append(NString::FromInt(imagesCreated ? static_cast<int32_t>(pictures.size()) : 0));
    return out;
}

// Lists the rows in the control's own order. Children are pushed in reverse so they pop
// first-to-last. A handle the leaves do not know is skipped with its subtree, and the shown
// picture is reported minus the one added for "none".
NString NTreeView::DetailLines(int depth) const {
    NString out;
    if (!control) return out;
    // The leaves as the control shows them: hidden ones are not there.
    std::map<TreeHandle, const Leaf*> byHandle;
    std::vector<const Leaf*> all;
    for (const auto& leaf : leaves) all.push_back(leaf.get());
    while (!all.empty()) {
        const Leaf* leaf = all.back();
        all.pop_back();
        if (leaf->handle) byHandle[leaf->handle] = leaf;
        for (const auto& child : leaf->children) all.push_back(child.get());
    }
    std::vector<std::pair<TreeHandle, int>> stack;
    const std::vector<TreeHandle> top = Tree()->Children(0);
    for (auto it = top.rbegin(); it != top.rend(); ++it) stack.emplace_back(*it, depth);
    while (!stack.empty()) {
        const auto [handle, indent] = stack.back();
        stack.pop_back();
        const auto found = byHandle.find(handle);
        if (found == byHandle.end()) continue;
        const Leaf* leaf = found->second;
        const std::vector<TreeHandle> children = Tree()->Children(handle);
        out.AppendChars(2 * indent, ' ');
        out.Append("leaf id=");
        out.Append(NString::FromInt64(leaf->leafId));
        out.Append(" iID=");
        out.Append(NString::FromInt(leaf->itemId));
        out.Append(children.empty() ? " open=-" : Tree()->IsExpanded(handle) ? " open=1" : " open=0");
        out.Append(handle == Tree()->Selected() ? " selected=1" : " selected=0");
        out.Append(leaf->flags & kBoldLeaf ? " bold=1" : " bold=0");
        const int32_t picture = Tree()->StatePictureShown(handle);
        out.Append(" picture=");
        out.Append(picture > 0 ? NString::FromInt(picture - 1) : NString("none"));
        out.Append(" text=");
        AppendQuoted(out, ShownText(leaf->text));
        out.Append('\n');
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, indent + 1);
    }
    return out;
}
