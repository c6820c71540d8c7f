// The photo undistortion task: the output camera, the resampling geometry against
// Calibration::distortPoint for each sample type, and the refused outputs.
#include "exports/images/undistort_task.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "exports/export_tasks.h"
#include "foundation/imageio/image_io.h"
#include "foundation/utf8.h"

namespace undistort_task_test {

namespace fs = std::filesystem;

TEST(PhotoUndistortionCamera, PrincipalPointAndPixelAspect) {
    Calibration c = initCalibration(Calibration::Frame, 4000, 3000);
    c.fx = 1000;
    c.fy = 1010;
    c.skew = 2;
    c.cx = 1990;
    c.cy = 1510;
    const matrix3d K = photo_undistortion::intrinsicMatrix(c);
    // With both flags set the two focal lengths become their mean, (1000 + 1010) / 2 = 1005, the
    // skew drops from 2 to 0, and the principal point moves to half the image size, 4000 / 2 =
    // 2000 and 3000 / 2 = 1500.
    const matrix3d both = photo_undistortion::outputMatrix(K, 4000, 3000, true, true);
    EXPECT_EQ(both(0, 0), 1005);
    EXPECT_EQ(both(1, 1), 1005);
    EXPECT_EQ(both(0, 1), 0);
    EXPECT_EQ(both(0, 2), 2000);
    EXPECT_EQ(both(1, 2), 1500);
    // With both flags off the matrix must pass through untouched, including the skew and the
    // off-centre principal point.
    const matrix3d none = photo_undistortion::outputMatrix(K, 4000, 3000, false, false);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(none[k], K[k]);
    // Panoramic types have no pinhole intrinsics; the flags then only move the centre.
    c.type = Calibration::Spherical;
    // fx is still 1000 in c, yet the matrix reads 1 here: the type alone decides whether the
    // stored focal lengths and centre are used.
    const matrix3d I = photo_undistortion::intrinsicMatrix(c);
    EXPECT_EQ(I(0, 0), 1);
    EXPECT_EQ(I(0, 2), 0);
}

// A 160 x 120 frame camera with k1 = -0.1 and one photo whose first two channels hold 64 times the
// image position of each pixel centre, so that a bilinear sample reads back where it was taken.
struct UndistortScene {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    fs::path dir = fs::temp_directory_path() / ("undistort_task_" + std::to_string(::getpid()));
    std::shared_ptr<Chunk> chunk = Chunk::create();
    // Members are initialised in the order of their declaration, so chunk has to stand above
    // frame.
    std::shared_ptr<Frame> frame = chunk->addFrame();
    Calibration K = initCalibration(Calibration::Frame, 160, 120);

    // Both cameras share one sensor, so a single calibration governs either photo. Neither camera
    // has a photo until givePhoto attaches one.
    UndistortScene() {
        fs::create_directories(dir);
        auto sensor = chunk->addSensorWithKey(0);
        sensor->setResolution(160, 120);
        sensor->setType(Calibration::Frame);
        K.fx = 150;
        K.fy = 152;
        K.cx = 81;
        K.cy = 59;
        K.k1 = -0.1;
        sensor->setUserCalibration(K);
        // Reading the calibration back makes the expected positions use what the sensor holds, in
        // case storing it adjusted the values.
        K = sensor->calibration();
        for (int key : {1, 2})
            chunk->addCameraWithKey(key)->setSensor(sensor);
    }
    ~UndistortScene() { fs::remove_all(dir); }

    std::string out(const std::string& name) const { return (dir / name).string(); }

    // Writes the test pattern to the scene's directory, then attaches a photo with that path to
    // the camera of the given key. Calling it again for the same key replaces the photo.
    template <class T>
    std::string givePhoto(int key, const std::string& name) {
        image<T> img(160, 120, 3);
        img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
        for (uint64_t y = 0; y < 120; ++y)
            for (uint64_t x = 0; x < 160; ++x) {
                T* p = img.row(y) + 3 * x;
                // Pixel centres lie at half positions, hence the 0.5. The largest value is 159.5 *
                // 64 = 10208, which fits 16 bits and is exact in a float.
                p[0] = static_cast<T>((x + 0.5) * 64);
                p[1] = static_cast<T>((y + 0.5) * 64);
                // A constant channel comes through any interpolation unchanged, so it can be
                // checked even where the positions do not fit the sample type.
                p[2] = 7;
            }
        const std::string path = out(name);
        EXPECT_TRUE(saveImage(path, img));
        auto photo = std::make_shared<Photo>();
        photo->setPath(path);
        frame->camerasByKeys({key}).at(0)->setPhoto(photo);
        return path;
    }
};

// Reports the sample type stated in the file's header apart from the T used for loading, so the
// type check does not depend on the caller's choice of T. Gives null, with sampleType untouched,
// when the header cannot be read.
template <class T>
std::unique_ptr<image<T>> loadAs(const std::string& path, int32_t& sampleType) {
    utf8::ifstream stream(path.c_str(), std::ios_base::in | std::ios_base::binary);
    ImageInfo info;
    if (!readImageInfo(stream, 0, 0, info))
        return nullptr;
    sampleType = info.sampleType;
    // Reading the header may leave the stream at its end or failed, and seekg does not move a
    // failed stream, so the flags are cleared first.
    stream.clear();
    stream.seekg(0);
    return std::unique_ptr<image<T>>(loadImage<T>(stream, 0, ChannelLayout(), 0));
}

// Where each output pixel centre must have been sampled: through the output camera (principal
// point at the centre, focal lengths 151, no skew) into the ideal photo, then distorted.
template <class T>
void expectDistortedPositions(const image<T>& out, const Calibration& K, int& checked) {
    // The channels by their roles: OpenEXR keeps them in name order.
    const ChannelLayout roles = out.channelLayout();
    // A negative role would index in front of the pixel. The assertion leaves just this function;
    // the caller carries on with its own count of checked points.
    ASSERT_GE(roles.red, 0);
    ASSERT_GE(roles.green, 0);
    // Steps of 7 give 18 rows and 23 columns, 414 candidate points before those near the border
    // are dropped.
    for (uint64_t y = 0; y < 120; y += 7)
        for (uint64_t x = 0; x < 160; x += 7) {
            // For x = 77, nx = (77.5 - 80) / 151 = -0.0166, and the ideal u is 81 - 2.48 = 78.52.
            // The sample is thus about one pixel from the output's own 77.5 even before
            // distortion, more than the tolerance below.
            const double nx = (x + 0.5 - 80) / 151, ny = (y + 0.5 - 60) / 151;
            const ImagePoint ideal{K.fx * nx + K.cx, K.fy * ny + K.cy};
            const ImagePoint s = K.distortPoint(ideal);
            // Within a pixel of the border a bilinear sample can lack neighbours, and beyond it
            // the photo has no data, so such points prove nothing.
            if (!(s.u > 1 && s.u < 159 && s.v > 1 && s.v < 119))
                continue;
            const T* p = out.row(y) + 3 * x;
            // The channels are linear in position, so bilinear interpolation reproduces the
            // position itself; rounding to an integer sample costs at most 1/128 of a pixel.
            EXPECT_NEAR(p[roles.red] / 64.0, s.u, 0.5) << x << "," << y;
            EXPECT_NEAR(p[roles.green] / 64.0, s.v, 0.5) << x << "," << y;
            ++checked;
        }
}

TEST(PhotoUndistortionTask, SamplesWhereTheLensPutsEachPointInEverySampleType) {
    UndistortScene scene;
    scene.givePhoto<unsigned char>(1, "eight.png");  // positions overflow 8 bits: the type is checked
    scene.givePhoto<unsigned short>(2, "sixteen.tif");
    // The flags keep their defaults, which fix both the principal point and the pixel aspect. The
    // output camera assumed by expectDistortedPositions rests on that.
    TaskUndistortPhotos task;
    task.path = scene.out("{filename}_u.{fileext}");
    ASSERT_TRUE(task.applyToFrame(scene.frame, nullptr));
    int32_t type = 0;
    const auto sixteen = loadAs<unsigned short>(scene.out("sixteen_u.tif"), type);
    ASSERT_TRUE(sixteen);
    EXPECT_EQ(type, SampleType::UInt16);
    EXPECT_EQ(sixteen->width, 160u);
    int checked = 0;
    expectDistortedPositions(*sixteen, scene.K, checked);
    // Guards against a comparison that passes because nearly all points were skipped.
    EXPECT_GT(checked, 200);
    const auto eight = loadAs<unsigned char>(scene.out("eight_u.png"), type);
    ASSERT_TRUE(eight);
    EXPECT_EQ(type, SampleType::UInt8);
    EXPECT_EQ(eight->row(60)[3 * 80 + 2], 7);

    // A float photo gives a float output.
    scene.frame->camerasByKeys({1}).at(0)->clearPhoto();
    // The float photo takes the place of the 16-bit one on camera 2, and camera 1 was cleared
    // above, so this run has a single photo to undistort.
    scene.givePhoto<float>(2, "float.exr");
    ASSERT_TRUE(task.applyToFrame(scene.frame, nullptr));
    const auto floats = loadAs<float>(scene.out("float_u.exr"), type);
    ASSERT_TRUE(floats);
    EXPECT_EQ(type, SampleType::Float32);
    checked = 0;
    expectDistortedPositions(*floats, scene.K, checked);
    EXPECT_GT(checked, 200);
}

TEST(PhotoUndistortionTask, RefusesOverwritingThePhotoAndReportsFailures) {
    UndistortScene scene;
    const std::string photo = scene.givePhoto<unsigned short>(1, "a.tif");
    const auto before = fs::last_write_time(photo);
    TaskUndistortPhotos task;
    // Filled in for a.tif in the scene's directory, this pattern gives the path of the photo
    // itself.
    task.path = scene.out("{filename}.{fileext}");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Output would overwrite the source photo:\n" + photo + "\n");
    // An unchanged write time shows that the refusal came before the file was opened for writing.
    EXPECT_EQ(fs::last_write_time(photo), before);

    task.path = scene.out("{filename}.nosuchformat");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Can't save image: " + scene.out("a.nosuchformat") + "\n");

    // An unreadable photo is named with the reason and skipped; with no photo left the task fails.
    // A disabled camera is left out.
    fs::remove(photo);
    task.path = scene.out("{filename}_u.tif");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open image: " + photo +
                                                          " (no such file)\ncan't undistort photos: none of "
                                                          "the 1 photos can be loaded\n");
    // The photo file is still gone, but with its camera disabled there is nothing to load. An
    // empty set of photos counts as success and prints nothing, unlike a set in which none could
    // be loaded.
    scene.chunk->camera(1)->setEnabled(false);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(PhotoUndistortionTask, Parameters) {
    TaskParams params;
    // A task with default settings encodes to no parameters at all, so what is absent has to
    // decode to the default.
    TaskUndistortPhotos().encodeParams(params);
    EXPECT_TRUE(params.empty());
    TaskUndistortPhotos task;
    task.fix_pixel_aspect = false;
    task.cameras = {2, 1};
    task.encodeParams(params);
    EXPECT_EQ(params.at("fix_pixel_aspect").toInt(), 0);
    TaskUndistortPhotos back;
    back.decodeParams(params);
    EXPECT_FALSE(back.fix_pixel_aspect);
    EXPECT_TRUE(back.fix_principal_point);
    // The camera keys come back in the order given, 2 before 1, not sorted.
    EXPECT_EQ(back.cameras, task.cameras);
    EXPECT_EQ(back.path, "{filename}.{fileext}");
}

}  // namespace undistort_task_test
