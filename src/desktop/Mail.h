#pragma once
// E-mail and calendar appointments through the desktop's own programs.
//
// A message goes to the desktop's mail program through xdg-email, which
// shows it to the user in its compose window with the attachments attached;
// the user sends it from there. An appointment becomes an iCalendar file
// that the desktop's calendar program (the one registered for text/calendar)
// opens for the user to keep.

#include "base/NString.h"

#include <cstdint>
#include <vector>

struct MailAttachment {
    NString name; // the name the attachment is shown under
    NString data;
};

// Hands the message to the mail program. Every recipient in to (separated
// by "," or ";") is an address of its own. Returns the error text, empty
// when the compose window was shown: "Load Library Failed" when no mail
// program can be started, "Send Failed" when it refuses the message.
NString SendMail(const NString& to, const NString& subject, const NString& message,
                 const std::vector<MailAttachment>& attachments);

// How long a mail program is given to take the message (0.1 ms units). One
// still busy then shows its compose window and counts as done.
constexpr int32_t kMailWait = 5 * 10000;

// The calendar client kinds; only the one kind is supported.
constexpr int32_t kCalendarClient = 1;

// The appointment at date (a day number) and time (hhmm: 1430 is 14:30), as
// an iCalendar document. Empty when the date is not a date.
NString AppointmentCalendar(int32_t date, int32_t time, const NString& subject, const NString& body);

// Places the appointment with the calendar program; the error text, empty
// on success ("Failed to locate Outlook" when the desktop has no calendar
// program, "Appointment client is not supported" for another client).
NString SendAppointment(int32_t date, int32_t time, int32_t client, const NString& subject, const NString& body);
// Whether appointments can be placed: the error text as above, empty when so.
NString AppointmentSupport(int32_t client);

// Registers "NEmail_Send", "NAppointment_Send" and "NAppointment_Supports"
// with the dispatcher and mails the print window's documents (once).
void InstallMailServices();
