// An abort, as a processing node's "abort" or the window's Cancel gives it, at any report of any
// task: the task stops at that report (it makes no later one, so its loop heard the abort there and
// no stretch of work runs on after it), and what it ran on is as it was, so nothing of the run is
// stored. A task whose loop makes no report at all could never be stopped.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/progress.h"
#include "processing/align/synthetic_chunk.h"
#include "processing/markers/marker_test_cameras.h"
#include "processing/markers/target_test_photos.h"
#include "processing/sfm/synthetic_scene.h"
#include "tasks/model_task_test_meshes.h"
#include "tasks/task_factory.h"

namespace {

// Throws aborted at report `at` (never for 0) and counts every report, also those a task that
// swallowed the abort would make after it.
struct AbortAt : ProgressCallback {
    explicit AbortAt(std::size_t at) : at(at) {}
    void progress(double) override {
        if (++reports == at)
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char*) override {}
    std::size_t at;
    std::size_t reports = 0;
};

// What a task runs on: the workspace, and the chunk of the job.
struct Scene {
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<SyntheticChunk> keep;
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
            out << "camera " << camera->key() << " " << camera->aligned();
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    out << " " << camera->transform()(r, c);
            out << "\n";
        }
        for (const auto& frame : chunk.frames()) {
            out << "frame " << frame->key() << "\n";
            for (const auto& marker : frame->markers())
                for (const auto& camera : chunk.cameras()) {
                    const MarkerProjection p = marker->projectionByKey(camera->key());
                    out << "marker " << camera->key() << " " << p.x << " " << p.y << " " << p.pinned << "\n";
                }
            if (const auto cloud = frame->pointCloud()) {
                out << "tracks " << cloud->trackCount() << "\n";
                if (const auto points = cloud->points())
                    for (const auto& p : points->records())
                        out << p.x << " " << p.y << " " << p.z << " " << p.flags << " " << p.track << "\n";
            }
            if (const auto dense = frame->denseCloud()) {
                out << "dense " << dense.get() << "\n";
                for (DenseCloudIterator it(*dense); it.valid(); it.next())
                    for (std::uint64_t i = 0; i < it.pointCount(); ++i) {
                        const vector3d p = it.point(i);
                        out << p[0] << " " << p[1] << " " << p[2] << " " << int(it.points()[i].classByte)
                            << "\n";
                    }
            }
            if (const auto model = frame->model()) {
                out << "model " << model.get() << " " << model->mesh().faces.size() << "\n";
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
    testing::internal::GetCapturedStdout();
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
};

TEST(TaskAbort, EveryTaskStopsAtTheReportThatAbortsItAndStoresNothing) {
    const Row rows[] = {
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
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.task) + " on " + row.what);
        const std::shared_ptr<AbstractTask> task = createTask(row.task);
        ASSERT_TRUE(task);
        task->decodeParams(row.params);

        // The whole run, to learn its reports and that it does work on this setting.
        const Scene whole = row.scene();
        const std::string untouched = stateOf(whole);
        AbortAt counting(0);
        ASSERT_TRUE(runAsANode(*task, whole, &counting));
        ASSERT_NE(stateOf(whole), untouched) << "the setting gives the task no work";
        ASSERT_GE(counting.reports, 1u) << "no report: an abort is never heard";

        // Aborted at the first report, in the middle and at the last.
        for (const std::size_t at : {std::size_t(1), (counting.reports + 1) / 2, counting.reports}) {
            SCOPED_TRACE("aborted at report " + std::to_string(at) + " of " +
                         std::to_string(counting.reports));
            const Scene scene = row.scene();
            const std::string before = stateOf(scene);
            const std::shared_ptr<AbstractTask> again = createTask(row.task);
            again->decodeParams(row.params);
            AbortAt abort(at);
            EXPECT_THROW(runAsANode(*again, scene, &abort), aborted);
            EXPECT_EQ(abort.reports, at) << "reports made after the abort";
            EXPECT_EQ(stateOf(scene), before);
        }
    }
}

}  // namespace
