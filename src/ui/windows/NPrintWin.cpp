/*
 * A hidden window whose item tree is laid out and sent to one of two targets chosen by the first
 * letter of deviceKind: 'P' builds a PDF document, 'W' a native print job. Open sets up the page
 * geometry once and reports it to the server on every call. Print then either paints the tree into
 * the job page by page, splitting at the tops from PageTops, or walks each item's Print into the
 * PDF, where PageY opens new pages as items pass the page foot. Close ends the job or writes the
 * PDF; SaveAs and Email close first and capture the PDF text. The failed, opened and closed flags
 * gate each step.
 */
#include "ui/windows/NPrintWin.h"

#include "base/ProcessFlags.h"
#include "io/NFile.h"
#include "session/Events.h"
#include "ui/platform/Painter.h"
#include "ui/platform/Services.h"
#include "ui/windows/LayoutPaint.h"

#include <algorithm>

namespace {

// The window's items, depth first, the shown ones only.
void PrintTree(LayoutNode* node, NPrintWin& page, const LayoutContext& ctx) {
    // Hidden or collapsed nodes skip their whole subtree.
    if (!node || node->collapsed || node->hidden) return;
    node->Print(page, ctx);
    for (LayoutNode* child = node->FirstChild(); child; child = child->NextSibling()) PrintTree(child, page, ctx);
}

// The stretches of the shown leaves that a printed page should not end
// inside, and the foot of everything shown.
void CollectBands(const LayoutNode* node, const LayoutContext& ctx, std::vector<std::pair<int32_t, int32_t>>& bands,
                  int32_t& bottom) {
    if (!node || node->collapsed || node->hidden) return;
    // The foot grows with every shown node, containers included, but only leaves supply
    // unbreakable stretches.
    bottom = std::max(bottom, ItemRect(*node, ctx).Bottom());
    if (!node->IsLayout()) node->PrintBands(bands, ctx);
    for (const LayoutNode* child = node->FirstChild(); child; child = child->NextSibling())
        CollectBands(child, ctx, bands, bottom);
}

// A bound on the pages of one "Print" whatever the server sends.
constexpr size_t kMaxPagesPerPrint = 10000;

} // namespace

NPrintWin::NPrintWin(const NString& registryId, int32_t size, int32_t flagsOfPrint, const NString& lock,
                     const NString& device, const NString& printerName, const NString& deviceKind)
    : NWin(registryId, NString(), nullptr, 0, NString()), target(static_cast<char>(deviceKind[0])),
      printer(printerName), deviceName(device), lockName(lock), printFlags(flagsOfPrint), pointSize(size) {
    // Lower-case letters are accepted by turning them into upper case.
    if (target >= 'a' && target <= 'z') target = static_cast<char>(target - 'a' + 'A');
    hidden = true;
}

NPrintWin::~NPrintWin() = default;

NString NPrintWin::JobName() const {
    // Without a title the job gets a fixed default name that depends on brandedClient.
    if (!title.IsBlank()) return title;
    return brandedClient ? "ZIL Report" : "Tavrosk Report";
}

void NPrintWin::Open() {
    if (!opened) {
        opened = true;
        if (target == 'P') {
            document = std::make_unique<NPdfDocument>();
            // Millimetres are truncated, e.g. 8.5 inches gives 215.9 and so 215.
            widthMM = static_cast<int32_t>(document->WidthInches() * 25.4);
            heightMM = static_cast<int32_t>(document->HeightInches() * 25.4);
            widthPixels = document->WidthUnits();
            heightPixels = document->HeightUnits();
            pixPerInchX = pixPerInchY = document->Resolution();
            chosenPrinter = NString();
        } else if (target == 'W') {
            job = std::make_unique<PrintJob>();
            if (job->Open(deviceName, (printFlags & kLandscape) != 0, (printFlags & kMeasureOnly) != 0, JobName())) {
                const PrinterGeometry g = job->Geometry();
                chosenPrinter = job->PrinterName();
                widthMM = g.widthMM;
                heightMM = g.heightMM;
                widthPixels = g.widthPixels;
                heightPixels = g.heightPixels;
                pixPerInchX = g.dpiX;
                pixPerInchY = g.dpiY;
            } else {
                // A job that fails to open leaves the geometry at zero and is dropped.
                failed = true;
                job.reset();
            }
        } else {
            failed = true; // no such device kind
        }
        // The client size becomes the page size, so layout works to the page width.
        clientWidth = widthPixels;
        clientHeight = heightPixels;
    }
    // The event goes out on every call, even after a failure, with bInError telling the server.
    NXmlNode* event = QueueFrom("NPrintWin.Open", this);
    AddText(event, "sName", chosenPrinter);
    AddInt(event, "iWidthMM", widthMM);
    AddInt(event, "iHeightMM", heightMM);
    AddInt(event, "iWidthPixels", widthPixels);
    AddInt(event, "iHeightPixels", heightPixels);
    AddInt(event, "iWidthPixPerInch", pixPerInchX);
    AddInt(event, "iHeightPixPerInch", pixPerInchY);
    AddBool(event, "bInError", failed);
}

void NPrintWin::ShrinkToFit(int32_t width) {
    if (failed || !opened || width <= 0) return;
    // The pixels needed are width × pixPerInchX / 100; when too wide, both resolutions shrink by
    // the same ratio, e.g. width 1000 at 300 needs 3000 against 2400 available, giving 240.
    const int64_t needed = int64_t{width} * pixPerInchX / 100;
    if (needed <= widthPixels) return;
    pixPerInchX = static_cast<int32_t>(int64_t{pixPerInchX} * widthPixels / needed);
    pixPerInchY = static_cast<int32_t>(int64_t{pixPerInchY} * widthPixels / needed);
    MarkDirty();
}

bool NPrintWin::PageY(int32_t contentY, int32_t height, bool breakable, int32_t& pageY) {
    // Fails for a job target or before a page is open.
    if (!document || !document->CurrentPage()) return false;
    // A breakable item below the page top that would overrun the foot starts a new page at its own
    // y (height 1000, item at 950 of height 100: page top 950, pageY 0); an item already at the
    // page top never breaks.
    if (breakable && contentY > pageTop_ && contentY + height - pageTop_ > heightPixels) {
        if (!document->NewPage()) return false;
        ++pageCount;
        pageTop_ = contentY;
    }
    pageY = contentY - pageTop_;
    return true;
}

std::vector<int32_t> NPrintWin::PageTops(const LayoutContext& ctx) const {
    std::vector<std::pair<int32_t, int32_t>> bands;
    int32_t bottom = 0;
    for (NObject* o = topLayouts.Head(); o; o = o->Next())
        CollectBands(static_cast<const LayoutNode*>(o), ctx, bands, bottom);
    std::vector<int32_t> tops{0};
    // With no page height everything prints as one page.
    if (heightPixels <= 0) return tops;
    // Each page ends at top plus heightPixels unless a stretch straddles that foot and starts
    // after top; then it ends at the earliest such start (foot 1000, stretch 900–1100: next top
    // 900). Requiring from > top guarantees progress.
    for (int32_t top = 0; bottom - top > heightPixels && tops.size() < kMaxPagesPerPrint;) {
        const int32_t foot = top + heightPixels;
        int32_t next = foot;
        for (const auto& [from, to] : bands)
            if (from > top && from < next && to > foot) next = from;
        tops.push_back(next);
        top = next;
    }
    return tops;
}

void NPrintWin::Print() {
    if (failed || !opened || closed) return;
    if (job) {
        LayoutPass(false);
        const LayoutContext ctx = MakeContext();
        const std::vector<int32_t> tops = PageTops(ctx);
        for (size_t page = 0; page < tops.size(); ++page) {
            // What the next page starts with is left off this one.
            const int32_t top = tops[page];
            // The last page gets a full page height.
            const int32_t height = page + 1 < tops.size() ? tops[page + 1] - top : heightPixels;
            // A page that fails to paint stops the print; pageCount counts only pages painted.
            if (!job->PaintPage([&](Painter& painter) {
                    // The content is shifted up so the page's top lands at 0, and the clip, in
                    // content coordinates, leaves off the start of the next page.
                    painter.Translate(0, -top);
                    painter.ClipTo(NRect{0, top, widthPixels, height});
                    for (NObject* o = topLayouts.Head(); o; o = o->Next())
                        PaintTree(static_cast<LayoutNode*>(o), painter, ctx);
                }))
                return;
            ++pageCount;
        }
        return;
    }
    if (!document) return;
    // Each Print opens one PDF page; PageY adds more as items need them.
    if (!document->NewPage()) {
        failed = true;
        return;
    }
    ++pageCount;
    pageOpen = true;
    pageTop_ = 0;
    LayoutPass(false);
    const LayoutContext ctx = MakeContext();
    for (NObject* o = topLayouts.Head(); o; o = o->Next()) PrintTree(static_cast<LayoutNode*>(o), *this, ctx);
    pageOpen = false;
}

void NPrintWin::Close() {
    if (failed || closed) return;
    if (job) {
        closed = true;
        job->End();
        job.reset();
        return;
    }
    if (!document) return;
    closed = true;
    const NString& pdf = document->Write();
    // sendOnClose decides whether the PDF text goes to the server; resultTarget lets a caller
    // capture it instead.
    if (sendOnClose) AddText(QueueFrom("NPrintWin.Close", this), "sDoc", pdf);
    if (resultTarget) *resultTarget = pdf;
    document.reset();
}

void NPrintWin::SaveAs(const NString& name) {
    if (failed || closed || !document) return;
    NString pdf;
    // The PDF is captured here, not sent, and the window is closed after this, so later calls do
    // nothing.
    sendOnClose = false;
    resultTarget = &pdf;
    Close();
    resultTarget = nullptr;
    bool saved = false;
    const NString path = AskSaveFileName("PDF Document", "*.pdf", name);
    if (!path.IsBlank()) {
        NFile file(path);
        // Saving counts only when every byte is written and flushed; a cancelled dialog also
        // reports false.
        saved = file.Open(NFile::kOpenCreate | NFile::kOpenWriteOnly, false) && file.Write(pdf) == pdf.Length() &&
                file.Flush();
        file.Close(false);
    }
    // Success is a file that was chosen and written.
    AddBool(QueueFrom("NPrintWin.SaveAs", this), "bSuccess", saved);
}

namespace {
PrintMailer printMailer = nullptr;
}

// With no mailer set, Email reports failure.
void SetPrintMailer(PrintMailer mailer) { printMailer = mailer; }

void NPrintWin::Email(const NString& name, const NString& to, const NString& subject, const NString& message) {
    if (failed || closed || !document) return;
    NString pdf;
    sendOnClose = false;
    resultTarget = &pdf;
    Close();
    resultTarget = nullptr;
    // The mailer signals success by returning an empty string.
    const bool sent = printMailer && printMailer(name, pdf, to, subject, message).IsEmpty();
    AddBool(QueueFrom("NPrintWin.Email", this), "bSuccess", sent);
}
