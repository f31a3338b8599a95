/*
 * Exercises the error log against a scratch log directory that the fixture owns. Each test
 * triggers LogError or FatalError and reads the log back. It then matches the timestamped header
 * line with kHeader and compares the rest of the record byte for byte. Fatal paths run inside
 * EXPECT_EXIT, so a child process writes the record and the parent reads the file afterwards.
 * TearDown resets the size limit after each test, and Fresh swaps in an empty directory when one
 * test needs several empty logs.
 */
#include "base/Error.h"

#include "base/ProcessFlags.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <memory>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

class ErrorLog : public ::testing::Test {
protected:
    // Puts the limit back to 0 so that a limit set by one test, such as the 1000 in the rotation
    // test, does not carry into later tests.
    void TearDown() override { SetErrorLogLimit(0); }
    std::string Log() const { return dir_->Log(); }
    // Creates an empty file beside the log, which the layout cases use as the DumpCore or Debug
    // marker.
    void Touch(const char* name) const { std::ofstream(*dir_ / name) << ""; }
    void Fresh() {
        // The old directory must go before the new one is made. Assigning the new one first would
        // run the old destructor last, and its restore would undo the new directory.
        dir_.reset(); // its destructor restores the default directory
        dir_ = std::make_unique<ScratchLogDirectory>();
    }

    std::unique_ptr<ScratchLogDirectory> dir_ = std::make_unique<ScratchLogDirectory>();
};

const std::string kRule = std::string(79, '-') + "\r\n";
// Anchored at the start of the log so that substr(m.length()) yields the body. Groups 1 and 2 are
// the weekday and month, which the nested-fatal test relies on when it reads group 3.
const char* kHeader = R"(^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d \d\d:\d\d:\d\d \d{4} Process:\d+)";

// Installed as the show hook, so showing the outer fatal message raises a second fatal error.
void InnerFatal(const NString&) { FatalError("inner"); }

TEST_F(ErrorLog, FatalErrorAppendsRecordAndExitsWithOne) {
    // The CR splits the message into two logged lines. The death-test output only has to contain
    // the first line after the "Fatal Error: " prefix.
    EXPECT_EXIT(FatalError("Disk full\rOn: data.ndb"), ::testing::ExitedWithCode(1), "Fatal Error: Disk full");
    const std::string log = Log();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(std::string(kHeader) + "\r\n")));
    EXPECT_EQ(log.substr(m.length()), "Disk full\r\nOn: data.ndb\r\n" + kRule);
}

// A DumpCore or Debug marker adds " Core dumped" to the header, except Debug with errorQuiet set.
// A message ending in CR gets no extra empty line. A message ending in LF is logged as it is,
// directly followed by the rule.
TEST_F(ErrorLog, RecordLayoutCases) {
    struct Case {
        const char* marker; // file made beside the log, or null
        bool quiet;
        const char* message;
        const char* headerEnd;
        const char* body;
    } cases[] = {
        {nullptr, false, "ends in CR\r", "", "ends in CR\r\n"},
        {"DumpCore", false, "x", " Core dumped", "x\r\n"},
        {"Debug", false, "x", " Core dumped", "x\r\n"},
        {"Debug", true, "x", "", "x\r\n"},
        {nullptr, false, "line\n", "", "line\n"},
    };
    for (const Case& c : cases) {
        Fresh();
        if (c.marker) Touch(c.marker);
        errorQuiet = c.quiet;
        LogError(c.message);
        // Cleared at once so the flag cannot leak into the next case or test.
        errorQuiet = false;
        const std::string log = Log();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(log, m, std::regex(std::string(kHeader) + c.headerEnd + "\r\n"))) << log;
        EXPECT_EQ(log.substr(m.length()), c.body + kRule) << c.message;
    }
}

TEST_F(ErrorLog, LongLinesAreCutWithANoteOfTheirLength) {
    const std::string a4096(4096, 'a');
    const std::string note = " [... 5000 bytes in all]";
    // The note is 24 bytes, so 4072 'a's plus the note make exactly 4096. The first case shows
    // that a 4096-byte line is kept whole. In the third case the "head" line ends at its LF, so
    // the note counts only the 5000 'a's.
    const std::string cut = std::string(4096 - note.size(), 'a') + note; // 4 KB in all
    const struct {
        std::string message;
        std::string body; // as logged
    } cases[] = {
        {a4096, a4096 + "\r\n"},
        {std::string(5000, 'a') + "\rshort", cut + "\r\nshort\r\n"},
        {"head\n" + std::string(5000, 'a') + "\r" + std::string(5000, 'a') + "\r", "head\n" + cut + "\r\n" + cut + "\r\n"},
    };
    for (const auto& c : cases) {
        Fresh();
        ::testing::internal::CaptureStderr();
        LogError(N(c.message));
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string log = Log();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(log, m, std::regex(std::string(kHeader) + "\r\n"))) << log.substr(0, 200);
        EXPECT_EQ(log.substr(m.length()), c.body + kRule) << c.message.substr(0, 10);
        // Standard error receives the same lines, CR shown as LF.
        std::string shown = "Error: ";
        // Builds the expected stderr text. A LF right after a CR is dropped, and each CR then
        // becomes LF, so "x\r\n" is shown as "x\n".
        for (char ch : c.body)
            if (ch != '\n' || shown.back() != '\r') shown += ch;
        for (char& ch : shown)
            if (ch == '\r') ch = '\n';
        EXPECT_EQ(err, shown) << c.message.substr(0, 10);
    }
    // A foreign text with line ends is cut as one.
    const NString body = N(std::string(3000, 'b') + "\n" + std::string(3000, 'b'));
    // LogText counts all 6001 bytes as one line. 3000 + 1 + 1071 kept bytes plus the 24-byte note
    // come to 4096.
    EXPECT_EQ(S(LogText(body)), std::string(3000, 'b') + "\n" + std::string(1071, 'b') + " [... 6001 bytes in all]");
    EXPECT_TRUE(LogText("short").SameBytes("short"));
}

TEST_F(ErrorLog, FatalRecordAndMessageKeepTheHeadOfALongLine) {
    EXPECT_EXIT(FatalError(N("Bad answer\r" + std::string(200000, 'z'))), ::testing::ExitedWithCode(1),
                "^Fatal Error: Bad answer\nz+ \\[\\.\\.\\. 200000 bytes in all\\]\n$");
    const std::string log = Log();
    // The 200000-byte line is cut to 4070 'z's plus a 26-byte note, 4096 in all, so the whole
    // record stays under 4500 bytes.
    EXPECT_LT(log.size(), 4500u);
    EXPECT_NE(log.find("Bad answer\r\n" + std::string(4070, 'z') + " [... 200000 bytes in all]\r\n"),
              std::string::npos);
}

TEST_F(ErrorLog, TheLogMovesAsideWhenARecordWouldPassItsLimit) {
    // Records of about 420 bytes under a limit of 1000: two fit in a file.
    SetErrorLogLimit(1000);
    const auto message = [](char c) { return std::string(1, c) + std::string(300, '.'); };
    const struct {
        std::string message;
        const char* log; // the records' first letters in NERROR.LOG, then in NERROR.LOG.1
        const char* previous;
    } steps[] = {
        {message('A'), "A", ""},
        {message('B'), "AB", ""},
        {message('C'), "C", "AB"},
        {message('D'), "CD", "AB"},
        {message('E'), "E", "CD"},
        // A record above the limit on its own still goes into a fresh file.
        {"F.\r" + std::string(1500, '.'), "F", "E"},
        {message('G'), "G", "F"},
    };
    // Collects the first letter of each record: an uppercase byte right after a CRLF and followed
    // by '.'. Header ends and rule lines never match.
    const auto letters = [](const std::string& text) {
        std::string found;
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 1))
            if (at + 3 < text.size() && std::isupper(static_cast<unsigned char>(text[at + 2])) && text[at + 3] == '.')
                found += text[at + 2];
        return found;
    };
    for (const auto& step : steps) {
        ::testing::internal::CaptureStderr();
        LogError(N(step.message));
        ::testing::internal::GetCapturedStderr();
        // Writing C would push the log past 1000, so "AB" moves to NERROR.LOG.1 and C starts a
        // fresh log. Each move replaces the previous .1 file.
        EXPECT_EQ(letters(Log()), step.log) << step.message[0];
        EXPECT_EQ(letters(ReadFileText(*dir_ / "NERROR.LOG.1")), step.previous) << step.message[0];
    }
    // Only one earlier log is kept, never a .2 file.
    EXPECT_FALSE(std::ifstream(*dir_ / "NERROR.LOG.2").good());
}

TEST_F(ErrorLog, FatalDuringFatalWritesSecondRecordAndOnePopup) {
    EXPECT_EXIT(
        {
            SetFatalShowHook(InnerFatal);
            FatalError("outer");
        },
        ::testing::ExitedWithCode(1), "");
    const std::string log = Log();
    // The ^ is dropped so the iterator finds headers anywhere in the log. Group 3 is the optional
    // " 2nd" suffix that marks the nested record.
    std::regex header(std::string(kHeader).substr(1) + "( 2nd)?\r\n");
    std::vector<std::string> headers;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), header); it != std::sregex_iterator(); ++it)
        headers.push_back((*it)[3].str());
    ASSERT_EQ(headers.size(), 2u) << log;
    EXPECT_EQ(headers[0], "");
    EXPECT_EQ(headers[1], " 2nd");
    EXPECT_NE(log.find("outer\r\n"), std::string::npos);
    EXPECT_NE(log.find("inner\r\n"), std::string::npos);
}

TEST_F(ErrorLog, NoMessageWhileShuttingDown) {
    EXPECT_EXIT(
        {
            shuttingDown = true;
            FatalError("quiet end");
        },
        ::testing::ExitedWithCode(1), "^$");
    EXPECT_NE(Log().find("quiet end"), std::string::npos);
}

TEST_F(ErrorLog, UnwritableLogIsSkipped) {
    SetErrorLogDirectory("/nonexistent/dir");
    // With the log directory unwritable, the message is still shown and the exit code is still 1.
    EXPECT_EXIT(FatalError("still shown"), ::testing::ExitedWithCode(1), "still shown");
}

} // namespace
