// The client's care of its own installation: stored settings of old program
// files, what an old launcher becomes, the upgrade of the launchers with the
// clean-up and the program copies, the first-run installation, the export
// hand-over, and the program itself going on to its normal start.
#include "app/Install.h"
#include "base/CommandLine.h"

#include "support/XdgHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Settings as an old program file keeps them: "TavCL" and the text in UTF-16
// LE, each byte b of 32..127 stored as 159 - b.
std::string WithStoredSettings(const std::string& text, bool encode = true) {
    // The image wraps the settings in filler bytes, and each byte of the marker and of the text is
    // followed by a zero byte, giving UTF-16 LE units for plain ASCII.
    std::string image = "MZ...code...";
    for (char c : std::string("TavCL")) image += std::string{c, '\0'};
    // With encode, '-' (45) is stored as 159 - 45 = 114; without it the text is stored as written,
    // so decoding it maps every byte away from what was written.
    for (char c : text) image += std::string{encode ? static_cast<char>(159 - c) : c, '\0'};
    // A zero UTF-16 unit ends the stored text, so the filler after it is never part of the
    // settings.
    return image + std::string(2, '\0') + "more code";
}

TEST(StoredSettings, DecodedAfterTheMarker) {
    // Round trip: an encoded text comes back unchanged from the bytes after the marker.
    EXPECT_EQ(S(StoredSettings(N(WithStoredSettings("-Xproxy:3128 -1test.vandorel")))), "-Xproxy:3128 -1test.vandorel");
    // A text stored without the 159 - b mapping is expected to yield an empty result, as is an
    // image without the marker.
    EXPECT_EQ(S(StoredSettings(N(WithStoredSettings("Q7#mV!r2@Lp9-Xproxy:3128", false)))), "");
    EXPECT_EQ(S(StoredSettings("no marker here")), "");
    // Of 300 stored characters, StoredSettings is expected to return only 239.
    EXPECT_EQ(StoredSettings(N(WithStoredSettings(std::string(300, 'a')))).Length(), 239);
    // Bytes above 127: 127 off, mirrored, 128 on again.
    std::string high = "TavCL";
    std::string image;
    for (char c : high) image += std::string{c, '\0'};
    // Two units of text, then the zero unit that ends it.
    image += std::string{static_cast<char>(0xC0), '\0', static_cast<char>(0x90), '\0', '\0', '\0'};
    EXPECT_EQ(S(StoredSettings(N(image))), "\xDE\x91");
}

TEST(MoveLauncher, ArgumentsAndProgramFromTheTokens) {
    // Each case gives a launcher's target and arguments, the settings stored in the old program,
    // and the expected new arguments and program. Only the first "-X" token survives, rewritten as
    // "-p"; the launcher's own "-X" wins over a stored one, which is used only when the launcher
    // has none. The first "-1" token picks the program, in any case of letters; without one, a
    // "/test/" or "/dev/" folder in the target decides.
    struct Case {
        const char* target;
        const char* arguments;
        const char* stored;
        const char* newArguments;
        const char* program;
    } cases[] = {
        {"/z/zilclient.exe", "-Xproxy:1 -Xproxy:2 -a -s x", "", "-pproxy:1", "zilrun.exe"},
        {"/z/zilclient.exe", "-aold", "-Xstored:9 -1dev.vandorel.example", "-pstored:9", "zildev.exe"},
        {"/z/zilclient.exe", "-1198.51.100.7:1012", "", "", "zildev.exe"},
        {"/z/vevarud.exe", "-1TEST.vandorel.example -1dev.vandorel", "", "", "ziltest.exe"},
        {"/test/zilclient.exe", "-1elsewhere.example", "", "", "zilrun.exe"}, // a "-1" token decides
        {"/test/zilclient.exe", "", "", "", "ziltest.exe"},
        {"/dev/zilclient.exe", "-Xp:1", "-Xp:2", "-pp:1", "zildev.exe"},
    };
    // Streaming the target and arguments names the failing case in the test output.
    for (const Case& c : cases) {
        const LauncherMove move = MoveLauncher(c.target, c.arguments, c.stored);
        EXPECT_EQ(S(move.arguments), c.newArguments) << c.arguments;
        EXPECT_STREQ(move.profile->program, c.program) << c.target << " " << c.arguments;
    }
}

// A program running from $XDG_DATA_HOME/ZIL (or another folder), its image a
// few known bytes.
class InstallTest : public ::testing::Test {
protected:
    // InstallDirectory must resolve inside the test's home, and the folder is made so tests can
    // place old files in it before an upgrade.
    void SetUp() override {
        installDir = home.Home() + "/.local/share/ZIL";
        ASSERT_EQ(S(InstallDirectory()), installDir);
        ASSERT_EQ(std::system(("mkdir -p '" + installDir + "'").c_str()), 0);
    }
    // Writes the client's image at path and sets the command line as if that file were running
    // with those arguments.
    void Program(const std::string& path, const std::string& arguments) {
        XdgHome::WriteFile(path, image);
        SetCommandLine(N(path), N(arguments));
    }
    void Launcher(const std::string& path, const std::string& exec) {
        XdgHome::WriteFile(path, "[Desktop Entry]\nType=Application\nName=Old\nExec=" + exec + "\n");
    }
    // A copy counts as the program only when it has mode 0755 and holds exactly the expected
    // image.
    static bool IsProgram(const std::string& path, const std::string& image) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0755 && ReadFileText(path) == image;
    }

    XdgHome home;
    std::string installDir;
    // Starting with the ELF magic, the image resembles an executable.
    const std::string image = "\x7f" "ELF the new client";
};

TEST_F(InstallTest, UpgradeMovesTheLaunchersAndCleansTheInstallationDirectory) {
    const std::string running = installDir + "/zilclient.exe";
    // The VEVARUD argument names the same old path that MigrateLaunchers receives below.
    Program(running, "VEVARUD=C:\\old\\vevarud.exe");
    // An old test program whose settings were never set, and one with settings.
    XdgHome::WriteFile(installDir + "/ziltest.exe", WithStoredSettings("Q7#mV!r2@Lp9 -Xignored:1", false));
    // These stored settings decode to a proxy and a test host, which the Orders launcher, having
    // no arguments of its own, takes over.
    XdgHome::WriteFile(installDir + "/zilrun.exe", WithStoredSettings("-Xstored:8080 -1test.vandorel"));
    Launcher(home.Desktop() + "/ziltest.exe.desktop", installDir + "/ziltest.exe -Xp:1 -Xp:2");
    Launcher(home.Desktop() + "/Orders.desktop", installDir + "/zilrun.exe");
    // A launcher that does not start a program of the installation must stay byte for byte as it
    // was.
    Launcher(home.Shared() + "/editor.desktop", "editor %F");
    // Four of these old names are expected to go; notes.txt, an unknown name, stays.
    for (const char* old : {"vevarud.exe", "zilclient_orig0", "clientupdate.tmp", "a.append", "notes.txt"})
        XdgHome::WriteFile(installDir + "/" + old, "old");
    // A nested bin tree is removed as a whole.
    XdgHome::MakeDirectory(installDir + "/bin");
    XdgHome::MakeDirectory(installDir + "/bin/lib");
    XdgHome::WriteFile(installDir + "/bin/lib/x", "old");

    // The upgrade ends this process and starts zilrun.exe, passing the running copy's path so the
    // new copy can delete it.
    const InstallStep step = MigrateLaunchers("C:\\old\\vevarud.exe", "");
    ASSERT_EQ(step.outcome, InstallStep::Outcome::StartAndEnd);
    EXPECT_EQ(S(step.command), installDir + "/zilrun.exe \"deleteClient=" + running + "\"");

    // Renamed after the old program; the stored settings' marker ignored.
    EXPECT_FALSE(XdgHome::Exists(home.Desktop() + "/ziltest.exe.desktop"));
    // The renamed launcher takes the name shown for the test program, and its two "-X" tokens
    // shrink to one "-p".
    const std::string test = ReadFileText(home.Desktop() + "/ZIL Test.desktop");
    EXPECT_NE(test.find("\nExec=" + installDir + "/ziltest.exe -pp:1\n"), std::string::npos) << test;
    EXPECT_NE(test.find("\nName=ZIL Test\n"), std::string::npos) << test;
    // Kept its name; the stored settings chose the test program and the proxy.
    const std::string orders = ReadFileText(home.Desktop() + "/Orders.desktop");
    EXPECT_NE(orders.find("\nExec=" + installDir + "/ziltest.exe -pstored:8080\n"), std::string::npos) << orders;
    EXPECT_EQ(ReadFileText(home.Shared() + "/editor.desktop"),
              "[Desktop Entry]\nType=Application\nName=Old\nExec=editor %F\n");

    // The program copies: the test program both launchers start, and the one to start now.
    EXPECT_TRUE(IsProgram(installDir + "/ziltest.exe", image));
    EXPECT_TRUE(IsProgram(installDir + "/zilrun.exe", image));
    // No launcher chose the development program, so no copy of it is written.
    EXPECT_FALSE(XdgHome::Exists(installDir + "/zildev.exe"));
    for (const char* gone : {"vevarud.exe", "zilclient_orig0", "clientupdate.tmp", "a.append", "bin"})
        EXPECT_FALSE(XdgHome::Exists(installDir + "/" + gone)) << gone;
    EXPECT_TRUE(XdgHome::Exists(installDir + "/notes.txt"));
    EXPECT_TRUE(XdgHome::Exists(running)); // the started copy deletes it
}

// Outside the installation directory the copies are written beside the running program, but files
// that merely look like old leftovers are kept.
TEST_F(InstallTest, UpgradeElsewhereLeavesTheFolderAlone) {
    const std::string downloads = home.Home() + "/Downloads";
    XdgHome::MakeDirectory(downloads);
    Program(downloads + "/zilclient.exe", "");
    XdgHome::WriteFile(downloads + "/zilrun_orig", "the user's");
    XdgHome::MakeDirectory(downloads + "/bin");
    XdgHome::WriteFile(downloads + "/bin/tool", "the user's");
    Launcher(home.Desktop() + "/zil.desktop", "/opt/zilrun.exe");

    // The "test" connect target makes the started copy ziltest.exe, even though the only launcher
    // points to an unrelated path.
    const InstallStep step = MigrateLaunchers("", "test");
    ASSERT_EQ(step.outcome, InstallStep::Outcome::StartAndEnd);
    EXPECT_EQ(S(step.command), downloads + "/ziltest.exe \"deleteClient=" + downloads + "/zilclient.exe\"");
    EXPECT_TRUE(IsProgram(downloads + "/ziltest.exe", image));
    EXPECT_TRUE(IsProgram(downloads + "/zilrun.exe", image));
    EXPECT_EQ(ReadFileText(downloads + "/zilrun_orig"), "the user's");
    EXPECT_EQ(ReadFileText(downloads + "/bin/tool"), "the user's");
}

// With no launcher to move, MigrateLaunchers writes no copies, removes nothing, and lets the
// normal start continue.
TEST_F(InstallTest, WithoutLaunchersTheUpgradeLetsTheStartGoOn) {
    Program(installDir + "/zilclient.exe", "");
    XdgHome::WriteFile(installDir + "/zilrun_orig", "kept");
    const InstallStep step = MigrateLaunchers("", "");
    EXPECT_EQ(step.outcome, InstallStep::Outcome::Continue);
    EXPECT_FALSE(XdgHome::Exists(installDir + "/zilrun.exe"));
    EXPECT_TRUE(XdgHome::Exists(installDir + "/zilrun_orig"));
}

// The connect target chooses both the launcher's name and the program copied: empty gives the
// plain client, "test" the test program, and "tavrosk" the development one.
TEST_F(InstallTest, InstallationCopiesTheProgramAndPutsItsLauncherOnTheDesktop) {
    struct Case {
        const char* connectTo;
        const char* launcher;
        const char* program;
    } cases[] = {
        {"", "ZIL", "zilrun.exe"},
        {"test", "ZIL Test", "ziltest.exe"},
        {"tavrosk", "ZIL Development", "zildev.exe"},
    };
    const std::string installer = home.Home() + "/Downloads/zil install";
    XdgHome::MakeDirectory(home.Home() + "/Downloads");
    // Removing the directory checks that InstallProgram creates it itself.
    ASSERT_EQ(std::system(("rm -rf '" + installDir + "'").c_str()), 0); // made by the installation
    for (const Case& c : cases) {
        // The installer is written again on each round so every case starts from the same command
        // line.
        Program(installer, "");
        const InstallStep step = InstallProgram(c.connectTo);
        const std::string target = installDir + "/" + c.program;
        ASSERT_EQ(step.outcome, InstallStep::Outcome::StartAndEnd);
        EXPECT_EQ(S(step.command), target + " \"deleteClient=" + installer + "\"");
        EXPECT_TRUE(IsProgram(target, image)) << target;
        const std::string launcher = home.Desktop() + "/" + c.launcher + ".desktop";
        const std::string text = ReadFileText(launcher);
        // Exec, Path and Icon must follow one another in this order, all pointing into the
        // installation directory.
        EXPECT_NE(text.find("\nExec=" + target + "\nPath=" + installDir + "\nIcon=" + installDir + "/zil.png\n"),
                  std::string::npos)
            << text;
        // Bytes 1 to 3 of a PNG file are its signature, so this checks that the icon was written
        // as a PNG.
        EXPECT_EQ(ReadFileText(installDir + "/zil.png").substr(1, 3), "PNG");
    }
}

// Relative names in the arguments resolve against the working directory, so the test moves into a
// scratch folder and restores the old one at the end.
TEST_F(InstallTest, ExportHandOver) {
    const std::string work = home.Path() + "/work";
    XdgHome::MakeDirectory(work);
    char previous[4096];
    ASSERT_TRUE(getcwd(previous, sizeof previous));
    ASSERT_EQ(chdir(work.c_str()), 0);
    SetCommandLine("/opt/zil/zilrun.exe", "");
    XdgHome::WriteFile("EXPORT", "earlier export");
    XdgHome::WriteFile("orders.csv", "1;2");
    XdgHome::MakeDirectory("folder");

    // Options alone let the start continue; a missing file or a folder ends the program without
    // touching EXPORT; in the last case orders.csv, written onto "-a", is the file handed over.
    struct Case {
        const char* arguments;
        InstallStep::Outcome outcome;
    } cases[] = {
        {"-s -a CONNECTTO=test", InstallStep::Outcome::Continue},
        {"-cx missing.csv orders.csv", InstallStep::Outcome::End}, // the first plain token is the file
        {"folder", InstallStep::Outcome::End},
        {"-a -x -aorders.csv missing.csv", InstallStep::Outcome::StartAndEnd},
    };
    for (const Case& c : cases) {
        const InstallStep step = HandOverExport(c.arguments);
        EXPECT_EQ(step.outcome, c.outcome) << c.arguments;
        if (step.outcome != InstallStep::Outcome::StartAndEnd) {
            EXPECT_EQ(S(step.command), "") << c.arguments;
            EXPECT_EQ(ReadFileText("EXPORT"), "earlier export") << c.arguments;
        } else {
            // On a hand-over the program restarts itself pointing at EXPORT, and the file's
            // content replaces the earlier export while the source file is removed.
            EXPECT_EQ(S(step.command), "/opt/zil/zilrun.exe AMSEXPORT=EXPORT");
            EXPECT_EQ(ReadFileText("EXPORT"), "1;2");
            EXPECT_FALSE(XdgHome::Exists("orders.csv"));
        }
    }
    // A folder is never moved, even when named as the file.
    EXPECT_TRUE(XdgHome::Exists("folder"));
    ASSERT_EQ(chdir(previous), 0);
}

// The program itself, started as "zilclient.exe" with no launcher anywhere:
// it goes on to its normal start (and here to its server, which is not
// there); started with a file it cannot hand over, it ends at once; started
// as an installer, it hands over to the installed copy.
TEST(InstallProcess, TheProgramGoesOnOrEndsAsItsStepsSay) {
    // Runs the built client from a copy inside the test's home so installs and deletions stay
    // there.
    XdgHome home;
    std::string program = home / "zilclient.exe";
    ASSERT_EQ(std::system(("cp '" + std::string(ZIL_BINARY_DIR) + "/zilclient' '" + program + "'").c_str()), 0);
    XdgHome::WriteFile(home / "ZILNOSSL.TXT", "");
    // Starts the program with argv[0] set to its path, returning its exit code, or -1 when
    // spawning or waiting fails or it did not exit normally; its error output is left in errors.
    auto run = [&](std::vector<std::string> argv, std::string& errors) {
        argv.insert(argv.begin(), program);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // Offscreen Qt needs no display, and the XDG variables point every folder the client uses
        // into the test's home.
        std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen", "HOME=" + home.Home(),
                                                "XDG_CONFIG_HOME=" + home.Home() + "/.config",
                                                "XDG_DATA_HOME=" + home.Home() + "/.local/share",
                                                "XDG_STATE_HOME=" + home.Home() + "/.local/state",
                                                "XDG_DATA_DIRS=" + home / "shared", "PATH=/usr/bin:/bin"};
        std::vector<char*> env;
        for (auto& e : environment) env.push_back(e.data());
        env.push_back(nullptr);
        const std::string errorFile = home / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 2 goes to a file truncated on each run, so errors hold only the last run's
        // messages.
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (rc != 0 || waitpid(pid, &status, 0) != pid) return -1;
        errors = ReadFileText(errorFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    std::string errors;
    // A "deleteClient=" naming the program itself leaves it alone.
    EXPECT_EQ(run({"-s127.0.0.1:1", "-czil", "-avandorel", "SSL=N", "INSPECT=" + home / "tree.txt",
                   "deleteClient=" + program},
                  errors),
              1);
    EXPECT_NE(errors.find("Cannot establish the connection"), std::string::npos) << errors;
    EXPECT_NE(ReadFileText(home / "tree.txt").find("Establishing server connection"), std::string::npos);
    // A normal start makes no program copies and keeps the file that deleteClient named.
    EXPECT_FALSE(XdgHome::Exists(home / "zilrun.exe"));
    EXPECT_TRUE(XdgHome::Exists(program));

    // A file it cannot hand over ends the program with 1 before any connection is tried.
    EXPECT_EQ(run({"CONNECTTO=none", home / "missing.csv"}, errors), 1);
    EXPECT_NE(errors.find("cannot hand over " + home / "missing.csv"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Cannot establish the connection"), std::string::npos) << errors;
    EXPECT_FALSE(XdgHome::Exists(home / "EXPORT"));

    // Named as an installer: installs, starts the installed copy and ends; the
    // copy deletes the installer.
    ASSERT_EQ(rename(program.c_str(), (home / "zilinstall").c_str()), 0);
    program = home / "zilinstall";
    EXPECT_EQ(run({}, errors), 0) << errors;
    EXPECT_TRUE(XdgHome::Exists(home.Home() + "/.local/share/ZIL/zilrun.exe"));
    EXPECT_TRUE(XdgHome::Exists(home.Desktop() + "/ZIL.desktop"));
    // Polls for up to ten seconds, 100 times at 100 ms, for the started copy to delete the
    // installer.
    for (int i = 0; i < 100 && XdgHome::Exists(program); ++i) usleep(100000);
    EXPECT_FALSE(XdgHome::Exists(program));
}

} // namespace
