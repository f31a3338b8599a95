#pragma once
// NPrintWin: the window through which the server prints. The server fills it
// with items like any other window and asks it to put them on a page, one
// page per "Print", of a PDF document (returned to the server, saved on this
// machine or mailed) or of a printer's job. It reports the device's geometry
// when it opens so that the server lays pages out in device pixels.

#include "print/NPdfDocument.h"
#include "ui/platform/PrintJob.h"
#include "ui/windows/NWin.h"

#include <cstdint>
#include <memory>
#include <vector>

class NPrintWin : public NWin {
public:
    static constexpr int32_t kLandscape = 0x4;   // lPrintFlags: landscape in the print dialog
    static constexpr int32_t kMeasureOnly = 0x8; // lPrintFlags: no print job

    NPrintWin(const NString& registryId, int32_t pointSize, int32_t printFlags, const NString& lockName,
              const NString& deviceName, const NString& printer, const NString& device);
    ~NPrintWin() override;

    bool IsPrintWin() const override { return true; }
    int32_t PrintDpi() const override { return pixPerInchX; }

    // "Open": the device once (a failed open is not tried again), then "NPrintWin.Open".
    void Open();
    // Later drawing shrinks so that width (1/100 inch) fits the page.
    void ShrinkToFit(int32_t width);
    // The items as one page (more when texts break onto further pages).
    void Print();
    // Ends the document: a PDF goes to the server (send on close) and into resultTarget.
    void Close();
    // The PDF saved under a name the user chooses; "NPrintWin.SaveAs".
    void SaveAs(const NString& name);
    // The PDF mailed as an attachment; "NPrintWin.Email".
    void Email(const NString& name, const NString& to, const NString& subject, const NString& message);
    NString JobName() const;

    // --- for the items drawing themselves -------------------------------------------------
    NPdfDocument* Document() const { return document.get(); }
    // The y on the current page of a content y (window pixels) for something
    // height high; a breakable line that would cross the bottom of the page
    // starts a new page first. False when there is no page to draw on.
    bool PageY(int32_t contentY, int32_t height, bool breakable, int32_t& pageY);

    char target;                 // 'P' PDF document, 'W' printer
    NString printer, deviceName, lockName;
    int32_t printFlags;
    int32_t pointSize;
    NString chosenPrinter;
    NString ownerId;             // opOwnerWin of "Open"
    std::unique_ptr<NPdfDocument> document; // 'P'
    std::unique_ptr<PrintJob> job;          // 'W'
    int32_t widthMM = 0, heightMM = 0, widthPixels = 0, heightPixels = 0, pixPerInchX = 0, pixPerInchY = 0;
    int32_t pageCount = 0;
    bool opened = false, pageOpen = false, failed = false, closed = false;
    bool sendOnClose = true;
    NString* resultTarget = nullptr;

private:
    // Where each page of a printer job starts (window content y): a page ends
    // before the first text line or item that would cross its foot; only
    // what is taller than a page is cut.
    std::vector<int32_t> PageTops(const LayoutContext& ctx) const;

    int32_t pageTop_ = 0; // the content y at the top of the current page
};

// The mail service through which "Email" sends the document: attachment
// name, PDF bytes, recipients, subject, message; returns the error text,
// empty when done. Without one, "Email" answers as a failed send.
using PrintMailer = NString (*)(const NString& name, const NString& pdf, const NString& to, const NString& subject,
                                const NString& message);
void SetPrintMailer(PrintMailer mailer);

