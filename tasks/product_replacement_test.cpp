// Every processing step on a processed chunk builds its product beside the old one: a step that
// is cancelled halfway or fails on a missing photo leaves every product of the chunk as it was,
// and only a successful one replaces its product.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"
#include "processing/dense/ocl_engine/ocl_test_support.h"
#include "processing/dense/testing/rendered_scene.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_build_uv.h"
#include "tasks/task_match_photos.h"
#include "tasks/task_optimize_cameras.h"

namespace {

// What a user sees of a chunk: the poses, and each product by identity and size.
struct Products {
    // Key, aligned flag and the 4 x 4 transform by rows. The numbers are compared exactly, so even
    // a tiny change to a pose counts as a change.
    std::vector<std::tuple<std::int32_t, bool, std::array<double, 16>>> poses;
    // Addresses serve only to tell whether a product is still the same object; they are never
    // followed and keep nothing alive.
    const void* tiePoints = nullptr;
    std::uint64_t tracks = 0;
    const void* depthMaps = nullptr;
    const void* denseCloud = nullptr;
    std::size_t densePoints = 0;
    const void* model = nullptr;
    std::size_t faces = 0;
    std::size_t uvFaces = 0;
    std::vector<const void*> pages;
    bool regionNull = true;

    // Equality sees only what is listed here, so a new field must be added to this tuple to be
    // checked. The tuple holds references into this object.
    auto tied() const {
        return std::tie(poses, tiePoints, tracks, depthMaps, denseCloud, densePoints, model, faces, uvFaces,
                        pages, regionNull);
    }
    bool operator==(const Products& other) const { return tied() == other.tied(); }
};

// Used by the failure messages. Pose matrices, page addresses and regionNull are left out, so two
// texts that look equal can still belong to unequal products; the difference is then in one of
// those.
std::ostream& operator<<(std::ostream& out, const Products& p) {
    std::size_t aligned = 0;
    for (const auto& pose : p.poses)
        aligned += std::get<1>(pose) ? 1 : 0;
    return out << "{aligned " << aligned << ", tracks " << p.tracks << " @" << p.tiePoints << ", depth maps @"
               << p.depthMaps << ", dense points " << p.densePoints << " @" << p.denseCloud << ", faces "
               << p.faces << " (uv " << p.uvFaces << ") @" << p.model << ", pages " << p.pages.size() << "}";
}

// A product the chunk lacks stays null with a size of 0, so its loss shows up as a difference. The
// chunk must have a frame.
Products productsOf(const Chunk& chunk) {
    Products p;
    for (const auto& camera : chunk.cameras()) {
        std::array<double, 16> m{};
        // Row r, column c goes to 4 * r + c, so row 1, column 3 lands at 7.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m[std::size_t(4 * r + c)] = camera->transform()(r, c);
        p.poses.emplace_back(camera->key(), camera->aligned(), m);
    }
    const std::shared_ptr<Frame> frame = chunk.frame();
    if (const auto cloud = frame->pointCloud()) {
        p.tiePoints = cloud.get();
        p.tracks = cloud->trackCount();
    }
    p.depthMaps = frame->depthMaps().get();
    if (const auto dense = frame->denseCloud()) {
        p.denseCloud = dense.get();
        p.densePoints = dense->points().size();
    }
    if (const auto model = frame->model()) {
        p.model = model.get();
        p.faces = model->mesh().faces.size();
        p.uvFaces = model->texMesh().texFaces.size();
        // Pages are recorded separately from the model because texturing gives the same model new
        // pages, which the model's address alone would not show.
        for (const auto& [index, page] : model->textures())
            p.pages.push_back(page.get());
    }
    p.regionNull = chunk.frameBase()->region().isNull();
    return p;
}

// Throws aborted at the n-th progress report: a cancel in the middle of the step.
struct CancelAt : ProgressCallback {
    explicit CancelAt(int n) : left(n) {}
    void progress(double) override {
        // CancelAt(3) lets two reports through and throws at the third. It throws once: later
        // reports take the counter below zero.
        if (--left == 0)
            throw aborted();
    }
    // Cancelling goes by the number of reports, so ranges and percentages are ignored.
    void subrange(double, double) override {}
    void status(const char*) override {}
    int left;
};

// The steps in the order of the main road, each with the product a success replaces.
struct Step {
    const char* name;
    std::function<bool(const std::shared_ptr<Chunk>&, ProgressCallback*)> run;
    // The progress report at which a cancel falls inside the step's work.
    int cancelAt;
    // A missing photo makes the step fail (matching and texturing leave an unreadable photo out).
    bool needsEveryPhoto;
    // Judges a successful run from the snapshots taken before and after it, including which other
    // products had to stay or go.
    std::function<bool(const Products& before, const Products& after)> replaced;
};

template <class Task>
std::function<bool(const std::shared_ptr<Chunk>&, ProgressCallback*)> onChunk(Task task) {
    // The closure owns its copy of the task, and mutable allows a non-const applyToChunk on it.
    // Anything the task changes in itself stays with that closure.
    return [task](const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) mutable {
        return task.applyToChunk(chunk, progress);
    };
}

// Set-up and the step under test share these settings, so the step rebuilds the product the chunk
// already has.
TaskBuildDenseCloud denseTask() {
    TaskBuildDenseCloud t;
    t.downscale = 4;
    t.preload_photos = false;
    t.point_threshold = 20;
    return t;
}

TaskBuildModel modelTask() {
    TaskBuildModel t;
    t.surface_type = 1;  // a height field: the scene is a plane with a box on it
    t.face_count = 0;
    t.face_count_custom = 4000;
    return t;
}

TaskBuildTexture textureTask() {
    TaskBuildTexture t;
    t.texture_size = 128;
    return t;
}

// Only the step uses these settings; set-up starts from the rendered scene and runs no matching.
TaskMatchPhotos matchTask() {
    TaskMatchPhotos t;
    t.keypoint_limit = 2000;
    return t;
}

class ProductReplacement : public ::testing::Test {
protected:
    // Runs once for the suite, as rendering and processing the scene serve all its tests. Each
    // test works on copies and leaves the shared chunk as it is.
    static void SetUpTestSuite() {
        // The process id keeps test programs running at the same time out of each other's folder.
        folder_ = std::filesystem::temp_directory_path() /
                  ("lumak_product_replacement_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        resetOpenCLForTests("libLumakAbsentOpenCL.so.1");
        dense_testing::SceneSettings settings;
        settings.frameCameras = 4;
        scene_ = new dense_testing::RenderedScene(dense_testing::renderScene(settings, folder_.string()));
        // The chunk as a user leaves it after the whole road.
        const std::shared_ptr<Frame> frame = scene_->frame;
        testing::internal::CaptureStdout();
        TaskBuildDenseCloud dense = denseTask();
        // Each task needs the product of the one before, so the order matters, and && stops at the
        // first failure, leaving its output last in the log.
        const bool built = dense.applyToFrame(frame, nullptr) && modelTask().applyToFrame(frame, nullptr) &&
                           TaskBuildUV().applyToFrame(frame, nullptr) &&
                           textureTask().applyToFrame(frame, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(built) << log;
    }
    static void TearDownTestSuite() {
        // The scene goes before the folder that holds its photos.
        delete scene_;
        scene_ = nullptr;
        resetOpenCLForTests();
        std::filesystem::remove_all(folder_);
    }

    // Builds new tasks at every call, so no test inherits a task that another one has run.
    static std::vector<Step> steps() {
        // In these checks b is the state before the step and a the state after it.
        const auto newTiePoints = [](const Products& b, const Products& a) {
            return a.tiePoints && a.tiePoints != b.tiePoints && a.tracks > 0;
        };
        return {
            {"match photos", onChunk(matchTask()), 3, false, newTiePoints},
            {"align cameras", onChunk(TaskAlignCameras()), 3, false,
             [newTiePoints](const Products& b, const Products& a) {
                 // New poses and points; the products made for the old poses go.
                 return newTiePoints(b, a) && !a.denseCloud && !a.model;
             }},
            {"optimize cameras", onChunk(TaskOptimizeCameras()), 3, false,
             [newTiePoints](const Products& b, const Products& a) {
                 // Adjusted points; the products made for the old poses go.
                 return newTiePoints(b, a) && !a.denseCloud && !a.model;
             }},
            {"build dense cloud", onChunk(denseTask()), 3, true,
             [](const Products& b, const Products& a) {
                 // A new dense cloud must leave the existing model in place.
                 return a.denseCloud && a.denseCloud != b.denseCloud && a.densePoints > 0 &&
                        a.model == b.model;
             }},
            {"build mesh", onChunk(modelTask()), 3, false,
             [](const Products& b, const Products& a) {
                 return a.model && a.model != b.model && a.faces > 0 && a.denseCloud == b.denseCloud;
             }},
            {"build UV", onChunk(TaskBuildUV()), 1, false,
             [](const Products& b, const Products& a) {
                 // Charting yields a new model object with the same number of faces, each with its
                 // UV face.
                 return a.model && a.model != b.model && a.uvFaces == a.faces && a.faces == b.faces;
             }},
            {"build texture", onChunk(textureTask()), 3, false,
             [](const Products& b, const Products& a) {
                 // Texturing works the other way round: the model object stays and its pages
                 // change.
                 return a.model == b.model && !a.pages.empty() && a.pages != b.pages;
             }},
        };
    }

    // A fresh copy of the processed chunk for one run.
    static std::shared_ptr<Chunk> processedChunk() { return scene_->chunk->copy(); }

    static inline std::filesystem::path folder_;
    static inline dense_testing::RenderedScene* scene_ = nullptr;
};

TEST_F(ProductReplacement, CancelHalfwayLeavesEveryProduct) {
    for (const Step& step : steps()) {
        const std::shared_ptr<Chunk> chunk = processedChunk();
        // Taken from this copy and not from the shared chunk, because products are compared by
        // address.
        const Products before = productsOf(*chunk);
        // Made anew for each step, since a used counter would not throw again.
        CancelAt cancel(step.cancelAt);
        testing::internal::CaptureStdout();
        // Also fails when a step ends before its cancelAt-th report, so a value set too high
        // cannot pass unnoticed.
        EXPECT_THROW(step.run(chunk, &cancel), aborted) << step.name;
        // Ends the capture even though the text is not needed; a second one cannot start while the
        // first is active.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(productsOf(*chunk), before) << step.name;
    }
}

TEST_F(ProductReplacement, MissingPhotoLeavesEveryProduct) {
    const std::filesystem::path photo = scene_->photoPaths[1];
    const std::filesystem::path away = photo.string() + ".away";
    for (const Step& step : steps()) {
        if (!step.needsEveryPhoto)
            continue;
        const std::shared_ptr<Chunk> chunk = processedChunk();
        const Products before = productsOf(*chunk);
        // Moved only after the copy and the snapshot are made, so the step itself is the first to
        // miss it.
        std::filesystem::rename(photo, away);
        bool ok = true;
        testing::internal::CaptureStdout();
        // A step may report the missing photo by returning false or by throwing; both count as
        // failure.
        try {
            ok = step.run(chunk, nullptr);
        } catch (const std::exception&) {
            ok = false;
        }
        const std::string log = testing::internal::GetCapturedStdout();
        // Put back before the checks, so that the next step and the other tests find the photo
        // whatever the outcome.
        std::filesystem::rename(away, photo);
        EXPECT_FALSE(ok) << step.name << ": " << log;
        EXPECT_EQ(productsOf(*chunk), before) << step.name;
    }
}

TEST_F(ProductReplacement, SuccessReplacesTheProduct) {
    for (const Step& step : steps()) {
        const std::shared_ptr<Chunk> chunk = processedChunk();
        const Products before = productsOf(*chunk);
        testing::internal::CaptureStdout();
        const bool ok = step.run(chunk, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        // Stops the test at the first failing step, because comparing products after a failed run
        // would say nothing about replacement.
        ASSERT_TRUE(ok) << step.name << ": " << log;
        const Products after = productsOf(*chunk);
        EXPECT_TRUE(step.replaced(before, after)) << step.name << ": " << before << " -> " << after;
    }
}

}  // namespace
