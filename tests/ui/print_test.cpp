/*
 * Tests print windows end to end: the server's commands build a print window holding a box of
 * items, open it, print pages, then close it or save it. Each test checks the page figures sent
 * back on open and then inspects the resulting PDF with qpdf, pdftoppm and pdftotext. PrintWinTest
 * installs a save-dialog hook that answers with savedName, and OpenPrintWindow builds the usual
 * window and returns the events it produced. A PDF target's document comes back in the sDoc
 * parameter of the last request, which RawParam reads. PrivateCups runs a scheduler of the test's
 * own, so a printer job can be found in its spool and page log.
 */
#include "EntryFixture.h"
#include "peers/PeerProcess.h"
#include "support/PdfTools.h"

#include "ui/platform/PrintJob.h"
#include "ui/platform/Services.h"
#include "ui/windows/WindowTree.h"

#include <dlfcn.h>

#include <fstream>

namespace {

// The tests set it before a SaveAs, or clear it before a SaveAs that must fail.
std::string savedName; // what the save dialog answers

class PrintWinTest : public EntryTest {
protected:
    void SetUp() override {
        EntryTest::SetUp();
        // The lambda reads savedName on every call, so a test can change the answer between saves
        // without installing the hook again.
        SetSaveFileNameHook([](const NString&) { return N(savedName); });
    }
    void TearDown() override {
        // The hook is removed before the base teardown, so no later save dialog reaches this
        // fixture's lambda.
        SetSaveFileNameHook(nullptr);
        EntryTest::TearDown();
    }
    // A print window "400.1" with a text, a rule and a picture in box "401.1", opened.
    std::string OpenPrintWindow(const char* device) {
        NImage red;
        // A 4 by 4 picture with three bytes per pixel needs 4 * 4 * 3 = 48 bytes.
        red.width = red.height = 4;
        red.rgb = NString(48, '\0');
        // Stepping by 3 over 48 bytes visits all 16 pixels and sets only the first byte of each,
        // leaving the other two at zero.
        for (int i = 0; i < 48; i += 3) red.rgb.Data()[i] = '\xFF';
        EXPECT_FALSE(Answer(
            Cmd("NPrintWin.new", "400.1", {{"sDevice", device}, {"lPrintFlags", "0"}, {"iPointSize", "10"}}) +
            Cmd("NVBox.new", "401.1", {{"opNWin", "400.1"}}) +
            Cmd("NText.new", "402.1", {{"opNItem", "401.1"}, {"sText", "Caf\xC3\xA9 total 12 \xE2\x82\xAC (net)"}}) +
            Cmd("NHLine.new", "403.1", {{"opNItem", "401.1"}, {"iWidth", "300"}, {"iHeight", "2"}}) +
            Cmd("NGraphic.new", "404.1", {{"opNItem", "401.1"}, {"cpImage", S(WritePlatformImage(red, "PNG"))}}) +
            Cmd("NPrintWin.Open", "400.1", {{"opOwnerWin", "100.1"}})));
        // The events include the Open reply, whose page figures and error flag the callers check.
        return Sent();
    }
    // The value of a parameter in a raw request body, entities resolved.
    std::string RawParam(int index, const std::string& name) {
        const std::string body = server->Body(index);
        const size_t at = body.find("<" + name + ">");
        if (at == std::string::npos) return "";
        // The value starts after "<", the name and ">", so name.size() + 2 characters on; for
        // "sDoc" that is 6.
        const size_t start = at + name.size() + 2;
        // If the closing tag is missing, find gives npos and substr stops at the end of the body.
        NString value = N(body.substr(start, body.find("</" + name + ">", start) - start));
        value.XmlUnescape();
        return S(value);
    }
};

TEST_F(PrintWinTest, APdfTargetReportsItsPageAndSendsTheDocumentOnClose) {
    Start({});
    const std::string open = OpenPrintWindow("PDF");
    // 203 by 279 mm is about 8 by 11 inches, so at 300 per inch the page is 2400 by 3300 pixels.
    for (const char* field : {"<iWidthMM>203</iWidthMM>", "<iHeightMM>279</iHeightMM>", "<iWidthPixels>2400</iWidthPixels>",
                              "<iHeightPixels>3300</iHeightPixels>", "<iWidthPixPerInch>300</iWidthPixPerInch>",
                              "<iHeightPixPerInch>300</iHeightPixPerInch>", "<bInError>0</bInError>"})
        EXPECT_NE(open.find(field), std::string::npos) << field << "\n" << open;
    EXPECT_NE(open.find("<NPrintWin.Open id=\"400."), std::string::npos);

    // Two pages of the same items: the picture is in the file once.
    EXPECT_FALSE(Answer(Cmd("NPrintWin.Print", "400.1") + Cmd("NPrintWin.Print", "400.1") + Cmd("NPrintWin.Close", "400.1")));
    // The document is read from the last request, so everything pending must first reach the
    // server.
    ASSERT_TRUE(Flush());
    const std::string pdf = RawParam(server->Count() - 1, "sDoc");
    // rfind from position 0 matches only at the start, so this checks that the value begins with
    // the PDF header; on failure it shows the first 300 characters of the body.
    ASSERT_EQ(pdf.rfind("%PDF-1.4\n", 0), 0u) << server->Body(server->Count() - 1).substr(0, 300);
    ScratchDirectory dir;
    std::ofstream(dir / "sent.pdf", std::ios::binary) << pdf;
    std::string report;
    EXPECT_TRUE(QpdfClean(dir / "sent.pdf", &report)) << report;
    EXPECT_NE(PdfText(dir / "sent.pdf").find("Café total 12 € (net)"), std::string::npos) << PdfText(dir / "sent.pdf");
    // Both pages draw the same picture, but its image object is stored once and shared.
    EXPECT_EQ(Occurrences(pdf, "/Subtype /Image"), 1);
    // The newline keeps "/Type /Pages" from being counted, so only the two page objects match.
    EXPECT_EQ(Occurrences(pdf, "/Type /Page\n"), 2);
    // The rule and the picture are on the page.
    const std::string page = RunCommand("qpdf --stream-data=uncompress '" + (dir / "sent.pdf") + "' -");
    // A lineto followed by a stroke is how the rule appears in the uncompressed content.
    EXPECT_NE(page.find(" l\nS\n"), std::string::npos);
    EXPECT_NE(page.find("q\n12 0 0 12 "), std::string::npos) << "4 pixels at 96 per inch, in 300 per inch";
    // pdftoppm must print nothing, so the pages render at 20 per inch without errors or warnings.
    EXPECT_EQ(RunCommand("pdftoppm -r 20 '" + (dir / "sent.pdf") + "' '" + (dir / "p") + "'"), "");
    const std::string tree = S(WindowTreeText());
    const size_t line = tree.find("window NPrintWin ");
    ASSERT_NE(line, std::string::npos) << tree;
    // The print window's line in the window tree counts two printed pages and one open, one close
    // and no failure.
    EXPECT_NE(tree.substr(line, tree.find('\n', line) - line).find(" target=P pages=2 opened=1 failed=0 closed=1"),
              std::string::npos);
    // A second close does nothing.
    EXPECT_FALSE(Answer(Cmd("NPrintWin.Close", "400.1")));
    // A window already closed sends no second document.
    EXPECT_EQ(Occurrences(Sent(), "NPrintWin.Close"), 0);
}

TEST_F(PrintWinTest, SaveAsWritesTheChosenFileAndSendsNoClose) {
    ScratchDirectory dir;
    Start({});
    OpenPrintWindow("P");
    // The hook ignores the name it is given, so the file is written to this path in the scratch
    // directory and not to "report.pdf".
    savedName = dir / "report.pdf";
    EXPECT_FALSE(Answer(Cmd("NPrintWin.Print", "400.1") + Cmd("NPrintWin.SaveAs", "400.1", {{"sName", "report.pdf"}})));
    std::string sent = Sent();
    EXPECT_NE(sent.find("\"><bSuccess>1</bSuccess></NPrintWin.SaveAs>"), std::string::npos) << sent;
    // Saving to a file takes the place of sending the document, so no Close event goes out.
    EXPECT_EQ(sent.find("NPrintWin.Close"), std::string::npos);
    EXPECT_TRUE(QpdfClean(savedName));
    EXPECT_NE(PdfText(savedName).find("Café"), std::string::npos);

    // A cancelled dialog, and a printer this client cannot print on.
    savedName.clear();
    // The window is deleted so the same id "400.1" can be created again.
    EXPECT_FALSE(Answer(Cmd("NPrintWin.delete", "400.1")));
    OpenPrintWindow("PDF");
    EXPECT_FALSE(Answer(Cmd("NPrintWin.SaveAs", "400.1", {{"sName", "x.pdf"}})));
    EXPECT_NE(Sent().find("<bSuccess>0</bSuccess>"), std::string::npos);
    EXPECT_FALSE(Answer(Cmd("NPrintWin.delete", "400.1")));
    // Opening with device "W" reports the error in the Open reply itself.
    EXPECT_NE(OpenPrintWindow("W").find("<bInError>1</bInError>"), std::string::npos);
}

// 200 numbered lines, each after a line break.
std::string LongText() {
    std::string text;
    // Each line is preceded by "\r", so the text starts with a break and the first line is broken
    // like the rest.
    for (int i = 1; i <= 200; ++i) text += "\rline " + std::to_string(i);
    return text;
}

// The lines of LongText in pdftotext's output, every one once and in order.
void ExpectEveryLineOnce(const std::string& all) {
    size_t at = 0;
    for (int i = 1; i <= 200; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        // Searching from the previous match proves the lines come in order.
        at = all.find(line, at);
        ASSERT_NE(at, std::string::npos) << i;
        // A second search from just after the match proves the line appears only once.
        EXPECT_EQ(all.find(line, at + 1), std::string::npos) << i << " twice";
    }
}

TEST_F(PrintWinTest, ALongTextBreaksOntoFurtherPages) {
    Start({});
    EXPECT_FALSE(Answer(Cmd("NPrintWin.new", "400.1", {{"sDevice", "PDF"}}) + Cmd("NVBox.new", "401.1", {{"opNWin", "400.1"}}) +
                        Cmd("NText.new", "402.1", {{"opNItem", "401.1"}, {"sText", LongText()}}) +
                        Cmd("NHLine.new", "403.1", {{"opNItem", "401.1"}, {"iWidth", "300"}, {"iHeight", "2"}}) +
                        Cmd("NPrintWin.Open", "400.1") + Cmd("NPrintWin.Print", "400.1") +
                        Cmd("NPrintWin.Close", "400.1")));
    ASSERT_TRUE(Flush());
    ScratchDirectory dir;
    std::ofstream(dir / "long.pdf", std::ios::binary) << RawParam(server->Count() - 1, "sDoc");
    ASSERT_TRUE(QpdfClean(dir / "long.pdf"));
    const std::string pages = RunCommand("qpdf --show-npages '" + (dir / "long.pdf") + "'");
    // qpdf prints the page count followed by a newline, which stoi ignores.
    EXPECT_GT(std::stoi(pages), 1);
    // Every line once, in order, none cut at a page's foot; the rule follows the text.
    ExpectEveryLineOnce(PdfText(dir / "long.pdf"));
    // The newline is dropped from the count to name the last page, and qpdf extracts just that
    // page, so the stroked rule must be drawn after the text.
    const std::string last = RunCommand("qpdf --stream-data=uncompress --pages '" + (dir / "long.pdf") + "' " +
                                        pages.substr(0, pages.size() - 1) + " -- '" + (dir / "long.pdf") + "' -");
    EXPECT_NE(last.find(" l\nS\n"), std::string::npos);
}

TEST_F(PrintWinTest, ShrinkToFitShrinksTheTextsToo) {
    Start({});
    // 16 inches of content on an 8-inch page: half the density, half the type.
    EXPECT_FALSE(Answer(Cmd("NPrintWin.new", "400.1", {{"sDevice", "PDF"}}) + Cmd("NVBox.new", "401.1", {{"opNWin", "400.1"}}) +
                        Cmd("NText.new", "402.1", {{"opNItem", "401.1"}, {"sText", "wide"}}) +
                        Cmd("NPrintWin.Open", "400.1") + Cmd("NPrintWin.ShrinkToFit", "400.1", {{"iWidth", "1600"}}) +
                        Cmd("NPrintWin.Print", "400.1") + Cmd("NPrintWin.Close", "400.1")));
    ASSERT_TRUE(Flush());
    ScratchDirectory dir;
    std::ofstream(dir / "shrunk.pdf", std::ios::binary) << RawParam(server->Count() - 1, "sDoc");
    const std::string page = RunCommand("qpdf --stream-data=uncompress '" + (dir / "shrunk.pdf") + "' -");
    EXPECT_NE(page.find("/F2 18.75 Tf"), std::string::npos) << "9 points at half size"; // 450 / 0.24 = 1875
}

// A CUPS scheduler of the test's own (configuration, spool and port) with
// one raw queue "Office"; the documents it receives stay in its spool and
// its page log names each job.
class PrivateCups {
public:
    bool Start() {
        const std::string cupsd = "/usr/sbin/cupsd";
        // Returns false, and the test is skipped, unless cupsd is executable, lpadmin is on PATH
        // and the test runs as root.
        if (access(cupsd.c_str(), X_OK) != 0 || peers::OnPath("lpadmin").empty() || geteuid() != 0) return false;
        port_ = peers::FreePort();
        const std::string d = dir_.Path();
        // These directories are named in cups-files.conf and must exist before the scheduler
        // starts.
        for (const char* sub : {"/spool", "/tmp", "/cache", "/state"}) mkdir((d + sub).c_str(), 0755);
        // It listens only on loopback at a free port, with every request allowed, and
        // PreserveJobFiles keeps each received document in the spool for Document().
        peers::WriteFile(d + "/cupsd.conf", "Listen 127.0.0.1:" + std::to_string(port_) +
                                                "\nLogLevel warn\nWebInterface No\nBrowsing No\nPreserveJobFiles Yes\n"
                                                "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                                "<Policy default>\n<Limit All>\nOrder allow,deny\nAllow all\n</Limit>\n"
                                                "</Policy>\n");
        // Every log goes to the scratch directory, which is where PageLog reads page_log.
        peers::WriteFile(d + "/cups-files.conf", "ServerRoot " + d + "\nRequestRoot " + d + "/spool\nTempDir " + d +
                                                     "/tmp\nCacheDir " + d + "/cache\nStateDir " + d + "/state\nErrorLog " +
                                                     d + "/error_log\nAccessLog " + d + "/access_log\nPageLog " + d +
                                                     "/page_log\nSystemGroup root\n");
        // -f keeps cupsd in the foreground under the Process object; the port is then given 10
        // seconds to open.
        if (!cupsd_.Start({cupsd, "-f", "-c", d + "/cupsd.conf", "-s", d + "/cups-files.conf"}, false)) return false;
        if (!peers::WaitForPort(port_, 10000)) return false;
        // The variable must be set before ResetCupsServer, which makes the library read it again.
        setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
        ResetCupsServer();
        return peers::Run({"lpadmin", "-p", "Office", "-v", "file:///dev/null", "-E"}) == 0;
    }
    ~PrivateCups() {
        // The default server is restored for the tests that follow.
        unsetenv("CUPS_SERVER");
        ResetCupsServer();
    }
    // The CUPS library keeps the server it first read: it reads it again.
    static void ResetCupsServer() {
        // If the library cannot be loaded, nothing is reset.
        void* library = dlopen("libcups.so.2", RTLD_NOW);
        if (!library) return;
        // Passing null to cupsSetServer returns the library to its default, which it takes from
        // CUPS_SERVER again.
        if (auto* set = reinterpret_cast<void (*)(const char*)>(dlsym(library, "cupsSetServer"))) set(nullptr);
        dlclose(library);
    }
    // The page log once it names a job (waits at most 10 seconds).
    std::string PageLog() {
        // 100 tries 100 ms apart make the 10 seconds; an empty string means no job was logged in
        // that time.
        for (int i = 0; i < 100; ++i) {
            const std::string log = ReadFileText(dir_ / "page_log");
            if (!log.empty()) return log;
            usleep(100000);
        }
        return "";
    }
    // Reads the spool file of the first job's first document, the numbering a fresh scheduler
    // gives its first job.
    std::string Document() { return ReadFileText(dir_ / "spool/d00001-001"); }

private:
    ScratchDirectory dir_;
    peers::Process cupsd_;
    int port_ = 0;
};

TEST_F(PrintWinTest, APrinterJobReachesTheSchedulerUnderItsJobName) {
    PrivateCups cups;
    if (!cups.Start()) SKIP_WITHOUT_PEER("a private CUPS scheduler (cupsd as root, lpadmin)");
    Start({});
    // The dialog is cancelled first, then the named printer is used.
    SetPrintDialogHook(nullptr);
    EXPECT_NE(OpenPrintWindow("W").find("<bInError>1</bInError>"), std::string::npos);
    EXPECT_FALSE(Answer(Cmd("NPrintWin.delete", "400.1")));
    EXPECT_FALSE(Answer(
        Cmd("NPrintWin.new", "400.1", {{"sDevice", "Windows"}, {"sDeviceName", "Office"}}) +
        Cmd("NVBox.new", "401.1", {{"opNWin", "400.1"}}) +
        Cmd("NText.new", "402.1", {{"opNItem", "401.1"}, {"sText", "Printed on paper" + LongText()}}) +
        Cmd("NPrintWin.Open", "400.1")));
    const std::string open = Sent();
    EXPECT_NE(open.find("<sName>Office</sName>"), std::string::npos) << open;
    EXPECT_NE(open.find("<bInError>0</bInError>"), std::string::npos) << open;
    // A real printer reports a nonzero resolution in the Open reply.
    EXPECT_EQ(open.find("<iWidthPixPerInch>0<"), std::string::npos) << open;
    EXPECT_FALSE(Answer(Cmd("NPrintWin.Print", "400.1") + Cmd("NPrintWin.Close", "400.1")));
    EXPECT_EQ(Sent().find("NPrintWin.Close"), std::string::npos) << "a printer sends no document";
    // No document name: the job is called after the product.
    EXPECT_NE(cups.PageLog().find(" Tavrosk Report "), std::string::npos) << cups.PageLog();
    ScratchDirectory dir;
    // The spooled job is copied to a file so pdftotext and qpdf can read it.
    std::ofstream(dir / "job.pdf", std::ios::binary) << cups.Document();
    const std::string text = PdfText(dir / "job.pdf");
    EXPECT_NE(text.find("Printed on paper"), std::string::npos) << text;
    // The text runs over further pages, each line on exactly one of them, in order.
    EXPECT_GT(std::stoi(RunCommand("qpdf --show-npages '" + (dir / "job.pdf") + "'")), 1);
    ExpectEveryLineOnce(text);
}

} // namespace
