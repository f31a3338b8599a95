/*
 * Sends mail through xdg-email and appointments as calendar files opened by the desktop, and
 * registers the server's "static" mail and appointment services plus the print mailer. SendMail
 * converts server text to UTF-8 arguments, writes attachments to temporary files and maps the
 * run's outcome to the server's error texts, an empty text meaning success. SendAppointment checks
 * AppointmentSupport first, then builds the calendar with AppointmentCalendar, writes it to a
 * temporary file and hands it to OpenAndWait. Service handlers answer with bSuccess, and
 * appointment ones add sError.
 */
#include "desktop/Mail.h"

#include "base/CodePage.h"
#include "base/Dates.h"
#include "base/Format.h"
#include "desktop/DesktopPrograms.h"
#include "session/Dispatch.h"
#include "session/Events.h"
#include "ui/windows/NPrintWin.h"
#include "xml/NXmlNode.h"

#include <ctime>
#include <unistd.h>

namespace {

// Longer arguments than this cannot be handed to a program; xdg-email makes
// the whole message one argument of the mail program, encoded at up to
// three times its length.
constexpr int kLongestArgument = 32 * 1024;

// Server lines (CR, or CR LF) as the desktop's programs write them.
NString UnixLines(const NString& text) {
    // CR LF is replaced before lone CR, so "a\r\nb" gets one line break, not two.
    NString lines = ServerTextToUtf8(text);
    lines.Replace("\r\n", "\n");
    lines.ReplaceChar('\r', '\n');
    return lines;
}

std::vector<NString> Recipients(const NString& to) {
    std::vector<NString> addresses;
    const NString text = ServerTextToUtf8(to);
    NString current;
    // Running one past the end with a made-up ',' flushes the last address without a separate
    // step; "x; ;y" gives two addresses.
    for (int i = 0; i <= text.Length(); ++i) {
        const char c = i < text.Length() ? text[i] : ',';
        if (c != ',' && c != ';') {
            current.Append(c);
            continue;
        }
        current.TrimLeft();
        current.TrimRight();
        if (!current.IsEmpty()) addresses.push_back(current);
        current.Clear();
    }
    return addresses;
}

NString CalendarText(const NString& text) {
    NString out;
    const NString lines = UnixLines(text);
    for (int i = 0; i < lines.Length(); ++i) {
        const char c = lines[i];
        // Backslash, semicolon and comma get a backslash as calendar text needs; line breaks
        // become the two characters "\\n" and other control bytes are dropped.
        if (c == '\\' || c == ';' || c == ',') out.Append('\\');
        if (c == '\n') out.Append("\\n");
        else if ((static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) || c == '\t') out.Append(c); // no other controls
    }
    return out;
}

// One content line, folded after 75 bytes without splitting a character.
void AddLine(NString& calendar, const NString& line) {
    int width = 0;
    for (int i = 0; i < line.Length(); ++i) {
        const bool continuation = (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80;
        // A break comes only before a byte that starts a character, once 74 bytes are written, so
        // multibyte characters stay whole; the continuation's leading space counts as its first
        // byte.
        if (width >= 74 && !continuation) {
            calendar.Append("\r\n ");
            width = 1;
        }
        calendar.Append(line[i]);
        ++width;
    }
    calendar.Append("\r\n");
}

NString CalendarTime(int64_t seconds) {
    const TimestampParts p = SplitTimestamp({seconds, 0});
    // Written without a zone suffix, with seconds always 00.
    return Format("%(0)4l%(0)2l%(0)2lT%(0)2l%(0)2l00", p.year, p.month, p.day, p.hour, p.minute);
}

// The desktop has a program for calendar files.
bool HasCalendarProgram() {
    // Waits up to 5 seconds (50000 units); any output that is not blank counts as a handler.
    NString handler = ProgramOutput({"xdg-mime", "query", "default", "text/calendar"}, 5 * 10000);
    handler.TrimRight();
    handler.TrimRightWhite();
    return !handler.IsBlank();
}

void EmailSend(NXmlNode* command) {
    std::vector<MailAttachment> attachments;
    for (NXmlNode* child = command->FirstChild(); child; child = child->NextSibling())
        if (child->Name() == "Attachment") attachments.push_back({child->ChildText("sName"), child->ChildText("sData")});
    const NString error =
        SendMail(Param(command, "sTo"), Param(command, "sSubject"), Param(command, "sMessage"), attachments);
    AddBool(Queue("static.NEmail_Send"), "bSuccess", error.IsEmpty());
}

void AnswerAppointment(const char* event, const NString& error) {
    NXmlNode* answer = Queue(event);
    AddBool(answer, "bSuccess", error.IsEmpty());
    AddText(answer, "sError", error);
}

void AppointmentSend(NXmlNode* command) {
    AnswerAppointment("static.NAppointment_Send",
                      SendAppointment(ParamInt(command, "lDate"), ParamInt(command, "lTime"),
                                      ParamInt(command, "lClient"), Param(command, "sSubject"),
                                      Param(command, "sBody")));
}

void AppointmentSupports(NXmlNode* command) {
    AnswerAppointment("static.NAppointment_Supports", AppointmentSupport(ParamInt(command, "lClient")));
}

// A printed document goes out as a single attachment named name holding pdf.
NString MailPrint(const NString& name, const NString& pdf, const NString& to, const NString& subject,
                  const NString& message) {
    return SendMail(to, subject, message, {{name, pdf}});
}

} // namespace

NString SendMail(const NString& to, const NString& subject, const NString& message,
                 const std::vector<MailAttachment>& attachments) {
    CurrentDirectoryGuard guard;
    std::vector<NString> argv{"xdg-email", "--utf8"};
    for (const NString& address : Recipients(to)) {
        argv.push_back("--to");
        argv.push_back(address);
    }
    const NString subjectText = UnixLines(subject);
    if (!subjectText.IsEmpty()) {
        argv.push_back("--subject");
        argv.push_back(subjectText);
    }
    const NString body = UnixLines(message);
    if (!body.IsEmpty()) {
        argv.push_back("--body");
        argv.push_back(body);
    }
    // Checked before attachments are written, so an over-long subject or body leaves no temporary
    // files.
    for (const NString& a : argv)
        if (a.Length() > kLongestArgument) return "Send Failed";
    for (const MailAttachment& attachment : attachments) {
        const NString path = WriteTemporaryDocument(attachment.name, attachment.data, false);
        if (path.IsEmpty()) return "Send Failed";
        argv.push_back("--attach");
        argv.push_back(path);
    }
    const ProgramRun run = RunProgram(argv, kMailWait);
    // xdg-email ends with 3 when the desktop has no way to send mail.
    if (!run.started || (run.finished && run.exitCode == 3)) return "Load Library Failed";
    // A mail program still running after kMailWait counts as success.
    if (run.finished && run.exitCode != 0) return "Send Failed";
    return NString();
}

NString AppointmentCalendar(int32_t date, int32_t time, const NString& subject, const NString& body) {
    // Month 0 marks a date SplitDate cannot place.
    if (SplitDate(date).month == 0) return NString();
    // date counts days and time is hours*100+minutes: time 1430 adds 14*3600 + 30*60 = 52200
    // seconds.
    const int64_t start = int64_t{date} * 86400 + int64_t{time / 100} * 3600 + int64_t{time % 100} * 60;
    if (start < 0 || SplitTimestamp({start, 0}).month == 0) return NString();
    // The serial grows with each calendar built in the process, so UIDs differ even within one
    // second.
    static int serial = 0;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    NString calendar;
    AddLine(calendar, "BEGIN:VCALENDAR");
    AddLine(calendar, "VERSION:2.0");
    AddLine(calendar, "PRODID:-//ZIL//zilclient//EN");
    AddLine(calendar, "METHOD:PUBLISH");
    AddLine(calendar, "BEGIN:VEVENT");
    AddLine(calendar, Format("UID:%l-%l-%l@zilclient", static_cast<int32_t>(now), static_cast<int32_t>(getpid()),
                             ++serial));
    // The stamp is in UTC and marked Z, unlike DTSTART and DTEND.
    AddLine(calendar, Format("DTSTAMP:%(0)4l%(0)2l%(0)2lT%(0)2l%(0)2l%(0)2lZ", utc.tm_year + 1900, utc.tm_mon + 1,
                             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec));
    AddLine(calendar, "DTSTART:" + CalendarTime(start));
    // End equals start, so the event has no length.
    AddLine(calendar, "DTEND:" + CalendarTime(start));
    AddLine(calendar, "SUMMARY:" + CalendarText(subject));
    AddLine(calendar, "DESCRIPTION:" + CalendarText(body));
    AddLine(calendar, "END:VEVENT");
    AddLine(calendar, "END:VCALENDAR");
    return calendar;
}

NString AppointmentSupport(int32_t client) {
    // Only kCalendarClient is accepted.
    if (client != kCalendarClient) return "Appointment client is not supported";
    if (!HasCalendarProgram()) return "Failed to locate Outlook";
    return NString();
}

NString SendAppointment(int32_t date, int32_t time, int32_t client, const NString& subject, const NString& body) {
    const NString support = AppointmentSupport(client);
    if (!support.IsEmpty()) return support;
    const NString calendar = AppointmentCalendar(date, time, subject, body);
    if (calendar.IsEmpty()) return "Failed to set Outlook appointment time";
    const NString path = WriteTemporaryDocument("Appointment.ics", calendar, false);
    if (path.IsEmpty()) return "Failed to create Outlook appointment";
    CurrentDirectoryGuard guard;
    // OpenAndWait also accepts an opener still busy after its wait.
    if (!OpenAndWait(path)) return "Failed to save Outlook appointment";
    return NString();
}

void InstallMailServices() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    SetStaticHandler("NEmail_Send", EmailSend);
    SetStaticHandler("NAppointment_Send", AppointmentSend);
    SetStaticHandler("NAppointment_Supports", AppointmentSupports);
    // Printed documents sent by mail go through MailPrint.
    SetPrintMailer(MailPrint);
}
