/*
 * Checks the helpers of namespace utf8 in three ways: tables of input and expected output for the
 * conversions and path rules, a recording codec for the routing, and real files in a scratch
 * folder for the streams and file calls. The installed codec and the C locale belong to the whole
 * process, so a test that changes one puts it back before it ends. Expected paths that depend on
 * where the tests run are built from currentPath. Table loops use EXPECT, so one failing row does
 * not hide the rows after it, while ASSERT guards steps the rest of a test relies on.
 */
#include "foundation/utf8.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(Utf8Conversion, DecodesAndEncodesCodePoints) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    // Each row is well formed and must survive both directions, so one table serves decoding and
    // encoding. The last row is the highest code point Unicode allows.
    const std::vector<Case> cases = {
        {"", L""},
        {"abc", L"abc"},
        {"\xC3\xA9", L"\u00E9"},                         // é, two bytes
        {"\xE2\x82\xAC", L"\u20AC"},                     // €, three bytes
        {"\xF0\x9F\x98\x80", std::wstring(1, 0x1F600)},  // four bytes, beyond 16 bits
        {"\xF4\x8F\xBF\xBF", std::wstring(1, 0x10FFFF)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::toWide(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(utf8::widen(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(utf8::wideToUtf8(c.wide), c.utf8) << c.utf8;
        EXPECT_EQ(utf8::narrow(c.wide), c.utf8) << c.utf8;
    }
}

TEST(Utf8Conversion, MalformedInputBecomesReplacementCharacter) {
    const wchar_t r = 0xFFFD;
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    // The count of replacement characters is part of the rule. A byte that cannot start or
    // continue a sequence gives one of its own: in E0 80 AF the 80 is not allowed after E0, so all
    // three bytes fail singly. A valid beginning that breaks off gives one for the whole piece: E2
    // 82 before 'x' is a single U+FFFD, and the 'x' is still decoded.
    const std::vector<Case> cases = {
        {"a\x80"
         "b",
         {L'a', r, L'b'}},                   // stray continuation byte
        {"\xC0\xAF", {r, r}},                // overlong '/'
        {"\xE0\x80\xAF", {r, r, r}},         // overlong three-byte form
        {"\xED\xA0\x80", {r, r, r}},         // encoded surrogate
        {"\xF4\x90\x80\x80", {r, r, r, r}},  // above U+10FFFF
        {"\xE2\x82"
         "x",
         {r, L'x'}},        // truncated sequence
        {"\xE2\x82", {r}},  // truncated at the end
        {"\xFF", {r}},
    };
    for (const Case& c : cases) {
        // PrintToString escapes the malformed bytes, which would otherwise reach the test output
        // raw.
        EXPECT_EQ(utf8::toWide(c.utf8), c.wide) << testing::PrintToString(c.utf8);
    }
    // A surrogate and a value past U+10FFFF fit in a wchar_t but have no UTF-8 form; both come out
    // as EF BF BD, the encoding of U+FFFD.
    EXPECT_EQ(utf8::wideToUtf8(std::wstring(1, 0xD800)), "\xEF\xBF\xBD");
    EXPECT_EQ(utf8::wideToUtf8(std::wstring(1, 0x110000)), "\xEF\xBF\xBD");
}

TEST(Utf8Conversion, TextIsCutAtNul) {
    // The explicit length of 5 carries the NUL into the string. Built from the literal alone, the
    // string would already end at "ab" and the test would show nothing about the conversion.
    EXPECT_EQ(utf8::toWide(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(utf8::wideToUtf8(std::wstring(L"ab\0cd", 5)), "ab");
}

TEST(Utf8Path, DriveAndRelativeByteRules) {
    struct Case {
        std::string path;
        std::string drive;
        bool relative;
    };
    // The two functions disagree on purpose for "1:": driveOfPath looks only at the second byte
    // and reports a drive, while isRelativePath also wants a letter before the colon and calls the
    // path relative.
    const std::vector<Case> cases = {
        {"", "", true},      {"a", "", true},      {"dir/x", "", true},
        {"\\x", "", true},   {"/x", "", false},    {"//srv/share", "", false},
        {"C:", "C:", false}, {"C:x", "C:", false}, {"C:/x", "C:", false},
        {"1:", "1:", true},  {"C", "", true},      {"z:/", "z:", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::driveOfPath(c.path), c.drive) << c.path;
        EXPECT_EQ(utf8::isRelativePath(c.path), c.relative) << c.path;
    }
}

TEST(Utf8Path, FullPathResolvesLexically) {
    const std::string cwd = utf8::currentPath();
    ASSERT_FALSE(cwd.empty());
    ASSERT_EQ(cwd[0], '/');
    // A current folder of "/" already ends in the separator; adding another would put "//" into
    // the expected values.
    const std::string cwdSlash = cwd == "/" ? cwd : cwd + "/";
    struct Case {
        std::string path;
        std::string full;
    };
    // Steps above the root are dropped, so "/../../x" is "/x". The empty path and "." give the
    // current folder without a trailing '/', while "not/there/" keeps the one it was given.
    const std::vector<Case> cases = {
        {"/a/./b/../c", "/a/c"},
        {"//a///b", "/a/b"},
        {"/a/b/", "/a/b/"},
        {"/..", "/"},
        {"/../../x", "/x"},
        {"/", "/"},
        {"", cwd},
        {".", cwd},
        {"x/y/..", cwdSlash + "x"},
        {"not/there/", cwdSlash + "not/there/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::fullPath(c.path), c.full) << c.path;
    }
}

// The built-in rules in their Linux forms: absolute paths begin with '/'.
struct PathCase {
    std::string path;
    std::string base;
    int baseIsFolder;
    std::string expected;
};

TEST(Utf8Path, BuiltInAbsolutePath) {
    // The call uninstalls whatever codec is set and returns it, so a null result also proves that
    // no earlier test left one behind.
    ASSERT_EQ(utf8::setCodec(nullptr), nullptr);
    const std::string cwd = utf8::currentPath();
    // For "../q/a.jpg" with "/p/doc.xml" as a file, the folder is "/p", the joined path
    // "/p/../q/a.jpg" and the result "/q/a.jpg". Backslashes act as separators while a relative
    // path is resolved, yet "C:\x" counts as absolute and keeps its own.
    const std::vector<PathCase> cases = {
        {"img/a.jpg", "/p/doc.xml", 0, "/p/img/a.jpg"},
        {"img/a.jpg", "/p", 1, "/p/img/a.jpg"},
        {"img/a.jpg", "/p/", 1, "/p/img/a.jpg"},
        {"a.jpg", "/p/sub/doc.xml", 0, "/p/sub/a.jpg"},
        {"../q/a.jpg", "/p/doc.xml", 0, "/q/a.jpg"},
        {"./x/../a.jpg", "/p/doc.xml", 0, "/p/a.jpg"},
        {"img\\a.jpg", "/p\\doc.xml", 0, "/p/img/a.jpg"},
        {"", "/p/doc.xml", 0, "/p"},
        {"", "/doc.xml", 0, "/"},  // a document in the root folder
        {"a.jpg", "/doc.xml", 0, "/a.jpg"},
        {"a.jpg", "doc.xml", 0, utf8::fullPath(cwd + "/a.jpg")},
        {"a.jpg", ".", 1, utf8::fullPath(cwd + "/a.jpg")},
        {"a.jpg", "rel/dir", 1, utf8::fullPath(cwd + "/rel/dir/a.jpg")},
        {"/x//y/../z", "/p/doc.xml", 0, "/x//y/../z"},  // absolute: byte for byte
        {"C:\\x", "/p/doc.xml", 0, "C:\\x"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(utf8::absolutePath(c.path, c.base, c.baseIsFolder), c.expected)
            << c.path << " | " << c.base << " | " << c.baseIsFolder;
    }
}

TEST(Utf8Path, BuiltInRelativePath) {
    ASSERT_EQ(utf8::setCodec(nullptr), nullptr);
    // From the folder "/p/sub" the target "/a.jpg" takes two steps up, giving "../../a.jpg". A
    // result made only of upward steps ends in '/', the base folder itself gives an empty string,
    // and a trailing separator on the target is dropped.
    const std::vector<PathCase> cases = {
        {"/p/img/a.jpg", "/p/doc.xml", 0, "img/a.jpg"},  // same folder and below
        {"/p/a.jpg", "/p/doc.xml", 0, "a.jpg"},
        {"/q/a.jpg", "/p/doc.xml", 0, "../q/a.jpg"},  // sibling
        {"/a.jpg", "/p/sub/doc.xml", 0, "../../a.jpg"},
        {"/p", "/p/doc.xml", 0, ""},    // the base folder itself
        {"/", "/p/doc.xml", 0, "../"},  // an ancestor: only steps
        {"/", "/p/q", 1, "../../"},
        {"/p/img/a.jpg", "/p", 1, "img/a.jpg"},
        {"/p/img/a.jpg", "/p/", 1, "img/a.jpg"},  // trailing separators
        {"/p/img/", "/p//", 1, "img"},
        {"/p/./img/../a.jpg", "/p/x/../doc.xml", 0, "a.jpg"},   // "." and ".."
        {"/p/Img/a.jpg", "/p/img/doc.xml", 0, "../Img/a.jpg"},  // names differ in case here
        {"/p\\img/a.jpg", "/p/doc.xml", 0, "img/a.jpg"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(utf8::relativePath(c.path, c.base, c.baseIsFolder), c.expected)
            << c.path << " | " << c.base << " | " << c.baseIsFolder;
    }
}

TEST(Utf8Path, BuiltInRoundTripNamesTheSameFile) {
    ASSERT_EQ(utf8::setCodec(nullptr), nullptr);
    const std::vector<std::string> paths = {"/p/img/a.jpg", "/p/a.jpg",        "/q/r/a.jpg",
                                            "/a.jpg",       "/p/Img/fötö.jpg", "rel/a.jpg"};
    // The last base is relative and so is the last path, which brings the current folder into both
    // halves of the round trip.
    const std::vector<std::pair<std::string, int>> bases = {{"/p/doc.xml", 0}, {"/p", 1},
                                                            {"/p/q/", 1},      {"/p/img/doc.xml", 0},
                                                            {"/doc.xml", 0},   {"here/doc.xml", 0}};
    for (const std::string& path : paths) {
        for (const auto& [base, flag] : bases) {
            const std::string relative = utf8::relativePath(path, base, flag);
            // For "/q/r/a.jpg" and the folder "/p/q/" the relative form is "../../q/r/a.jpg",
            // which must resolve to the path it came from. The comparison is with fullPath since a
            // relative input comes back absolute.
            EXPECT_EQ(utf8::absolutePath(relative, base, flag), utf8::fullPath(path))
                << path << " | " << base << " | " << relative;
        }
    }
}

// Records the calls that reach it, to show which helpers take the codec's route.
class RecordingCodec : public utf8::Utf8Codec {
public:
    // The prefix shows that the codec was reached, and the rest of the string shows which
    // arguments arrived and in what order.
    std::string toLower(const std::string& t) override { return "lower:" + t; }
    std::string toUpper(const std::string& t) override { return "upper:" + t; }
    std::string encodeName(const std::string& n) override { return n; }
    std::string decodeName(const std::string& n) override { return n; }
    std::string absolutePath(const std::string& p, const std::string& b, int f) override {
        return "abs:" + p + "|" + b + "|" + std::to_string(f);
    }
    std::string relativePath(const std::string& p, const std::string& b, int f) override {
        return "rel:" + p + "|" + b + "|" + std::to_string(f);
    }
};

TEST(Utf8Codec, InstalledCodecTakesTheFourHelpers) {
    RecordingCodec codec;
    // The codec lives on this test's stack, so it has to be uninstalled before the test returns,
    // or later calls would follow a dangling pointer.
    ASSERT_EQ(utf8::setCodec(&codec), nullptr);
    EXPECT_EQ(utf8::toLower("AB"), "lower:AB");
    EXPECT_EQ(utf8::toUpper("ab"), "upper:ab");
    // Absolute paths too go to the codec, unlike the built-in rule.
    EXPECT_EQ(utf8::absolutePath("/x", "/p/doc.xml", 0), "abs:/x|/p/doc.xml|0");
    EXPECT_EQ(utf8::relativePath("/p/x", "/p", 1), "rel:/p/x|/p|1");
    // Without a prefix in the result: fullPath keeps its built-in rule even while a codec is
    // installed.
    EXPECT_EQ(utf8::fullPath("/a/../b"), "/b");
    // Uninstalling hands back the same pointer, and the next line shows the built-in mapping in
    // force again.
    EXPECT_EQ(utf8::setCodec(nullptr), &codec);
    EXPECT_EQ(utf8::toLower("AB"), "ab");
}

TEST(Utf8Case, MapsEachCodePointByTheCurrentLocale) {
    ASSERT_EQ(utf8::setCodec(nullptr), nullptr);
    // ASCII letters map alike in the default "C" locale, so these two checks come before the
    // locale is changed.
    EXPECT_EQ(utf8::toLower("MiXeD 123"), "mixed 123");
    EXPECT_EQ(utf8::toUpper("MiXeD 123"), "MIXED 123");

    // Copied into a string because a later setlocale call may overwrite the storage the returned
    // pointer refers to.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    // A failed setlocale leaves the locale as it was, so skipping here needs no restoring.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    EXPECT_EQ(utf8::toLower("\xC3\x84\xC3\x96 \xD0\x96"), "\xC3\xA4\xC3\xB6 \xD0\xB6");  // ÄÖ Ж
    EXPECT_EQ(utf8::toUpper("\xC3\xA4\xC3\xB6 \xD0\xB6"), "\xC3\x84\xC3\x96 \xD0\x96");
    std::setlocale(LC_CTYPE, saved.c_str());
}

// A scratch folder whose own name is not ASCII.
class Utf8Files : public testing::Test {
protected:
    void SetUp() override {
        root_ = (fs::temp_directory_path() /
                 fs::u8path("lumak_utf8_\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE_" + std::to_string(::getpid())))
                    .u8string();
        // A folder left by an earlier run with the same process id must go first, since mkdir
        // returns false for one that exists. The process id keeps runs at the same time apart.
        fs::remove_all(fs::u8path(root_));
        ASSERT_TRUE(utf8::mkdir(root_));
    }
    void TearDown() override { fs::remove_all(fs::u8path(root_)); }

    // UTF-8 and without a trailing '/', so tests append "/name" to it.
    std::string root_;
};

TEST_F(Utf8Files, StreamsOpenNonAsciiNames) {
    const std::string name = root_ + "/\xE5\x86\x99\xE7\x9C\x9F \xE2\x82\xAC.txt";  // 写真 €.txt
    {
        // The block ends the stream's life, which flushes and closes the file before the next one
        // opens it.
        utf8::ofstream out(name.c_str());
        ASSERT_TRUE(out);
        out << "line one\n";
    }
    {
        // Only app is passed; the constructor adds out.
        utf8::ofstream append(name.c_str(), std::ios::app);
        ASSERT_TRUE(append);
        append << "line two\n";
    }
    ASSERT_TRUE(fs::exists(fs::u8path(name)));
    // Two lines of nine bytes each, newline included; 9 would mean that the second open had
    // truncated the file.
    EXPECT_EQ(fs::file_size(fs::u8path(name)), 18u);

    utf8::ifstream in(name.c_str());
    ASSERT_TRUE(in);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "line one");
    EXPECT_EQ(second, "line two");

    // fstream takes the mode exactly as given: read and overwrite in place.
    {
        utf8::fstream io(name.c_str(), std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(io);
        // Offset 5 is just past "line ", so the three bytes replace "one" and the length stays the
        // same.
        io.seekp(5);
        io.write("ONE", 3);
    }
    utf8::ifstream again(name.c_str(), std::ios::binary);
    std::getline(again, first);
    EXPECT_EQ(first, "line ONE");
}

TEST_F(Utf8Files, FailedOpenSetsFailbitAndReopenClearsIt) {
    const std::string missing = root_ + "/n\xC3\xA4me/missing.bin";
    utf8::ifstream in(missing.c_str(), std::ios::binary);
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.is_open());

    utf8::fstream io;
    io.open(missing.c_str(), std::ios::in | std::ios::out);  // no `trunc`: does not create
    EXPECT_TRUE(io.fail());

    const std::string present = root_ + "/\xC3\xA9t\xC3\xA9.bin";
    // The unnamed stream is destroyed at the end of the statement, so the byte is in the file
    // before the next line opens it.
    utf8::ofstream(present.c_str(), std::ios::binary) << "x";
    // The same stream object that failed above: good() afterwards shows that its failbit was
    // cleared.
    in.open(present.c_str(), std::ios::binary);
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.get(), 'x');
}

// A FIFO or a folder in place of a file fails to open at once: opening a FIFO for reading would
// wait for a writer for ever.
TEST_F(Utf8Files, InputStreamsOpenOnlyRegularFiles) {
    const std::string fifo = root_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> opened{false};
    std::atomic<bool> released{false};
    // Waits up to 200 times 10 ms, about two seconds, for the main thread to get past the open
    // below.
    std::thread writer([&] {
        // Releases a reader that blocked, so that a failing test ends.
        for (int i = 0; i < 200 && !opened; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A non-blocking open for writing fails on a FIFO that has no reader, so success here
        // means that the stream's open was waiting at the other end.
        if (!opened)
            released = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) >= 0;
    });
    utf8::ifstream in(fifo.c_str(), std::ios::binary);
    opened = true;
    // Joined before released is read, so the writer's verdict is final.
    writer.join();
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(released) << "the open waited for a writer";
    EXPECT_FALSE(utf8::isRegularFile(fifo));

    // Linux lets a folder be opened for reading and refuses only the read itself, so failing at
    // the open takes a check of the file type.
    utf8::ifstream folder(root_.c_str(), std::ios::binary);
    EXPECT_TRUE(folder.fail());
    EXPECT_FALSE(utf8::isRegularFile(root_));
    EXPECT_FALSE(utf8::isRegularFile(root_ + "/missing"));
    const std::string file = root_ + "/plain";
    utf8::ofstream(file.c_str()) << "x";
    EXPECT_TRUE(utf8::isRegularFile(file));
}

// Temporary files are new files of their own: never an existing name, never through a link.
TEST_F(Utf8Files, TemporaryFilesAreCreatedBesideAndExclusively) {
    const std::string target = root_ + "/project.lkz";
    std::string first, second;
    const int a = utf8::createTemporaryBeside(target, first);
    const int b = utf8::createTemporaryBeside(target, second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    // A search with rfind from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(first.rfind(target + ".tmp", 0), 0u);
    // Four bytes for ".tmp" and ten for the random letters; the tag is left at its empty default
    // and adds nothing.
    EXPECT_EQ(first.size(), target.size() + 4 + 10);
    EXPECT_EQ(::write(a, "ab", 2), 2);
    ::close(a);
    ::close(b);
    // Written through the descriptor and measured by name, which shows that both refer to the same
    // file.
    EXPECT_EQ(fs::file_size(fs::u8path(first)), 2u);
    std::string none;
    EXPECT_EQ(utf8::createTemporaryBeside(root_ + "/missing/file", none), -1);
    EXPECT_TRUE(none.empty());
    // A path ending in a separator has no file name to build the temporary name on.
    EXPECT_EQ(utf8::createTemporaryBeside(root_ + "/", none), -1);
    EXPECT_TRUE(utf8::syncFolder(root_));
    EXPECT_FALSE(utf8::syncFolder(root_ + "/missing"));
}

TEST_F(Utf8Files, MkdirAndRemove) {
    const std::string folder = root_ + "/\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";  // папка
    EXPECT_TRUE(utf8::mkdir(folder));
    EXPECT_TRUE(fs::is_directory(fs::u8path(folder)));
    EXPECT_FALSE(utf8::mkdir(folder));                    // already there
    EXPECT_FALSE(utf8::mkdir(root_ + "/missing/child"));  // one level only

    const std::string file = folder + "/\xC3\xB8.dat";
    utf8::ofstream(file.c_str()) << "data";
    EXPECT_TRUE(utf8::remove(file));
    EXPECT_FALSE(fs::exists(fs::u8path(file)));
    EXPECT_FALSE(utf8::remove(file));
    // The folder is empty by now, so the refusal comes from its being a folder and not from
    // anything inside it.
    EXPECT_FALSE(utf8::remove(folder));  // a folder is not a file
    EXPECT_TRUE(fs::is_directory(fs::u8path(folder)));
}

}  // namespace

// A typed name loses the spaces and dots at its end, as the file choosers take it; a step of dots
// and a folder's trailing separator stay.
TEST(Utf8Path, CleanedFileNameDropsTrailingSpacesAndDots) {
    // "/d/e. . " loses space, dot, space and dot in turn and becomes "/d/e". In "/d.x /" the name
    // after the last separator is empty, so the space before it belongs to a folder and stays, as
    // does the leading space in "/d/ e".
    const struct {
        const char* typed;
        const char* cleaned;
    } cases[] = {{"/d/e.obj  ", "/d/e.obj"}, {"/d/e.obj.", "/d/e.obj"}, {"/d/e. . ", "/d/e"},
                 {"e.obj", "e.obj"},         {"/d/..", "/d/.."},        {"/d/.", "/d/."},
                 {"/d.x /", "/d.x /"},       {"/d/ e", "/d/ e"},        {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(utf8::cleanedFileName(c.typed), c.cleaned) << c.typed;
}
