// The mask import, export and inversion tasks on a small frame of PNG photos.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "exports/export_tasks.h"
#include "tasks/network_data_root.h"

namespace mask_tasks_test {

namespace fs = std::filesystem;
using Image = image<unsigned char>;

// A chunk of one frame, a 4 x 2 sensor and cameras keyed 1 and 2 with photos in a scratch folder.
struct MaskScene {
    fs::path dir;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Sensor> sensor;

    MaskScene() {
        dir = fs::temp_directory_path() / ("mask_tasks_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        frame = chunk->addFrame();
        sensor = chunk->addSensorWithKey(0);
        sensor->setResolution(4, 2);
        for (int key : {1, 2}) {
            auto base = chunk->addCameraWithKey(key);
            base->setSensor(sensor);
            base->setLabel("cam" + std::to_string(key));
        }
    }
    ~MaskScene() { fs::remove_all(dir); }

    std::shared_ptr<Camera> camera(int key) const { return frame->camerasByKeys({key}).at(0); }

    // Writes img as name in the folder and makes it the camera's photo.
    std::string givePhoto(int key, const Image& img, const std::string& name) {
        const std::string path = (dir / name).string();
        EXPECT_TRUE(saveImage(path, img));
        auto photo = std::make_shared<Photo>();
        photo->setPath(path);
        camera(key)->setPhoto(photo);
        return path;
    }
};

// An image whose channel c runs through values, the other channels 7.
std::unique_ptr<Image> makeImage(uint64_t w, uint64_t h, int preset, int c, std::vector<int> values) {
    const ChannelLayout layout = ChannelLayout::fromPreset(preset);
    auto img = std::make_unique<Image>(w, h, layout.count);
    img->setChannelLayout(layout);
    for (uint64_t i = 0; i < w * h; ++i)
        for (int k = 0; k < layout.count; ++k)
            img->data[i * layout.count + k] =
                static_cast<unsigned char>(k == c ? values[i % values.size()] : 7);
    return img;
}

std::vector<int> maskValues(const Camera& camera) {
    const auto mask = camera.mask();
    if (!mask)
        return {};
    std::unique_ptr<Image> M(mask->decodeImage());
    return std::vector<int>(M->data, M->data + M->width * M->height);
}

void setMaskValues(Camera& camera, uint64_t w, uint64_t h, std::vector<int> values) {
    auto M = makeImage(w, h, ChannelLayout::Intensity, 0, values);
    auto mask = std::make_shared<Mask>();
    mask->setImage(M.get());
    camera.setMask(mask);
}

TEST(MaskImportTask, AlphaAndFileThresholdsAndSizeChecks) {
    MaskScene scene;
    // Method 0: alpha 128 gives 0 and 129 gives 255; camera 2's photo has the wrong size.
    scene.givePhoto(1, *makeImage(4, 2, ChannelLayout::RGBA, 3, {128, 129, 0, 255}), "a.png");
    const std::string wrong = scene.givePhoto(2, *makeImage(3, 2, ChannelLayout::RGBA, 3, {255}), "b.png");
    TaskImportMasks task;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Image resolution mismatch:\n" + wrong + "\n");
    EXPECT_EQ(maskValues(*scene.camera(1)), (std::vector<int>{0, 255, 0, 255, 0, 255, 0, 255}));
    EXPECT_FALSE(scene.camera(2)->mask());

    // Method 1: an RGB file without alpha is judged by channel 0; a file of another size is
    // named in the message (not the photo).
    auto rgb = makeImage(4, 2, ChannelLayout::RGB, 0, {129, 128});
    ASSERT_TRUE(saveImage((scene.dir / "a_mask.png").string(), *rgb));
    ASSERT_TRUE(
        saveImage((scene.dir / "b_mask.png").string(), *makeImage(4, 3, ChannelLayout::Intensity, 0, {0})));
    task.method = 1;
    task.path = (scene.dir / "{filename}_mask.png").string();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Image resolution mismatch:\n" + (scene.dir / "b_mask.png").string() + "\n");
    EXPECT_EQ(maskValues(*scene.camera(1)), (std::vector<int>{255, 0, 255, 0, 255, 0, 255, 0}));

    // Only the selected camera is touched; its file does not fit, so nothing is imported.
    task.cameras = {2};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Image resolution mismatch:\n" + (scene.dir / "b_mask.png").string() + "\nno masks imported\n");
    EXPECT_EQ(maskValues(*scene.camera(1)), (std::vector<int>{255, 0, 255, 0, 255, 0, 255, 0}));
}

TEST(MaskImportTask, RefusedMethodsChangeNothing) {
    MaskScene scene;
    scene.givePhoto(1, *makeImage(4, 2, ChannelLayout::RGBA, 3, {255}), "a.png");
    setMaskValues(*scene.camera(1), 4, 2, {100});
    // Without a model the model method fails; an unknown method is not a success either.
    for (int method : {3, 4, 7, -1}) {
        SCOPED_TRACE(method);
        TaskImportMasks task;
        task.method = method;
        EXPECT_FALSE(task.applyToFrame(scene.frame, nullptr));
        EXPECT_EQ(maskValues(*scene.camera(1)), std::vector<int>(8, 100));
    }
    EXPECT_FALSE(TaskImportMasks().applyToFrame(nullptr, nullptr));
}

TEST(MaskImportTask, FromTheModelOnAlignedCamerasOnly) {
    MaskScene scene;
    scene.sensor->setType(Calibration::Pinhole);
    Calibration K = initCalibration(Calibration::Pinhole, 4, 2);
    K.fx = K.fy = 2;
    scene.sensor->setUserCalibration(K);
    matrix4d I;
    for (int i = 0; i < 4; ++i)
        I(i, i) = 1;
    scene.chunk->camera(1)->setTransform(I);
    const std::string photo = scene.givePhoto(1, *makeImage(4, 2, ChannelLayout::RGB, 0, {0}), "a.png");
    scene.givePhoto(2, *makeImage(4, 2, ChannelLayout::RGB, 0, {0}), "b.png");
    setMaskValues(*scene.camera(2), 4, 2, {100});
    // A square at z = 1 covering the left half of the view: columns 0 and 1.
    auto model = MeshModel::create();
    const float xs[4] = {-5, 0, 0, -5}, ys[4] = {-5, -5, 5, 5};
    for (int k = 0; k < 4; ++k) {
        MeshVertex v;
        v.x = xs[k];
        v.y = ys[k];
        v.z = 1;
        model->mesh().vertices.push_back(v);
    }
    for (const auto& f : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
        MeshFace face;
        face.vertices[0] = f[0];
        face.vertices[1] = f[1];
        face.vertices[2] = f[2];
        model->mesh().faces.push_back(face);
    }
    scene.frame->setModel(model);
    TaskImportMasks task;
    task.method = 3;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(maskValues(*scene.camera(1)), (std::vector<int>{255, 255, 0, 0, 255, 255, 0, 0}));
    // The unaligned camera keeps its mask, silently.
    EXPECT_EQ(maskValues(*scene.camera(2)), std::vector<int>(8, 100));

    // A model without faces cannot be rendered: reported for the aligned camera, and with no
    // mask made the task fails, keeping the masks it has.
    scene.frame->setModel(MeshModel::create());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Can't render mask:\n" + photo + "\nno masks imported\n");
    EXPECT_EQ(maskValues(*scene.camera(1)), (std::vector<int>{255, 255, 0, 0, 255, 255, 0, 0}));
}

TEST(MaskImportTask, ParametersTravelAgainstTheDataRoot) {
    TaskParams params;
    TaskImportMasks().encodeParams(params);
    EXPECT_TRUE(params.empty());

    TaskImportMasks task;
    task.method = 2;
    task.tolerance = 30;
    task.cameras = {5, 3};
    task.path = "/data/root/masks/{filename}.png";
    setNetworkDataRoot("/data/root");
    task.encodeParams(params);
    EXPECT_EQ(params.at("path").toString(), "masks/{filename}.png");
    EXPECT_EQ(params.at("cameras").toUIntVector(), (std::vector<std::uint32_t>{3, 5}));
    TaskImportMasks back;
    back.cameras = {9};
    back.decodeParams(params);
    EXPECT_EQ(back.method, 2);
    EXPECT_EQ(back.tolerance, 30);
    EXPECT_EQ(back.path, task.path);
    EXPECT_EQ(back.cameras, task.cameras);

    // A job path leaving the root is refused, and the task then fails.
    params["path"] = TypedValue::fromString("../../etc/{filename}.png");
    testing::internal::CaptureStdout();
    back.decodeParams(params);
    testing::internal::GetCapturedStdout();
    setNetworkDataRoot("");
    MaskScene scene;
    EXPECT_FALSE(back.applyToFrame(scene.frame, nullptr));
    back.decodeParams(TaskParams());
    EXPECT_TRUE(back.cameras.empty());
}

TEST(MaskExportTask, WritesMaskAloneOrAsPhotoAlphaAndReportsFailures) {
    MaskScene scene;
    const std::string photo1 = scene.givePhoto(1, *makeImage(4, 2, ChannelLayout::RGB, 0, {10, 20}), "a.png");
    const std::string photo2 = scene.givePhoto(2, *makeImage(4, 2, ChannelLayout::RGB, 0, {10}), "b.png");
    setMaskValues(*scene.camera(1), 4, 2, {0, 255, 100});

    TaskExportMasks task;
    task.path = (scene.dir / "{filename}_m.png").string();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No mask for image:\n" + photo2 + "\n");
    std::unique_ptr<Image> alone(loadImage((scene.dir / "a_m.png").string(), ChannelLayout(), 0));
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->channels, 1);
    EXPECT_EQ(std::vector<int>(alone->data, alone->data + 8),
              (std::vector<int>{0, 255, 100, 0, 255, 100, 0, 255}));
    EXPECT_FALSE(fs::exists(scene.dir / "b_m.png"));

    // file_type 1: the photo's colours with the mask as alpha.
    task.file_type = 1;
    task.cameras = {1};
    task.path = (scene.dir / "{filename}_rgba.png").string();
    EXPECT_TRUE(task.applyToFrame(scene.frame, nullptr));
    std::unique_ptr<Image> merged(loadImage((scene.dir / "a_rgba.png").string(), ChannelLayout(), 0));
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->channels, 4);
    EXPECT_EQ(merged->properties.count(16), 0u);
    EXPECT_EQ(merged->data[0], 10);
    EXPECT_EQ(merged->data[3], 0);
    EXPECT_EQ(merged->data[4], 20);
    EXPECT_EQ(merged->data[7], 255);
    EXPECT_EQ(merged->data[11], 100);

    // A file that cannot be written is a failure, not a success with nothing written.
    task.file_type = 0;
    task.path = (scene.dir / "{filename}.unknownformat").string();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Can't save image:\n" + (scene.dir / "a.unknownformat").string() + "\n");

    // Writing over the camera's own photo is refused.
    task.path = (scene.dir / "{filename}.png").string();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Output would overwrite the source photo:\n" + photo1 + "\n");

    // A camera without photo is skipped with a message naming it.
    scene.camera(1)->clearPhoto();
    task.path = (scene.dir / "{filenum}.png").string();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No photo for camera:\ncam1\n");
}

TEST(MaskInversionTask, ComplementsAndRestores) {
    MaskScene scene;
    setMaskValues(*scene.camera(1), 4, 2, {100, 0, 255});
    TaskInvertMasks task;
    EXPECT_TRUE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(maskValues(*scene.camera(1)), (std::vector<int>{155, 255, 0, 155, 255, 0, 155, 255}));
    EXPECT_FALSE(scene.camera(2)->mask());
    EXPECT_TRUE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(maskValues(*scene.camera(1)), (std::vector<int>{100, 0, 255, 100, 0, 255, 100, 0}));
    EXPECT_FALSE(task.applyToFrame(nullptr, nullptr));
}

}  // namespace mask_tasks_test
