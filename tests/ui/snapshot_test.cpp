// Window snapshots on Qt's offscreen platform: the pictures written after
// layout passes show the client area as painted, one file per change.
#include "UiTestSupport.h"

#include "io/NFile.h"
#include "ui/platform/Image.h"
#include "ui/windows/WindowSnapshot.h"

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class SnapshotTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartUi(); }

    void SetUp() override {
        // Pointing the configuration directory into the scratch directory keeps each test's
        // settings apart.
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        NewApp();
        theApp->SetIdentity("vandorel", "Client", "14.07.25", 1);
        // The pictures directory is passed on every SetUp, so every test writes its snapshots to
        // its own scratch directory.
        StartWindowSnapshots(N(pictures));
    }
    void TearDown() override {
        StartWindowSnapshots("");
        EndApp();
    }

    // A main window at its content size, 200 x 120, white, with a box of
    // 40 x 30 filled with (200, 30, 40) at 20, 10.
    NWin* Main(const std::string& winId = "main") {
        // The 20 and 10 offsets come from the outer box's LbL and LbT margin directives; the
        // colour comes from the inner box's BC background directive, which sets red, green and
        // blue.
        Commands(Cmd("NMainWin.new", "100.1", {{"sWinID", winId}, {"lFlags", std::to_string(0x10000)}}) +
                 Cmd("NVBox.new", "200.1", {{"opNWin", "100.1"}, {"sFlags", "\x01LbL20\x01\x01LbT10\x01"}}) +
                 Cmd("NLayout.SetSize", "200.1", {{"iWidth", "200"}, {"iHeight", "120"}}) +
                 Cmd("NVBox.new", "201.2", {{"opNItem", "200.1"}, {"sFlags", "\x01LL\x01LT\x01" "BC200;30;40;"}}) +
                 Cmd("NLayout.SetSize", "201.2", {{"iWidth", "40"}, {"iHeight", "30"}}) +
                 Cmd("NEmpty.new", "202.3", {{"opNItem", "201.2"}}));
        return Window("100.1");
    }
    // The idle pass, the paints it leads to, and the round after them, as the
    // message loop runs them.
    static void Settle() {
        RunIdleLayout();
        ProcessPendingEvents(EventFilter::All);
        // The second layout pass runs after the paints, matching the message loop's next round.
        RunIdleLayout();
    }
    // Directory iteration order is unspecified, so the names are sorted before the tests compare
    // them with sorted lists.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(pictures))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    NImage Picture(const std::string& name) const { return ReadPlatformImage(N(ReadFileText(pictures + "/" + name))); }

    ScratchDirectory dir;
    // Declared after dir, so it is initialised from the scratch directory's path once that exists.
    const std::string pictures = dir / "pictures";
};

// Pixels are 3 bytes each, row after row with no padding: (x, y) is at (y * width + x) * 3.
// Example: (20, 10) in a 200-wide picture starts at byte 6060.
NColour At(const NImage& image, int x, int y) {
    const auto* p = reinterpret_cast<const unsigned char*>(image.rgb.Text()) + (y * image.width + x) * 3;
    return Rgb(p[0], p[1], p[2]);
}

TEST_F(SnapshotTest, APictureHasTheClientSizeAndThePaintedColours) {
    NWin* main = Main();
    Settle();
    // The first picture of a window is written twice: as main-1.png, the numbered one, and as
    // main.png, the latest.
    ASSERT_EQ(Files(), (std::vector<std::string>{"main-1.png", "main.png"}));
    const NImage image = Picture("main.png");
    ASSERT_EQ(image.width, main->clientWidth);
    ASSERT_EQ(image.height, main->clientHeight);
    EXPECT_EQ(image.width, 200);
    const LayoutNode* box = Item("201.2");
    EXPECT_EQ(box->left, 20);
    EXPECT_EQ(box->top, 10);
    // The box covers x 20 to 59 and y 10 to 39; the checks test its two corners and the white
    // pixels just outside each edge.
    EXPECT_EQ(At(image, box->left, box->top), Rgb(200, 30, 40));
    EXPECT_EQ(At(image, box->left + 39, box->top + 29), Rgb(200, 30, 40));
    EXPECT_EQ(At(image, box->left - 1, box->top), Rgb(255, 255, 255));
    EXPECT_EQ(At(image, box->left + 40, box->top + 29), Rgb(255, 255, 255));
    // The bottom-right pixel of the 200 x 120 client area is white background.
    EXPECT_EQ(At(image, 199, 119), Rgb(255, 255, 255));
}

TEST_F(SnapshotTest, OnlyChangesMakePicturesNumberedWithTheLatestBeside) {
    Main();
    Settle();
    Settle(); // nothing changed: no second picture
    // Hiding the box is a change, so the next Settle writes main-2.
    Commands(Cmd("NItem.Hide", "201.2", {{"bDoLayout", "1"}}));
    Settle();
    EXPECT_EQ(Files(), (std::vector<std::string>{"main-1.png", "main-2.png", "main.png"}));
    // (30, 20) lies inside the box, so the two pictures differ exactly there.
    EXPECT_EQ(At(Picture("main-1.png"), 30, 20), Rgb(200, 30, 40));
    EXPECT_EQ(At(Picture("main-2.png"), 30, 20), Rgb(255, 255, 255));
    // main.png always holds the bytes of the newest numbered picture.
    EXPECT_TRUE(Picture("main.png").rgb.SameBytes(Picture("main-2.png").rgb));

    // A hidden window has no picture; shown again it gets the next number.
    Commands(Cmd("NWin.Hide", "100.1"));
    Commands(Cmd("NItem.Show", "201.2", {{"bDoLayout", "1"}}));
    Settle();
    // The box came back while the window was hidden, and no picture was written for it.
    EXPECT_EQ(Files().size(), 3u);
    Commands(Cmd("NWin.Show", "100.1", {{"bCheckLayout", "1"}}));
    Settle();
    EXPECT_EQ(Files(), (std::vector<std::string>{"main-1.png", "main-2.png", "main-3.png", "main.png"}));
    EXPECT_EQ(At(Picture("main.png"), 30, 20), Rgb(200, 30, 40));
}

TEST_F(SnapshotTest, NamesAreSafeFileNames) {
    // As the cases show, slashes and spaces become "_", a leading dot becomes "_" while later dots
    // stay, an empty window ID falls back to the window's identifier 100.1, and names are cut to
    // 64 characters.
    for (const auto& [winId, name] : std::vector<std::pair<std::string, std::string>>{
             {"orders", "orders"},
             {"../up", "_._up"},
             {"a/b c", "a_b_c"},
             {".hidden", "_hidden"},
             {"", "100.1"},
             {std::string(100, 'w'), std::string(64, 'w')}}) {
        Commands(Cmd("NMainWin.new", "100.1", {{"sWinID", winId}}));
        EXPECT_EQ(S(SnapshotName(Window("100.1"))), name) << winId;
        Commands(Cmd("NWin.delete", "100.1"));
    }
    // The pictures stay in the directory.
    Main("../../escaped");
    Settle();
    // "../../escaped" becomes "_._.._escaped", which has no slash left, so both files land inside
    // the pictures directory.
    EXPECT_EQ(Files(), (std::vector<std::string>{"_._.._escaped-1.png", "_._.._escaped.png"}));
}

// zil-tool snapdiff on pictures written by the platform's encoder, as the
// snapshots are.
TEST(SnapdiffTest, ExitCodesToleranceAndTheDifferencePicture) {
    const std::string tool = std::string(ZIL_BINARY_DIR) + "/zil-tool";
    // Skipped instead of failed when the tool binary is absent or not executable.
    if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "zil-tool is not built";
    ScratchDirectory dir;
    // Each picture is black except one pixel whose red channel is set. An ASSERT inside the lambda
    // returns only from the lambda; the failure is still recorded on the test.
    auto picture = [&](const std::string& name, int width, int height, int x, int y, int red) {
        NImage image;
        image.width = width;
        image.height = height;
        std::string bytes(width * height * 3, '\0');
        bytes[(y * width + x) * 3] = static_cast<char>(red);
        image.rgb = N(bytes);
        ASSERT_TRUE(ReplaceFileText(N(dir / name), WritePlatformImage(image, "PNG")));
    };
    picture("a.png", 8, 6, 0, 0, 0);
    picture("b.png", 8, 6, 3, 2, 10);
    picture("c.png", 9, 6, 0, 0, 0);
    // The two pictures have equal areas but shapes that cannot be compared pixel by pixel.
    picture("wide.png", 40000, 1, 0, 0, 0);
    picture("tall.png", 1, 40000, 0, 0, 0);
    ASSERT_TRUE(ReplaceFileText(N(dir / "text.png"), "not a picture"));
    auto run = [&](const std::string& arguments) {
        // Output is discarded; only the exit status counts, and a signal gives -1.
        const int status = std::system((tool + " snapdiff " + arguments + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // "D/" stands for the directory.
    for (const auto& [arguments, code] : std::vector<std::pair<std::string, int>>{
             {"D/a.png D/a.png", 0},
             {"D/a.png D/b.png --tolerance 10", 0},
             {"D/a.png D/b.png --tolerance 9", 1},
             {"D/a.png D/c.png --tolerance 255", 1}, // sizes differ
             {"D/a.png D/text.png", 2},
             {"D/a.png D/missing.png", 2},
             {"D/a.png D/b.png --tolerance -1", 2},
             {"D/wide.png D/tall.png", 2}}) { // the difference picture would be 40000 x 40000
        std::string line = arguments;
        // Only the 'D' is replaced, keeping the slash, and the search resumes after the inserted
        // path. Example: "D/a.png" with directory /tmp/x becomes "/tmp/x/a.png".
        for (size_t at = 0; (at = line.find("D/", at)) != std::string::npos; at += dir.Path().size())
            line.replace(at, 1, dir.Path());
        EXPECT_EQ(run(line + " --out " + (dir / "diff.png")), code) << arguments;
    }

    // The difference picture of a and b: the differing pixel red, the others
    // a's black faded to a quarter.
    ASSERT_EQ(run(dir / "a.png " + (dir / "b.png")), 1);
    // Without --out the difference picture is written beside the second picture as b.diff.png.
    const NImage diff = ReadPlatformImage(N(ReadFileText(dir / "b.diff.png")));
    ASSERT_EQ(diff.width, 8);
    ASSERT_EQ(diff.height, 6);
    EXPECT_EQ(At(diff, 3, 2), Rgb(255, 0, 0));
    // Two corners that match in both pictures show the faded grey rather than red.
    EXPECT_EQ(At(diff, 0, 0), Rgb(192, 192, 192));
    EXPECT_EQ(At(diff, 7, 5), Rgb(192, 192, 192));
}

} // namespace
