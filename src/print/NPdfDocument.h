#pragma once
// The print document: pages of lines, texts and pictures placed in device
// units at a chosen resolution, written as a PDF 1.4 file with the standard
// Type 1 faces and zlib-compressed streams.

#include "base/NString.h"
#include "print/PdfMetrics.h"
#include "ui/platform/Image.h"

#include <cstdint>
#include <memory>
#include <vector>

struct NPdfColour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

class NPdfFont {
public:
    explicit NPdfFont(const NPdfMetrics* metrics) : metrics(metrics) {}
    const char* BaseName() const { return metrics->baseFont; }
    const NPdfMetrics* metrics;
    bool usedOnPage = false;
    int32_t objectNumber = 0;
};

class NPdfGraphic {
public:
    NString name;
    NString bytes;     // picture file bytes (empty for a bitmap)
    NImage bitmap;     // a decoded picture from a picture item
    int32_t pixelWidth = 0;
    int32_t pixelHeight = 0;
    int32_t useCount = 0;
    int32_t objectNumber = 0;
};

class NPdfData {
public:
    char kind = 'L';             // 'T' text, 'L' line, 'G' graphic
    NPdfFont* font = nullptr;
    int32_t lineWidth = 0;       // text: font size in 1/100 point
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    char alignment = 'N';        // 'N' left, 'R' right, 'C' centre, 'J' justified
    int32_t width = 0, height = 0, lineSpacing = 0;
    bool narrow = false;
    NPdfColour stroke;
    NPdfColour fill{255, 255, 255}; // text: the text colour
    NString text;                // text: Mac Roman codes
    NPdfGraphic* graphic = nullptr;
};

class NPdfPage {
public:
    NString name;
    std::vector<std::unique_ptr<NPdfData>> elements;
    int32_t firstObject = 0;
};

// One laid-out line of a text element: bytes [start, start + length).
struct NPdfTextLine {
    int32_t start = 0;
    int32_t length = 0;
    double width = 0;
    int32_t blanks = 0;
    bool lastOfParagraph = false;
};

class NPdfDocument {
public:
    // The limits a document takes from a server: pages, and picture pixels.
    static constexpr int32_t kMaxPages = 5000;
    static constexpr int64_t kMaxPicturePixels = int64_t{1} << 26;

    explicit NPdfDocument(int32_t resolution = 300, double widthInches = 8, double heightInches = 11);

    int32_t Resolution() const { return resolution_; }
    double Scale() const { return scale_; }
    double WidthInches() const { return widthInches_; }
    double HeightInches() const { return heightInches_; }
    int32_t WidthUnits() const { return widthUnits_; }
    int32_t HeightUnits() const { return heightUnits_; }
    int32_t PageCount() const { return static_cast<int32_t>(pages_.size()); }
    NPdfPage* CurrentPage() const { return current_; }

    // Appends a page and makes it current; null beyond kMaxPages.
    NPdfPage* NewPage(const NString& name = NString());
    // Courier..., Times... or (anything else) Helvetica; size in 1/100 point.
    void SetFont(const NString& name, int32_t size, bool bold, bool italic);
    const NPdfMetrics* CurrentMetrics() const { return &kPdfMetrics[face_]; }
    int32_t FontSize() const { return fontSize_; }
    bool Narrow() const { return narrow_; }

    // Elements on the current page; null without one. Text is a server text
    // (UTF-8 or Windows-1252). A negative height is a fixed line distance.
    NPdfData* AddText(int32_t x, int32_t y, const NString& text, char alignment, int32_t width, int32_t height,
                      int32_t lineSpacing);
    NPdfData* AddLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t lineWidth);
    // A box as its four sides.
    void AddBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t lineWidth);
    NPdfData* AddGraphic(int32_t x, int32_t y, NPdfGraphic* picture, int32_t width, int32_t height, char alignment);

    // Registers picture file bytes (BMP, JPEG, PNG, GIF89a) under a name (an
    // earlier picture of the same name is reused). width and height: 0 or the
    // size asked for; on return the size to draw at. Null for anything else.
    NPdfGraphic* AddImage(const NString& bytes, const NString& name, int32_t& width, int32_t& height);
    // The picture registered under a name, or null.
    NPdfGraphic* FindPicture(const NString& name) const;
    // Registers a decoded picture (from a picture item).
    NPdfGraphic* AddBitmap(const NString& name, const NImage& image);

    // Measurements in device units with the current font.
    int32_t TextWidth(const NString& text) const;
    void FontHeight(int32_t& ascent, int32_t& lineHeight) const;
    int32_t AverageCharWidth() const;
    int32_t DigitWidth() const;
    // The lines a text element breaks into (codes are Mac Roman).
    std::vector<NPdfTextLine> LayoutText(const NPdfData& text) const;

    void Clear();
    // Builds the file into the output (once) and returns it.
    const NString& Write();
    const NString& Output() const { return output_; }

private:
    // Puts an element on the current page; the document must be written again.
    NPdfData* Append(std::unique_ptr<NPdfData> data);
    int32_t SizeUnits(int32_t fontSize) const; // font size in 1/100 device units
    NPdfFont* FontFor(int face);
    void WritePage(NPdfPage& page, int32_t ordinal, int32_t pagesObject, std::vector<int64_t>& offsets);
    NString PageContent(NPdfPage& page, int32_t ordinal);
    void WriteText(NString& out, const NPdfData& text);
    void WritePicture(NPdfGraphic& picture, std::vector<int64_t>& offsets);

    int32_t resolution_;
    double widthInches_, heightInches_, scale_;
    int32_t widthUnits_, heightUnits_;
    std::vector<std::unique_ptr<NPdfPage>> pages_;
    NPdfPage* current_ = nullptr;
    std::vector<std::unique_ptr<NPdfFont>> fonts_;
    std::vector<std::unique_ptr<NPdfGraphic>> graphics_;
    int face_ = 8; // Helvetica
    int32_t fontSize_ = 1000;
    bool narrow_ = false;
    // Last line width, fill and stroke colour and horizontal scaling written on the page.
    int32_t cacheLineWidth_ = -1, cacheFill_ = -1, cacheStroke_ = -1, cacheScaling_ = -1;
    NString output_;
    bool written_ = false;
};

// A server text (UTF-8 or Windows-1252) as Mac Roman codes: ASCII unchanged,
// characters the encoding lacks as "?".
NString ToMacRoman(const NString& text);
// Pixel size and kind of picture file bytes: 'B' BMP, 'J' JPEG, 'P' PNG,
// 'G' GIF89a, 0 when refused. components: the JPEG's colour components.
char SniffPicture(const NString& bytes, int32_t& width, int32_t& height, int& components);
