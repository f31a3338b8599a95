#pragma once
// NGraphic: a picture (decoded from data the server sends, or a file on
// this machine), one of the system's icons, or a picture compiled into the
// program, drawn by the window's paint pass.

#include "ui/items/NItem.h"
#include "ui/platform/NativeBitmap.h"

class NGraphic : public NItem {
public:
    static constexpr int32_t kNoEnlarge = 0x2; // lFlags: never larger than the picture itself

    // The system icons of lPredefined.
    static constexpr int32_t kApplicationIcon = 0x1000001;
    static constexpr int32_t kInformationIcon = 0x1000002;
    static constexpr int32_t kQuestionIcon = 0x1000003;
    static constexpr int32_t kErrorIcon = 0x1000004;
    static constexpr int32_t kWarningIcon = 0x1000005;

    // The picture comes from predefined when not 0, else from imageData when
    // not empty, else from fileName.
    NGraphic(const ItemParams& params, int32_t predefined, const NString& imageData, int32_t imageDpi,
             int32_t width, int32_t height, const NString& fileName);

    int32_t ItemType() const override { return 7; }
    const char* ClassName() const override { return "NGraphic"; }
    NString Text() const override { return fileName; }
    bool Describe(AccessibleItem& item) const override {
        item.role = AccessibleRole::Graphic;
        item.name = Text();
        return true;
    }
    void Create() override;
    void Measure(LayoutContext& ctx) override;
    void Paint(Painter& painter, const LayoutContext& ctx) override;
    void Print(NPrintWin& page, const LayoutContext& ctx) override;

    // "Replace": another picture, size and style; the old picture goes.
    void Replace(int32_t newPredefined, const NString& newImage, int32_t newImageDpi, int32_t width, int32_t height,
                 const NString& newStyleText, const NString& newFileName);

    bool IsIcon() const;

    int32_t predefined;
    NString imageData;
    NString fileName;
    int32_t imageDpi;
    bool widthGiven;
    bool heightGiven;
    NativeBitmap bitmap;

private:
    void Load();
    int32_t givenWidth_;
    int32_t givenHeight_;
};
