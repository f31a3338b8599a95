// The controls of typed edit fields: single- and multi-line edits and the
// drop-down list of choices.

#include "ui/platform/EditControl.h"

#include "ui/platform/ControlImpl.h"
#include "ui/platform/Painter.h"
#include "ui/platform/QtBridge.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTextBlock>

#include <algorithm>

namespace {

// The most characters a single-line edit holds, whatever its limit.
constexpr int kLineMaximum = 32767;

EditEvents* EditEventsOf(QWidget* widget) { return dynamic_cast<EditEvents*>(EventsOf(widget)); }

// A key that types characters: printable text without Ctrl or Meta (Shift,
// Alt and AltGr still type).
bool TypesCharacters(const QKeyEvent* event) {
    const QString text = event->text();
    if (text.isEmpty()) return false;
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
    return true;
}

// The text and background colours of a field (kNoColour: the desktop's
// own). A drop-down list shows its chosen entry on the button's face.
void SetFieldColours(QWidget* widget, NColour text, NColour background) {
    if (!widget) return;
    QPalette palette = QApplication::palette(widget);
    if (text != kNoColour) {
        palette.setColor(QPalette::Text, ToQColor(text));
        palette.setColor(QPalette::ButtonText, ToQColor(text));
    }
    if (background != kNoColour) {
        palette.setColor(QPalette::Base, ToQColor(background));
        palette.setColor(QPalette::Button, ToQColor(background));
    }
    widget->setPalette(palette);
}

// The text shown on one line: line ends become blanks.
QString OneLine(const NString& text) {
    QString q = ToQString(text);
    q.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    q.replace(QLatin1Char('\r'), QLatin1Char(' '));
    q.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return q;
}

// The focus comes with the left button, the middle one (which pastes the
// selection on X11: the field the text went into is the one the user is
// in) or Tab; focus changes are reported after the widget has taken the
// focus in, and before it lets go.
template <class Base>
class FocusReporting : public Base {
public:
    explicit FocusReporting(QWidget* parent) : Base(parent) { this->setFocusPolicy(Qt::TabFocus); }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if ((event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton) && !this->hasFocus()) {
            const QPointer<QWidget> alive = this;
            this->setFocus(Qt::MouseFocusReason);
            // Telling the server of the move may have retired the control.
            if (!alive || !this->isVisible()) return;
        }
        Base::mousePressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        Base::focusInEvent(event);
        if (ControlEvents* events = EventsOf(this)) events->OnControlFocusIn();
    }
    void focusOutEvent(QFocusEvent* event) override {
        const QPointer<QWidget> alive = this;
        if (ControlEvents* events = EventsOf(this)) events->OnControlFocusOut();
        if (alive) Base::focusOutEvent(event);
    }
};

// Both edit widgets: the program's changes are not reported and typed
// characters pass the field's rules.
template <class Base>
class EditWidget : public FocusReporting<Base> {
public:
    explicit EditWidget(QWidget* parent) : FocusReporting<Base>(parent) {
        QObject::connect(this, &Base::textChanged, this, [this] {
            if (programSets_) return;
            KeepCase();
            if (EditEvents* events = EditEventsOf(this)) events->OnEditChanged();
        });
    }
    int32_t limit = 0;    // characters; 0 for none
    char letterCase = 0;  // 'U': letters are capitals, 'L': small letters, also pasted ones

    // Runs a change by the program: nothing is reported.
    template <class F>
    void ProgramSets(F change) {
        const bool was = programSets_;
        programSets_ = true;
        change();
        programSets_ = was;
    }

protected:
    // The characters the text has room for now (the selection is replaced).
    virtual int32_t Room() const = 0;
    virtual void InsertTyped(const QString& text) = 0;
    virtual QString CurrentText() const = 0;
    // Puts in the text, of the same length; the caret stays where it is.
    virtual void ReplaceText(const QString& text) = 0;

    // Letters that came in another way than typed (pasted, dropped) take
    // the field's case too.
    void KeepCase() {
        if (!letterCase) return;
        const QString text = CurrentText();
        QString cased = text;
        for (QChar& c : cased) {
            const char16_t u = c.unicode();
            if (letterCase == 'U' && u >= 'a' && u <= 'z') c = QChar(u - 'a' + 'A');
            else if (letterCase == 'L' && u >= 'A' && u <= 'Z') c = QChar(u - 'A' + 'a');
        }
        if (cased != text) ProgramSets([&] { ReplaceText(cased); });
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (!TypesCharacters(event)) {
            Base::keyPressEvent(event);
            return;
        }
        const QPointer<QWidget> alive = this;
        for (const char32_t typed : event->text().toUcs4()) {
            EditEvents* events = EditEventsOf(this);
            uint32_t c = events ? events->OnEditCharacter(typed) : typed;
            if (!alive) return;
            if (c == 0 || this->isReadOnly()) continue;
            if (Room() < 1) continue;
            const char32_t one = c;
            InsertTyped(QString::fromUcs4(&one, 1));
            if (!alive) return;
            if ((events = EditEventsOf(this))) events->OnEditCharacterInserted();
            if (!alive) return;
        }
        event->accept();
    }

private:
    bool programSets_ = false;
};

class LineWidget : public EditWidget<QLineEdit> {
public:
    using EditWidget::EditWidget;
    // The toolkit cuts its text to its maximum length, so the maximum is
    // the limit or the length of what the program put there, if longer.
    void ApplyLimit() {
        const int32_t wanted = limit > 0 && limit < kLineMaximum ? limit : kLineMaximum;
        SetMaximum(std::max<int>(wanted, static_cast<int>(text().size())));
    }
    // The toolkit takes its whole text through again on every new maximum,
    // an unchanged one too: only a changed one is set.
    void SetMaximum(int characters) {
        if (characters != maxLength()) setMaxLength(characters);
    }

protected:
    int32_t Room() const override {
        return maxLength() - static_cast<int32_t>(text().size()) + static_cast<int32_t>(selectedText().size());
    }
    void InsertTyped(const QString& text) override { insert(text); }
    QString CurrentText() const override { return text(); }
    void ReplaceText(const QString& text) override {
        const int caret = cursorPosition();
        setText(text);
        setCursorPosition(caret);
    }
};

// The characters of a multi-line text as the field reads it: each line
// break is the two characters CR LF.
int32_t AreaCharacters(const QString& text) {
    int32_t n = static_cast<int32_t>(text.size());
    for (const QChar c : text)
        if (c == QLatin1Char('\n') || c == QChar::ParagraphSeparator) ++n;
    return n;
}

class AreaWidget : public EditWidget<QPlainTextEdit> {
public:
    using EditWidget::EditWidget;

protected:
    int32_t Room() const override {
        if (limit <= 0) return INT32_MAX;
        return limit - AreaCharacters(toPlainText()) + AreaCharacters(textCursor().selectedText());
    }
    void InsertTyped(const QString& text) override { insertPlainText(text); }
    QString CurrentText() const override { return toPlainText(); }
    void ReplaceText(const QString& text) override {
        const int caret = textCursor().position();
        setPlainText(text);
        QTextCursor cursor = textCursor();
        cursor.setPosition(caret);
        setTextCursor(cursor);
    }
    // A line break needs room for its two characters.
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && !isReadOnly() && Room() < 2) {
            event->accept();
            return;
        }
        EditWidget::keyPressEvent(event);
    }
    // Pasted text keeps to the limit: what does not fit is left out.
    void insertFromMimeData(const QMimeData* source) override {
        if (!source || !source->hasText()) return;
        QString text = source->text();
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        int32_t room = Room();
        qsizetype fits = 0;
        for (; fits < text.size(); ++fits) {
            room -= text[fits] == QLatin1Char('\n') ? 2 : 1;
            if (room < 0) break;
        }
        if (fits == 0) return;
        text.truncate(fits);
        insertPlainText(text);
    }
};

LineWidget* LineOf(NativeControl::Impl* impl) { return impl ? dynamic_cast<LineWidget*>(impl->widget.data()) : nullptr; }
AreaWidget* AreaOf(NativeControl::Impl* impl) {
    return impl ? dynamic_cast<AreaWidget*>(impl->widget.data()) : nullptr;
}

QWidget* MakeEdit(NativeWindow* window, const EditOptions& options) {
    QWidget* parent = ClientWidgetOf(window);
    if (options.multiLine) {
        auto* area = new AreaWidget(parent);
        area->limit = options.limit;
        area->letterCase = options.letterCase;
        area->setTabChangesFocus(true);
        area->setLineWrapMode(options.wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        area->setVerticalScrollBarPolicy(options.verticalScroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setFrameStyle(options.sunken ? QFrame::StyledPanel | QFrame::Sunken : QFrame::NoFrame);
        return area;
    }
    auto* line = new LineWidget(parent);
    line->limit = options.limit;
    line->letterCase = options.letterCase;
    line->ApplyLimit();
    line->setFrame(options.sunken);
    if (options.password) line->setEchoMode(QLineEdit::Password);
    if (options.rightAligned) line->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return line;
}

} // namespace

// --- edit ---------------------------------------------------------------------------------

EditControl::EditControl(NativeWindow* window, const EditOptions& options)
    : NativeControl(MakeImpl(MakeEdit(window, options))) {}

void EditControl::SetText(const NString& text) {
    if (LineWidget* line = LineOf(impl_.get())) {
        const QString q = OneLine(text);
        line->ProgramSets([&] {
            line->SetMaximum(std::max<int>(line->maxLength(), static_cast<int>(q.size())));
            line->setText(q);
            line->ApplyLimit();
        });
    } else if (AreaWidget* area = AreaOf(impl_.get())) {
        QString q = ToQString(text);
        q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        q.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        area->ProgramSets([&] { area->setPlainText(q); });
    }
}

NString EditControl::Text() const {
    if (LineWidget* line = LineOf(impl_.get())) return FromQString(line->text());
    AreaWidget* area = AreaOf(impl_.get());
    if (!area) return NString();
    // Line by line, joined with CR LF, without a final line end.
    QString joined;
    for (QTextBlock block = area->document()->begin(); block.isValid(); block = block.next()) {
        if (block != area->document()->begin()) joined += QStringLiteral("\r\n");
        joined += block.text();
    }
    return FromQString(joined);
}

void EditControl::SetLimit(int32_t characters) {
    if (LineWidget* line = LineOf(impl_.get())) {
        line->limit = characters;
        line->ApplyLimit();
    } else if (AreaWidget* area = AreaOf(impl_.get())) {
        area->limit = characters;
    }
}

int32_t EditControl::Limit() const {
    if (LineWidget* line = LineOf(impl_.get())) return line->limit;
    AreaWidget* area = AreaOf(impl_.get());
    return area ? area->limit : 0;
}

void EditControl::SetReadOnly(bool on) {
    if (LineWidget* line = LineOf(impl_.get())) line->setReadOnly(on);
    else if (AreaWidget* area = AreaOf(impl_.get())) area->setReadOnly(on);
}

bool EditControl::IsReadOnly() const {
    if (LineWidget* line = LineOf(impl_.get())) return line->isReadOnly();
    AreaWidget* area = AreaOf(impl_.get());
    return area && area->isReadOnly();
}

void EditControl::SelectAll() {
    if (LineWidget* line = LineOf(impl_.get())) line->selectAll();
    else if (AreaWidget* area = AreaOf(impl_.get())) area->selectAll();
}

void EditControl::Deselect() {
    if (LineWidget* line = LineOf(impl_.get())) {
        const int caret = line->cursorPosition();
        line->deselect();
        line->setCursorPosition(caret);
    } else if (AreaWidget* area = AreaOf(impl_.get())) {
        QTextCursor cursor = area->textCursor();
        cursor.clearSelection();
        area->setTextCursor(cursor);
    }
}

bool EditControl::HasSelection() const {
    if (LineWidget* line = LineOf(impl_.get())) return line->hasSelectedText();
    AreaWidget* area = AreaOf(impl_.get());
    return area && area->textCursor().hasSelection();
}

void EditControl::SetCaret(int32_t position) {
    if (LineWidget* line = LineOf(impl_.get())) {
        line->setCursorPosition(position);
    } else if (AreaWidget* area = AreaOf(impl_.get())) {
        QTextCursor cursor = area->textCursor();
        cursor.setPosition(std::min<int>(position, area->document()->characterCount() - 1));
        area->setTextCursor(cursor);
    }
}

int32_t EditControl::Caret() const {
    if (LineWidget* line = LineOf(impl_.get())) return line->cursorPosition();
    AreaWidget* area = AreaOf(impl_.get());
    return area ? area->textCursor().position() : 0;
}

void EditControl::SetColours(NColour text, NColour background) { SetFieldColours(impl_->widget, text, background); }

void EditControl::SimulateTyping(const NString& text) {
    for (const QChar c : ToQString(text)) {
        if (!impl_->widget) return;
        const int key = c == QLatin1Char('\b') ? int{Qt::Key_Backspace}
                        : c.isLetter()          ? c.toUpper().unicode()
                                                : c.unicode();
        const Qt::KeyboardModifiers modifiers = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
        QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(c));
        SendAsUserInput(impl_->widget, &press);
        if (!impl_->widget) return;
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(c));
        SendAsUserInput(impl_->widget, &release);
    }
}

void EditControl::SimulatePaste(const NString& text) {
    QApplication::clipboard()->setText(ToQString(text));
    SimulateControlKey('V');
}

void EditControl::SimulateControlKey(char letter) {
    const int key = Qt::Key_A + (QChar(letter).toUpper().unicode() - 'A');
    QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier, QString());
    if (impl_->widget) SendAsUserInput(impl_->widget, &press);
}

// --- look-up button ---------------------------------------------------------------------------

namespace {

class LookupWidget : public QWidget {
public:
    explicit LookupWidget(QWidget* parent) : QWidget(parent) {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_Hover);
    }
    bool hovered = false;
    bool pressed = false;

protected:
    bool event(QEvent* event) override {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::HoverEnter:
            hovered = true;
            update();
            break;
        case QEvent::Leave:
        case QEvent::HoverLeave:
            hovered = false;
            update();
            break;
        default:
            break;
        }
        return QWidget::event(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        pressed = true;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !pressed) return;
        pressed = false;
        update();
        if (!rect().contains(event->position().toPoint())) return;
        if (ControlEvents* events = EventsOf(this)) events->OnControlClicked();
    }
    void paintEvent(QPaintEvent* event) override {
        ControlEvents* events = EventsOf(this);
        if (!events) return;
        QPainter painter(this);
        const QRect r = event->rect();
        PainterFactory::Paint(&painter, NRect{r.x(), r.y(), r.width(), r.height()},
                              [&](Painter& p) { events->OnControlPaint(p, width(), height(), pressed); });
    }
};

LookupWidget* LookupOf(NativeControl::Impl* impl) {
    return impl ? dynamic_cast<LookupWidget*>(impl->widget.data()) : nullptr;
}

} // namespace

LookupControl::LookupControl(NativeWindow* window)
    : NativeControl(MakeImpl(new LookupWidget(ClientWidgetOf(window)))) {}

bool LookupControl::IsHovered() const {
    LookupWidget* button = LookupOf(impl_.get());
    return button && button->hovered;
}

bool LookupControl::IsPressed() const {
    LookupWidget* button = LookupOf(impl_.get());
    return button && button->pressed;
}

void LookupControl::SimulateHover(bool over) {
    QEvent event(over ? QEvent::Enter : QEvent::Leave);
    if (impl_->widget) SendAsUserInput(impl_->widget, &event);
}

// --- drop-down list of choices ---------------------------------------------------------------

namespace {

class ChoiceWidget : public FocusReporting<QComboBox> {
public:
    explicit ChoiceWidget(QWidget* parent) : FocusReporting(parent) {
        setEditable(false);
        QObject::connect(this, &QComboBox::activated, this, [this](int) {
            if (EditEvents* events = EditEventsOf(this)) events->OnEditChanged();
        });
    }
    bool listOpen = false;
    int32_t listHeight = 0; // the most height of the opened list; 0 for the toolkit's own
    // The widget that holds the opened list.
    QWidget* ListWindow() const { return view()->window() != window() ? view()->window() : nullptr; }
    void showPopup() override {
        listOpen = true;
        if (listHeight > 0 && count() > 0) {
            // As many rows as the height holds; the toolkit adds the frame.
            const int row = std::max(1, view()->sizeHintForRow(0));
            setMaxVisibleItems(std::max(1, listHeight / row));
        }
        QComboBox::showPopup();
        // Styles that open the list over the field ignore the rows asked
        // for: a list still higher goes below the field (above it when the
        // screen ends first), and shows its chosen entry.
        QWidget* list = ListWindow();
        if (listHeight <= 0 || !list || !listOpen || list->height() <= listHeight) return;
        const QRect field(mapToGlobal(QPoint(0, 0)), size());
        QRect r(list->x(), field.bottom() + 1, list->width(), listHeight);
        const QRect screen = list->screen() ? list->screen()->availableGeometry() : QRect();
        if (screen.isValid() && r.bottom() > screen.bottom()) r.moveBottom(field.top() - 1);
        list->setGeometry(r);
        view()->scrollTo(view()->currentIndex(), QAbstractItemView::PositionAtCenter);
    }
    void hidePopup() override {
        QComboBox::hidePopup();
        if (!listOpen) return;
        listOpen = false;
        if (EditEvents* events = EditEventsOf(this)) events->OnChoiceListClosed();
    }
};

ChoiceWidget* ChoiceOf(NativeControl::Impl* impl) {
    return impl ? dynamic_cast<ChoiceWidget*>(impl->widget.data()) : nullptr;
}

} // namespace

ChoiceControl::ChoiceControl(NativeWindow* window)
    : NativeControl(MakeImpl(new ChoiceWidget(ClientWidgetOf(window)))) {}

void ChoiceControl::SetChoices(const std::vector<NString>& descriptions) {
    ChoiceWidget* box = ChoiceOf(impl_.get());
    if (!box) return;
    box->clear();
    for (const NString& d : descriptions) box->addItem(ToQString(d));
    box->setCurrentIndex(-1);
}

void ChoiceControl::SetChosen(int32_t index) {
    if (ChoiceWidget* box = ChoiceOf(impl_.get())) box->setCurrentIndex(index < box->count() ? index : -1);
}

int32_t ChoiceControl::Chosen() const {
    ChoiceWidget* box = ChoiceOf(impl_.get());
    return box ? box->currentIndex() : -1;
}

void ChoiceControl::SetListWidth(int32_t width) {
    if (ChoiceWidget* box = ChoiceOf(impl_.get())) box->view()->setMinimumWidth(width);
}

void ChoiceControl::SetColours(NColour text, NColour background) { SetFieldColours(impl_->widget, text, background); }

void ChoiceControl::SetListHeight(int32_t height) {
    if (ChoiceWidget* box = ChoiceOf(impl_.get())) box->listHeight = std::max(height, 0);
}

int32_t ChoiceControl::OpenListHeight() const {
    ChoiceWidget* box = ChoiceOf(impl_.get());
    QWidget* list = box && box->listOpen ? box->ListWindow() : nullptr;
    return list && list->isVisible() ? list->height() : 0;
}

bool ChoiceControl::IsListOpen() const {
    ChoiceWidget* box = ChoiceOf(impl_.get());
    return box && box->listOpen;
}

void ChoiceControl::SimulateChoice(int32_t index) {
    ChoiceWidget* box = ChoiceOf(impl_.get());
    if (!box || index < 0 || index >= box->count()) return;
    box->setCurrentIndex(index);
    emit box->activated(index);
}
