// The monstree photos, copied to the test's folder, added through "Add Photos..." and taken to a
// textured model through the processing launchers of the main window on a virtual display, each
// command opening at its remembered values (cheap ones stored first); then one photo moved away,
// and the next launch stops at the missing-images dialog without touching the chunk.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/scene.h"
#include "gui/views/model/testing/display_test_application.h"
#include "gui/window/main_window.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_launchers_test {

class RealPhotoLaunchers : public TempFolderTest {};

TEST_F(RealPhotoLaunchers, MonstreeThroughTheLaunchersThenAMovedPhotoStopsTheNextOne) {
    std::vector<std::string> sources = monstreePhotoPaths();
    if (sources.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    // Six photos still overlap all round; the shared data stays read-only.
    sources.resize(6);
    QStringList photos;
    for (const std::string& source : sources) {
        const std::string copy = path(std::filesystem::path(source).filename().string());
        std::filesystem::copy_file(source, copy);
        photos << QString::fromStdString(copy);
    }

    model_view_testing::displayApplication();
    QSettings settings(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
    settings.setValue("main/check_updates", 0);
    // The remembered values the dialogs open with: quarter-size matching, the coarsest depth maps,
    // the smallest mesh and texture.
    settings.setValue("main/match_downscale", 4);
    settings.setValue("main/depth_downscale", 16);
    settings.setValue("main/mesh_face_count_mode", 0);
    settings.setValue("main/texture_size", 1024);
    Scene scene;
    scene.setWorkspace(Workspace::create());
    MainWindow window(scene, settings);
    window.show();
    QApplication::processEvents();

    Actions& a = Actions::instance();
    ScriptedDialogs dialogs;
    a.actChunkAdd->trigger();
    const std::shared_ptr<Chunk> chunk = scene.activeChunk();
    ASSERT_TRUE(chunk);
    dialogs.fileAnswers = {photos};
    a.actPhotosAdd->trigger();
    ASSERT_EQ(chunk->cameraCount(), 6u);

    const processing_dialogs_test::ParameterDialogsAccepted user;
    for (QAction* action : {a.actAlignPhotos, a.actBuildDenseCloud, a.actBuildModel, a.actBuildAtlas}) {
        SCOPED_TRACE(action->text().toStdString());
        // The window enables each step in its deferred update after the document changed, as a
        // user would find it.
        for (int pass = 0; pass < 50 && !action->isEnabled(); ++pass) {
            QApplication::processEvents();
            QThread::msleep(10);
        }
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text.toStdString();
    }
    EXPECT_GE(chunk->alignedCameraCount(), 5u);
    const std::shared_ptr<Frame> frame = chunk->frameAt(0);
    ASSERT_TRUE(frame->denseCloud());
    const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    ASSERT_TRUE(frame->model());
    EXPECT_GE(frame->model()->textureCount(), 1u);

    // One photo moved away: the next dense cloud stops at the list, cancelled there.
    const QString moved = photos[2];
    std::filesystem::rename(moved.toStdString(), moved.toStdString() + ".away");
    std::vector<std::pair<QString, QString>> rows;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != "MissingImagesDialog")
            return;
        EXPECT_EQ(dialog->parentWidget(), &window);
        if (auto* tree = dialog->findChild<QTreeWidget*>())
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                rows.emplace_back(tree->topLevelItem(i)->text(0), tree->topLevelItem(i)->text(1));
        dialog->reject();
    });
    closer.start(20);
    a.actBuildDenseCloud->trigger();
    closer.stop();
    EXPECT_EQ(rows, (std::vector<std::pair<QString, QString>>{{moved, "Missing"}}));
    EXPECT_EQ(frame->denseCloud(), cloud);
    EXPECT_TRUE(dialogs.boxes.empty());

    // Saved and opened again, the project stays unmodified while the window sits idle (thumbnails,
    // the model's textures and the dense cloud load meanwhile).
    std::filesystem::rename(moved.toStdString() + ".away", moved.toStdString());
    dialogs.fileAnswers = {{QString::fromStdString(path("monstree"))}};
    ASSERT_TRUE(window.onFileSaveAs());
    ASSERT_TRUE(std::filesystem::exists(path("monstree.lkz")));
    ASSERT_TRUE(window.openProject(QString::fromStdString(path("monstree.lkz"))));
    // The reference pane in front: its tables fill in (errors, estimates) as the user looks.
    window.referenceDock()->raise();
    for (const auto start = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - start < std::chrono::seconds(5);) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
    EXPECT_EQ(scene.workspace()->chunk(0)->cameraCount(), 6u);
    EXPECT_FALSE(window.isWindowModified());
    EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace real_photo_launchers_test
