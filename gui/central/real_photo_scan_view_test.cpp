// The monstree folder added through the add folder entry, shown in the central area of a main
// window: the model view and three photos in two tab groups, the twelve thumbnails made by the
// photos pane's cache, and a screenshot of the window under the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSettings>
#include <QTabBar>
#include <QTemporaryDir>

#include "commands/add_photos.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "foundation/startup/test_paths.h"
#include "gui/central/scan_view.h"
#include "gui/central/tab_group.h"
#include "gui/panes/thumbnail_cache.h"
#include "gui/shell/actions.h"
#include "gui/shell/main_window_stand_in_test_util.h"
#include "gui/shell/scene.h"
#include "gui/views/model/model_view.h"
#include "gui/views/model/testing/display_test_application.h"
#include "gui/views/photo/photo_view.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace real_photo_scan_view_test {

// The distinct colours of every fourth pixel in both directions.
std::size_t colourCount(const QImage& shot) {
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4)
            colours.insert(shot.pixel(x, y));
    return colours.size();
}

TEST(RealPhotoScanView, MonstreePhotosInTwoTabGroupsWithTheirThumbnails) {
    if (monstreePhotoPaths().empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    model_view_testing::displayApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    HeadlessUiServices ui(settings);
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ui.setWorkspace(workspace);
    Scene scene;
    scene.setServices(&ui);
    scene.setWorkspace(workspace);

    ThumbnailCache cache(&scene);
    {
        shell_test::MainWindowStandIn window(Actions::instance());
        auto* area = new ScanView(scene, &window);
        area->setupModelView(0);
        window.setCentralWidget(area);
        window.resize(1400, 900);
        window.show();

        ui.fileAnswers.push_back({QString::fromStdString(monstreeFolder())});
        std::shared_ptr<Chunk> noChunk;
        ASSERT_TRUE(UIAddPhotos::addFolder(ui, noChunk));
        EXPECT_TRUE(ui.messages.empty());
        ASSERT_EQ(workspace->chunkCount(), 1u);
        const std::shared_ptr<Chunk> chunk = workspace->chunk(0);
        ASSERT_EQ(chunk->cameraCount(), 12u);
        const std::shared_ptr<Frame> frame = chunk->frameAt(0);

        // The thumbnails come from the cache's loader thread, through the GUI thread's queue.
        const auto arrived = [&] {
            int count = 0;
            for (const auto& camera : chunk->cameras())
                count += cache.thumbnail(camera->key(), frame->key()).isNull() ? 0 : 1;
            return count;
        };
        QElapsedTimer waited;
        waited.start();
        while (arrived() < 12 && waited.elapsed() < 120000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_EQ(arrived(), 12);
        for (const auto& camera : chunk->cameras()) {
            // 1600 x 1200 turned upright by orientation 6, fitted into 192 x 192.
            const QPixmap thumbnail = cache.thumbnail(camera->key(), frame->key());
            EXPECT_EQ(thumbnail.size(), QSize(144, 192)) << camera->label();
        }

        const auto cameras = chunk->cameras();
        area->openCamera(cameras[0]);
        area->openCameraNewTab(cameras[4]);
        area->openCameraNewTab(cameras[8]);
        TabGroup* first = area->group(0);
        ASSERT_EQ(first->count(), 4);
        const std::unique_ptr<QMenu> menu = first->contextMenu(2);
        ASSERT_TRUE(menu);
        menu->actions().back()->trigger();
        QApplication::processEvents();

        ASSERT_EQ(area->groupCount(), 2);
        TabGroup* second = area->group(1);
        ASSERT_EQ(first->count(), 3);
        ASSERT_EQ(second->count(), 1);
        EXPECT_EQ(first->widget(0), area->modelView());
        EXPECT_EQ(first->tabText(1), "IMG_1025.JPG");
        EXPECT_EQ(first->tabText(2), "IMG_1041.JPG");
        EXPECT_EQ(second->tabText(0), "IMG_1036.JPG");
        EXPECT_EQ(area->activeGroup(), second);
        for (const auto& camera : {cameras[0], cameras[4], cameras[8]}) {
            const PhotoView* view = area->findPhotoView(camera.get());
            ASSERT_TRUE(view) << camera->label();
            ASSERT_TRUE(view->photoImage()) << camera->label();
            EXPECT_EQ(view->photoImage()->width, 1600u);
            EXPECT_EQ(view->photoImage()->height, 1200u);
            EXPECT_EQ(view->orientation(), 6);
        }
        // The first group shows a photo too: its selected tab is drawn greyed, the second's normal.
        first->setCurrentIndex(1);
        EXPECT_EQ(area->activeGroup(), second);
        QApplication::processEvents();

        const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const std::string path = std::string(LUMAK_SCREENSHOT_DIR) + "/real_photo_scan_view.png";
        ASSERT_TRUE(shot.save(QString::fromStdString(path)));
        const QImage saved(QString::fromStdString(path));
        EXPECT_EQ(saved.size(), window.size());
        EXPECT_GT(colourCount(saved), 1000u);
        // The inactive group's selected tab has grey text, the active group's dark text.
        const auto darkestTabText = [&](const TabGroup* tabs) {
            const QRect tab = tabs->tabBar()->tabRect(tabs->currentIndex());
            const QRect text(tabs->tabBar()->mapTo(&window, tab.topLeft()),
                             QSize(tab.width() * 6 / 10, tab.height()));
            int darkest = 255;
            for (int y = text.top(); y <= text.bottom(); ++y)
                for (int x = text.left(); x <= text.right(); ++x)
                    darkest = std::min(darkest, qGray(saved.pixel(x, y)));
            return darkest;
        };
        EXPECT_GT(darkestTabText(first), darkestTabText(second) + 40);
        // Each group's current photo fills its part of the window with the trunk's texture.
        for (const TabGroup* tabs : {first, second}) {
            const QWidget* view = tabs->currentWidget();
            const QRect shown(view->mapTo(&window, QPoint(0, 0)), view->size());
            EXPECT_GT(colourCount(saved.copy(shown)), 500u)
                << tabs->tabText(tabs->currentIndex()).toStdString();
        }
    }
}

}  // namespace real_photo_scan_view_test
