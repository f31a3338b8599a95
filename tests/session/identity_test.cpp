// The client identity: the start-up document, stored settings and the
// operating-system text.
#include "SessionTestSupport.h"

#include "session/SettingsStore.h"
#include "xml/NXmlDoc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class IdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSessionState();
        // Both settings roots point into the scratch directory. The machine directory comes first
        // in XDG_CONFIG_DIRS, ahead of /etc/xdg.
        setenv("XDG_CONFIG_HOME", (home / "user").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", ((home / "machine") + ":/etc/xdg").c_str(), 1);
        // This command line shows up in the start-up document as ClientExe "zilclient" and
        // ClientArgs, with the quoted "a b" kept as written.
        SetCommandLine("/opt/zil/zilclient", "-sx -czil \"a b\"");
        theApp = new NApp();
        theApp->screenWidth = 1920;
        theApp->screenHeight = 1080;
        theApp->oldClient = "vevarud.exe -EXE";
        theApp->connectTo = "test";
    }
    void TearDown() override {
        ResetSessionState();
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CONFIG_DIRS");
    }
    void WriteFile(const std::string& path, const std::string& text) {
        (void)std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
        std::ofstream(path) << text;
    }
    // The element names of a section, in order.
    std::vector<std::string> Children(const char* section) {
        // Only element children are collected. Text nodes between them are skipped so that
        // formatting does not change the list.
        std::vector<std::string> names;
        NXmlNode* node = theApp->startupDocument->Find(section);
        for (NXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
            if (child->Kind() == NXmlNode::kElement) names.push_back(S(child->Name()));
        return names;
    }

    ScratchDirectory home;
};

TEST_F(IdentityTest, StartupDocumentInItsOrder) {
    // Branded, the settings root is ZIL and ClientName is zilclient.exe. Unbranded, the root is
    // TAVROSK and ClientName is tavclient.exe.
    brandedClient = true;
    WriteFile(home / "user/ZIL/vandorel/values", "WinLeft=10\nWinState=Maximize\n");
    // The start-up document has root "registry". Its sections are NApp, then User, then Machine
    // only when a machine values file exists.
    theApp->SetIdentity("vandorel", "Client", "14.07.25", 1);
    NXmlDoc& doc = *theApp->startupDocument;
    ASSERT_NE(doc.Root(), nullptr);
    EXPECT_TRUE(doc.Root()->Name().SameBytes("registry"));
    EXPECT_NE(S(doc.Write()).find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string::npos);

    std::vector<std::string> sections;
    for (NXmlNode* n = doc.Root()->FirstChild(); n; n = n->NextSibling()) sections.push_back(S(n->Name()));
    EXPECT_EQ(sections, (std::vector<std::string>{"NApp", "User"})); // no machine file: no "Machine"
    // The NApp children must appear in exactly this order.
    EXPECT_EQ(Children("NApp"), (std::vector<std::string>{"ClientName", "ClientVersion", "OSVersion", "iDisplayWidth",
                                                          "iDisplayHeight", "OldClient", "ConnectTo", "ClientExe",
                                                          "ClientArgs"}));
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"ClientName", "zilclient.exe"}, {"ClientVersion", "14.07.25"}, {"iDisplayWidth", "1920"},
        {"iDisplayHeight", "1080"},      {"OldClient", "vevarud.exe -EXE"}, {"ConnectTo", "test"},
        {"ClientExe", "zilclient"},      {"ClientArgs", "-sx -czil \"a b\""},
    };
    for (const Case& c : cases) EXPECT_EQ(S(theApp->StoredValue("NApp", c.name)), c.value) << c.name;
    // OSVersion depends on the machine running the test, so it is compared with OsVersionText
    // rather than fixed.
    EXPECT_EQ(S(theApp->StoredValue("NApp", "OSVersion")), S(OsVersionText()));
    EXPECT_EQ(S(theApp->StoredValue("User", "WinLeft")), "10");
    EXPECT_EQ(S(theApp->StoredValue("User", "WinState")), "Maximize");
    EXPECT_EQ(S(theApp->StoredValue("Machine", "WinLeft")), "");

    // Turning branding off on the same scratch home moves the root to TAVROSK, so the ZIL values
    // file written above is no longer read.
    brandedClient = false;
    theApp->SetIdentity("vandorel", "Client", "1", 1);
    EXPECT_EQ(S(theApp->StoredValue("NApp", "ClientName")), "tavclient.exe");
    EXPECT_EQ(S(theApp->StoredValue("User", "WinLeft")), ""); // another root: TAVROSK
}

TEST_F(IdentityTest, BothHivesAndTheSizeLimit) {
    // 300 bytes overflows the 256-byte buffer. The 255 y's in the machine file still fit, as the
    // Machine list shows.
    const std::string longValue(300, 'x');
    // The blank line and "not a value" are skipped without ending the enumeration, and B keeps its
    // inner space. Only the too-long value stops the reading, so C after it is lost.
    WriteFile(home / "user/TAVROSK/shop/values",
              "A=1\n\nnot a value\nB=two words\nLong=" + longValue + "\nC=3\n");
    WriteFile(home / "machine/TAVROSK/shop/values", "Site=Oslo\nExact=" + std::string(255, 'y') + "\n");
    theApp->SetIdentity("shop", "Shop", "2", 1);
    // A value too long for the 256-byte buffer ends the enumeration there.
    EXPECT_EQ(Children("User"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(S(theApp->StoredValue("User", "B")), "two words");
    EXPECT_EQ(Children("Machine"), (std::vector<std::string>{"Site", "Exact"}));
}

TEST_F(IdentityTest, WriteSettingGoesToTheUserFileAndShowsAfterTheNextIdentity) {
    theApp->SetIdentity("shop", "Shop", "2", 1);
    // Even a "Machine" write lands in the user file. The stat check at the end shows the machine
    // file is never created.
    theApp->WriteSetting("Machine", "WinTop", "20");
    // In the file, a newline is stored as \n and a backslash as \\. Both read back unescaped after
    // the next SetIdentity.
    theApp->WriteSetting("User", "Note", "line one\nline two \\ end");
    theApp->WriteSetting("User", "wintop", "25"); // names compare without case and keep their spelling
    theApp->WriteSetting("User", "Verify", "pin:00"); // the certificate check is not the server's to set
    EXPECT_EQ(S(theApp->StoredValue("User", "WinTop")), ""); // not before the next SetIdentity
    // WinTop comes first because "wintop" updated the line the Machine write created, and Verify
    // was refused. The file therefore holds two lines.
    EXPECT_EQ(ReadFileText(home / "user/TAVROSK/shop/values"),
              "WinTop=25\nNote=line one\\nline two \\\\ end\n");
    theApp->SetIdentity("shop", "Shop", "2", 1);
    EXPECT_EQ(S(theApp->StoredValue("User", "WinTop")), "25");
    EXPECT_EQ(S(theApp->StoredValue("User", "Note")), "line one\nline two \\ end");
    struct stat info {};
    EXPECT_NE(stat((home / "machine/TAVROSK/shop/values").c_str(), &info), 0);

    // Names that a line cannot hold are refused; the file stays as it was.
    EXPECT_FALSE(WriteSetting(UserSettingsFile("shop"), "a=b", "x"));
    EXPECT_FALSE(WriteSetting(UserSettingsFile("shop"), "", "x"));
}

TEST_F(IdentityTest, ApplicationKeysStayInsideTheSettingsDirectory) {
    // Each '/' becomes '_' and a bare ".." becomes "_", so the key always names one directory
    // under TAVROSK.
    EXPECT_EQ(S(UserSettingsFile("../../x")), home / "user/TAVROSK/.._.._x/values");
    EXPECT_EQ(S(UserSettingsFile("..")), home / "user/TAVROSK/_/values");
    EXPECT_EQ(S(MachineSettingsFile("shop")), home / "machine/TAVROSK/shop/values");
}

TEST_F(IdentityTest, SetStoredValueCreatesWhatIsMissing) {
    // Before any SetIdentity there is no start-up document, and StoredValue gives empty text.
    EXPECT_EQ(S(theApp->StoredValue("User", "X")), ""); // no document yet
    theApp->SetIdentity("shop", "Shop", "2", 1);
    // The second write replaces the value of the existing element, so User ends up with one
    // WinState child, not two.
    theApp->SetStoredValue("User", "WinState", "Normal");
    theApp->SetStoredValue("User", "WinState", "Maximize");
    EXPECT_EQ(S(theApp->StoredValue("User", "WinState")), "Maximize");
    EXPECT_EQ(Children("User"), (std::vector<std::string>{"WinState"}));
}

TEST(OsVersionText, FromUnameAndOsRelease) {
    // The cases cut the release to major.minor and prefer PRETTY_NAME over NAME. An empty release
    // gives only the system name, and an empty system name gives empty text whatever else is set.
    struct Case {
        const char* system;
        const char* release;
        const char* osRelease;
        const char* text;
    } cases[] = {
        {"Linux", "6.1.0-13-amd64", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Linux 6.1 (Debian GNU/Linux 12 (bookworm))"},
        {"Linux", "6.3", "", "Linux 6.3"},
        {"Linux", "5.15.0", "NAME=Ubuntu\n", "Linux 5.15 (Ubuntu)"},
        {"Linux", "", "", "Linux"},
        {"", "6.1", "PRETTY_NAME=x", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(OsVersionText(c.system, c.release, c.osRelease)), c.text) << c.release;
    // The form without arguments is only checked to return non-empty text.
    EXPECT_FALSE(OsVersionText().IsEmpty());
}

} // namespace
