/*
 * Runs a print job on a Qt printer. Open chooses the printer by name, by the print dialog, or on a
 * headless platform by the hook, and unless measureOnly begins the painter on it. PaintPage then
 * paints pages in order, and End (also run by the destructor) finishes the painter. started gates
 * PaintPage and End, and pageDone makes each page after the first start with newPage.
 */
#include "ui/platform/PrintJob.h"

#include "ui/platform/QtBridge.h"
#include "ui/platform/Services.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

namespace {
// Shared by every job; while null, the headless dialog counts as cancelled.
NString (*printDialogHook)() = nullptr;
}

void SetPrintDialogHook(NString (*hook)()) { printDialogHook = hook; }

struct PrintJob::Impl {
    QPrinter printer{QPrinter::HighResolution};
    QPainter painter;
    bool started = false;
    bool pageDone = false;
};

PrintJob::PrintJob() : impl_(std::make_unique<Impl>()) {}

PrintJob::~PrintJob() { End(); }

bool PrintJob::Open(const NString& deviceName, bool landscape, bool measureOnly, const NString& jobName) {
    if (!QGuiApplication::instance()) return false;
    QPrinter& printer = impl_->printer;
    // Set before the dialog so it opens with landscape chosen.
    if (landscape) printer.setPageOrientation(QPageLayout::Landscape);
    NString name = deviceName;
    // Trailing blanks are cut, so an all-blank name opens the dialog.
    name.TrimRight();
    if (name.IsEmpty()) {
        if (HeadlessPlatform()) {
            // The hook's name goes on to the lookup below; a blank answer is a cancel.
            name = printDialogHook ? printDialogHook() : NString();
            if (name.IsBlank()) return false;
        } else {
            QPrintDialog dialog(&printer);
            dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
            dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
            dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
            if (dialog.exec() != QDialog::Accepted) return false;
        }
    }
    // After the desktop dialog name is still empty, so the printer keeps the dialog's choice.
    if (!name.IsEmpty()) {
        const QString wanted = QString::fromUtf8(name.Text(), name.Length());
        // An unknown printer name fails before the printer is changed.
        if (QPrinterInfo::printerInfo(wanted).isNull()) return false;
        printer.setPrinterName(wanted);
        if (landscape) printer.setPageOrientation(QPageLayout::Landscape);
    }
    if (!printer.isValid()) return false;
    // No painter is begun here, so started stays false and PaintPage and End return false, while
    // PrinterName and Geometry still answer.
    if (measureOnly) return true;
    printer.setDocName(QString::fromUtf8(jobName.Text(), jobName.Length()));
    impl_->started = impl_->painter.begin(&printer);
    return impl_->started;
}

NString PrintJob::PrinterName() const { return NString(impl_->printer.printerName().toUtf8().constData()); }

PrinterGeometry PrintJob::Geometry() const {
    QPrinter& printer = impl_->printer;
    PrinterGeometry g;
    g.widthMM = printer.widthMM();
    g.heightMM = printer.heightMM();
    g.widthPixels = printer.width();
    g.heightPixels = printer.height();
    g.dpiX = printer.logicalDpiX();
    g.dpiY = printer.logicalDpiY();
    return g;
}

bool PrintJob::PaintPage(const std::function<void(Painter&)>& paint) {
    if (!impl_->started) return false;
    // The first page is the one painter.begin opened; later pages need newPage.
    if (impl_->pageDone && !impl_->printer.newPage()) return false;
    impl_->pageDone = true;
    // The page's paintable rectangle in printer pixels; the Painter gets it as a clip from 0,0.
    const QRect page = impl_->printer.pageLayout().paintRectPixels(impl_->printer.resolution());
    // Each page starts from the painter's plain state: no moved origin, no clip.
    impl_->painter.save();
    PainterFactory::Paint(&impl_->painter, NRect{0, 0, page.width(), page.height()}, paint);
    impl_->painter.restore();
    return true;
}

bool PrintJob::End() {
    if (!impl_->started) return false;
    // Cleared first, so a second End or the destructor returns false without ending again.
    impl_->started = false;
    return impl_->painter.end();
}
