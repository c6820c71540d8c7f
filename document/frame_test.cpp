/*
 * Exercises a frame through a real in-memory chunk: product ownership and change signals, the
 * per-frame lists, unloading, bounding boxes, marker placement, resolution estimates, copying and
 * camera removal. No document store is registered, so saving and loading follow the storeless
 * rules. Each test builds its own chunk, and frames and cameras are made through it because the
 * chunk keeps the records and the per-frame objects in step. The geometry is chosen so that
 * expected values can be worked out by hand, with cameras mostly at or near the origin looking
 * along +z at a small triangle at depth 10. Small helpers record signals and progress and build
 * triangles, sensors and identity transforms.
 */
#include "document/frame.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/images/stored_images.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_test_scene.h"
#include "foundation/progress.h"

namespace {

// Records the flags of each emission. The signal is static, so this hears every frame, not one
// chosen frame; the has_slots base disconnects it when it is destroyed, so a later emission does
// not reach a dead object.
struct FrameFlags : sigslot::has_slots {
    FrameFlags() { Frame::modified.connect(this, &FrameFlags::on); }
    void on(Frame*, int flags) { seen.push_back(flags); }
    std::vector<int> seen;
};

TEST(Frame, ProductSetterIgnoresOwnedCloudsAndClearsOnce) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame(), other = chunk->addFrame();
    const auto cloud = std::make_shared<PointCloud>();
    FrameFlags flags;
    frame->setPointCloud(cloud);
    EXPECT_EQ(cloud->frame(), frame);
    // Clearing the flag here lets the later check show that the two ignored calls did not mark the
    // frame again.
    frame->setModified(false, 0);
    frame->setPointCloud(cloud);
    // A cloud that has an owner cannot be taken over by another frame; it has to be cleared from
    // the first one before it can move.
    other->setPointCloud(cloud);
    EXPECT_EQ(other->pointCloud(), nullptr);
    EXPECT_FALSE(frame->isModified());
    EXPECT_EQ(flags.seen, std::vector<int>{256});

    frame->clearPointCloud();
    // The second clear finds no cloud to release, so only one more 256 is recorded for the pair.
    frame->clearPointCloud();
    EXPECT_EQ(cloud->frame(), nullptr);
    EXPECT_TRUE(frame->isModified());
    EXPECT_EQ(flags.seen, (std::vector<int>{256, 256}));

    frame->blockSignals(true);
    frame->setPointCloud(std::make_shared<PointCloud>());
    // blockSignals returns the previous value, true here, and lifting the block does not replay
    // the signal missed in between. The count therefore stays at 2.
    EXPECT_TRUE(frame->blockSignals(false));
    EXPECT_EQ(flags.seen.size(), 2u);
}

TEST(Frame, ModelClearsOnceAndChunkSeesItWithoutLoading) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    // This second frame never gets a model, so hasModel has to answer true when just one of the
    // chunk's frames has one.
    chunk->addFrame();
    EXPECT_FALSE(chunk->hasModel());
    const auto model = MeshModel::create();
    frame->setModel(model);
    EXPECT_TRUE(chunk->hasModel());
    EXPECT_FALSE(chunk->hasDenseCloud());
    EXPECT_EQ(frame->peekModel(), model);

    // Connected after setModel, so that only the clearing is recorded.
    FrameFlags flags;
    chunk->clearModels();
    // The chunk has already cleared this frame's model, so this call changes nothing and the list
    // holds one ModelChanged, not two.
    frame->clearModel();
    EXPECT_EQ(flags.seen, std::vector<int>{Frame::ModelChanged});
    EXPECT_EQ(model->frame(), nullptr);
    EXPECT_FALSE(chunk->hasModel());

    frame->setModel(MeshModel::create());
    // Unloading drops the products even though the frame is still modified.
    frame->unload();
    EXPECT_EQ(frame->peekModel(), nullptr);
}

TEST(Frame, ListsLookupsAndOrder) {
    const auto chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    chunk->addFrame();
    chunk->addCameraWithKey(7);
    // The keys are added in descending order so that list order (7, 3) and key order (3, 7) can be
    // told apart: cameraAt follows the first, camerasByKeys the second.
    chunk->addCameraWithKey(3);
    EXPECT_EQ(frame->cameraAt(2), nullptr);
    EXPECT_EQ(frame->cameraAt(0)->key(), 7);
    // Key 5 has no camera and is skipped without leaving a null entry, so two results come back
    // for three keys.
    const auto byKeys = frame->camerasByKeys({7, 3, 5});
    ASSERT_EQ(byKeys.size(), 2u);
    EXPECT_EQ(byKeys[0]->key(), 3);
    EXPECT_EQ(frame->matchingCamera(chunk->camera(3)), byKeys[0]);
    EXPECT_EQ(frame->matchingCamera(nullptr), nullptr);

    // The lookup goes by the record's key, so a record of another chunk finds nothing here because
    // no camera of this frame has key 9. A foreign record with key 3 would match.
    const auto foreign = Chunk::create()->addCameraWithKey(9);
    EXPECT_EQ(frame->matchingCamera(foreign), nullptr);

    frame->setModified(false, 0);
    // Key 7 is not listed, so reordering also removes that camera from the frame.
    frame->reorderCameras({3});
    EXPECT_TRUE(frame->isModified());
    EXPECT_EQ(frame->cameraCount(), 1u);
    EXPECT_EQ(frame->camera(7), nullptr);

    const std::weak_ptr<Camera> camera = frame->camera(3);
    EXPECT_EQ(frame->index(), 0u);
    // The chunk had two frames and keeps one, so the removed frame's index becomes 1, the count of
    // those left. That value is not a valid position in the list.
    chunk->removeFrame(frame->key());
    EXPECT_EQ(frame->index(), 1u) << "absent: the chunk's frame count";
    const std::weak_ptr<Frame> gone = frame;
    // Holding the camera while the last pointer to the frame goes shows that a camera does not
    // keep its frame alive. If it owned the frame, the frame would not expire and the two would
    // hold each other for good.
    const auto held = camera.lock();
    frame.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(held->frame(), nullptr);
}

TEST(Frame, UnloadKeepsKeyPathAndModified) {
    const auto chunk = Chunk::create();
    chunk->addCamera();
    chunk->addMarker();
    const auto frame = chunk->addFrameWithKey(4);
    frame->setPath("frames/4/frame.zip");
    frame->setPointCloud(std::make_shared<PointCloud>());
    // The frame was never saved, so it is still modified and the warning is printed; the unload
    // itself goes ahead and returns true.
    EXPECT_EQ(point_cloud_test::printedBy([&] { EXPECT_TRUE(frame->unload()); }),
              "warning: unloading modified frame\n");
    EXPECT_FALSE(frame->isLoaded());
    EXPECT_TRUE(frame->isModified());
    EXPECT_EQ(frame->cameraCount() + frame->markerCount(), 0u);
    EXPECT_EQ(frame->pointCloud(), nullptr);
    EXPECT_EQ(frame->key(), 4);
    EXPECT_EQ(frame->path(), "frames/4/frame.zip");
    EXPECT_FALSE(frame->save(nullptr)) << "no store: a modified frame cannot be saved";
    // With the flag cleared, the same unload prints nothing, and a save without a store succeeds
    // because there is nothing to write.
    frame->setModified(false, 0);
    EXPECT_EQ(point_cloud_test::printedBy([&] { frame->unload(); }), "");
    EXPECT_TRUE(frame->save(nullptr));
}

TEST(Frame, OutlivingItsChunkAnswersWithoutIt) {
    auto chunk = Chunk::create();
    const auto camera = chunk->addCamera();
    camera->setSelected(true);
    const auto frame = chunk->addFrame();
    ASSERT_EQ(frame->chunk(), chunk);
    // A weak pointer, so that the check below can prove that neither the frame nor the camera
    // record keeps the chunk alive.
    const std::weak_ptr<Chunk> watched = chunk;
    chunk.reset();
    ASSERT_TRUE(watched.expired());
    // The chunk-wide part stays with the frame; only the way to the chunk is gone.
    EXPECT_EQ(frame->chunk(), nullptr);
    EXPECT_EQ(frame->index(), 0u);
    EXPECT_TRUE(frame->boundingBox().isEmpty());
    EXPECT_EQ(frame->addMarker(), nullptr);
    EXPECT_EQ(frame->cameraCount(), 1u);
    // The selection is answered by the FrameBase, which the frame owns jointly, so it survives the
    // chunk.
    EXPECT_EQ(frame->selectedCameraKeys(), std::set<int32_t>({camera->key()}));
}

TEST(Frame, BoundingBox) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const double big = std::numeric_limits<double>::max();
    // The empty box is inverted, with min at the largest double and max at its negative, so the
    // first point added replaces both corners.
    box3d box = frame->boundingBox();
    EXPECT_EQ(box.min, vector3d(big, big, big));
    EXPECT_EQ(box.max, vector3d(-big, -big, -big));

    const auto aligned = chunk->addCamera();
    matrix4d T;
    // Only the diagonal and the shift are set; the other elements are taken to be zero from the
    // constructor.
    T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1;
    T(0, 3) = 2;
    T(1, 3) = -1;
    aligned->setTransform(T);
    const auto referenced = chunk->addCamera();  // unaligned: its reference position counts
    referenced->reference.locationSet = true;
    referenced->reference.location = vector3d(0, 5, 1);
    const auto disabled = chunk->addCamera();
    disabled->reference.locationSet = true;
    // If this disabled reference counted, it would push the box's maximum to 100 on every axis.
    disabled->reference.enabled = false;
    disabled->reference.location = vector3d(100, 100, 100);

    ChunkTransform t;
    // The scale of 2 takes the aligned centre (2, -1, 0) to (4, -2, 0). The reference position (0,
    // 5, 1) is already in world coordinates and stays unscaled, which gives the box from (0, -2,
    // 0) to (4, 5, 1).
    t.storedScale = 2;
    t.scaleSet = true;
    chunk->setTransform(t);
    box = frame->boundingBox();
    EXPECT_EQ(box.min, vector3d(0, -2, 0)) << "the aligned centre goes through the chunk transform";
    EXPECT_EQ(box.max, vector3d(4, 5, 1));

    auto cloud = std::make_shared<PointCloud>();
    std::vector<PointCloud::Point> points;
    // Eleven points at z = 0 to 10. The robust upper bound falls on 9, which the scale turns into
    // 18; the plain maximum would give 20.
    for (int i = 0; i <= 10; ++i)
        points.push_back(point_cloud_test::point(0, 0, float(i), uint32_t(i)));
    cloud->setPoints(point_cloud_test::makePoints(points));
    frame->setPointCloud(cloud);
    box = frame->boundingBox();
    EXPECT_EQ(box.min.z, 0.0);
    EXPECT_EQ(box.max.z, 18.0) << "the robust 90 % position of the points, scaled by 2";
    EXPECT_EQ(chunk->boundingBox().max.z, 18.0);

    const auto model = MeshModel::create();
    MeshVertex far;
    far.x = -3;
    // Unlike the cloud's points, the model's vertices are not trimmed: this single vertex (-3, 0,
    // 30) moves the box to x = -6 and z = 60.
    far.z = 30;
    model->mesh().vertices.push_back(far);  // a vertex counts without a face
    frame->setModel(model);
    box = frame->boundingBox();
    EXPECT_EQ(box.min, vector3d(-6, -2, 0)) << "the model's vertices, scaled by 2";
    EXPECT_EQ(box.max, vector3d(4, 5, 60));
}

TEST(Frame, MarkerAtPointProjectsOnCamerasThatSeeIt) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto sensor = chunk->addSensor();
    sensor->setResolution(1000, 800);
    Calibration c = initCalibration(Calibration::Frame, 1000, 800);
    c.fx = c.fy = 1000;
    c.cx = 500;
    c.cy = 400;
    sensor->setUserCalibration(c);
    matrix4d T;  // at the origin, looking along +z
    T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1;
    // Of the three cameras only the first has both a sensor and a transform; each of the others
    // lacks one of them and must be skipped without an error.
    const auto seeing = chunk->addCamera(), noSensor = chunk->addCamera(), unaligned = chunk->addCamera();
    seeing->setSensor(sensor);
    seeing->setTransform(T);
    noSensor->setTransform(T);
    unaligned->setSensor(sensor);

    // u = 1000 * (-5) / 10 + 500 = 0 and v = 1000 * 0 / 10 + 400 = 400.
    const auto left = frame->addMarkerAtPoint({-5, 0, 10});  // u = 0: inside
    ASSERT_TRUE(left);
    EXPECT_EQ(left->cameraKeys(), std::set<int32_t>{seeing->key()});
    EXPECT_EQ(left->projectionByKey(seeing->key()).x, 0.0f);
    EXPECT_EQ(left->projectionByKey(seeing->key()).y, 400.0f);
    EXPECT_FALSE(left->projectionByKey(seeing->key()).pinned);
    EXPECT_EQ(left->base()->label(), "point 1");

    // u = 1000 * 5 / 10 + 500 = 1000, one past the last column. The marker is still made and
    // counted, only without a projection.
    const auto right = frame->addMarkerAtPoint({5, 0, 10});  // u = width: outside
    ASSERT_TRUE(right);
    EXPECT_TRUE(right->cameraKeys().empty());
    EXPECT_EQ(chunk->markerCount(), 2u);

    // The temporary chunk dies at the end of this statement, while the new frame keeps the
    // FrameBase it was given.
    const auto orphan = Frame::create(Chunk::create()->frameBase(), 0);  // its chunk is gone
    EXPECT_EQ(orphan->addMarkerAtPoint({0, 0, 10}), nullptr);
}

// Appends the triangle (a, b, c) with its own three vertices.
void addTriangle(MeshModel& model, const vector3f& a, const vector3f& b, const vector3f& c) {
    // Taken before the vertices are appended, so the face's indices are right in a mesh that
    // already holds others: a second triangle uses 3, 4 and 5.
    const int32_t base = int32_t(model.mesh().vertices.size());
    for (const vector3f& p : {a, b, c}) {
        MeshVertex v;
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        model.mesh().vertices.push_back(v);
    }
    MeshFace face;
    face.vertices[0] = base;
    face.vertices[1] = base + 1;
    face.vertices[2] = base + 2;
    model.mesh().faces.push_back(face);
}

// Sets the diagonal alone and, like the tests that shift it afterwards, relies on a new matrix
// being zero elsewhere.
matrix4d identity() {
    matrix4d T;
    T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1;
    return T;
}

// A sensor of 1000 x 800 pixels with fx and fy as given and the principal point at the centre.
std::shared_ptr<Sensor> addSensor(Chunk& chunk, double fx, double fy) {
    const auto sensor = chunk.addSensor();
    sensor->setResolution(1000, 800);
    // The focal lengths and principal point are overwritten below, so the expected pixel values
    // and resolutions do not depend on what initCalibration picks.
    Calibration c = initCalibration(Calibration::Frame, 1000, 800);
    c.fx = fx;
    c.fy = fy;
    c.cx = 500;
    c.cy = 400;
    sensor->setUserCalibration(c);
    return sensor;
}

TEST(Frame, ResolutionFromMetadataBeforeEstimates) {
    // No aligned camera: the camera estimate fails and the mosaic falls back to 0.
    const double rms = std::sqrt(4.0 / 3.0);  // RMS edge of a right triangle of leg 1
    struct Case {
        int faces;                 // right triangles of legs 1..faces, shuffled
        const char* modelMeta[2];  // "model/resolution", "model/depth_downscale"; null: absent
        bool dense;                // the frame has a dense cloud
        const char* denseMeta[2];  // "dense_cloud/resolution", "dense_cloud/depth_downscale"
        double model, mosaic;
    } cases[] = {
        {25, {nullptr, nullptr}, false, {nullptr, nullptr}, 3 * rms, 0},  // index 25 / 10 = 2
        {9, {nullptr, nullptr}, false, {nullptr, nullptr}, 1 * rms, 0},   // index 0
        {9, {"0.02", nullptr}, false, {nullptr, nullptr}, 0.02, 0},
        {9, {"0.02", "4"}, false, {nullptr, nullptr}, 0.02, 0.005},
        {9, {"0.02", "0"}, false, {nullptr, nullptr}, 0.02, 0},
        {9, {"0", "4"}, false, {nullptr, nullptr}, 1 * rms, 0},
        {9, {"0.02", "1"}, true, {"0.004", "4"}, 0.02, 0.001},
        {9, {"0.02", "1"}, true, {"0.004", nullptr}, 0.02, 0.02},
        {9, {"0.02", "1"}, true, {"0.004", "0"}, 0.02, 0.02},
        {9, {"0.02", "1"}, true, {"x", "4"}, 0.02, 0.02},
        {0, {nullptr, nullptr}, true, {"0.004", "4"}, 0, 0.001},  // faces 0: no model at all
        {0, {nullptr, nullptr}, true, {"0.004", nullptr}, 0, 0},
    };
    int row = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(row++);
        const auto chunk = Chunk::create();
        const auto frame = chunk->addFrame();
        if (test.faces > 0) {
            const auto model = MeshModel::create();
            for (int i = 0; i < test.faces; ++i) {
                // Multiplying by 7 visits each leg once as long as the face count is not a
                // multiple of 7. With 9 faces the legs come as 1, 8, 6, 4, 2, 9, 7, 5, 3, so the
                // percentile is right only if the lengths are put in order first.
                const float leg = float((i * 7) % test.faces + 1);
                addTriangle(*model, {0, 0, 10}, {leg, 0, 10}, {0, leg, 10});
            }
            // A null entry leaves the key out altogether, a different case from a recorded "0".
            if (test.modelMeta[0])
                model->meta()->setValue("model/resolution", test.modelMeta[0]);
            if (test.modelMeta[1])
                model->meta()->setValue("model/depth_downscale", test.modelMeta[1]);
            frame->setModel(model);
        }
        if (test.dense) {
            const auto cloud = DenseCloud::create();
            if (test.denseMeta[0])
                cloud->meta()->setValue("dense_cloud/resolution", test.denseMeta[0]);
            if (test.denseMeta[1])
                cloud->meta()->setValue("dense_cloud/depth_downscale", test.denseMeta[1]);
            frame->setDenseCloud(cloud);
        }
        // The tolerance is wider here because face lengths come from float vertices, while the
        // mosaic values are quotients of parsed numbers or 0.
        EXPECT_NEAR(frame->modelResolution(nullptr), test.model, 1e-6);
        EXPECT_NEAR(frame->mosaicResolution(nullptr), test.mosaic, 1e-12);
    }

    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto empty = MeshModel::create();
    // The model is present but has no faces, so the face estimate returns false and the resolution
    // is 0.
    frame->setModel(empty);
    EXPECT_EQ(frame->modelResolution(nullptr), 0.0) << "a model without faces";
}

// Records the stage and the progress values.
struct ProgressRecorder : ProgressCallback {
    void progress(double percent) override {
        values.push_back(percent);
        // The value is recorded before the throw. Inside the camera estimate this exception starts
        // in a parallel loop, so it reaches the caller only by being stored there and thrown
        // again.
        if (cancel)
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char* text) override { stage = text; }
    std::vector<double> values;
    std::string stage;
    bool cancel = false;
};

TEST(Frame, ResolutionFromCameras) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto model = MeshModel::create();
    addTriangle(*model, {0, 0, 10}, {1, 0, 10}, {0, 1, 10});
    frame->setModel(model);
    // The focal lengths differ on purpose of the check: their mean, 1000, gives a result that
    // neither 900 nor 1100 would.
    const auto sensor = addSensor(*chunk, 900, 1100);

    const auto straight = chunk->addCamera();  // at the origin along +z: every vertex at depth 10
    straight->setSensor(sensor);
    straight->setTransform(identity());
    // Turned about y, at (-5, 0, 30): the model lies in front at depth 20 but at negative x.
    matrix4d turned = identity();
    turned(0, 0) = turned(2, 2) = -1;
    turned(0, 3) = -5;
    turned(2, 3) = 30;
    const auto away = chunk->addCamera();
    away->setSensor(sensor);
    away->setTransform(turned);
    chunk->addCamera()->setSensor(sensor);  // unaligned: not visited

    double out = 0;
    // Depth alone does not make a vertex count: all three have a positive depth here, but x is
    // negative in this camera's coordinates, so the estimate returns false.
    EXPECT_FALSE(frame->cameraResolution(*frame->matchingCamera(away), *model, out));
    ProgressRecorder recorder;
    ASSERT_TRUE(frame->estimateResolutionFromCameras(&recorder, *model, out));
    EXPECT_DOUBLE_EQ(out, 10.0 / 1000)
        << "mean depth over the mean focal length; the turned camera adds nothing";
    // Progress counts visited cameras, including the turned one that gives no value. The unaligned
    // camera is not among them, so there are two steps of 50 %.
    EXPECT_EQ(recorder.values, (std::vector<double>{50, 100}));
    EXPECT_EQ(recorder.stage, "Estimating mosaic resolution...");

    const auto second = chunk->addCamera();  // at (0, 0, -10): depth 20
    second->setSensor(sensor);
    matrix4d back = identity();
    back(2, 3) = -10;
    second->setTransform(back);
    // The model has no metadata, so the cameras decide: 10 / 1000 and 20 / 1000 average to 15 /
    // 1000. Counting the turned camera in the divisor would give 10 / 1000.
    EXPECT_DOUBLE_EQ(frame->mosaicResolution(nullptr), 15.0 / 1000);

    ProgressRecorder cancel;
    cancel.cancel = true;
    // The stored exception also prints a line starting with "Error: ", so the output is captured
    // around the call and its start compared.
    testing::internal::CaptureStdout();
    EXPECT_THROW(frame->mosaicResolution(&cancel), aborted);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Error: ", 0), 0u);

    // With every aligned camera turned away the list is not empty, yet no value is found. The
    // estimate has to return false here too, not divide by zero.
    straight->setTransform(turned);
    second->setTransform(turned);
    EXPECT_FALSE(frame->estimateResolutionFromCameras(nullptr, *model, out)) << "no camera sees the model";
    EXPECT_EQ(frame->mosaicResolution(nullptr), 0.0);
}

TEST(Frame, ResolutionFromCamerasIsTheSameAtAnyThreadCount) {
    // Forty cameras along -z at depths whose sum depends on the order of the additions.
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto model = MeshModel::create();
    addTriangle(*model, {0, 0, 10}, {1, 0, 10}, {0, 1, 10});
    frame->setModel(model);
    const auto sensor = addSensor(*chunk, 900, 1100);
    for (int k = 0; k < 40; ++k) {
        const auto camera = chunk->addCamera();
        camera->setSensor(sensor);
        matrix4d moved = identity();
        // The centres lie behind the origin at distances from 1 to over two million, so the depths
        // differ by orders of magnitude and the rounding of their sum changes with the order of
        // addition.
        moved(2, 3) = -std::ldexp(1.0 + 0.1 * k, k % 20);
        camera->setTransform(moved);
    }
    // The thread count is a process-wide setting, so it is kept here and put back after the runs.
    const int threads = omp_get_max_threads();
    std::vector<double> runs;
    // One thread gives the reference; eight threads run three times because the order in which
    // they finish can differ from run to run.
    for (const int n : {1, 8, 8, 8}) {
        omp_set_num_threads(n);
        double out = 0;
        ASSERT_TRUE(frame->estimateResolutionFromCameras(nullptr, *model, out));
        runs.push_back(out);
    }
    omp_set_num_threads(threads);
    // The bytes are compared, so even a difference in the last bit fails.
    for (std::size_t r = 1; r < runs.size(); ++r)
        EXPECT_EQ(std::memcmp(&runs[r], &runs[0], sizeof(double)), 0) << r;
}

TEST(Frame, MarkerAtPointHiddenByTheModel) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto camera = chunk->addCamera();  // at the origin along +z
    camera->setSensor(addSensor(*chunk, 1000, 1000));
    camera->setTransform(identity());
    const std::set<int32_t> seen{camera->key()};
    // The point (0, 0, 10) with one triangle across the ray at depth z.
    struct Case {
        float z;
        bool hidden;
    } cases[] = {{5, true}, {9.8f, true}, {9.95f, false}, {10, false}, {12, false}, {-5, false}};
    // The limit is 1 % short of the point at depth 10, that is 9.9: a triangle at 9.8 hides it,
    // one at 9.95 does not. Triangles at the point, beyond it or behind the camera never hide it.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.z);
        const auto model = MeshModel::create();
        addTriangle(*model, {-1, -1, test.z}, {1, -1, test.z}, {0, 2, test.z});
        // The model is replaced for each case, whereas the markers pile up in the chunk, so every
        // check looks at the marker just returned.
        frame->setModel(model);
        const auto marker = frame->addMarkerAtPoint({0, 0, 10});
        EXPECT_EQ(marker->cameraKeys(), test.hidden ? std::set<int32_t>() : seen);
    }
    frame->clearModel();
    EXPECT_EQ(frame->addMarkerAtPoint({0, 0, 10})->cameraKeys(), seen) << "no model hides nothing";
}

TEST(Frame, CopyFromCopiesEveryProduct) {
    const auto chunk = Chunk::create();
    chunk->addCameraWithKey(1);
    // Both frames belong to one chunk and so both have an object for camera 1, the counterpart
    // that copying needs.
    const auto source = chunk->addFrame(), target = chunk->addFrame();
    const auto maps = DepthMaps::create();
    maps->setDepthMap(1, std::make_shared<DepthMap>());
    source->setDepthMaps(maps);
    const auto cloud = DenseCloud::create();
    cloud->meta()->setValue("dense_cloud/resolution", "0.5");
    source->setDenseCloud(cloud);
    const auto model = MeshModel::create();
    addTriangle(*model, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    source->setModel(model);

    target->copyFrom(*source);
    ASSERT_TRUE(target->depthMaps() && target->denseCloud() && target->model());
    // A different pointer together with equal content shows a deep copy. Sharing the object could
    // not work, since a product belongs to one frame at a time.
    EXPECT_NE(target->depthMaps(), maps);
    EXPECT_EQ(target->depthMaps()->frame(), target);
    EXPECT_EQ(target->depthMaps()->cameraKeys(), std::set<int32_t>{1});
    EXPECT_NE(target->denseCloud(), cloud);
    EXPECT_EQ(target->denseCloud()->frame(), target);
    EXPECT_EQ(target->denseCloud()->meta()->value("dense_cloud/resolution", ""), "0.5");
    EXPECT_NE(target->model(), model);
    EXPECT_EQ(target->model()->frame(), target);
    EXPECT_EQ(target->model()->mesh().faces.size(), 1u);
    EXPECT_EQ(model->frame(), source) << "the source keeps its own";
}

TEST(Frame, RemovingCamerasDropsTheirDepthMaps) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    chunk->addCameraWithKey(1);
    chunk->addCameraWithKey(2);
    const auto maps = DepthMaps::create();
    maps->setDepthMap(1, std::make_shared<DepthMap>());
    maps->setDepthMap(2, std::make_shared<DepthMap>());
    frame->setDepthMaps(maps);
    // The setters above marked the frame, so the flag is cleared to show that the removal sets it
    // again.
    frame->setModified(false, 0);
    frame->removeCameras({2});
    // The frame keeps the same DepthMaps object and only the entry of camera 2 goes, so a holder
    // of the pointer sees the change.
    EXPECT_EQ(maps->cameraKeys(), std::set<int32_t>{1});
    EXPECT_EQ(frame->cameraCount(), 1u);
    EXPECT_TRUE(frame->isModified());
}

}  // namespace
