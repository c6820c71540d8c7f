/*
 * Runs photo keypoint detection on synthetic images, and tests the octave factor and the colour
 * sampling on their own. Generated blobs are drawn into an image, encoded, and handed to a camera
 * as in-memory photo data, so detection takes its normal path through header, decoder, detector
 * and colour sampling. The fixture holds one such camera with its settings, and its tests change
 * the limit, mask, photo bytes or buffers and compare the result with an unchanged run. The last
 * test draws its blobs on a sphere to reach the reprojected views.
 */
#include "processing/features/photo_keypoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "foundation/image_properties.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/imageio/jpeg.h"
#include "foundation/typed_value.h"

namespace {

// The centre is in photo pixels with pixel centres at +0.5, and sigma is in pixels too. The
// amplitude is added to the grey background, so a negative one makes a dark blob.
struct Blob {
    double x, y, sigma, amplitude;
};

// An RGB photo of Gaussian blobs on grey; every channel is a fixed multiple of the intensity.
image<unsigned char> blobPhoto(int w, int h, const std::vector<Blob>& blobs) {
    image<unsigned char> img(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), 3);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // From 120, one blob of amplitude 90 stays between 30 and 210. Overlapping blobs can
            // leave the byte range, which is why the sum is clamped before the conversion below.
            double v = 120.0;
            for (const Blob& b : blobs) {
                const double dx = c + 0.5 - b.x, dy = r + 0.5 - b.y;
                v += b.amplitude * std::exp(-(dx * dx + dy * dy) / (2 * b.sigma * b.sigma));
            }
            v = std::min(std::max(v, 0.0), 255.0);
            unsigned char* p = img.row(static_cast<std::uint64_t>(r)) + 3 * c;
            // Each channel is truncated separately: v = 121.9 gives 121, 60 and 30. The colour
            // test relies on these ratios.
            p[0] = static_cast<unsigned char>(v);
            p[1] = static_cast<unsigned char>(v * 0.5);
            p[2] = static_cast<unsigned char>(v * 0.25);
        }
    return img;
}

// A deterministic field of blobs of both signs and several sizes.
std::vector<Blob> blobField(int w, int h, int count) {
    std::vector<Blob> blobs;
    // A fixed seed and wrapping unsigned arithmetic give the same blobs on every run. A smaller
    // count with the same size gives the first blobs of a longer field.
    unsigned state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // Takes 16 bits from the middle of the state, so the result is at least 0 and below 1.
        return static_cast<double>((state >> 8) & 0xffff) / 65536.0;
    };
    // Centres keep 8 pixels from the borders and sigma runs from 1.5 to 4.5. The calls to next()
    // inside the braces are evaluated left to right, so x, y, sigma and sign come from the
    // sequence in that order.
    for (int i = 0; i < count; ++i)
        blobs.push_back(
            {8 + next() * (w - 16), 8 + next() * (h - 16), 1.5 + 3 * next(), next() < 0.5 ? -90.0 : 90.0});
    return blobs;
}

// PNG is lossless, so the decoder returns the very pixels that were drawn. A failed save marks the
// test as failed but does not stop it.
std::string encodePng(const image<unsigned char>& img) {
    std::ostringstream stream;
    EXPECT_TRUE(saveImage(stream, ImageFormat::PNG, img));
    return stream.str();
}

// One chunk, frame and sensor; cameras with photos held in memory.
struct PhotoScene {
    std::shared_ptr<Camera> addCamera(const std::string& pngBytes, std::uint64_t w, std::uint64_t h) {
        // The sensor is shared by the scene's cameras, so after photos of several sizes it holds
        // the size of the last one added.
        sensor->setResolution(static_cast<std::int64_t>(w), static_cast<std::int64_t>(h));
        const auto base = frameBase->addCameraWithKey(nextKey++);
        base->setSensor(sensor);
        auto camera = frame->createCamera(base);
        auto photo = std::make_shared<Photo>();
        // No such file is needed: non-empty data is read instead of the path, which then serves as
        // the name in messages.
        photo->setPath("memory.png");
        photo->setData(pngBytes);
        camera->setPhoto(photo);
        return camera;
    }

    // These initialisers run in declaration order and build on one another, chunk to frame base to
    // frame and sensor, so the order must stay.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<FrameBase> frameBase = chunk->frameBase();
    std::shared_ptr<Frame> frame = Frame::create(frameBase, 0);
    std::shared_ptr<Sensor> sensor = frameBase->addSensorWithKey(0);
    std::int32_t nextKey = 0;
};

// Equal neighbours are allowed, and sets of no or one keypoint pass. A failed ASSERT leaves this
// helper but not the test that called it.
void expectGroupedByClass(const Keypoints& set) {
    for (std::size_t i = 1; i < set.size(); ++i)
        ASSERT_LE(set.points[i - 1].classId, set.points[i].classId) << i;
}

TEST(DetectPhotoKeypoints, MissingCameraPhotoOrImageGivesFalse) {
    PhotoScene scene;
    DetectionSettings settings;
    Keypoints all, subset;
    EXPECT_FALSE(detectPhotoKeypoints(settings, nullptr, all, subset));

    const auto base = scene.frameBase->addCameraWithKey(7);
    const auto noPhoto = scene.frame->createCamera(base);
    // A camera without a photo is refused before any header is read, so nothing may be printed.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(detectPhotoKeypoints(settings, noPhoto, all, subset));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // With a path but no data, the header is read from the file. Opening it fails, and that is the
    // case that prints.
    auto photo = std::make_shared<Photo>();
    photo->setPath("/nonexistent/folder/photo.jpg");
    noPhoto->setPhoto(photo);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(detectPhotoKeypoints(settings, noPhoto, all, subset));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't load image: /nonexistent/folder/photo.jpg\n");
}

TEST(DetectPhotoKeypoints, FirstOctaveFactorHalvedBelowFiveMegapixels) {
    struct Case {
        int downscale;
        std::uint64_t width, height;
        int factor;
    };
    // The limit itself is not small: 2500 x 2000 is exactly 5,000,000 and keeps factor 1, while
    // 2499 x 2000 is 4,998,000 and gives 1 / 2 = 0. The last case shows the integer division, 3 /
    // 2 = 1.
    const Case cases[] = {{1, 2000, 2000, 0}, {1, 3000, 2000, 1}, {1, 2500, 2000, 1}, {1, 2499, 2000, 0},
                          {2, 1000, 1000, 1}, {4, 3000, 2000, 4}, {3, 100, 100, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(detectionFactor(c.downscale, c.width, c.height), c.factor) << c.width << " x " << c.height;
}

// GoogleTest builds a new fixture for each test, so a limit, mask or photo changed in one does not
// reach the next.
class DetectBlobPhoto : public ::testing::Test {
protected:
    static constexpr int kWidth = 256, kHeight = 192;
    void SetUp() override {
        bytes = encodePng(blobPhoto(kWidth, kHeight, blobField(kWidth, kHeight, 240)));
        camera = scene.addCamera(bytes, kWidth, kHeight);
        // The photo has 49,152 pixels, so downscale 2 is halved and detection runs with factor 1.
        settings.downscale = 2;
        settings.threshold = 0.0f;
    }
    PhotoScene scene;
    std::string bytes;
    std::shared_ptr<Camera> camera;
    DetectionSettings settings;
};

// Detection through buffers, photo after photo of the same and of other sizes and settings,
// gives each photo the keypoints it gets alone: a reused pyramid keeps nothing of the last photo.
TEST_F(DetectBlobPhoto, BuffersKeepEveryPhotosKeypoints) {
    // Same size but just the first 90 of the 240 blobs, so keypoints left over from the fuller
    // photo would show up as a difference.
    const auto other = scene.addCamera(encodePng(blobPhoto(kWidth, kHeight, blobField(kWidth, kHeight, 90))),
                                       kWidth, kHeight);
    const auto small = scene.addCamera(encodePng(blobPhoto(160, 120, blobField(160, 120, 60))), 160, 120);
    DetectionSettings doubled = settings;
    // Gives factor 0 for this small photo instead of 1, so the detector held in the buffers does
    // not match and a new one is built.
    doubled.downscale = 1;
    struct Step {
        std::shared_ptr<Camera> camera;
        const DetectionSettings* settings;
    };
    // The first four steps share factor 1 and reuse one detector, across a change to a smaller
    // image and back. Step five replaces it with one of factor 0, and step six has to replace that
    // again.
    const Step steps[] = {{camera, &settings}, {other, &settings}, {small, &settings},
                          {other, &settings},  {camera, &doubled}, {other, &settings}};
    auto same = [](const Keypoints& a, const Keypoints& b) {
        // The sizes are compared first, so the loop below can index both sets.
        if (a.size() != b.size() || a.descriptors != b.descriptors)
            return false;
        // Records must agree bit for bit, without tolerance, up to the field spare; the bytes from
        // there on are left out of the comparison.
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::memcmp(&a.points[i], &b.points[i], offsetof(KeypointRecord, spare)) != 0)
                return false;
        return true;
    };
    DetectionBuffers buffers;
    for (const Step& step : steps) {
        Keypoints alone, aloneSubset, reused, reusedSubset;
        ASSERT_TRUE(detectPhotoKeypoints(*step.settings, step.camera, alone, aloneSubset));
        ASSERT_TRUE(detectPhotoKeypoints(*step.settings, step.camera, reused, reusedSubset, &buffers));
        // Two empty results would also count as the same, so the photo has to give keypoints.
        ASSERT_GT(alone.size(), 20u);
        EXPECT_TRUE(same(alone, reused));
        EXPECT_TRUE(same(aloneSubset, reusedSubset));
    }
}

TEST_F(DetectBlobPhoto, OutputIsLimitedGroupedAndColoured) {
    Keypoints all, subset;
    ASSERT_TRUE(detectPhotoKeypoints(settings, camera, all, subset));
    // The baseline for the limits below; being above 150, it makes sure that a limit of 100 really
    // cuts.
    const std::size_t unlimited = all.size();
    ASSERT_GT(unlimited, 150u);
    EXPECT_EQ(all.descriptorSize, 128u);
    EXPECT_EQ(all.imageWidth, static_cast<std::uint64_t>(kWidth));
    EXPECT_EQ(all.imageHeight, static_cast<std::uint64_t>(kHeight));
    expectGroupedByClass(all);
    // Fewer than 2048 keypoints, all inside the image: the subset holds every one of them.
    EXPECT_EQ(subset.size(), all.size());
    expectGroupedByClass(subset);
    int coloured = 0;
    for (const KeypointRecord& r : all.points) {
        // Counts keypoints with some red, because records left entirely at 0 would pass the two
        // ratio checks below.
        coloured += r.red != 0;
        // Colours come from a photo whose green is half its red and blue a quarter of it.
        EXPECT_NEAR(r.green, r.red / 2, 2);
        EXPECT_NEAR(r.blue, r.red / 4, 2);
    }
    EXPECT_GT(coloured, 0);
    // Colours are sampled into the full set alone, so the subset's records stay at 0.
    for (const KeypointRecord& r : subset.points)
        EXPECT_EQ(r.red + r.green + r.blue, 0);

    // The limit holds after description, which can repeat keypoints with several orientations.
    settings.keypointLimit = 100;
    ASSERT_TRUE(detectPhotoKeypoints(settings, camera, all, subset));
    EXPECT_GT(all.size(), 20u);
    EXPECT_LE(all.size(), 100u);
    expectGroupedByClass(all);
    // The subset is selected from the described keypoints before the limit is applied a second
    // time, so it may hold more than 100 but not fewer than the full set.
    EXPECT_GE(subset.size(), all.size());

    // A negative limit applies none.
    settings.keypointLimit = -1;
    // Compared as an unsigned 64-bit number, -1 is larger than any set, so no selection takes
    // place.
    ASSERT_TRUE(detectPhotoKeypoints(settings, camera, all, subset));
    EXPECT_EQ(all.size(), unlimited);
}

// A photo cut short in its image data (a copy that stopped): named once with the decoder's words,
// and detected on the rows the decoder delivered, with the keypoints the whole photo has there.
TEST_F(DetectBlobPhoto, CutShortPhotoKeepsTheKeypointsOfItsUpperRows) {
    std::ostringstream encoded;
    ImageProperties quality;
    quality[ImageKey::JpegQuality] = TypedValue::fromInt(98);
    ASSERT_TRUE(saveImage(encoded, ImageFormat::JPEG,
                          blobPhoto(kWidth, kHeight, blobField(kWidth, kHeight, 240)), quality));
    const std::string whole = encoded.str();
    // Keeps 55% of the bytes: the header stays readable and the image data ends part-way.
    const std::string cut = whole.substr(0, whole.size() * 11 / 20);
    std::uint64_t rows = 0;
    {
        // Decodes the cut bytes directly to learn how many rows arrive. The checks below use that
        // number as the border between real and undelivered rows.
        std::istringstream in(cut);
        ImageReaderJPEG reader;
        ASSERT_TRUE(reader.open(in, ImageProperties()));
        std::unique_ptr<image<unsigned char>> delivered(
            readImageRows<unsigned char>(&reader, ChannelLayout(), rows));
        ASSERT_TRUE(delivered);
    }
    // The cut must fall well inside the 192 rows, or there would be too little above it to compare
    // or too little missing below it.
    ASSERT_GT(rows, 48u);
    ASSERT_LT(rows, static_cast<std::uint64_t>(kHeight) - 48);

    Keypoints full, fullSubset, all, subset;
    camera->photo()->setData(whole);
    camera->photo()->setPath("whole.jpg");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(detectPhotoKeypoints(settings, camera, full, fullSubset));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    camera->photo()->setData(cut);
    camera->photo()->setPath("cut.jpg");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(detectPhotoKeypoints(settings, camera, all, subset));
    // The exact text also shows that the damage is reported once, although the photo is read for
    // its header and again for its pixels.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cut.jpg: damaged image (Premature end of JPEG file)\n");
    // Detection sees fewer rows, but the height stored with the keypoints is set back to the
    // photo's.
    EXPECT_EQ(all.imageHeight, static_cast<std::uint64_t>(kHeight));

    // Every keypoint lies in the delivered rows; well above the cut the whole photo's are found.
    std::size_t upper = 0, found = 0;
    for (const KeypointRecord& k : all.points)
        EXPECT_LT(k.y, static_cast<float>(rows));
    for (const KeypointRecord& k : full.points) {
        // Close to the cut the image ends for one run and continues for the other, so keypoints
        // there may differ. With 100 rows delivered, only those above y = 76 are compared.
        if (k.y >= static_cast<float>(rows) - 24)
            continue;
        ++upper;
        found += std::any_of(all.points.begin(), all.points.end(), [&](const KeypointRecord& o) {
            return std::fabs(o.x - k.x) < 0.5f && std::fabs(o.y - k.y) < 0.5f;
        });
    }
    ASSERT_GT(upper, 40u);
    // Asks for nine in ten without division: of 50 keypoints, at least 45 must be found again.
    EXPECT_GE(found * 10, upper * 9) << found << " of " << upper;
}

TEST_F(DetectBlobPhoto, MaskFilter) {
    Keypoints all, subset;
    ASSERT_TRUE(detectPhotoKeypoints(settings, camera, all, subset));
    const std::size_t unmasked = all.size();

    auto mask = std::make_shared<Mask>();
    image<unsigned char> zeros(kWidth, kHeight, 1);
    std::fill(zeros.data, zeros.data + kWidth * kHeight, 0);
    mask->setImage(&zeros);
    camera->setMask(mask);
    settings.filterMask = true;
    // A mask that removes everything is no failure: detection still returns true, with both sets
    // empty.
    ASSERT_TRUE(detectPhotoKeypoints(settings, camera, all, subset));
    EXPECT_EQ(all.size(), 0u);
    EXPECT_EQ(subset.size(), 0u);

    // The left half kept.
    image<unsigned char> half(kWidth, kHeight, 1);
    // Columns 0 to 127 are kept and 128 to 255 dropped, which gives the x limit checked below.
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c)
            half.row(static_cast<std::uint64_t>(r))[c] = c < kWidth / 2 ? 255 : 0;
    mask->setImage(&half);
    ASSERT_TRUE(detectPhotoKeypoints(settings, camera, all, subset));
    EXPECT_GT(all.size(), 0u);
    EXPECT_LT(all.size(), unmasked);
    for (const KeypointRecord& r : all.points)
        EXPECT_LT(r.x, kWidth / 2.0f);

    // A mask that cannot be decoded filters nothing and says so.
    mask->data = "not an image";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(detectPhotoKeypoints(settings, camera, all, subset));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("can't decode mask"), std::string::npos);
    EXPECT_EQ(all.size(), unmasked);
}

TEST(SampleKeypointColours, OneColourImageGivesItsColourEverywhere) {
    image<unsigned char> reduced(5, 4, 3);
    for (std::uint64_t i = 0; i < 20; ++i) {
        reduced.data[3 * i] = 200;
        reduced.data[3 * i + 1] = 100;
        reduced.data[3 * i + 2] = 50;
    }
    Keypoints keypoints;
    // For a 5 x 4 image the photo measures 20 x 16. The positions lie inside it, on its far
    // corner, far beyond it and at negative coordinates, so the clamping is exercised on all
    // sides.
    for (const auto& [x, y] : std::vector<std::pair<float, float>>{
             {7.3f, 5.1f}, {20.0f, 16.0f}, {19.9f, 3.0f}, {100.0f, 100.0f}, {-3.0f, -2.0f}, {0.0f, 15.99f}}) {
        KeypointRecord r;
        r.x = x;
        r.y = y;
        keypoints.points.push_back(r);
    }
    sampleKeypointColours(keypoints, reduced);
    for (const KeypointRecord& r : keypoints.points) {
        EXPECT_EQ(r.red, 200) << r.x << ", " << r.y;
        EXPECT_EQ(r.green, 100);
        EXPECT_EQ(r.blue, 50);
    }
}

TEST(SampleKeypointColours, EdgesAndOnePixelWideImagesStayInRange) {
    // Red ramps 0, 100, 250 across three columns; a keypoint past the last column takes the last
    // column's colour instead of extrapolating beyond 255.
    image<unsigned char> ramp(3, 2, 3);
    for (std::uint64_t r = 0; r < 2; ++r)
        for (std::uint64_t c = 0; c < 3; ++c) {
            unsigned char* p = ramp.row(r) + 3 * c;
            p[0] = static_cast<unsigned char>(c == 0 ? 0 : c == 1 ? 100 : 250);
            p[1] = static_cast<unsigned char>(r == 0 ? 250 : 10);
            p[2] = 7;
        }
    Keypoints keypoints;
    keypoints.points.resize(4);
    keypoints.points[0].x = 12.0f;  // u = 3, beyond the last column
    keypoints.points[0].y = 8.0f;   // v = 2, beyond the last row
    keypoints.points[1].x = 6.0f;   // u = 1.5: halfway between 100 and 250
    keypoints.points[1].y = 2.0f;   // v = 0.5: halfway between 250 and 10
    keypoints.points[2].x = -4.0f;
    keypoints.points[2].y = -4.0f;
    keypoints.points[3].x = 11.0f;  // u = 2.75
    keypoints.points[3].y = 0.0f;
    sampleKeypointColours(keypoints, ramp);
    // u = 3 is clamped to column 2, and the right-hand neighbour is clamped to 2 as well, so both
    // samples are 250. The rows behave the same way and give 10.
    EXPECT_EQ(keypoints.points[0].red, 250);
    EXPECT_EQ(keypoints.points[0].green, 10);
    // Halfway in both directions: 0.5 * 100 + 0.5 * 250 = 175 for red, and 0.5 * 250 + 0.5 * 10 =
    // 130 for green.
    EXPECT_EQ(keypoints.points[1].red, 175);
    EXPECT_EQ(keypoints.points[1].green, 130);
    EXPECT_EQ(keypoints.points[2].red, 0);
    EXPECT_EQ(keypoints.points[2].green, 250);
    // 2.75 is clamped to 2 before the weights are taken, so no fraction is left to blend with.
    EXPECT_EQ(keypoints.points[3].red, 250);
    for (const KeypointRecord& r : keypoints.points)
        EXPECT_EQ(r.blue, 7);

    // With one column, the left and right neighbours are both column 0, and only the row decides
    // the colour: 10, 20 or 30.
    image<unsigned char> column(1, 3, 3);
    for (std::uint64_t r = 0; r < 3; ++r) {
        column.row(r)[0] = static_cast<unsigned char>(10 * (r + 1));
        column.row(r)[1] = column.row(r)[2] = 0;
    }
    Keypoints single;
    single.points.resize(2);
    single.points[0].x = 2.0f;
    single.points[0].y = 4.0f;  // v = 1
    single.points[1].x = 9.0f;
    single.points[1].y = 20.0f;
    sampleKeypointColours(single, column);
    // y = 4 gives row 1 and its 20; y = 20 gives v = 5, clamped to row 2 and its 30.
    EXPECT_EQ(single.points[0].red, 20);
    EXPECT_EQ(single.points[1].red, 30);
}

TEST(DetectPhotoKeypoints, SphericalPhotoFindsBlobsOnTheEquatorAndNearThePoles) {
    const int W = 512, H = 256;
    PhotoScene scene;
    // Set before the calibration is taken and before detection, which chooses the reprojected
    // views by this type.
    scene.sensor->setType(Calibration::Spherical);
    scene.sensor->setResolution(W, H);
    const Calibration source = scene.sensor->initialCalibration();
    // Blob centres: two near the equator, two about 30 degrees from the poles (the photo's rows
    // span 180 degrees), off the pixel grid so that no blob peak is a plateau of equal samples.
    std::vector<vector3d> centres;
    // The band ends 45 degrees from the equator, at rows 64 and 192. The first two blobs therefore
    // come from the band, and those at rows 41.3 and 210.6 from the two caps.
    for (const auto& [u, v] : std::vector<std::pair<double, double>>{
             {150.3, 131.7}, {331.6, 121.9}, {77.2, 41.3}, {421.9, 210.6}}) {
        const vector3d d = source.unproject(u, v);
        // Stored as unit vectors, so that the dot product below, divided by the length of d alone,
        // is the cosine of the angle.
        centres.push_back((1.0 / std::sqrt(dot(d, d))) * d);
    }
    const double sigma = 3.0 * 2.0 * M_PI / W;  // three pixels at the equator, in radians
    image<unsigned char> img(W, H, 3);
    for (int r = 0; r < H; ++r)
        for (int col = 0; col < W; ++col) {
            const vector3d d = source.unproject(col + 0.5, r + 0.5);
            const double length = std::sqrt(dot(d, d));
            double v = 60;
            for (const vector3d& b : centres) {
                // Rounding can push the cosine just above 1 at a blob's centre, where acos would
                // return NaN.
                const double angle = std::acos(std::min(1.0, dot(d, b) / length));
                // Blobs are round on the sphere, not in the photo, where they widen towards the
                // poles. The peak is 60 + 160 = 220.
                v += 160 * std::exp(-angle * angle / (2 * sigma * sigma));
            }
            unsigned char* p = img.row(static_cast<std::uint64_t>(r)) + 3 * col;
            p[0] = p[1] = p[2] = static_cast<unsigned char>(std::min(v, 255.0));
        }
    const auto camera = scene.addCamera(encodePng(img), W, H);
    DetectionSettings settings;
    settings.downscale = 2;
    settings.threshold = 0.05f;
    Keypoints all, subset;
    ASSERT_TRUE(detectPhotoKeypoints(settings, camera, all, subset));
    for (const vector3d& b : centres) {
        const ImagePoint expected = source.project(b);
        // Distinct positions near the blob: keypoints repeated for several orientations share one.
        std::vector<std::pair<float, float>> near;
        for (const KeypointRecord& r : all.points)
            if (std::hypot(r.x - expected.u, r.y - expected.v) < 6.0 &&
                std::find(near.begin(), near.end(), std::make_pair(r.x, r.y)) == near.end())
                near.emplace_back(r.x, r.y);
        // Exactly one position means that no view missed the blob and no two views reported it at
        // different places. Stopping here on failure also keeps near[0] below valid.
        ASSERT_EQ(near.size(), 1u) << "blob at " << expected.u << ", " << expected.v;
        EXPECT_LT(std::hypot(near[0].first - expected.u, near[0].second - expected.v), 1.0)
            << "blob at " << expected.u << ", " << expected.v;
    }
}

}  // namespace
