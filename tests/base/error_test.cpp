#include "base/Error.h"

#include "base/ProcessFlags.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <memory>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

class ErrorLog : public ::testing::Test {
protected:
    std::string Log() const { return dir_->Log(); }
    void Touch(const char* name) const { std::ofstream(*dir_ / name) << ""; }
    void Fresh() {
        dir_.reset(); // its destructor restores the default directory
        dir_ = std::make_unique<ScratchLogDirectory>();
    }

    std::unique_ptr<ScratchLogDirectory> dir_ = std::make_unique<ScratchLogDirectory>();
};

const std::string kRule = std::string(79, '-') + "\r\n";
const char* kHeader = R"(^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d \d\d:\d\d:\d\d \d{4} Process:\d+)";

void InnerFatal(const NString&) { FatalError("inner"); }

TEST_F(ErrorLog, FatalErrorAppendsRecordAndExitsWithOne) {
    EXPECT_EXIT(FatalError("Disk full\rOn: data.ndb"), ::testing::ExitedWithCode(1), "Fatal Error: Disk full");
    const std::string log = Log();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(std::string(kHeader) + "\r\n")));
    EXPECT_EQ(log.substr(m.length()), "Disk full\r\nOn: data.ndb\r\n" + kRule);
}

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
        errorQuiet = false;
        const std::string log = Log();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(log, m, std::regex(std::string(kHeader) + c.headerEnd + "\r\n"))) << log;
        EXPECT_EQ(log.substr(m.length()), c.body + kRule) << c.message;
    }
}

TEST_F(ErrorLog, FatalDuringFatalWritesSecondRecordAndOnePopup) {
    EXPECT_EXIT(
        {
            SetFatalShowHook(InnerFatal);
            FatalError("outer");
        },
        ::testing::ExitedWithCode(1), "");
    const std::string log = Log();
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
    EXPECT_EXIT(FatalError("still shown"), ::testing::ExitedWithCode(1), "still shown");
}

} // namespace
