/*
 * Checks the Qt codec behind the utf8 helpers: making paths absolute and relative, case mapping
 * and file name encoding. The fixture installs its own codec for the length of one test, so the
 * calls to utf8 in those tests reach it through the global hook. The path tests run tables of
 * cases, and the round trip then checks that the two path functions undo each other. The last test
 * calls a codec directly, with nothing installed.
 */
#include "gui/shell/qt_utf8_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/utf8.h"

namespace {

// The helpers of utf8 with the codec installed, as the programs run them.
class QtCodecInstalled : public testing::Test {
protected:
    // setCodec returns the codec it replaces, so null here also shows that no earlier test left
    // one installed.
    void SetUp() override { ASSERT_EQ(utf8::setCodec(&codec_), nullptr); }
    // Uninstalled before codec_ is destroyed with the fixture, or utf8 would keep a dangling
    // pointer.
    void TearDown() override { EXPECT_EQ(utf8::setCodec(nullptr), &codec_); }

    QtUtf8Codec codec_;
};

struct PathCase {
    std::string path;
    std::string base;
    // With 0 the base is a file and its folder counts, so "/p/doc.xml" stands for "/p"; with 1 the
    // base is the folder itself.
    int baseIsFolder;
    std::string expected;
};

TEST_F(QtCodecInstalled, AbsolutePath) {
    // Relative bases are resolved against the working folder, so those expectations have to be
    // built at run time.
    const std::string cwd = utf8::currentPath();
    const std::vector<PathCase> cases = {
        {"img/a.jpg", "/p/doc.xml", 0, "/p/img/a.jpg"},
        {"img/a.jpg", "/p", 1, "/p/img/a.jpg"},
        {"img/a.jpg", "/p/", 1, "/p/img/a.jpg"},
        {"../q/a.jpg", "/p/doc.xml", 0, "/q/a.jpg"},
        {"./x/../a.jpg", "/p//doc.xml", 0, "/p/a.jpg"},
        {"", "/p/doc.xml", 0, "/p"},
        {"a.jpg", "/doc.xml", 0, "/a.jpg"},
        {"a.jpg", "doc.xml", 0, cwd + "/a.jpg"},
        {"a.jpg", ".", 1, cwd + "/a.jpg"},
        {"/x//y/../z/", "/p/doc.xml", 0, "/x/z"},  // absolute paths are cleaned too
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(utf8::absolutePath(c.path, c.base, c.baseIsFolder), c.expected)
            << c.path << " | " << c.base << " | " << c.baseIsFolder;
    }
}

TEST_F(QtCodecInstalled, RelativePath) {
    const std::vector<PathCase> cases = {
        {"/p/img/a.jpg", "/p/doc.xml", 0, "img/a.jpg"},
        {"/q/a.jpg", "/p/doc.xml", 0, "../q/a.jpg"},
        {"/a.jpg", "/p/sub/doc.xml", 0, "../../a.jpg"},
        {"/p/img/a.jpg", "/p/", 1, "img/a.jpg"},
        {"/p/img/", "/p", 1, "img"},
        {"/p/./img/../a.jpg", "/p/x/../doc.xml", 0, "a.jpg"},
        {"/p", "/p/doc.xml", 0, "."},
        {"/", "/p/doc.xml", 0, ".."},
        {"/p/Img/a.jpg", "/p/img/doc.xml", 0, "../Img/a.jpg"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(utf8::relativePath(c.path, c.base, c.baseIsFolder), c.expected)
            << c.path << " | " << c.base << " | " << c.baseIsFolder;
    }
}

// What callers rely on from either implementation.
TEST_F(QtCodecInstalled, RoundTripNamesTheSameFile) {
    // These paths are already clean, since absolutePath returns cleaned paths and the comparison
    // below is exact.
    const std::vector<std::string> paths = {"/p/img/a.jpg", "/p/a.jpg", "/q/r/a.jpg", "/a.jpg",
                                            "/p/Img/f\xC3\xB6t\xC3\xB6.jpg"};
    const std::vector<std::pair<std::string, int>> bases = {
        {"/p/doc.xml", 0}, {"/p", 1}, {"/p/q/", 1}, {"/p/img/doc.xml", 0}, {"/doc.xml", 0}};
    for (const std::string& path : paths) {
        for (const auto& [base, flag] : bases) {
            // For example "/q/r/a.jpg" seen from "/p/doc.xml" becomes "../q/r/a.jpg", which must
            // lead back to "/q/r/a.jpg".
            const std::string relative = utf8::relativePath(path, base, flag);
            EXPECT_EQ(relative.find('\\'), std::string::npos);
            EXPECT_EQ(utf8::absolutePath(relative, base, flag), path) << path << " | " << base;
        }
    }
}

TEST_F(QtCodecInstalled, CaseMappingFollowsUnicode) {
    EXPECT_EQ(utf8::toLower("\xC3\x84\xC3\x96 \xD0\x96 MiX"), "\xC3\xA4\xC3\xB6 \xD0\xB6 mix");
    EXPECT_EQ(utf8::toUpper("\xC3\xA4\xC3\xB6 \xD0\xB6 mix"), "\xC3\x84\xC3\x96 \xD0\x96 MIX");
    // Text is cut at a NUL, like every conversion of names.
    EXPECT_EQ(utf8::toUpper(std::string("ab\0cd", 5)), "AB");
}

TEST(QtUtf8Codec, FileNameEncodingRoundTrips) {
    QtUtf8Codec codec;
    const std::string name = "/tmp/\xE5\x86\x99\xE7\x9C\x9F \xC3\xA9.jpg";
    EXPECT_EQ(codec.decodeName(codec.encodeName(name)), name);
    EXPECT_EQ(codec.encodeName("plain.txt"), "plain.txt");
}

}  // namespace
