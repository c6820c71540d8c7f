/*
 * Checks the number, date, file-name, ordering, time and deletion helpers against literal expected
 * results. The text helpers sit in one table that runs twice, first plainly and then with a German
 * locale in force, so a helper that picked up the user's decimal comma or digit grouping would
 * fail the second run. Tests that change process-wide state, the locale or TZ, put it back
 * afterwards, because the tests share one process. The file tests work on real files in a folder
 * of their own, created before and removed after each test.
 */
#include "document/photos/file_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <string>

namespace fs = std::filesystem;

// glibc's newlocale loses the search path it builds from LOCPATH, which the German-locale tests
// set when they generate the locale themselves; that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:__newlocale\n";
}

namespace {

// The helper call is held as a function, not as a finished string, so each pass over the table
// runs it again under the locale then in force. Stored results would all date from program start
// and the German pass would prove nothing.
struct TextCase {
    const char* what;
    std::function<std::string()> actual;
    const char* expected;
};

// Every number, date and file-name helper, as one table so that it can run
// again under another process locale.
const TextCase kTextCases[] = {
    {"parseInt blank 42abc", [] { return std::to_string(parseInt(" 42abc")); }, "42"},
    {"parseInt abc", [] { return std::to_string(parseInt("abc")); }, "0"},
    {"parseInt 3.9", [] { return std::to_string(parseInt("3.9")); }, "3"},
    {"parseInt empty", [] { return std::to_string(parseInt("")); }, "0"},
    {"parseInt saturates", [] { return std::to_string(parseInt("99999999999")); }, "2147483647"},
    {"parseInt64 above 32 bits", [] { return std::to_string(parseInt64("123456789012x")); }, "123456789012"},
    {"parseDouble 1e3", [] { return doubleToString(parseDouble("1e3")); }, "1000"},
    {"parseDouble comma", [] { return doubleToString(parseDouble("2,5")); }, "2"},
    {"parseDouble point", [] { return doubleToString(parseDouble("  -12.5 mm")); }, "-12.5"},
    {"parseFloat", [] { return floatToString(parseFloat("0.25")); }, "0.25"},
    {"doubleToString 0.1", [] { return doubleToString(0.1); }, "0.1"},
    {"doubleToString 1/3", [] { return doubleToString(1.0 / 3.0); }, "0.333333333333333"},
    {"doubleToString 35", [] { return doubleToString(35.0); }, "35"},
    {"doubleToString large", [] { return doubleToString(1234567.5); }, "1234567.5"},
    {"doubleToString tiny", [] { return doubleToString(1e-20); }, "1e-20"},
    {"floatToString 1/3", [] { return floatToString(1.0f / 3.0f); }, "0.333333"},
    {"intToString no grouping", [] { return intToString(-1234567); }, "-1234567"},
    {"uint64ToString", [] { return uint64ToString(18446744073709551615ull); }, "18446744073709551615"},
    {"date text", [] { return DateTime{2014, 5, 7, 9, 3, 41, 250}.toString(); }, "2014:05:07 09:03:41"},
    {"date text early year", [] { return DateTime{987, 1, 2, 3, 4, 5, 0}.toString(); },
     "0987:01:02 03:04:05"},
    {"fileName", [] { return fileName("a/b/IMG_0001.JPG"); }, "IMG_0001.JPG"},
    {"fileName backslashes", [] { return fileName("C:\\dir\\img.jpg"); }, "C:\\dir\\img.jpg"},
    {"fileDirectory backslashes", [] { return fileDirectory("C:\\dir\\img.jpg"); }, "C:/dir"},
    {"fileDirectory none", [] { return fileDirectory("img.jpg"); }, ""},
    {"fileDirectory root only", [] { return fileDirectory("/img.jpg"); }, ""},
    {"fileDirectory nested", [] { return fileDirectory("/a/b/img.jpg"); }, "/a/b"},
    {"fileExtension dotted folder", [] { return fileExtension("a/b.c/file"); }, ""},
    {"fileExtension double", [] { return fileExtension("archive.tar.gz"); }, ".gz"},
    {"fileExtension hidden", [] { return fileExtension(".hidden"); }, ".hidden"},
    {"fileBaseName", [] { return fileBaseName("a/b/IMG_0001.JPG"); }, "IMG_0001"},
    {"fileBaseName no dot", [] { return fileBaseName("a/b.c/file"); }, "file"},
    {"fileExtensionLower", [] { return fileExtensionLower("IMG.JPG"); }, ".jpg"},
};

// Uses EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the label
// tells which row failed.
void checkTextTable() {
    for (const TextCase& c : kTextCases)
        EXPECT_EQ(c.actual(), c.expected) << c.what;
}

TEST(FileUtils, TextTable) {
    checkTextTable();
}

// A desktop program runs with the user's locale, globally and in the C library.
// de_DE is generated into a private folder when the system lacks it.
class FileUtilsGermanLocale : public testing::Test {
protected:
    // Runs once before the tests of this suite. It prefers an installed locale and generates one
    // only when setlocale returns null; if that fails too, available_ stays false and the test is
    // skipped, not failed.
    static void SetUpTestSuite() {
        if (setlocale(LC_ALL, "de_DE.UTF-8")) {
            available_ = true;
        } else {
            // The process id keeps test programs running at the same time out of each other's
            // folder.
            folder_ = testing::TempDir() + "lumak_locale_" + std::to_string(getpid());
            fs::create_directories(folder_);
            const std::string command =
                "localedef -i de_DE -f UTF-8 " + folder_ + "/de_DE.UTF-8 >/dev/null 2>&1";
            if (std::system(command.c_str()) == 0) {
                // glibc looks for locales in the LOCPATH folder, so this has to come before the
                // second setlocale. It stays set until TearDownTestSuite because the test loads
                // the locale by name again.
                setenv("LOCPATH", folder_.c_str(), 1);
                available_ = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
            }
        }
        // Finding the locale also switched the process to it; going back to "C" leaves the switch
        // to the test itself.
        setlocale(LC_ALL, "C");
    }
    static void TearDownTestSuite() {
        setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        // folder_ is filled only when a locale had to be generated, so an installed one leaves
        // nothing to remove.
        if (!folder_.empty())
            fs::remove_all(folder_);
    }
    // Static because the suite's set-up runs without a fixture object, and each test gets a new
    // object.
    static bool available_;
    static std::string folder_;
};
bool FileUtilsGermanLocale::available_ = false;
std::string FileUtilsGermanLocale::folder_;

TEST_F(FileUtilsGermanLocale, TextTableIgnoresTheUserLocale) {
    if (!available_)
        GTEST_SKIP() << "locale de_DE.UTF-8 is neither installed nor can be generated with localedef";
    ASSERT_TRUE(setlocale(LC_ALL, "de_DE.UTF-8"));
    // Streams take the global C++ locale when they are constructed, so this must precede the
    // probe. The old locale is kept to be put back at the end.
    const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
    std::ostringstream probe;
    probe << 1.5 << ' ' << 1234567;
    // Guards the test itself: if the locale had no effect, the table would pass without testing
    // anything.
    EXPECT_EQ(probe.str(), "1,5 1.234.567") << "the German locale did take effect";
    checkTextTable();
    std::locale::global(previous);
    setlocale(LC_ALL, "C");
}

TEST(FileUtils, NaturalOrder) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // "img120" against "img13" gives 1 because 120 is more than 13; a byte-wise comparison would
    // stop at '2' before '3' and give -1. A result of 0 does not mean identical text, as "IMG 1"
    // and "IMG1" show.
    const Case cases[] = {
        {"img9", "img12", -1},
        {"a01", "a1", -1},
        {"x1.05", "x1.5", -1},
        {"IMG 1", "IMG1", 0},
        {"img007", "img7", -1},
        {"img12", "img12", 0},
        {"img120", "img13", 1},
        {"img2b", "img2a", 1},
        {" a\t1 ", "a1", 0},
        {"", "", 0},
        {"a", "", 1},
        // 0xC3 (é) is negative as a signed byte and sorts before the terminating zero.
        {"ab\xC3\xA9", "ab", -1},
        {"\xC3\xA9", "z", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareNatural(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
        // Swapping the arguments must flip the sign, which sorting relies on: "img9" before
        // "img12" is -1, the reverse 1, and equal labels stay 0.
        EXPECT_EQ(compareNatural(c.b, c.a), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

// Sets TZ for one scope and restores it.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        // setenv changes only the environment; tzset makes the C library read the new TZ. The old
        // value was copied into old_ first, as the pointer from getenv may not survive setenv.
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ from an empty one, which mean different things to the C library, so the
    // destructor knows whether to restore or to unset.
    bool had_ = false;
    std::string old_;
};

TEST(FileUtils, FileTimesAreLocalCalendarFields) {
    // The second field is nanoseconds: 250000000 / 1000000 gives the 250 milliseconds expected
    // below.
    const timespec instant{1399453421, 250000000};  // 2014-05-07 09:03:41.25 UTC
    {
        TimeZone utc("UTC0");
        const DateTime t = fileTimeToDateTime(instant);
        EXPECT_EQ(t.toString(), "2014:05:07 09:03:41");
        EXPECT_EQ(t.millisecond, 250);
    }
    {
        // A rule written out in full needs no time-zone database. "CET-1" means one hour ahead of
        // UTC, and summer time runs from the last Sunday of March to the last Sunday of October,
        // so in May 09:03 UTC becomes 11:03.
        TimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(fileTimeToDateTime(instant).toString(), "2014:05:07 11:03:41");
    }
}

class FileUtilsFiles : public testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together give each test its own folder, even when several test
        // programs run at once.
        root_ =
            fs::path(testing::TempDir()) / ("lumak_file_utils_" + std::to_string(getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier run that broke off may have left a folder of the same name.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the caller goes on. The parent folder must exist already; a failed open is not
    // reported.
    static void writeFile(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path root_;
};

TEST_F(FileUtilsFiles, FileInfoReadsSizeAndModificationTime) {
    TimeZone utc("UTC0");
    const fs::path file = root_ / "photo.jpg";
    writeFile(file, "12345");
    // Access time first, then modification time. They are set after the file is written, since
    // writing would move the modification time again.
    const timespec times[2] = {{1399453421, 0}, {1399453421, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    FileInfo info;
    ASSERT_TRUE(getFileInfo(file.string(), info));
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.modified.toString(), "2014:05:07 09:03:41");
    EXPECT_EQ(info.accessed.toString(), "2014:05:07 09:03:41");
    // utimensat cannot set a creation time, so only a plausible year is checked.
    EXPECT_GT(info.created.year, 2000);

    FileInfo untouched;
    // The marker value shows that a failed call leaves the caller's struct alone.
    untouched.size = 77;
    EXPECT_FALSE(getFileInfo((root_ / "missing.jpg").string(), untouched));
    EXPECT_EQ(untouched.size, 77u);
}

TEST_F(FileUtilsFiles, DeleteRecursivelyRemovesTreesInsideTheRoot) {
    const fs::path project = root_ / "project.files";
    fs::create_directories(project / "0" / "depth");
    writeFile(project / "0" / "depth" / "a.exr", "x");
    writeFile(project / "doc.xml", "x");

    EXPECT_TRUE(deleteRecursively((project / "0").string(), project.string()));
    EXPECT_FALSE(fs::exists(project / "0"));
    // The root is passed with a trailing slash here, which must make no difference.
    EXPECT_TRUE(deleteRecursively((project / "doc.xml").string(), project.string() + "/"));
    EXPECT_FALSE(fs::exists(project / "doc.xml"));
    EXPECT_FALSE(deleteRecursively((project / "0").string(), project.string())) << "already gone";
}

TEST_F(FileUtilsFiles, DeleteRecursivelyRefusesPathsOutsideTheRoot) {
    const fs::path project = root_ / "project.files";
    const fs::path outside = root_ / "user data";
    fs::create_directories(project / "sub");
    fs::create_directories(outside);
    writeFile(outside / "keep.txt", "precious");
    fs::create_directory_symlink(outside, project / "link");

    // These paths either lead out of the root, by "..", directly or through the link, or name the
    // root itself: "sub/.." resolves to the project folder. The empty path is refused too.
    const std::string refused[] = {
        (project / ".." / "user data").string(),
        (project / "sub" / ".." / ".." / "user data" / "keep.txt").string(),
        outside.string(),
        (project / "link" / "keep.txt").string(),  // a link inside the root leading out
        project.string(),
        (project / ".").string(),
        (project / "sub" / "..").string(),
        "",
    };
    for (const std::string& path : refused)
        EXPECT_FALSE(deleteRecursively(path, project.string())) << path;
    // An empty root permits nothing, even for a path that exists.
    EXPECT_FALSE(deleteRecursively((project / "sub").string(), ""));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(project / "sub"));

    // The link itself lies inside: it goes, what it points to stays.
    EXPECT_TRUE(deleteRecursively((project / "link").string(), project.string()));
    // symlink_status looks at the link itself. A plain exists follows it and would also answer
    // false for a link left behind without its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(project / "link")));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

}  // namespace
