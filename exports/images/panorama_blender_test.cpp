// Panorama blending and the panorama export task on small photos.
#include "exports/images/panorama_blender.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "camera/channel_correction.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "exports/export_tasks.h"

namespace panorama_test {

namespace fs = std::filesystem;
using Image = image<unsigned char>;

// Turns the camera's +z axis by the angle towards +x, so a camera with this pose looks at that
// longitude of the panorama. The entries not set here have to be zero from the matrix's
// constructor.
matrix4d rotationAboutY(double angle) {
    matrix4d T;
    T(0, 0) = std::cos(angle);
    T(0, 2) = std::sin(angle);
    T(2, 0) = -std::sin(angle);
    T(2, 2) = std::cos(angle);
    T(1, 1) = T(3, 3) = 1;
    return T;
}

// Cameras at the origin with PNG photos in a scratch folder; a frame sensor of 40 x 30 (f 20 px)
// and a spherical one of 80 x 40.
struct PanoramaScene {
    // The process id keeps test processes that run at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("panorama_" + std::to_string(::getpid()));
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> frameSensor, sphereSensor;

    PanoramaScene() {
        fs::create_directories(dir);
        frameSensor = chunk->addSensorWithKey(0);
        frameSensor->setResolution(40, 30);
        frameSensor->setType(Calibration::Pinhole);
        Calibration K = initCalibration(Calibration::Pinhole, 40, 30);
        // With f = 20 the 40 pixel width spans 90 degrees, a quarter of the panorama's turn.
        K.fx = K.fy = 20;
        frameSensor->setUserCalibration(K);
        sphereSensor = chunk->addSensorWithKey(1);
        sphereSensor->setResolution(80, 40);
        sphereSensor->setType(Calibration::Spherical);
        // The sphere uses the panorama's own mapping, so its photo covers the full turn.
        sphereSensor->setUserCalibration(panorama::panoramaCalibration(80, 40));
    }
    ~PanoramaScene() { fs::remove_all(dir); }

    // A camera whose photo's colours run smoothly with the pixel position (seeded by key).
    std::shared_ptr<Camera> addCamera(int key, const std::shared_ptr<Sensor>& sensor, const matrix4d& pose) {
        // The chunk's camera holds the sensor and pose, the frame's camera holds the photo. The
        // first is set up under the key, and the second is then fetched by the same key.
        auto base = chunk->addCameraWithKey(key);
        base->setSensor(sensor);
        base->setTransform(pose);
        Image photo(sensor->width, sensor->height, 3);
        photo.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
        for (uint64_t y = 0; y < photo.height; ++y)
            for (uint64_t x = 0; x < photo.width; ++x) {
                unsigned char* p = photo.row(y) + 3 * x;
                p[0] = static_cast<unsigned char>(40 + 4 * x + key);
                p[1] = static_cast<unsigned char>(30 + 5 * y);
                // Blue is constant over a photo and tells the cameras apart: key 1 gives 120.
                p[2] = static_cast<unsigned char>(100 + 20 * key);
            }
        const std::string path = (dir / ("p" + std::to_string(key) + ".png")).string();
        EXPECT_TRUE(saveImage(path, photo));
        auto ph = std::make_shared<Photo>();
        ph->setPath(path);
        auto camera = frame->camerasByKeys({key}).at(0);
        camera->setPhoto(ph);
        return camera;
    }
};

// The layout is RGBA because the blender takes the last channel as alpha and the others as
// colours. The default size matches f = 20: trunc(20 π) = 62 rows and twice as many columns.
// Output is captured to keep the progress line out of the test report.
std::unique_ptr<Image> blend(int mode, const std::vector<std::shared_ptr<Camera>>& cameras, uint64_t W = 124,
                             uint64_t H = 62) {
    panorama::PanoramaBlender blender;
    blender.mode = mode;
    blender.layout = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    testing::internal::CaptureStdout();
    auto pano = panorama::blendPanorama(blender, cameras, W, H, nullptr, false);
    testing::internal::GetCapturedStdout();
    return pano;
}

const unsigned char* pixel(const Image& img, uint64_t x, uint64_t y) {
    return img.row(y) + x * img.channels;
}

TEST(PanoramaBlending, OneFrameCameraGivesItsColoursAndMosaicRestoresThem) {
    PanoramaScene scene;
    const auto camera = scene.addCamera(1, scene.frameSensor, rotationAboutY(0));
    // With one photo the coarse colour plus the detail gives the photo's colour back, so both
    // modes have to agree to within one byte step.
    const auto average = blend(0, {camera});
    const auto mosaic = blend(3, {camera});
    ASSERT_TRUE(average && mosaic);
    // The middle of the panorama looks along +z, into the photo's centre.
    const unsigned char* centre = pixel(*average, 62, 31);
    EXPECT_EQ(centre[3], 255);
    EXPECT_NEAR(centre[2], 120, 1);
    // Behind the camera (the left edge of the panorama looks along -z): nothing.
    EXPECT_EQ(pixel(*average, 0, 31)[3], 0);
    EXPECT_EQ(pixel(*average, 0, 31)[0], 0);
    int covered = 0;
    for (uint64_t i = 0; i < 124 * 62; ++i) {
        if (average->data[4 * i + 3] == 0) {
            EXPECT_EQ(mosaic->data[4 * i + 3], 0);
            continue;
        }
        ++covered;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(mosaic->data[4 * i + k], average->data[4 * i + k], 1) << i;
    }
    // Guards against passing on a nearly empty panorama, where the loop above would compare hardly
    // any colours.
    EXPECT_GT(covered, 300);
    // Mode 4 accumulates nothing.
    const auto none = blend(4, {camera});
    for (uint64_t i = 0; i < 124 * 62 * 4; ++i)
        ASSERT_EQ(none->data[i], 0);
}

// The runs share one blender whose map grows between them, so their order matters: no entry, then
// an entry for a camera that is not blended, then one for the blended camera.
TEST(PanoramaBlending, CorrectionsChangeOnlyTheirCameraAndOnlyFullPhotos) {
    PanoramaScene scene;
    const auto camera = scene.addCamera(1, scene.frameSensor, rotationAboutY(0));
    const auto other = scene.addCamera(2, scene.frameSensor, rotationAboutY(0));
    panorama::PanoramaBlender blender;
    blender.mode = 0;
    blender.layout = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    const auto run = [&](bool thumbnails) {
        testing::internal::CaptureStdout();
        auto pano = panorama::blendPanorama(blender, {camera}, 124, 62, nullptr, thumbnails);
        testing::internal::GetCapturedStdout();
        return pano;
    };
    const auto plain = run(false);
    // Channel 0 loses an offset of 0.1, channel 1 is left alone, channel 2 loses half its gain.
    std::vector<ChannelCorrection> records(3);
    // An offset of 0.1 is 25.5 byte steps, and a gain of exp(-ln 2) is one half. The darkest red
    // in the photo is 41, so the offset leaves it above 0 and no clamping disturbs the comparison.
    records[0].o[0] = 0.1f;
    records[2].e[0] = static_cast<float>(std::log(2.0));
    blender.corrections[other] = records;
    const auto untouched = run(false);
    blender.corrections[camera] = records;
    const auto corrected = run(false);
    const auto thumbnails = run(true);
    ASSERT_TRUE(plain && untouched && corrected && thumbnails);
    const uint64_t bytes = 124 * 62 * 4;
    EXPECT_EQ(0, std::memcmp(plain->data, untouched->data, bytes));
    // The thumbnail run had the camera's entry in the map, so equal bytes show that the correction
    // was not applied there.
    EXPECT_EQ(0, std::memcmp(plain->data, thumbnails->data, bytes));
    int covered = 0;
    for (uint64_t i = 0; i < 124 * 62; ++i) {
        const unsigned char* p = plain->data + 4 * i;
        const unsigned char* c = corrected->data + 4 * i;
        // A correction changes colours but not which pixels are covered.
        ASSERT_EQ(c[3], p[3]) << i;
        if (p[3] == 0)
            continue;
        ++covered;
        EXPECT_NEAR(c[0], p[0] - 25.5, 1) << i;
        EXPECT_EQ(c[1], p[1]) << i;
        EXPECT_NEAR(c[2], p[2] / 2.0, 1) << i;
    }
    EXPECT_GT(covered, 300);
}

TEST(PanoramaBlending, SphericalCameraSeesBehindItsAxis) {
    PanoramaScene scene;
    const auto sphere = scene.addCamera(2, scene.sphereSensor, rotationAboutY(0));
    // Column 5 has a negative z in camera space, which projectSource drops for a frame camera and
    // keeps for a panoramic one.
    const auto pano = blend(0, {sphere});
    ASSERT_TRUE(pano);
    // Longitude -2.86: behind the axis, well inside the photo (not on its unusable border ring).
    EXPECT_EQ(pixel(*pano, 5, 31)[3], 255);
    EXPECT_EQ(pixel(*pano, 62, 31)[3], 255);
}

// At 250 x 125 the panorama has two bands, so threads can divide the rows; the default 62 rows
// would be a single band. Where cameras overlap, the order of float additions and the handling of
// ties can affect the bytes.
TEST(PanoramaBlending, EveryModeGivesTheSameBytesOnOneAndEightThreads) {
    PanoramaScene scene;
    const std::vector<std::shared_ptr<Camera>> cameras = {
        scene.addCamera(1, scene.frameSensor, rotationAboutY(0)),
        scene.addCamera(2, scene.frameSensor, rotationAboutY(0.5)),
        scene.addCamera(3, scene.frameSensor, rotationAboutY(-0.4)),
        scene.addCamera(4, scene.sphereSensor, rotationAboutY(2.0)),
    };
    const int before = omp_get_max_threads();
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        omp_set_num_threads(1);
        const auto one = blend(mode, cameras, 250, 125);
        omp_set_num_threads(8);
        const auto eight = blend(mode, cameras, 250, 125);
        ASSERT_TRUE(one && eight);
        EXPECT_EQ(0, std::memcmp(one->data, eight->data, 250 * 125 * 4));
    }
    // The thread setting outlives the test, so the earlier value is put back.
    omp_set_num_threads(before);
}

TEST(PanoramaBlending, ReduceImageHalvesWithRenormalisedTaps) {
    image<float> img(5, 3, 1);
    for (int i = 0; i < 15; ++i)
        img.data[i] = 2.0f;
    // Raises one pixel by 10 over a constant 2. At output (0, 0) its tap is 6 x 6 = 36 out of the
    // 11 x 11 = 121 that fall inside, so about 4.98 is expected there.
    img.data[0] = 12.0f;
    const auto half = panorama::reduceImage(img);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->width, 4u);
    EXPECT_EQ(half->height, 3u);
    // Pixel (0, 0) is centred on input (0, 0): taps 6, 4, 1 across and down.
    EXPECT_FLOAT_EQ(half->data[0], 2.0f + 10.0f * 36.0f / 121.0f);
    // Column 3 is centred on input column 6, past the last one, and only column 4 contributes.
    // Without dividing by that small weight the value would fall below 2.
    EXPECT_FLOAT_EQ(half->data[3], 2.0f);
    EXPECT_EQ(panorama::panoramaHeight(1000), 3141u);
}

TEST(PanoramaExportTask, OneJpegPerStationInKeyOrder) {
    PanoramaScene scene;
    // Key 7 is created before key 3, so the order seen in the log has to come from the keys and
    // not from creation.
    auto north = scene.chunk->addCameraGroupWithKey(7);
    north->setType(CameraGroup::Station);
    north->setLabel("North");
    auto south = scene.chunk->addCameraGroupWithKey(3);
    south->setType(CameraGroup::Station);
    south->setLabel("South");
    scene.addCamera(1, scene.frameSensor, rotationAboutY(0))->base()->setGroup(north);
    scene.addCamera(2, scene.frameSensor, rotationAboutY(0.3))->base()->setGroup(south);
    scene.addCamera(3, scene.frameSensor, rotationAboutY(-0.3))->base()->setGroup(south);
    scene.addCamera(4, scene.frameSensor, rotationAboutY(1))->base()->setGroup(south);
    // Leaves South with two usable cameras out of three, the count expected in the log.
    scene.chunk->camera(4)->setEnabled(false);
    TaskExportPanorama task;
    EXPECT_TRUE(task.isApplicableToChunk(scene.chunk));
    task.path = (scene.dir / "{group}-{frame}.png").string();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.applyToFrame(scene.frame, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    // Station 3 (two usable cameras) before station 7.
    EXPECT_EQ(log.find("blending 2 images... **"), 0u) << log;
    EXPECT_NE(log.find("blending 1 images... *"), std::string::npos);
    const auto written =
        std::unique_ptr<Image>(loadImage((scene.dir / "North-1.png").string(), ChannelLayout(), 0));
    ASSERT_TRUE(written);
    // The expected size follows from the focal length of 20 pixels, as in panoramaHeight.
    EXPECT_EQ(written->width, 124u);
    EXPECT_EQ(written->height, 62u);
    EXPECT_EQ(imageFormatFromFile((scene.dir / "North-1.png").string()), 1);  // JPEG whatever the name
    EXPECT_TRUE(fs::exists(scene.dir / "South-1.png"));

    // Only the chosen stations; a folder that cannot be written fails the task before blending,
    // and so does a choice of no station.
    task.stationKeys = {7};
    task.path = (scene.dir / "missing" / "{group}.jpg").string();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(task.applyToFrame(scene.frame, nullptr));
    // The error line has to be the whole output, which shows that no blending was started.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't create file: " + (scene.dir / "missing" / "North.jpg").string() +
                  ": No such file or directory\n");
    // Nothing to write is a failure with a line: an unknown station, or stations whose
    // cameras are all disabled.
    task.path = (scene.dir / "{group}-{frame}.png").string();
    // Key 99 belongs to no station. Key 7 is North, whose one camera is disabled first, so both
    // choices have to end in the same message.
    for (const std::set<int32_t>& keys : {std::set<int32_t>{99}, std::set<int32_t>{7}}) {
        if (keys.count(7))
            scene.chunk->camera(1)->setEnabled(false);
        task.stationKeys = keys;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(task.applyToFrame(scene.frame, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "no aligned camera stations\n");
    }
}

}  // namespace panorama_test
