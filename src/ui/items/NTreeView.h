#pragma once
// NTreeView: a tree of leaves the server names by 64-bit identifiers. A
// leaf's text may start with "{n}", which shows the n-th picture added
// (0 first) as its state picture; leaves may be bold and have colours of
// their own. The user's choices go to the server as "NTreeView.Selected"
// and "NTreeView.SendHLight", held back until the tree is the current entry.

#include "ui/items/NEntry.h"
#include "ui/platform/NativeBitmap.h"
#include "ui/platform/ViewControls.h"

#include <cstdint>
#include <memory>
#include <vector>

class NTreeView : public NEntry, public TreeEvents {
public:
    // lFlags
    static constexpr int32_t kNoEdge = 0x2;
    static constexpr int32_t kHighlightEvents = 0x4;
    static constexpr int32_t kKeepSelection = 0x8;
    // Leaf lFlags
    static constexpr int32_t kBoldLeaf = 0x1;
    // Bounds against a hostile server: leaves nest at most this deep, and
    // at most this many pictures are kept.
    static constexpr int kMostDepth = 500;
    static constexpr size_t kMostPictures = 256;
    static constexpr int32_t kMostLeaves = 20000;

    struct Leaf {
        Leaf* parentLeaf = nullptr;
        int64_t leafId = 0;       // wLeafID
        NString text;             // sTreeItem, with its picture prefix
        int32_t itemId = 0;       // iID
        int32_t flags = 0;        // lFlags
        std::vector<std::unique_ptr<Leaf>> children;
        TreeHandle handle = 0;    // 0 while it is not in the control
        bool hidden = false;
        NColour foreground = kNoColour;
        NColour background = kNoColour;
        int depth = 0;            // 0 for a top leaf
    };

    NTreeView(const ItemParams& params, int32_t width, int32_t height, const NString& status);
    ~NTreeView() override;

    int32_t ItemType() const override { return 18; }
    const char* ClassName() const override { return "NTreeView"; }
    bool Describe(AccessibleItem& item) const override { return DescribeAs(item, AccessibleRole::Tree); }
    NString State() const override;
    NString DetailLines(int depth) const override;
    void Create() override;
    void Measure(LayoutContext& ctx) override;
    void Placed(LayoutContext& ctx) override { PlaceControl(control, ctx); }
    void OnControlFocusIn() override;

    // The commands.
    void Add(int64_t parentId, int64_t leafId, int32_t leafFlags, int32_t itemId, const NString& text);
    void Insert(int64_t afterId, int64_t parentId, int64_t leafId, int32_t leafFlags, int32_t itemId,
                const NString& text);
    void Delete(int64_t leafId);
    void Empty();
    void ShowLeaf(int64_t leafId, bool show);
    void Expand(int64_t leafId, bool open);
    void Select(int64_t leafId);
    void SetLeafText(int64_t leafId, const NString& text);
    // Which colour: foreground or background; kNoColour clears it.
    void SetLeafColour(int64_t leafId, bool foreground, NColour colour);
    void ExpandAll(int32_t levels);
    void ExpandAllName(const NString& patterns, const NString& ignore);
    void ExpandAllBackground(NColour colour);
    void AddImage(const NString& image);
    void CreateImages(int32_t extraSpace, int32_t extraImages);

    // The leaf with that identifier (depth first from the top), or null.
    Leaf* Find(int64_t leafId) const;
    // The text after a "{n}" prefix, and n (-1 without one).
    static NString ShownText(const NString& text, int32_t* picture = nullptr);

    // TreeEvents
    void OnTreeSelected(TreeHandle item, bool byMouse) override;
    void OnTreeExpanded(TreeHandle item, bool open) override;
    bool OnTreeCharacter(char c) override;

    std::vector<std::unique_ptr<Leaf>> leaves; // the top leaves
    TreeHandle currentNode = 0;                // the selected item
    bool pendingSelected = false;              // events held until the tree is current
    bool pendingHighlight = false;
    std::vector<NativeBitmap> pictures;        // "AddImage"
    bool imagesCreated = false;
    int32_t leafCount = 0;

private:
    TreeControl* Tree() const { return static_cast<TreeControl*>(control); }
    std::vector<std::unique_ptr<Leaf>>& SiblingsOf(Leaf* parent) { return parent ? parent->children : leaves; }
    Leaf* ByHandle(TreeHandle handle) const;
    // Puts the leaf (and its visible leaves) into the control when its parent is there.
    void Materialize(Leaf* leaf);
    // Takes the leaf and its subtree out of the control.
    void Dematerialize(Leaf* leaf);
    void Decorate(Leaf* leaf);
    Leaf* Place(std::vector<std::unique_ptr<Leaf>>& siblings, size_t index, Leaf* parent, int64_t leafId,
                int32_t leafFlags, int32_t itemId, const NString& text);
    // Expands every leaf with a descendant that passes the test, collapses the rest.
    template <class Test>
    bool ExpandMatching(Leaf* leaf, const Test& test);
    bool IsCurrentEntry() const;
    void SendLeafEvent(const char* name);
    void SendPending();
};
