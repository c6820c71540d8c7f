// An abort at any report of an export or import task, as a processing node's "abort" gives it: the
// task stops at that report (it makes no later one), no file of the export is left in its folder,
// and an import leaves the chunk as it was. A task whose loop makes no report could never be
// stopped.

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/sensor.h"
#include "exports/export_tasks.h"
#include "foundation/abort_at_report_test_util.h"
#include "foundation/image.h"
#include "foundation/progress.h"
#include "processing/dense/testing/rendered_scene.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_factory.h"

namespace {

namespace fs = std::filesystem;

// The regular files of a folder and their sizes; the tiled model export's working folder
// ("<name>.cache-*") left out, which a failed or cancelled export leaves by design.
std::set<std::string> filesOf(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().string().find(".cache-") == std::string::npos)
            files.insert(entry.path().lexically_relative(folder).string() + " " +
                         std::to_string(entry.file_size()));
    return files;
}

// The parallel loops run on one thread while it lives, so that an item another thread began
// before the abort is not taken for one begun after it.
struct OneThread {
    OneThread() : threads(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~OneThread() { omp_set_num_threads(threads); }
    OneThread(const OneThread&) = delete;
    OneThread& operator=(const OneThread&) = delete;
    const int threads;
};

// The products of the chunk an import may replace.
std::string stateOf(const Chunk& chunk) {
    std::ostringstream out;
    out.precision(17);
    for (const auto& camera : chunk.cameras()) {
        out << "camera " << camera->key() << " " << camera->aligned();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                out << " " << camera->transform()(r, c);
        out << "\n";
    }
    for (const auto& frame : chunk.frames()) {
        out << "frame " << frame->key() << " model " << frame->model().get() << " dense "
            << frame->denseCloud().get() << "\n";
        for (const auto& camera : frame->cameras())
            out << "mask " << camera->key() << " " << camera->mask().get() << "\n";
    }
    return out.str();
}

// The rendered scene after the main road, each row's run on a copy of its chunk with an empty
// output folder of its own.
class ExportAbort : public testing::Test {
protected:
    static void SetUpTestSuite() {
        registerExportTasks();
        folder_ = fs::temp_directory_path() / ("lumak_export_abort_" + std::to_string(::getpid()));
        fs::create_directories(folder_ / "scene");
        dense_testing::SceneSettings settings;
        settings.frameCameras = 4;
        scene_ = new dense_testing::RenderedScene(
            dense_testing::renderScene(settings, (folder_ / "scene").string()));
        TaskBuildDenseCloud dense;
        dense.downscale = 4;
        dense.preload_photos = false;
        dense.point_threshold = 20;
        dense.store_depth = true;
        TaskBuildModel model;
        model.surface_type = 1;
        model.face_count = 0;
        model.face_count_custom = 4000;
        TaskBuildTexture texture;
        texture.texture_size = 128;
        const std::shared_ptr<AbstractTask> uv = createTask("BuildUV");
        testing::internal::CaptureStdout();
        const bool ok =
            dense.applyToFrame(scene_->frame, nullptr) && model.applyToFrame(scene_->frame, nullptr) &&
            uv->applyToFrame(scene_->frame, nullptr) && texture.applyToFrame(scene_->frame, nullptr);
        // Tie points for the match export.
        const std::shared_ptr<AbstractTask> match = createTask("MatchPhotos");
        match->decodeParams({{"keypoint_limit", TypedValue::fromInt(2000)}});
        const bool matched = match->applyToFrame(scene_->frame, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok && matched) << log;
        // A mask on every photo, its left third masked out.
        for (const auto& camera : scene_->frame->cameras()) {
            const std::uint64_t width = std::uint64_t(settings.width),
                                height = std::uint64_t(settings.height);
            image<unsigned char> pixels(width, height, 1);
            for (std::uint64_t r = 0; r < height; ++r)
                for (std::uint64_t c = 0; c < width; ++c)
                    pixels.row(r)[c] = c < width / 3 ? 0 : 255;
            auto mask = std::make_shared<Mask>();
            mask->setImage(&pixels);
            camera->setMask(mask);
        }
        // Files the imports read back.
        fs::create_directories(folder_ / "sources");
        const auto exportTo = [](const char* name, const fs::path& file) {
            const std::shared_ptr<AbstractTask> task = createTask(name);
            task->decodeParams({{"path", TypedValue::fromString(file.string())}});
            testing::internal::CaptureStdout();
            const bool written =
                task->applyToFrame(scene_->frame, nullptr) || task->applyToChunk(scene_->chunk, nullptr);
            const std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_TRUE(written) << name << ": " << printed;
        };
        exportTo("ExportModel", folder_ / "sources" / "model.obj");
        exportTo("ExportCameras", folder_ / "sources" / "cameras.xml");
        exportTo("ExportMasks", folder_ / "sources" / "{filename}_mask.png");
    }
    static void TearDownTestSuite() {
        delete scene_;
        scene_ = nullptr;
        fs::remove_all(folder_);
    }

    static inline fs::path folder_;
    static inline dense_testing::RenderedScene* scene_ = nullptr;
};

struct Row {
    const char* task;
    // Parameters, with "{out}" in a text standing for the row's output folder.
    std::vector<std::pair<std::string, std::string>> texts;
    // What the task needs of the chunk beyond the scene's products.
    std::function<void(Chunk&)> prepare = [](Chunk&) {};
    TaskParams numbers = {};
};

// A chunk transform with scale, rotation and translation, as a georeferenced chunk has.
void placeChunk(Chunk& chunk) {
    ChunkTransform t;
    t.storedScale = 1.0;
    t.translationSet = t.rotationSet = t.scaleSet = true;
    chunk.setTransform(t);
}

// The scene's cameras as one station, as a panorama is shot.
void oneStation(Chunk& chunk) {
    const std::shared_ptr<CameraGroup> station = chunk.addCameraGroup();
    station->setType(CameraGroup::Station);
    for (const auto& camera : chunk.cameras())
        camera->setGroup(station);
}

// Runs the task as a node runs a job, on the chunk or its frame by the task's level.
bool runAsANode(AbstractTask& task, const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    testing::internal::CaptureStdout();
    bool ok = false;
    try {
        ok = task.level() == ChunkLevel ? task.applyToChunk(chunk, progress)
                                        : task.applyToFrame(chunk->frame(), progress);
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    if (!ok)
        ADD_FAILURE() << "the run printed: " << printed;
    return ok;
}

TEST_F(ExportAbort, EveryExportAndImportStopsAtTheReportThatAbortsItAndLeavesNothing) {
    const std::string sources = (folder_ / "sources").string();
    const Row rows[] = {
        {"ExportModel", {{"path", "{out}/model.obj"}}},
        {"ExportPoints", {{"path", "{out}/points.ply"}}},
        {"ExportCameras", {{"path", "{out}/cameras.xml"}}},
        {"ExportDepth",
         {{"path_diffuse", "{out}/{filename}_diffuse.png"},
          {"path_depth", "{out}/{filename}_depth.png"},
          {"path_normals", "{out}/{filename}_normals.png"}}},
        {"ExportOrthophoto", {{"path", "{out}/ortho.jpg"}}},
        {"ExportDem", {{"path", "{out}/dem.tif"}}, placeChunk, {{"export_format", TypedValue::fromInt(4)}}},
        {"ExportPanorama", {{"path", "{out}/{group}-{frame}.jpg"}}, oneStation},
        {"UndistortPhotos", {{"path", "{out}/{filename}.png"}}},
        {"ExportReport", {{"path", "{out}/report.pdf"}}},
        {"ExportMasks", {{"path", "{out}/{filename}_mask.png"}}},
        {"ExportMatches", {{"path", "{out}/matches.dat"}}},
        {"ExportModelTiles", {{"path", "{out}/tiles.zip"}}},
        {"InvertMasks", {}},
        {"ImportMasks", {{"path", sources + "/{filename}_mask.png"}}},
        {"ImportModel", {{"path", sources + "/model.obj"}}},
        {"ImportCameras", {{"path", sources + "/cameras.xml"}}},
    };
    int rowIndex = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.task);
        const auto made = [&row](const fs::path& out) {
            std::shared_ptr<AbstractTask> task = createTask(row.task);
            TaskParams params = row.numbers;
            for (const auto& [key, text] : row.texts) {
                std::string value = text;
                if (value.rfind("{out}", 0) == 0)
                    value = out.string() + value.substr(5);
                params[key] = TypedValue::fromString(value);
            }
            if (task)
                task->decodeParams(params);
            return task;
        };
        const auto outFolder = [&rowIndex] {
            const fs::path out = folder_ / ("out" + std::to_string(rowIndex++));
            fs::create_directories(out);
            return out;
        };

        // Every run on one thread: on more, the calling thread also reports while it waits for the
        // others, as often as the machine makes it wait, and the whole run's reports would not be
        // the aborted runs'.
        const OneThread oneThread;
        // The whole run, and the files whole in its folder at each of its reports.
        const fs::path wholeOut = outFolder();
        const std::shared_ptr<Chunk> whole = scene_->chunk->copy();
        row.prepare(*whole);
        const std::string untouched = stateOf(*whole);
        const std::shared_ptr<AbstractTask> task = made(wholeOut);
        ASSERT_TRUE(task);
        std::vector<std::set<std::string>> filesAtReport;
        AbortAtReport counting(0, [&] { filesAtReport.push_back(filesOf(wholeOut)); });
        if (!runAsANode(*task, whole, &counting))
            continue;
        const std::set<std::string> written = filesOf(wholeOut);
        EXPECT_TRUE(stateOf(*whole) != untouched || !written.empty()) << "the setting gives the task no work";
        if (counting.reports == 0) {
            ADD_FAILURE() << "no report: an abort is never heard";
            continue;
        }

        for (const std::size_t at : {std::size_t(1), (counting.reports + 1) / 2, counting.reports}) {
            SCOPED_TRACE("aborted at report " + std::to_string(at) + " of " +
                         std::to_string(counting.reports));
            const fs::path out = outFolder();
            const std::shared_ptr<Chunk> chunk = scene_->chunk->copy();
            row.prepare(*chunk);
            const std::string before = stateOf(*chunk);
            AbortAtReport abort(at);
            EXPECT_THROW(runAsANode(*made(out), chunk, &abort), aborted);
            EXPECT_EQ(abort.reports, at) << "reports made after the abort";
            EXPECT_EQ(stateOf(*chunk), before);
            // Only files the whole run had finished when it made that report, each whole: nothing
            // written after the abort, and nothing begun left behind.
            std::set<std::string> finished;
            for (const std::string& file : filesAtReport[at - 1])
                if (written.count(file))
                    finished.insert(file);
            const std::set<std::string> left = filesOf(out);
            EXPECT_TRUE(std::includes(finished.begin(), finished.end(), left.begin(), left.end()))
                << testing::PrintToString(left) << " left, of " << testing::PrintToString(finished);
        }
    }
}

}  // namespace
