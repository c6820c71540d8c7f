// Bad input through the tasks by name, as a processing node or a script meets it: every task that
// cannot run on what it was given says why in one line and returns false, and a refusal leaves
// the chunk as it was; add photos names each file it skips and adds the others.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/image.h"
#include "foundation/imageio/image_io.h"
#include "processing/align/synthetic_chunk.h"
#include "processing/sfm/synthetic_scene.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_factory.h"

namespace {

namespace fs = std::filesystem;

// What a refusal must leave alone.
struct ChunkState {
    // State is compared by counts and presence, not by content.
    std::size_t cameras = 0, frames = 0, markers = 0;
    std::uint64_t tracks = 0;
    bool tiePoints = false, denseCloud = false, model = false, depthMaps = false;
    std::size_t chunks = 0;

    // The track count and the depth map flag come from the chunk's current frame; without a frame
    // they keep their defaults, 0 and false.
    ChunkState(const Workspace& workspace, const Chunk& chunk)
        : cameras(chunk.cameraCount()),
          frames(chunk.frameCount()),
          markers(chunk.markerCount()),
          tiePoints(chunk.hasPointCloud()),
          denseCloud(chunk.hasDenseCloud()),
          model(chunk.hasModel()),
          chunks(workspace.chunkCount()) {
        if (const auto frame = chunk.frame()) {
            if (const auto cloud = frame->pointCloud())
                tracks = cloud->trackCount();
            depthMaps = frame->depthMaps() != nullptr;
        }
    }
    // Compares every field, so a field added to the struct has to be added here as well, or its
    // changes go unnoticed.
    bool operator==(const ChunkState& o) const {
        return cameras == o.cameras && frames == o.frames && markers == o.markers && tracks == o.tracks &&
               tiePoints == o.tiePoints && denseCloud == o.denseCloud && model == o.model &&
               depthMaps == o.depthMaps && chunks == o.chunks;
    }
};

// Lets a failed comparison print both states in words.
std::ostream& operator<<(std::ostream& out, const ChunkState& s) {
    return out << s.cameras << " cameras, " << s.frames << " frames, " << s.markers << " markers, "
               << s.tracks << " tracks, tie points " << s.tiePoints << ", dense cloud " << s.denseCloud
               << ", model " << s.model << ", depth maps " << s.depthMaps << ", " << s.chunks << " chunks";
}

// A workspace whose active chunk is the one a row runs on.
struct Setting {
    // Each setting gets a workspace of its own, while the chunk stays null until a builder fills
    // it in.
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk;
};

// Holds the files on disk, made once for the suite, and the builders of the documents that the
// rows run on. The builders are static, so the lambdas in the table can call them without a
// fixture object.
class TaskRefusals : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folder.
        dir_ =
            new fs::path(fs::temp_directory_path() / ("lumak_task_refusals_" + std::to_string(::getpid())));
        // Creates the parent folder too, so this has to come before the files are written into it.
        fs::create_directories(*dir_ / "a folder.jpg");
        // The name passes for a photo and the content does not, so only reading the file can tell.
        std::ofstream(*dir_ / "IMG_9999.jpg") << "not a photo, though named like one";
        // A photo of a blank wall: nothing in it to match.
        image<unsigned char> blank(400, 300, 1);
        for (std::uint64_t y = 0; y < blank.height; ++y)
            std::fill(blank.row(y), blank.row(y) + blank.width, static_cast<unsigned char>(128));
        // Binary mode keeps the JPEG bytes unchanged. The stream closes when this function
        // returns, before the first test reads the file.
        std::ofstream out(*dir_ / "blank.jpg", std::ios::binary);
        EXPECT_TRUE(saveImage(out, ImageFormat::JPEG, blank));
    }
    static void TearDownTestSuite() {
        // The folder is removed first, since its path is read through the pointer that is deleted
        // next.
        fs::remove_all(*dir_);
        delete dir_;
        dir_ = nullptr;
    }
    // Only joins the name to the folder and does not check that the file exists, which the
    // missing.jpg entries rely on. Valid between suite setup and teardown.
    static std::string path(const char* name) { return (*dir_ / name).string(); }

    static Setting empty() {
        Setting s;
        s.chunk = s.workspace->createChunk();
        // The builders dereference the chunk's frame, so one is added if the new chunk has none.
        if (s.chunk->frameCount() == 0)
            s.chunk->addFrame();
        return s;
    }
    // The monstree photos of the given indices, added by the task, and the blank one when asked.
    static Setting photos(const std::vector<std::size_t>& indices, bool withBlank = false) {
        Setting s = empty();
        TaskAddPhotos add;
        for (std::size_t i : indices)
            add.filenames.push_back(monstreeFolder() + kMonstreePhotos[i]);
        if (withBlank)
            add.filenames.push_back(path("blank.jpg"));
        // Swallows what adding the photos prints, so it does not mix with the output under test.
        // GoogleTest allows one stdout capture at a time, so this builder must not be called while
        // another is active.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(add.applyToFrame(s.chunk->frame(), nullptr));
        testing::internal::GetCapturedStdout();
        return s;
    }
    // A small ring of cameras, aligned or not, with their tie points; the region null.
    static Setting synthetic(bool aligned) {
        synthetic::SceneOptions options;
        options.cameras = 6;
        options.points = 200;
        auto scene = std::make_shared<SyntheticChunk>(synthetic::makeScene(options), aligned);
        Setting s;
        s.chunk = scene->chunk;
        // The chunk comes from the scene and not from this workspace, so it has to be added for
        // workspace tasks and the chunk count to see it.
        s.workspace->addChunk(s.chunk);
        // With the region cleared, the aligned scene has tie points and cameras, and
        // BuildDenseCloud is left to refuse the null region.
        s.chunk->clearRegion();
        // The setting shares only the chunk; this list keeps the rest of the scene alive after the
        // function returns.
        keep_.push_back(scene);
        return s;
    }

    // The setting with a one-triangle model on its active frame, without texture coordinates.
    static Setting withModel(Setting s) {
        const auto model = MeshModel::create();
        // The positions stay at their defaults, because the rows need a model to be present, not a
        // shape.
        model->mesh().vertices.resize(3);
        MeshFace face;
        face.vertices[1] = 1;
        face.vertices[2] = 2;
        model->mesh().faces.push_back(face);
        // The setting is passed by value, but its pointers are shared, so the model lands in the
        // caller's chunk as well.
        s.chunk->frame()->setModel(model);
        return s;
    }

    // A pointer, so that the path is created in suite setup and released in teardown.
    static fs::path* dir_;
    static std::vector<std::shared_ptr<SyntheticChunk>> keep_;
};

fs::path* TaskRefusals::dir_ = nullptr;
std::vector<std::shared_ptr<SyntheticChunk>> TaskRefusals::keep_;

// Runs the task by its level, as a processing node does: the workspace, the active chunk, or every
// frame of it.
bool runByLevel(AbstractTask& task, const Setting& s) {
    if (task.level() == DocumentLevel)
        return task.applyToDocument(s.workspace, nullptr);
    // Chunk and frame level tasks both enter here. The null progress means that each task also has
    // to run without a callback.
    return task.applyToChunk(s.chunk, nullptr);
}

std::string lastLine(const std::string& log) {
    std::string line, last;
    std::istringstream in(log);
    // A trailing newline adds no empty line: "a\nb\n" gives "b". An empty log gives an empty
    // string, which fails the comparison with a row's line.
    while (std::getline(in, line))
        last = line;
    return last;
}

// Builds a fresh document for each row, runs the named task on it and compares the result, the
// printed text and the state of the chunk before and after.
TEST_F(TaskRefusals, EveryTaskSaysWhyAndChangesNothing) {
    // Several rows load these photos, so the whole table is skipped without them.
    if (monstreePhotoPaths().empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    struct Row {
        const char* what;
        const char* task;
        // A function and not a finished document, so each row builds its own when its turn comes
        // and no row sees what another has done.
        std::function<Setting()> setting;
        TaskParams params;
        std::function<void(AbstractTask&)> configure;  // what a script sets besides the parameters
        const char* line;                              // the last line printed
        bool onlyLine;                                 // and the only one
    };
    const auto none = [](AbstractTask&) {};
    const auto files = [](std::vector<std::string> names) {
        // The names are captured by value because the returned function outlives this call. The
        // cast holds only for a TaskAddPhotos, so only AddPhotos rows may use it.
        return [names](AbstractTask& task) { static_cast<TaskAddPhotos&>(task).filenames = names; };
    };
    const TaskParams quick{{"downscale", TypedValue::fromInt(4)}};
    // Switches BuildModel to the tie points: on the same empty chunk the default answers "no dense
    // cloud" and this answers "no tie points".
    const TaskParams fromTiePoints{{"source_data", TypedValue::fromInt(0)}};
    const TaskParams noTexture{{"texture_size", TypedValue::fromInt(0)}};
    const TaskParams unknownMapping{{"mapping_mode", TypedValue::fromInt(9)}};
    const TaskParams byMarkers{{"align_method", TypedValue::fromInt(1)}};
    const TaskParams unknownMethod{{"align_method", TypedValue::fromInt(7)}};
    // The second chunk gets past "too few chunks to align", so the later checks of AlignChunks are
    // reached.
    const auto twoEmptyChunks = [] {
        Setting s = empty();
        s.workspace->createChunk();
        return s;
    };
    // The two model settings differ only in alignment: the first stops at "no aligned cameras",
    // the second goes on to the checks of mapping mode, texture size and texture coordinates.
    const auto modelUnaligned = [] { return withModel(synthetic(false)); };
    const auto modelAligned = [] { return withModel(synthetic(true)); };
    // The rows of a task work through its checks, each setting passing the one before.
    // BuildTexture, for example, is refused for no model, then no aligned camera, then texture
    // size 0, then missing texture coordinates.
    const Row rows[] = {
        {"no photo among the files",
         "AddPhotos",
         empty,
         {},
         files({path("IMG_9999.jpg"), path("a folder.jpg"), path("missing.jpg")}),
         "Can't load photos",
         false},
        {"one photo", "MatchPhotos", [] { return photos({0}); }, {}, none, "too few photos to match", true},
        {"no photos", "MatchPhotos", empty, {}, none, "too few photos to match", true},
        {"a photo and one that does not overlap it", "MatchPhotos", [] { return photos({0}, true); }, quick,
         none, "no matching pairs found", false},
        {"no photos", "AlignCameras", empty, {}, none, "too few photos to align", true},
        {"photos without tie points",
         "AlignCameras",
         [] {
             // Two photos, because one would already be refused as too few to align before the tie
             // points are looked at.
             return photos({0, 6});
         },
         {},
         none,
         "no tie points",
         true},
        {"no tie points",
         "BuildDenseCloud",
         [] {
             return photos({0, 6});
         },
         {},
         none,
         "no tie points",
         true},
        {"null region", "BuildDenseCloud", [] { return synthetic(true); }, {}, none, "null region", true},
        {"no photos", "AnalyzePhotos", empty, {}, none, "no photos to analyze", true},
        {"no photos", "DetectMarkers", empty, {}, none, "no photos to detect markers in", true},
        {"no photos", "RefineMarkers", empty, {}, none, "no photos to refine markers in", true},
        {"no selected marker",
         "RefineMarkers",
         [] { return photos({0}); },
         {},
         none,
         "no selected markers to refine",
         true},
        {"one frame", "TrackMarkers", empty, {}, none, "too few frames to track markers", true},
        {"no tie points", "TriangulatePoints", empty, {}, none, "no tie points", true},
        {"no aligned camera",
         "TriangulatePoints",
         [] { return synthetic(false); },
         {},
         none,
         "no aligned cameras",
         true},
        {"one empty chunk", "MergeChunks", empty, {}, none, "too few chunks to merge", true},
        {"two empty chunks",
         "MergeChunks",
         [] {
             // Two chunks satisfy the count, so the refusal comes from their having no content.
             Setting s = empty();
             s.workspace->createChunk();
             return s;
         },
         {},
         none,
         "nothing to merge",
         true},
        {"no photos", "BuildModel", empty, {}, none, "no dense cloud", true},
        {"no tie points", "BuildModel", empty, fromTiePoints, none, "no tie points", true},
        {"tie points but no dense cloud",
         "BuildModel",
         [] { return synthetic(true); },
         {},
         none,
         "no dense cloud",
         true},
        {"no model", "BuildUV", empty, {}, none, "no model", true},
        {"no aligned camera", "BuildUV", modelUnaligned, {}, none, "no aligned cameras", true},
        {"an unknown mapping mode", "BuildUV", modelAligned, unknownMapping, none, "unknown mapping mode",
         true},
        {"no model", "BuildTexture", empty, {}, none, "no model", true},
        {"no aligned camera", "BuildTexture", modelUnaligned, {}, none, "no aligned cameras", true},
        {"texture size 0", "BuildTexture", modelAligned, noTexture, none, "texture size out of range", true},
        {"a model without texture coordinates",
         "BuildTexture",
         modelAligned,
         {},
         none,
         "no texture coordinates",
         true},
        {"no dense cloud", "ClassifyGroundPoints", empty, {}, none, "no dense cloud", true},
        {"no model", "DecimateModel", empty, {}, none, "no model", true},
        {"no model", "SmoothModel", empty, {}, none, "no model", true},
        {"no dense cloud", "SelectMaskedPoints", empty, {}, none, "no dense cloud", true},
        {"no tie points", "OptimizeCameras", empty, {}, none, "no tie points", true},
        {"no aligned camera",
         "OptimizeCameras",
         [] { return synthetic(false); },
         {},
         none,
         "no aligned cameras",
         true},
        {"no tie points", "RefinePoints", empty, {}, none, "no tie points", true},
        {"no aligned camera",
         "RefinePoints",
         [] { return synthetic(false); },
         {},
         none,
         "too few aligned cameras",
         true},
        {"one empty chunk", "AlignChunks", empty, {}, none, "too few chunks to align", true},
        {"markers in no chunk", "AlignChunks", twoEmptyChunks, byMarkers, none,
         "too few chunks with markers to align", true},
        {"an unknown method", "AlignChunks", twoEmptyChunks, unknownMethod, none, "unknown alignment method",
         true},
        {"a workspace without a path", "SaveProject", empty, {}, none, "no project path", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.task) + ", " + row.what);
        // An unknown name ends the whole test here, since the task is dereferenced below.
        const std::shared_ptr<AbstractTask> task = createTask(row.task);
        ASSERT_TRUE(task);
        task->decodeParams(row.params);
        row.configure(*task);
        // Built before the capture starts, because the photo builder captures stdout itself, and
        // before the state is recorded, so that its own changes do not count.
        const Setting s = row.setting();
        const ChunkState before(*s.workspace, *s.chunk);
        testing::internal::CaptureStdout();
        const bool ok = runByLevel(*task, s);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok) << log;
        EXPECT_EQ(lastLine(log), row.line) << log;
        // The exact comparison includes the newline, so extra output before or after the line
        // fails. Rows that print more, such as AddPhotos naming its skipped files, check the last
        // line alone.
        if (row.onlyLine) {
            EXPECT_EQ(log, std::string(row.line) + "\n");
        }
        // Still runs when an expectation above has failed, so one pass shows both a wrong message
        // and a changed chunk.
        EXPECT_EQ(ChunkState(*s.workspace, *s.chunk), before);
    }
}

// Five files given, four photos among them: the other file, a folder and a path given twice are
// each named with the reason, and the four become cameras.
TEST_F(TaskRefusals, AddPhotosNamesWhatItSkipsAndAddsTheRest) {
    const std::vector<std::string> monstree = monstreePhotoPaths();
    if (monstree.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    const std::shared_ptr<AbstractTask> task = createTask("AddPhotos");
    ASSERT_TRUE(task);
    auto& add = static_cast<TaskAddPhotos&>(*task);
    // Eight entries: four different photos, the first of them repeated, and three paths that
    // cannot be loaded. A photo follows the first bad file, so stopping at that file would leave
    // too few cameras.
    add.filenames = {monstree[0], monstree[1],          path("IMG_9999.jpg"), monstree[2],
                     monstree[3], path("a folder.jpg"), monstree[0],          path("missing.jpg")};
    Setting s = empty();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(runByLevel(*task, s));
    // The whole output is compared, so order counts: the repeated path is reported first although
    // it stands seventh in the list, and the other three follow in list order.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "skipping " + monstree[0] + ": given twice\n" + "skipping " + path("IMG_9999.jpg") +
                  ": not an image\n" + "skipping " + path("a folder.jpg") + ": a folder\n" + "skipping " +
                  path("missing.jpg") + ": can't read\n");
    EXPECT_EQ(s.chunk->cameraCount(), 4u);
}

}  // namespace
