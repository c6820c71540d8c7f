#include "tasks/task_build_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo_load_watch.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/progress.h"
#include "processing/mesh/poisson_model_builder.h"
#include "project/unpacked_project.h"
#include "tasks/cancel_after_change_test_util.h"
#include "tasks/task_project.h"

namespace {

Region box(double x0, double x1, double y0, double y1, double z0, double z1) {
    Region region;
    for (int k = 0; k < 3; ++k)
        region.rotation(k, k) = 1;
    region.center = vector3d((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2);
    region.size = vector3d(x1 - x0, y1 - y0, z1 - z0);
    return region;
}

// A gently sloping coloured terrain of columns x rows points one unit apart, in a chunk whose
// region holds it.
struct Terrain {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<DenseCloud> cloud = DenseCloud::create();

    Terrain(int columns, int rows, double resolution = 1.0, bool fillLevels = true) {
        std::vector<DenseInputPoint> input;
        input.reserve(std::size_t(columns) * std::size_t(rows));
        box3d bounds = box3d::empty();
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j) {
                DenseInputPoint p;
                p.x = float(j);
                p.y = float(i);
                p.z = 0.05f * float(j);
                p.nz = 1;
                p.red = std::uint8_t(j * 4);
                p.green = 100;
                p.blue = std::uint8_t(i * 4);
                p.classByte = 1;
                input.push_back(p);
                extendBox(bounds, vector3d(p.x, p.y, p.z));
            }
        bounds.max.z += 1;
        cloud->reset(bounds, resolution);
        cloud->buildFrom(input, fillLevels);
        cloud->meta()->setValue("dense_cloud/resolution", "1");
        frame->setDenseCloud(cloud);
        chunk->setRegion(box(-0.5, columns - 0.5, -0.5, rows - 0.5, -1, 0.05 * columns + 1));
    }
};

TEST(TaskBuildModel, ParametersTravelOnlyWhenChanged) {
    TaskBuildModel task;
    TaskParams params;
    task.encodeParams(params);
    EXPECT_TRUE(params.empty());

    task.face_count_custom = 5000000000;  // travels clamped to 32 bits
    task.classes = {6, 2};
    task.sharpness = NAN;
    task.encodeParams(params);
    EXPECT_EQ(params.at("face_count_custom").kind(), TypedValue::Int32);
    EXPECT_EQ(params.at("classes").kind(), TypedValue::Int32);
    EXPECT_EQ(params.at("sharpness").kind(), TypedValue::Float);
    TaskBuildModel back;
    back.classes = {9};
    back.decodeParams(params);
    EXPECT_EQ(back.face_count_custom, 2147483647);
    EXPECT_EQ(back.classes, (std::set<std::int32_t>{2, 6}));
    EXPECT_TRUE(std::isnan(back.sharpness));
    back.decodeParams({{"surface_type", TypedValue::fromInt(1)}});
    EXPECT_EQ(back.surface_type, 1);
    EXPECT_TRUE(back.classes.empty()) << "a missing class list empties the set";
    EXPECT_EQ(back.face_count_custom, 2147483647);
}

// N counts the dense points inside the region, raised to 900000; the preset picks N/45, N/15 or
// N/5 and any other preset value the custom count.
TEST(TaskBuildModel, FaceCountPresetsFollowThePointsInTheRegion) {
    Terrain terrain(1200, 1000, 0.25, false);  // all points on the deepest level
    struct Case {
        double regionEnd;  // the region's x extent ends here
        TaskBuildModel::FaceCountPresets expected;
    };
    for (const Case& c : {Case{1079.5, {24000, 72000, 216000}}, Case{599.5, {20000, 60000, 180000}},
                          Case{-10, {20000, 60000, 180000}}}) {
        SCOPED_TRACE(c.regionEnd);
        terrain.chunk->setRegion(box(c.regionEnd < 0 ? -20 : -0.5, c.regionEnd, -0.5, 999.5, -1, 70));
        const TaskBuildModel::FaceCountPresets presets =
            TaskBuildModel::denseFaceCountPresets(*terrain.frame);
        EXPECT_EQ(presets.low, c.expected.low);
        EXPECT_EQ(presets.medium, c.expected.medium);
        EXPECT_EQ(presets.high, c.expected.high);
    }
    TaskBuildModel task;
    for (const auto& [preset, target] : std::vector<std::pair<int, std::uint64_t>>{
             {1, 20000}, {2, 60000}, {3, 180000}, {0, 200000}, {7, 200000}}) {
        task.face_count = preset;
        EXPECT_EQ(task.targetFaceCount(*terrain.frame), target) << preset;
    }
    task.face_count = 0;
    task.face_count_custom = 0;
    EXPECT_EQ(task.targetFaceCount(*terrain.frame), 0u);

    // Missing input: every preset is zero.
    task.face_count = 2;
    task.source_data = 0;
    EXPECT_EQ(task.targetFaceCount(*terrain.frame), 0u);
}

TEST(TaskBuildModel, PoissonSharpnessOnlyForTiePoints) {
    TaskBuildModel task;
    task.sharpness = 7.5f;
    for (const auto& [source, interpolation, weight, trim] : std::vector<std::tuple<int, int, float, bool>>{
             {1, 1, 0.0f, true}, {0, 1, 7.5f, true}, {0, 2, 7.5f, false}}) {
        task.source_data = source;
        task.interpolation = interpolation;
        PoissonModelBuilder builder;
        task.configurePoisson(builder);
        EXPECT_EQ(builder.pointWeight, weight) << source << " " << interpolation;
        EXPECT_EQ(builder.trim, trim) << source << " " << interpolation;
    }
}

// Without the generator's input the old model stays: a surface without interpolation reads the
// dense cloud even when the source is the tie points.
TEST(TaskBuildModel, MissingGeneratorInputKeepsTheModel) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    frame->setPointCloud(std::make_shared<PointCloud>());
    const auto old = MeshModel::create();
    frame->setModel(old);
    TaskBuildModel task;
    task.source_data = TaskBuildModel::SparsePoints;
    for (const int surface : {0, 1}) {
        task.surface_type = surface;
        task.interpolation = TaskBuildModel::DisabledInterpolation;
        EXPECT_FALSE(task.applyToFrame(frame, nullptr));
        EXPECT_EQ(frame->model(), old);
    }
    task.source_data = TaskBuildModel::DensePoints;
    task.interpolation = TaskBuildModel::EnabledInterpolation;
    EXPECT_FALSE(task.applyToFrame(frame, nullptr));
    EXPECT_EQ(frame->model(), old);
    EXPECT_FALSE(task.applyToFrame(nullptr, nullptr));
    EXPECT_TRUE(task.isApplicableToChunk(chunk));
    frame->setPointCloud(nullptr);
    EXPECT_FALSE(task.isApplicableToChunk(chunk));
}

// Every generator builds inside the region from the points in it: a region without a point the
// generator would read (a removed dense point, another class, a tie point that is not valid) is
// refused with one line saying so before any work, and the model stays.
TEST(TaskBuildModel, ARegionWithoutPointsIsRefusedWithItsReason) {
    Terrain terrain(40, 30);
    // The dense point at (10, 10) is removed; tie points: a valid one at (5, 5), one that is not
    // valid at (20, 20).
    {
        const auto cloud = terrain.cloud;
        for (DenseCloudIterator it(*cloud); it.valid(); it.next())
            for (std::uint64_t i = 0; i < it.pointCount(); ++i) {
                const vector3d p = it.point(i);
                const auto first = static_cast<std::size_t>(it.points() - cloud->points().data());
                if (std::fabs(p.x - 10) < 0.25 && std::fabs(p.y - 10) < 0.25)
                    cloud->points()[first + i].classByte |= kDenseRemovedBit;
            }
    }
    // The sparse grid generator tidies the tie points it reads, so each run that reaches it starts
    // from these.
    const auto setTiePoints = [&terrain] {
        auto tiePoints = std::make_shared<PointCloud>();
        auto points = std::make_shared<PointCloud::Points>();
        points->records().push_back({5, 5, 0.25f, PointCloud::Valid, 0});
        points->records().push_back({20, 20, 1, 0, 1});
        tiePoints->setPoints(points);
        terrain.frame->setPointCloud(tiePoints);
    };
    setTiePoints();
    const Region everything = terrain.chunk->frameBase()->region();
    const Region empty = box(100, 110, 100, 110, -1, 3);
    const Region removedOnly = box(9.8, 10.2, 9.8, 10.2, -1, 3);
    const Region invalidOnly = box(19.8, 20.2, 19.8, 20.2, -1, 3);
    // Turned so that its own y axis is the chunk's z: its footprint lies above every point.
    Region turnedAbove = box(-0.5, 39.5, -10, 50, 5, 8);
    turnedAbove.rotation = matrix3d();
    turnedAbove.rotation(0, 0) = 1;
    turnedAbove.rotation(2, 1) = 1;
    turnedAbove.rotation(1, 2) = -1;
    turnedAbove.size = vector3d(40, 3, 60);
    struct Row {
        const char* what;
        Region region;
        int surface, source, interpolation;
        std::set<std::int32_t> classes;
        const char* line;
    };
    const int dense = TaskBuildModel::DensePoints, sparse = TaskBuildModel::SparsePoints;
    const int enabled = TaskBuildModel::EnabledInterpolation,
              disabled = TaskBuildModel::DisabledInterpolation;
    const Row rows[] = {
        {"null region", Region(), 0, dense, enabled, {}, "null region"},
        {"dense Poisson, nothing there", empty, 0, dense, enabled, {}, "no points in the region"},
        {"dense Poisson, a removed point", removedOnly, 0, dense, enabled, {}, "no points in the region"},
        {"MLS", empty, 0, dense, disabled, {}, "no points in the region"},
        {"height field grid", empty, 1, dense, enabled, {}, "no points in the region"},
        {"height field grid, footprint of a turned region beside the points",
         turnedAbove,
         1,
         dense,
         TaskBuildModel::Extrapolated,
         {},
         "no points in the region"},
        {"height field, filtered", removedOnly, 1, dense, disabled, {}, "no points in the region"},
        {"another class",
         everything,
         0,
         dense,
         enabled,
         {2},
         "no points of the chosen classes in the region"},
        {"sparse Poisson, nothing there", empty, 0, sparse, enabled, {}, "no points in the region"},
        {"sparse Poisson, a point not valid", invalidOnly, 0, sparse, enabled, {}, "no points in the region"},
        {"sparse height field, a point not valid",
         invalidOnly,
         1,
         sparse,
         enabled,
         {},
         "no points in the region"},
        // The dense cloud is what a surface without interpolation reads, whatever the source.
        {"sparse source, MLS", removedOnly, 0, sparse, disabled, {}, "no points in the region"},
    };
    const auto old = MeshModel::create();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        terrain.frame->setModel(old);
        terrain.chunk->setRegion(row.region);
        TaskBuildModel task;
        task.surface_type = row.surface;
        task.source_data = row.source;
        task.interpolation = row.interpolation;
        task.classes = row.classes;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(task.applyToFrame(terrain.frame, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(row.line) + "\n");
        EXPECT_EQ(terrain.frame->model(), old);
    }
    // A region holding the one valid tie point, or above it (the grid generator reads every point
    // over the region's footprint whatever its height), passes the check, whatever the generator
    // then says; dense points of the chosen class build, and so does a grid over the dense points
    // from above or below them.
    for (const double low : {-1.0, 5.0}) {
        SCOPED_TRACE(low);
        setTiePoints();
        terrain.chunk->setRegion(box(4.8, 5.2, 4.8, 5.2, low, low + 4));
        TaskBuildModel task;
        task.surface_type = TaskBuildModel::HeightField;
        task.source_data = sparse;
        testing::internal::CaptureStdout();
        task.applyToFrame(terrain.frame, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.find("no points"), std::string::npos) << log;
        EXPECT_EQ(log.find("null region"), std::string::npos) << log;
    }
    const std::pair<const char*, Region> overGrid[] = {
        {"height field grid, region above the points", box(-0.5, 39.5, -0.5, 29.5, 5, 8)},
        {"height field grid, region below the points", box(-0.5, 39.5, -0.5, 29.5, -8, -5)},
    };
    for (const auto& [what, region] : overGrid) {
        SCOPED_TRACE(what);
        terrain.frame->setModel(old);
        terrain.chunk->setRegion(region);
        TaskBuildModel task;
        task.surface_type = TaskBuildModel::HeightField;
        task.interpolation = TaskBuildModel::Extrapolated;
        task.face_count = 0;
        task.face_count_custom = 0;
        testing::internal::CaptureStdout();
        const bool built = task.applyToFrame(terrain.frame, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(built) << log;
        EXPECT_NE(terrain.frame->model(), old);
    }
    terrain.chunk->setRegion(everything);
    TaskBuildModel task;
    task.surface_type = TaskBuildModel::HeightField;
    task.interpolation = disabled;
    task.classes = {1};
    task.face_count = 0;
    task.face_count_custom = 0;
    testing::internal::CaptureStdout();
    const bool built = task.applyToFrame(terrain.frame, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(built) << log;
    EXPECT_NE(terrain.frame->model(), old);
}

class StatusLog : public ProgressCallback {
public:
    void progress(double percent) override { last = percent; }
    void subrange(double, double) override {}
    void status(const char* text) override { statuses.push_back(text); }
    double last = -1;
    std::vector<std::string> statuses;
};

// A height field from the dense cloud: no decimation, coloured from the cloud, the facts of the
// run in the model and the depth facts of the cloud copied.
TEST(TaskBuildModel, HeightFieldIsColouredAndAnnotated) {
    Terrain terrain(40, 30);
    terrain.cloud->meta()->setValue("dense_cloud/depth_downscale", "4");
    const auto old = MeshModel::create();
    terrain.frame->setModel(old);
    TaskBuildModel task;
    task.surface_type = TaskBuildModel::HeightField;
    task.interpolation = TaskBuildModel::DisabledInterpolation;
    task.face_count = 0;
    task.face_count_custom = 0;
    StatusLog log;
    testing::internal::CaptureStdout();
    const bool built = task.applyToFrame(terrain.frame, &log);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(built) << output;
    EXPECT_EQ(output.find("decimating mesh"), std::string::npos);
    const auto model = terrain.frame->model();
    ASSERT_TRUE(model);
    EXPECT_NE(model, old);
    EXPECT_FALSE(model->mesh().faces.empty());
    EXPECT_TRUE(model->hasColours());
    EXPECT_EQ(log.statuses, (std::vector<std::string>{"Generating mesh...", "Calculating vertex colors..."}));
    EXPECT_EQ(log.last, 100);
    const MetaData& meta = *model->meta();
    EXPECT_EQ(meta.value("model/mesh_object_type", ""), "1");
    EXPECT_EQ(meta.value("model/mesh_source_data", ""), "1");
    EXPECT_EQ(meta.value("model/mesh_interpolation", ""), "0");
    EXPECT_EQ(meta.value("model/mesh_face_count", ""), "0");
    EXPECT_TRUE(meta.contains("model/duration"));
    EXPECT_TRUE(meta.contains("model/resolution"));
    EXPECT_EQ(meta.value("model/depth_downscale", ""), "4");
    EXPECT_FALSE(meta.contains("model/depth_filter_mode"));

    // A target goes to the height-field generator, which inserts vertices up to half of it (the
    // flat terrain needs far fewer without one); the task itself never decimates a height field.
    const std::size_t untargeted = model->mesh().faces.size();
    task.face_count_custom = 200;
    testing::internal::CaptureStdout();
    const bool targeted = task.applyToFrame(terrain.frame, nullptr);
    const std::string targetLog = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(targeted) << targetLog;
    EXPECT_EQ(targetLog.find("decimating mesh"), std::string::npos);
    const std::size_t faces = terrain.frame->model()->mesh().faces.size();
    EXPECT_GT(faces, untargeted);
    EXPECT_LE(faces, 200u);
    EXPECT_EQ(terrain.frame->model()->meta()->value("model/mesh_face_count", ""), "200");
}

// The run's last report comes before the model is replaced: a cancel heard once it is replaced
// would end a finished run as cancelled.
TEST(TaskBuildModel, NoCancelAfterTheModelIsReplaced) {
    Terrain terrain(40, 30);
    const auto old = MeshModel::create();
    terrain.frame->setModel(old);
    TaskBuildModel task;
    task.surface_type = TaskBuildModel::HeightField;
    task.interpolation = TaskBuildModel::DisabledInterpolation;
    task.face_count = 0;
    task.face_count_custom = 0;
    task_testing::CancelAfterChange watch([&] { return terrain.frame->model() != old; });
    ASSERT_TRUE(task_testing::finishes([&] { return task.applyToFrame(terrain.frame, &watch); }));
    EXPECT_NE(terrain.frame->model(), old);
    EXPECT_GT(watch.reports, 0);
}

// An arbitrary surface above its target is decimated; the moving-least-squares surface keeps the
// colours it made (no colouring step).
TEST(TaskBuildModel, MlsSurfaceIsDecimatedAndKeepsItsColours) {
    Terrain terrain(40, 30);
    TaskBuildModel task;
    task.interpolation = TaskBuildModel::DisabledInterpolation;
    task.face_count = 0;
    task.face_count_custom = 300;
    StatusLog log;
    testing::internal::CaptureStdout();
    const bool built = task.applyToFrame(terrain.frame, &log);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(built) << output;
    EXPECT_NE(output.find("decimating mesh ("), std::string::npos) << output;
    const auto model = terrain.frame->model();
    ASSERT_TRUE(model);
    EXPECT_LE(model->mesh().faces.size(), 300u);
    EXPECT_TRUE(model->hasColours());
    EXPECT_EQ(log.statuses, (std::vector<std::string>{"Generating mesh...", "Decimating mesh..."}));
    EXPECT_EQ(model->meta()->value("model/mesh_face_count", ""), "300");
    EXPECT_EQ(model->meta()->value("model/mesh_object_type", ""), "0");
}

class TaskBuildModelFiles : public TempFolderTest {};

// A dense cloud whose file was cut short is the project's fault: the build refuses, and the line
// a farm's job names as its reason (the thread's file refusal) is the file and its fault, not
// "no dense cloud".
TEST_F(TaskBuildModelFiles, ADamagedDenseCloudIsNamedWithItsFault) {
    const std::shared_ptr<DocumentStore> previous = registerUnpackedProjectStore();
    std::int32_t chunkKey = 0;
    {
        Terrain terrain(20, 20);
        const auto workspace = Workspace::create();
        ASSERT_TRUE(workspace->addChunk(terrain.chunk));
        chunkKey = workspace->chunk(0)->key();
        TaskSaveProject save;
        save.path = path("project.lkx");
        testing::internal::CaptureStdout();
        ASSERT_TRUE(save.applyToDocument(workspace, nullptr)) << testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStdout();
    }
    std::filesystem::path cloudFile;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir_))
        if (item.path().filename() == "points.oc3")
            cloudFile = item.path();
    ASSERT_FALSE(cloudFile.empty());
    std::filesystem::resize_file(cloudFile, std::filesystem::file_size(cloudFile) / 2);

    const auto reopened = Workspace::create();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(reopened->open(path("project.lkx")));
    const std::shared_ptr<Chunk> chunk = reopened->chunkByKey(chunkKey);
    const std::vector<std::shared_ptr<Frame>> frames =
        chunk ? chunk->frames() : std::vector<std::shared_ptr<Frame>>();
    takeFileRefusal();
    TaskBuildModel task;
    task.source_data = 1;
    const bool built = !frames.empty() && task.applyToFrame(frames[0], nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(frames.empty()) << log;
    EXPECT_FALSE(built) << log;
    const std::string refusal = takeFileRefusal();
    EXPECT_EQ(refusal.rfind("can't load dense cloud: ", 0), 0u) << refusal;
    EXPECT_NE(refusal.find("points.oc3: the file does not hold the whole cloud its header declares"),
              std::string::npos)
        << refusal;
    setDocumentStore(previous);
}

}  // namespace
