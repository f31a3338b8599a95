#pragma once
// Jobs on the system's printers (CUPS through Qt print support).

#include "base/NString.h"

#include <cstdint>
#include <functional>
#include <memory>

class Painter;

struct PrinterGeometry {
    int32_t widthMM = 0;
    int32_t heightMM = 0;
    int32_t widthPixels = 0;
    int32_t heightPixels = 0;
    int32_t dpiX = 0;
    int32_t dpiY = 0;
};

class PrintJob {
public:
    PrintJob();
    ~PrintJob();
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    // The named printer, or without a name the one the user picks in the
    // print dialog (landscape preselected when asked); unless measureOnly,
    // the job starts under jobName. False when the printer is unknown, the
    // dialog is cancelled or the job cannot start.
    bool Open(const NString& deviceName, bool landscape, bool measureOnly, const NString& jobName);
    NString PrinterName() const;
    PrinterGeometry Geometry() const;
    // Paints one page of a started job (a new page after the first).
    bool PaintPage(const std::function<void(Painter&)>& paint);
    // Ends the job: the printer gets it. Nothing after the first call.
    bool End();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The print dialog on a headless platform answers with this hook's printer
// name (empty: cancelled); without a hook it is cancelled.
void SetPrintDialogHook(NString (*hook)());
