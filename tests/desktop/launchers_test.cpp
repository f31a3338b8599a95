// Launchers on the desktop: the Exec line's quoting both ways, the search of
// the user's desktop (with its sub-folders) and of the shared place, new
// launchers, and the saving of found ones under their own or a new name.
#include "desktop/LauncherFile.h"
#include "desktop/NDeskTop.h"

#include "support/XdgHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

namespace {

TEST(LauncherExec, QuotingGoesBothWays) {
    struct Case {
        const char* program;
        const char* arguments; // command-line form
        const char* line;      // the Exec line in the file
    } cases[] = {
        {"/opt/zil/zilrun.exe", "-pproxy:3128", "Exec=/opt/zil/zilrun.exe -pproxy:3128"},
        {"/home/a b/ZIL/zilrun.exe", "", "Exec=\"/home/a b/ZIL/zilrun.exe\""},
        {"/x", "\"two words\" 100%", "Exec=/x \"two words\" 100%%"},
        {"/x", "'say \"hi\"' $HOME", "Exec=/x \"say \\\\\"hi\\\\\"\" \"\\\\$HOME\""},
        {"/x", "a\\b \"\"", "Exec=/x \"a\\\\\\\\b\" \"\""},
    };
    for (const Case& c : cases) {
        const NString text = WithLauncherValue("[Desktop Entry]\n", "Exec", LauncherExec(c.program, c.arguments));
        EXPECT_NE(S(text).find(std::string(c.line) + "\n"), std::string::npos) << S(text);
        NString program, arguments;
        SplitLauncherExec(LauncherValue(text, "Exec"), program, arguments);
        EXPECT_EQ(S(program), c.program) << c.line;
        EXPECT_EQ(S(arguments), c.arguments) << c.line;
    }
}

TEST(LauncherExec, ReadsLinesWrittenByOthers) {
    struct Case {
        const char* line;
        const char* program;
        const char* arguments;
    } cases[] = {
        {"Exec=firefox %u", "firefox", ""},
        {"Exec=env LANG=C /usr/bin/app --new-window %F", "env", "LANG=C /usr/bin/app --new-window"},
        {"Exec=\"/opt/My App/run\" -f \"a b\"", "/opt/My App/run", "-f \"a b\""},
        {"Exec=sh -c \"echo \\\"x\\\"\"", "sh", "-c 'echo \"x\"'"}, // backslashes not doubled
        {"Exec = /usr/bin/x\\s1", "/usr/bin/x", "1"},                // blanks around "=", \s
    };
    for (const Case& c : cases) {
        NString program, arguments;
        SplitLauncherExec(LauncherValue(NString("[Desktop Entry]\n") + c.line + "\n", "Exec"), program, arguments);
        EXPECT_EQ(S(program), c.program) << c.line;
        EXPECT_EQ(S(arguments), c.arguments) << c.line;
    }
    // Only the entry group counts.
    EXPECT_EQ(S(LauncherValue("[Desktop Action new]\nExec=b\n[Desktop Entry]\nExec=a\n", "Exec")), "a");
    EXPECT_EQ(S(LauncherValue("[Desktop Entry]\nExec=a\n[Desktop Action new]\nExec=b\n", "Exec")), "a");
    // A key written twice: the last counts, and one line is left when it is set.
    EXPECT_EQ(S(LauncherValue("[Desktop Entry]\nExec=a\nName=n\nExec=b\n", "Exec")), "b");
    EXPECT_EQ(S(WithLauncherValue("[Desktop Entry]\nExec=a\nName=n\nExec=b\n", "Exec", "c")),
              "[Desktop Entry]\nExec=c\nName=n\n");
}

class DeskTopTest : public ::testing::Test {
protected:
    std::string Launcher(const std::string& path, const std::string& exec, const std::string& extra = "") {
        XdgHome::WriteFile(path, "[Desktop Entry]\nType=Application\nName=Old\nExec=" + exec + "\n" + extra);
        return path;
    }
    static std::vector<NDeskTop::Item*> Items(NDeskTop& desktop) {
        std::vector<NDeskTop::Item*> all;
        for (NDeskTop::Item* item : desktop.items) all.push_back(item);
        return all;
    }
    XdgHome home;
};

TEST_F(DeskTopTest, FindsLaunchersInSubFoldersAndTheSharedPlace) {
    XdgHome::MakeDirectory(home.Desktop() + "/Work");
    Launcher(home.Desktop() + "/Work/zil.desktop", "/opt/zil/zilrun.exe -pp:1", "Path=/opt/zil\n");
    Launcher(home.Desktop() + "/broken.desktop", "/nowhere/zilclient.exe"); // target missing
    XdgHome::WriteFile(home.Desktop() + "/notes.txt", "x");
    XdgHome::WriteFile(home.Desktop() + "/junk.desktop", "not a launcher");
    Launcher(home.Shared() + "/editor.desktop", "editor %F");

    NDeskTop launchers(NDeskTop::kLinks);
    ASSERT_TRUE(launchers.Enumerate()) << S(launchers.errorText);
    auto items = Items(launchers);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(S(items[0]->linkPath), home.Desktop() + "/Work/zil.desktop");
    EXPECT_EQ(S(items[0]->target), "/opt/zil/zilrun.exe");
    EXPECT_EQ(S(items[0]->arguments), "-pp:1");
    EXPECT_EQ(S(items[0]->workingDirectory), "/opt/zil");
    EXPECT_EQ(S(items[1]->linkPath), home.Desktop() + "/broken.desktop");
    EXPECT_EQ(S(items[1]->target), "/nowhere/zilclient.exe");
    EXPECT_EQ(S(items[2]->linkPath), home.Desktop() + "/junk.desktop");
    EXPECT_EQ(S(items[2]->target), "");
    EXPECT_EQ(S(items[3]->linkPath), home.Shared() + "/editor.desktop");
    for (NDeskTop::Item* item : items) EXPECT_TRUE(item->isLink && !item->isFolder && !item->isNew);

    // Folders and files on request; the filter keeps what equals it.
    NDeskTop everything(NDeskTop::kLinks | NDeskTop::kFolders | NDeskTop::kFiles);
    ASSERT_TRUE(everything.Enumerate());
    EXPECT_EQ(everything.items.Count(), 6);
    EXPECT_TRUE(everything.items.At(0)->isFolder);
    EXPECT_EQ(S(everything.items.At(0)->linkPath), home.Desktop() + "/Work");
    NDeskTop filtered(NDeskTop::kLinks, "/nowhere/zilclient.exe");
    ASSERT_TRUE(filtered.Enumerate());
    ASSERT_EQ(filtered.items.Count(), 1);
    EXPECT_EQ(S(filtered.items.At(0)->linkPath), home.Desktop() + "/broken.desktop");

    // The desktop that user-dirs.dirs names; a missing one holds nothing.
    XdgHome::MakeDirectory(home.Home() + "/.config");
    XdgHome::WriteFile(home.Home() + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(S(UserDesktopDirectory()), home.Home() + "/Schreibtisch");
    NDeskTop elsewhere(NDeskTop::kLinks);
    ASSERT_TRUE(elsewhere.Enumerate());
    ASSERT_EQ(elsewhere.items.Count(), 1);
    EXPECT_EQ(S(elsewhere.items.At(0)->linkPath), home.Shared() + "/editor.desktop");
    // A desktop that is the home folder: its sub-folders are not searched.
    XdgHome::WriteFile(home.Home() + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/\"\n");
    Launcher(home.Home() + "/top.desktop", "top");
    NDeskTop atHome(NDeskTop::kLinks);
    ASSERT_TRUE(atHome.Enumerate());
    ASSERT_EQ(atHome.items.Count(), 2);
    EXPECT_EQ(S(atHome.items.At(0)->linkPath), home.Home() + "/top.desktop");
}

TEST_F(DeskTopTest, ANewItemBecomesAStartableLauncherOnTheDesktop) {
    rmdir(home.Desktop().c_str()); // made when missing
    NDeskTop desktop(NDeskTop::kLinks);
    std::unique_ptr<NDeskTop::Item> item(desktop.NewItem());
    ASSERT_TRUE(item);
    item->target = N(home.Home() + "/my data/ZIL/ziltest.exe");
    item->arguments = "-pproxy:8080";
    item->workingDirectory = N(home.Home() + "/my data/ZIL");
    item->icon = N(home.Home() + "/my data/ZIL/zil.png");
    ASSERT_TRUE(item->Save("ZIL Test")) << S(desktop.errorText);

    const std::string file = home.Desktop() + "/ZIL Test.desktop";
    EXPECT_EQ(S(item->linkPath), file);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(ReadFileText(file), "[Desktop Entry]\nType=Application\nVersion=1.0\nName=ZIL Test\n"
                                  "Exec=\"" + home.Home() + "/my data/ZIL/ziltest.exe\" -pproxy:8080\n"
                                  "Path=" + home.Home() + "/my data/ZIL\n"
                                  "Icon=" + home.Home() + "/my data/ZIL/zil.png\nTerminal=false\n");

    NDeskTop found(NDeskTop::kLinks);
    ASSERT_TRUE(found.Enumerate());
    ASSERT_EQ(found.items.Count(), 1);
    EXPECT_EQ(S(found.items.At(0)->target), S(item->target));
    EXPECT_EQ(S(found.items.At(0)->arguments), "-pproxy:8080");
    EXPECT_EQ(S(found.items.At(0)->workingDirectory), S(item->workingDirectory));
}

TEST_F(DeskTopTest, SavingAFoundLauncherKeepsItsOtherLinesAndMovesItsFile) {
    const std::string old = Launcher(home.Desktop() + "/zilclient.exe.desktop", "/opt/zilclient.exe -Xp:1",
                                     "Comment=Orders\nPath=/opt\n\n[Desktop Action new]\nExec=other\n");
    chmod(old.c_str(), 0600);
    XdgHome::WriteFile(home.Desktop() + "/Taken.desktop", "the user's own");
    XdgHome::WriteFile(home.Desktop() + "/plain.desktop", "no entry group");

    NDeskTop desktop(NDeskTop::kLinks);
    ASSERT_TRUE(desktop.Enumerate());
    ASSERT_EQ(desktop.items.Count(), 3); // Taken, plain, zilclient.exe
    NDeskTop::Item* item = desktop.items.At(2);
    ASSERT_EQ(S(item->linkPath), old);
    item->target = "/opt/zilrun.exe";
    item->arguments = "-pp:1";
    item->workingDirectory.Clear();

    // A name that is taken: the launcher is rewritten in place, the other file stays.
    EXPECT_FALSE(item->Save(N(home.Desktop() + "/Taken.desktop")));
    EXPECT_EQ(S(desktop.errorText).rfind("NFile::Rename file error# 17\rOldFileName: " + old, 0), 0u)
        << S(desktop.errorText);
    EXPECT_EQ(ReadFileText(home.Desktop() + "/Taken.desktop"), "the user's own");

    const std::string moved = home.Desktop() + "/ZIL.desktop";
    ASSERT_TRUE(item->Save(N(moved))) << S(desktop.errorText);
    EXPECT_EQ(S(item->linkPath), moved);
    EXPECT_FALSE(XdgHome::Exists(old));
    EXPECT_EQ(ReadFileText(moved), "[Desktop Entry]\nType=Application\nName=ZIL\nExec=/opt/zilrun.exe -pp:1\n"
                                   "Comment=Orders\n\n[Desktop Action new]\nExec=other\n");
    struct stat st {};
    ASSERT_EQ(stat(moved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A launcher that could not be read is never written.
    EXPECT_FALSE(desktop.items.At(1)->Save());
    EXPECT_EQ(S(desktop.errorText), "NDeskTop::Item: ShellLink or Persist is NULL");
    EXPECT_EQ(ReadFileText(home.Desktop() + "/plain.desktop"), "no entry group");
}

} // namespace
