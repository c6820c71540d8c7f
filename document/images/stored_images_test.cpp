/*
 * Checks masks, depth maps and thumbnails as encoded bytes tied to a path: a test encodes an
 * image, saves it, loads the file into a second object and decodes that to compare pixels. Two
 * flags steer this: loaded says the bytes are in memory, modified that they are not yet saved. A
 * new Mask starts with both set, so a test that wants a file read clears loaded before calling
 * load(). Console messages and fault texts are compared literally, so rewording one breaks tests
 * here.
 */
#include "document/images/stored_images.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "document/concurrent_load_test_util.h"
#include "document/temp_folder_test_util.h"
#include "foundation/imageio/image_format.h"
#include "foundation/progress.h"
#include "foundation/threads.h"

namespace {

namespace fs = std::filesystem;

// A whole PNG file of side x side grey pixels that deflate little: a load checks that its file
// reads as the image it names.
std::string pngFile(uint64_t side) {
    image<unsigned char> img(side, side, 1);
    // A fixed seed makes the file the same on each run. The arithmetic wraps modulo 2^32, and the
    // top byte is taken because the low bits of a linear congruential generator repeat after short
    // periods.
    uint32_t state = 12345;
    for (uint64_t i = 0; i < side * side; ++i)
        img.data[i] = uint8_t((state = state * 1103515245u + 12345u) >> 24);
    Mask mask;
    mask.setImage(&img);
    return mask.data;
}

// Adds no members: it names the suite, while path() and dir_ come from the base.
class StoredImagesTest : public TempFolderTest {};

// Sample values step by 37 modulo 256, and i / 7 adds one more after each seven samples, so
// misplaced rows or channels show up in a byte comparison. Sample 6 is 222 and sample 7 is (259 +
// 1) % 256 = 4.
std::unique_ptr<image<unsigned char>> pattern(uint64_t w, uint64_t h, int cn) {
    std::unique_ptr<image<unsigned char>> img(new image<unsigned char>(w, h, cn));
    for (uint64_t i = 0; i < w * h * cn; ++i)
        img->data[i] = static_cast<unsigned char>((i * 37 + i / 7) % 256);
    return img;
}

// The value byte of the OpenEXR header's "compression" attribute, or -1.
int exrCompression(const std::string& file) {
    // An OpenEXR attribute is stored as name, type, four-byte size and value, and here name and
    // type are the same word. The length 24 is passed explicitly because the key contains zero
    // bytes, at which the plain string constructor would stop.
    const std::string key("compression\0compression\0", 24);
    const size_t at = file.find(key);
    // The value sits 4 bytes after the key, past the size field, so at least 5 more bytes must
    // exist before it can be read.
    if (at == std::string::npos || at + key.size() + 5 > file.size())
        return -1;
    return static_cast<unsigned char>(file[at + key.size() + 4]);
}

TEST_F(StoredImagesTest, MaskSurvivesSaveAndFreshLoad) {
    const auto img = pattern(37, 21, 1);
    Mask mask;
    EXPECT_TRUE(mask.loaded);
    EXPECT_TRUE(mask.modified);
    mask.setImage(img.get());
    EXPECT_EQ(mask.format(), ImageFormat::PNG);
    mask.path = path("masks/m1.png");  // the folder is created by the save
    ASSERT_TRUE(mask.save());
    EXPECT_FALSE(mask.modified);

    Mask fresh;
    fresh.path = mask.path;
    fresh.loaded = false;
    fresh.modified = false;
    ASSERT_TRUE(fresh.load());
    EXPECT_TRUE(fresh.loaded);
    EXPECT_FALSE(fresh.modified);
    EXPECT_EQ(fresh.data, mask.data);
    std::unique_ptr<image<unsigned char>> decoded(fresh.decodeImage());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, 37u);
    ASSERT_EQ(decoded->height, 21u);
    ASSERT_EQ(decoded->channels, 1);
    // One channel makes 37 * 21 bytes the whole image. PNG is lossless, so the comparison is
    // exact, with no tolerance as for depth maps.
    EXPECT_EQ(0, std::memcmp(decoded->data, img->data, 37 * 21));
}

TEST_F(StoredImagesTest, SaveCreatesOnlyTheLastFolderLevel) {
    Mask mask;
    mask.data = "bytes";
    // Both a and a/b are missing. The failed save has to keep modified set, so the data still
    // counts as unsaved, and must not leave a half-made folder chain behind.
    mask.path = path("a/b/m.png");
    EXPECT_FALSE(mask.save());
    EXPECT_TRUE(mask.modified);
    EXPECT_FALSE(fs::exists(path("a")));

    // Saving over an existing file replaces it whole, empty data included.
    mask.path = path("m.png");
    ASSERT_TRUE(mask.save());
    mask.data.clear();
    // Assigning to data does not touch the flag, so the test marks the change itself.
    mask.modified = true;
    ASSERT_TRUE(mask.save());
    EXPECT_EQ(fs::file_size(mask.path), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);  // no temporary file left
}

TEST_F(StoredImagesTest, DepthMapIsPxr24OpenExr) {
    image<float> depth(33, 17, 1);
    // Each fifth sample is zero and the rest rise from about 1.12 to 70, which puts zeros right
    // beside real depths in the compressed rows.
    for (uint64_t i = 0; i < 33 * 17; ++i)
        depth.data[i] = i % 5 == 0 ? 0.0f : 1.0f + 0.123456f * static_cast<float>(i);
    ChannelLayout depthRole;
    depthRole.count = 1;
    depthRole.depth = 0;
    depth.setChannelLayout(depthRole);
    DepthMap map;
    map.setImage(&depth);
    EXPECT_EQ(map.format(), ImageFormat::EXR);
    EXPECT_EQ(exrCompression(map.data), 5);  // PXR24_COMPRESSION
    map.path = path("depth.exr");
    ASSERT_TRUE(map.save());

    DepthMap fresh;
    fresh.path = map.path;
    fresh.loaded = false;
    ASSERT_TRUE(fresh.load());
    std::unique_ptr<image<float>> decoded(fresh.decodeImage());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, 33u);
    ASSERT_EQ(decoded->height, 17u);
    ASSERT_EQ(decoded->channels, 1);
    for (uint64_t i = 0; i < 33 * 17; ++i) {
        // pxr24 keeps 15 of the 23 mantissa bits.
        EXPECT_NEAR(decoded->data[i], depth.data[i], std::fabs(depth.data[i]) * std::ldexp(1.0, -15)) << i;
        // The tolerance scales with the depth, about 0.00006 at 2.0, and shrinks to nothing at
        // zero. A zero must come back exactly, since depthMapToImage treats it as a pixel without
        // depth.
        if (depth.data[i] == 0.0f) {
            EXPECT_EQ(decoded->data[i], 0.0f);
        }
    }
}

// A large map's compression reports between its rows, the bytes the same as without a listener,
// and a cancel thrown there leaves the map's bytes as they were.
TEST_F(StoredImagesTest, ADepthMapsEncodingReportsAndACancelThereKeepsItsBytes) {
    // Counts progress calls and throws from the one whose number is cancelAt. Counting starts at
    // 1, so the default of 0 never throws.
    struct Reports : ProgressCallback {
        int reports = 0, cancelAt = 0;
        void progress(double) override {
            if (++reports == cancelAt)
                throw aborted();
        }
        void subrange(double, double) override {}
        void status(const char*) override {}
    };
    image<float> depth(1024, 768, 1);
    // The period 4099 is no multiple of the width 1024, so consecutive rows differ.
    for (uint64_t i = 0; i < 1024 * 768; ++i)
        depth.data[i] = 1.0f + 0.001f * static_cast<float>(i % 4099);
    DepthMap plain;
    plain.setImage(&depth);
    DepthMap heard;
    Reports counted;
    heard.setImage(&depth, &counted);
    EXPECT_EQ(heard.data, plain.data);
    // A report every 64 rows at this width.
    EXPECT_EQ(counted.reports, 12);

    // A small, constant map gives the object bytes that cannot be mistaken for an encoding of the
    // large one.
    image<float> other(64, 64, 1);
    std::fill(other.data, other.data + 64 * 64, 2.0f);
    DepthMap cancelled;
    cancelled.setImage(&other);
    const std::string before = cancelled.data;
    Reports cancel;
    // Report 2 of 12 comes with most rows still to encode. The count staying at 2 shows that
    // encoding stopped at the throw.
    cancel.cancelAt = 2;
    EXPECT_THROW(cancelled.setImage(&depth, &cancel), aborted);
    EXPECT_EQ(cancel.reports, 2);
    EXPECT_EQ(cancelled.data, before);
}

// A depth map that does not decode says why, naming where it came from.
TEST_F(StoredImagesTest, ADepthMapThatDoesNotDecodeSaysWhy) {
    image<float> depth(8, 8, 1);
    std::fill(depth.data, depth.data + 64, 2.0f);
    DepthMap whole;
    whole.setImage(&depth);
    std::string cut = whole.data;
    // Losing ten bytes at the end leaves the start intact, so the format is still recognised and
    // the fault concerns the contents instead of an unknown format.
    cut.resize(cut.size() - 10);
    // The failing cases cover the three ways a fault names its source: by origin, by path when
    // origin is empty, and as a map held in memory when both are empty.
    const struct {
        std::string bytes;
        const char* origin;
        const char* path;
        std::string fault;
    } cases[] = {
        {whole.data, "member depth0.exr of /data/site.lkz", "", ""},
        {"", "member depth0.exr of /data/site.lkz", "",
         "member depth0.exr of /data/site.lkz: it holds no bytes"},
        {"raw depths", "", "/data/site/depth3.exr",
         "/data/site/depth3.exr: its bytes are in no image format"},
        {cut, "", "", "the depth map held in memory: its image header or data chunks do not read"},
    };
    for (const auto& c : cases) {
        DepthMap map;
        map.data = c.bytes;
        map.origin = c.origin;
        map.path = c.path;
        const std::unique_ptr<image<float>> decoded(map.decodeImage());
        const std::string fault = map.decodeFault();
        // The fault text and the decoded image must agree: an empty text goes with an image, a
        // non-empty one with null.
        EXPECT_EQ(fault.empty(), decoded != nullptr) << fault;
        EXPECT_EQ(fault, c.fault);
    }
}

TEST_F(StoredImagesTest, ThumbnailFormatFollowsItsLayout) {
    ChannelLayout greyAlpha;
    greyAlpha.count = 2;
    greyAlpha.intensity = 0;
    greyAlpha.alpha = 1;
    ChannelLayout greyOnly;
    greyOnly.count = 2;
    greyOnly.intensity = 0;
    // PNG is expected where the channels fit one of its pixel types: grey, grey with alpha, RGB or
    // RGBA. Two channels without an alpha role, three without colour roles, or five channels go to
    // TIFF, which keeps them without giving them a false meaning.
    const struct {
        int channels;
        ChannelLayout roles;
        int format;
    } cases[] = {
        {1, ChannelLayout(), ImageFormat::PNG},
        {2, greyAlpha, ImageFormat::PNG},
        {2, greyOnly, ImageFormat::TIFF},
        {3, ChannelLayout::fromPreset(ChannelLayout::RGB), ImageFormat::PNG},
        {3, ChannelLayout(), ImageFormat::TIFF},
        {4, ChannelLayout::fromPreset(ChannelLayout::RGBA), ImageFormat::PNG},
        {5, ChannelLayout(), ImageFormat::TIFF},
    };
    for (const auto& c : cases) {
        auto img = pattern(8, 6, c.channels);
        ChannelLayout roles = c.roles;
        // The unassigned layouts in the table carry no channel count of their own, so it is set to
        // match the image before the layout is attached.
        roles.count = c.channels;
        img->setChannelLayout(roles);
        Thumbnail thumb;
        thumb.setImage(img.get());
        EXPECT_EQ(thumb.format(), c.format) << c.channels;
        std::unique_ptr<image<unsigned char>> back(thumb.decodeImage(ChannelLayout()));
        ASSERT_TRUE(back) << c.channels;
        ASSERT_EQ(back->channels, c.channels);
        // Both formats have to be lossless here, as the bytes are compared exactly whichever one
        // was chosen.
        EXPECT_EQ(0, std::memcmp(back->data, img->data, 8 * 6 * c.channels)) << c.channels;
    }
}

TEST_F(StoredImagesTest, MissingOrEmptyFileIsReportedAndRetried) {
    std::ofstream(path("empty.exr")).close();
    fs::create_directory(path("folder.exr"));
    image<float> depths(2, 1, 1);
    depths.data[0] = 1.5f, depths.data[1] = 4.0f;
    DepthMap whole;
    whole.setImage(&depths);
    std::string cut = whole.data, renamed = whole.data;
    cut.pop_back();
    // Flipping the lowest bit of the first byte breaks the OpenEXR signature while the file name
    // still says exr.
    renamed[0] ^= 0x01;
    std::ofstream(path("cut.exr"), std::ios::binary) << cut;
    std::ofstream(path("renamed.exr"), std::ios::binary) << renamed;
    const std::string damaged = ": the file is damaged: its image header or data chunks do not read";
    const struct {
        const char* name;
        std::string why;
    } cases[] = {
        {"none.exr", ""},
        {"empty.exr", ""},
        {"folder.exr", ""},
        // Damage is found before the bytes are taken in, as an archive's open finds it: cut short,
        // or with its first byte changed under a name that gives the format.
        {"cut.exr", damaged},
        {"renamed.exr", damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DepthMap map;
        map.path = path(c.name);
        map.loaded = false;
        map.modified = false;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(map.load());
        // A missing file, an empty file and a folder give the bare message; the damaged files add
        // a reason after the path.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "can't load depth map: " + map.path + c.why + "\n");
        // A failed load leaves the flags and the empty data as they were. Because loaded stays
        // false, a later call tries the file again.
        EXPECT_FALSE(map.loaded);
        EXPECT_FALSE(map.modified);
        EXPECT_TRUE(map.data.empty());
    }
    Mask mask;
    mask.path = path("none.png");
    mask.loaded = false;
    // Mask and thumbnail share the missing path, so the two captured lines differ just in the kind
    // of object they name.
    Thumbnail thumb;
    thumb.path = path("none.png");
    thumb.loaded = false;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(mask.load());
    EXPECT_FALSE(thumb.load());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "can't load mask: " + mask.path + "\ncan't load thumbnail: " + thumb.path + "\n");

    // The file appears later: the next call reads it.
    const std::string png = pngFile(2);
    std::ofstream(path("none.png"), std::ios::binary) << png;
    EXPECT_TRUE(mask.load());
    EXPECT_EQ(mask.data, png);
}

// Threads that all find the object unloaded and queue on its mutex read the file once.
TEST_F(StoredImagesTest, ConcurrentLoadsReadTheFileOnce) {
    const std::string file = path("t.png");
    // At 160 x 160 there are 25600 poorly compressible pixels, so reading the file is more than a
    // trivial step while the other threads wait.
    const std::string png = pngFile(160);
    std::ofstream(file, std::ios::binary) << png;
    auto thumb = std::make_shared<Thumbnail>();
    thumb->path = file;
    thumb->loaded = false;
    thumb->modified = false;
    std::vector<char> results;
    // Eight threads call load() on the same object, and the helper returns how often the file was
    // opened. Each call must still report success, including those that find the object already
    // loaded once they get the mutex.
    const int opens = concurrent_load_test::opensOfConcurrentLoads(
        file, thumb.get(), 8, [&] { return thumb->load(); }, results);
    for (char r : results)
        EXPECT_TRUE(r);
    EXPECT_EQ(thumb->data, png);
    EXPECT_EQ(opens, 1);
}

TEST_F(StoredImagesTest, CloneAndEncodeEdges) {
    // Calibration is set on the unread map because it lives beside the image bytes: a clone has to
    // carry it even when there is no data to copy.
    DepthMap never;
    never.path = path("x.exr");
    never.loaded = false;
    never.modified = false;
    never.calibration.fx = 1234.5;
    never.calibration.width = 64;
    // Never read: the copy names the same file, unread, rather than holding empty bytes.
    auto copy = never.clone();
    EXPECT_TRUE(copy->data.empty());
    EXPECT_EQ(copy->path, path("x.exr"));
    EXPECT_FALSE(copy->loaded);
    EXPECT_FALSE(copy->modified);
    EXPECT_EQ(copy->calibration.fx, 1234.5);
    EXPECT_EQ(copy->calibration.width, 64u);
    EXPECT_EQ(DepthMap().calibration.type, 1);
    EXPECT_EQ(DepthMap().calibration.distortionLimit, 1e9);

    Mask mask;
    const auto img = pattern(4, 4, 1);
    mask.setImage(img.get());
    ASSERT_FALSE(mask.data.empty());
    mask.path = path("m.png");
    mask.modified = false;
    // A clone of a loaded object takes the bytes but not the path. It therefore belongs to no file
    // and counts as modified, although the source was marked as saved.
    const auto loadedCopy = mask.clone();
    EXPECT_EQ(loadedCopy->data, mask.data);
    EXPECT_TRUE(loadedCopy->path.empty() && loadedCopy->loaded && loadedCopy->modified);
    mask.modified = true;
    // An image PNG cannot hold leaves the bytes alone.
    const std::string before = mask.data;
    // An image without pixels cannot be encoded, which is handled differently from a null pointer:
    // null, further down, is a request to drop the bytes.
    const image<unsigned char> empty(0, 0, 1);
    mask.setImage(&empty);
    EXPECT_EQ(mask.data, before);
    mask.setImage(nullptr);
    EXPECT_TRUE(mask.data.empty());
    EXPECT_TRUE(mask.modified);
    EXPECT_EQ(mask.decodeImage(), nullptr);
    // Undecodable bytes give null, the same result as no bytes at all.
    mask.data = "garbage";
    EXPECT_EQ(mask.decodeImage(), nullptr);
}

// Brightness follows inverse depth, stretched over the range of the valid pixels. Depths 2 and 4
// have inverses 0.5 and 0.25, so the nearer becomes 255 and the farther 0. The zero depth stays
// out of the range; if it counted, it would disturb the scaling of the others.
TEST(DepthMapToImage, InverseDepthGreyAndColour) {
    image<float> depth(3, 1, 1);
    depth.data[0] = 2.0f;
    depth.data[1] = 4.0f;
    depth.data[2] = 0.0f;

    ChannelLayout grey = ChannelLayout::fromPreset(ChannelLayout::Intensity);
    std::unique_ptr<image<unsigned char>> g(depthMapToImage(&depth, grey));
    ASSERT_TRUE(g);
    ASSERT_EQ(g->channels, 1);
    EXPECT_EQ(g->data[0], 255);
    EXPECT_EQ(g->data[1], 0);
    EXPECT_EQ(g->data[2], 0);

    std::unique_ptr<image<unsigned char>> c(
        depthMapToImage(&depth, ChannelLayout::fromPreset(ChannelLayout::RGB)));
    ASSERT_TRUE(c);
    ASSERT_EQ(c->channels, 3);
    EXPECT_EQ(c->channelLayout().red, 0);
    EXPECT_EQ(c->channelLayout().blue, 2);
    // Three pixels of three channels: the nearest is reddish (221, 51, 51), the farthest bluish
    // (51, 51, 221), and the one without depth black. In colour, unlike in grey, the farthest
    // pixel can be told from a missing one.
    const std::vector<unsigned char> pixels(c->data, c->data + 9);
    EXPECT_EQ(pixels, (std::vector<unsigned char>{221, 51, 51, 51, 51, 221, 0, 0, 0}));

    // The nearest depth is 255 whatever the rounding of the range: with these depths
    // (b - lo) * 255 / range came to 254.999985 in single precision.
    depth.data[0] = 6.3954854f;
    depth.data[1] = 56.3475227f;
    g.reset(depthMapToImage(&depth, grey));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->data[0], 255);
    EXPECT_EQ(g->data[1], 0);

    // A two-channel layout is neither the grey nor the colour form, so the result is null, as it
    // is for a null depth map.
    ChannelLayout two;
    two.count = 2;
    EXPECT_EQ(depthMapToImage(&depth, two), nullptr);
    EXPECT_EQ(depthMapToImage(nullptr, grey), nullptr);
}

}  // namespace
