// The main window opened on a virtual display, the monstree photos added and aligned on a worker
// thread under the window's progress dialog, shown in the photos pane and the model view, and a
// screenshot of the window under the build folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <memory>
#include <set>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/panes/photos_pane.h"
#include "gui/shell/progress_workers.h"
#include "gui/shell/scene.h"
#include "gui/views/model/testing/display_test_application.h"
#include "gui/window/main_window.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

#ifndef LUMAK_SCREENSHOT_DIR
// Used when the build names no folder: the screenshot then lands in the directory the test is run
// from.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace real_photo_main_window_test {

// Samples every fourth pixel in both directions, so a 1400 by 900 shot costs 350 * 225 = 78,750
// lookups. The result is a lower bound on the real number of colours; a window painted in one flat
// colour gives 1, and an image that failed to load gives 0.
std::size_t distinctColours(const QImage& shot) {
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4)
            colours.insert(shot.pixel(x, y));
    return colours.size();
}

TEST(RealPhotoMainWindow, MonstreeAlignedUnderTheProgressDialogAndShown) {
    if (monstreePhotoPaths().empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    model_view_testing::displayApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    settings.setValue("main/check_updates", 0);
    Scene scene;
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    scene.setWorkspace(workspace);

    MainWindow window(scene, settings);
    window.resize(1400, 900);
    window.show();
    QApplication::processEvents();

    // The chain runs on the runner's worker thread, paused once at its first report and resumed.
    std::shared_ptr<Chunk> chunk;
    // The worker thread polls pauseAsked while the timer sets it on the GUI thread, hence the
    // atomic. The two plain bools below are touched on the GUI thread alone.
    std::atomic<int> dialogsSeen{0};
    std::atomic<bool> pauseAsked{false};
    bool sawPause = false, resumedOnce = false;
    QTimer watch;
    // Fires inside the modal dialog's own event loop, as the test body is blocked in
    // runWithProgress by then. One tick asks for the pause; a later one, once the worker really
    // waits, reads the button text and calls requestPause again, which resumes the work.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<ProgressDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        ++dialogsSeen;
        if (!pauseAsked.load() && dialog->pauseEnabled()) {
            dialog->requestPause();
            pauseAsked = true;
        } else if (pauseAsked.load() && !resumedOnce && dialog->workerWaiting()) {
            sawPause = dialog->pauseText() == "Resume";
            dialog->requestPause();
            resumedOnce = true;
        }
    });
    watch.start(50);
    const bool ran = window.services().runGuarded([&] {
        return window.services().runWithProgress([&](ProgressCallback* progress) {
            progress->status("Aligning photos");
            // Bounded, so a missing dialog fails below rather than hanging.
            for (int wait = 0; wait < 500 && !pauseAsked.load(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Waits here until the dialog resumes.
            progress->progress(1);
            // Fills the outer chunk from the worker. The workspace gets it only after the run has
            // ended, so the window does not draw a chunk that is still being built.
            export_real_photo::buildMonstreeChunk(monstreePhotoPaths(),
                                                  export_real_photo::MonstreeStage::Aligned, chunk);
            progress->progress(100);
            return chunk != nullptr;
        });
    });
    watch.stop();
    EXPECT_TRUE(sawPause);
    EXPECT_TRUE(resumedOnce);
    ASSERT_TRUE(ran);
    EXPECT_GT(dialogsSeen.load(), 0);
    ASSERT_TRUE(chunk);
    ASSERT_EQ(chunk->cameraCount(), 12u);
    int aligned = 0;
    for (const auto& camera : chunk->cameras())
        aligned += camera->aligned() ? 1 : 0;
    EXPECT_GE(aligned, 10);

    // Back on the GUI thread: the chunk has to belong to the workspace before it is made active,
    // and the announcement comes last so that the panes see both changes.
    ASSERT_TRUE(workspace->addChunk(chunk));
    workspace->setActiveChunk(chunk);
    scene.announceWorkspace();
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 3000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);

    // RGB32 drops the alpha channel, so equal colours compare equal. The checks read the file back
    // from disk, which also proves that it was written whole.
    const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const std::string path = std::string(LUMAK_SCREENSHOT_DIR) + "/real_photo_main_window.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(path)));
    const QImage saved(QString::fromStdString(path));
    EXPECT_EQ(saved.size(), window.size());
    EXPECT_GT(distinctColours(saved), 64u);
}

}  // namespace real_photo_main_window_test
