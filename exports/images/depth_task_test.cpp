// The depth, diffuse and normal image export on a plane seen by one pinhole camera.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "exports/export_tasks.h"

namespace depth_task_test {

namespace fs = std::filesystem;
using Image = image<unsigned char>;

// One aligned 64 x 48 pinhole camera (f 32 px) at the origin looking along +z, key 1, and an
// unaligned camera 2.
struct DepthScene {
    // Scenes in one process share this folder name, so each test relies on the previous scene's
    // destructor having removed it.
    fs::path dir = fs::temp_directory_path() / ("depth_task_" + std::to_string(::getpid()));
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();

    DepthScene() {
        fs::create_directories(dir);
        auto sensor = chunk->addSensorWithKey(0);
        sensor->setResolution(64, 48);
        sensor->setType(Calibration::Pinhole);
        Calibration K = initCalibration(Calibration::Pinhole, 64, 48);
        K.fx = K.fy = 32;
        sensor->setUserCalibration(K);
        // Only the diagonal is written, so the matrix has to start out as zeros to become the
        // identity.
        matrix4d I;
        for (int i = 0; i < 4; ++i)
            I(i, i) = 1;
        for (int key : {1, 2}) {
            auto base = chunk->addCameraWithKey(key);
            base->setSensor(sensor);
        }
        // Camera 2 gets no transform, which is what leaves it unaligned; the task has to pass over
        // it.
        chunk->camera(1)->setTransform(I);
    }
    ~DepthScene() { fs::remove_all(dir); }

    std::string out(const std::string& name) const { return (dir / name).string(); }

    // The quad x in [-2, 2], y in [-1.5, 1.5], z from nearZ at x = -2 to farZ at x = 2.
    void setQuad(float nearZ, float farZ, bool flip) {
        // With the principal point at the image centre, x = -2 at depth 4 projects to column 32 -
        // 32 * 2 / 4 = 16, and x = 2 at depth 8 to column 32 + 32 * 2 / 8 = 40. At depth 4 on both
        // sides the quad spans columns 16 to 48 and rows 12 to 36.
        auto m = MeshModel::create();
        const float xs[4] = {-2, 2, 2, -2}, ys[4] = {-1.5f, -1.5f, 1.5f, 1.5f};
        for (int k = 0; k < 4; ++k) {
            MeshVertex v;
            v.x = xs[k];
            v.y = ys[k];
            v.z = xs[k] < 0 ? nearZ : farZ;
            m->mesh().vertices.push_back(v);
        }
        const int faces[2][3] = {{0, 2, 1}, {0, 3, 2}};
        for (const auto& f : faces) {
            MeshFace face;
            face.vertices[0] = f[0];
            // Swapping the last two vertices reverses the winding and with it the direction of the
            // face normal, without moving the surface.
            face.vertices[1] = flip ? f[2] : f[1];
            face.vertices[2] = flip ? f[1] : f[2];
            m->mesh().faces.push_back(face);
        }
        frame->setModel(m);
    }

    TaskExportDepth task() const {
        TaskExportDepth t;
        // The camera with key 1 comes first in the selection and so has index 0, which is why the
        // tests look for names starting with "0_".
        t.path_depth = out("{filenum}_depth.png");
        t.path_normals = out("{filenum}_normals.png");
        t.path_diffuse = out("{filenum}_diffuse.png");
        return t;
    }
};

std::unique_ptr<Image> load(const std::string& path) {
    return std::unique_ptr<Image>(loadImage(path, ChannelLayout(), 0));
}

TEST(DepthExportTask, InverseDepthRunsFromNearestToFarthest) {
    DepthScene scene;
    scene.setQuad(4, 8, false);
    TaskExportDepth task = scene.task();
    task.export_diffuse = false;
    task.export_normals = false;
    ASSERT_TRUE(task.applyToFrame(scene.frame, nullptr));
    const auto depth = load(scene.out("0_depth.png"));
    ASSERT_TRUE(depth);
    ASSERT_EQ(depth->channels, 1);
    // Both start at the opposite end of the range, so the first pixel read replaces them.
    int lo = 255, hi = 0;
    const unsigned char* row = depth->row(24);
    // Inverse depth is linear across the image of a plane: an even fall to the right.
    for (uint64_t x = 17; x < 40; ++x) {
        // Column 17 is the first one compared against nothing, as its left neighbour lies at the
        // quad's edge. Inverse depth falls from 1/4 to 1/8 over about 24 columns, roughly ten grey
        // levels per column, so a strict fall survives rounding.
        if (x > 17) {
            EXPECT_LT(row[x], row[x - 1]) << x;
        }
        lo = std::min<int>(lo, row[x]);
        hi = std::max<int>(hi, row[x]);
    }
    int all = 0;
    for (uint64_t i = 0; i < 64 * 48; ++i)
        all = std::max<int>(all, depth->data[i]);
    // The brightest pixel of the whole image has to reach full scale, because the nearest depth in
    // the picture maps to 255.
    EXPECT_EQ(all, 255);
    EXPECT_GE(hi, 250);
    // The limit leaves about one column's step above 0, since the last column read need not hold
    // the farthest point.
    EXPECT_LE(lo, 12);
    EXPECT_EQ(depth->row(2)[2], 0);  // not covered
    // The unaligned camera writes nothing.
    EXPECT_FALSE(fs::exists(scene.out("1_depth.png")));
}

TEST(DepthExportTask, NormalsAreStoredAsBytesAroundHalfScale) {
    DepthScene scene;
    int blue[2];
    // Both passes share one scene: setQuad replaces the model, and the second run overwrites
    // 0_normals.png, so the file is read back inside the loop.
    for (const bool flip : {false, true}) {
        scene.setQuad(4, 4, flip);
        TaskExportDepth task = scene.task();
        task.export_diffuse = false;
        ASSERT_TRUE(task.applyToFrame(scene.frame, nullptr));
        const auto normals = load(scene.out("0_normals.png"));
        ASSERT_TRUE(normals);
        ASSERT_EQ(normals->channels, 3);
        // Pixel (32, 24) lies well inside the quad, which faces the camera squarely, so only the z
        // component of its normal differs from zero.
        const unsigned char* centre = normals->row(24) + 32 * 3;
        // A zero component becomes (0 + 1) * 127.5 = 127.5, cut down to 127.
        EXPECT_EQ(centre[0], 127);
        EXPECT_EQ(centre[1], 127);
        // The flag serves as the index, and the checks after the loop use the smaller and larger
        // value, so the test doesn't depend on which winding points towards the camera.
        blue[flip] = centre[2];
        // Pixel (1, 1) is outside the quad; its normal stays zero and is stored as 127 in each
        // channel, not as black.
        const unsigned char* empty = normals->row(1) + 1 * 3;
        EXPECT_EQ(empty[0], 127);
        EXPECT_EQ(empty[2], 127);
    }
    // (0, 0, 1) and (0, 0, -1): 255 and 0.
    EXPECT_EQ(std::min(blue[0], blue[1]), 0);
    EXPECT_EQ(std::max(blue[0], blue[1]), 255);
}

TEST(DepthExportTask, FlagsAndFailures) {
    DepthScene scene;
    // Without model: false.
    EXPECT_FALSE(scene.task().applyToFrame(scene.frame, nullptr));
    scene.setQuad(4, 6, false);

    // Every flag off: rendered, nothing written, true.
    TaskExportDepth quiet = scene.task();
    quiet.export_depth = quiet.export_diffuse = quiet.export_normals = false;
    EXPECT_TRUE(quiet.applyToFrame(scene.frame, nullptr));
    // The folder is still empty at this point of the test, so any file the task left behind would
    // show.
    EXPECT_TRUE(fs::is_empty(scene.dir));

    // The diffuse image needs the photo.
    TaskExportDepth diffuse = scene.task();
    // Camera 1 has no photo yet, and the diffuse image is on by default.
    EXPECT_FALSE(diffuse.applyToFrame(scene.frame, nullptr));
    Image photo(64, 48, 3);
    photo.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    for (uint64_t i = 0; i < 64 * 48 * 3; ++i)
        photo.data[i] = static_cast<unsigned char>(i % 251);
    ASSERT_TRUE(saveImage(scene.out("p.png"), photo));
    auto p = std::make_shared<Photo>();
    p->setPath(scene.out("p.png"));
    // Only camera 1 gets the photo. Camera 2 stays without one, and the task still succeeds
    // because unaligned cameras are skipped before photos matter.
    scene.frame->camerasByKeys({1}).at(0)->setPhoto(p);
    EXPECT_TRUE(diffuse.applyToFrame(scene.frame, nullptr));
    const auto written = load(scene.out("0_diffuse.png"));
    ASSERT_TRUE(written);
    // The task loads the photo as RGBA, so the three-channel source comes back with four.
    EXPECT_EQ(written->channels, 4);
    // This compares the green sample at column 20, row 10, with a stride of 4 against 3. The
    // camera has no distortion, so the value has to pass unchanged: sample (10 * 64 + 20) * 3 + 1
    // = 1981, and 1981 % 251 = 224.
    EXPECT_EQ(written->row(10)[20 * 4 + 1], photo.row(10)[20 * 3 + 1]);

    // A file that cannot be written fails the task.
    diffuse.path_depth = scene.out("{filename}.nosuchformat");
    // Exactly one message is expected: the depth image fails, while the diffuse and normal images
    // of the same camera are still saved.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(diffuse.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Can't save image:\n" + scene.out("p.nosuchformat") + "\n");

    // Without a readable photo the diffuse image fails before any file is written, naming it.
    fs::remove(scene.out("p.png"));
    // The count is taken after the photo is removed, so an equal count later means that the failed
    // run added no file.
    const auto before = std::distance(fs::directory_iterator(scene.dir), fs::directory_iterator());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(diffuse.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: can't load photo: " + scene.out("p.png") +
                  " (no such file)\ncan't export depth: none of the 1 photos can be loaded\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(scene.dir), fs::directory_iterator()), before);

    // A model without faces cannot be rendered.
    scene.frame->setModel(MeshModel::create());
    // With every flag off no photo is needed, so the empty model alone has to cause the failure.
    EXPECT_FALSE(quiet.applyToFrame(scene.frame, nullptr));
}

TEST(DepthExportTask, ParametersOnlyWhenChanged) {
    TaskParams params;
    TaskExportDepth().encodeParams(params);
    EXPECT_TRUE(params.empty());
    TaskExportDepth task;
    task.export_normals = false;
    task.path_depth = "/d/{filename}.png";
    task.cameras = {4};
    task.encodeParams(params);
    // The three entries are export_normals, path_depth and cameras; everything left at its default
    // is absent.
    EXPECT_EQ(params.size(), 3u);
    EXPECT_EQ(params.at("export_normals").toInt(), 0);
    TaskExportDepth back;
    back.decodeParams(params);
    EXPECT_FALSE(back.export_normals);
    // These values were not in the parameters, so they show that decoding keeps the defaults for
    // missing keys.
    EXPECT_TRUE(back.export_depth);
    EXPECT_EQ(back.path_depth, task.path_depth);
    EXPECT_EQ(back.path_normals, "{filename}_normals.png");
    EXPECT_EQ(back.cameras, task.cameras);
}

}  // namespace depth_task_test
