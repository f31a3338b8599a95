#pragma once
// NCalendar: a month calendar. The chosen day goes to the server as
// "NCalendar.SetDate"; when the days shown change, "NCalendar.SetDayState"
// asks for the bold days of those months, which come back as one mask per
// month ("SetDayState").

#include "ui/items/NEntry.h"
#include "ui/platform/ViewControls.h"

#include <cstdint>
#include <vector>

class NXmlNode;

class NCalendar : public NEntry, public CalendarEvents {
public:
    static constexpr size_t kMostMonths = 12;

    NCalendar(const ItemParams& params, int32_t width, int32_t height, int32_t date, const NString& status);

    int32_t ItemType() const override { return 19; }
    const char* ClassName() const override { return "NCalendar"; }
    bool Describe(AccessibleItem& item) const override { return DescribeAs(item, AccessibleRole::Calendar); }
    NString State() const override;
    void Create() override;
    void Measure(LayoutContext& ctx) override;
    void Placed(LayoutContext& ctx) override { PlaceControl(control, ctx); }

    // "SendDate": the selection, when it changed since last reported.
    void SendDate();
    // "SetDayState": iMonths and the masks oState0, oState1, ...
    void SetDayState(NXmlNode* command);
    // "DisplayDayState": the range goes to the server again.
    void DisplayDayState();
    // The selected day as a day number (0: none).
    int32_t SelectedDate() const;

    // CalendarEvents
    void OnCalendarSelect() override;
    void OnCalendarChanged() override;
    void OnCalendarSpace() override;
    void OnCalendarMouseUp() override;

    int32_t lastDate = 0;         // the date last reported
    int32_t initialDate = 0;      // lDate
    int32_t reportedMonths = 0;   // the range last reported
    int32_t reportedFirst = 0;
    int32_t reportedLast = 0;
    std::vector<uint32_t> dayStates; // one mask per month: bit n - 1 = day n bold

private:
    CalendarControl* Calendar() const { return static_cast<CalendarControl*>(control); }
    void Report(bool selected);
    // Sends "NCalendar.SetDayState" when the days shown differ from those reported.
    void CheckRange();
};
