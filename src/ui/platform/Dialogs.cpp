/*
 * Shows Qt's file and colour dialogs modally and lets a registered driver answer them in place of
 * a user. Every public call first asks DialogsCanRun, and without a QApplication, or headless with
 * no driver, returns the cancelled result at once. Each dialog runs through Run; while a driver is
 * set, Run keeps looking at the active modal widget with single-shot timers. Look describes that
 * widget as a ShownDialog, passes it to the driver, and Apply carries out the DialogAnswer by
 * accepting, rejecting or clicking a button. The driver is a single global that SetDialogDriver
 * swaps.
 */
#include "ui/platform/Dialogs.h"

#include "ui/platform/QtBridge.h"
#include "ui/platform/Services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

// Empty when no driver is set; read by DialogsCanRun and by each look.
DialogDriver driver;

// The owner's top-level window becomes the Qt parent, so the dialog is modal over it; a null owner
// gives none.
QWidget* OwnerWidget(NativeWindow* owner) {
    QWidget* client = owner ? ClientWidgetOf(owner) : nullptr;
    return client ? client->window() : nullptr;
}

// Dialogs can run: a screen with a user, or a driver standing in for one.
bool DialogsCanRun() {
    // Without a QApplication (none, or one without widgets) no dialog can be shown.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    return driver || !HeadlessPlatform();
}

QString PathToQString(const NString& path) { return ToQString(path); }
NString PathFromQString(const QString& path) {
    // The byte count is passed along, so the length comes from the array and not from a
    // terminator.
    const QByteArray bytes = path.toUtf8();
    return NString(bytes.constData(), static_cast<int>(bytes.size()));
}

ShownDialog Describe(QWidget* widget) {
    ShownDialog shown;
    // Any other widget gives the default ShownDialog: a Question with empty text.
    if (auto* files = qobject_cast<QFileDialog*>(widget)) {
        shown.kind = files->acceptMode() == QFileDialog::AcceptSave ? DialogKind::SaveFile : DialogKind::OpenFile;
        // Found by object name inside Qt's own widget dialog; when absent, fileName stays empty.
        if (auto* edit = files->findChild<QLineEdit*>("fileNameEdit")) shown.fileName = FromQString(edit->text());
        for (const QString& filter : files->nameFilters()) shown.filters.push_back(FromQString(filter));
        shown.defaultSuffix = FromQString(files->defaultSuffix());
    } else if (auto* colours = qobject_cast<QColorDialog*>(widget)) {
        shown.kind = DialogKind::Colour;
        const QColor c = colours->currentColor();
        shown.colour = Rgb(c.red(), c.green(), c.blue());
        // The 16 custom colours belong to QColorDialog as a whole, not to this dialog.
        for (int i = 0; i < 16; ++i) {
            const QColor k = QColorDialog::customColor(i);
            shown.custom[i] = Rgb(k.red(), k.green(), k.blue());
        }
    } else if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        shown.kind = DialogKind::Question;
        shown.text = FromQString(box->text());
    }
    return shown;
}

void Apply(QWidget* widget, const DialogAnswer& answer) {
    if (auto* files = qobject_cast<QFileDialog*>(widget)) {
        if (!answer.accept) return files->reject();
        files->selectFile(PathToQString(answer.fileName));
        static_cast<QDialog*>(files)->accept(); // its own checks and questions run
    } else if (auto* colours = qobject_cast<QColorDialog*>(widget)) {
        if (!answer.accept) return colours->reject();
        colours->setCurrentColor(QColor(RedOf(answer.colour), GreenOf(answer.colour), BlueOf(answer.colour)));
        colours->accept();
    } else if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        // The first button of a matching role answers; when none matches, the box is rejected. A
        // lone Ok button (AcceptRole) is clicked on accept, while a cancel finds no match and
        // rejects.
        for (QAbstractButton* button : box->buttons()) {
            const QMessageBox::ButtonRole role = box->buttonRole(button);
            const bool yes = role == QMessageBox::YesRole || role == QMessageBox::AcceptRole;
            const bool no = role == QMessageBox::NoRole || role == QMessageBox::RejectRole;
            if ((answer.accept && yes) || (!answer.accept && no)) return button->click();
        }
        box->reject();
    }
}

// Hands every modal dialog that comes to the top to the driver while the
// outer dialog runs. Each look is a fresh single-shot timer, so that a look
// also happens inside the nested loop of a question the answer opened.
struct Drive {
    // Set false once the outer exec returns, which ends the chain of timers at its next look.
    bool running = true;
    // Goes null when that dialog is destroyed; it keeps a dialog that is still closing from being
    // answered twice.
    QPointer<QWidget> answered; // the dialog answered last
};

void Look(const std::shared_ptr<Drive>& drive) {
    if (!drive->running || !driver) return;
    QWidget* top = QApplication::activeModalWidget();
    const bool known = qobject_cast<QFileDialog*>(top) || qobject_cast<QColorDialog*>(top) ||
                       qobject_cast<QMessageBox*>(top);
    // The next look is scheduled before answering, because the answer may open a nested modal loop
    // (such as the overwrite question) that only an already pending timer can reach.
    QTimer::singleShot(10, [drive] { Look(drive); });
    if (!top || !known || top == drive->answered) return;
    drive->answered = top;
    Apply(top, driver(Describe(top)));
}

bool Run(QDialog& dialog) {
    auto drive = std::make_shared<Drive>();
    // The first look fires as soon as exec's loop runs; without a driver no timer starts.
    if (driver) QTimer::singleShot(0, [drive] { Look(drive); });
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // A pending look still runs once, sees this and stops; the shared_ptr keeps Drive alive for
    // it.
    drive->running = false;
    return accepted;
}

} // namespace

DialogDriver SetDialogDriver(DialogDriver next) {
    // The previous driver comes back so a caller can put it back afterwards.
    DialogDriver previous = std::move(driver);
    driver = std::move(next);
    return previous;
}

NString AskFileName(const FileDialogOptions& options) {
    if (!DialogsCanRun()) return NString();
    QFileDialog dialog(OwnerWidget(options.owner));
    dialog.setAcceptMode(options.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The toolkit's save dialog asks before replacing a file only where any
    // name may be chosen: a file that must exist and may not be replaced
    // unasked is checked here, and the dialog comes again until it exists.
    const bool checkExists = options.save && options.mustExist && options.confirmOverwrite;
    // Save with mustExist and confirmOverwrite gives AnyFile, so Qt asks before replacing, and
    // existence is checked below; save with mustExist alone, or any open dialog, gives
    // ExistingFile.
    const bool anyName = options.save && (!options.mustExist || checkExists);
    dialog.setFileMode(anyName ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!options.confirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // Headless, Qt's own widget dialog is used, so Look finds it as the active modal widget and
    // Describe can read its fields.
    if (HeadlessPlatform()) dialog.setOption(QFileDialog::DontUseNativeDialog);
    QStringList filters;
    for (const FileFilter& f : options.filters) {
        NString pattern = f.pattern;
        // Qt separates patterns with blanks: "*.txt;*.log" becomes "Text files (*.txt *.log)".
        pattern.ReplaceChar(';', ' ');
        filters << ToQString(f.description) + " (" + ToQString(pattern) + ")";
    }
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!options.defaultSuffix.IsBlank()) dialog.setDefaultSuffix(ToQString(options.defaultSuffix));
    if (!options.fileName.IsBlank()) dialog.selectFile(PathToQString(options.fileName));
    // At most 100 rounds of dialog and warning; after that the result is empty, as for a cancel.
    for (int round = 0; round < 100; ++round) {
        if (!Run(dialog)) return NString();
        const QStringList chosen = dialog.selectedFiles();
        // An accepted dialog without a selection counts as cancelled.
        if (chosen.isEmpty()) return NString();
        if (!checkExists || QFileInfo::exists(chosen.first())) return PathFromQString(chosen.first());
        QMessageBox missing(QMessageBox::Warning, dialog.windowTitle(), chosen.first() + "\nFile not found.",
                            QMessageBox::Ok, &dialog);
        // Its answer does not matter; the loop shows the file dialog again with its current state.
        Run(missing);
    }
    return NString();
}

bool AskColour(NColour& colour, NColour custom[16], NativeWindow* owner) {
    if (!DialogsCanRun()) return false;
    // Custom colours go into the global store before the dialog opens, so it shows them.
    for (int i = 0; i < 16; ++i)
        QColorDialog::setCustomColor(i, QColor(RedOf(custom[i]), GreenOf(custom[i]), BlueOf(custom[i])));
    QColorDialog dialog(QColor(RedOf(colour), GreenOf(colour), BlueOf(colour)), OwnerWidget(owner));
    if (HeadlessPlatform()) dialog.setOption(QColorDialog::DontUseNativeDialog);
    const bool accepted = Run(dialog);
    // Read back before the result is checked, so changes made in the dialog survive a cancel.
    for (int i = 0; i < 16; ++i) {
        const QColor k = QColorDialog::customColor(i);
        custom[i] = Rgb(k.red(), k.green(), k.blue());
    }
    if (!accepted) return false;
    // The colour the dialog confirmed, not merely the one showing last.
    const QColor chosen = dialog.selectedColor();
    colour = Rgb(chosen.red(), chosen.green(), chosen.blue());
    return true;
}
