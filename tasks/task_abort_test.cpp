// An abort, as a processing node's "abort" or the window's Cancel gives it, at any report of any
// task: the task stops at that report (it makes no later one, so its loop heard the abort there and
// no stretch of work runs on after it), and what it ran on is as it was, so nothing of the run is
// stored. A task whose loop makes no report at all could never be stopped.

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/abort_at_report_test_util.h"
#include "foundation/progress.h"
#include "processing/align/synthetic_chunk.h"
#include "processing/dense/ocl_engine/ocl_test_support.h"
#include "processing/dense/testing/rendered_scene.h"
#include "processing/markers/code_table.h"
#include "processing/markers/marker_test_cameras.h"
#include "processing/markers/target_test_photos.h"
#include "processing/sfm/synthetic_scene.h"
#include "project/unpacked_project.h"
#include "tasks/model_task_test_meshes.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_factory.h"
#include "tasks/task_match_photos.h"
#include "tasks/task_project.h"
#include "tasks/task_select_masked_points.h"

namespace {

// What a task runs on: the workspace, and the chunk of the job.
struct Scene {
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<SyntheticChunk> keep;
    std::vector<std::shared_ptr<SyntheticChunk>> kept;
    std::string folder;  // a project's files, when the task reads or writes one
};

// Every value a task could store, as text: cameras, markers, and each frame's tie points, dense
// cloud and model.
std::string stateOf(const Scene& scene) {
    std::ostringstream out;
    out.precision(17);
    const auto chunkState = [&out](const Chunk& chunk) {
        out << "chunk " << chunk.key() << " cameras " << chunk.cameraCount() << " markers "
            << chunk.markerCount() << " frames " << chunk.frameCount() << "\n";
        const ChunkTransform& t = chunk.frameBase()->transform();
        out << "transform " << t.translationSet << t.rotationSet << t.scaleSet << " " << t.storedScale
            << "\n";
        for (const auto& camera : chunk.cameras()) {
            out << "camera " << camera->key() << " " << camera->aligned() << " " << camera->label();
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    out << " " << camera->transform()(r, c);
            out << "\n";
        }
        for (const auto& frame : chunk.frames()) {
            out << "frame " << frame->key() << " depth maps " << frame->depthMaps().get() << "\n";
            for (const auto& camera : frame->cameras())
                if (const auto photo = camera->photo())
                    out << "meta " << camera->key() << " " << photo->meta().get() << "\n";
            for (const auto& marker : frame->markers())
                for (const auto& camera : chunk.cameras()) {
                    const MarkerProjection p = marker->projectionByKey(camera->key());
                    out << "marker " << camera->key() << " " << p.x << " " << p.y << " " << p.pinned << "\n";
                }
            if (const auto cloud = frame->pointCloud()) {
                out << "tracks " << cloud.get() << " " << cloud->trackCount() << "\n";
                if (const auto points = cloud->points())
                    for (const auto& p : points->records())
                        out << p.x << " " << p.y << " " << p.z << " " << p.flags << " " << p.track << "\n";
            }
            if (const auto dense = frame->denseCloud()) {
                out << "dense " << dense.get() << " selection " << dense->selection().get() << " "
                    << dense->selectionSize() << "\n";
                for (DenseCloudIterator it(*dense); it.valid(); it.next())
                    for (std::uint64_t i = 0; i < it.pointCount(); ++i) {
                        const vector3d p = it.point(i);
                        out << p[0] << " " << p[1] << " " << p[2] << " " << int(it.points()[i].classByte)
                            << "\n";
                    }
            }
            if (const auto model = frame->model()) {
                out << "model " << model.get() << " " << model->mesh().faces.size() << " uv "
                    << model->texMesh().texFaces.size() << " pages";
                for (const auto& [index, page] : model->textures())
                    out << " " << index << "@" << page.get();
                out << "\n";
                for (const MeshVertex& v : model->mesh().vertices)
                    out << v.x << " " << v.y << " " << v.z << "\n";
            }
        }
    };
    out << "chunks " << scene.workspace->chunkCount() << "\n";
    for (std::size_t i = 0; i < scene.workspace->chunkCount(); ++i)
        chunkState(*scene.workspace->chunk(i));
    if (scene.chunk && !scene.workspace->chunkCount())
        chunkState(*scene.chunk);
    out << "path " << scene.workspace->path() << "\n";
    if (!scene.folder.empty())
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scene.folder)) {
            out << "file " << entry.path().string();
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path(), std::ios::binary);
                out << " "
                    << std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            out << "\n";
        }
    return out.str();
}

// Runs the task as a node runs a job: on the workspace, the chunk, or the chunk's first frame.
bool runAsANode(AbstractTask& task, const Scene& scene, ProgressCallback* progress) {
    testing::internal::CaptureStdout();
    bool ok = false;
    try {
        if (task.level() == DocumentLevel)
            ok = task.applyToDocument(scene.workspace, progress);
        else if (task.level() == ChunkLevel)
            ok = task.applyToChunk(scene.chunk, progress);
        else
            ok = task.applyToFrame(scene.chunk->frame(), progress);
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    if (!ok)
        ADD_FAILURE() << "the run printed: " << printed;
    return ok;
}

// ---- Settings ----

Scene withChunk(const std::shared_ptr<Chunk>& chunk) {
    Scene scene;
    scene.workspace->addChunk(chunk);
    scene.chunk = chunk;
    return scene;
}

Scene heightFieldModel() {
    const auto chunk = Chunk::create();
    chunk->addFrame()->setModel(model_test::heightField(60, 40));
    return withChunk(chunk);
}

// Flat terrain under a metric transform with one low point, as ground classification wants it.
Scene terrain() {
    const auto chunk = Chunk::create();
    ChunkTransform t;
    t.storedScale = 2.0;
    t.translationSet = t.rotationSet = t.scaleSet = true;
    chunk->setTransform(t);
    std::vector<DenseInputPoint> input;
    box3d box = box3d::empty();
    for (int i = 0; i <= 60; ++i)
        for (int j = 0; j <= 60; ++j) {
            DenseInputPoint p;
            p.x = 0.125f * float(j);
            p.y = 0.125f * float(i);
            p.classByte = 1;
            input.push_back(p);
        }
    DenseInputPoint low;
    low.x = low.y = 3.0f;
    low.z = -2.5f;
    low.classByte = 1;
    input.push_back(low);
    for (const DenseInputPoint& p : input)
        extendBox(box, vector3d(p.x, p.y, p.z));
    const auto cloud = DenseCloud::create();
    cloud->reset(box, 0.05);
    cloud->buildFrom(input, true);
    chunk->addFrame()->setDenseCloud(cloud);
    return withChunk(chunk);
}

Scene syntheticRing(bool aligned) {
    synthetic::SceneOptions options;
    options.cameras = 8;
    options.points = 300;
    options.markers = 3;
    auto synthetic = std::make_shared<SyntheticChunk>(synthetic::makeScene(options), aligned);
    Scene scene = withChunk(synthetic->chunk);
    scene.keep = synthetic;
    return scene;
}

// Aligned, with the scene's points triangulated as an alignment leaves them.
Scene triangulatedRing() {
    Scene scene = syntheticRing(true);
    const auto triangulate = createTask("TriangulatePoints");
    EXPECT_TRUE(runAsANode(*triangulate, scene, nullptr));
    return scene;
}

// Two chunks of cameras and tie points, for the tasks that join chunks.
Scene twoChunks() {
    Scene first = triangulatedRing();
    Scene second = triangulatedRing();
    first.workspace->addChunk(second.chunk->copy());
    return first;
}

// Two aligned rings, each with three markers placed on its first cameras at the same points.
Scene twoChunksWithMarkers() {
    Scene scene;
    for (int k = 0; k < 2; ++k) {
        Scene ring = syntheticRing(true);
        SyntheticChunk& chunk = *ring.keep;
        const std::vector<vector3d> points = {{0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}};
        for (std::size_t m = 0; m < points.size(); ++m)
            chunk.addPlacedMarker("m" + std::to_string(m), points[m],
                                  {chunk.cameras[0], chunk.cameras[1], chunk.cameras[2]});
        // The ring's chunk is its own workspace's: a free-standing copy joins this one.
        const std::shared_ptr<Chunk> copy = ring.chunk->copy();
        EXPECT_TRUE(scene.workspace->addChunk(copy));
        if (!scene.chunk)
            scene.chunk = copy;
        scene.kept.push_back(ring.keep);
    }
    return scene;
}

// Cameras at the origin looking along +z over a wall of dense points at z = 10, each masked over a
// different band of columns.
Scene maskedWall() {
    constexpr int kWidth = 40, kHeight = 30;
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto sensor = chunk->addSensor();
    sensor->setResolution(kWidth, kHeight);
    Calibration c = initCalibration(Calibration::Frame, kWidth, kHeight);
    c.fx = c.fy = 40;
    c.cx = 20;
    c.cy = 15;
    sensor->setUserCalibration(c);
    std::vector<DenseInputPoint> input;
    box3d box = box3d::empty();
    for (int i = 0; i <= 18; ++i)
        for (int j = 0; j <= 12; ++j) {
            DenseInputPoint p;
            p.x = -4.0f + 0.5f * float(i);
            p.y = -3.0f + 0.5f * float(j);
            p.z = 10.0f;
            p.nx = -1.0f;
            input.push_back(p);
            extendBox(box, vector3d(p.x, p.y, p.z));
        }
    box.max.z += 1;
    const auto cloud = DenseCloud::create();
    cloud->reset(box, 1.0 / 64);
    cloud->buildFrom(input, false);
    frame->setDenseCloud(cloud);
    matrix4d identity;
    for (int k = 0; k < 4; ++k)
        identity(k, k) = 1;
    for (int band = 0; band < 3; ++band) {
        const auto base = chunk->addCamera();
        base->setSensor(sensor);
        base->setTransform(identity);
        const auto camera = frame->camera(base->key());
        camera->setPhoto(std::make_shared<Photo>());
        image<unsigned char> pixels(kWidth, kHeight, 1);
        for (int r = 0; r < kHeight; ++r)
            for (int col = 0; col < kWidth; ++col)
                pixels.row(std::uint64_t(r))[col] = col / 10 == band ? 0 : 255;
        auto mask = std::make_shared<Mask>();
        mask->setImage(&pixels);
        camera->setMask(mask);
    }
    return withChunk(chunk);
}

// Three photos of coded targets 10 and 2, placed a little apart in each.
Scene codedTargets() {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const CodeTable table = buildCodeTable(3, false, false);
    for (int i = 0; i < 3; ++i) {
        const auto photo =
            target_test::unite({target_test::codedTarget(60 + 3 * i, 60, 7, 12, table.codes[9]),
                                target_test::codedTarget(180 - 3 * i, 62, 7, 12, table.codes[1])});
        EXPECT_TRUE(marker_test::setPhoto(*frame->camera(chunk->addCamera()->key()),
                                          target_test::renderPhoto(240, 124, photo)));
    }
    return withChunk(chunk);
}

// Three photos with a dot each and a selected marker placed near the dots.
Scene markedPhotos() {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    std::vector<std::shared_ptr<Camera>> cameras;
    for (int i = 0; i < 3; ++i) {
        cameras.push_back(frame->camera(chunk->addCamera()->key()));
        EXPECT_TRUE(marker_test::setPhoto(
            *cameras.back(), target_test::renderPhoto(120, 100, target_test::disc(40.0 + 10 * i, 50, 6))));
    }
    const auto marker = frame->addMarker();
    marker->base()->setSelected(true);
    for (int i = 0; i < 3; ++i)
        marker->setProjection(*cameras[std::size_t(i)], {41.0f + 10 * i, 51.0f, false});
    return withChunk(chunk);
}

// Two frames of grey photos with a marker placed in the first, for tracking.
Scene twoFramesWithAMarker() {
    const auto chunk = Chunk::create();
    chunk->addFrame();
    chunk->addFrame();
    const auto sensor = marker_test::addSensor(*chunk, 64, 48);
    image<unsigned char> grey(64, 48, 1);
    std::fill(grey.data, grey.data + 64 * 48, 128);
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (int i = 0; i < 3; ++i) {
        cameras.push_back(chunk->addCamera());
        cameras.back()->setSensor(sensor);
        for (const auto& frame : chunk->frames())
            EXPECT_TRUE(marker_test::setPhoto(*frame->camera(cameras.back()->key()), grey));
    }
    chunk->addMarker();
    for (int i = 0; i < 3; ++i)
        chunk->frames()[0]->markerAt(0)->setProjectionByKey(cameras[std::size_t(i)]->key(),
                                                            {10.0f + i, 20.0f, true});
    return withChunk(chunk);
}

struct Row {
    const char* task;
    const char* what;
    std::function<Scene()> scene;
    TaskParams params;
    // What a caller sets besides the parameters (the photo files of a new chunk).
    std::function<void(AbstractTask&)> configure = [](AbstractTask&) {};
};

// Up to this many reports a row is aborted at every one of them: a report made where an abort
// cannot leave (a critical section) shows only at its own. Longer runs are aborted at their first,
// middle and last report.
constexpr std::size_t kAbortEveryReportUpTo = 64;

// The parallel loops run on one thread while it lives.
struct OneThread {
    OneThread() : threads(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~OneThread() { omp_set_num_threads(threads); }
    OneThread(const OneThread&) = delete;
    OneThread& operator=(const OneThread&) = delete;
    const int threads;
};

// Each row run whole, then aborted at each of its reports, or at its first, middle and last one.
void abortEveryRow(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.task) + " on " + row.what);
        const auto made = [&row] {
            std::shared_ptr<AbstractTask> task = createTask(row.task);
            if (task) {
                task->decodeParams(row.params);
                row.configure(*task);
            }
            return task;
        };
        const std::shared_ptr<AbstractTask> task = made();
        ASSERT_TRUE(task);

        // Every run on one thread, so that an item another thread began before the abort, and
        // reports once done, is not taken for one begun after it, and the whole run makes the
        // reports the aborted ones count: on more threads the calling thread also reports while
        // it waits for the others, as often as the machine makes it wait.
        const OneThread oneThread;
        // The whole run, to learn its reports and that it does work on this setting.
        const Scene whole = row.scene();
        const std::string untouched = stateOf(whole);
        AbortAtReport counting(0);
        ASSERT_TRUE(runAsANode(*task, whole, &counting));
        ASSERT_NE(stateOf(whole), untouched) << "the setting gives the task no work";
        ASSERT_GE(counting.reports, 1u) << "no report: an abort is never heard";

        std::vector<std::size_t> ats{std::size_t(1), (counting.reports + 1) / 2, counting.reports};
        if (counting.reports <= kAbortEveryReportUpTo) {
            ats.clear();
            for (std::size_t at = 1; at <= counting.reports; ++at)
                ats.push_back(at);
        }
        for (const std::size_t at : ats) {
            SCOPED_TRACE("aborted at report " + std::to_string(at) + " of " +
                         std::to_string(counting.reports));
            const Scene scene = row.scene();
            const std::string before = stateOf(scene);
            AbortAtReport abort(at);
            EXPECT_THROW(runAsANode(*made(), scene, &abort), aborted);
            EXPECT_EQ(abort.reports, at) << "reports made after the abort";
            EXPECT_EQ(stateOf(scene), before);
        }
    }
}

// The tasks that need no photos.
TEST(TaskAbort, EveryTaskStopsAtTheReportThatAbortsItAndStoresNothing) {
    abortEveryRow({
        {"SmoothModel", "a height field", heightFieldModel, {{"npasses", TypedValue::fromInt(3)}}},
        {"DecimateModel",
         "a height field",
         heightFieldModel,
         {{"target_face_count", TypedValue::fromInt(100)}}},
        {"ClassifyGroundPoints", "flat terrain", terrain, {{"cell_size", TypedValue::fromDouble(2.0)}}},
        {"AlignCameras", "a ring of tie points", [] { return syntheticRing(false); }, {}},
        {"TriangulatePoints", "an aligned ring", [] { return syntheticRing(true); }, {}},
        {"OptimizeCameras", "an aligned ring", triangulatedRing, {}},
        {"RefineMarkers", "three photos of a dot", markedPhotos, {}},
        {"TrackMarkers", "two frames", twoFramesWithAMarker, {{"frame_end", TypedValue::fromInt(1)}}},
        {"MergeChunks", "two chunks", twoChunks, {}},
        {"MergeChunks",
         "two chunks, without dense clouds",
         twoChunks,
         {{"merge_dense_clouds", TypedValue::fromInt(0)}}},
        {"AlignChunks", "two chunks by their cameras", twoChunks, {{"align_method", TypedValue::fromInt(2)}}},
        {"AlignChunks",
         "two chunks by their markers",
         twoChunksWithMarkers,
         {{"align_method", TypedValue::fromInt(1)}}},
        {"SelectMaskedPoints",
         "a masked wall",
         maskedWall,
         {},
         [](AbstractTask& task) {
             static_cast<TaskSelectMaskedPoints&>(task).cameras = {0, 1, 2};
         }},
        {"DetectMarkers", "photos of coded targets", codedTargets, {}},
    });
}

// The unpacked store registered, as a program registers it, and a folder of the test's own.
class TaskAbortProject : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }
    std::shared_ptr<DocumentStore> previous_;
};

// A ring with tie points and a model: tracks, points, a projections file a camera and the mesh.
Scene ringWithModel() {
    Scene scene = triangulatedRing();
    scene.chunk->frame()->setModel(model_test::heightField(20, 10));
    return scene;
}

// An unpacked project saved under a new name reports between its files, and an abort heard there
// leaves the folder and the workspace as they were.
TEST_F(TaskAbortProject, UnpackedSaveStopsAtTheReportThatAbortsIt) {
    abortEveryRow({{"SaveProject",
                    "a ring under a new name",
                    [this] {
                        std::filesystem::remove_all(dir_ / "save");
                        std::filesystem::create_directories(dir_ / "save");
                        Scene scene = ringWithModel();
                        scene.folder = (dir_ / "save").string();
                        return scene;
                    },
                    {{"path", TypedValue::fromString((dir_ / "save" / "p.lkx").string())}}}});
}

// An unpacked project opened reports between its files, and an abort heard there leaves the
// workspace empty and the files as they were.
TEST_F(TaskAbortProject, UnpackedOpenStopsAtTheReportThatAbortsIt) {
    const std::string opened = (dir_ / "open" / "p.lkx").string();
    std::filesystem::create_directories(dir_ / "open");
    const auto save = createTask("SaveProject");
    save->decodeParams({{"path", TypedValue::fromString(opened)}});
    ASSERT_TRUE(runAsANode(*save, ringWithModel(), nullptr));
    abortEveryRow({{"LoadProject",
                    "a saved ring",
                    [this] {
                        Scene scene;
                        scene.folder = (dir_ / "open").string();
                        return scene;
                    },
                    {},
                    [&](AbstractTask& task) { static_cast<TaskLoadProject&>(task).path = opened; }}});
}

// Tracking that fails at a later camera's photo, after the earlier cameras' markers were tracked,
// puts those back as a cancel does and names the photo.
TEST(TaskAbort, TrackingThatFailsPartwayLeavesTheFramesAsTheyWereAndNamesThePhoto) {
    const Scene scene = twoFramesWithAMarker();
    const std::shared_ptr<Camera> last =
        scene.chunk->frames()[1]->camera(scene.chunk->cameras().back()->key());
    auto missing = std::make_shared<Photo>();
    missing->setPath("/nonexistent/missing.png");
    last->setPhoto(missing);
    const std::string before = stateOf(scene);
    const std::shared_ptr<AbstractTask> task = createTask("TrackMarkers");
    task->decodeParams({{"frame_end", TypedValue::fromInt(1)}});
    testing::internal::CaptureStdout();
    const bool ok = task->applyToChunk(scene.chunk, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(stateOf(scene), before);
    EXPECT_NE(log.find("/nonexistent/missing.png"), std::string::npos) << log;
}

// The tasks that read photos, on a rendered scene that the main road has run over: each row works on
// a copy of its chunk.
class TaskAbortOnPhotos : public testing::Test {
public:
    static void SetUpTestSuite() {
        folder_ = std::filesystem::temp_directory_path() / ("lumak_task_abort_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        resetOpenCLForTests("libLumakAbsentOpenCL.so.1");
        dense_testing::SceneSettings settings;
        settings.frameCameras = 4;
        scene_ = new dense_testing::RenderedScene(dense_testing::renderScene(settings, folder_.string()));
        Scene built = processed(false);
        testing::internal::CaptureStdout();
        bool ok = true;
        for (const char* step : {"BuildDenseCloud", "BuildModel", "BuildUV", "BuildTexture"}) {
            const std::shared_ptr<AbstractTask> task = createTask(step);
            configure(*task);
            // The depth maps kept, for a dense cloud built from them.
            if (auto* dense = dynamic_cast<TaskBuildDenseCloud*>(task.get()))
                dense->store_depth = true;
            ok = ok && task->applyToFrame(scene_->frame, nullptr);
        }
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << log;
    }
    static void TearDownTestSuite() {
        delete scene_;
        scene_ = nullptr;
        resetOpenCLForTests();
        std::filesystem::remove_all(folder_);
    }

    // Small settings of the steps, so that a run takes a moment.
    static void configure(AbstractTask& task) {
        if (auto* dense = dynamic_cast<TaskBuildDenseCloud*>(&task)) {
            dense->downscale = 4;
            dense->preload_photos = false;
            dense->point_threshold = 20;
        } else if (auto* model = dynamic_cast<TaskBuildModel*>(&task)) {
            model->surface_type = 1;
            model->face_count = 0;
            model->face_count_custom = 4000;
        } else if (auto* texture = dynamic_cast<TaskBuildTexture*>(&task)) {
            texture->texture_size = 128;
        } else if (auto* match = dynamic_cast<TaskMatchPhotos*>(&task)) {
            match->keypoint_limit = 2000;
        }
    }
    // A copy of the processed chunk; or a new chunk holding nothing when empty.
    static Scene processed(bool empty = false) {
        return withChunk(empty ? [] {
            const auto chunk = Chunk::create();
            chunk->addFrame();
            return chunk;
        }()
                               : scene_->chunk->copy());
    }

    static std::vector<std::string> photoPaths() {
        return scene_ ? scene_->photoPaths : std::vector<std::string>();
    }
    static std::shared_ptr<Chunk> sourceChunk() { return scene_->chunk; }

protected:
    static inline std::filesystem::path folder_;
    static inline dense_testing::RenderedScene* scene_ = nullptr;
};

// The rows, each a test of its own, since a row aborted at every report takes a while on a
// loaded machine and each test has its own time limit.
std::vector<Row> rowsOnPhotos() {
    const auto copy = [] { return TaskAbortOnPhotos::processed(); };
    const auto photos = TaskAbortOnPhotos::photoPaths();
    return {
        {"AddPhotos",
         "a new chunk",
         [] { return TaskAbortOnPhotos::processed(true); },
         {},
         [photos](AbstractTask& task) { static_cast<TaskAddPhotos&>(task).filenames = photos; }},
        {"AnalyzePhotos", "the photos", copy, {}},
        {"MatchPhotos", "the photos", copy, {}, TaskAbortOnPhotos::configure},
        {"BuildDenseCloud", "the aligned photos", copy, {}, TaskAbortOnPhotos::configure},
        {"BuildDenseCloud",
         "the kept depth maps",
         copy,
         {{"reuse_depth", TypedValue::fromInt(1)}},
         TaskAbortOnPhotos::configure},
        {"BuildModel", "the dense cloud", copy, {}, TaskAbortOnPhotos::configure},
        {"BuildUV", "the model", copy, {}, TaskAbortOnPhotos::configure},
        {"BuildTexture", "the model", copy, {}, TaskAbortOnPhotos::configure},
        {"AlignChunks",
         "two copies of the chunk by their points",
         [] {
             Scene scene = TaskAbortOnPhotos::processed();
             EXPECT_TRUE(scene.workspace->addChunk(TaskAbortOnPhotos::sourceChunk()->copy()));
             return scene;
         },
         {{"align_method", TypedValue::fromInt(0)}, {"match_point_limit", TypedValue::fromInt(500)}}},
    };
}

constexpr std::size_t kRowsOnPhotos = 9;

class TaskAbortOnPhotosRow : public TaskAbortOnPhotos, public testing::WithParamInterface<std::size_t> {};

TEST_P(TaskAbortOnPhotosRow, EveryTaskStopsAtTheReportThatAbortsItAndStoresNothing) {
    const std::vector<Row> rows = rowsOnPhotos();
    ASSERT_EQ(rows.size(), kRowsOnPhotos);
    abortEveryRow({rows[GetParam()]});
}

INSTANTIATE_TEST_SUITE_P(EachTask, TaskAbortOnPhotosRow, testing::Range(std::size_t(0), kRowsOnPhotos),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             const Row row = rowsOnPhotos()[info.param];
                             return std::string(row.task) + "_" + std::to_string(info.param);
                         });

}  // namespace
