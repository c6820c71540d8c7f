#include "document/products/texture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "document/temp_folder_test_util.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"

namespace {

// A whole PNG file: a page's load checks that its file reads as the image it names.
std::string pngFile() {
    image<unsigned char> img(1, 2, 1);
    img.data[0] = 7, img.data[1] = 200;
    Texture page;
    page.setImage(&img, ImageFormat::PNG);
    return page.bytes;
}

namespace fs = std::filesystem;

class TextureTest : public TempFolderTest {};

std::string readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(TextureFormat, RecognisesFormatsFromTwoBytes) {
    const struct {
        std::string bytes;
        int format;
    } cases[] = {
        {"\xFF\xD8", ImageFormat::JPEG},
        {"II*", ImageFormat::TIFF},
        {"MM", ImageFormat::TIFF},
        {"\x89PNG", ImageFormat::PNG},
        {"BM", ImageFormat::BMP},
        {"v/1\x01", ImageFormat::EXR},
        {"P5", ImageFormat::PNM},
        {"P6", ImageFormat::PNM},
        {"Pf", ImageFormat::PNM},
        {"\x01\xDA", ImageFormat::SGI},
        {"BZh9", ImageFormat::BZ2},
        {"\xFF", 0},
        {"", 0},
        {"P4", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Texture::format(c.bytes), c.format) << c.bytes;
        EXPECT_EQ(makeTexture(c.bytes)->storedFormat(), c.format) << c.bytes;
    }
}

TEST(TextureDecode, EmptyOrTruncatedBytesDecodeToNothing) {
    for (const std::string& bytes : {std::string(), std::string("\xFF\xD8")}) {
        const auto page = makeTexture(bytes);
        const ChannelLayout rgba = ChannelLayout::fromPreset(ChannelLayout::RGBA);
        EXPECT_EQ(page->imageInfo().width, 0u);
        EXPECT_EQ(page->imageInfo().sampleType, 0);
        EXPECT_EQ(std::unique_ptr<image<unsigned char>>(page->decodeImage(rgba)), nullptr);
        EXPECT_EQ(std::unique_ptr<image<unsigned short>>(page->decodeImage16(rgba)), nullptr);
        EXPECT_EQ(std::unique_ptr<image<float>>(page->decodeImageFloat(rgba)), nullptr);
    }
}

TEST(TextureDecode, PngPageDecodesToGammaFloatAndAlphaLinear) {
    image<unsigned char> img(3, 2, 4);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGBA));
    for (uint64_t i = 0; i < 3 * 2 * 4; ++i)
        img.data[i] = static_cast<unsigned char>(i * 11);
    Texture page;
    ASSERT_TRUE(page.setImage(&img, ImageFormat::PNG));
    EXPECT_EQ(page.storedFormat(), ImageFormat::PNG);
    EXPECT_TRUE(page.modified);  // encoding leaves the flags alone

    const ChannelLayout rgba = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    std::unique_ptr<image<float>> f(page.decodeImageFloat(rgba));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->width, 3u);
    ASSERT_EQ(f->channels, 4);
    for (uint64_t i = 0; i < 3 * 2 * 4; ++i) {
        const double v = img.data[i] / 255.0;
        const double want = (i % 4 == 3) ? v : std::pow(v, 2.2);
        EXPECT_NEAR(f->data[i], want, 1e-5) << i;
    }
    std::unique_ptr<image<unsigned char>> b(page.decodeImage(rgba));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), 24),
              std::string(reinterpret_cast<char*>(img.data), 24));
    std::unique_ptr<image<unsigned short>> s(page.decodeImage16(rgba));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, 3u);
}

TEST(TextureDecode, ExrPageToneMapsItsMeanToTheMiddleOfTheGammaTable) {
    image<float> img(4, 4, 3);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    for (uint64_t i = 0; i < 4 * 4 * 3; ++i)
        img.data[i] = 7.5f;
    Texture page;
    ASSERT_TRUE(page.setImage(&img, ImageFormat::EXR));
    EXPECT_EQ(page.storedFormat(), ImageFormat::EXR);
    EXPECT_EQ(page.imageInfo().sampleType == SampleType::Float32 ||
                  page.imageInfo().sampleType == SampleType::Float64,
              true);
    std::unique_ptr<image<unsigned char>> b(page.decodeImage(ChannelLayout::fromPreset(ChannelLayout::RGB)));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 4u);
    EXPECT_EQ(b->channels, 3);
    // 255 * 0.5^(1/2.2) = 186.5
    for (uint64_t i = 0; i < 4 * 4 * 3; ++i)
        EXPECT_EQ(b->data[i], 186) << i;
    std::unique_ptr<image<float>> f(page.decodeImageFloat(ChannelLayout::fromPreset(ChannelLayout::RGB)));
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->data[0], 7.5f);
}

TEST(TextureDecode, GammaDecodingUsesAFixedCurveWithoutToneMapping) {
    // Values that tone mapping would move (their mean is far from the middle), and out of range.
    image<float> img(4, 1, 4);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGBA));
    const float values[16] = {0.0f, 0.25f, 1.0f, 0.5f, 2.0f, -1.0f, 0.0f, 1.0f,
                              0.0f, 0.0f,  0.0f, 0.0f, 1.0f, 1.0f,  1.0f, 0.25f};
    std::copy(values, values + 16, img.data);
    Texture page;
    ASSERT_TRUE(page.setImage(&img, ImageFormat::EXR));
    const ChannelLayout rgba = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    std::unique_ptr<image<unsigned char>> b(page.decodeImageGamma(rgba));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->channels, 4);
    // 255 * 0.25^(1 / 2.2) = 135.8, where alpha is linear.
    const unsigned char want[16] = {0, 136, 255, 128, 255, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 64};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(b->data[i], want[i]) << i;
    // Byte pages decode as they are.
    image<unsigned char> bytes(2, 1, 4);
    for (int i = 0; i < 8; ++i)
        bytes.data[i] = static_cast<unsigned char>(30 * i);
    bytes.setChannelLayout(rgba);
    Texture png;
    ASSERT_TRUE(png.setImage(&bytes, ImageFormat::PNG));
    std::unique_ptr<image<unsigned char>> same(png.decodeImageGamma(rgba));
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(same->data), 8),
              std::string(reinterpret_cast<char*>(bytes.data), 8));
    EXPECT_EQ(std::unique_ptr<image<unsigned char>>(Texture().decodeImageGamma(rgba)), nullptr);
}

// Whether a page decodes is found once and kept until its bytes change: the first failure names a
// page that says where it came from (its origin, else its path), once; a page made in memory says
// nothing, its users do. A copy is named as its page.
TEST(TextureDecode, WhatTheFirstDecodeFindsIsKeptAndNamedOnce) {
    image<unsigned char> img(16, 8, 3);
    for (uint64_t i = 0; i < 16 * 8 * 3; ++i)
        img.data[i] = static_cast<unsigned char>(i * 37);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    const ChannelLayout rgba = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    for (const int format : {int(ImageFormat::JPEG), int(ImageFormat::PNG)}) {
        SCOPED_TRACE(format);
        Texture whole;
        ASSERT_TRUE(whole.setImage(&img, format));
        const struct {
            const char* origin;
            const char* path;
            const char* line;
        } names[] = {
            {"member model0.png of /data/site.lkz", "",
             "can't load texture page: member model0.png of /data/site.lkz does not decode\n"},
            {"", "/data/site.files/0/0/model/texture.png",
             "can't load texture page: /data/site.files/0/0/model/texture.png does not decode\n"},
            {"", "", ""},
        };
        for (const auto& name : names) {
            SCOPED_TRACE(name.line);
            const auto page = makeTexture(whole.bytes.substr(0, whole.bytes.size() / 2));
            page->origin = name.origin;
            page->path = name.path;
            const uint64_t before = Texture::decodeCount();
            ::testing::internal::CaptureStdout();
            EXPECT_FALSE(page->decodes());
            EXPECT_EQ(std::unique_ptr<image<unsigned char>>(page->decodeImageGamma(rgba)), nullptr);
            EXPECT_EQ(std::unique_ptr<image<float>>(page->decodeImageFloat(rgba)), nullptr);
            EXPECT_FALSE(copyTexture(*page)->decodes());
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(name.line) + name.line);
            EXPECT_EQ(Texture::decodeCount(), before + 2) << "the page and its copy, once each";
            // New bytes are found anew.
            ASSERT_TRUE(page->setImage(&img, format));
            EXPECT_TRUE(page->decodes());
            EXPECT_TRUE(page->decodes());
            EXPECT_EQ(Texture::decodeCount(), before + 3);
        }
    }
}

// A JPEG page the decoder calls damaged is used as it decodes and named once, as a photo is; one
// whose decode runs out of memory is named so, not "does not decode", and the next use tries
// again once memory is there.
TEST(TextureDecode, DamageIsNamedAndMemoryThatRunsOutIsNoVerdict) {
    image<unsigned char> img(64, 32, 3);
    for (uint64_t i = 0; i < 64 * 32 * 3; ++i)
        img.data[i] = static_cast<unsigned char>(i * 13);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    const ChannelLayout rgb = ChannelLayout::fromPreset(ChannelLayout::RGB);
    Texture whole;
    ASSERT_TRUE(whole.setImage(&img, ImageFormat::JPEG));
    const size_t tables = whole.bytes.find("\xFF\xDB");
    ASSERT_NE(tables, std::string::npos);
    const auto damaged =
        makeTexture(whole.bytes.substr(0, tables) + "\x01\x02\x03" + whole.bytes.substr(tables));
    damaged->origin = "member model0.jpg of /data/site.lkz";
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(damaged->decodes());
    EXPECT_TRUE(std::unique_ptr<image<unsigned char>>(damaged->decodeImage(rgb)));
    EXPECT_EQ(
        ::testing::internal::GetCapturedStdout(),
        "member model0.jpg of /data/site.lkz: damaged image (Corrupt JPEG data: 3 extraneous bytes before "
        "marker 0xdb)\n");

    const auto page = makeTexture(whole.bytes);
    page->path = "/data/site.files/0/0/model/texture.jpg";
    const std::string shortfall =
        "can't load texture page: /data/site.files/0/0/model/texture.jpg: not enough memory for its 64 x 32 "
        "pixels\n";
    setDecodeByteLimit(1000);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(std::unique_ptr<image<unsigned char>>(page->decodeImage(rgb)));
    EXPECT_FALSE(std::unique_ptr<image<float>>(page->decodeImageFloat(rgb)));
    setDecodeByteLimit(0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), shortfall + shortfall);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(std::unique_ptr<image<unsigned char>>(page->decodeImage(rgb))) << "the verdict did not stick";
    EXPECT_TRUE(page->decodes());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// One page's decode is bounded by what it takes at the layout it is used in: past the bound the
// page is refused naming the figures, never called a page that does not decode, and a use within
// the bound, or a later one with a larger bound, decodes it. The check reads it row by row, and
// still finds a page cut short.
TEST(TextureDecode, APagePastTheDecodedBoundIsRefusedByItsFiguresAndStaysWhole) {
    image<unsigned char> img(1024, 512, 3);
    for (uint64_t i = 0; i < 1024 * 512 * 3; ++i)
        img.data[i] = static_cast<unsigned char>(i * 7);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    Texture whole;
    ASSERT_TRUE(whole.setImage(&img, ImageFormat::PNG));
    const auto page = makeTexture(whole.bytes);
    page->path = "/data/site.files/0/0/model/texture.png";
    const ChannelLayout rgba = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    Texture::setDecodedPageBound(uint64_t(1) << 20);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(page->decodes());
    EXPECT_FALSE(std::unique_ptr<image<unsigned char>>(page->decodeImageGamma(rgba)));
    EXPECT_FALSE(std::unique_ptr<image<float>>(
        page->decodeImageFloat(ChannelLayout::fromPreset(ChannelLayout::Intensity))));
    const std::unique_ptr<image<unsigned char>> grey(
        page->decodeImage(ChannelLayout::fromPreset(ChannelLayout::Intensity)));
    Texture::setDecodedPageBound(0);
    EXPECT_TRUE(grey);
    const std::string line =
        "can't load texture page: /data/site.files/0/0/model/texture.png: its 1024 x 512 pixels take ";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              line + "2 MiB decoded, more than the 1 MiB one page may take\n" + line +
                  "2 MiB decoded, more than the 1 MiB one page may take\n");
    ::testing::internal::CaptureStdout();
    const std::unique_ptr<image<unsigned char>> shown(page->decodeImageGamma(rgba));
    ASSERT_TRUE(shown) << "the refusal stuck";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(shown->data), 8),
              std::string("\0\7\16\xFF\25\34\43\xFF", 8));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    const auto cut = makeTexture(whole.bytes.substr(0, whole.bytes.size() / 2));
    cut->path = "/data/site.files/0/0/model/texture_1.png";
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(cut->decodes());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "can't load texture page: /data/site.files/0/0/model/texture_1.png does not decode\n");
}

TEST(TextureEncode, NullImageOrUnwritableFormatKeepsTheOldBytes) {
    Texture page;
    page.bytes = "old";
    EXPECT_FALSE(page.setImage(static_cast<const image<unsigned char>*>(nullptr), ImageFormat::PNG));
    image<float> img(2, 2, 1);
    for (int i = 0; i < 4; ++i)
        img.data[i] = 0.5f;
    EXPECT_FALSE(page.setImage(&img, ImageFormat::SGI));
    EXPECT_EQ(page.bytes, "old");
}

// The failure is read once while the file stays as it was: every later load, and a copy's, gives
// its reason without reading or printing again; a file changed since is read.
TEST_F(TextureTest, LoadOfAnEmptyFileFailsWithTheMessageOnceAndRetriesWhenTheFileChanges) {
    const std::string file = path("page.png");
    std::ofstream(file).close();
    Texture page;
    page.path = file;
    page.loaded = false;
    page.modified = false;
    const std::string line = "can't load texture: " + file + ": the file is empty";
    ::testing::internal::CaptureStdout();
    std::string refusal;
    EXPECT_FALSE(page.load(nullptr, &refusal));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "can't load texture: " + file + "\n");
    EXPECT_EQ(refusal, line);
    EXPECT_FALSE(page.loaded);
    EXPECT_TRUE(page.bytes.empty());
    EXPECT_TRUE(page.failsToDecode());
    EXPECT_EQ(page.decodeFault(), file + ": the file is empty");
    // A copy of the page not read names its file, unread, rather than holding no bytes.
    const auto copy = copyTexture(page);
    EXPECT_FALSE(copy->loaded || copy->modified);
    EXPECT_EQ(copy->path, file);
    ::testing::internal::CaptureStdout();
    for (Texture* again : {&page, copy.get(), &page}) {
        refusal.clear();
        EXPECT_FALSE(again->load(nullptr, &refusal));
        EXPECT_EQ(refusal, line);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "said once";

    const std::string png = pngFile();
    std::ofstream(file, std::ios::binary) << png;
    EXPECT_TRUE(copy->load());
    EXPECT_EQ(copy->bytes, png);
    EXPECT_TRUE(page.load());
    EXPECT_TRUE(page.loaded);
    EXPECT_FALSE(page.modified);
    EXPECT_EQ(page.bytes, png);
    EXPECT_FALSE(page.failsToDecode());
    // Loaded pages are not read again.
    fs::remove(file);
    EXPECT_TRUE(page.load());
}

// A page file written again in place and given back its size and modification time (a copy that
// keeps times over a damaged one) is another file: the failure of the damaged one does not stand.
TEST_F(TextureTest, APageFileRestoredWithItsSizeAndTimeIsReadAgain) {
    const std::string file = path("page.png");
    const std::string png = pngFile();
    std::string damaged = png;
    damaged[damaged.size() / 2] ^= 0x10;
    const timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    const auto ctimeOf = [&file] {
        struct stat status {};
        EXPECT_EQ(::stat(file.c_str(), &status), 0);
        return std::make_pair(status.st_ctim.tv_sec, status.st_ctim.tv_nsec);
    };
    std::ofstream(file, std::ios::binary) << damaged;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    Texture page;
    page.path = file;
    page.loaded = false;
    page.modified = false;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(page.load());
    ::testing::internal::GetCapturedStdout();
    const auto damagedChange = ctimeOf();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << png;
    // The clock of change times ticks coarsely: set the times again until the change shows.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    while (ctimeOf() == damagedChange && std::chrono::steady_clock::now() < deadline);
    ASSERT_NE(ctimeOf(), damagedChange) << "waited for the file's change time to move";
    EXPECT_TRUE(page.load());
    EXPECT_EQ(page.bytes, png);
}

// A TIFF page stating more pixels than an image may have is refused for its size, also where its
// strips could not hold the rows it states, as a PNG or JPEG page is.
TEST_F(TextureTest, ATiffPageStatingTooManyPixelsIsRefusedForItsSize) {
    image<unsigned char> img(4, 3, 3);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    Texture made;
    ASSERT_TRUE(made.setImage(&img, ImageFormat::TIFF));
    ASSERT_EQ(made.bytes.compare(0, 4, std::string("II*\0", 4)), 0) << "a little-endian TIFF";
    // The value of each of the tags, in the first directory, set to value.
    const auto patched = [&made](std::initializer_list<uint16_t> tags, uint32_t value) {
        std::string bytes = made.bytes;
        const auto at = [&bytes](size_t offset, int width) {
            uint32_t v = 0;
            for (int k = width - 1; k >= 0; --k)
                v = v << 8 | uint8_t(bytes[offset + size_t(k)]);
            return v;
        };
        const uint32_t directory = at(4, 4);
        for (uint32_t k = 0; k < at(directory, 2); ++k) {
            const size_t entry = directory + 2 + 12 * k;
            for (const uint16_t tag : tags)
                if (at(entry, 2) == tag)
                    for (int b = 0; b < (at(entry + 2, 2) == 3 ? 2 : 4); ++b)
                        bytes[entry + 8 + size_t(b)] = char(value >> (8 * b));
        }
        return bytes;
    };
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"its size alone", patched({256, 257}, 65535)},
        {"its size in one strip", patched({256, 257, 278}, 65535)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("page.tif");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        Texture page;
        page.path = file;
        page.loaded = false;
        page.modified = false;
        std::string refusal;
        ::testing::internal::CaptureStdout();
        const bool loaded = page.load(nullptr, &refusal);
        ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(loaded);
        EXPECT_EQ(refusal, "can't load texture: " + file +
                               ": 65535 x 65535 pixels, more than the 1073741824 an image may have");
    }
}

// A page file holding one float sample a pixel is a depth image put in its place: refused with
// the page's name. A page of float colours (high dynamic range) is one.
TEST_F(TextureTest, APageOfOneFloatSampleIsRefused) {
    for (const int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        image<float> img(2, 2, channels);
        if (channels == 3)
            img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
        for (uint64_t i = 0; i < 4 * uint64_t(channels); ++i)
            img.data[i] = 0.5f;
        Texture made;
        ASSERT_TRUE(made.setImage(&img, ImageFormat::EXR));
        const std::string file = path("page.exr");
        std::ofstream(file, std::ios::binary) << made.bytes;
        Texture page;
        page.path = file;
        page.loaded = false;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(page.load(), channels == 3);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  channels == 3
                      ? std::string()
                      : "can't load texture: " + file +
                            ": the file holds 1 channel of 32-bit floating-point samples, a depth image, "
                            "not a texture page's colours\n");
    }
}

TEST_F(TextureTest, SaveMakesOnlyTheLastFolderLevel) {
    Texture page;
    page.bytes = "payload";
    page.path = path("textures/texture0.png");
    ASSERT_TRUE(page.save());
    EXPECT_FALSE(page.modified);
    EXPECT_EQ(readAll(page.path), "payload");

    Texture deep;
    deep.bytes = "x";
    deep.path = path("a/b/texture.png");
    EXPECT_FALSE(deep.save());
    EXPECT_TRUE(deep.modified);
    EXPECT_FALSE(fs::exists(path("a")));

    // Also empty bytes are written.
    Texture empty;
    empty.path = path("empty.png");
    EXPECT_TRUE(empty.save());
    EXPECT_TRUE(fs::exists(empty.path));
    EXPECT_EQ(fs::file_size(empty.path), 0u);
}

TEST_F(TextureTest, PathsOutsideTheProjectFolderAreRefused) {
    fs::create_directories(dir_ / "project");
    std::ofstream(path("outside.png"), std::ios::binary) << "\x89PNG";
    Texture page;
    page.projectFolder = path("project");
    page.path = path("project/../outside.png");
    page.bytes = pngFile();
    EXPECT_FALSE(page.save());
    EXPECT_EQ(readAll(path("outside.png")), "\x89PNG");

    page.loaded = false;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(page.load());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "can't load texture: " + page.path + "\n");

    page.path = path("project/textures/texture.png");
    EXPECT_TRUE(page.save());
    page.loaded = false;
    EXPECT_TRUE(page.load());
    EXPECT_EQ(page.bytes, pngFile());
}

}  // namespace
