/*
 * Tests the image file functions against real files in a temporary folder, which TempFolderTest
 * supplies. Most cases write a file, run a load or a save, and then check both the result and what
 * is left on disk. Counting the folder's entries is how they catch temporary files left behind.
 * Format detection from bytes and the suffix test need no folder and run as plain table tests.
 */
#include "document/images/image_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "document/temp_folder_test_util.h"
#include "foundation/image_properties.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"

namespace {

namespace fs = std::filesystem;

class ImageFilesTest : public TempFolderTest {
protected:
    static void writeText(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::string readText(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Names in the folder other than the expected ones, such as leftover temporary files.
    size_t fileCount() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }

    // The byte pattern repeats only after 251 bytes, so neighbouring channels and rows differ and
    // a swap shows up: in an image 40 pixels wide, each row starts 87 further on, modulo 251.
    // Writing straight through data counts on rows without padding.
    static std::unique_ptr<image<unsigned char>> rgbImage(uint64_t w, uint64_t h) {
        std::unique_ptr<image<unsigned char>> img(new image<unsigned char>(w, h, 3));
        img->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
        for (uint64_t i = 0; i < w * h * 3; ++i)
            img->data[i] = static_cast<unsigned char>((i * 7) % 251);
        return img;
    }
};

// Expected codes are written as numbers, so renumbering ImageFormat fails here. Strings with a
// zero byte inside are built with their length, because a plain literal would end at that byte.
TEST(ImageFormatFromBytes, Signatures) {
    const struct {
        std::string bytes;
        int code;
    } cases[] = {
        {"", 0},
        {"\xFF", 0},
        {"\xFF\xD8\xFF", 1},
        {std::string("II*\0", 4), 2},
        {"MM", 2},
        {"\x89PNG", 3},
        {"BM", 4},
        {"v/1\x01", 5},
        {"P5", 6},
        {"P6", 6},
        {"Pf", 6},
        {"PF", 0},  // colour PFM is not recognised
        {"\x01\xDA", 7},
        {"BZh", 9},
        {"GIF8", 0},
        {std::string("II*\0\x10\0\0\0CR\x02\0", 12), 2},  // CR2 cannot be told from TIFF here
    };
    for (const auto& c : cases)
        EXPECT_EQ(imageFormatFromBytes(c.bytes), c.code) << testing::PrintToString(c.bytes);
}

TEST(IsMpoPath, LastSuffixOnly) {
    // In "dir.mpo/file" the last dot belongs to the folder, and "mpo" has no dot at all; both must
    // be refused.
    const struct {
        const char* path;
        bool mpo;
    } cases[] = {
        {"a/b.MPO", true}, {"c.mpo", true}, {"c.Mpo", true}, {"c.mpo.jpg", false},
        {"c.mp", false},   {"mpo", false},  {"", false},     {"dir.mpo/file", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isMpoPath(c.path), c.mpo) << c.path;
}

TEST_F(ImageFilesTest, SaveChoosesFormatBySuffixAndLoadsBack) {
    const auto img = rgbImage(40, 30);
    const struct {
        const char* name;
        int format;
    } cases[] = {{"a.jpg", ImageFormat::JPEG}, {"b.PNG", ImageFormat::PNG}, {"c.tif", ImageFormat::TIFF}};
    for (const auto& c : cases) {
        ASSERT_TRUE(saveImage(path(c.name), *img)) << c.name;
        // This reads the content, not the name, so it proves that the suffix really chose the
        // encoding. "b.PNG" also shows that the suffix's case is ignored.
        EXPECT_EQ(imageFormatFromFile(path(c.name)), c.format) << c.name;
        uint64_t w = 0, h = 0;
        ASSERT_TRUE(imageSizeFromFile(path(c.name), w, h));
        EXPECT_EQ(w, 40u);
        EXPECT_EQ(h, 30u);
    }
    EXPECT_EQ(fileCount(), 3u);  // no temporary file left behind

    // PNG is lossless, so the pixels can be compared byte for byte, which the JPEG would not
    // allow. The default layout leaves the three stored channels as they are.
    std::unique_ptr<image<unsigned char>> png(loadImage(path("b.PNG"), ChannelLayout(), 0));
    ASSERT_TRUE(png);
    ASSERT_EQ(png->channels, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(png->data), 40 * 30 * 3),
              std::string(reinterpret_cast<char*>(img->data), 40 * 30 * 3));
    std::unique_ptr<image<unsigned char>> grey(
        loadImage(path("b.PNG"), ChannelLayout::fromPreset(ChannelLayout::Intensity), 0));
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->channels, 1);
}

TEST_F(ImageFilesTest, FailedSaveKeepsTheExistingFile) {
    const auto img = rgbImage(4, 4);
    const image<unsigned char> empty(0, 0, 3);
    const struct {
        const char* name;
        const image<unsigned char>* img;
    } cases[] = {
        {"keep.xyz", img.get()},  // no format of that name
        {"keep.cr2", img.get()},  // a format without a writer
        {"keep.png", &empty},     // the writer refuses the image
    };
    // The empty image gets furthest: PNG has a writer, so a temporary file is made and has to be
    // removed again when the writer refuses.
    for (const auto& c : cases) {
        writeText(path(c.name), "precious");
        EXPECT_FALSE(saveImage(path(c.name), *c.img)) << c.name;
        EXPECT_EQ(readText(path(c.name)), "precious") << c.name;
    }
    // The three are the "precious" files themselves.
    EXPECT_EQ(fileCount(), 3u);
    // With no folder to hold it, the temporary file can't be created, and the save fails before
    // its callback runs.
    EXPECT_FALSE(saveImage(path("missing/x.png"), *img));
}

TEST_F(ImageFilesTest, WriteFileReplacingOnlyOnSuccess) {
    const std::string target = path("t.bin");
    writeText(target, "old");
    // The callback has already written "half" when it gives up; those bytes went to the temporary
    // file, so the target still reads "old".
    EXPECT_FALSE(writeFileReplacing(target, [](std::ostream& s) {
        s << "half";
        return false;
    }));
    EXPECT_EQ(readText(target), "old");
    EXPECT_TRUE(writeFileReplacing(target, [](std::ostream& s) { return static_cast<bool>(s << "new"); }));
    EXPECT_EQ(readText(target), "new");
    EXPECT_EQ(fileCount(), 1u);
    // The callback would report success, so the false comes from the check of the path.
    EXPECT_FALSE(writeFileReplacing("", [](std::ostream&) { return true; }));
}

// A pipe, or a link to one, is refused by name before a temporary file is made: a file moved over
// it would replace the node rather than write into it.
TEST_F(ImageFilesTest, WriteFileReplacingRefusesATargetThatIsNotARegularFile) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(path("fifo"), path("link"));
    for (const std::string name : {"fifo", "link"}) {
        bool written = false;
        // The lambda assigns and returns in one expression, so written turns true if the callback
        // is called at all.
        EXPECT_FALSE(writeFileReplacing(path(name), [&](std::ostream&) { return written = true; })) << name;
        EXPECT_FALSE(written) << name;
        // For the link, the message names the link's own path, not that of the pipe behind it.
        EXPECT_EQ(writeReplacingFault(), "can't create file: " + path(name) + ": not a regular file");
        // status() follows links, so for "link" this checks that it still leads to the pipe.
        EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::status(path(name)))) << name;
    }
    EXPECT_EQ(fileCount(), 2u);
    // A success on the same thread must clear the refusal left by the loop above.
    EXPECT_TRUE(writeFileReplacing(path("plain"), [](std::ostream& s) { return bool(s << "x"); }));
    EXPECT_EQ(writeReplacingFault(), "");
}

// A PNG save cancelled at its first report, before any row: nothing is printed (libpng's own
// handler would say "No IDATs written into file") and the partial file is gone.
TEST_F(ImageFilesTest, APngSaveCancelledBeforeItsFirstRowIsSilentAndLeavesNoFile) {
    // Throws from the first progress report, so the exception passes through the PNG writer while
    // its file is incomplete.
    struct CancelAtOnce : ProgressCallback {
        void progress(double) override { throw aborted(); }
        void subrange(double, double) override {}
        void status(const char*) override {}
    } cancel;
    const auto img = rgbImage(8, 8);
    const std::string target = path("page.png");
    testing::internal::CaptureStderr();
    // The exception must come out unchanged: writeAndSync closes and removes the temporary file,
    // then throws it again.
    EXPECT_THROW(writeFileReplacing(target,
                                    [&](std::ostream& stream) {
                                        return saveImage(stream, ImageFormat::PNG, *img, ImageProperties(),
                                                         &cancel);
                                    }),
                 aborted);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A cancelled save is not a fault of the library, so no reason may be left for a later
    // message.
    EXPECT_EQ(saveImageFault(), "");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(fileCount(), 0u);
}

TEST_F(ImageFilesTest, MissingFiles) {
    // Values that no read would have set, so that a write to the outputs on failure shows.
    uint64_t w = 7, h = 9;
    EXPECT_FALSE(imageSizeFromFile(path("none.png"), w, h));
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(h, 9u);
    // This file opens but can't be described, which is the other way to fail; the outputs must
    // survive it too.
    writeText(path("junk.png"), "not an image at all");
    EXPECT_FALSE(imageSizeFromFile(path("junk.png"), w, h));
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(imageFormatFromFile(path("none.png")), 0);
    EXPECT_EQ(loadImage(path("none.png"), ChannelLayout(), 0), nullptr);
    EXPECT_EQ(loadJpegReduced(path("none.png"), ChannelLayout(), 0), nullptr);
}

TEST_F(ImageFilesTest, ReducedJpegIsAnEighth) {
    const auto img = rgbImage(800, 600);
    ASSERT_TRUE(saveImage(path("p.jpg"), *img));
    // The PNG has to exist, so that the null at the end comes from its format and not from a
    // missing file.
    ASSERT_TRUE(saveImage(path("p.png"), *img));
    std::unique_ptr<image<unsigned char>> small(loadJpegReduced(path("p.jpg"), ChannelLayout(), 0));
    ASSERT_TRUE(small);
    // 800 / 8 = 100 and 600 / 8 = 75.
    EXPECT_EQ(small->width, 100u);
    EXPECT_EQ(small->height, 75u);
    // Any other format fails, so that the caller reads the full image.
    EXPECT_EQ(loadJpegReduced(path("p.png"), ChannelLayout(), 0), nullptr);
}

}  // namespace
