#pragma once
// NLayout: the container item. Its four kinds are NHBox (children side by
// side), NVBox (one under the other), NHGrid (rows of iGrid cells) and
// NVGrid (columns of iGrid cells). A layout with a caption (its sText after
// the style prefix, or the part after "{...}") is drawn inside a frame.

#include "ui/items/NItem.h"

#include <memory>

class NLayout : public NItem {
public:
    enum class Kind { HBox, VBox, HGrid, VGrid };

    NLayout(const ItemParams& params, Kind kind, int32_t cellsPerLine);
    ~NLayout() override;

    int32_t ItemType() const override { return 1; }
    const char* ClassName() const override;
    NString Text() const override { return caption; }
    void Create() override;
    bool TextCarriesStyle() const override { return true; }
    void StyleChanged() override;
    // The caption; leading blanks (room for a caption picture) are kept.
    bool SetText(const NString& newText) override;
    void Placed(LayoutContext& ctx) override;
    void HideControls() override;
    // A framed box is a group named by its caption; its frame is part of it.
    bool Describe(AccessibleItem& item) const override;

    // "SetSize": design resolution (when not 0) and fixed size.
    void SetSize(int32_t dpi, int32_t width, int32_t height);
    // "SetGap": leaves the frame's top line open.
    void SetGap(int32_t x, int32_t width);
    // "SetMaxSize": window pixels, 0 for none.
    void SetMaxSize(int32_t width, int32_t height);
    // "LoadGraphic": a picture at the start of the caption.
    void LoadGraphic(const NString& image, const NString& fileName);

    Kind kind;
    NString caption;   // shown in the frame's top line
    NString braceText; // the text between "{" and "}" at the start of sText

private:
    void SplitText(const NString& source);
    void UpdateFrame();

    std::unique_ptr<GroupFrame> frame_;
    std::unique_ptr<PictureBox> pictureBox_;
    NativeBitmap picture_;
    int32_t captionHeight_ = 0;
};
