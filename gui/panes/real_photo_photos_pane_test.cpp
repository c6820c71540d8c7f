// The monstree photos dropped on the photos pane, on the offscreen platform: added through the
// add-photos operation on the headless services, listed in natural order with their thumbnails,
// and shown in a screenshot saved under the build folder.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QListView>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "foundation/startup/test_paths.h"
#include "gui/panes/item_model_photos.h"
#include "gui/panes/photos_pane.h"
#include "gui/panes/photos_test_util.h"
#include "gui/shell/scene.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_photos_pane_test {

// The drop is delivered as synthetic Qt events, so a return from sendEvent means the handler has
// run. Rows and thumbnails arrive later and are waited for.
TEST(RealPhotoPhotosPane, MonstreePhotosDroppedOnThePaneAreListedSortedWithThumbnails) {
    std::vector<std::string> paths = monstreePhotoPaths();
    if (paths.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    HeadlessUiServices ui(settings);
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ui.setWorkspace(workspace);
    Scene scene;
    // The scene receives the address of ui, which is why ui is declared first: locals are
    // destroyed in reverse order, so it outlives the scene.
    scene.setServices(&ui);
    // Services and scene get the same workspace, so the photos the drop adds are those the pane
    // lists.
    scene.setWorkspace(workspace);
    {
        PhotosPane pane(&scene);
        pane.resize(900, 640);
        pane.show();
        photos_test::settle();

        // Dropped in reverse order, as a file manager may hand them over.
        std::reverse(paths.begin(), paths.end());
        // The three events below only point at this object and don't own it, so it has to stay
        // alive until the drop has been handled.
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& path : paths)
            urls << QUrl::fromLocalFile(QString::fromStdString(path));
        data.setUrls(urls);
        QListView& list = *pane.listView();
        // Qt delivers drags over an item view to its viewport, so the position is in viewport
        // coordinates and the events are sent there, not to the list itself.
        const QPoint at(list.viewport()->width() / 2, list.viewport()->height() / 2);
        // Enter, move and drop follow the order of a real drag, in which a widget has to accept
        // the enter before it is offered the rest.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_TRUE(ui.messages.empty());
        ASSERT_EQ(workspace->chunkCount(), 1u);

        ItemModelPhotos& model = *pane.model();
        // Fatal on failure, because front() and back() on an empty label list below would be
        // undefined.
        ASSERT_TRUE(photos_test::waitFor([&] { return model.rowCount() == 12; }));
        std::vector<std::string> labels;
        for (int row = 0; row < model.rowCount(); ++row)
            labels.push_back(model.index(row, 0).data().toString().toStdString());
        // These labels share a prefix and a four-digit number, so plain string order equals
        // natural order and std::is_sorted can check it. The range 1025 to 1046 spans 22 numbers
        // for 12 photos, so gaps are expected.
        EXPECT_EQ(labels.front(), "IMG_1025.JPG");
        EXPECT_EQ(labels.back(), "IMG_1046.JPG");
        EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
        // is_sorted accepts equal neighbours; the set is what rules out a photo listed twice.
        EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), 12u);
        // The photos' own metadata reaches the details columns.
        EXPECT_FALSE(model.index(0, 5).data().toString().isEmpty());
        EXPECT_FALSE(model.index(0, 10).data().toString().isEmpty());

        const std::int32_t frameKey = model.frame()->key();
        // A null pixmap counts as not loaded yet, and one such row is enough to keep the wait
        // going.
        const auto allLoaded = [&] {
            for (int row = 0; row < model.rowCount(); ++row)
                if (model.thumbnails().thumbnail(model.cameraKeyAt(row), frameKey).isNull())
                    return false;
            return true;
        };
        // Not fatal: if a thumbnail stays missing the test fails, but the screenshot is still
        // written to show which.
        EXPECT_TRUE(photos_test::waitFor(allLoaded, 120000));
        photos_test::settle();

        // The list is laid out again around the thumbnails: no two items overlap.
        for (int a = 0; a < model.rowCount(); ++a)
            for (int b = a + 1; b < model.rowCount(); ++b)
                EXPECT_FALSE(
                    list.visualRect(model.index(a, 0)).intersects(list.visualRect(model.index(b, 0))))
                    << labels[static_cast<std::size_t>(a)] << " " << labels[static_cast<std::size_t>(b)];

        const QImage shot = pane.grab().toImage();
        // A grab is measured in device pixels, so this equality holds at a device pixel ratio of
        // 1.
        ASSERT_EQ(shot.size(), pane.size());
        // Not blank: the photos bring many colours.
        std::set<QRgb> colours;
        // Every third pixel both ways is enough for a colour count: at 900 by 640 that is 300 x
        // 214 = 64,200 samples.
        for (int y = 0; y < shot.height(); y += 3)
            for (int x = 0; x < shot.width(); x += 3)
                colours.insert(shot.pixel(x, y));
        EXPECT_GT(colours.size(), 500u);
        // QImage::save creates no folders and returns false if the target folder does not exist.
        EXPECT_TRUE(shot.save(QDir(QString(LUMAK_SCREENSHOT_DIR)).filePath("real_photo_photos_pane.png")));
    }
}

}  // namespace real_photo_photos_pane_test
