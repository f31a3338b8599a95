/*
 * Keeps a native month calendar in step with the server. User actions go through Report and
 * CheckRange. Report queues "NCalendar.SetDate" with the selected day number and records it in
 * lastDate. CheckRange queues "NCalendar.SetDayState" only when the visible months differ from
 * reportedMonths, reportedFirst and reportedLast. Masks from the server's SetDayState are kept in
 * dayStates and passed to the control when they arrive, and again in Create, so masks received
 * before the control exists still take effect.
 */
#include "ui/items/NCalendar.h"

#include "base/Dates.h"
#include "session/Dispatch.h"
#include "session/Events.h"
#include "ui/windows/UiState.h"
#include "ui/windows/WindowTree.h"

#include <algorithm>

namespace {

// A date with year 0 counts as no date and gives day number 0, which SelectedDate and the range
// fields use for "none".
int32_t DayOf(const CalendarDate& d) { return d.year ? DayNumber(d.year, d.month, d.day) : 0; }

// Pads to two digits: 7 gives "07" and 12 gives "12".
NString Two(int32_t n) { return NString(n < 10 ? "0" : "") + NString::FromInt(n); }

} // namespace

NCalendar::NCalendar(const ItemParams& params, int32_t width, int32_t height, int32_t date, const NString& status)
    : NEntry(params), initialDate(date) {
    // A fixed size of 0 leaves that dimension to the control's minimum in Measure.
    fixedWidth = width;
    fixedHeight = height;
    statusText = status;
    Join(params);
}

void NCalendar::Create() {
    BuildStyle();
    // BuildStyle runs on every call, but the control is made only once, and only when the window
    // has a native handle.
    if (control || !window || !window->Native()) return;
    SetControl(std::make_unique<CalendarControl>(window->Native()));
    if (initialDate > 0) {
        const DateParts d = SplitDate(initialDate);
        // A date whose year splits to 0 leaves the calendar's own default selection.
        if (d.year > 0) Calendar()->SetSelected(CalendarDate{d.year, d.month, d.day});
    }
    Calendar()->SetDayStates(dayStates);
}

void NCalendar::Measure(LayoutContext& ctx) {
    // Each dimension is the larger of the given length and the control's minimum plus an edge on
    // both sides. With fixedWidth 0, a minimum of 180 and edgeX 2, the width is 184.
    int32_t width = fixedWidth != 0 ? ctx.Length(*this, fixedWidth) : 0;
    int32_t height = fixedHeight != 0 ? ctx.Length(*this, fixedHeight) : 0;
    if (control) {
        int32_t w = 0, h = 0;
        Calendar()->MinimumSize(w, h);
        width = std::max(width, w + 2 * Metrics().edgeX);
        height = std::max(height, h + 2 * Metrics().edgeY);
    }
    preferredWidth = width;
    preferredHeight = height;
}

int32_t NCalendar::SelectedDate() const { return control ? DayOf(Calendar()->Selected()) : 0; }

void NCalendar::Report(bool selected) {
    // lastDate is updated before queuing, so SendDate reports only later changes.
    lastDate = SelectedDate();
    NXmlNode* event = QueueFrom("NCalendar.SetDate", this);
    AddInt(event, "lDate", lastDate);
    AddBool(event, "bSelected", selected);
}

void NCalendar::CheckRange() {
    if (!control) return;
    CalendarDate first, last;
    int32_t months = 0;
    Calendar()->VisibleRange(first, last, months);
    const int32_t from = DayOf(first), to = DayOf(last);
    // When the range is unchanged nothing is queued, so any number of changes within the same
    // months sends a single request.
    if (months == reportedMonths && from == reportedFirst && to == reportedLast) return;
    reportedMonths = months;
    reportedFirst = from;
    reportedLast = to;
    NXmlNode* event = QueueFrom("NCalendar.SetDayState", this);
    AddInt(event, "lDayStart", from);
    AddInt(event, "lDayEnd", to);
    AddInt(event, "iMonths", months);
}

void NCalendar::SendDate() {
    // When only the shown month changes, the selection goes out with bSelected false, and only if
    // it differs from the last date reported.
    if (SelectedDate() != lastDate) Report(false);
    CheckRange();
}

void NCalendar::SetDayState(NXmlNode* command) {
    // iMonths is limited to 0..kMostMonths, so at most oState0 to oState11 are read. The old masks
    // are replaced, not merged.
    const int32_t months = std::clamp(ParamInt(command, "iMonths"), 0, static_cast<int32_t>(kMostMonths));
    dayStates.clear();
    for (int32_t i = 0; i < months; ++i) {
        const NString name = NString("oState") + NString::FromInt(i);
        dayStates.push_back(static_cast<uint32_t>(ParamInt(command, name.Text())));
    }
    if (control) Calendar()->SetDayStates(dayStates);
}

void NCalendar::DisplayDayState() {
    // Zeroing the remembered range makes the next CheckRange send the range again, unless the
    // range itself reads as all zeros.
    reportedMonths = reportedFirst = reportedLast = 0;
    CheckRange();
}

void NCalendar::OnCalendarSelect() {
    // A click selection and the space key both count as a deliberate choice (bSelected true).
    Report(true);
    CheckRange();
}

void NCalendar::OnCalendarChanged() { SendDate(); }

void NCalendar::OnCalendarSpace() {
    Report(true);
    CheckRange();
}

void NCalendar::OnCalendarMouseUp() {
    if (control && !control->HasFocus()) control->SetFocus();
}

NString NCalendar::State() const {
    NString out = NEntry::State();
    if (!control) return out;
    int32_t year = 0, month = 0;
    Calendar()->ShownMonth(year, month);
    out.Append(" month=" + NString::FromInt(year) + "-" + Two(month));
    const CalendarDate s = Calendar()->Selected();
    out.Append(" selected=" + NString::FromInt(s.year) + "-" + Two(s.month) + "-" + Two(s.day));
    // The bold days of the month shown in full.
    CalendarDate first, last;
    int32_t months = 0;
    Calendar()->VisibleRange(first, last, months);
    // Position of the shown month among the visible months, counted from the first. A first
    // visible month of 11 in year Y with month 1 of year Y+1 shown gives (1)*12 + 1 - 11 = 2.
    const int32_t index = (year - first.year) * 12 + month - first.month;
    const uint32_t mask = index >= 0 && index < static_cast<int32_t>(dayStates.size()) ? dayStates[index] : 0;
    NString days;
    for (int day = 1; day <= 31; ++day) {
        // Bit n - 1 marks day n. Bits past the month's length are skipped, so bit 30 (day 31) of a
        // 30-day month never shows.
        if (!((mask >> (day - 1)) & 1u) || day > DaysInMonth(year, month)) continue;
        if (!days.IsEmpty()) days.Append(',');
        days.Append(NString::FromInt(day));
    }
    out.Append(" bold=");
    AppendQuoted(out, days);
    return out;
}
