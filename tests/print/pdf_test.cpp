/*
 * Tests the PDF writer NPdfDocument and the picture sniffer SniffPicture. Each test builds a
 * document with NewPage, SetFont and the Add calls, then calls Write and checks the bytes, either
 * directly or through a page's content stream, which Content inflates. Positions are in units of
 * 1/300 inch: the writer scales them to points with a 0.24 matrix (72/300) and subtracts y from
 * the 3300-unit page height, so y grows down the page. The last test also runs the file through
 * QpdfClean, PdfText and pdftoppm, and checks what those tools read and render.
 */
#include "support/PdfTools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "print/NPdfDocument.h"
#include "ui/platform/Image.h"

namespace {

// The inflated content stream of the page whose contents object is given.
std::string Content(const NString& pdf, int object) {
    const std::string file = S(pdf);
    const std::string head = std::to_string(object) + " 0 obj\n";
    size_t at = file.find(head);
    if (at == std::string::npos) return "";
    // Skips the seven characters of "stream\n", so the slice handed to Inflate runs from the first
    // compressed byte up to "endstream".
    at = file.find("stream\n", at) + 7;
    const size_t end = file.find("endstream", at);
    NString inflated;
    N(file.substr(at, end - at)).Inflate(inflated);
    return S(inflated);
}

// Writes the document, checks it with qpdf and returns its text as pdftotext reads it.
std::string CheckedText(NPdfDocument& doc, const ScratchDirectory& dir, const std::string& name = "t.pdf") {
    // The file is written in binary mode so the CR LF ends of the cross-reference entries reach
    // the checker unchanged. A failed check is only an EXPECT, so the text is still returned and
    // later checks still run.
    const NString& pdf = doc.Write();
    std::ofstream(dir / name, std::ios::binary).write(pdf.Text(), pdf.Length());
    std::string report;
    EXPECT_TRUE(QpdfClean(dir / name, &report)) << report;
    return PdfText(dir / name);
}

TEST(PdfDocument, EmptyPageHasFiveObjectsAndAValidCrossReference) {
    // A single page takes objects 1 to 5: catalog, page tree, page, ExtGState and content. /Size 6
    // also counts the free object 0. The MediaBox of 576 x 792 points is 2400 x 3300 units at
    // 0.24.
    NPdfDocument doc;
    doc.NewPage();
    const std::string pdf = S(doc.Write());
    EXPECT_EQ(pdf.rfind("%PDF-1.4\n1 0 obj\n<< /Type /Catalog\n/Pages 2 0 R\n>>\nendobj\n", 0), 0u);
    EXPECT_NE(pdf.find("2 0 obj\n<< /Type /Pages\n/Kids [ 3 0 R\n]\n/Count 1\n>>\nendobj\n"), std::string::npos);
    EXPECT_NE(pdf.find("3 0 obj\n<< /Type /Page\n/Parent 2 0 R\n/MediaBox [0 0 576 792]\n/Contents 5 0 R\n"
                       "/Resources << /ProcSet [/PDF /Text /ImageB /ImageC /ImageI]\n"
                       "/ExtGState << /GS4 4 0 R >>\n>>\n>>\nendobj\n"
                       "4 0 obj\n<< /Type /ExtGState\n/SA true\n>>\nendobj\n5 0 obj\n<< /Length "),
              std::string::npos);
    EXPECT_NE(pdf.find("trailer\n<< /Size 6\n/Root 1 0 R >>\nstartxref\n"), std::string::npos);
    // An empty page's content holds only the unit-to-point matrix.
    EXPECT_EQ(Content(doc.Output(), 5), "0.240000 0 0 0.240000 0 0 cm\n");
    // Every cross-reference entry points at its object; startxref at the table.
    const size_t xref = pdf.find("xref\r\n0 6\r\n0000000000 65535 f\r\n");
    ASSERT_NE(xref, std::string::npos);
    for (int i = 1; i < 6; ++i) {
        // The table header "xref\r\n0 6\r\n" is 11 bytes and each entry is 20: a 10-digit offset,
        // a space, a 5-digit generation, a space, the n or f flag and CR LF. Entry i therefore
        // starts at xref + 11 + 20 * i. For object 1 that is 31 bytes past the "xref" keyword.
        const std::string entry = pdf.substr(xref + 11 + 20 * i, 20);
        EXPECT_EQ(entry.substr(10), " 00000 n\r\n");
        // The entry's 10-digit offset must land exactly on the "i 0 obj" header.
        EXPECT_EQ(pdf.substr(std::stoul(entry.substr(0, 10)), 8), std::to_string(i) + " 0 obj\n");
    }
    EXPECT_NE(pdf.find("startxref\n" + std::to_string(xref) + "\n%%EOF\n"), std::string::npos);
    // Without a page nothing is added.
    NPdfDocument none;
    // Without NewPage there is nothing to draw on, so both calls return null.
    EXPECT_EQ(none.AddLine(0, 0, 1, 1, 1), nullptr);
    EXPECT_EQ(none.AddText(0, 0, "x", 'N', 0, 0, 0), nullptr);
}

TEST(PdfDocument, LinesAndColoursGoThroughTheStateCache) {
    NPdfDocument doc;
    doc.NewPage();
    doc.AddLine(100, 100, 300, 100, 2);
    doc.AddLine(100, 200, 300, 200, 2);              // same width and colour: no operators repeated
    doc.AddLine(50, 10, 50, 90, 3)->stroke = {128, 0, 255}; // vertical
    doc.AddLine(0, 0, 10, 20, 4);                    // diagonal
    // A text's colour is a fill colour (lowercase rg), which is cached apart from the stroke
    // colour RG set for lines.
    doc.AddText(0, 0, "x", 'N', 0, 0, 0)->fill = {128, 0, 255};
    doc.Write();
    const std::string content = Content(doc.Output(), 5);
    // Each line is flipped and moved by half its pen width. The line at y 100 with width 2 becomes
    // 3300 - 100 - 1 = 3199.0. The vertical line at x 50 with width 3 moves right to 51.5, while
    // its ends at 10 and 90 become 3290 and 3210. The diagonal of width 4 shifts by 2 on both
    // axes. Width and colour are written only when they change, so the second line has no w or RG.
    EXPECT_NE(content.find("cm\n2 w\n0.000 0.000 0.000 RG\n100 3199.0 m\n300 3199.0 l\nS\n"
                           "100 3099.0 m\n300 3099.0 l\nS\n"
                           "3 w\n0.501 0.000 1.000 RG\n51.5 3290 m\n51.5 3210 l\nS\n"
                           "4 w\n0.000 0.000 0.000 RG\n2.0 3298.0 m\n12.0 3278.0 l\nS\n"
                           "0.501 0.000 1.000 rg\nBT\n"),
              std::string::npos)
        << content;
    // The cache starts afresh on the next page.
    doc.NewPage();
    doc.AddLine(100, 100, 300, 100, 2);
    // The second page follows the first page's pattern of three objects, so its content is object
    // 8. Width 2 and black are written again even though the last line on page 1 used them.
    EXPECT_NE(Content(doc.Write(), 8).find("2 w\n0.000 0.000 0.000 RG\n"), std::string::npos);
}

TEST(PdfDocument, TextObjectsSelectTheirFontAndEscapeParentheses) {
    NPdfDocument doc;
    doc.NewPage();
    doc.AddText(300, 300, "a(b)\\c", 'N', 0, 0, 0);
    doc.SetFont("Times New Roman", 1200, true, false);
    doc.AddText(300, 400, "x", 'N', 0, 0, 0);
    doc.SetFont("Arial Narrow", 1000, false, false);
    doc.AddText(300, 500, "y", 'N', 0, 0, 0);
    const std::string pdf = S(doc.Write());
    EXPECT_NE(pdf.find("2 0 obj\n<< /Type /Font\n/Subtype /Type1\n/Name /F2\n/BaseFont /Helvetica\n"
                       "/Encoding << /Type /Encoding /BaseEncoding /MacRomanEncoding /Differences [219 /Euro] >>\n>>\nendobj\n"),
              std::string::npos);
    EXPECT_NE(pdf.find("/BaseFont /Times-Bold\n"), std::string::npos);
    EXPECT_NE(pdf.find("/Font << /F2 2 0 R\n/F3 3 0 R\n>>\n"), std::string::npos);
    const std::string content = Content(doc.Output(), 7);
    // Helvetica's box reaches 1075/1000 em above the baseline: 41.66 * 10.75 = 44 units.
    EXPECT_NE(content.find("0.000 0.000 0.000 rg\nBT\n/F2 41.66 Tf\n100 Tz\n300.0 2956.0 Td\n(a\\(b\\)\\\\c) Tj\nET\n"),
              std::string::npos)
        << content;
    EXPECT_NE(content.find("BT\n/F3 50 Tf\n"), std::string::npos) << content;
    EXPECT_NE(content.find("BT\n/F2 41.66 Tf\n83 Tz\n"), std::string::npos) << content;
}

// Courier at 10 points: every character is 600/1000 em = 24.996 units wide and
// a line takes (933 - -317)/1000 em of 41.66 units plus 2 = 54 units.
struct LayoutCase {
    const char* text;
    char alignment;
    int32_t width, height, spacing;
    // Each line is written as its string with the parentheses, then "@" and the distance below the
    // first line in whole units, joined with "|".
    const char* lines;    // the lines drawn, with their distance below the first
    const char* contains; // more of the content stream, or ""
};

TEST(PdfDocument, TextsWrapAlignAndStopAtTheirHeight) {
    // Ten Courier characters take 249.96 units and fit in 250, so "abcdefghij" is cut inside the
    // word. "aaaa bbbb cccc" breaks at the space before the 14th character. Right alignment starts
    // "ab" at 100 + 250 - 49.99, printed as 300.0, and centring starts it at 200.0. CR LF counts
    // as one break, a blank line adds 54, and trailing spaces are dropped. A height of 108 holds
    // two 54-unit lines, but 107 holds only one. A height of 0 or less cuts nothing.
    const LayoutCase cases[] = {
        {"aaaa bbbb cccc", 'N', 250, 0, 0, "(aaaa bbbb)@0|(cccc)@54", "100.0 "},
        {"abcdefghijkl", 'N', 250, 0, 0, "(abcdefghij)@0|(kl)@54", ""},
        {"one\r\n\r\ntwo  ", 'N', 0, 0, 0, "(one)@0|(two)@108", ""},
        {"ab", 'R', 250, 0, 0, "(ab)@0", "\n300.0 "},
        {"ab", 'C', 250, 0, 0, "(ab)@0", "\n200.0 "},
        {"aa bb cc dd ee ff gg", 'J', 250, 0, 0, "(aa bb cc)@0|(dd ee ff)@54|(gg)@108",
         "25.016 Tw\n100.0 3162.0 Td\n(aa bb cc) Tj\n0 Tw\nET\n"},
        {"aaaa bbbb cccc", 'N', 250, 108, 0, "(aaaa bbbb)@0|(cccc)@54", ""},
        {"aaaa bbbb cccc", 'N', 250, 107, 0, "(aaaa bbbb)@0", ""},
        {"a\rb", 'N', 0, -100, 20, "(a)@0|(b)@120", ""},
    };
    for (const LayoutCase& c : cases) {
        NPdfDocument doc;
        doc.NewPage();
        doc.SetFont("Courier", 1000, false, false);
        doc.AddText(100, 100, c.text, c.alignment, c.width, c.height, c.spacing);
        const std::string content = Content(doc.Write(), 6);
        SCOPED_TRACE(c.text + std::string("\n") + content);
        std::string lines;
        double first = 0;
        // Each drawn line is a Td followed by a string. y is the second number on the Td line, the
        // one after the first space, and the distance is first - y truncated to an int.
        for (size_t at = 0; (at = content.find(" Td\n(", at)) != std::string::npos;) {
            const size_t lineStart = content.rfind('\n', at) + 1;
            const double y = std::stod(content.substr(content.find(' ', lineStart) + 1));
            if (lines.empty()) first = y;
            const size_t end = content.find(") Tj", at);
            // The slice starts at the "(" four characters after " Td\n" and ends on the ")", so
            // both parentheses are kept.
            lines += (lines.empty() ? "" : "|") + content.substr(at + 4, end - at - 3) + "@" +
                     std::to_string(static_cast<int>(first - y));
            at = end;
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_NE(content.find(c.contains), std::string::npos);
        if (c.alignment == 'J') {
            // The justified lines set 25.016 Tw, which is (250 - 8 x 24.996) / 2 gaps, and reset
            // to 0 Tw before ET. The last line is written without any Tw.
            EXPECT_NE(content.find("(gg) Tj\nET\n"), std::string::npos) << "the last line keeps its spacing";
        }
    }
}

TEST(PdfDocument, MeasurementsUseTheFontAndItsNarrowFactor) {
    // Measurements need only a font, not a page. The values are truncated: 4 x 24.996 = 99.98
    // gives 99. The ascent is 933/1000 x 41.66 = 38.9, giving 38. The height is 1250/1000 x 41.66
    // = 52.1, giving 52, and with the 2 units of leading this makes the 54-unit line used in the
    // layout test.
    NPdfDocument doc;
    doc.SetFont("Courier", 1000, false, false);
    EXPECT_EQ(doc.TextWidth("abcd"), 99); // 4 x 24.996
    EXPECT_EQ(doc.DigitWidth(), 24);
    EXPECT_EQ(doc.AverageCharWidth(), 24);
    int32_t ascent = 0, height = 0;
    doc.FontHeight(ascent, height);
    EXPECT_EQ(ascent, 38);
    EXPECT_EQ(height, 52);
    doc.SetFont("Helvetica Narrow", 1000, false, false);
    const int32_t narrow = doc.TextWidth("WWWW");
    doc.SetFont("Helvetica", 1000, false, false);
    // Narrow fonts are measured at 83 percent, the same factor the text objects write as 83 Tz.
    EXPECT_NEAR(narrow, doc.TextWidth("WWWW") * 0.83, 1);
    // An accented letter is measured as the letter that is printed, not as nothing.
    EXPECT_EQ(doc.TextWidth("\xC3\xA9"), doc.TextWidth("e"));
}

// A GIF89a of 2 x 1 pixels: red, then blue, with a full global colour table.
std::string Gif() {
    std::string gif = "GIF89a";
    gif += std::string("\x02\x00\x01\x00\xF7\x00\x00", 7);
    // 256 entries of three bytes each. Only entries 0 and 1 are set; all the others stay zero.
    std::string table(768, '\0');
    table[0] = '\xFF';          // 0 red
    table[3 * 1 + 2] = '\xFF';  // 1 blue
    gif += table;
    gif += std::string("\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00\x08", 11);
    // Codes of 9 bits, least significant first: clear, 0, 1, end.
    const int codes[] = {256, 0, 1, 257};
    std::string data;
    uint32_t bits = 0;
    int count = 0;
    // Four 9-bit codes make 36 bits. Each time 8 or more bits are pending, the loop emits their
    // low byte. That gives four bytes, and the last 4 bits go out as a fifth byte.
    for (int code : codes) {
        bits |= static_cast<uint32_t>(code) << count;
        count += 9;
        while (count >= 8) {
            data += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    }
    if (count) data += static_cast<char>(bits & 0xFF);
    // The data goes out as one sub-block whose length byte comes first, followed by the two
    // closing bytes.
    gif += static_cast<char>(data.size()) + data + std::string("\x00\x3B", 2);
    return gif;
}

NImage Solid(int32_t width, int32_t height, char r, char g, char b) {
    NImage image;
    image.width = width;
    image.height = height;
    // Three bytes per pixel, row after row. An image whose width or height is zero or less gets no
    // bytes.
    for (int i = 0; i < width * height; ++i) {
        image.rgb += r;
        image.rgb += g;
        image.rgb += b;
    }
    return image;
}

TEST(PdfDocument, PicturesAreSniffedAndRefused) {
    const NImage green = Solid(40, 20, 0, '\xFF', 0);
    struct Case {
        NString bytes;
        char kind;
    } cases[] = {
        {WritePlatformImage(green, "PNG"), 'P'},
        {WritePlatformImage(green, "JPEG"), 'J'},
        {WritePlatformImage(green, "BMP"), 'B'},
        {N(Gif()), 'G'},
        {N("GIF87a" + Gif().substr(6)), 0},
        {NString("not a picture at all"), 0},
    };
    for (const Case& c : cases) {
        int32_t w = 0, h = 0;
        int components = 0;
        // SniffPicture returns the format letter, or 0 if it refuses the bytes, and reports the
        // size through w and h. Swapping the signature to GIF87a, with the rest unchanged, is
        // refused.
        EXPECT_EQ(SniffPicture(c.bytes, w, h, components), c.kind) << c.bytes.Left(6).Text();
        if (c.kind) {
            // w * 100 + h packs both sides into one number: 40 x 20 gives 4020 and the 2 x 1 GIF
            // gives 201.
            EXPECT_EQ(w * 100 + h, c.kind == 'G' ? 201 : 4020);
        }
    }
    // A BMP whose stored size disagrees, and a PNG that claims too many pixels.
    NString bmp = WritePlatformImage(green, "BMP");
    // The sniffer refuses the file even with a single trailing byte, so the size in the header
    // must match the length exactly.
    bmp.Append("x");
    std::string png = S(WritePlatformImage(green, "PNG"));
    // Offset 16 is past the 8-byte signature and the IHDR chunk's length and type fields, so these
    // 8 bytes replace the declared width and height.
    png.replace(16, 8, std::string("\x00\x01\x00\x00\x00\x01\x00\x00", 8));
    int32_t w = 0, h = 0;
    int components = 0;
    EXPECT_EQ(SniffPicture(bmp, w, h, components), 0);
    EXPECT_EQ(SniffPicture(N(png), w, h, components), 0);
    // AddImage keeps the aspect ratio when only one side is given, and reuses a name.
    NPdfDocument doc;
    w = 200;
    h = 0;
    NPdfGraphic* picture = doc.AddImage(WritePlatformImage(green, "PNG"), "logo", w, h);
    ASSERT_NE(picture, nullptr);
    // Only the width is given, so the height follows the 40:20 picture: 200 x 20 / 40 = 100.
    EXPECT_EQ(h, 100);
    w = 0, h = 0;
    // With empty bytes, the name alone finds the graphic added before, and w and h come back as
    // its own 40 x 20.
    EXPECT_EQ(doc.AddImage(NString(), "logo", w, h), picture);
    EXPECT_EQ(w * 100 + h, 4020);
    // Bytes that are not a picture give null even under a new name.
    EXPECT_EQ(doc.AddImage("junk", "other", w, h), nullptr);
}

// The colour of the pixel at (x, y) of a PPM file.
std::string PixelAt(const std::string& ppm, int x, int y) {
    int width = 0, height = 0, max = 0, used = 0;
    // %n records where the header ends. The +1 skips the single whitespace byte that follows the
    // maximum sample value. A channel counts as set above 200.
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &used) < 3) return "";
    const size_t at = static_cast<size_t>(used + 1) + (static_cast<size_t>(y) * width + x) * 3;
    if (at + 3 > ppm.size()) return "";
    char out[8];
    std::snprintf(out, sizeof out, "%c%c%c", static_cast<unsigned char>(ppm[at]) > 200 ? 'R' : '-',
                  static_cast<unsigned char>(ppm[at + 1]) > 200 ? 'G' : '-', static_cast<unsigned char>(ppm[at + 2]) > 200 ? 'B' : '-');
    return out;
}

TEST(PdfDocument, WrittenFilesAreValidAndRenderTheirPicturesAndText) {
    ScratchDirectory dir;
    NPdfDocument doc;
    doc.NewPage();
    // Four pictures in a row, 300 units (one inch) each: PNG, JPEG, BMP, GIF.
    const NString files[] = {WritePlatformImage(Solid(8, 8, '\xFF', 0, 0), "PNG"),
                             WritePlatformImage(Solid(8, 8, 0, '\xFF', 0), "JPEG"),
                             WritePlatformImage(Solid(8, 8, 0, 0, '\xFF'), "BMP"), N(Gif())};
    for (int i = 0; i < 4; ++i) {
        int32_t w = 300, h = 300;
        // AddImage fills w and h with the size used, and AddGraphic places the result. The
        // pictures start at x = 300, 600, 900 and 1200 units.
        doc.AddGraphic(300 + 300 * i, 300, doc.AddImage(files[i], NString::FromInt(i), w, h), w, h, 'N');
    }
    NPdfGraphic* bitmap = doc.AddBitmap("item", Solid(2, 2, '\xFF', '\xFF', 0));
    // With 'R', x is the right edge, so the bitmap covers units 1500 to 1800 across and 900 to
    // 1200 down.
    doc.AddGraphic(1800, 900, bitmap, 300, 300, 'R'); // right-aligned: ends at 1800
    doc.AddText(300, 1500, "Caf\xC3\xA9 co\xC3\xBBte 5 \xE2\x82\xAC (net) a\\b", 'N', 0, 0, 0);
    doc.NewPage();
    doc.AddText(300, 300, "Caf\xE9 \x80 9", 'N', 0, 0, 0); // Windows-1252
    doc.AddBox(300, 600, 900, 900, 4);
    const std::string text = CheckedText(doc, dir);
    EXPECT_NE(text.find("Café coûte 5 € (net) a\\b"), std::string::npos) << text;
    // The UTF-8 text on page 1 and the Windows-1252 bytes on page 2 must both extract as the same
    // characters.
    EXPECT_NE(text.find("Café € 9"), std::string::npos) << text;
    EXPECT_NE(text.find('\f'), std::string::npos) << "two pages";
    // Rendered at 30 dots per inch the pictures are inches 1-5 across, 1-2 down.
    ASSERT_EQ(RunCommand("pdftoppm -r 30 -f 1 -l 1 '" + (dir / "t.pdf") + "' '" + (dir / "p") + "'"), "");
    const std::string ppm = ReadFileText(dir / "p-1.ppm");
    EXPECT_EQ(PixelAt(ppm, 45, 45), "R--");
    EXPECT_EQ(PixelAt(ppm, 75, 45), "-G-");
    EXPECT_EQ(PixelAt(ppm, 105, 45), "--B");
    EXPECT_EQ(PixelAt(ppm, 128, 45), "R--"); // the GIF's red half
    EXPECT_EQ(PixelAt(ppm, 142, 45), "--B");
    EXPECT_EQ(PixelAt(ppm, 165, 105), "RG-");
    EXPECT_EQ(PixelAt(ppm, 195, 105), "RGB");
    const std::string pdf = S(doc.Output());
    // The JPEG is stored with the DCTDecode filter.
    EXPECT_NE(pdf.find("/Filter/DCTDecode"), std::string::npos);
    EXPECT_NE(pdf.find("/XObject << /lm1001 "), std::string::npos);
}

} // namespace
