// A project's life through the main window on a virtual display: the monstree photos added and
// aligned under the window's progress dialog, saved as an archive through Save As, the window
// closed and a new one opening the project again from the recent list; a screenshot of it under
// the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/progress_workers.h"
#include "gui/shell/scene.h"
#include "gui/views/model/testing/display_test_application.h"
#include "gui/window/main_window.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace real_photo_project_life_cycle_test {

std::size_t alignedCameras(const Chunk& chunk) {
    std::size_t aligned = 0;
    for (const auto& camera : chunk.cameras())
        aligned += camera->aligned() ? 1 : 0;
    return aligned;
}

void settleFor(int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Events handled until the window has caught up (true), or for a minute at most: on a loaded
// machine its deferred updates come late, and a test that looked after a fixed delay failed.
template <typename Ready>
bool waitUntil(Ready ready) {
    QElapsedTimer waited;
    waited.start();
    while (!ready()) {
        if (waited.elapsed() > 60000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

TEST(RealPhotoProjectLifeCycle, MonstreeSavedClosedAndReopenedFromTheRecentList) {
    if (monstreePhotoPaths().empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    model_view_testing::displayApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    settings.setValue("main/check_updates", 0);
    const QString projectPath = dir.filePath("monstree.lkz");

    std::size_t alignedBefore = 0;
    {
        Scene scene;
        scene.setWorkspace(Workspace::create());
        MainWindow window(scene, settings);
        window.resize(1400, 900);
        window.show();
        QApplication::processEvents();

        std::shared_ptr<Chunk> chunk;
        ASSERT_TRUE(window.services().runGuarded([&] {
            return window.services().runWithProgress([&](ProgressCallback* progress) {
                progress->status("Aligning photos");
                export_real_photo::buildMonstreeChunk(monstreePhotoPaths(),
                                                      export_real_photo::MonstreeStage::Aligned, chunk);
                return chunk != nullptr;
            });
        }));
        ASSERT_TRUE(chunk);
        ASSERT_EQ(chunk->cameraCount(), 12u);
        alignedBefore = alignedCameras(*chunk);
        EXPECT_GE(alignedBefore, 10u);
        ASSERT_TRUE(scene.workspace()->addChunk(chunk));
        EXPECT_TRUE(waitUntil([&] { return window.isWindowModified(); }));
        EXPECT_TRUE(window.isModified());
        EXPECT_TRUE(window.isWindowModified());
        EXPECT_TRUE(Actions::instance().actBuildDenseCloud->isEnabled());

        // Save (never saved: Save As) as an archive; the title follows and the flag clears.
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back({projectPath});
        ASSERT_TRUE(window.onFileSave());
        settleFor(100);
        EXPECT_TRUE(std::filesystem::exists(projectPath.toStdString()));
        EXPECT_EQ(window.windowTitle(), QString::fromUtf8("monstree.lkz[*] \u2014 Velmoro Lumakorde"));
        EXPECT_FALSE(window.isModified());
        EXPECT_FALSE(window.isWindowModified());
        // Not modified: closing asks nothing.
        EXPECT_TRUE(window.close());
        EXPECT_TRUE(dialogs.boxes.empty());
    }

    Scene scene;
    scene.setWorkspace(Workspace::create());
    MainWindow window(scene, settings);
    window.resize(1400, 900);
    window.show();
    QApplication::processEvents();
    // A failed load would show its message here instead of waiting on a modal box.
    ScriptedDialogs dialogs;
    QAction* recent = Actions::instance().recentFileActions[0];
    ASSERT_TRUE(recent->isVisible());
    EXPECT_EQ(QDir::fromNativeSeparators(recent->data().toString()), projectPath);
    recent->trigger();
    EXPECT_TRUE(waitUntil([&] {
        return scene.workspace()->chunkCount() == 1 &&
               window.windowTitle() == QString::fromUtf8("monstree.lkz[*] \u2014 Velmoro Lumakorde");
    }));
    settleFor(500);
    EXPECT_TRUE(dialogs.boxes.empty());

    const std::shared_ptr<Workspace> reopened = scene.workspace();
    ASSERT_EQ(reopened->chunkCount(), 1u);
    const std::shared_ptr<Chunk> chunk = reopened->chunks().front();
    EXPECT_EQ(chunk->cameraCount(), 12u);
    EXPECT_EQ(alignedCameras(*chunk), alignedBefore);
    EXPECT_TRUE(chunk->hasPointCloud());
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("monstree.lkz[*] \u2014 Velmoro Lumakorde"));
    EXPECT_FALSE(window.isModified());
    EXPECT_TRUE(Actions::instance().actBuildDenseCloud->isEnabled());
    EXPECT_FALSE(Actions::instance().actExportDemFile->isEnabled());

    const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const std::string path = std::string(LUMAK_SCREENSHOT_DIR) + "/real_photo_project_life_cycle.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(path)));
    const QImage saved(QString::fromStdString(path));
    EXPECT_EQ(saved.size(), window.size());
    std::set<QRgb> colours;
    for (int y = 0; y < saved.height(); y += 4)
        for (int x = 0; x < saved.width(); x += 4)
            colours.insert(saved.pixel(x, y));
    EXPECT_GT(colours.size(), 64u);
}

}  // namespace real_photo_project_life_cycle_test
