// The desktop services against the real desktop tools: xdg-open, xdg-email
// and xdg-mime run in a test home whose mimeapps.list hands every document,
// address and calendar file to a recording program, and the dialogs run on
// Qt's offscreen platform, answered by a driver.

#include "ui/UiTestSupport.h"

#include "base/Dates.h"
#include "desktop/DesktopPrograms.h"
#include "desktop/DocumentServices.h"
#include "desktop/Mail.h"
#include "io/NFile.h"
#include "ui/platform/Dialogs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <thread>

namespace {

// One scratch directory for the whole suite holds the fake desktop home, the recording program,
// its log and its exit file.
ScratchDirectory home;

void WriteFile(const std::string& path, const std::string& text) {
    // The stream is opened in binary and truncates the file, so text is written byte for byte and
    // replaces any earlier content.
    std::ofstream(path, std::ios::binary) << text;
}

// The handler registered for every type: what the desktop's programs
// would get. Each call appends its arguments, one a line, then "---".
void MakeDesktop() {
    // record.sh appends each argument on a line followed by "---". When an exit file exists, it
    // exits with that file's number, which lets a test make the program fail.
    for (const char* dir : {"home", "config", "data", "data/applications", "run"}) mkdir((home / dir).c_str(), 0700);
    WriteFile(home / "record.sh", "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo ---; } >> '" +
                                      (home / "log") + "'\n[ -f '" + (home / "exit") + "' ] && exit $(cat '" +
                                      (home / "exit") + "')\nexit 0\n");
    chmod((home / "record.sh").c_str(), 0755);
    // The %u field makes the desktop tools pass the file or URL as a single argument to record.sh.
    WriteFile(home / "data/applications/recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (home / "record.sh") + " %u\n");
    // The XDG variables point the desktop tools at the test home, so they read
    // config/mimeapps.list and data/applications. XDG_DATA_DIRS still names /usr/share so the
    // system's type database is found.
    setenv("HOME", (home / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    setenv("DISPLAY", ":99", 1); // the generic opener only hands over with a display
    // These variables are cleared so that no desktop-specific path or preferred browser or mailer
    // bypasses the recorder. ZIL_DIFF is cleared so the comparison program is chosen by search
    // unless a test sets it.
    for (const char* v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                          "BROWSER", "MAILER", "ZIL_DIFF"})
        unsetenv(v);
}

// The types the recorder is the desktop's program for.
void Handle(const std::vector<std::string>& types) {
    // The list is rewritten each time, so types missing from types have no program at all, which
    // the failure cases rely on.
    std::string list = "[Default Applications]\n";
    for (const std::string& t : types) list += t + "=recorder.desktop\n";
    WriteFile(home / "config/mimeapps.list", list);
}

const std::vector<std::string> kAllTypes = {"text/plain", "text/calendar", "application/pdf", "x-scheme-handler/mailto",
                                            "x-scheme-handler/https"};

// A DialogAnswer holds acceptance, a chosen path and a colour, as the colour test's {true, {},
// Rgb(...)} shows.
DialogAnswer Choose(const std::string& path) { return {true, N(path), 0}; }
const DialogAnswer kYes{true, {}, 0};
const DialogAnswer kNo{false, {}, 0};

// The recorded calls, once count of them are there (at most 10 s).
std::vector<std::vector<std::string>> Calls(size_t count) {
    std::vector<std::vector<std::string>> calls;
    // The recorder runs apart from the test, so the log is polled every 10 ms up to 1000 times. If
    // the count is never reached, whatever calls were found are returned.
    for (int i = 0; i < 1000; ++i) {
        calls.assign(1, {});
        // Parsing begins with one open call. Each "---" closes it and opens the next, and the
        // final pop drops the last open call, so only finished calls are counted.
        std::istringstream in(ReadFileText(home / "log"));
        for (std::string line; std::getline(in, line);) {
            if (line == "---") calls.emplace_back();
            else calls.back().push_back(line);
        }
        calls.pop_back();
        if (calls.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return calls;
}

class DesktopTest : public ::testing::Test {
protected:
    // The desktop environment is built before the UI starts, so everything started later sees the
    // test home.
    static void SetUpTestSuite() {
        MakeDesktop();
        StartUi();
        InstallDocumentServices();
        InstallMailServices();
    }
    void SetUp() override {
        NewApp();
        // Each test starts with every type handled, no log and no exit file, so recordings and
        // exit codes do not carry over from an earlier test.
        Handle(kAllTypes);
        unlink((home / "log").c_str());
        unlink((home / "exit").c_str());
    }
    void TearDown() override {
        // Clearing the driver makes the next test's dialogs answer cancelled unless it drives them
        // itself.
        SetDialogDriver({});
        EndApp();
    }
    // A parameter of the last event with that name ("" when none).
    static std::string Value(const char* event, const char* param) {
        NXmlNode* found = nullptr;
        // Later matches overwrite found, so the last outgoing event of that name wins. A missing
        // event or parameter gives "".
        for (NXmlNode* n = session.outgoing->Root()->FirstChild(); n; n = n->NextSibling())
            if (n->Name() == event) found = n;
        return found && found->Child(param) ? S(found->ChildText(param)) : "";
    }
    static int Events(const char* event) {
        int count = 0;
        for (NXmlNode* n = session.outgoing->Root()->FirstChild(); n; n = n->NextSibling()) count += n->Name() == event;
        return count;
    }
    // Dialogs answered in turn from answers; what they showed lands in shown.
    void Drive(std::deque<DialogAnswer> answers) {
        // The lambda owns its copy of answers and is mutable so it can pop them in turn. Every
        // dialog is recorded in shown, and once the answers run out each further dialog gets a
        // default DialogAnswer.
        SetDialogDriver([this, answers](const ShownDialog& dialog) mutable {
            shown.push_back(dialog);
            if (answers.empty()) return DialogAnswer{};
            DialogAnswer next = answers.front();
            answers.pop_front();
            return next;
        });
    }
    std::vector<ShownDialog> shown;
};

TEST_F(DesktopTest, SavingWithoutADialogWritesTheDataOrOnlyNamesTheFile) {
    ScratchDirectory dir;
    struct Case {
        const char* flags;
        std::string name;
        bool success;
        bool written;
    } cases[] = {
        {"4", dir / "direct.csv", true, true},
        {"6", dir / "named.csv", true, false},
        {"4", dir / "missing/x.csv", false, false}, // a file that cannot be written is no success
    };
    for (const Case& c : cases) {
        NewApp();
        Commands(Cmd("static.NSaveAs_Save", "", {{"lFlags", c.flags}, {"sData", "a;b\r\n1;\xE9"}, {"sName", c.name + "  "}}));
        EXPECT_EQ(Value("static.NSaveAs_Save", "bSuccess"), c.success ? "1" : "0") << c.name;
        EXPECT_EQ(Value("static.NSaveAs_Save", "sSaveName"), c.success ? c.name : "") << c.name;
        EXPECT_EQ(access(c.name.c_str(), F_OK) == 0, c.written) << c.name;
        if (c.written) {
            // The data, including the byte 0xE9, reaches the file unchanged.
            EXPECT_EQ(ReadFileText(c.name), "a;b\r\n1;\xE9");
        }
    }
    EXPECT_TRUE(shown.empty());
}

TEST_F(DesktopTest, TheSaveDialogAsksBeforeReplacingUnlessOnlyANameIsChosen) {
    ScratchDirectory dir;
    const std::string existing = dir / "old.csv";
    WriteFile(existing, "old");
    // The filter description " CSV files " is trimmed and shown with its pattern, the dialog's
    // default suffix comes from the pattern, and its file name is sName.
    const std::string save = Cmd("static.NSaveAs_Save", "", {{"lFlags", "0"}, {"sData", "new"}, {"sName", "export.csv"},
                                                               {"sFilterDesc", " CSV files "}, {"sFilterPattern", "*.csv"}});
    // Declining the question leaves the dialog open; cancelling it then answers "Save Failed".
    Drive({Choose(existing), kNo, kNo});
    Commands(save);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].kind, DialogKind::SaveFile);
    EXPECT_EQ(S(shown[0].fileName), "export.csv");
    EXPECT_EQ(S(shown[0].defaultSuffix), "csv");
    ASSERT_EQ(shown[0].filters.size(), 1u);
    EXPECT_EQ(S(shown[0].filters[0]), "CSV files (*.csv)");
    EXPECT_EQ(shown[1].kind, DialogKind::Question);
    EXPECT_EQ(shown[2].kind, DialogKind::SaveFile);
    EXPECT_EQ(Value("static.NSaveAs_Save", "bSuccess"), "0");
    EXPECT_EQ(Value("static.NSaveAs_Save", "sSaveName"), "");
    EXPECT_EQ(ReadFileText(existing), "old");

    // Agreeing replaces the file.
    shown.clear();
    Drive({Choose(existing), kYes});
    Commands(save);
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(Value("static.NSaveAs_Save", "bSuccess"), "1");
    EXPECT_EQ(Value("static.NSaveAs_Save", "sSaveName"), existing);
    EXPECT_EQ(ReadFileText(existing), "new");

    // A file that must exist: a missing one is refused, an existing one replaced once agreed.
    shown.clear();
    WriteFile(existing, "old");
    // With flags 1 the chosen file must exist. Missing.csv brings a "not found" question, and
    // answering yes returns to the save dialog. The existing file then asks to replace, so four
    // dialogs are shown and no missing.csv is created.
    Drive({Choose(dir / "missing.csv"), kYes, Choose(existing), kYes});
    Commands(Cmd("static.NSaveAs_Save", "", {{"lFlags", "1"}, {"sData", "new"}, {"sName", "export.csv"}}));
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1].kind, DialogKind::Question);
    EXPECT_NE(S(shown[1].text).find("not found"), std::string::npos);
    EXPECT_NE(S(shown[3].text).find("replace"), std::string::npos);
    EXPECT_EQ(Value("static.NSaveAs_Save", "sSaveName"), existing);
    EXPECT_EQ(ReadFileText(existing), "new");
    EXPECT_NE(access((dir / "missing.csv").c_str(), F_OK), 0);

    // Only choosing a name: no question, nothing written.
    shown.clear();
    WriteFile(existing, "old");
    // Flags 2 only choose a name, so an existing file brings no question and keeps "old".
    Drive({Choose(existing)});
    Commands(Cmd("static.NSaveAs_Save", "", {{"lFlags", "2"}, {"sData", "new"}, {"sName", "export.csv"}}));
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(Value("static.NSaveAs_Save", "sSaveName"), existing);
    EXPECT_EQ(ReadFileText(existing), "old");
}

TEST_F(DesktopTest, UploadOffersThePairedFiltersAndSendsTheFileByteForByte) {
    ScratchDirectory dir;
    const std::string file = dir / "data.bin";
    const std::string bytes("\x00\x01\xFF\xFE\r\n\x80z", 8);
    WriteFile(file, bytes);
    const std::string cwd = S(CurrentDirectory());
    Drive({Choose(file)});
    // Descriptions and patterns are paired by '|'. The blank third description drops its pair, and
    // ';' between patterns is shown as a space.
    Commands(Cmd("static.NUpload_Open", "",
                 {{"lFlags", "0"}, {"sFilterDesc", "Text files|All files| "}, {"sFilterPattern", "*.txt;*.csv|*|*.x"}}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, DialogKind::OpenFile);
    ASSERT_EQ(shown[0].filters.size(), 2u);
    EXPECT_EQ(S(shown[0].filters[0]), "Text files (*.txt *.csv)");
    EXPECT_EQ(S(shown[0].filters[1]), "All files (*)");
    EXPECT_EQ(Value("static.NUpload_Open", "bSuccess"), "1");
    EXPECT_EQ(Value("static.NUpload_Open", "sName"), file);
    // The file's bytes, including NUL, 0xFF and CR LF, come back unchanged in sData, and the
    // working directory is left as it was.
    EXPECT_EQ(Value("static.NUpload_Open", "sData"), bytes);
    EXPECT_EQ(S(CurrentDirectory()), cwd);

    NewApp();
    // A declined open dialog reports failure with empty sData.
    Drive({kNo});
    Commands(Cmd("static.NUpload_Open", "", {{"sFilterDesc", "All"}, {"sFilterPattern", "*"}}));
    EXPECT_EQ(Value("static.NUpload_Open", "bSuccess"), "0");
    EXPECT_EQ(Value("static.NUpload_Open", "sData"), "");
}

TEST_F(DesktopTest, WithoutADriverOrScreenEveryDialogAnswersCancelled) {
    // No driver is set here, so both dialogs answer cancelled and the colour is echoed back
    // unchanged, 300 included.
    Commands(Cmd("static.NSaveAs_Save", "", {{"lFlags", "0"}, {"sData", "x"}, {"sName", "a.txt"}}) +
             Cmd("static.NChooseColor", "", {{"iRed", "300"}, {"iGreen", "1"}, {"iBlue", "2"}}));
    EXPECT_EQ(Value("static.NSaveAs_Save", "bSuccess"), "0");
    EXPECT_EQ(Value("static.NChooseColor", "bSuccess"), "0");
    EXPECT_EQ(Value("static.NChooseColor", "iRed"), "300");
}

TEST_F(DesktopTest, TheColourDialogStartsAtTheLowBytesAndKeepsItsCustomColours) {
    Drive({{true, {}, Rgb(10, 20, 30)}});
    // iRed 300 starts the dialog at 44, its low byte (300 - 256). The custom colours all start
    // black, and the chosen colour comes back split into iRed, iGreen and iBlue.
    Commands(Cmd("static.NChooseColor", "", {{"opNWin", "NULL"}, {"iRed", "300"}, {"iGreen", "2"}, {"iBlue", "3"}}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, DialogKind::Colour);
    EXPECT_EQ(shown[0].colour, Rgb(44, 2, 3));
    for (NColour c : shown[0].custom) EXPECT_EQ(c, Rgb(0, 0, 0));
    EXPECT_EQ(Value("static.NChooseColor", "bSuccess"), "1");
    EXPECT_EQ(Value("static.NChooseColor", "iRed"), "10");
    EXPECT_EQ(Value("static.NChooseColor", "iGreen"), "20");
    EXPECT_EQ(Value("static.NChooseColor", "iBlue"), "30");
}

TEST_F(DesktopTest, DocumentsAreWrittenToNewTemporaryFilesAndOpened) {
    // Both documents end up named note.txt, since the first one's Windows directory is stripped,
    // so the second is written as note_1.txt. The recorder's calls may arrive in either order, so
    // the paths are sorted before checking, and NOpenDocument posts no reply event.
    Commands(Cmd("static.NOpenDocument", "", {{"sData", "first"}, {"sName", "C:\\docs\\note.txt"}}) +
             Cmd("static.NOpenDocument", "", {{"sData", "second"}, {"sName", "note.txt"}}));
    auto calls = Calls(2);
    ASSERT_EQ(calls.size(), 2u);
    std::vector<std::string> opened = {calls[0].at(0), calls[1].at(0)};
    std::sort(opened.begin(), opened.end());
    EXPECT_NE(opened[0], opened[1]);
    EXPECT_EQ(opened[0].substr(opened[0].rfind('/')), "/note.txt");
    EXPECT_EQ(opened[1].substr(opened[1].rfind('/')), "/note_1.txt");
    EXPECT_EQ(ReadFileText(opened[0]) + ReadFileText(opened[1]), "firstsecond");
    EXPECT_EQ(QueuedEvents().size(), 0u);

    // Answered: the opener's verdict, the document's path either way.
    struct Case {
        std::vector<std::string> handled;
        const char* exit;
        const char* success;
    } cases[] = {{kAllTypes, nullptr, "1"}, {kAllTypes, "1", "0"}, {{"text/plain"}, nullptr, "0"}};
    for (const Case& c : cases) {
        NewApp();
        Handle(c.handled);
        if (c.exit) WriteFile(home / "exit", c.exit);
        else unlink((home / "exit").c_str());
        Commands(Cmd("static.NOpenDocumentReturnSuccess", "", {{"sData", "%PDF-1.4\n"}, {"sName", "bill.pdf"}}));
        EXPECT_EQ(Value("static.NOpenDocument_Open", "bSuccess"), c.success) << c.handled.size() << c.exit;
        const std::string path = Value("static.NOpenDocument_Open", "sName");
        EXPECT_EQ(ReadFileText(path), "%PDF-1.4\n");
    }
    unlink((home / "exit").c_str());
    Handle(kAllTypes);
    // The log is removed so Calls(1) below sees only the edit's call.
    unlink((home / "log").c_str());
    Commands(Cmd("static.NEditDocument", "", {{"sData", "edit me"}, {"sName", "letter.txt"}}));
    EXPECT_EQ(Value("static.NEditDocument_Open", "bSuccess"), "1");
    calls = Calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].at(0), Value("static.NEditDocument_Open", "sName"));
    EXPECT_EQ(ReadFileText(calls[0].at(0)), "edit me");
}

TEST_F(DesktopTest, GetDocumentReadsTheFileAndOnlyAReadFileIsASuccess) {
    ScratchDirectory dir;
    WriteFile(dir / "some.txt", std::string("a\0b", 3));
    WriteFile(dir / "empty.txt", "");
    struct Case {
        std::string name;
        const char* success;
        std::string data;
    } cases[] = {{dir / "some.txt", "1", std::string("a\0b", 3)}, {dir / "empty.txt", "1", ""},
                 {dir / "none.txt", "0", ""}, {dir.Path(), "0", ""}, {"/dev/zero", "0", ""}};
    for (const Case& c : cases) {
        NewApp();
        Commands(Cmd("static.NGetDocument", "", {{"sName", c.name}}));
        EXPECT_EQ(Value("static.NGetDocument_Open", "bSuccess"), c.success) << c.name;
        EXPECT_EQ(Value("static.NGetDocument_Open", "sData"), c.data) << c.name;
    }
}

TEST_F(DesktopTest, DiffStartsTheComparisonProgramWithSourceThenCompare) {
    // ZIL_DIFF points the comparison at the recorder, which gets the source file and then the
    // compare file, each holding its text.
    setenv("ZIL_DIFF", (home / "record.sh").c_str(), 1);
    Commands(Cmd("static.NDiff", "", {{"sSource", "old text"}, {"sCompare", "new text"}, {"sDiff", "WinMerge.exe"}}));
    unsetenv("ZIL_DIFF");
    const auto calls = Calls(1);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 2u);
    EXPECT_NE(calls[0][0].find("/DiffSource"), std::string::npos);
    EXPECT_NE(calls[0][1].find("/DiffCompare"), std::string::npos);
    EXPECT_EQ(ReadFileText(calls[0][0]), "old text");
    EXPECT_EQ(ReadFileText(calls[0][1]), "new text");
    EXPECT_EQ(QueuedEvents().size(), 0u);
    // The server's choice when this machine has it; a Windows program it has not.
    EXPECT_EQ(S(ComparisonProgram("sh")), S(FindProgram("sh")));
    EXPECT_EQ(S(ComparisonProgram("C:\\Program Files\\WinMerge\\WinMergeU.exe")),
              S(FindProgram("meld").IsEmpty() ? FindProgram("kdiff3").IsEmpty() ? FindProgram("kompare")
                                                                                  : FindProgram("kdiff3")
                                              : FindProgram("meld")));
}

TEST_F(DesktopTest, AWebSiteOpensInTheDesktopsBrowser) {
    // The URL reaches the recorder unchanged as its only argument.
    Commands(Cmd("static.NWebSite", "", {{"sSite", "https://example.com/a?b=c"}}));
    const auto calls = Calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::vector<std::string>{"https://example.com/a?b=c"});
}

TEST_F(DesktopTest, MailGoesToTheMailProgramWithEachRecipientAndTheAttachments) {
    // Attachments come as child elements of their own.
    Commands("<static.NEmail_Send><sTo>ann@example.com, bob@example.com;</sTo><sSubject>Offer 7</sSubject>"
             "<sMessage>Dear Ann,\rsee attached.</sMessage>"
             "<Attachment><sName>offer.pdf</sName><sData>%PDF-1.4</sData></Attachment>"
             "<Attachment><sName>terms.txt</sName><sData>Terms</sData></Attachment></static.NEmail_Send>");
    EXPECT_EQ(Value("static.NEmail_Send", "bSuccess"), "1");
    const auto calls = Calls(1);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 1u);
    const std::string url = calls[0][0];
    // Recipients are split on commas and semicolons, with the trailing ';' adding none, and each
    // becomes a to= field. The subject and body are percent-encoded, with the body's CR sent as
    // %0D%0A. Each attachment becomes an attach= path.
    EXPECT_EQ(url.rfind("mailto:?to=ann@example.com&to=bob@example.com&subject=Offer%207&body=Dear%20Ann%2C%0D%0Asee"
                        "%20attached.&attach=",
                        0),
              0u)
        << url;
    const size_t first = url.find("&attach=") + 8, second = url.find("&attach=", first);
    ASSERT_NE(second, std::string::npos) << url;
    // Each attachment is written to a file under its own name, and the URL's attach= values are
    // those files' paths.
    const std::string offer = url.substr(first, second - first), terms = url.substr(second + 8);
    EXPECT_EQ(offer.substr(offer.rfind('/')), "/offer.pdf");
    EXPECT_EQ(ReadFileText(offer), "%PDF-1.4");
    EXPECT_EQ(ReadFileText(terms), "Terms");

    // No mail program at all, and one that refuses the message.
    struct Case {
        std::vector<std::string> handled;
        const char* exit;
        const char* error;
    } cases[] = {{{"text/plain"}, nullptr, "Load Library Failed"}, {kAllTypes, "1", "Send Failed"}};
    for (const Case& c : cases) {
        Handle(c.handled);
        if (c.exit) WriteFile(home / "exit", c.exit);
        EXPECT_EQ(S(SendMail("ann@example.com", "s", "m", {})), c.error);
        NewApp();
        Commands(Cmd("static.NEmail_Send", "", {{"sTo", "ann@example.com"}}));
        EXPECT_EQ(Value("static.NEmail_Send", "bSuccess"), "0");
    }
}

TEST_F(DesktopTest, ThePrintWindowMailsItsDocument) {
    // The print window is printed to PDF and then mailed. The attachment is a file named
    // invoice.pdf that starts with "%PDF-", and the window is not closed.
    Commands(Cmd("NPrintWin.new", "400.1", {{"sDevice", "PDF"}}) + Cmd("NVBox.new", "401.1", {{"opNWin", "400.1"}}) +
             Cmd("NText.new", "402.1", {{"opNItem", "401.1"}, {"sText", "Invoice"}}) + Cmd("NPrintWin.Open", "400.1") +
             Cmd("NPrintWin.Print", "400.1") +
             Cmd("NPrintWin.Email", "400.1",
                 {{"sName", "invoice.pdf"}, {"sTo", "ann@example.com"}, {"sSubject", "Invoice"}, {"sMessage", ""}}));
    EXPECT_EQ(Value("NPrintWin.Email", "bSuccess"), "1");
    const auto calls = Calls(1);
    ASSERT_EQ(calls.size(), 1u);
    const std::string url = calls[0].at(0);
    const std::string pdf = url.substr(url.find("&attach=") + 8);
    EXPECT_EQ(pdf.substr(pdf.rfind('/')), "/invoice.pdf");
    EXPECT_EQ(ReadFileText(pdf).rfind("%PDF-", 0), 0u);
    EXPECT_EQ(Events("NPrintWin.Close"), 0);
}

TEST_F(DesktopTest, AnAppointmentIsACalendarFileForTheCalendarProgram) {
    const int32_t christmasEve = DayNumber(2026, 12, 24);
    const std::string calendar =
        S(AppointmentCalendar(christmasEve, 1430, "Review; Q4, \xE9t\xE9\x01", N("Line one\rLine two " + std::string(80, 'x'))));
    // Time 1430 is written as 143000 on the day number's date, and the end is the same moment as
    // the start.
    EXPECT_NE(calendar.find("\r\nDTSTART:20261224T143000\r\n"), std::string::npos) << calendar;
    EXPECT_NE(calendar.find("\r\nDTEND:20261224T143000\r\n"), std::string::npos);
    // In the summary ';' and ',' are escaped with a backslash, 0xE9 is written as its UTF-8 bytes,
    // and the control byte 0x01 is dropped.
    EXPECT_NE(calendar.find("\r\nSUMMARY:Review\\; Q4\\, \xC3\xA9t\xC3\xA9\r\n"), std::string::npos) << calendar;
    EXPECT_NE(calendar.find("\r\nDESCRIPTION:Line one\\nLine two xxx"), std::string::npos);
    std::istringstream lines(calendar);
    // getline splits only at LF, so each folded line is at most 75 bytes plus its CR.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 76u) << line; // 75 + CR
    // Time 2400 rolls over to midnight of the next day, and a negative day number yields no
    // calendar at all.
    EXPECT_NE(S(AppointmentCalendar(christmasEve, 2400, "", "")).find("DTSTART:20261225T000000"), std::string::npos);
    EXPECT_EQ(S(AppointmentCalendar(-5, 1430, "", "")), "");

    const std::string date = std::to_string(christmasEve);
    Commands(Cmd("static.NAppointment_Send", "",
                 {{"lDate", date}, {"lTime", "1430"}, {"lClient", "1"}, {"sSubject", "Review"}, {"sBody", "Q4"}}));
    EXPECT_EQ(Value("static.NAppointment_Send", "bSuccess"), "1");
    EXPECT_EQ(Value("static.NAppointment_Send", "sError"), "");
    const auto calls = Calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(ReadFileText(calls[0].at(0)).find("SUMMARY:Review\r\n"), std::string::npos);

    struct Case {
        std::vector<std::string> handled;
        const char* client;
        const char* error;
    } cases[] = {{kAllTypes, "1", ""},
                 {kAllTypes, "2", "Appointment client is not supported"},
                 {{"text/plain"}, "1", "Failed to locate Outlook"}};
    for (const Case& c : cases) {
        NewApp();
        Handle(c.handled);
        Commands(Cmd("static.NAppointment_Supports", "", {{"lClient", c.client}}) +
                 Cmd("static.NAppointment_Send", "", {{"lDate", date}, {"lTime", "900"}, {"lClient", c.client}}));
        for (const char* event : {"static.NAppointment_Supports", "static.NAppointment_Send"}) {
            EXPECT_EQ(Value(event, "bSuccess"), *c.error ? "0" : "1") << event << c.error;
            EXPECT_EQ(Value(event, "sError"), c.error) << event;
        }
    }
}

} // namespace
