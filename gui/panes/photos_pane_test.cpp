#include "gui/panes/photos_pane.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QListView>
#include <QMimeData>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/panes/item_model_photos.h"
#include "gui/panes/photos_test_util.h"
#include "gui/panes/selection_model_photos.h"
#include "gui/shell/actions.h"

namespace photos_pane_test {

using photos_test::PhotosDocument;
using photos_test::settle;

// Drags the files over the view's viewport and drops them there.
bool dropFiles(QAbstractItemView& view, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    const QPoint at(view.viewport()->width() / 2, view.viewport()->height() - 5);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &drop);
    return drop.isAccepted();
}

class PhotosPaneTest : public testing::Test {
protected:
    void SetUp() override {
        doc.addLabels({"IMG_10", "IMG_9", "img_2"});
        pane.resize(520, 420);
        pane.show();
        doc.show(scene);
    }

    PhotosDocument doc;
    Scene scene;
    PhotosPane pane{&scene, nullptr, Qt::WindowFlags(), false};
};

TEST_F(PhotosPaneTest, ViewModesCycleFromMedium) {
    EXPECT_EQ(PhotosPane::instance(), &pane);
    struct Step {
        int mode;
        int iconSide;
        const char* icon;
    };
    const Step start{PhotosPane::ViewMedium, 96, "tiles_medium.png"};
    const Step cycle[] = {
        {PhotosPane::ViewSmall, 48, "tiles_small.png"},
        {PhotosPane::ViewDetails, 48, "details.png"},  // the list keeps its size while hidden
        {PhotosPane::ViewLarge, 192, "tiles_large.png"},
        start,
    };
    const auto check = [&](const Step& s) {
        SCOPED_TRACE(s.mode);
        EXPECT_EQ(pane.viewMode(), s.mode);
        const bool list = s.mode != PhotosPane::ViewDetails;
        EXPECT_EQ(pane.listView()->isVisible(), list);
        EXPECT_EQ(pane.detailsView()->isVisible(), !list);
        EXPECT_EQ(pane.model()->showThumbnails(), list);
        EXPECT_EQ(pane.listView()->iconSize(), QSize(s.iconSide, s.iconSide));
        EXPECT_EQ(pane.changeAction()->icon().cacheKey(), Actions::instance().icon(s.icon).cacheKey());
    };
    check(start);
    for (const Step& s : cycle) {
        pane.viewButton()->click();
        check(s);
    }
    // Choosing the mode already shown sends nothing to the model.
    int signals = 0;
    QObject::connect(pane.model(), &QAbstractItemModel::layoutChanged, [&] { ++signals; });
    QObject::connect(pane.model(), &QAbstractItemModel::dataChanged, [&] { ++signals; });
    pane.mediumAction()->trigger();
    EXPECT_EQ(signals, 0);
    // Show Masks follows the model's flag across modes.
    pane.showMasksAction()->trigger();
    EXPECT_TRUE(pane.model()->showMasks());
    pane.detailsAction()->trigger();
    pane.largeAction()->trigger();
    EXPECT_TRUE(pane.showMasksAction()->isChecked());
    // The details table is sorted by label from the start.
    EXPECT_EQ(pane.model()->index(0, 0).data().toString(), "IMG_9");
}

TEST_F(PhotosPaneTest, SelectionAndFilterDriveTheToolbar) {
    const CameraActions& camera = pane.cameraActions();
    const std::vector<QAction*> bound = {camera.cameraEnable, camera.cameraDisable, camera.cameraRemove,
                                         camera.cameraRotateRight, camera.cameraRotateLeft};
    for (QAction* a : bound)
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    pane.selectionModel()->select(pane.model()->index(1, 0), QItemSelectionModel::Select);
    for (QAction* a : bound)
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    EXPECT_FALSE(pane.filterActions().filterReset->isEnabled());
    // The selected camera leaves the chunk: nothing is selected any more.
    const std::int32_t selected = pane.model()->cameraKeyAt(1);
    doc.chunk->removeCameras({selected});
    doc.chunk->emitModified(Chunk::CamerasChanged);
    settle();
    EXPECT_TRUE(pane.selectionModel()->selectedCameraKeys().empty());
    for (QAction* a : bound)
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    doc.addLabels({"IMG_10"});
    doc.chunk->emitModified(Chunk::CamerasChanged);
    settle();

    pane.model()->setCameraFilter({1, 3});
    pane.selectionModel()->updateSelection();
    pane.showMasksAction()->trigger();
    EXPECT_TRUE(pane.filterActions().filterReset->isEnabled());
    EXPECT_EQ(pane.model()->rowCount(), 2);

    // Another active chunk: the filters go and Reset Filter is disabled.
    const auto other = doc.workspace->addChunkWithKey(1);
    other->addFrameWithKey(0);
    other->addCamera()->setLabel("x");
    doc.workspace->setActiveChunk(other);
    doc.workspace->emitModified(Workspace::ActiveChunkChanged);
    settle();
    EXPECT_FALSE(pane.model()->isCameraFilterActive());
    EXPECT_FALSE(pane.model()->isMarkerFilterActive());
    EXPECT_FALSE(pane.filterActions().filterReset->isEnabled());
    EXPECT_EQ(pane.model()->rowCount(), 1);
    EXPECT_EQ(pane.model()->index(0, 0).data().toString(), "x");
}

TEST_F(PhotosPaneTest, FilesDroppedOnEitherViewAreAddedInOneCall) {
    std::vector<std::vector<std::string>> calls;
    pane.model()->setAddFiles([&](std::shared_ptr<Chunk>&, const std::vector<std::string>& paths) {
        calls.push_back(paths);
        return true;
    });
    EXPECT_TRUE(dropFiles(*pane.listView(), {"/a/1.jpg", "/a/2.jpg", "/b/3.jpg"}));
    pane.detailsAction()->trigger();
    settle();
    EXPECT_TRUE(dropFiles(*pane.detailsView(), {"/c/4.tif"}));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"/a/1.jpg", "/a/2.jpg", "/b/3.jpg"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"/c/4.tif"}));
    // Nothing is dragged out of the pane.
    EXPECT_FALSE(pane.listView()->dragEnabled());
    EXPECT_FALSE(pane.detailsView()->dragEnabled());
}

// No two items of the list overlap.
bool itemsApart(const QListView& list, int rows) {
    for (int a = 0; a < rows; ++a)
        for (int b = a + 1; b < rows; ++b)
            if (list.visualRect(list.model()->index(a, 0))
                    .intersects(list.visualRect(list.model()->index(b, 0))))
                return false;
    return true;
}

TEST_F(PhotosPaneTest, ArrivingThumbnailsKeepTheListLaidOut) {
    pane.resize(260, 420);  // two items a line
    settle();
    ASSERT_TRUE(itemsApart(*pane.listView(), 3));
    QImage portrait(72, 96, QImage::Format_RGB32);
    portrait.fill(qRgb(30, 120, 60));
    ThumbnailCache& cache = pane.model()->thumbnails();
    for (std::int32_t key = 0; key < 3; ++key)
        cache.addResult({{key, doc.frame->key()}, portrait, portrait});
    cache.updateIcon();
    settle();
    ASSERT_FALSE(cache.thumbnail(0, doc.frame->key()).isNull());
    EXPECT_TRUE(itemsApart(*pane.listView(), 3));
    EXPECT_GE(pane.listView()->visualRect(pane.model()->index(0, 0)).height(), 96);
}

TEST_F(PhotosPaneTest, ScreenshotOfTheDetailsTable) {
    doc.frame->camera(1)->photo()->meta()->setValue("Exif/ExposureTime", "0.004");
    doc.frame->camera(1)->photo()->meta()->setValue("Exif/Make", "Velmoro");
    doc.chunk->camera(2)->setEnabled(false);
    doc.chunk->emitModified(Chunk::CamerasChanged);
    pane.detailsAction()->trigger();
    settle();
    const QImage shot = pane.grab().toImage();
    ASSERT_EQ(shot.size(), pane.size());
    const QString path = QDir(QStringLiteral(LUMAK_SCREENSHOT_DIR)).filePath("photos_pane_details.png");
    EXPECT_TRUE(shot.save(path));
    pane.smallAction()->trigger();
    settle();
    EXPECT_TRUE(pane.grab().toImage().save(
        QDir(QStringLiteral(LUMAK_SCREENSHOT_DIR)).filePath("photos_pane_small.png")));
}

}  // namespace photos_pane_test
