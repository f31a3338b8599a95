// NFile on disk files: opening, buffered writes and read-ahead, text mode,
// scrambling, locks, temporary files and the composed error messages.
#include "io_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using iotest::Sink;

namespace {

class FileTest : public iotest::ScratchTest {};

TEST_F(FileTest, OpenFlagsOnAMissingFile) {
    struct Case {
        int32_t flags;
        bool opens;
        const char* what; // message line when it fails
    } cases[] = {
        {0, true, nullptr},                                 // a plain open creates it
        {NFile::kOpenAppend, true, nullptr},
        {NFile::kOpenCreate, true, nullptr},
        {NFile::kOpenReadOnly, false, "Error opening file"},
        {NFile::kOpenWriteOnly, false, "Error opening file"},
        {NFile::kOpenExclusive, false, "Error opening file"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        const NString name = Path(("missing" + std::to_string(i++)).c_str());
        Sink sink;
        NFile file(name);
        file.SetErrorSink(&sink);
        EXPECT_EQ(file.Open(c.flags), c.opens);
        EXPECT_EQ(file.Created(), c.opens);
        EXPECT_EQ(FileExists(name), c.opens);
        if (c.opens) {
            EXPECT_TRUE(sink.messages.empty());
        } else {
            ASSERT_EQ(sink.messages.size(), 1u);
            EXPECT_EQ(sink.messages[0], std::string("NFile error# 2\r") + c.what + "\rFile: " + name.Text());
        }
    }
    // Creating in a directory that does not exist.
    Sink sink;
    NFile file(Path("no/such/dir.txt"));
    file.SetErrorSink(&sink);
    EXPECT_FALSE(file.Open(NFile::kOpenCreate));
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_NE(sink.messages[0].find("\rError creating file\rFile: "), std::string::npos);
    // Quietly: no message, but the text is kept.
    NFile quiet(Path("missing-quiet"));
    quiet.SetErrorSink(&sink);
    EXPECT_FALSE(quiet.Open(NFile::kOpenReadOnly, false));
    EXPECT_EQ(sink.messages.size(), 1u);
    EXPECT_NE(std::string(quiet.ErrorText().Text()).find("Error opening file"), std::string::npos);
}

TEST_F(FileTest, BackslashesInNamesBecomeSlashes) {
    NString name = Path("sub");
    ASSERT_EQ(mkdir(name.Text(), 0755), 0);
    NString windows = name;
    windows.Append("\\a.txt");
    ASSERT_TRUE(WriteFileText(windows, "x", true));
    EXPECT_EQ(Content("sub/a.txt"), "x");
}

TEST_F(FileTest, TextModeTurnsLoneCrIntoCrLf) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\rb", "a\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {"a\r", "a\r\n"},
        {"\r\r\n", "\r\n\r\n"},
        {"no line end", "no line end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        NFile file(Path("text.txt"));
        ASSERT_TRUE(file.Open(NFile::kOpenCreate));
        file.Write(c.in.data(), static_cast<int32_t>(c.in.size()), NFile::kWriteText);
        file.Close();
        EXPECT_EQ(Content("text.txt"), c.out);
    }
    // A long text still goes through the conversion (never straight out).
    std::string lines;
    for (int i = 0; i < 600; ++i) lines += "ab\r";
    NFile file(Path("long.txt"));
    ASSERT_TRUE(file.Open(NFile::kOpenCreate));
    file.Write(lines.data(), static_cast<int32_t>(lines.size()), NFile::kWriteText);
    file.Close();
    EXPECT_EQ(Content("long.txt").size(), lines.size() + 600);
}

TEST_F(FileTest, BufferedWritesAndReadAheadKeepTheFilePosition) {
    NFile file(Path("data.bin"), NFile::kReadAhead);
    ASSERT_TRUE(file.Open(NFile::kOpenCreate));
    std::string big(2500, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(file.Write(big.data(), 10), 10);          // buffered
    EXPECT_EQ(file.Write(big.data() + 10, 2490), 2490); // joins the buffer, then flushes
    EXPECT_EQ(file.Length(), 2500);                     // Length sees buffered bytes
    ASSERT_EQ(file.Seek(0), 0);

    char three[3];
    ASSERT_EQ(file.Read(three, 3), 3); // fills the 256-byte read-ahead
    EXPECT_EQ(std::string(three, 3), "abc");
    EXPECT_GT(file.ReadAheadCount(), 0);
    EXPECT_EQ(file.Seek(0, 1), 3); // the position callers see, not the system's
    ASSERT_EQ(file.Read(three, 3), 3);
    EXPECT_EQ(file.Write("XY", 2), 2); // lands after the six bytes read
    ASSERT_TRUE(file.Flush());
    EXPECT_EQ(file.Seek(0, 2), 2500);
    file.Close();
    const std::string content = Content("data.bin");
    EXPECT_EQ(content.substr(0, 10), "abcdefXYij");

    // Truncate at the position.
    NFile again(Path("data.bin"));
    ASSERT_TRUE(again.Open());
    ASSERT_EQ(again.Seek(100), 100);
    ASSERT_TRUE(again.Truncate());
    EXPECT_EQ(again.Length(), 100);
}

TEST_F(FileTest, ExactReadsAndLines) {
    ASSERT_TRUE(WriteFileText(Path("lines.txt"), "one\r\ntwo\f\nthree;four", true));
    NFile file(Path("lines.txt"));
    ASSERT_TRUE(file.Open(NFile::kOpenReadOnly));
    NString line;
    ASSERT_TRUE(file.ReadLine(line));
    EXPECT_STREQ(line.Text(), "one");
    ASSERT_TRUE(file.ReadLine(line));
    EXPECT_STREQ(line.Text(), "two");
    ASSERT_TRUE(file.ReadLine(line, ';'));
    EXPECT_STREQ(line.Text(), "three");
    EXPECT_FALSE(file.EndReached());
    ASSERT_TRUE(file.ReadLine(line)); // the last line has no LF
    EXPECT_STREQ(line.Text(), "four");
    EXPECT_TRUE(file.EndReached());
    EXPECT_FALSE(file.ReadLine(line));

    Sink sink;
    file.SetErrorSink(&sink);
    ASSERT_EQ(file.Seek(0), 0);
    char buffer[64];
    EXPECT_EQ(file.Read(buffer, 64), 20); // fewer than asked is fine...
    ASSERT_EQ(file.Seek(0), 0);
    EXPECT_EQ(file.Read(buffer, 64, NFile::kReadExact), -1); // ...unless asked for exactly
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_NE(sink.messages[0].find("\rEnd of file on read\rFile: "), std::string::npos);
}

TEST_F(FileTest, ReadFailureMessageNamesTheFile) {
    const NString name = Path("a-directory");
    ASSERT_EQ(mkdir(name.Text(), 0755), 0);
    Sink sink;
    NFile file(name);
    file.SetErrorSink(&sink);
    ASSERT_TRUE(file.Open(NFile::kOpenReadOnly)); // opening a directory works; reading does not
    char buffer[8];
    EXPECT_EQ(file.Read(buffer, 8), -1);
    ASSERT_EQ(sink.messages.size(), 1u);
    const std::string& m = sink.messages[0];
    EXPECT_EQ(m.rfind("NFile error# 21 (open 0 seconds)\rError reading file", 0), 0u) << m;
    EXPECT_EQ(m.substr(m.size() - name.Length() - 7), std::string("\rFile: ") + name.Text());
    EXPECT_EQ(file.FirstReadError(), 21);
    // Quiet reads keep the text but send nothing.
    EXPECT_EQ(file.Read(buffer, 8, NFile::kReadQuiet), -1);
    EXPECT_EQ(sink.messages.size(), 1u);
}

TEST_F(FileTest, OperationsOnAClosedChannel) {
    Sink sink;
    NFile file(Path("never-opened"));
    file.SetErrorSink(&sink);
    char byte;
    const NString text("x");
    file.Read(&byte, 1);
    file.IsData(0);
    file.Write(&byte, 1);
    file.Flush();
    file.FlushNSSL();
    file.Lock(0, false);
    file.Unlock(0);
    file.Accept(false);
    file.Length();
    file.Seek(0);
    file.Truncate();
    const char* names[] = {"Read()", "IsData()", "Write()", "Flush()", "FlushNSSL()", "Lock()", "Unlock()",
                           "Accept()", "Length()", "Seek()", "Truncate()"};
    ASSERT_EQ(sink.messages.size(), std::size(names));
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_NE(sink.messages[i].find(std::string("\rFile/socket not open in ") + names[i] + "\rFile: "),
                  std::string::npos)
            << sink.messages[i];
    file.Close(); // closing a closed channel is fine
}

TEST_F(FileTest, FailureWithoutSinkIsFatal) {
    EXPECT_EXIT(
        {
            NFile file(Path("never-opened"));
            char byte;
            file.Read(&byte, 1);
        },
        ::testing::ExitedWithCode(1), "File/socket not open in Read\\(\\)");
}

TEST_F(FileTest, ScramblingAppliesToEveryByteReadAndWritten) {
    const std::string clear = "Scrambled text, long enough to pass the read-ahead: " + std::string(300, '*');
    NFile out(Path("scrambled.bin"));
    ASSERT_TRUE(out.Open(NFile::kOpenCreate));
    out.SetScramble(true);
    out.Write(clear.data(), 5);
    out.Write(clear.data() + 5, static_cast<int32_t>(clear.size() - 5));
    out.Close();
    const std::string stored = Content("scrambled.bin");
    ASSERT_EQ(stored.size(), clear.size());
    for (size_t i = 0; i < clear.size(); ++i)
        ASSERT_EQ(static_cast<uint8_t>(stored[i]), static_cast<uint8_t>(clear[i]) ^ 0xA7) << i; // the servers' key

    // Switched on in the middle: bytes already in the read-ahead are
    // descrambled when they are handed out, not when they arrived.
    std::string mixed = "head\n" + stored;
    ASSERT_TRUE(WriteFileText(Path("mixed.bin"), NString(mixed.data(), static_cast<int>(mixed.size())), true));
    NFile in(Path("mixed.bin"));
    ASSERT_TRUE(in.Open(NFile::kOpenReadOnly));
    NString line;
    ASSERT_TRUE(in.ReadLine(line));
    EXPECT_STREQ(line.Text(), "head");
    in.SetScramble(true);
    std::string back(clear.size(), 0);
    ASSERT_EQ(in.Read(back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(clear.size()));
    EXPECT_EQ(back, clear);
    // Raw reads bypass it.
    ASSERT_EQ(in.Seek(5), 5);
    char raw;
    ASSERT_EQ(in.Read(&raw, 1, NFile::kReadRaw), 1);
    EXPECT_EQ(raw, stored[0]);
}

TEST_F(FileTest, FreeFunctions) {
    const NString name = Path("free.txt");
    EXPECT_FALSE(FileExists(name));
    EXPECT_TRUE(ReadFileText(name).IsEmpty());
    ASSERT_TRUE(AppendFileText(name, "one", true)); // creates
    ASSERT_TRUE(AppendFileText(name, "+two", true));
    EXPECT_STREQ(ReadFileText(name).Text(), "one+two");
    ASSERT_TRUE(WriteFileText(name, "new", true)); // replaces
    EXPECT_STREQ(ReadFileText(name).Text(), "new");
    EXPECT_FALSE(WriteFileText(Path("no/dir/x"), "x", false));

    const NString cwd = CurrentDirectory();
    EXPECT_TRUE(cwd.StartsWith("/"));
    EXPECT_STREQ(FullPath("a\\b.txt").Text(), (std::string(cwd.Text()) + "/a/b.txt").c_str());
    EXPECT_STREQ(FullPath("/abs/x").Text(), "/abs/x");
}

TEST_F(FileTest, TemporaryFiles) {
    NFile* plain = CreateTemporary(true);
    ASSERT_NE(plain, nullptr);
    // A directory of our own (mode 0700) under $TMPDIR holds the files.
    const NString dir = PrivateTemporaryDirectory();
    EXPECT_TRUE(dir.StartsWith((dir_ + "/zil-").c_str())) << dir.Text();
    struct stat st {};
    ASSERT_EQ(lstat(dir.Text(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(plain->Name().StartsWith((dir + "NTF").Text())) << plain->Name().Text();
    EXPECT_EQ(plain->Name().Length(), dir.Length() + 9);
    EXPECT_TRUE(plain->IsOpen());
    delete plain;

    // The same hint while the first file is still open (say, in a viewer)
    // gives a second file; the first keeps its contents.
    NFile* first = CreateTemporary(true, "C:\\Users\\me\\report.pdf");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->Name().Text(), (dir + "report.pdf").Text());
    ASSERT_EQ(first->WriteText("first", NFile::kWriteFlush), 5);
    NFile* second = CreateTemporary(true, "report.pdf");
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->Name().Text(), (dir + "report_1.pdf").Text());
    EXPECT_EQ(second->Length(), 0);
    EXPECT_STREQ(ReadFileText(first->Name()).Text(), "first");
    delete first;
    delete second;
    // Closed is not free either: the name stays taken.
    NFile* third = CreateTemporary(true, "report.pdf");
    ASSERT_NE(third, nullptr);
    EXPECT_STREQ(third->Name().Text(), (dir + "report_2.pdf").Text());
    EXPECT_STREQ(ReadFileText(dir + "report.pdf").Text(), "first");
    delete third;

    // A symbolic link planted under the hinted name, to a file or to nowhere,
    // is never followed: the target is neither written nor created.
    ASSERT_TRUE(WriteFileText(Path("target"), "keep", true));
    ASSERT_EQ(symlink(Path("target").Text(), (dir + "planted.txt").Text()), 0);
    ASSERT_EQ(symlink(Path("nowhere").Text(), (dir + "dangling.txt").Text()), 0);
    NFile* planted = CreateTemporary(true, "planted.txt");
    ASSERT_NE(planted, nullptr);
    EXPECT_STREQ(planted->Name().Text(), (dir + "planted_1.txt").Text());
    planted->WriteText("new", NFile::kWriteFlush);
    delete planted;
    NFile* dangling = CreateTemporary(true, "dangling.txt");
    ASSERT_NE(dangling, nullptr);
    EXPECT_STREQ(dangling->Name().Text(), (dir + "dangling_1.txt").Text());
    delete dangling;
    EXPECT_STREQ(ReadFileText(Path("target")).Text(), "keep");
    EXPECT_FALSE(FileExists(Path("nowhere")));

    // A name that cannot be used (here a directory) moves on to name_1.ext.
    ASSERT_EQ(mkdir((dir + "busy.txt").Text(), 0755), 0);
    NFile* busy = CreateTemporary(true, "busy.txt");
    ASSERT_NE(busy, nullptr);
    EXPECT_STREQ(busy->Name().Text(), (dir + "busy_1.txt").Text());
    delete busy;

    // With $XDG_RUNTIME_DIR the private directory is made there.
    ASSERT_EQ(mkdir(Path("run").Text(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", Path("run").Text(), 1);
    NFile* runtime = CreateTemporary(true, "x.txt");
    ASSERT_NE(runtime, nullptr);
    EXPECT_TRUE(runtime->Name().StartsWith(Path("run/zil-").Text())) << runtime->Name().Text();
    delete runtime;

    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", (dir_ + "/missing-dir").c_str(), 1);
    EXPECT_EQ(CreateTemporary(false, "x.txt"), nullptr);
    EXPECT_EXIT(CreateTemporary(true, "x.txt"), ::testing::ExitedWithCode(1), "Failed to create temporary file");
}

TEST_F(FileTest, DeleteOnClose) {
    const NString name = Path("temp.del");
    {
        NFile file(name);
        ASSERT_TRUE(file.Open(NFile::kOpenCreate | NFile::kOpenDeleteOnClose));
        EXPECT_TRUE(FileExists(name));
    }
    EXPECT_FALSE(FileExists(name));
}

TEST_F(FileTest, ExclusiveOpenExcludesOtherChannels) {
    const NString name = Path("shared.dat");
    ASSERT_TRUE(WriteFileText(name, "x", true));
    NFile first(name), second(name), exclusive(name);
    ASSERT_TRUE(first.Open());
    ASSERT_TRUE(second.Open()); // sharing is the default
    EXPECT_FALSE(exclusive.Open(NFile::kOpenExclusive, false));
    first.Close();
    second.Close();
    ASSERT_TRUE(exclusive.Open(NFile::kOpenExclusive));
    EXPECT_FALSE(first.Open(0, false));
}

// One byte locked by a child process: a non-waiting lock fails quietly; a
// waiting one gets the byte once the child lets go.
TEST_F(FileTest, LockHeldByAnotherProcess) {
    const NString name = Path("locked.ndb");
    ASSERT_TRUE(WriteFileText(name, std::string(200, '.').c_str(), true));
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
        NFile holder(name);
        if (!holder.Open() || !holder.Lock(127, false)) _exit(2);
        char signal = 'L';
        (void)!write(ready[1], &signal, 1);
        // Holds the byte until told, and a little longer; says it let go.
        (void)!read(release[0], &signal, 1);
        usleep(200000);
        signal = 'R';
        (void)!write(ready[1], &signal, 1);
        _exit(0); // the lock ends with the process
    }
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    ASSERT_EQ(got, 'L');

    Sink sink;
    NFile file(name);
    file.SetErrorSink(&sink);
    ASSERT_TRUE(file.Open());
    EXPECT_FALSE(file.Lock(127, false));
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_TRUE(file.Lock(126, false)); // the neighbour is free
    ASSERT_EQ(write(release[1], "go", 1), 1);
    EXPECT_TRUE(file.Lock(127, true));
    // The child had let go before the waiting lock came back.
    fcntl(ready[0], F_SETFL, O_NONBLOCK);
    EXPECT_EQ(read(ready[0], &got, 1), 1);
    EXPECT_EQ(got, 'R');
    int status;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

    // Two channels of one process exclude each other too.
    NFile other(name);
    ASSERT_TRUE(other.Open());
    EXPECT_FALSE(other.Lock(127, false));
    EXPECT_TRUE(file.Unlock(127));
    EXPECT_TRUE(other.Lock(127, false));
    close(ready[0]);
    close(ready[1]);
}

} // namespace
