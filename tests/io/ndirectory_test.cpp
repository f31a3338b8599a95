// NDirectory: pattern matching, enumeration and the file-system operations
// with their messages.
#include "io_fixture.h"

#include "io/NDirectory.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Adds helpers that create entries under the scratch directory and list what an NDirectory yields
// for a pattern.
class DirectoryTest : public iotest::ScratchTest {
protected:
    void Make(const char* name, const char* text = "x") { ASSERT_TRUE(WriteFileText(Path(name), text, true)); }
    void MakeDir(const char* name) { ASSERT_EQ(mkdir(Path(name).Text(), 0755), 0); }
    // Returns the names of the matching entries, each directory marked with a trailing slash and
    // sorted so tests can compare against a fixed order; a directory that fails to open gives an
    // empty list.
    std::vector<std::string> List(const char* sub, const char* pattern) {
        NDirectory dir(Path(sub), pattern);
        std::vector<std::string> names;
        if (!dir.Open()) return names;
        while (dir.Next()) names.push_back(std::string(dir.Name().Text()) + (dir.IsDirectory() ? "/" : ""));
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Sets or clears the immutable attribute; false where the system refuses.
bool SetImmutable(const NString& path, bool on) {
    // Reads the current flags first so that only the immutable bit changes. A failed open or ioctl
    // yields false, and the descriptor is closed on both paths.
    const int fd = open(path.Text(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}

// The cases show that matching ignores case, that ? needs exactly one character, and that an empty
// pattern matches everything. They also show that only the last star is a wildcard: in a*b*c the
// first star is literal, so a*bXYc matches and aXbYc does not.
TEST(DirectoryPattern, Matches) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.ndb", "A.NDB", true},
        {"*.ndb", "x.ndb", true},
        {"*.ndb", "x.ndbk", false},
        {"d?ta.*", "data.txt", true},
        {"d?ta.*", "dta.txt", false},
        {"abc", "ABC", true},
        {"abc", "abcd", false},
        {"abc", "ab", false},
        {"", "anything", true},
        {"*", "anything", true},
        {"a*b*c", "a*bXYc", true},  // only the last star is a wildcard
        {"a*b*c", "aXbYc", false},
        {"ab*b", "ab", false},      // the parts may not overlap
        {"ab*b", "abb", true},
        {"?", "", false},
    };
    // The pattern and name are streamed on failure so the failing case can be identified.
    for (const Case& c : cases)
        EXPECT_EQ(NDirectory::Matches(c.name, c.pattern), c.matches) << c.pattern << " / " << c.name;
}

TEST_F(DirectoryTest, EnumeratesMatchingEntries) {
    MakeDir("db");
    Make("db/A.NDB");
    Make("db/x.ndb");
    Make("db/x.ndbk");
    MakeDir("db/sub.ndb");
    ASSERT_EQ(symlink("/", Path("db/link.ndb").Text()), 0); // a link is an entry, never followed
    // x.ndbk is excluded. The directory sub.ndb carries a slash, while the link does not, because
    // it is not followed to the directory it points at.
    EXPECT_EQ(List("db", "*.ndb"), (std::vector<std::string>{"A.NDB", "link.ndb", "sub.ndb/", "x.ndb"}));
    // A trailing slash on the directory path is accepted, and an empty pattern lists every entry.
    EXPECT_EQ(List("db/", ""), (std::vector<std::string>{"A.NDB", "link.ndb", "sub.ndb/", "x.ndb", "x.ndbk"}));
    NDirectory missing(Path("nope"));
    EXPECT_FALSE(missing.Open());
    // Next on a directory that never opened reports no entries.
    EXPECT_FALSE(missing.Next());

    // The current directory when none is named.
    const NString old = CurrentDirectory();
    ASSERT_TRUE(ChangeDirectory(Path("db"), true));
    // An empty path reads the current directory, which was just changed to db.
    NDirectory here("", "x.*");
    ASSERT_TRUE(here.Open());
    int count = 0;
    while (here.Next()) ++count;
    // x.* matches x.ndb and x.ndbk, giving two entries.
    EXPECT_EQ(count, 2);
    // Restoring the old directory keeps later tests that use relative paths unaffected.
    ASSERT_TRUE(ChangeDirectory(old, true));
}

TEST_F(DirectoryTest, OperationsAndTheirFailures) {
    EXPECT_TRUE(NewDirectory(Path("new"), true));
    Make("new/keep.txt", "kept");
    EXPECT_TRUE(NewDirectory(Path("new"), true)); // exists: untouched
    EXPECT_EQ(Content("new/keep.txt"), "kept");
    Make("plain-file");
    // An existing plain file makes the call fail rather than count as an existing directory.
    EXPECT_FALSE(NewDirectory(Path("plain-file"), false)); // a file is no directory

    Make("a.txt", "A");
    Make("b.txt", "B");
    EXPECT_FALSE(Rename(Path("a.txt"), Path("b.txt"), false)); // never replaces
    EXPECT_EQ(Content("b.txt"), "B");
    EXPECT_TRUE(Rename(Path("a.txt"), Path("c.txt"), true));
    EXPECT_EQ(Content("c.txt"), "A");
    EXPECT_TRUE(DeleteFile(Path("c.txt"), true));
    EXPECT_FALSE(DeleteFile(Path("c.txt"), false));
    EXPECT_FALSE(DeleteDirectory(Path("new"), false)); // not empty
    EXPECT_TRUE(DeleteFile(Path("new/keep.txt"), true));
    EXPECT_TRUE(DeleteDirectory(Path("new"), true));

    // With report, failures are fatal and name the operation, number and paths.
    const std::string p = dir_ + "/missing";
    // Each case pairs a call that must end the process with the message it must log. Error number
    // 2 is the errno for a missing path.
    struct Case {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { ChangeDirectory(Path("missing"), true); }, "NFile::ChangeDirectory error# 2\r\rDirectory: " + p},
        {[&] { NewDirectory(Path("missing/x"), true); }, "NFile::NewDirectory create error# 2\r\rDirectory: " + p + "/x"},
        {[&] { DeleteDirectory(Path("missing"), true); }, "NFile::DeleteDirectory error# 2\r\rDirectory: " + p},
        {[&] { DeleteFile(Path("missing"), true); }, "NFile::Delete file error# 2\r\rFileName: " + p},
        {[&] { Rename(Path("missing"), Path("b.txt"), true); },
         "NFile::Rename file error# 2\r\rOldFileName: " + p + "\rNewFileName: " + dir_ + "/b.txt"},
        {[&] { DeleteFiles(Path("missing"), "*", true); }, "NFile::DeleteFiles error# 2\r\rOpen Directory: " + p},
        {[&] {
             bool failed = false, partial = false;
             EmptyDirectory(Path("missing"), true, failed, partial);
         },
         "NFile::EmptyDirectory error# 2\r\rOpen Directory: " + p},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // EXPECT_EXIT runs the call in a child process, so the fatal exit ends only the child. The
        // log still lands in the scratch directory set up by the fixture.
        EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(1), "");
        // The log holds the exact text (CR written as CR LF).
        std::string expected;
        // Builds the text as it appears in the log, for example "x\ry" becomes "x\r\ny".
        for (char ch : c.message) {
            expected += ch;
            if (ch == '\r') expected += '\n';
        }
        const NString log = ReadFileText(Path("NERROR.LOG"));
        EXPECT_NE(std::string(log.Text()).find(expected), std::string::npos) << log.Text();
        // Removing the log keeps the next case from matching a previous case's text.
        unlink(Path("NERROR.LOG").Text());
    }
}

TEST_F(DirectoryTest, EmptyDirectoryRemovesTheTreeOnly) {
    MakeDir("tree");
    MakeDir("tree/a");
    MakeDir("tree/a/b");
    Make("tree/a/b/deep.txt");
    Make("tree/top.txt");
    MakeDir("outside");
    Make("outside/precious.txt");
    // The link inside the tree points at a directory outside it.
    ASSERT_EQ(symlink(Path("outside").Text(), Path("tree/a/link").Text()), 0);
    // Saved so the test can check that emptying leaves the working directory as it was.
    const NString cwd = CurrentDirectory();
    bool failed = false, partial = false;
    EXPECT_TRUE(EmptyDirectory(Path("tree"), true, failed, partial));
    EXPECT_FALSE(failed);
    EXPECT_FALSE(partial);
    EXPECT_TRUE(List("tree", "").empty());
    EXPECT_TRUE(FileExists(Path("tree")));
    EXPECT_EQ(Content("outside/precious.txt"), "x"); // the link was removed, not followed
    EXPECT_STREQ(CurrentDirectory().Text(), cwd.Text());

    bool f2 = false, p2 = false;
    // With report off, a missing directory returns false and sets failed instead of exiting.
    EXPECT_FALSE(EmptyDirectory(Path("not-there"), false, f2, p2));
    EXPECT_TRUE(f2);
    EXPECT_TRUE(RemoveTree(Path("outside"), true));
    // An unopenable directory also lists as empty, so this holds whether outside was emptied or
    // removed.
    EXPECT_TRUE(List("outside", "").empty());
}

TEST_F(DirectoryTest, DeleteFilesSkipsWhatItCannotDelete) {
    MakeDir("data");
    Make("data/one.tmp");
    Make("data/two.tmp");
    Make("data/three.tmp");
    Make("data/keep.dat");
    MakeDir("data/dir.tmp");
    EXPECT_TRUE(DeleteFiles(Path("data"), "", true)); // an empty pattern does nothing
    // Three .tmp files plus the directory dir.tmp make four matches.
    EXPECT_EQ(List("data", "*.tmp").size(), 4u);

    // Without the needed capability this returns false, and the partial-failure check is skipped.
    const bool locked = SetImmutable(Path("data/two.tmp"), true);
    if (locked) {
        // The uppercase pattern still matches the lowercase names. The call fails because two.tmp
        // stays, yet the other files are deleted. dir.tmp survives because only files are removed.
        EXPECT_FALSE(DeleteFiles(Path("data"), "*.TMP", false));
        EXPECT_EQ(List("data", ""), (std::vector<std::string>{"dir.tmp/", "keep.dat", "two.tmp"}));
        // The flag is cleared so the next DeleteFiles and the fixture's rm -rf can remove the
        // file.
        SetImmutable(Path("data/two.tmp"), false);
    }
    EXPECT_TRUE(DeleteFiles(Path("data"), "*.TMP", true));
    EXPECT_EQ(List("data", ""), (std::vector<std::string>{"dir.tmp/", "keep.dat"}));
    // The skip comes last so the unlocked deletion above is still checked.
    if (!locked) GTEST_SKIP() << "cannot make an undeletable file here (needs CAP_LINUX_IMMUTABLE)";
}

} // namespace
