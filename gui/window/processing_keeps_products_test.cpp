// The window's processing launchers on a processed chunk of the rendered scene, on a virtual
// display: Align Photos cancelled halfway leaves the alignment, tie points, dense cloud and model
// as they were; with one photo moved away, Ignore in the missing-photos list builds the dense cloud
// from the other photos and names the left-out one in the console. Screenshots of both go under
// the build folder.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/startup/test_paths.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/panes/console_pane.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/progress_workers.h"
#include "gui/shell/scene.h"
#include "gui/views/model/testing/display_test_application.h"
#include "gui/window/main_window.h"
#include "processing/dense/ocl_engine/ocl_test_support.h"
#include "processing/dense/testing/rendered_scene.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"

#ifndef LUMAK_SCREENSHOT_DIR
// Fallback for a build that passes no directory: the shots then land in the current working
// directory.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace processing_keeps_products_test {

// Sizes of a chunk's products at one moment, taken before and after a launcher runs. Equality
// compares sizes only, so a product rebuilt to the same size would pass unnoticed; the cancel test
// therefore also compares the dense cloud's address.
struct Counts {
    std::size_t cameras = 0;
    std::size_t aligned = 0;
    std::uint64_t tracks = 0;
    std::size_t densePoints = 0;
    std::size_t faces = 0;
    bool operator==(const Counts& o) const {
        return cameras == o.cameras && aligned == o.aligned && tracks == o.tracks &&
               densePoints == o.densePoints && faces == o.faces;
    }
};

// Lets gtest print both sides readably when an EXPECT_EQ on Counts fails. It has to stay in the
// namespace of Counts, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const Counts& c) {
    return out << "{cameras " << c.cameras << " (" << c.aligned << " aligned), tie points " << c.tracks
               << ", dense points " << c.densePoints << ", faces " << c.faces << "}";
}

// Reads the products through the chunk's current frame, which must exist. A product the frame
// lacks keeps its count at 0, so losing one shows up as a difference.
Counts countsOf(const Chunk& chunk) {
    Counts c;
    c.cameras = chunk.cameraCount();
    c.aligned = chunk.alignedCameraCount();
    const std::shared_ptr<Frame> frame = chunk.frame();
    if (const auto cloud = frame->pointCloud())
        c.tracks = cloud->trackCount();
    if (const auto dense = frame->denseCloud())
        c.densePoints = dense->points().size();
    if (const auto model = frame->model())
        c.faces = model->mesh().faces.size();
    return c;
}

// Keeps the event loop turning for at least the given time. The 20 ms cap on each round makes a
// busy queue return to the elapsed-time check instead of holding the loop.
void waitForEvents(int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The workspace tree opened all the way down, so the shot shows the chunk's products.
void expandWorkspaceTree(QWidget& window) {
    for (QTreeView* tree : window.findChildren<QTreeView*>())
        tree->expandAll();
    // Gives the expanded rows time to be laid out and painted before the window is grabbed.
    waitForEvents(300);
}

// Renders the widget itself into an image, so windows lying over it do not appear in the shot. A
// failed save is reported with its path but does not end the test.
void saveShot(QWidget& widget, const char* name) {
    const QImage shot = widget.grab().toImage();
    const std::string path = std::string(LUMAK_SCREENSHOT_DIR) + "/" + name;
    EXPECT_TRUE(shot.save(QString::fromStdString(path))) << path;
}

// Each test starts with a fresh rendered chunk that already has all its products, shown in a main
// window of its own. SetUp builds the products directly through the tasks; the tests then go
// through the window's actions.
class ProcessingKeepsProducts : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folders.
        // Tests within one process reuse the name, which works because TearDown deletes the
        // folder.
        folder_ =
            std::filesystem::temp_directory_path() / ("lumak_window_products_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        resetOpenCLForTests("libLumakAbsentOpenCL.so.1");
        dense_testing::SceneSettings sceneSettings;
        sceneSettings.frameCameras = 4;
        scene_ = std::make_unique<dense_testing::RenderedScene>(
            dense_testing::renderScene(sceneSettings, folder_.string()));
        // Processed: aligned with tie points, a dense cloud and a model.
        TaskBuildDenseCloud dense;
        // The downscale of 4, the threshold of 20 and the photo preloading switched off are
        // written to the settings again below, so a rebuild from the window works with the same
        // numbers.
        dense.downscale = 4;
        dense.preload_photos = false;
        dense.point_threshold = 20;
        TaskBuildModel model;
        model.surface_type = 1;
        model.face_count = 0;
        model.face_count_custom = 2000;
        // Holds back the tasks' output and shows it only if building fails. The capture has to be
        // fetched before the assertion, which may return from here. The model task runs only if
        // the dense cloud succeeded.
        testing::internal::CaptureStdout();
        const bool built =
            dense.applyToFrame(scene_->frame, nullptr) && model.applyToFrame(scene_->frame, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(built) << log;
        scene_->chunk->setLabel("Chunk 1");

        // Qt needs its application object before the first widget is made, so this comes ahead of
        // the main window.
        model_view_testing::displayApplication();
        // The window's settings live in an ini file in the test's folder and vanish with it.
        settings_ = std::make_unique<QSettings>(QString::fromStdString((folder_ / "settings.ini").string()),
                                                QSettings::IniFormat);
        settings_->setValue("main/check_updates", 0);
        settings_->setValue("main/match_point_limit", 2000);
        settings_->setValue("main/depth_downscale", 4);
        settings_->setValue("main/depth_point_threshold", 20);
        settings_->setValue("main/depth_preload_photos", 0);
        settings_->setValue("main/opencl_mask", 0);
        workspace_ = Workspace::create();
        ASSERT_TRUE(workspace_->addChunk(scene_->chunk));
        workspace_->setActiveChunk(scene_->chunk);
        sceneObject_.setWorkspace(workspace_);
        window_ = std::make_unique<MainWindow>(sceneObject_, *settings_);
        window_->resize(1280, 800);
        window_->show();
        // The workspace was given to the scene before the window existed, so it is announced once
        // more now that there is a window.
        sceneObject_.announceWorkspace();
        waitForEvents(500);
    }
    // The window goes first because it was built on sceneObject_ and settings_. The folder goes
    // last, after the scene that was rendered into it. If an assertion stopped SetUp early, this
    // still runs, and resetting the null window_ does nothing.
    void TearDown() override {
        window_.reset();
        sceneObject_.setWorkspace(Workspace::create());
        scene_.reset();
        resetOpenCLForTests();
        std::filesystem::remove_all(folder_);
    }

    std::shared_ptr<Chunk> chunk() const { return scene_->chunk; }

    std::filesystem::path folder_;
    std::unique_ptr<dense_testing::RenderedScene> scene_;
    std::unique_ptr<QSettings> settings_;
    std::shared_ptr<Workspace> workspace_;
    Scene sceneObject_;
    // Declared last so that it would also be destroyed first, before the scene and settings it was
    // given.
    std::unique_ptr<MainWindow> window_;
};

TEST_F(ProcessingKeepsProducts, RealignCancelledHalfwayKeepsEveryProduct) {
    const Counts before = countsOf(*chunk());
    ASSERT_EQ(before.aligned, 4u);
    ASSERT_GT(before.densePoints, 0u);
    ASSERT_GT(before.faces, 0u);
    // Kept only to compare addresses at the end; it is not dereferenced.
    const void* cloud = chunk()->frame()->denseCloud().get();

    ScriptedDialogs dialogs;
    bool cancelled = false;
    QTimer canceller;
    // Runs inside the progress dialog's own event loop, while trigger() below has not yet
    // returned. A tick acts only when the active modal widget is a progress dialog whose status
    // has reached matching, so the cancel lands in the middle of the work and not before it.
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        auto* progress = qobject_cast<ProgressDialog*>(QApplication::activeModalWidget());
        if (!progress || cancelled || !progress->statusText().startsWith("Matching points"))
            return;
        // Set before the cancel is requested, so that a later tick cannot ask a second time.
        cancelled = true;
        // While the work runs, the chunk still shows everything it had.
        EXPECT_EQ(countsOf(*chunk()), before);
        // The answer must be waiting before requestCancel, which brings up the confirmation
        // question.
        dialogs.buttonAnswers = {QMessageBox::Yes};
        progress->requestCancel();
    });
    canceller.start(5);
    // A named object, because it has to stay alive while trigger() runs; a temporary would be gone
    // at the end of its statement.
    const processing_dialogs_test::ParameterDialogsAccepted user;
    Actions::instance().actAlignPhotos->trigger();
    canceller.stop();
    // Without a cancel the realign would have run to its end, and the comparisons below would mean
    // nothing.
    ASSERT_TRUE(cancelled);
    // The cancel's question, then the failure's box.
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].text, "You are going to cancel processing.\nAre you sure?");
    EXPECT_EQ(dialogs.boxes[1].text, "Aborted by user");
    EXPECT_EQ(countsOf(*chunk()), before);
    EXPECT_EQ(chunk()->frame()->denseCloud().get(), cloud);

    waitForEvents(1000);
    expandWorkspaceTree(*window_);
    saveShot(*window_, "realign_cancelled.png");
}

TEST_F(ProcessingKeepsProducts, IgnoreBuildsTheDenseCloudFromTheOtherPhotos) {
    // Index 1 here and camera(1) further down stand for the same photo.
    const std::filesystem::path photo = scene_->photoPaths[1];
    // Renamed and not deleted, so the file can be put back at the end while the camera's stored
    // path points at nothing.
    std::filesystem::rename(photo, photo.string() + ".away");
    const void* oldCloud = chunk()->frame()->denseCloud().get();
    // Empties the console so that the warning found later must come from this run.
    window_->consolePane()->clear();

    ScriptedDialogs dialogs;
    QStringList rows;
    QTimer ignorer;
    // Notes the listed rows, takes the shot and presses Ignore, which closes the dialog. There is
    // no guard against a second showing: it would append its rows again and fail the comparison
    // below.
    QObject::connect(&ignorer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != "MissingImagesDialog")
            return;
        if (auto* tree = dialog->findChild<QTreeWidget*>())
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                rows << tree->topLevelItem(i)->text(0) + " " + tree->topLevelItem(i)->text(1);
        saveShot(*dialog, "missing_photo_list.png");
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        // Inside the lambda a failed assertion leaves only this tick, not the test.
        ASSERT_TRUE(buttons);
        buttons->button(QDialogButtonBox::Ignore)->click();
    });
    ignorer.start(10);
    const processing_dialogs_test::ParameterDialogsAccepted user;
    Actions::instance().actBuildDenseCloud->trigger();
    ignorer.stop();
    EXPECT_EQ(rows, QStringList{QString::fromStdString(photo.string()) + " Missing"});
    // gtest evaluates the streamed text only on failure, so front() is not reached when the list
    // is empty.
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text.toStdString();

    // Built from the three other photos: a new cloud, and the camera is back in the chunk.
    const std::shared_ptr<DenseCloud> cloud = chunk()->frame()->denseCloud();
    ASSERT_TRUE(cloud);
    EXPECT_NE(cloud.get(), oldCloud);
    EXPECT_GT(cloud->points().size(), 0u);
    EXPECT_TRUE(chunk()->camera(1)->enabled());
    const std::string console = window_->consolePane()->text().toStdString();
    EXPECT_NE(console.find("Warning: skipping camera " + chunk()->camera(1)->label() + ": photo missing " +
                           photo.string()),
              std::string::npos)
        << console;

    waitForEvents(1000);
    expandWorkspaceTree(*window_);
    window_->consolePane()->raise();
    // The check's lines come first: the console scrolled back to them.
    for (QAbstractScrollArea* area : window_->consolePane()->findChildren<QAbstractScrollArea*>())
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->minimum());
    waitForEvents(300);
    saveShot(*window_, "ignore_missing_photo.png");
    std::filesystem::rename(photo.string() + ".away", photo);
}

}  // namespace processing_keeps_products_test

namespace processing_keeps_products_test {

// The preferences choose only the processors' OpenCL device (admitted as the OpenCL tests admit
// it) and keep every processor free; Build Dense Cloud then runs its depth maps on that device
// alone, since no processor thread is left beside it, and gives a new cloud.
TEST_F(ProcessingKeepsProducts, PreferencesChooseTheOpenCLDeviceTheDenseCloudIsBuiltOn) {
    // Drops the library name SetUp passed, so that devices can be looked up again before processor
    // devices are admitted.
    resetOpenCLForTests();
    admitCpuDevicesForTests(true);
    // A copy of process-wide options that accepting the preferences changes; it is written back
    // further down so that later tests do not inherit them.
    const OpenCLOptions before = openclOptions();
    const void* oldCloud = chunk()->frame()->denseCloud().get();

    ScriptedDialogs dialogs;
    QString chosen;
    int deviceCount = 0;
    bool shown = false;
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != "PreferencesDialog" || shown)
            return;
        shown = true;
        auto* tabs = dialog->findChild<QTabWidget*>("tabWidget");
        tabs->setCurrentIndex(1);
        auto* devices = dialog->findChild<QListWidget*>("listDevices");
        // Checks the last device and unchecks the others. With three devices only item 2 stays
        // checked.
        for (int i = 0; i < devices->count(); ++i)
            devices->item(i)->setCheckState(i + 1 == devices->count() ? Qt::Checked : Qt::Unchecked);
        deviceCount = devices->count();
        if (deviceCount > 0)
            chosen = devices->item(deviceCount - 1)->text();
        // Zero on the slider means no active processor, so the setting checked below must equal
        // the full processor count: 8 inactive on a machine with 8.
        dialog->findChild<QSlider*>("sliderCores")->setValue(0);
        waitForEvents(100);
        saveShot(*dialog, "preferences_opencl_device.png");
        dialog->accept();
    });
    chooser.start(10);
    Actions::instance().actToolsPreferences->trigger();
    chooser.stop();
    ASSERT_TRUE(shown);
    // An empty list leaves chosen empty. The admission is withdrawn first because GTEST_SKIP
    // returns from the test at once.
    if (chosen.isEmpty()) {
        admitCpuDevicesForTests(false);
        GTEST_SKIP() << "no OpenCL platform with a device";
    }
    EXPECT_EQ(settings_->value("main/opencl_cores_inactive").toInt(), omp_get_num_procs());

    const processing_dialogs_test::ParameterDialogsAccepted user;
    Actions::instance().actBuildDenseCloud->trigger();
    // Withdrawn only after the build, which needs the device to be admitted.
    admitCpuDevicesForTests(false);
    EXPECT_EQ(openclOptions().inactiveCores, omp_get_num_procs()) << chosen.toStdString();
    // One bit at the chosen device's index: with three devices that is 1u << 2, or 4. The
    // remainder keeps the shift below the width of the mask, so index 32 would wrap to bit 0.
    EXPECT_EQ(openclOptions().deviceMask, 1u << ((deviceCount - 1) % 32));
    // Restored ahead of the assertion on the cloud, which could end the test early.
    openclOptions() = before;
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text.toStdString();
    const std::shared_ptr<DenseCloud> cloud = chunk()->frame()->denseCloud();
    ASSERT_TRUE(cloud);
    EXPECT_NE(cloud.get(), oldCloud);
    EXPECT_GT(cloud->points().size(), 0u);
}

}  // namespace processing_keeps_products_test
