// The monstree photos added through the main action set's "Add Photos..." in a main window
// stand-in, on the user-interface seam without widgets, with the action states following the
// chunk as the scene relays its changes; and a picture of the window with its menus.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QListWidget>
#include <QMenu>
#include <QObject>
#include <QPixmap>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "gui/shell/actions.h"
#include "gui/shell/main_window_stand_in_test_util.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_add_photos.h"

namespace real_photo_actions_test {

// What the main window does for these actions, in the least form: "Add Photos..." asks for the
// files and runs the add photos task on the active chunk under the progress runner; every change
// the scene relays raises a pending flag and one zero-delay call sets the action states from the
// chunk.
class StandInController {
public:
    StandInController(Actions& actions, Scene& scene) : actions_(actions), scene_(scene) {
        QObject::connect(actions.actPhotosAdd, &QAction::triggered, &context_, [this] { onPhotosAdd(); });
        QObject::connect(&scene, &Scene::cameraModified, &context_, [this] { schedule(); });
        QObject::connect(&scene, &Scene::chunkModified, &context_, [this] { schedule(); });
        QObject::connect(&scene, &Scene::frameModified, &context_, [this] { schedule(); });
        update();
    }

    int updates = 0;

private:
    void onPhotosAdd() {
        UiServices& ui = scene_.services();
        const std::shared_ptr<Chunk> chunk = ui.activeChunk();
        if (!chunk)
            return;
        const QStringList files = ui.chooseOpenFiles(
            QCoreApplication::translate("MainWindow", "Add Photos"), QStringLiteral("photos"),
            QCoreApplication::translate("MainWindow", "All Images (*.jpg *.jpeg *.tif *.tiff *.png)"),
            nullptr);
        if (files.isEmpty())
            return;
        TaskAddPhotos task;
        for (const QString& file : files)
            task.filenames.push_back(file.toStdString());
        ui.runGuarded([&] {
            return ui.runWithProgress(
                [&](ProgressCallback* progress) { return task.applyToFrame(chunk->frameAt(0), progress); });
        });
    }
    void schedule() {
        if (pending_)
            return;
        pending_ = true;
        QTimer::singleShot(0, &context_, [this] { update(); });
    }
    void update() {
        pending_ = false;
        ++updates;
        const std::shared_ptr<Chunk> chunk = scene_.services().activeChunk();
        const std::vector<std::shared_ptr<CameraBase>> cameras =
            chunk ? chunk->cameras() : std::vector<std::shared_ptr<CameraBase>>();
        bool aligned = false;
        for (const auto& camera : cameras)
            aligned = aligned || camera->aligned();
        actions_.actAlignPhotos->setEnabled(!cameras.empty());
        actions_.actItemsRemove->setEnabled(!cameras.empty());
        actions_.actExportCameras->setEnabled(aligned);
        actions_.actBuildDenseCloud->setEnabled(aligned);
        actions_.actOptimizeCameras->setEnabled(aligned);
    }

    Actions& actions_;
    Scene& scene_;
    QObject context_;
    bool pending_ = false;
};

// Runs the event loop until the condition holds (the progress runner's worker and the scene's
// deliveries), at most a minute.
template <class Condition>
bool processUntil(Condition condition) {
    for (int i = 0; i < 60000 && !condition(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return condition();
}

TEST(RealPhotoActions, MonstreeAddedThroughAddPhotosWithTheActionStatesFollowingTheChunk) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings().setValue("recentFileList", QStringList({"/data/projects/monstree.lkz"}));
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    HeadlessUiServices ui(settings);
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    ui.setWorkspace(workspace);
    ui.setActiveChunk(chunk);
    Scene scene;
    scene.setServices(&ui);
    scene.setWorkspace(workspace);

    Actions& actions = Actions::instance();
    {
        shell_test::MainWindowStandIn window(actions);
        StandInController controller(actions, scene);
        EXPECT_FALSE(actions.actAlignPhotos->isEnabled());
        EXPECT_FALSE(actions.actBuildDenseCloud->isEnabled());
        EXPECT_TRUE(actions.recentFilesSeparator->isVisible());

        QStringList chosen;
        for (const std::string& file : files)
            chosen << QString::fromStdString(file);
        ui.fileAnswers.push_back(chosen);
        actions.actPhotosAdd->trigger();
        ASSERT_TRUE(processUntil([&] { return actions.actAlignPhotos->isEnabled(); }));
        QCoreApplication::processEvents();

        EXPECT_TRUE(ui.messages.empty());
        const std::vector<std::shared_ptr<CameraBase>> cameras = chunk->cameras();
        ASSERT_EQ(cameras.size(), kMonstreePhotoCount);
        std::set<std::string> labels;
        for (const auto& camera : cameras)
            labels.insert(camera->label());
        EXPECT_EQ(labels, std::set<std::string>(std::begin(kMonstreePhotos), std::end(kMonstreePhotos)));
        EXPECT_TRUE(actions.actItemsRemove->isEnabled());
        // Nothing is aligned yet.
        EXPECT_FALSE(actions.actBuildDenseCloud->isEnabled());
        EXPECT_FALSE(actions.actExportCameras->isEnabled());

        // A picture of the window as the user would see it with a photo view current, and of two
        // of its menus, in the build folder.
        actions.fillPhotoViewToolBar(window.toolbar);
        auto* photos = new QListWidget;
        for (const auto& camera : cameras)
            photos->addItem(new QListWidgetItem(actions.icon("photo_enabled.png"),
                                                QString::fromStdString(camera->label())));
        window.findChild<QDockWidget*>("Photos")->setWidget(photos);
        window.resize(1024, 640);
        window.show();
        QCoreApplication::processEvents();
        const QString folder = QDir::current().filePath("screenshots");
        QDir().mkpath(folder);
        const QPixmap shot = window.grab();
        EXPECT_TRUE(shot.save(folder + "/main_window.png"));
        for (QMenu* menu : {actions.menuFile, actions.menuView, actions.menuWorkflow, actions.menuPhoto}) {
            menu->adjustSize();
            const QPixmap picture = menu->grab();
            EXPECT_FALSE(picture.isNull());
            picture.save(folder + "/menu_" + menu->title().remove('&').toLower() + ".png");
        }
        // The toolbar follows the view: a model view's filling.
        actions.detachViewActions();
        actions.fillModelViewToolBar(window.toolbar);
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.toolbar->grab().save(folder + "/toolbar_model_view.png"));
        std::printf("pictures in %s\n", folder.toStdString().c_str());
        // Removing the cameras takes the states back.
        std::set<std::int32_t> keys;
        for (const auto& camera : cameras)
            keys.insert(camera->key());
        chunk->removeCameras(keys);
        EXPECT_TRUE(processUntil([&] { return !actions.actAlignPhotos->isEnabled(); }));
        EXPECT_FALSE(actions.actItemsRemove->isEnabled());
    }
}

}  // namespace real_photo_actions_test
