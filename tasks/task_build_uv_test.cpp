/*
 * Runs the UV mapping task on a small synthetic chunk and checks the model it leaves in the frame,
 * the progress it reports and the parameters it encodes. Each scene keeps a pointer to its
 * original model, and comparing that with the frame's current one tells a replaced model from an
 * untouched one. Progress callbacks serve two ends: logging ones show which stages ran, throwing
 * ones show that a cancelled run changes nothing. Runs that may print are wrapped in a stdout
 * capture, which has to be closed before the next one opens.
 */
#include "tasks/task_build_uv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_ply.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "foundation/progress.h"
#include "processing/texture/atlas_builder.h"
#include "tasks/cancel_after_change_test_util.h"
#include "tasks/model_task_test_meshes.h"

namespace {

// A 20 x 20 height field (800 faces) with stale atlas keys, and one aligned camera (key 0)
// looking down on it.
struct UVScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    // 21 x 21 vertices make 20 x 20 cells of two triangles, the 800 faces the tests count on.
    // Holding the model here keeps it alive after the frame drops it, so a new model can't reuse
    // its address and pass for the old one.
    std::shared_ptr<MeshModel> model = model_test::heightField(21, 21);

    UVScene() {
        // One key outside the "atlas/" group and three inside it: a successful run has to keep the
        // first, overwrite the mapping mode and drop the other two.
        model->meta()->setValue("model/resolution", "0.5");
        model->meta()->setValue("atlas/atlas_mapping_mode", "3");
        model->meta()->setValue("atlas/atlas_blend_mode", "1");
        model->meta()->setValue("atlas/stale", "x");
        frame->setModel(model);
        Calibration K = initCalibration(Calibration::Frame, 640, 480);
        // A point 10 units off the axis, seen from 30 units away, lands 10 * 500 / 30 = 167 pixels
        // from the image centre. That is less than the half height of 240, so the camera covers
        // the field's full extent at height 0.
        K.fx = K.fy = 500;
        const auto sensor = chunk->addSensorWithKey(0);
        sensor->setType(K.type);
        sensor->setResolution(640, 480);
        sensor->setUserCalibration(K);
        sensor->setCalibration(K);
        const auto camera = chunk->addCameraWithKey(0);
        camera->setSensor(sensor);
        // Only the non-zero entries are written, which relies on the matrix starting as zeros; the
        // region's rotation below does the same. Negating y and z together keeps the determinant
        // at +1, a rotation and not a mirror image.
        matrix4d T;  // at (10, 10, 30) looking down -z, x right, y down the image
        T(0, 0) = 1, T(1, 1) = -1, T(2, 2) = -1, T(3, 3) = 1;
        T(0, 3) = 10, T(1, 3) = 10, T(2, 3) = 30;
        camera->setTransform(T);
        Region region;
        for (int k = 0; k < 3; ++k)
            region.rotation(k, k) = 1;
        // The box spans -1 to 21 in x and y, one unit beyond the field on each side, and -2 to 2
        // in height.
        region.center = vector3d(10, 10, 0);
        region.size = vector3d(22, 22, 4);
        chunk->setRegion(region);
    }
};

// One UV face per face, every corner's index inside the UV vertices, coordinates in [0, 1].
void expectAtlas(const MeshModel& model) {
    // A fatal assertion ends only this helper and not the calling test, so callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE.
    const TexMesh& uv = model.texMesh();
    ASSERT_EQ(uv.texFaces.size(), model.mesh().faces.size());
    // Cast to size_t, a negative index becomes a huge number, so the one comparison rejects
    // indices below zero as well as those past the end.
    for (const MeshTexFace& f : uv.texFaces)
        for (const std::int32_t v : f.texVertices)
            ASSERT_LT(static_cast<std::size_t>(v), uv.texVertices.size());
    for (const MeshTexVertex& t : uv.texVertices) {
        EXPECT_GE(t.u, -1e-4f);
        EXPECT_LE(t.u, 1.0001f);
        EXPECT_GE(t.v, -1e-4f);
        EXPECT_LE(t.v, 1.0001f);
    }
}

// The value comes from 70 + 0.65 * 30 = 89.5. If the transfer's range or its own reporting step
// changes, this search no longer finds it and the decimated cases fail.
bool reportedTransfer(const model_test::ProgressLog& log) {
    // The transfer's 65 % in its range 70..100.
    return std::find(log.values.begin(), log.values.end(), 89.5) != log.values.end();
}

TEST(BuildUV, EachMappingModeReplacesTheModelWithAMappedCopyAndItsAtlasKeys) {
    for (const std::int32_t mode :
         {GenericMapping, AdaptiveOrthophotoMapping, OrthophotoMapping, CameraMapping, SphericalMapping}) {
        SCOPED_TRACE(mode);
        UVScene scene;
        TaskBuildUV task;
        task.mapping_mode = mode;
        // Key 0 is the scene's one camera. Camera mode fails with the default key, so it is set
        // here; the other modes run with the same setting.
        task.camera = 0;
        EXPECT_TRUE(task.isApplicableToChunk(scene.chunk));
        model_test::ProgressLog progress;
        testing::internal::CaptureStdout();
        const bool ok = task.applyToFrame(scene.frame, &progress);
        // The capture is closed before the result is asserted, so a failed run still ends it and
        // can show what the task printed.
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << log;
        const auto mapped = scene.frame->model();
        ASSERT_NE(mapped, scene.model);
        EXPECT_TRUE(scene.model->texMesh().texFaces.empty()) << "the old model is not touched";
        ASSERT_NO_FATAL_FAILURE(expectAtlas(*mapped));
        // The texture vertices a save keeps (one per distinct coordinate pair that a face uses):
        // what a script counts now is what it counts after the project is reopened.
        const std::shared_ptr<MeshModel> stored = mapped->copy();
        // False means that storing would change nothing. The call gets a copy because it may edit
        // the mesh it is given, and the mapped model is still needed for the checks below.
        EXPECT_FALSE(keepTexMeshAsStored(*stored))
            << mapped->texMesh().texVertices.size() << " texture vertices, "
            << stored->texMesh().texVertices.size() << " stored";
        EXPECT_EQ(mapped->mesh().faces.size(), 800u);
        EXPECT_TRUE(mapped->hasColours());
        EXPECT_EQ(mapped->colour(), scene.model->colour());
        const MetaData& meta = *mapped->meta();
        EXPECT_EQ(meta.value("atlas/atlas_mapping_mode", ""), std::to_string(mode));
        EXPECT_EQ(meta.value("atlas/atlas_count", ""), "1");
        EXPECT_TRUE(meta.contains("atlas/duration_uv"));
        // The old blend mode and the unknown key must both be gone, so the whole "atlas/" group is
        // cleared and not just the keys the task writes. "model/resolution" shows that the
        // clearing stops at that group.
        EXPECT_FALSE(meta.contains("atlas/atlas_blend_mode"));
        EXPECT_FALSE(meta.contains("atlas/stale"));
        EXPECT_EQ(meta.value("model/resolution", ""), "0.5");
        EXPECT_EQ(progress.texts.front(), "Parameterizing texture atlas...");
        EXPECT_EQ(progress.values.back(), 100);
    }
}

TEST(BuildUV, WorkingCopyIsDecimatedOnlyWhenTheMeshHasMoreFacesThanTheTarget) {
    struct Case {
        std::int32_t mode;
        std::int64_t target;
        bool decimated;
    };
    // 800 faces: the default 50000 and 0 keep the full mesh; 300 decimates, except in orthophoto
    // mode, which always maps the full mesh.
    for (const Case c :
         {Case{GenericMapping, 50000, false}, Case{GenericMapping, 0, false}, Case{GenericMapping, 300, true},
          Case{SphericalMapping, 300, true}, Case{OrthophotoMapping, 300, false}}) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.target);
        UVScene scene;
        TaskBuildUV task;
        task.mapping_mode = c.mode;
        task.decimate_target = c.target;
        model_test::ProgressLog progress;
        testing::internal::CaptureStdout();
        const bool ok = task.applyToFrame(scene.frame, &progress);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok);
        ASSERT_NO_FATAL_FAILURE(expectAtlas(*scene.frame->model()));
        // Decimation is limited to the working copy: even with a target of 300 the frame ends up
        // with all 800 faces, and expectAtlas has checked that each of them has its UV face.
        EXPECT_EQ(scene.frame->model()->mesh().faces.size(), 800u);
        // The transfer stage exists only when a working copy was mapped, so its report tells from
        // outside which way the task went.
        EXPECT_EQ(reportedTransfer(progress), c.decimated);
        if (!c.decimated) {
            // The mapping alone over 0..100: it reports below the decimation's 40 too.
            ASSERT_FALSE(progress.values.empty());
            EXPECT_LT(progress.values.front(), 40);
        } else {
            for (double v : progress.values)
                EXPECT_GE(v, 0);
        }
    }
}

// The field with ten times its relief, so that many faces are steeper than the threshold.
void steepen(UVScene& scene) {
    // Moving the vertices tilts the faces that share them, so the faces need no change. This edits
    // the scene's model in place and has to come before the run.
    for (MeshVertex& v : scene.model->mesh().vertices)
        v.z *= 10;
}

TEST(BuildUV, OrthophotoModeIgnoresTheThreshold) {
    // One flat list per threshold, u and v alternating. Comparing the lists covers the number,
    // order and exact values of the coordinates, so it also needs the mapping to give the same
    // result each time.
    std::vector<std::vector<float>> results;
    for (const float threshold : {0.0f, 0.99f}) {
        UVScene scene;
        steepen(scene);
        TaskBuildUV task;
        task.mapping_mode = OrthophotoMapping;
        task.orthophoto_thresh = threshold;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(task.applyToFrame(scene.frame, nullptr));
        testing::internal::GetCapturedStdout();
        std::vector<float> uv;
        for (const MeshTexVertex& t : scene.frame->model()->texMesh().texVertices) {
            uv.push_back(t.u);
            uv.push_back(t.v);
        }
        results.push_back(uv);
    }
    EXPECT_EQ(results[0], results[1]);

    // The adaptive mode does read it: with 0.99 the steeper faces are charted apart.
    UVScene scene;
    steepen(scene);
    TaskBuildUV adaptive;
    adaptive.mapping_mode = AdaptiveOrthophotoMapping;
    adaptive.orthophoto_thresh = 0.99f;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(adaptive.applyToFrame(scene.frame, nullptr));
    testing::internal::GetCapturedStdout();
    std::vector<float> uv;
    for (const MeshTexVertex& t : scene.frame->model()->texMesh().texVertices) {
        uv.push_back(t.u);
        uv.push_back(t.v);
    }
    // Without this contrast the equality above would say little: the same steep field gives
    // another atlas once a mode takes the threshold into account.
    EXPECT_NE(uv, results[0]);
}

TEST(BuildUV, RefusedRunsLeaveTheFramesModelAsItWas) {
    struct Case {
        const char* name;
        std::int32_t mode;
        std::uint32_t camera;
        std::int32_t parameterizer;
        bool result;
    };
    // Modes 6 and -1 lie just outside the valid range 0 to 5 on either side. Camera key 5 is a
    // valid number that the chunk, with its single key 0, doesn't have. Mode 0 counts as success
    // although it changes nothing.
    const Case cases[] = {
        {"mode 0 does nothing", 0, 0xffffffffu, 1, true},
        {"mode 6 is unknown", 6, 0xffffffffu, 1, false},
        {"mode -1 is unknown", -1, 0xffffffffu, 1, false},
        {"camera mode with the default camera", CameraMapping, 0xffffffffu, 1, false},
        {"camera mode with an unknown camera", CameraMapping, 5, 1, false},
        {"failing parameterizer", GenericMapping, 0xffffffffu, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UVScene scene;
        // A recognisable old atlas: 3 texture vertices for 800 faces, a size that a real mapping
        // of this field would not leave behind. Finding it again afterwards shows that the UV mesh
        // was neither cleared nor rebuilt.
        scene.model->texMesh().texVertices.resize(3);
        scene.model->texMesh().texFaces.resize(scene.model->mesh().faces.size());
        // Building the scene and the lines above have changed the model, so the flag is cleared
        // here; otherwise the isModified check at the end could not single out a write made by the
        // task.
        scene.model->setModified(false, 0);
        TaskBuildUV task;
        task.mapping_mode = c.mode;
        task.camera = c.camera;
        task.parameterizer = c.parameterizer;
        testing::internal::CaptureStdout();
        EXPECT_EQ(task.applyToFrame(scene.frame, nullptr), c.result);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(scene.frame->model(), scene.model);
        EXPECT_EQ(scene.model->texMesh().texVertices.size(), 3u);
        EXPECT_EQ(scene.model->texMesh().texFaces.size(), 800u);
        // For mode 0 this also shows that a successful run without mapping doesn't record its own
        // mode: the key stays "3" and doesn't become "0".
        EXPECT_EQ(scene.model->meta()->value("atlas/atlas_mapping_mode", ""), "3");
        EXPECT_FALSE(scene.model->isModified());
    }
}

TEST(BuildUV, CancelOrUnusableChunkLeavesTheModel) {
    {
        // No cancel is heard once the model is replaced: the run is finished.
        UVScene scene;
        TaskBuildUV task;
        // The condition turns true once the frame holds another model, which marks the point after
        // which a cancel would come too late to undo anything.
        task_testing::CancelAfterChange watch([&] { return scene.frame->model() != scene.model; });
        EXPECT_TRUE(task_testing::finishes([&] { return task.applyToFrame(scene.frame, &watch); }));
        EXPECT_NE(scene.frame->model(), scene.model);
        // With no report at all the check above would pass without having tested anything.
        EXPECT_GT(watch.reports, 0);
    }
    UVScene scene;
    TaskBuildUV task;
    model_test::CancelAtOnce cancel;
    testing::internal::CaptureStdout();
    // The cancel leaves the task as an exception and not as a false result, so callers have to
    // tell the two apart. The scene can be used again below because the cancelled run left it
    // unchanged.
    EXPECT_THROW(task.applyToFrame(scene.frame, &cancel), aborted);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(scene.frame->model(), scene.model);
    EXPECT_TRUE(scene.model->texMesh().texFaces.empty());

    EXPECT_FALSE(task.applyToFrame(nullptr, nullptr));
    // This is the chunk's only camera, so resetting its transform leaves none aligned and the
    // whole chunk becomes unusable, although the model is still there.
    scene.chunk->camera(0)->resetTransform();
    EXPECT_FALSE(task.isApplicableToChunk(scene.chunk));
    EXPECT_FALSE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(scene.frame->model(), scene.model);
}

// Copying the mesh, copying it into a chart and back, repairing and storing it are passes over
// the whole mesh, most of a second each on millions of faces: a report comes before and after
// each, and a cancel at any of them leaves the model as it was.
TEST(BuildUV, PassesOverTheWholeMeshReportAndACancelThereLeavesTheModel) {
    // Throws at the report whose number, counted from 1, equals "at". The value is stored before
    // the comparison, so the list has at least one entry by then and the default 0 never throws.
    // Subranges and status texts are neither counted nor cancelled.
    struct CancelAt : ProgressCallback {
        std::vector<double> values;
        std::size_t at = 0;
        void progress(double percent) override {
            values.push_back(percent);
            if (values.size() == at)
                throw aborted();
        }
        void subrange(double, double) override {}
        void status(const char*) override {}
    };
    // The first run is never cancelled and only counts the reports. The cancel points are then
    // taken from that count, which needs each later run to report equally often.
    std::vector<double> whole;
    {
        UVScene scene;
        TaskBuildUV task;
        CancelAt log;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(task.applyToFrame(scene.frame, &log));
        testing::internal::GetCapturedStdout();
        whole = log.values;
    }
    // Before the copy, and after the mapping: the atlas's copy back, the repair and the store.
    ASSERT_GE(whole.size(), 5u);
    EXPECT_EQ(whole.front(), 0);
    // The last four reports all read 100, so their values can't tell them apart and the loop below
    // addresses them by position.
    EXPECT_TRUE(std::all_of(whole.end() - 4, whole.end(), [](double v) { return v == 100; }));
    // With 10 reports, for example, the run is cancelled at numbers 1, 2, 7, 8, 9 and 10. The last
    // one matters most: it shows that the model is replaced only after the final report, and a
    // report added after the replacement would fail here.
    for (const std::size_t at : {std::size_t(1), std::size_t(2), whole.size() - 3, whole.size() - 2,
                                 whole.size() - 1, whole.size()}) {
        UVScene scene;
        TaskBuildUV task;
        CancelAt cancel;
        cancel.at = at;
        testing::internal::CaptureStdout();
        EXPECT_THROW(task.applyToFrame(scene.frame, &cancel), aborted) << at;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(scene.frame->model(), scene.model) << at;
        EXPECT_TRUE(scene.model->texMesh().texFaces.empty()) << at;
        // The old key is still there, so the metadata too is rewritten on the copy and not on the
        // frame's model.
        EXPECT_EQ(scene.model->meta()->value("atlas/stale", ""), "x") << at;
    }
}

TEST(BuildUV, DurationIsWallClockSeconds) {
    UVScene scene;
    TaskBuildUV task;
    // A sleeping thread uses almost no processor time, so a duration measured in CPU time would
    // miss the 0.3 seconds. The first status also has to come after the clock has started.
    model_test::SleepAtFirstStatus pause(std::chrono::milliseconds(300));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(task.applyToFrame(scene.frame, &pause));
    testing::internal::GetCapturedStdout();
    const double seconds = std::stod(scene.frame->model()->meta()->value("atlas/duration_uv", "-1"));
    // A missing key reads as -1 and fails here. The upper limit catches a wrong unit: the same
    // pause written in milliseconds would be 300 or more.
    EXPECT_GE(seconds, 0.3);
    EXPECT_LT(seconds, 60.0);
}

TEST(BuildUV, ParametersTravelInTheirKinds) {
    TaskParams params;
    TaskBuildUV().encodeParams(params);
    // Fields that still have their defaults are not written, so an unchanged task encodes to
    // nothing. Every field set below therefore differs from its default, which gives the count of
    // 9.
    EXPECT_TRUE(params.empty());
    TaskBuildUV task;
    task.mapping_mode = 5;
    task.texture_count = 3;
    task.camera = 7;
    task.orthophoto_thresh = 0.25f;
    task.decimate_target = 1000;
    task.parameterizer = 2;
    task.max_overlap = 0.5;
    task.max_scaling = 3;
    task.min_fill_ratio = 0.75;
    task.encodeParams(params);
    EXPECT_EQ(params.size(), 9u);
    EXPECT_EQ(params.at("camera").kind(), TypedValue::UInt32);
    // The field itself has 64 bits, but the parameter travels with 32.
    EXPECT_EQ(params.at("decimate_target").kind(), TypedValue::Int32);
    EXPECT_EQ(params.at("max_overlap").kind(), TypedValue::Double);
    EXPECT_EQ(params.at("orthophoto_thresh").kind(), TypedValue::Float);
    TaskBuildUV back;
    // The fractions used are sums of powers of two, exact in float and double, so the comparisons
    // need no tolerance.
    back.decodeParams(params);
    EXPECT_EQ(back.mapping_mode, 5);
    EXPECT_EQ(back.texture_count, 3);
    EXPECT_EQ(back.camera, 7u);
    EXPECT_EQ(back.orthophoto_thresh, 0.25f);
    EXPECT_EQ(back.decimate_target, 1000);
    EXPECT_EQ(back.parameterizer, 2);
    EXPECT_EQ(back.max_overlap, 0.5);
    EXPECT_EQ(back.max_scaling, 3);
    EXPECT_EQ(back.min_fill_ratio, 0.75);
}

}  // namespace
