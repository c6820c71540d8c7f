// The photo alignment and point building commands on a processed chunk keep every earlier result
// when they are cancelled, and the photo check's Ignore leaves the listed cameras out of the step,
// which then runs on the others.
#include "commands/photo_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <QSettings>

#include "commands/command_build_dense_cloud.h"
#include "commands/command_kinds.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"
#include "processing/dense/ocl_engine/ocl_test_support.h"
#include "processing/dense/testing/rendered_scene.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"

namespace {

// Throws aborted at the first progress report once a status text starting with stage was set.
struct CancelInStage : ProgressCallback {
    // Cancels from inside a running step: the exception starts in the step's own progress report
    // and passes through the command.
    explicit CancelInStage(std::string stage) : stage(std::move(stage)) {}
    void progress(double) override {
        if (inStage)
            throw aborted();
    }
    void subrange(double, double) override {}
    // Only a match at the very start of the text counts. Once set, the flag stays set, so the
    // cancel still happens if the status changes again before the next progress report.
    void status(const char* text) override { inStage = inStage || std::string(text).rfind(stage, 0) == 0; }
    std::string stage;
    bool inStage = false;
};

// A snapshot of a chunk's results. The addresses are only compared, never followed: a result that
// was rebuilt with the same number of points or faces still makes two snapshots differ.
struct Counts {
    std::size_t aligned = 0;
    const void* tiePoints = nullptr;
    std::uint64_t tracks = 0;
    const void* denseCloud = nullptr;
    std::size_t densePoints = 0;
    const void* model = nullptr;
    std::size_t faces = 0;
    bool regionNull = true;
    bool operator==(const Counts& o) const {
        return aligned == o.aligned && tiePoints == o.tiePoints && tracks == o.tracks &&
               denseCloud == o.denseCloud && densePoints == o.densePoints && model == o.model &&
               faces == o.faces && regionNull == o.regionNull;
    }
};

// GoogleTest prints snapshots with this when a comparison fails. The addresses are left out, so
// two snapshots that differ only there read the same.
std::ostream& operator<<(std::ostream& out, const Counts& c) {
    return out << "{aligned " << c.aligned << ", tracks " << c.tracks << ", dense points " << c.densePoints
               << ", faces " << c.faces << ", region " << (c.regionNull ? "null" : "set") << "}";
}

// The chunk needs a current frame, which is used without a test; results the frame lacks leave
// their address null and their count 0.
Counts countsOf(const Chunk& chunk) {
    Counts c;
    c.aligned = chunk.alignedCameraCount();
    const std::shared_ptr<Frame> frame = chunk.frame();
    if (const auto cloud = frame->pointCloud()) {
        c.tiePoints = cloud.get();
        c.tracks = cloud->trackCount();
    }
    if (const auto dense = frame->denseCloud()) {
        c.denseCloud = dense.get();
        c.densePoints = dense->points().size();
    }
    if (const auto model = frame->model()) {
        c.model = model.get();
        c.faces = model->mesh().faces.size();
    }
    c.regionNull = chunk.frameBase()->region().isNull();
    return c;
}

// Used for the suite's first cloud and again by the ignore test, so both clouds are built with the
// same parameters.
TaskBuildDenseCloud quickDense() {
    TaskBuildDenseCloud t;
    t.downscale = 4;
    t.preload_photos = false;
    t.point_threshold = 20;
    return t;
}

// The scene is rendered and processed once for the suite, since that is the costly part; each test
// then gets its own copy of the chunk, fresh services and a settings object over the same file.
class ProcessedChunkCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test programs that run at the same time out of each other's folder.
        folder_ =
            std::filesystem::temp_directory_path() / ("lumak_photo_check_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        // Done before the first build, so that the dense cloud step already meets this library
        // name; the tear-down resets it without a name.
        resetOpenCLForTests("libLumakAbsentOpenCL.so.1");
        dense_testing::SceneSettings settings;
        settings.frameCameras = 4;
        scene_ = new dense_testing::RenderedScene(dense_testing::renderScene(settings, folder_.string()));
        TaskBuildModel model;
        model.surface_type = 1;
        model.face_count = 0;
        model.face_count_custom = 2000;
        testing::internal::CaptureStdout();
        TaskBuildDenseCloud dense = quickDense();
        // The model step runs only when the dense cloud was built. The captured output is shown
        // only when one of the two failed.
        const bool built =
            dense.applyToFrame(scene_->frame, nullptr) && model.applyToFrame(scene_->frame, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(built) << log;
    }
    static void TearDownTestSuite() {
        delete scene_;
        scene_ = nullptr;
        resetOpenCLForTests();
        std::filesystem::remove_all(folder_);
    }
    void SetUp() override {
        settings_ =
            std::make_unique<QSettings>((folder_ / "settings.ini").string().c_str(), QSettings::IniFormat);
        ui_ = std::make_unique<HeadlessUiServices>(*settings_);
        chunk_ = scene_->chunk->copy();
    }

    static inline std::filesystem::path folder_;
    static inline dense_testing::RenderedScene* scene_ = nullptr;
    // Members are destroyed in reverse order, so the services, constructed over the settings, go
    // before them.
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<HeadlessUiServices> ui_;
    std::shared_ptr<Chunk> chunk_;
};

TEST_F(ProcessedChunkCommands, CancelledAlignmentKeepsEveryResult) {
    struct Case {
        const char* name;
        std::shared_ptr<AbstractCommand> command;
        const char* stage;
    };
    // The second case cancels in the later of the two steps, when matching has already finished:
    // the new tie points must not reach the chunk either.
    const Case cases[] = {
        {"align photos, cancelled while matching", std::make_shared<CommandAlignPhotos>(), "Matching points"},
        {"align photos, cancelled while aligning", std::make_shared<CommandAlignPhotos>(),
         "Estimating camera locations"},
        {"build points, cancelled while matching", std::make_shared<CommandBuildPoints>(),
         "Detecting points"},
    };
    // Taken once for all cases: they share the chunk, so a case that damages it also makes the
    // following ones fail.
    const Counts before = countsOf(*chunk_);
    // Without earlier results to lose, the comparison after each cancel would prove nothing.
    ASSERT_EQ(before.aligned, 4u);
    ASSERT_GT(before.densePoints, 0u);
    ASSERT_GT(before.faces, 0u);
    for (const Case& c : cases) {
        CancelInStage cancel(c.stage);
        testing::internal::CaptureStdout();
        EXPECT_THROW(c.command->processChunk(chunk_, &cancel), aborted) << c.name;
        testing::internal::GetCapturedStdout();
        // Shows that the named stage was reached; a changed status text fails here instead of
        // leaving the case without effect.
        EXPECT_TRUE(cancel.inStage) << c.name;
        EXPECT_EQ(countsOf(*chunk_), before) << c.name;
    }
}

TEST_F(ProcessedChunkCommands, AlignPhotosReplacesEverythingOnlyWhenItSucceeds) {
    const Counts before = countsOf(*chunk_);
    CommandAlignPhotos command;
    command.setServices(*ui_);
    command.firstTask_.keypoint_limit = 2000;
    testing::internal::CaptureStdout();
    const bool ok = command.processChunk(chunk_, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << log;
    const Counts after = countsOf(*chunk_);
    // One of the four cameras may stay unaligned without failing the test.
    EXPECT_GE(after.aligned, 3u) << after;
    EXPECT_NE(after.tiePoints, before.tiePoints);
    EXPECT_GT(after.tracks, 0u);
    // The command clears the region of its working copy first, so a region found here was set
    // during this run.
    EXPECT_FALSE(after.regionNull);
    // Made for the old poses: gone.
    EXPECT_EQ(after.denseCloud, nullptr);
    EXPECT_EQ(after.model, nullptr);
}

TEST_F(ProcessedChunkCommands, IgnoreLeavesTheMissingPhotosCameraOutOfTheStep) {
    // Position 1 in the list of paths belongs to the camera with key 1, which is looked up below.
    const std::filesystem::path photo = scene_->photoPaths[1];
    const std::filesystem::path away = photo.string() + ".away";
    const std::shared_ptr<CameraBase> camera = chunk_->camera(1);
    const void* oldCloud = chunk_->frame()->denseCloud().get();
    int enabledSignals = 0;
    struct Counter : sigslot::has_slots {
        int* count;
        void onEnabled(CameraBase*) { ++*count; }
    } counter;
    counter.count = &enabledSignals;
    // The signal belongs to the class and not to one camera, so the counter would notice a change
    // of any camera.
    CameraBase::enabledChanged.connect(&counter, &Counter::onEnabled);

    std::filesystem::rename(photo, away);
    struct Case {
        const char* name;
        bool skip;  // the check lists the photo as ignored
        bool built;
    };
    // The check that goes on without naming the photo runs the step on every camera: it fails on
    // the missing photo and the old cloud stays. Ignoring it runs the step on the other three.
    const Case cases[] = {{"nothing ignored", false, false}, {"photo ignored", true, true}};
    // The order matters: the failing case must find the old cloud still in place, and the second
    // case replaces it. The loop uses no fatal assertions, so a failed expectation does not skip
    // the renaming after it.
    for (const Case& c : cases) {
        // The check says to go on in both cases; only the list of ignored photos differs. The
        // false in its entry means not resized, hence "missing" in the expected line.
        ui_->imageCheckAnswers = {true};
        if (c.skip)
            ui_->imageCheckIgnored = {{IgnoredPhoto{chunk_->frame()->key(), 1, false}}};
        CommandBuildDenseCloud command;
        command.setServices(*ui_);
        command.loadSettings(*settings_);
        // Assigned after the settings are loaded, so stored values have no influence on the run.
        static_cast<TaskBuildDenseCloud&>(*command.task()) = quickDense();
        testing::internal::CaptureStdout();
        const bool ok = command.runChunkWithProgress(chunk_);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.built) << c.name << ": " << log;
        // The newline closes the pattern, so the path must end there and not merely begin the same
        // way.
        const bool named = log.find("Warning: skipping camera " + camera->label() + ": photo missing " +
                                    photo.string() + "\n") != std::string::npos;
        EXPECT_EQ(named, c.skip) << c.name << ": " << log;
        const void* cloud = chunk_->frame()->denseCloud().get();
        EXPECT_EQ(cloud != oldCloud, c.built) << c.name;
        // The camera is back, and no view was told it ever left.
        EXPECT_TRUE(camera->enabled()) << c.name;
        EXPECT_EQ(enabledSignals, 0) << c.name;
    }
    // The photos are shared by the whole suite, so the file has to be back for the other tests.
    std::filesystem::rename(away, photo);
    // The counter is a local object and must leave the class-wide signal before it is destroyed.
    CameraBase::enabledChanged.disconnect(&counter);
    ASSERT_EQ(ui_->messages.size(), 1u);  // the failed run's warning alone, its reason first
    const std::string text = ui_->messages[0].text.toStdString();
    // The first newline parts reason and failure: in "no photo\nCan't build dense cloud" it is at
    // 8 and the compared text starts at 9. A newline at 0 would mean an empty reason.
    EXPECT_EQ(text.substr(text.find('\n') + 1), "Can't build dense cloud") << text;
    EXPECT_NE(text.find('\n'), 0u) << text;
}

}  // namespace
