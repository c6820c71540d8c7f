#include "tasks/task_decimate_model.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_ply.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "foundation/progress.h"
#include "tasks/model_task_test_meshes.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_build_uv.h"
#include "tasks/task_smooth_model.h"

namespace {

struct DecimateScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<MeshModel> model = model_test::heightField(21, 21);  // 800 faces

    DecimateScene() {
        model->meta()->setValue("model/resolution", "0.5");
        frame->setModel(model);
    }
};

TEST(DecimateModel, LargerModelIsReplacedByADecimatedCopyWithItsColourAndMetadata) {
    DecimateScene scene;
    TaskDecimateModel task;
    task.target_face_count = 200;
    EXPECT_TRUE(task.isApplicableToChunk(scene.chunk));
    model_test::ProgressLog progress;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(task.applyToFrame(scene.frame, &progress));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.rfind("decimating mesh (800 -> 200)... done in ", 0), 0u) << log;
    EXPECT_NE(log.find(" sec\n"), std::string::npos) << log;
    EXPECT_EQ(progress.texts.front(), "Decimating mesh...");

    const auto decimated = scene.frame->model();
    ASSERT_NE(decimated, scene.model);
    EXPECT_LE(decimated->mesh().faces.size(), 200u);
    EXPECT_GT(decimated->mesh().faces.size(), 150u);
    EXPECT_EQ(decimated->colour(), 0xff102030u);
    EXPECT_TRUE(decimated->hasColours());
    EXPECT_EQ(decimated->meta()->value("model/resolution", ""), "0.5");
    EXPECT_NE(decimated->meta(), scene.model->meta());
    EXPECT_EQ(scene.model->mesh().faces.size(), 800u) << "the source is not touched";
}

TEST(DecimateModel, ModelsWithinTheTargetStayAsTheyAre) {
    struct Case {
        const char* name;
        std::int64_t target;
    };
    // Exactly the face count; and 3,000,000,000, which comes back from the parameter map clamped
    // to the largest int32, still far above the face count (never wrapped to a negative count).
    for (const Case c : {Case{"exact", 800}, Case{"3e9 through the map", 3000000000LL}}) {
        SCOPED_TRACE(c.name);
        DecimateScene scene;
        TaskDecimateModel sender;
        sender.target_face_count = c.target;
        TaskParams params;
        sender.encodeParams(params);
        TaskDecimateModel task;
        task.decodeParams(params);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(task.applyToFrame(scene.frame, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(scene.frame->model(), scene.model);
        EXPECT_EQ(scene.model->mesh().faces.size(), 800u);
    }
    TaskDecimateModel sender;
    sender.target_face_count = 3000000000LL;
    TaskParams params;
    sender.encodeParams(params);
    TaskDecimateModel back;
    back.decodeParams(params);
    EXPECT_EQ(back.target_face_count, 2147483647);
}

// A target the collapses cannot meet without taking every face: the model stays and the line says
// why, instead of a model of no face after "-> 1".
// A closed surface: a cube of 12 faces, which the collapses can take down to nothing.
std::shared_ptr<MeshModel> closedCube() {
    const auto model = MeshModel::create();
    Mesh& mesh = model->mesh();
    for (int i = 0; i < 8; ++i) {
        MeshVertex v;
        v.x = float(i & 1), v.y = float((i >> 1) & 1), v.z = float((i >> 2) & 1);
        mesh.vertices.push_back(v);
    }
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads)
        for (const auto& t : {std::array<int, 3>{q[0], q[1], q[2]}, std::array<int, 3>{q[0], q[2], q[3]}}) {
            MeshFace f;
            for (int k = 0; k < 3; ++k)
                f.vertices[k] = t[k];
            mesh.faces.push_back(f);
        }
    return model;
}

TEST(DecimateModel, ATargetThatWouldLeaveNoFaceKeepsTheModel) {
    DecimateScene scene;
    scene.model = closedCube();
    scene.frame->setModel(scene.model);
    TaskDecimateModel task;
    task.target_face_count = 1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(task.applyToFrame(scene.frame, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("can't decimate mesh to 1 face: no face would be left\n"), std::string::npos) << log;
    EXPECT_EQ(scene.frame->model(), scene.model);
    EXPECT_EQ(scene.model->mesh().faces.size(), 12u);
}

TEST(DecimateModel, FrameWithoutModelIsRefused) {
    TaskDecimateModel task;
    task.target_face_count = 100;
    EXPECT_FALSE(task.applyToFrame(nullptr, nullptr));
    const auto chunk = Chunk::create();
    const auto empty = chunk->addFrame();
    EXPECT_FALSE(task.isApplicableToChunk(chunk));
    EXPECT_FALSE(task.applyToFrame(empty, nullptr));
}

// A target below one face, as a batch job or a script may give it, leaves the model as it is.
TEST(DecimateModel, TargetsBelowOneFaceAreRefused) {
    for (const std::int64_t target : {std::int64_t(0), std::int64_t(-5)}) {
        SCOPED_TRACE(target);
        DecimateScene scene;
        TaskDecimateModel task;
        task.target_face_count = target;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(task.applyToFrame(scene.frame, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "can't decimate mesh: the target face count must be at least 1\n");
        EXPECT_EQ(scene.frame->model(), scene.model);
        EXPECT_EQ(scene.model->mesh().faces.size(), 800u);
    }
}

TEST(DecimateModel, DefaultTaskEncodesNothing) {
    TaskParams params;
    TaskDecimateModel().encodeParams(params);
    EXPECT_TRUE(params.empty());
}

class ModelRead : public TempFolderTest {
protected:
    // A chunk with one camera over the height field and a model left in its file, unread.
    std::pair<std::shared_ptr<Frame>, std::shared_ptr<MeshModel>> frameWithModelIn(const std::string& file) {
        const auto chunk = Chunk::create();
        chunks_.push_back(chunk);
        const auto frame = chunk->addFrame();
        const auto sensor = chunk->addSensorWithKey(0);
        sensor->setResolution(640, 480);
        const auto camera = chunk->addCameraWithKey(0);
        camera->setSensor(sensor);
        matrix4d T;
        T(0, 0) = 1, T(1, 1) = -1, T(2, 2) = -1, T(3, 3) = 1;
        T(0, 3) = 20, T(1, 3) = 20, T(2, 3) = 50;
        camera->setTransform(T);
        const auto stored = MeshModel::create();
        stored->setProjectFolder(dir_.string());
        stored->setPath(path(file));
        stored->setLoaded(false);
        frame->setModel(stored);
        return {frame, stored};
    }
    std::vector<std::shared_ptr<Chunk>> chunks_;
};

// A model of millions of faces takes seconds to read from its file: each model task reads it
// reporting at the start of its bar, and a cancel there leaves the model unloaded, as it was.
TEST_F(ModelRead, EachModelTaskHearsACancelWhileTheModelIsReadAndLeavesItUnloaded) {
    const auto written = model_test::heightField(41, 41);  // 1,681 vertices, 3,200 faces
    MeshWriterPLY writer;
    writer.normals = false;
    ASSERT_TRUE(writer.writeFile(*written, path("model.ply"), nullptr));

    TaskDecimateModel decimate;
    decimate.target_face_count = 200;
    TaskBuildUV uv;
    TaskBuildTexture texture;
    for (AbstractTask* task : std::vector<AbstractTask*>{&decimate, &uv, &texture}) {
        const auto [frame, stored] = frameWithModelIn("model.ply");

        struct CancelAt : ProgressCallback {
            std::vector<double> values;
            void progress(double percent) override {
                values.push_back(percent);
                if (values.size() == 10)
                    throw aborted();
            }
            void subrange(double, double) override {}
            void status(const char*) override {}
        } cancel;
        testing::internal::CaptureStdout();
        EXPECT_THROW(task->applyToFrame(frame, &cancel), aborted) << task->name();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(cancel.values, std::vector<double>(10, 0.0)) << task->name() << log;
        EXPECT_EQ(frame->peekModel(), stored) << task->name();
        EXPECT_FALSE(stored->isLoaded()) << task->name();
        EXPECT_TRUE(stored->mesh().faces.empty()) << task->name();
        const auto read = frame->model();
        ASSERT_EQ(read, stored) << task->name();
        EXPECT_EQ(read->mesh().faces.size(), 3200u) << task->name();
    }
}

// A model whose file can't be read: each step on it prints that refusal, naming the file and the
// reason, once at its own read and again at every later run, never "no model", which says the
// chunk has none to build one in its place.
TEST_F(ModelRead, EachModelTaskOnAModelWhoseFileWasRefusedPrintsThatRefusal) {
    TaskDecimateModel decimate;
    decimate.target_face_count = 200;
    TaskSmoothModel smooth;
    TaskBuildUV uv;
    TaskBuildTexture texture;
    for (AbstractTask* task : std::vector<AbstractTask*>{&decimate, &smooth, &uv, &texture}) {
        const auto [frame, stored] = frameWithModelIn("missing.ply");
        for (int run = 0; run < 2; ++run) {
            testing::internal::CaptureStdout();
            EXPECT_FALSE(task->applyToFrame(frame, nullptr)) << task->name();
            const std::string log = testing::internal::GetCapturedStdout();
            const std::string refusal = stored->loadRefusal();
            EXPECT_EQ(refusal.rfind("can't load model: " + path("missing.ply") + ": ", 0), 0u) << refusal;
            EXPECT_EQ(log, refusal + "\n") << task->name() << " run " << run;
        }
        EXPECT_EQ(frame->peekModel(), stored) << task->name();
    }
}

}  // namespace
