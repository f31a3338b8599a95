/*
 * Tests the global command line and child processes. SetCommandLine replaces the stored program
 * path and argument text, and Argument, Arguments, ProgramDirectory and ProgramName then read from
 * it, so each test sets it before asking. NProcess starts a command, reports whether it still runs
 * and ends it. StartProgram with exit-after-start runs inside a death-test child, and the parent
 * checks its exit code and a marker file the started shell writes.
 */
#include "base/CommandLine.h"
#include "base/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

TEST(CommandLine, ArgumentLookups) {
    // The argument text mixes separators on purpose: a double space, a tab, a double-quoted token
    // containing a space and a single-quoted token.
    SetCommandLine("/opt/zil/zilclient", "-shttp://h:1/ -cZIL  \"CONNECTTO=my test\"\tmysql=conf.xml 'x=1' last");
    struct Case {
        const char* prefix;
        const char* value;
    } cases[] = {
        {"-s", "http://h:1/"},
        {"-c", "ZIL"},
        {"connectto=", "my test"}, // quoted token, any letter case
        {"MySQL=", "conf.xml"},
        {"-p", ""},
        {"", "last"},
    };
    // A prefix matches a token's start without case, and the rest of the token is the value, with
    // quotes removed. A missing prefix such as "-p" gives "". The empty prefix gives the last
    // token.
    for (const Case& c : cases) EXPECT_EQ(std::string(Argument(c.prefix).View()), c.value) << c.prefix;

    SetCommandLine("/opt/zil/zilclient", "a -x");
    EXPECT_EQ(Argument("").Length(), 0); // last token begins with "-"
    SetCommandLine("/opt/zil/zilclient", "a b=c");
    EXPECT_EQ(Argument("").Length(), 0); // last token holds "="
    EXPECT_EQ(std::string(ProgramDirectory().View()), "/opt/zil/");
    EXPECT_EQ(std::string(ProgramName().View()), "zilclient");
    SetCommandLine("zilclient", "");
    EXPECT_EQ(ProgramDirectory().Length(), 0);
    EXPECT_EQ(std::string(ProgramName().View()), "zilclient");
}

TEST(CommandLine, ArgvIsJoinedWithQuotes) {
    char a0[] = "zilclient", a1[] = "-s", a2[] = "MySQL=/my dir/c.xml", a3[] = "";
    char* argv[] = {a0, a1, a2, a3};
    // argv[0] is taken as the program. The remaining elements are joined with spaces, and an
    // element holding a space, or an empty one, is wrapped in double quotes.
    SetCommandLine(4, argv);
    EXPECT_EQ(std::string(Arguments().View()), "-s \"MySQL=/my dir/c.xml\" \"\"");
    EXPECT_EQ(std::string(Argument("mysql=").View()), "/my dir/c.xml");
    // Holds although argv[0] has no slash, so the path does not come from argv[0].
    EXPECT_TRUE(ProgramPath().StartsWith("/")); // the real executable
}

TEST(Process, StartAndTerminate) {
    NProcess p;
    ASSERT_TRUE(p.Start("sleep 30"));
    EXPECT_TRUE(p.IsRunning());
    const auto t0 = std::chrono::steady_clock::now();
    p.Terminate(true);
    EXPECT_FALSE(p.IsRunning());
    // The 2-second bound shows that Terminate did not wait out the 30-second sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_FALSE(p.Start("/nonexistent/program"));
}

TEST(Process, TerminateEndsAProgramThatIgnoresTheRequest) {
    NProcess p;
    ASSERT_TRUE(p.Start("sh -c 'trap \"\" TERM; while :; do sleep 0.1; done'"));
    // Gives the shell time to install its trap first; otherwise the request could land before the
    // trap and end the shell without testing the ignore case.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    p.Terminate(true);
    EXPECT_FALSE(p.IsRunning());
}

TEST(Process, StartProgramWithExitAfterStartEndsWithZero) {
    char pattern[] = "/tmp/zil-start-XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::string marker = dir + "/started";
    NString command("/bin/sh -c 'echo started > ");
    command.Append(marker.c_str());
    command.Append("'");
    // With exit-after-start true, the caller's process exits with code 0 after starting the
    // command. EXPECT_EXIT runs it in a separate process so this one survives.
    EXPECT_EXIT(StartProgram(command, true), ::testing::ExitedWithCode(0), "");
    // The started shell runs on its own and may not have written the marker yet, so this polls up
    // to 100 times at 20 ms, about 2 seconds.
    for (int i = 0; i < 100 && access(marker.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
    EXPECT_FALSE(StartProgram("/nonexistent/program --x", false)); // silent failure
    (void)std::system(("rm -rf " + dir).c_str());
}

} // namespace
