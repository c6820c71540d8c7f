/*
 * Exercises the chunk merge on small generated workspaces whose results can be worked out by hand.
 * Each test fills a fresh workspace with chunks of evenly spaced cameras and points, sets the
 * transforms or records that matter to it, and runs the task through a helper that returns the
 * chunk added last. The expected numbers rest on source order: the first chunk's cameras and
 * tracks keep their numbers and the second's follow on, so a change to the generator's spacing or
 * counts shifts the expectations in several tests. The last test merges nothing and follows the
 * parameters through encoding and decoding.
 */
#include "tasks/task_merge_chunks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/progress.h"

namespace {

// All three set flags are raised because the merge treats a transform lacking one of them as
// incomplete and then leaves out the chunk's tie points. Rotation keeps its default value, so a
// point p maps to scale * p + translation.
ChunkTransform similarity(double scale, vector3d translation) {
    ChunkTransform t;
    t.storedScale = scale;
    t.storedTranslation = translation;
    t.translationSet = t.rotationSet = t.scaleSet = true;
    return t;
}

matrix4d translationMatrix(vector3d t) {
    // Only the diagonal and the last column are written; the other entries stay as default
    // construction leaves them.
    matrix4d M;
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1;
    M(0, 3) = t.x;
    M(1, 3) = t.y;
    M(2, 3) = t.z;
    return M;
}

// A chunk of the workspace with `frames` frames, one sensor and n aligned cameras labelled
// prefix0, prefix1, ... placed at (i, 0, 0), and in every frame a tie-point cloud of n tracks seen
// by its first two cameras, points at (i, 1, 0).
std::shared_ptr<Chunk> generatedChunk(const std::shared_ptr<Workspace>& workspace, const std::string& prefix,
                                      int n, int frames = 1) {
    auto chunk = workspace->createChunk();
    // Adds only the frames that are missing, so the count comes out right whether or not a new
    // chunk already has one.
    while (static_cast<int>(chunk->frameCount()) < frames)
        chunk->addFrame();
    auto sensor = chunk->addSensor();
    sensor->setLabel(prefix + " sensor");
    sensor->setResolution(100, 80);
    for (int i = 0; i < n; ++i) {
        auto camera = chunk->addCamera();
        camera->setLabel(prefix + std::to_string(i));
        camera->setSensor(sensor);
        camera->setTransform(translationMatrix({static_cast<double>(i), 0, 0}));
    }
    // Every frame gets its own cloud object, so a test can clear the tie points of one frame
    // without touching the others.
    for (const auto& frame : chunk->frames()) {
        auto cloud = std::make_shared<PointCloud>();
        auto tracks = std::make_shared<PointCloudTracks>();
        auto points = std::make_shared<PointCloudPoints>();
        tracks->records().resize(static_cast<std::size_t>(n));
        // Point i refers to track i, so record positions and track numbers agree in a source; the
        // tests use this to tell how far a merge has shifted them.
        for (int i = 0; i < n; ++i)
            points->records().push_back(
                {static_cast<float>(i), 1, 0, PointCloud::Valid, static_cast<uint32_t>(i)});
        cloud->setTracks(tracks);
        cloud->setPoints(points);
        // The second bound keeps a chunk of one camera from asking for a camera it lacks. Both
        // cameras see all n tracks.
        for (int c = 0; c < 2 && c < n; ++c) {
            auto projections = std::make_shared<PointCloudProjections>();
            for (int i = 0; i < n; ++i)
                projections->records().push_back({10.0f + i, 20.0f, static_cast<uint32_t>(i)});
            // Projections are filed under the camera's key, not its position, which is why a merge
            // has to file them again under the new keys.
            cloud->setProjections(chunk->cameraAt(static_cast<std::size_t>(c))->key(), projections);
        }
        frame->setPointCloud(cloud);
    }
    return chunk;
}

// Null means the task refused, so callers assert the result before using it. The merged chunk is
// found by position: it is the last one, and exactly one must have been added.
std::shared_ptr<Chunk> runMerge(const std::shared_ptr<Workspace>& workspace, TaskMergeChunks& task,
                                ProgressCallback* progress = nullptr) {
    const std::size_t before = workspace->chunkCount();
    if (!task.applyToDocument(workspace, progress))
        return nullptr;
    EXPECT_EQ(workspace->chunkCount(), before + 1);
    return workspace->chunk(workspace->chunkCount() - 1);
}

// Keeps the percentages exactly as the task passes them. Subranges are ignored, so a stage that
// reported on its own 0 to 100 scale would show up as wrong values.
class RecordingProgress : public ProgressCallback {
public:
    void progress(double percent) override { values.push_back(percent); }
    void subrange(double, double) override {}
    void status(const char*) override {}
    std::vector<double> values;
};

}  // namespace

// The first chunk has scale 1 and no offset, so the merged frame equals its own and the second
// chunk is mapped by its transform alone. The chunk set stays empty, which selects both.
TEST(TaskMergeChunks, CopiesCamerasUnderConsecutiveKeysAndMapsTheSecondChunk) {
    auto workspace = Workspace::create();
    auto a = generatedChunk(workspace, "a", 10);
    auto b = generatedChunk(workspace, "b", 5);
    a->setTransform(similarity(1, {0, 0, 0}));
    b->setTransform(similarity(2, {0, 0, 100}));

    TaskMergeChunks task;
    EXPECT_TRUE(task.isApplicableToDocument(workspace));
    auto merged = runMerge(workspace, task);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->label(), "Merged Chunk");
    // The sources hold keys 0 and 1, so the next free key is 2.
    EXPECT_EQ(merged->key(), 2);
    EXPECT_EQ(merged->sensorCount(), 2u);
    ASSERT_EQ(merged->cameraCount(), 15u);
    // Keys 0 to 9 are the first chunk's cameras and 10 to 14 the second's: key 13 must be "b3" and
    // use the second sensor.
    for (int key = 0; key < 15; ++key) {
        auto camera = merged->camera(key);
        ASSERT_TRUE(camera);
        EXPECT_EQ(camera->label(), (key < 10 ? "a" : "b") + std::to_string(key < 10 ? key : key - 10));
        EXPECT_EQ(camera->sensor(), merged->sensorAt(key < 10 ? 0 : 1));
    }
    // B's camera 3 at (3, 0, 0) in B is at 2 (3, 0, 0) + (0, 0, 100) in the merged frame.
    EXPECT_DOUBLE_EQ(merged->camera(13)->transform()(0, 3), 6);
    EXPECT_DOUBLE_EQ(merged->camera(13)->transform()(2, 3), 100);
    EXPECT_EQ(merged->frameBase()->transform().storedScale, 1);

    // The tie points of both: 15 tracks, B's points mapped, projections under the new keys.
    auto cloud = merged->frameAt(0)->pointCloud();
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->trackCount(), 15u);
    // Record 12 is the second chunk's point 2, at (2, 1, 0): x becomes 2 * 2 + 0 = 4 and z becomes
    // 2 * 0 + 100 = 100.
    EXPECT_FLOAT_EQ(cloud->points()->records()[12].x, 4);
    EXPECT_FLOAT_EQ(cloud->points()->records()[12].z, 100);
    EXPECT_EQ(cloud->cameraKeys(), (std::set<int32_t>{0, 1, 10, 11}));
    // The second chunk's track 0 follows the first chunk's ten tracks and so becomes track 10; the
    // projections must be renumbered with it.
    EXPECT_EQ(cloud->projections(11)->records().front().track, 10u);

    // The sources are only read.
    EXPECT_EQ(a->cameraCount(), 10u);
    EXPECT_EQ(b->cameraCount(), 5u);
    EXPECT_EQ(b->frameAt(0)->pointCloud()->trackCount(), 5u);
}

TEST(TaskMergeChunks, ChunkWithoutACompleteTransformGivesOnlyItsCamerasUntransformed) {
    auto workspace = Workspace::create();
    auto a = generatedChunk(workspace, "a", 3);
    auto b = generatedChunk(workspace, "b", 2);
    ChunkTransform scaleOnly;
    scaleOnly.storedScale = 3;
    scaleOnly.scaleSet = true;
    a->setTransform(scaleOnly);
    b->setTransform(similarity(1, {5, 0, 0}));
    // The only dense cloud sits in the chunk with the incomplete transform, so the merged frame
    // must end up with none although dense merging is on by default.
    a->frameAt(0)->setDenseCloud(DenseCloud::create());

    TaskMergeChunks task;
    task.merge_models = true;
    auto merged = runMerge(workspace, task);
    ASSERT_TRUE(merged);
    // The merged chunk takes over the first source's transform even when incomplete: scale 3 is
    // set and the translation stays unset.
    const ChunkTransform& t = merged->frameBase()->transform();
    EXPECT_TRUE(t.scaleSet);
    EXPECT_FALSE(t.translationSet);
    EXPECT_EQ(t.storedScale, 3);
    EXPECT_DOUBLE_EQ(merged->camera(2)->transform()(0, 3), 2) << "A's cameras stay where they were";
    // B by the inverse of the merged transform times B's: (1 + 5) / 3.
    EXPECT_DOUBLE_EQ(merged->camera(4)->transform()(0, 3), 2);
    auto cloud = merged->frameAt(0)->pointCloud();
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->trackCount(), 2u) << "only B's tie points";
    EXPECT_FALSE(merged->frameAt(0)->peekDenseCloud());
}

// Runs the same pair of chunks with joining off and on. Location and projection carry 1 in the
// first chunk and 2 in the second, so each value found in the result shows its source.
TEST(TaskMergeChunks, MarkersJoinByLabelOnlyOnRequest) {
    for (bool join : {false, true}) {
        SCOPED_TRACE(join);
        auto workspace = Workspace::create();
        auto a = generatedChunk(workspace, "a", 2);
        auto b = generatedChunk(workspace, "b", 2);
        for (const auto& chunk : {a, b}) {
            chunk->setTransform(similarity(1, {0, 0, 0}));
            auto marker = chunk->addMarker();
            marker->setLabel("target 1");
            marker->reference.location = {chunk == a ? 1.0 : 2.0, 0, 0};
            chunk->frameAt(0)->matchingMarker(marker)->setProjection(*chunk->frameAt(0)->cameraAt(1),
                                                                     {chunk == a ? 1.0f : 2.0f, 0, true});
        }
        TaskMergeChunks task;
        task.merge_markers = join;
        auto merged = runMerge(workspace, task);
        ASSERT_TRUE(merged);
        ASSERT_EQ(merged->markerCount(), join ? 1u : 2u);
        auto first = merged->frameAt(0)->matchingMarker(merged->markerAt(0));
        EXPECT_EQ(merged->markerAt(0)->label(), "target 1");
        EXPECT_EQ(merged->markerAt(0)->reference.location.x, 1);
        // Each marker is seen by its chunk's camera 1. The second chunk's becomes key 2 + 1 = 3,
        // and it belongs to the first marker only when the two are joined; the reference location
        // stays the first chunk's either way.
        EXPECT_EQ(first->cameraKeys(), join ? (std::set<int32_t>{1, 3}) : (std::set<int32_t>{1}));
        EXPECT_EQ(first->projectionByKey(1).x, 1.0f);
        if (join) {
            EXPECT_EQ(first->projectionByKey(3).x, 2.0f);
        }
    }
}

// No chunk is given a transform here, and the scale bar is still copied. Its end cameras 0 and 2
// come after the first chunk's two cameras, as keys 2 and 4. Selection is set on the source to
// show that it is not carried over.
TEST(TaskMergeChunks, CameraScaleBarIsRebuiltBetweenTheCopies) {
    auto workspace = Workspace::create();
    auto a = generatedChunk(workspace, "a", 2);
    auto b = generatedChunk(workspace, "b", 3);
    auto bar = b->addCameraScalebar(b->cameraAt(0), b->cameraAt(2));
    bar->setLabel("baseline");
    bar->reference.distance = 1.5;
    bar->reference.distanceSet = true;
    bar->setSelected(true);

    TaskMergeChunks task;
    auto merged = runMerge(workspace, task);
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->scalebarCount(), 1u);
    auto copy = merged->scalebarAt(0);
    EXPECT_EQ(copy->camera0(), merged->camera(2));
    EXPECT_EQ(copy->camera1(), merged->camera(4));
    EXPECT_EQ(copy->label(), "baseline");
    EXPECT_EQ(copy->reference.distance, 1.5);
    EXPECT_TRUE(copy->reference.distanceSet);
    EXPECT_FALSE(copy->selected());
}

TEST(TaskMergeChunks, LaterFramesComeOnlyFromTheLongerChunk) {
    auto workspace = Workspace::create();
    auto a = generatedChunk(workspace, "a", 2, 1);
    auto b = generatedChunk(workspace, "b", 3, 3);
    a->setTransform(similarity(1, {0, 0, 0}));
    b->setTransform(similarity(1, {0, 0, 0}));
    // The merged chunk still needs a third frame, since the frame count follows the longest source
    // and not the tie points present.
    b->frameAt(2)->clearPointCloud();

    TaskMergeChunks task;
    task.chunks = {a->key(), b->key()};
    auto merged = runMerge(workspace, task);
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->frameCount(), 3u);
    // Frame 0 joins 2 + 3 tracks; frame 1 has only the longer chunk's 3. Its cameras keep the keys
    // 2 and 3 in both, because camera numbering does not depend on the frame.
    EXPECT_EQ(merged->frameAt(0)->pointCloud()->trackCount(), 5u);
    EXPECT_EQ(merged->frameAt(1)->pointCloud()->trackCount(), 3u);
    EXPECT_EQ(merged->frameAt(1)->pointCloud()->cameraKeys(), (std::set<int32_t>{2, 3}));
    EXPECT_FALSE(merged->frameAt(2)->pointCloud()) << "no source frame 2 has tie points";
}

// The dense stage takes the first 90 %; the records, each source frame and each merged frame's
// tie points report a share of the rest (all of it without the dense stage), so that a merge of
// large chunks hears a cancel between them.
TEST(TaskMergeChunks, ProgressForEveryStageAndNothingWithoutSources) {
    auto workspace = Workspace::create();
    auto a = generatedChunk(workspace, "a", 2, 2);
    auto b = generatedChunk(workspace, "b", 2);

    // Two sources, their three frames, two merged frames.
    RecordingProgress plainLog;
    TaskMergeChunks plain;
    plain.merge_dense_clouds = false;
    plain.chunks = {a->key(), b->key()};
    ASSERT_TRUE(runMerge(workspace, plain, &plainLog));
    ASSERT_EQ(plainLog.values.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_DOUBLE_EQ(plainLog.values[i], 100.0 * double(i + 1) / 7) << i;

    RecordingProgress staged;
    TaskMergeChunks dense;
    // Named explicitly, since an empty set would also take in the chunk added by the run above and
    // change the number of steps.
    dense.chunks = {a->key(), b->key()};
    ASSERT_TRUE(runMerge(workspace, dense, &staged));
    // Two dense steps share the first 90 %, 45 each, and the seven steps of the plain run share
    // the last 10 %. The final value must be exactly 100.
    ASSERT_EQ(staged.values.size(), 9u);
    EXPECT_EQ(staged.values[0], 45);
    EXPECT_EQ(staged.values[1], 90);
    EXPECT_DOUBLE_EQ(staged.values[2], 90 + 10.0 / 7);
    EXPECT_EQ(staged.values[8], 100);

    // The workspace holds four chunks by now, so the refusal comes from keys that match none of
    // them, not from too few chunks.
    TaskMergeChunks none;
    none.chunks = {40, 41};
    const std::size_t before = workspace->chunkCount();
    EXPECT_FALSE(none.applyToDocument(workspace, nullptr));
    EXPECT_EQ(workspace->chunkCount(), before);
    auto lone = Workspace::create();
    lone->createChunk();
    EXPECT_FALSE(none.isApplicableToDocument(lone));
}

TEST(TaskMergeChunks, ParametersTravelOnlyWhenNotDefault) {
    TaskParams params;
    TaskMergeChunks().encodeParams(params);
    EXPECT_TRUE(params.empty());

    TaskMergeChunks task;
    task.merge_dense_clouds = false;
    task.merge_models = true;
    task.merge_markers = true;
    // Given out of order on purpose: the set sorts them, so the encoded array is 1, 2.
    task.chunks = {2, 1};
    task.encodeParams(params);
    EXPECT_EQ(params.at("merge_dense_clouds").kind(), TypedValue::Int32);
    EXPECT_EQ(params.at("merge_dense_clouds").toInt(), 0);
    EXPECT_EQ(params.at("chunks").toUIntVector(), (std::vector<uint32_t>{1, 2}));

    TaskMergeChunks decoded;
    decoded.decodeParams(params);
    EXPECT_FALSE(decoded.merge_dense_clouds);
    EXPECT_TRUE(decoded.merge_models && decoded.merge_markers);
    EXPECT_EQ(decoded.chunks, (std::set<int32_t>{1, 2}));
    // Decoding an empty record over filled fields shows the difference: the chunk set is emptied,
    // while the flags stay as they were.
    decoded.decodeParams({});
    EXPECT_TRUE(decoded.chunks.empty());
    EXPECT_TRUE(decoded.merge_models) << "missing flags keep their values";
}
