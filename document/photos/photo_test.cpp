/*
 * Exercises Photo from pixels to metadata: thumbnails, 8-bit and float decoding, layers, the
 * in-memory copy, cancellation, and what the getters return without a metadata map. The fixture
 * writes a JPEG, a PNG and an EXR file from a computed gradient before its first test and removes
 * their folder after the last. Because the gradient depends on position alone, a test can compute
 * it again and compare it with what a Photo decodes. Tests that must show where data comes from
 * use a path the suite does not write. The last two tests need no files and run outside the
 * fixture.
 */
#include "document/photos/photo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "document/images/image_quality.h"
#include "document/images/stored_images.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "foundation/image_properties.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"

namespace fs = std::filesystem;

namespace {

// Sample c of pixel (x, y) is (x + 2y + 40c) % 200, times scale. With scale 1.0 the values end at
// 199 and fit an unsigned char; with 0.01 they stay below 2. Pixel (1, 7), channel 2 gives 1 + 14
// + 80 = 95.
template <class T>
std::unique_ptr<image<T>> gradient(uint64_t width, uint64_t height, int32_t channels, double scale) {
    auto img = std::make_unique<image<T>>(width, height, channels);
    for (uint64_t y = 0; y < height; ++y)
        for (uint64_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < channels; ++c)
                img->row(y)[x * channels + c] = static_cast<T>(((x + 2 * y + 40 * c) % 200) * scale);
    if (channels == 3)
        img->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    return img;
}

// ASSERT_TRUE needs a function that returns void and leaves only this one, so after a failed write
// the caller still runs on, with the failure recorded.
template <class T>
void writeImage(const fs::path& path, int format, const image<T>& img) {
    utf8::ofstream stream(path.c_str(), std::ios_base::out | std::ios_base::binary);
    ASSERT_TRUE(saveImage(stream, format, img)) << path;
}

// Photo files of each kind, written once for the suite.
class PhotoFiles : public testing::Test {
protected:
    // folder_ has to be set first, because jpeg(), png() and exr() dereference it.
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        folder_ = new fs::path(fs::path(testing::TempDir()) / ("lumak_photo_" + std::to_string(getpid())));
        fs::create_directories(*folder_);
        writeImage(jpeg(), ImageFormat::JPEG, *gradient<unsigned char>(800, 600, 3, 1.0));
        writeImage(png(), ImageFormat::PNG, *gradient<unsigned char>(800, 600, 3, 1.0));
        writeImage(exr(), ImageFormat::EXR, *floatSamples());
    }
    // The folder is removed while its path still exists; after the delete the path helpers must
    // not be called.
    static void TearDownTestSuite() {
        fs::remove_all(*folder_);
        delete folder_;
    }

    // Serves both as the source of the EXR file and as the reference in its test: each call
    // computes the same 40 x 30 samples afresh.
    static std::unique_ptr<image<float>> floatSamples() { return gradient<float>(40, 30, 3, 0.01); }
    static std::string jpeg() { return (*folder_ / "IMG_0001.JPG").string(); }
    static std::string png() { return (*folder_ / "scan.png").string(); }
    static std::string exr() { return (*folder_ / "render.exr").string(); }
    static std::string missing() { return (*folder_ / "missing.jpg").string(); }

    // Uses the setters and not loadMeta, so a missing file or a layer out of range still gives a
    // Photo, and the problem shows only when it is read.
    static std::shared_ptr<Photo> photo(const std::string& path, int32_t layer = 0) {
        auto p = std::make_shared<Photo>();
        p->setPath(path);
        p->setLayer(layer);
        return p;
    }

    static fs::path* folder_;
};
fs::path* PhotoFiles::folder_ = nullptr;

TEST_F(PhotoFiles, ThumbnailSizes) {
    struct Case {
        const char* what;
        std::string path;
        uint64_t maxWidth;
        uint64_t maxHeight;
        uint64_t width;  // 0: no thumbnail
        uint64_t height;
    };
    // The JPEG row expects 800 / 8 by 600 / 8 = 100 x 75, which is not scaled up to fill the 192
    // box. The PNG rows follow the smaller box ratio: min(192 / 800, 192 / 600) = 0.24 gives 192 x
    // 144, and min(400 / 800, 1000 / 600) = 0.5 gives 400 x 300. The table is built inside the
    // test because its paths need folder_.
    const Case cases[] = {
        {"JPEG: its eighth, not enlarged", jpeg(), 192, 192, 100, 75},
        {"PNG: full decode, fitted", png(), 192, 192, 192, 144},
        {"PNG taller box", png(), 400, 1000, 400, 300},
        {"never enlarged", png(), 1000, 1000, 800, 600},
        {"zero width", png(), 0, 192, 0, 0},
        {"zero height", jpeg(), 192, 0, 0, 0},
        {"unreadable file", missing(), 192, 192, 0, 0},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<Thumbnail> thumbnail = photo(c.path)->createThumbnail(c.maxWidth, c.maxHeight);
        if (c.width == 0) {
            EXPECT_FALSE(thumbnail) << c.what;
            continue;
        }
        ASSERT_TRUE(thumbnail) << c.what;
        // decodeImage returns a raw pointer, which the unique_ptr takes over.
        std::unique_ptr<image<unsigned char>> img(thumbnail->decodeImage(ChannelLayout()));
        ASSERT_TRUE(img) << c.what;
        EXPECT_EQ(img->width, c.width) << c.what;
        EXPECT_EQ(img->height, c.height) << c.what;
        EXPECT_EQ(img->channels, 3) << c.what;
    }
}

TEST_F(PhotoFiles, FloatFileAsBytesAndAsFloats) {
    const std::unique_ptr<image<float>> original = floatSamples();
    const std::shared_ptr<Photo> p = photo(exr());
    // OpenEXR keeps channels by name, so the file's own order need not be RGB.
    const ChannelLayout rgb = ChannelLayout::fromPreset(ChannelLayout::RGB);

    std::unique_ptr<image<float>> floats(p->imageFloat(rgb));
    ASSERT_TRUE(floats);
    ASSERT_EQ(floats->width, original->width);
    ASSERT_EQ(floats->channels, original->channels);
    // A row holds 40 * 3 = 120 interleaved samples. They are compared without a tolerance, and the
    // first mismatch ends the test.
    for (uint64_t y = 0; y < original->height; ++y)
        for (uint64_t i = 0; i < original->width * 3; ++i)
            ASSERT_EQ(floats->row(y)[i], original->row(y)[i]) << "row " << y << " sample " << i;

    // The 8-bit form is the gamma conversion of those samples, not a truncation.
    std::unique_ptr<image<unsigned char>> bytes(p->image(rgb));
    std::unique_ptr<image<unsigned char>> expected(floatImageToBytes(original.get()));
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(expected);
    ASSERT_EQ(bytes->width, expected->width);
    ASSERT_EQ(bytes->channels, expected->channels);
    // Mismatches are counted so that a failure reports one number instead of up to 3600 lines.
    int differing = 0;
    for (uint64_t y = 0; y < expected->height; ++y)
        for (uint64_t i = 0; i < expected->width * 3; ++i)
            differing += bytes->row(y)[i] != expected->row(y)[i];
    EXPECT_EQ(differing, 0);
    // Sample 30 of row 10 is pixel x = 10, channel 0: (10 + 20) % 200 * 0.01 = 0.3, which a cast
    // would turn into 0.
    EXPECT_GT(bytes->row(10)[30], 3) << "samples below 2 would be a plain cast to bytes";

    // An intensity layout is honoured on both paths.
    std::unique_ptr<image<unsigned char>> grey(p->image(ChannelLayout::fromPreset(ChannelLayout::Intensity)));
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->channels, 1);
}

// Layers count from 0 and each of the three files holds one image, so layer 1 and layer -1 must
// both yield nothing, while layer 0 gives the real width.
TEST_F(PhotoFiles, LayerPastTheEnd) {
    for (const std::string& path : {jpeg(), png(), exr()}) {
        const std::shared_ptr<Photo> p = photo(path, 1);
        // The unique_ptr frees the image should one come back against expectation.
        EXPECT_EQ(std::unique_ptr<image<unsigned char>>(p->image(ChannelLayout())), nullptr) << path;
        EXPECT_EQ(std::unique_ptr<image<float>>(p->imageFloat(ChannelLayout())), nullptr) << path;
        const ImageInfo info = p->imageInfo();
        EXPECT_EQ(info.width, 0u) << path;
        EXPECT_EQ(info.channels, 0) << path;
        EXPECT_TRUE(info.properties.empty()) << path;
        EXPECT_EQ(photo(path, -1)->imageInfo().width, 0u) << path;
        EXPECT_EQ(photo(path, 0)->imageInfo().width, path == exr() ? 40u : 800u) << path;
    }
    EXPECT_EQ(std::unique_ptr<image<unsigned char>>(photo(missing())->image(ChannelLayout())), nullptr);
}

TEST_F(PhotoFiles, InMemoryCopyIsDecodedInsteadOfTheFile) {
    // With no file behind the path, pixels can only come from the copy held in memory.
    const std::shared_ptr<Photo> p = photo(missing());
    const std::unique_ptr<image<unsigned char>> pixels = gradient<unsigned char>(16, 8, 3, 1.0);
    p->setImageData(pixels.get());
    // setImageData keeps an encoded image rather than raw pixels: data() must be recognised as
    // PNG. PNG is lossless, which is why a decoded sample can be compared exactly below.
    std::istringstream encoded(p->data());
    ASSERT_EQ(imageFormatFromStream(encoded), ImageFormat::PNG);

    std::unique_ptr<image<unsigned char>> decoded(p->image(ChannelLayout()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 16u);
    EXPECT_EQ(decoded->row(7)[5], pixels->row(7)[5]);
    std::unique_ptr<image<float>> floats(p->imageFloat(ChannelLayout()));
    ASSERT_TRUE(floats);
    EXPECT_EQ(floats->height, 8u);
    EXPECT_EQ(p->imageInfo().width, 0u) << "the description always comes from the file";

    // A null image drops the copy, so reading falls back to the missing file and gives null.
    p->setImageData(nullptr);
    EXPECT_TRUE(p->data().empty());
    EXPECT_EQ(std::unique_ptr<image<unsigned char>>(p->image(ChannelLayout())), nullptr);
}

// A 12 MP photo decodes for most of a second under load: with a progress the decode reports as
// its rows come, in every form a photo is read, gives the same pixels, and a cancel there leaves
// the photo's read with nothing printed and nothing held.
TEST_F(PhotoFiles, ADecodeReportsAsItsRowsComeAndACancelStopsIt) {
    // Counts the reports and can throw from one of them. The count starts at 0 and is compared
    // before it grows, so cancelAt = k throws in report k + 1, and the default -1 matches none.
    struct Reports : ProgressCallback {
        int calls = 0;
        int cancelAt = -1;
        void progress(double) override {
            if (calls++ == cancelAt)
                throw aborted();
        }
        void subrange(double, double) override {}
        void status(const char*) override {}
    };
    const std::shared_ptr<Photo> inMemory = photo(missing());
    // The gradient is destroyed at the end of this statement, so the photo has to live on its own
    // encoded copy.
    inMemory->setImageData(gradient<unsigned char>(800, 600, 3, 1.0).get());
    // Expected number of reports: the height divided by the rows a report covers, rounded up so
    // that a last partial block counts. If a report covered 100 rows, 600 rows would give (600 +
    // 99) / 100 = 6 and 601 rows would give 7.
    const auto blocks = [](uint64_t width, uint64_t height) {
        const uint64_t rows = imageRowsAReport(width);
        return static_cast<int>((height + rows - 1) / rows);
    };
    struct Case {
        const char* what;
        std::shared_ptr<Photo> photo;
        bool floats;
        int reports;
    };
    const Case cases[] = {
        {"JPEG", photo(jpeg()), false, blocks(800, 600)},
        {"PNG", photo(png()), false, blocks(800, 600)},
        {"PNG as floats", photo(png()), true, blocks(800, 600)},
        {"float samples as bytes", photo(exr()), false, blocks(40, 30)},
        {"the in-memory copy", inMemory, false, blocks(800, 600)},
    };
    const ChannelLayout rgb = ChannelLayout::fromPreset(ChannelLayout::RGB);
    // The decoded samples as bytes, so that both forms compare alike.
    const auto decode = [&](const Case& c, ProgressCallback* progress) {
        if (!c.floats) {
            std::unique_ptr<image<unsigned char>> img(c.photo->image(rgb, nullptr, progress));
            return img ? std::string(reinterpret_cast<const char*>(img->data), img->width * img->height * 3)
                       : std::string();
        }
        std::unique_ptr<image<float>> img(c.photo->imageFloat(rgb, nullptr, progress));
        return img ? std::string(reinterpret_cast<const char*>(img->data),
                                 img->width * img->height * 3 * sizeof(float))
                   : std::string();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The decode without a progress is the reference for the reporting run and for the read
        // after the cancels.
        const std::string silent = decode(c, nullptr);
        ASSERT_FALSE(silent.empty());
        Reports reports;
        EXPECT_EQ(decode(c, &reports), silent);
        EXPECT_EQ(reports.calls, c.reports);
        // Cancels once at every report, the last included, so that each point where the exception
        // can leave the decoder is tried.
        for (int k = 0; k < c.reports; ++k) {
            Reports cancel;
            cancel.cancelAt = k;
            // A capture has to be ended before the next one starts. EXPECT_THROW does not leave
            // the test on failure, so GetCapturedStdout is reached on each pass.
            testing::internal::CaptureStdout();
            EXPECT_THROW(decode(c, &cancel), aborted) << k;
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << k;
        }
        EXPECT_EQ(decode(c, nullptr), silent) << "the photo reads again after a cancel";
    }
}

TEST_F(PhotoFiles, LoadMetaReadsTheFileOrTakesWhatItIsGiven) {
    const std::shared_ptr<Photo> p = std::make_shared<Photo>();
    p->meta()->setValue("User/Note", "kept");
    // An empty ImageInfo and FileInfo make loadMeta read both from the file. The note set before
    // has to survive, so loading adds to the map instead of replacing it.
    ASSERT_TRUE(p->loadMeta(png(), 0, ImageInfo(), FileInfo()));
    EXPECT_EQ(p->path(), png());
    EXPECT_EQ(p->imageWidth(), 800u);
    EXPECT_EQ(p->imageHeight(), 600u);
    EXPECT_EQ(p->meta()->value("System/FileSize", ""), uint64ToString(fs::file_size(png())));
    // The time depends on the run, so only its length is checked: "2014:05:07 09:03:41" has 19
    // characters.
    EXPECT_EQ(p->meta()->value("System/FileModifyDate", "").size(), 19u);
    EXPECT_EQ(p->meta()->value("User/Note", ""), "kept");

    // Given facts: the (missing) file is never opened.
    ImageInfo info(4000, 3000, 3, SampleType::UInt8);
    // The property given under ImageKey::Model must turn up in the map as "Exif/Model".
    info.properties[ImageKey::Model] = TypedValue::fromString("V100");
    FileInfo facts;
    facts.size = 42;
    // Single-digit parts show the padding: month 5 must be written as "05" and hour 9 as "09".
    facts.modified = DateTime{2014, 5, 7, 9, 3, 41, 0};
    const std::shared_ptr<Photo> given = std::make_shared<Photo>();
    ASSERT_TRUE(given->loadMeta(missing(), 2, info, facts));
    EXPECT_EQ(given->layer(), 2);
    EXPECT_EQ(given->imageWidth(), 4000u);
    EXPECT_EQ(given->meta()->value("Exif/Model", ""), "V100");
    EXPECT_EQ(given->meta()->value("System/FileSize", ""), "42");
    EXPECT_EQ(given->meta()->value("System/FileModifyDate", ""), "2014:05:07 09:03:41");

    // A description without facts of a missing file, or no description: false, map untouched.
    const std::shared_ptr<Photo> failed = std::make_shared<Photo>();
    EXPECT_FALSE(failed->loadMeta(missing(), 0, info, FileInfo()));
    EXPECT_FALSE(failed->loadMeta(missing(), 0, ImageInfo(), facts));
    EXPECT_EQ(failed->meta()->size(), 0u);
    EXPECT_EQ(failed->path(), missing()) << "the path is set all the same";

    // Relative paths become absolute.
    const std::shared_ptr<Photo> relative = std::make_shared<Photo>();
    // The result is not looked at, only the path: backslashes become slashes and the current
    // folder is put in front.
    relative->loadMeta("photos\\a.jpg", 0, info, facts);
    EXPECT_EQ(relative->path(), utf8::currentPath() + "/photos/a.jpg");
}

TEST(Photo, DisplayNameAndPath) {
    struct Case {
        const char* path;
        int32_t layer;
        const char* stored;
        const char* name;
    };
    // Layers are stored from 0 and shown from 1, and layer 0 shows no number at all. The largest
    // int32_t needs a wider type before 1 is added, or the sum would overflow. Unlike loadMeta,
    // setPath leaves a relative path relative.
    const Case cases[] = {
        {"D:/photos/IMG_1.MPO", 1, "D:/photos/IMG_1.MPO", "IMG_1.MPO [2]"},
        {"D:/photos/IMG_1.MPO", 0, "D:/photos/IMG_1.MPO", "IMG_1.MPO"},
        {"D:\\photos\\IMG_1.MPO", 2147483647, "D:/photos/IMG_1.MPO", "IMG_1.MPO [2147483648]"},
        {"img.jpg", 0, "img.jpg", "img.jpg"},
    };
    for (const Case& c : cases) {
        Photo p;
        p.setPath(c.path);
        p.setLayer(c.layer);
        EXPECT_EQ(p.path(), c.stored);
        EXPECT_EQ(p.displayName(), c.name);
    }
}

TEST(Photo, MetadataAccess) {
    const auto p = std::make_shared<Photo>();
    EXPECT_EQ(p->orientation(), 0);
    p->setImageSize(4000, 3000);
    p->meta()->setValue("Exif/FocalLength", "4.5");
    p->meta()->setValue("Exif/FocalLengthIn35mmFilm", "25");
    EXPECT_EQ(p->imageWidth(), 4000u);
    EXPECT_DOUBLE_EQ(p->focalLength(), 4.5);
    EXPECT_TRUE(p->hasFocalInfo());
    // The 35 mm equivalent gives the pixel size through the diagonals: the 36 x 24 frame has
    // sqrt(1872) = 43.27 mm, the image 5000 pixels, so 4.5 * 43.27 / (25 * 5000) = 0.0015576 mm.
    // In pixels the focal length is 4.5 divided by that, where 4.5 cancels and 5000 * 25 / 43.27,
    // about 2889, remains.
    EXPECT_NEAR(p->pixelSize().first, 0.0015576, 1e-7);
    EXPECT_NEAR(p->initialCalibration().fx, 5000 * 25 / std::sqrt(1872.0), 1e-9);

    const std::shared_ptr<Photo> copy = p->clone();
    copy->meta()->setValue("Exif/FocalLength", "8");
    EXPECT_DOUBLE_EQ(p->focalLength(), 4.5) << "the clone has its own map";

    // A photo may have no map at all. The getters must then return their zero values instead of
    // dereferencing null, and a clone starts with an empty map rather than none.
    p->setMeta(nullptr);
    EXPECT_EQ(p->meta(), nullptr);
    EXPECT_EQ(p->orientation(), 0);
    EXPECT_EQ(p->imageWidth(), 0u);
    EXPECT_FALSE(p->hasFocalInfo());
    EXPECT_EQ(p->pixelSize(), std::make_pair(0.0, 0.0));
    const Calibration none = p->initialCalibration();
    EXPECT_EQ(none.type, Calibration::Frame);
    EXPECT_EQ(none.width, 0u);
    EXPECT_EQ(none.fx, 0.0);
    EXPECT_EQ(none.cx, 0.0);
    EXPECT_EQ(none.distortionLimit, 1e9);
    const std::shared_ptr<Photo> emptyClone = p->clone();
    ASSERT_NE(emptyClone->meta(), nullptr);
    EXPECT_EQ(emptyClone->meta()->size(), 0u);

    // Setting a value on a photo without a map creates the map, here with the orientation as its
    // single entry.
    p->setOrientation(6);
    ASSERT_NE(p->meta(), nullptr);
    EXPECT_EQ(p->meta()->size(), 1u);
    EXPECT_EQ(p->orientation(), 6);

    // The map is dropped again so that setExifTags also has to create one.
    p->setMeta(nullptr);
    ImageProperties exif;
    exif[ImageKey::Make] = TypedValue::fromString("Velmo");
    p->setExifTags(exif);
    EXPECT_EQ(p->meta()->value("Exif/Make", ""), "Velmo");
}

}  // namespace
