/*
 * Collects pages of text, line and picture elements, placed in device units at a chosen
 * resolution, and writes them as a single PDF 1.4 byte string. SetFont picks one of the built-in
 * faces whose widths come from kPdfMetrics, used both for measuring (TextWidth, FontHeight) and
 * for writing text. Write numbers the objects in a fixed order (catalog 1, fonts, pictures in use,
 * the page tree, then three objects per page: page, graphics state and compressed content),
 * records each object's byte offset, and ends with the cross-reference table and trailer. Each
 * content stream starts with a cm that scales device units to points, turns top-down y values into
 * PDF's bottom-up ones by subtracting them from heightUnits_, and caches the last line width,
 * colours and text scaling so unchanged state is not written again. NewPage must come before any
 * Add call, and the result stays cached in output_ until a new page or element clears written_.
 */
#include "print/NPdfDocument.h"

#include "print/NPicture.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

void AppendInt(NString& out, int64_t value) {
    char buffer[NString::kNumberRoom];
    // WriteInt64 returns the number of characters it put in buffer.
    out.Append(buffer, NString::WriteInt64(buffer, value));
}

// A value in tenths with one decimal: 31990 -> "3199.0".
void AppendTenths(NString& out, int64_t tenths) {
    // The sign is written separately so the division works on the magnitude: -5 gives "-0.5" and
    // -31990 gives "-3199.0".
    if (tenths < 0) {
        out += '-';
        tenths = -tenths;
    }
    AppendInt(out, tenths / 10);
    out += '.';
    out += static_cast<char>('0' + tenths % 10);
}

// Rounds to the nearest tenth: 12.34 gives 123.
int64_t Tenths(double value) { return std::llround(value * 10); }

// A colour component with three decimals: 128 -> "0.501".
void AppendComponent(NString& out, uint8_t value) {
    // The integer division truncates: 255 gives "1.000" and 0 gives "0.000".
    const int thousandths = value * 1000 / 255;
    char buffer[16];
    out.Append(buffer, std::snprintf(buffer, sizeof buffer, "%d.%03d", thousandths / 1000, thousandths % 1000));
}

void AppendColour(NString& out, const NPdfColour& colour, const char* op) {
    AppendComponent(out, colour.red);
    out += ' ';
    AppendComponent(out, colour.green);
    out += ' ';
    AppendComponent(out, colour.blue);
    out += op;
}

// The packed value lies in 0..16777215, so the -1 set by PageContent's reset never equals a real
// colour.
int32_t Packed(const NPdfColour& c) { return c.red | c.green << 8 | c.blue << 16; }

// Up to four decimals, as few as needed.
void AppendShort(NString& out, double value) {
    char buffer[48];
    // Trailing zeros and a bare decimal point are dropped: 0.5 gives "0.5" and 3.0 gives "3".
    int n = std::snprintf(buffer, sizeof buffer, "%.4f", value);
    while (n > 0 && buffer[n - 1] == '0') --n;
    if (n > 0 && buffer[n - 1] == '.') --n;
    out.Append(buffer, n);
}

// The dictionary must carry /Length and end with a newline; the bytes follow unchanged.
void AppendStream(NString& out, int32_t object, const NString& dictionary, const NString& bytes) {
    AppendInt(out, object);
    out += " 0 obj\n";
    out += dictionary;
    out += "stream\n";
    out += bytes;
    out += "endstream\nendobj\n";
}

int FaceIndex(const NString& name, bool bold, bool italic) {
    // A case-insensitive prefix of the name picks the family base, 0 for "Courier...", 4 for
    // "Times..." and 8 for anything else; bold adds 1 and italic 2, so bold italic "times" gives
    // 7, and the result, at most 11, selects an entry of kPdfMetrics.
    const int family = NString::CompareNoCase(name.View().substr(0, 7), "Courier") == 0 ? 0
                       : NString::CompareNoCase(name.View().substr(0, 5), "Times") == 0 ? 4
                                                                                        : 8;
    return family + (bold ? 1 : 0) + (italic ? 2 : 0);
}

} // namespace

NPdfDocument::NPdfDocument(int32_t resolution, double widthInches, double heightInches)
    : resolution_(resolution > 0 ? resolution : 300), widthInches_(widthInches), heightInches_(heightInches),
      scale_(72.0 / resolution_), widthUnits_(static_cast<int32_t>(widthInches * resolution_)),
      heightUnits_(static_cast<int32_t>(heightInches * resolution_)) {}

NPdfPage* NPdfDocument::NewPage(const NString& name) {
    // Past kMaxPages no page is added and callers get null; otherwise the new page receives all
    // later Add calls.
    if (PageCount() >= kMaxPages) return nullptr;
    pages_.push_back(std::make_unique<NPdfPage>());
    current_ = pages_.back().get();
    current_->name = name;
    written_ = false;
    return current_;
}

void NPdfDocument::SetFont(const NString& name, int32_t size, bool bold, bool italic) {
    face_ = FaceIndex(name, bold, italic);
    // Sizes are in hundredths of a point, since WriteText divides the converted size by 100 under
    // the cm scale; a size that is not positive gives 1000, which is 10 points.
    fontSize_ = size > 0 ? size : 1000;
    // Any name containing "Narrow" gets 83% horizontal scaling, both in measuring and in the
    // output.
    narrow_ = name.FindText("Narrow") >= 0;
}

// Turns a size into hundredths of device units: 1000 at 300 dpi gives 1000 / 0.24 = 4166.
int32_t NPdfDocument::SizeUnits(int32_t fontSize) const { return static_cast<int32_t>(fontSize / scale_); }

NPdfFont* NPdfDocument::FontFor(int face) {
    // There is one NPdfFont per metrics entry, found by pointer, so all text in a face shares one
    // font object.
    for (auto& font : fonts_)
        if (font->metrics == &kPdfMetrics[face]) return font.get();
    fonts_.push_back(std::make_unique<NPdfFont>(&kPdfMetrics[face]));
    return fonts_.back().get();
}

NPdfData* NPdfDocument::AddText(int32_t x, int32_t y, const NString& text, char alignment, int32_t width,
                                int32_t height, int32_t lineSpacing) {
    // Text and lines need a current page; before NewPage they return null.
    if (!current_) return nullptr;
    auto data = std::make_unique<NPdfData>();
    data->kind = 'T';
    data->font = FontFor(face_);
    // For text, lineWidth holds the font size, and WriteText reads it back as such.
    data->lineWidth = fontSize_;
    data->x1 = x;
    data->y1 = y;
    // The box width and height are copied into x2 and y2 as well.
    data->x2 = data->width = width;
    data->y2 = data->height = height;
    data->alignment = alignment;
    data->lineSpacing = lineSpacing;
    data->narrow = narrow_;
    data->fill = NPdfColour{};
    NString trimmed(text);
    trimmed.TrimRight();
    // The text is right-trimmed, passed through ToCr and converted by ToMacRoman to match the Mac
    // Roman encoding the font objects declare.
    data->text = ToMacRoman(trimmed.ToCr());
    return Append(std::move(data));
}

NPdfData* NPdfDocument::Append(std::unique_ptr<NPdfData> data) {
    // Callers check current_ first; every new element clears written_ so the next Write rebuilds
    // the output.
    current_->elements.push_back(std::move(data));
    written_ = false;
    return current_->elements.back().get();
}

NPdfData* NPdfDocument::AddLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t lineWidth) {
    if (!current_) return nullptr;
    auto data = std::make_unique<NPdfData>();
    data->kind = 'L';
    data->x1 = x1;
    data->y1 = y1;
    data->x2 = x2;
    data->y2 = y2;
    data->lineWidth = lineWidth;
    return Append(std::move(data));
}

void NPdfDocument::AddBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t lineWidth) {
    // Top, right, bottom and left edges become four separate line elements, and nothing is
    // returned.
    AddLine(x1, y1, x2, y1, lineWidth);
    AddLine(x2, y1, x2, y2, lineWidth);
    AddLine(x1, y2, x2, y2, lineWidth);
    AddLine(x1, y1, x1, y2, lineWidth);
}

NPdfData* NPdfDocument::AddGraphic(int32_t x, int32_t y, NPdfGraphic* picture, int32_t width, int32_t height,
                                   char alignment) {
    if (!current_ || !picture) return nullptr;
    auto data = std::make_unique<NPdfData>();
    data->kind = 'G';
    data->x1 = x;
    data->y1 = y;
    data->width = width;
    data->height = height;
    data->alignment = alignment;
    // The element points at a graphic owned by graphics_; useCount lets Write emit only the
    // pictures some page uses.
    data->graphic = picture;
    ++picture->useCount;
    return Append(std::move(data));
}

NPdfGraphic* NPdfDocument::AddImage(const NString& bytes, const NString& name, int32_t& width, int32_t& height) {
    // A picture with the same non-empty name is reused without sniffing again; otherwise bytes
    // that SniffPicture cannot read give null and nothing is stored. Either way the picture is
    // only placed once it is passed to AddGraphic.
    NPdfGraphic* picture = FindPicture(name);
    if (!picture) {
        int32_t w = 0, h = 0;
        int components = 0;
        if (!SniffPicture(bytes, w, h, components)) return nullptr;
        graphics_.push_back(std::make_unique<NPdfGraphic>());
        picture = graphics_.back().get();
        picture->name = name;
        picture->bytes = bytes;
        picture->pixelWidth = w;
        picture->pixelHeight = h;
    }
    const int64_t w = picture->pixelWidth, h = picture->pixelHeight;
    // A missing side follows the pixel aspect ratio: for a 100 x 50 picture, width 400 with height
    // 0 gives height 200; with both at 0 the pixel size is used, and two given sides are kept.
    if (width > 0 && height <= 0) height = static_cast<int32_t>(width * h / w);
    else if (height > 0 && width <= 0) width = static_cast<int32_t>(height * w / h);
    else if (width <= 0 && height <= 0) {
        width = static_cast<int32_t>(w);
        height = static_cast<int32_t>(h);
    }
    return picture;
}

NPdfGraphic* NPdfDocument::FindPicture(const NString& name) const {
    // An empty name never matches, so unnamed images are always stored anew.
    if (name.IsEmpty()) return nullptr;
    for (const auto& known : graphics_)
        if (known->name.SameBytes(name)) return known.get();
    return nullptr;
}

NPdfGraphic* NPdfDocument::AddBitmap(const NString& name, const NImage& image) {
    // Bitmaps are not looked up by name; an image that is null or larger than kMaxPicturePixels
    // gives null.
    if (image.IsNull() || int64_t{image.width} * image.height > kMaxPicturePixels) return nullptr;
    graphics_.push_back(std::make_unique<NPdfGraphic>());
    NPdfGraphic* picture = graphics_.back().get();
    picture->name = name;
    picture->bitmap = image;
    picture->pixelWidth = image.width;
    picture->pixelHeight = image.height;
    return picture;
}

int32_t NPdfDocument::TextWidth(const NString& text) const {
    const NString codes = ToMacRoman(text);
    int64_t sum = 0;
    // Character widths come from the current face's metrics, indexed by Mac Roman code.
    for (int i = 0; i < codes.Length(); ++i) sum += CurrentMetrics()->values[static_cast<unsigned char>(codes[i])];
    // Widths are per 1000 of the font size and the size is in hundredths, hence /100000: a width
    // of 600 at size 4166 gives 24 units, and Narrow multiplies by 0.83.
    return static_cast<int32_t>(sum * SizeUnits(fontSize_) / 100000.0 * (narrow_ ? 0.83 : 1.0));
}

void NPdfDocument::FontHeight(int32_t& ascent, int32_t& lineHeight) const {
    const int32_t* v = CurrentMetrics()->values;
    const int64_t size = SizeUnits(fontSize_);
    // The ascent comes from the font box's upper y and the line height from its full height, both
    // at the current size.
    ascent = static_cast<int32_t>(v[kPdfBoxUry] * size / 100000);
    lineHeight = static_cast<int32_t>((v[kPdfBoxUry] - v[kPdfBoxLly]) * size / 100000);
}

int32_t NPdfDocument::AverageCharWidth() const {
    int64_t sum = 0, count = 0;
    // Only codes below 128 with a non-zero width count; a face with none of them gives 0.
    for (int c = 0; c < 128; ++c)
        if (const int32_t w = CurrentMetrics()->values[c]) {
            sum += w;
            ++count;
        }
    return count ? static_cast<int32_t>(sum / static_cast<double>(count) * SizeUnits(fontSize_) / 100000.0 *
                                        (narrow_ ? 0.83 : 1.0))
                 : 0;
}

// The width of "8" is used for every digit.
int32_t NPdfDocument::DigitWidth() const { return TextWidth("8"); }

void NPdfDocument::Clear() {
    // Pages, fonts and pictures are dropped, but the face and size from SetFont stay.
    pages_.clear();
    current_ = nullptr;
    fonts_.clear();
    graphics_.clear();
    output_.Clear();
    written_ = false;
}

void NPdfDocument::WriteText(NString& out, const NPdfData& text) {
    const int32_t size = SizeUnits(text.lineWidth);
    const int32_t* v = text.font->metrics->values;
    const int64_t ascent = int64_t{v[kPdfBoxUry]} * size / 100000;
    // Two units are added to the font box height between lines.
    const int64_t lineHeight = int64_t{v[kPdfBoxUry] - v[kPdfBoxLly]} * size / 100000 + 2;
    // A negative height fixes the line step at -height plus lineSpacing; otherwise lines step by
    // lineHeight plus lineSpacing.
    const int64_t step = text.height < 0 ? int64_t{-text.height} + text.lineSpacing : lineHeight + text.lineSpacing;
    int64_t maxLines = INT64_MAX;
    // A positive height caps the number of lines: height 300 with lineHeight 50 and lineSpacing 10
    // allows 5.
    if (text.height > 0 && text.lineSpacing + lineHeight > 0) maxLines = text.height / (text.lineSpacing + lineHeight);

    char sizeText[32];
    // The size is written as a decimal with at most two places: 4166 gives "41.66", 4150 gives
    // "41.5" and 4200 gives "42".
    if (size % 100 == 0) std::snprintf(sizeText, sizeof sizeText, "%d", size / 100);
    else if (size % 10 != 0) std::snprintf(sizeText, sizeof sizeText, "%d.%02d", size / 100, size % 100);
    else std::snprintf(sizeText, sizeof sizeText, "%d.%d", size / 100, size % 100 / 10);
    const int32_t scaling = text.narrow ? 83 : 100;

    const std::vector<NPdfTextLine> lines = LayoutText(text);
    const char* bytes = text.text.Text();
    for (size_t i = 0; i < lines.size() && static_cast<int64_t>(i) < maxLines; ++i) {
        const NPdfTextLine& line = lines[i];
        // Empty lines write nothing but still take their step, because y is derived from the index
        // i.
        if (line.length == 0) continue;
        double x = text.x1;
        // 'R' and 'C' place the line inside the box width; other alignments start at x1.
        if (text.alignment == 'R') x += text.width - line.width;
        else if (text.alignment == 'C') x += (text.width - line.width) / 2;
        // The baseline lies ascent below the box top plus i steps, measured from the top and
        // subtracted from heightUnits_ because PDF's y grows upward.
        const double y = heightUnits_ - (text.y1 + ascent + static_cast<int64_t>(i) * step);
        out += "BT\n/F";
        AppendInt(out, text.font->objectNumber);
        out += ' ';
        out += sizeText;
        out += " Tf\n";
        // Tz stays in force across text objects within a content stream, so it is written only
        // when the scaling changes.
        if (cacheScaling_ != scaling) {
            AppendInt(out, scaling);
            out += " Tz\n";
            cacheScaling_ = scaling;
        }
        // The last line of a paragraph keeps its natural spacing.
        const bool justify = text.alignment == 'J' && line.blanks > 0 && !line.lastOfParagraph && text.width > 0;
        if (justify) {
            // The leftover width is spread over the blanks and divided by the scaling, because Tz
            // also scales Tw: width 1000, a line of 940 and 3 blanks give 20, or 24.0964 when
            // narrow.
            AppendShort(out, (text.width - line.width) / line.blanks / (scaling / 100.0));
            out += " Tw\n";
        }
        // Each BT resets the text matrix, so Td here places the line at absolute coordinates,
        // rounded to tenths.
        AppendTenths(out, Tenths(x));
        out += ' ';
        AppendTenths(out, Tenths(y));
        out += " Td\n(";
        for (int32_t k = line.start; k < line.start + line.length; ++k) {
            const char c = bytes[k];
            // Parentheses and backslashes are escaped, as PDF literal strings require.
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += c;
        }
        out += ") Tj\n";
        // Word spacing would carry over into later text objects, so it is reset after a justified
        // line.
        if (justify) out += "0 Tw\n";
        out += "ET\n";
    }
}

NString NPdfDocument::PageContent(NPdfPage& page, int32_t ordinal) {
    // -1 matches no real value, so the first element on each page always writes its state.
    cacheLineWidth_ = cacheFill_ = cacheStroke_ = cacheScaling_ = -1;
    NString out;
    char buffer[64];
    // Everything after this cm is in device units.
    const int n = std::snprintf(buffer, sizeof buffer, "%.6f 0 0 %.6f 0 0 cm\n", scale_, scale_);
    out.Append(buffer, n);
    int32_t pictures = 0;
    for (auto& element : page.elements) {
        NPdfData& e = *element;
        if (e.kind == 'T') {
            if (cacheFill_ != Packed(e.fill)) {
                AppendColour(out, e.fill, " rg\n");
                cacheFill_ = Packed(e.fill);
            }
            WriteText(out, e);
        } else if (e.kind == 'L') {
            if (cacheLineWidth_ != e.lineWidth) {
                AppendInt(out, e.lineWidth);
                out += " w\n";
                cacheLineWidth_ = e.lineWidth;
            }
            if (cacheStroke_ != Packed(e.stroke)) {
                AppendColour(out, e.stroke, " RG\n");
                cacheStroke_ = Packed(e.stroke);
            }
            // Coordinates go out in tenths so a stroke can be shifted by half its width: right for
            // vertical lines, down for horizontal ones, both for diagonals. With heightUnits_
            // 3300, y 100 and width 4, half is 20 and y is 33000 - 20 - 1000 = 31980, written
            // "3198.0".
            const int64_t half = e.lineWidth * 5; // half the width, in tenths
            const int64_t h = int64_t{heightUnits_} * 10;
            if (e.x1 == e.x2) {
                AppendTenths(out, e.x1 * 10LL + half);
                out += ' ';
                // The y of a vertical line is written whole, without the half-width shift.
                AppendInt(out, heightUnits_ - int64_t{e.y1});
                out += " m\n";
                AppendTenths(out, e.x2 * 10LL + half);
                out += ' ';
                AppendInt(out, heightUnits_ - int64_t{e.y2});
                out += " l\n";
            } else if (e.y1 == e.y2) {
                AppendInt(out, e.x1);
                out += ' ';
                AppendTenths(out, h - half - e.y1 * 10LL);
                out += " m\n";
                AppendInt(out, e.x2);
                out += ' ';
                AppendTenths(out, h - half - e.y2 * 10LL);
                out += " l\n";
            } else {
                AppendTenths(out, e.x1 * 10LL + half);
                out += ' ';
                AppendTenths(out, h - half - e.y1 * 10LL);
                out += " m\n";
                AppendTenths(out, e.x2 * 10LL + half);
                out += ' ';
                AppendTenths(out, h - half - e.y2 * 10LL);
                out += " l\n";
            }
            out += "S\n";
        } else if (e.kind == 'G') {
            // With 'R', x1 is the right edge of the picture.
            const int32_t x = e.alignment == 'R' ? e.x1 - e.width : e.x1;
            out += "q\n";
            AppendInt(out, e.width);
            out += " 0 0 ";
            AppendInt(out, e.height);
            out += ' ';
            AppendInt(out, x);
            out += ' ';
            // An image is placed by its lower-left corner, so the top y1 becomes heightUnits_ - y1
            // - height; the cm stretches the unit image square to width by height.
            AppendInt(out, int64_t{heightUnits_} - e.y1 - e.height);
            out += " cm\n/lm";
            // Names are ordinal*1000 plus the picture's position on the page, so the third picture
            // on page 2 is /lm2003; WritePage counts the 'G' elements in the same order to build
            // matching resource names.
            AppendInt(out, int64_t{ordinal} * 1000 + ++pictures);
            out += " Do\nQ\n";
        }
    }
    return out;
}

void NPdfDocument::WritePage(NPdfPage& page, int32_t ordinal, int32_t pagesObject, std::vector<int64_t>& offsets) {
    // firstObject, firstObject+1 and firstObject+2 are the page, its graphics state and its
    // content stream, as numbered by Write.
    const int32_t n = page.firstObject;
    // usedOnPage is reset for each page so the resources list only the fonts this page's text
    // uses.
    for (auto& font : fonts_) font->usedOnPage = false;
    bool anyFont = false, anyPicture = false;
    for (auto& e : page.elements) {
        if (e->kind == 'T') anyFont = e->font->usedOnPage = true;
        if (e->kind == 'G') anyPicture = true;
    }
    NString& out = output_;
    // Each object's starting offset is recorded for the cross-reference table.
    offsets[n] = out.Length();
    AppendInt(out, n);
    out += " 0 obj\n<< /Type /Page\n/Parent ";
    AppendInt(out, pagesObject);
    out += " 0 R\n/MediaBox [0 0 ";
    // The MediaBox is in points, truncated: 8.5 inches gives 612.
    AppendInt(out, static_cast<int64_t>(widthInches_ * 72));
    out += ' ';
    AppendInt(out, static_cast<int64_t>(heightInches_ * 72));
    out += "]\n/Contents ";
    AppendInt(out, n + 2);
    out += " 0 R\n/Resources << /ProcSet [/PDF /Text /ImageB /ImageC /ImageI]\n";
    if (anyFont) {
        out += "/Font << ";
        for (auto& font : fonts_) {
            if (!font->usedOnPage) continue;
            out += "/F";
            AppendInt(out, font->objectNumber);
            out += ' ';
            AppendInt(out, font->objectNumber);
            out += " 0 R\n";
        }
        out += ">>\n";
    }
    out += "/ExtGState << /GS";
    AppendInt(out, n + 1);
    out += ' ';
    AppendInt(out, n + 1);
    out += " 0 R >>\n";
    if (anyPicture) {
        out += "/XObject << ";
        int32_t count = 0;
        for (auto& e : page.elements) {
            if (e->kind != 'G') continue;
            if (count) out += '\n';
            out += "/lm";
            AppendInt(out, int64_t{ordinal} * 1000 + ++count);
            out += ' ';
            AppendInt(out, e->graphic->objectNumber);
            out += " 0 R";
        }
        if (count >= 2) out += '\n';
        out += ">>\n";
    }
    out += ">>\n>>\nendobj\n";
    offsets[n + 1] = out.Length();
    AppendInt(out, n + 1);
    // The graphics state turns on automatic stroke adjustment.
    out += " 0 obj\n<< /Type /ExtGState\n/SA true\n>>\nendobj\n";

    NString compressed;
    // The content is built now and deflated, and /Length gives the compressed size.
    PageContent(page, ordinal).Deflate(compressed, true);
    NString dictionary("<< /Length ");
    AppendInt(dictionary, compressed.Length());
    dictionary += " /Filter/FlateDecode >>\n";
    offsets[n + 2] = out.Length();
    AppendStream(out, n + 2, dictionary, compressed);
}

void NPdfDocument::WritePicture(NPdfGraphic& picture, std::vector<int64_t>& offsets) {
    int32_t width = picture.pixelWidth, height = picture.pixelHeight;
    int components = 3;
    NString samples;
    const char* filter = "FlateDecode";
    // Raw bytes that SniffPicture reports as 'J' are embedded unchanged with DCTDecode, in the
    // colour space its component count selects.
    if (picture.bitmap.IsNull() && SniffPicture(picture.bytes, width, height, components) == 'J') {
        samples = picture.bytes;
        filter = "DCTDecode";
    } else {
        // Everything else, stored bitmaps included, becomes 8-bit RGB, so components goes back to
        // 3 whatever the sniff set.
        components = 3;
        NImage image = picture.bitmap.IsNull() ? LoadPicture(picture.bytes) : picture.bitmap;
        // A null or oversized image keeps the picture's recorded pixel size, and its samples are
        // then all padding.
        if (!image.IsNull() && int64_t{image.width} * image.height <= kMaxPicturePixels) {
            width = image.width;
            height = image.height;
        }
        NString rgb = image.rgb;
        const int64_t need = int64_t{width} * height * 3;
        // What could not be converted stays white.
        if (rgb.Length() > need) rgb.SetLength(static_cast<int>(need));
        else if (rgb.Length() < need) rgb.AppendChars(static_cast<int>(need - rgb.Length()), '\xFF');
        rgb.Deflate(samples, true);
    }
    // 1 component maps to grey, 4 to CMYK and anything else to RGB.
    const char* space = components == 1 ? "DeviceGray" : components == 4 ? "DeviceCMYK" : "DeviceRGB";
    NString dictionary("<< /Type /XObject\n/Subtype /Image\n/Width ");
    AppendInt(dictionary, width);
    dictionary += "\n/Height ";
    AppendInt(dictionary, height);
    dictionary += "\n/ColorSpace /";
    dictionary += space;
    dictionary += "\n/BitsPerComponent 8\n/Length ";
    AppendInt(dictionary, samples.Length());
    dictionary += " /Filter/";
    dictionary += filter;
    dictionary += "\n>>\n";
    offsets[picture.objectNumber] = output_.Length();
    AppendStream(output_, picture.objectNumber, dictionary, samples);
}

const NString& NPdfDocument::Write() {
    // The cached output is returned when nothing has changed since the last Write.
    if (written_) return output_;
    output_.Clear();
    // Object 1 is the catalog, so numbering starts at 2. With 2 fonts, 3 pictures of which one is
    // unused, and 2 pages, the fonts get 2 and 3, the pictures 4, 0 and 5, the page tree 6, the
    // pages 7-9 and 10-12, and next ends at 13.
    int32_t next = 2;
    for (auto& font : fonts_) font->objectNumber = next++;
    // An unused picture gets 0 and is not written.
    for (auto& picture : graphics_) picture->objectNumber = picture->useCount > 0 ? next++ : 0;
    const int32_t pagesObject = next++;
    for (auto& page : pages_) {
        page->firstObject = next;
        next += 3;
    }
    // offsets is indexed by object number; slot 0 stands for the table's free head entry.
    std::vector<int64_t> offsets(static_cast<size_t>(next), 0);
    NString& out = output_;
    out += "%PDF-1.4\n";
    offsets[1] = out.Length();
    out += "1 0 obj\n<< /Type /Catalog\n/Pages ";
    AppendInt(out, pagesObject);
    out += " 0 R\n>>\nendobj\n";
    for (auto& font : fonts_) {
        offsets[font->objectNumber] = out.Length();
        AppendInt(out, font->objectNumber);
        out += " 0 obj\n<< /Type /Font\n/Subtype /Type1\n/Name /F";
        AppendInt(out, font->objectNumber);
        out += "\n/BaseFont /";
        out += font->BaseName();
        // Mac Roman, with the euro sign where the encoding had the currency sign.
        out += "\n/Encoding << /Type /Encoding /BaseEncoding /MacRomanEncoding /Differences [219 /Euro] >>\n"
               ">>\nendobj\n";
    }
    for (auto& picture : graphics_)
        if (picture->objectNumber) WritePicture(*picture, offsets);
    offsets[pagesObject] = out.Length();
    AppendInt(out, pagesObject);
    out += " 0 obj\n<< /Type /Pages\n/Kids [ ";
    for (auto& page : pages_) {
        AppendInt(out, page->firstObject);
        out += " 0 R\n";
    }
    out += "]\n/Count ";
    AppendInt(out, PageCount());
    out += "\n>>\nendobj\n";
    int32_t ordinal = 0;
    // Pages are counted from 1 for their picture names.
    for (auto& page : pages_) WritePage(*page, ++ordinal, pagesObject, offsets);

    // The table starts here, and startxref points back to this offset.
    const int64_t xref = out.Length();
    out += "xref\r\n0 ";
    AppendInt(out, next);
    out += "\r\n0000000000 65535 f\r\n";
    char buffer[32];
    for (int32_t i = 1; i < next; ++i) {
        // Each entry is a 10-digit offset, generation 00000 and "n", ended by \r\n, which makes
        // every entry the 20 bytes the table format requires.
        std::snprintf(buffer, sizeof buffer, "%010lld 00000 n\r\n", static_cast<long long>(offsets[i]));
        out += buffer;
    }
    out += "trailer\n<< /Size ";
    AppendInt(out, next);
    out += "\n/Root 1 0 R >>\nstartxref\n";
    AppendInt(out, xref);
    out += "\n%%EOF\n";
    // This stays set until a new page or element clears it.
    written_ = true;
    return output_;
}
