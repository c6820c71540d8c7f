/*
 * Drives a shown PhotosPane through its actions, views and menu hooks, then checks the rows, the
 * selection and the document behind it. The usual path is to change the document, call
 * emitModified, call settle, and then read the pane; assertions on the pane made before settle may
 * see the old state. The derived fixture adds camera poses for the filter tests, whose expected
 * pixels follow from those poses. The hooks from neighbours() and the Actions singleton outlive a
 * test, so tests that replace them put the earlier values back. The last test needs no pane: it
 * compares the mesh ray caster with a plain loop over the faces.
 */
#include "gui/panes/photos_pane.h"
#include "foundation/startup/test_paths.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "commands/headless_ui_services.h"
#include "document/products/mesh_model.h"
#include "document/records/marker.h"
#include "document/tie_points/point_cloud.h"
#include "gui/panes/item_model_photos.h"
#include "gui/panes/photos_test_util.h"
#include "gui/panes/selection_model_photos.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "numerics/matrix.h"

namespace photos_pane_test {

using photos_test::PhotosDocument;
using photos_test::settle;

// Drags the files over the view's viewport and drops them there.
bool dropFiles(QAbstractItemView& view, const QStringList& paths) {
    // The three drag events hold a pointer to this object rather than a copy, so it has to outlive
    // them all; as a local declared first it does.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    // Five pixels above the bottom edge keeps the point inside the viewport, and the same point
    // serves all three events.
    const QPoint at(view.viewport()->width() / 2, view.viewport()->height() - 5);
    // Enter, move and drop are sent in the order a real drag delivers them, since a view decides
    // on the earlier events whether it takes the drop. sendEvent handles each before it returns,
    // so events on the stack are fine.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &drop);
    // The result is the flag left on the drop event alone; a refused enter or move shows up here
    // only through its effect on the drop.
    return drop.isAccepted();
}

// Fixture with three cameras, keys 0, 1 and 2, in a pane that is really on show. Member order
// matters: the pane is built with the address of scene, so scene is declared before it and
// destroyed after it.
class PhotosPaneTest : public testing::Test {
protected:
    // The pane is sized and shown because the tests ask for isVisible, item rectangles and
    // screenshots, which depend on a visible, laid out widget. The cameras are added before the
    // document is attached to the scene.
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

// Each click on the view button moves one mode on: medium, small, details, large and back to
// medium.
TEST_F(PhotosPaneTest, ViewModesCycleFromMedium) {
    EXPECT_EQ(PhotosPane::instance(), &pane);
    // What the pane must look like in one mode: the mode value, the side of the list's square
    // icons in pixels, and the icon on the change action.
    struct Step {
        int mode;
        int iconSide;
        const char* icon;
    };
    const Step start{PhotosPane::ViewMedium, 96, "tiles_medium.png"};
    // The modes in the order the clicks reach them. Repeating start at the end proves that the
    // cycle closes.
    const Step cycle[] = {
        {PhotosPane::ViewSmall, 48, "tiles_small.png"},
        {PhotosPane::ViewDetails, 48, "details.png"},  // the list keeps its size while hidden
        {PhotosPane::ViewLarge, 192, "tiles_large.png"},
        start,
    };
    // Exactly one of the two views may be visible. Thumbnails are tied to the list, so the model
    // must report them off while the details table is up.
    const auto check = [&](const Step& s) {
        SCOPED_TRACE(s.mode);
        EXPECT_EQ(pane.viewMode(), s.mode);
        const bool list = s.mode != PhotosPane::ViewDetails;
        EXPECT_EQ(pane.listView()->isVisible(), list);
        EXPECT_EQ(pane.detailsView()->isVisible(), !list);
        EXPECT_EQ(pane.model()->showThumbnails(), list);
        EXPECT_EQ(pane.listView()->iconSize(), QSize(s.iconSide, s.iconSide));
        // Copies of one QIcon share a cacheKey, while an icon loaded separately gets its own. The
        // comparison therefore needs the action to carry the very icon that Actions hands out.
        EXPECT_EQ(pane.changeAction()->icon().cacheKey(), Actions::instance().icon(s.icon).cacheKey());
    };
    check(start);
    for (const Step& s : cycle) {
        pane.viewButton()->click();
        check(s);
    }
    // Choosing the mode already shown sends nothing to the model.
    int signals = 0;
    // Connected after the cycle, so the changes of mode made above are not counted. The cycle
    // ended on medium, which makes the trigger below a repeat of the current mode.
    QObject::connect(pane.model(), &QAbstractItemModel::layoutChanged, [&] { ++signals; });
    QObject::connect(pane.model(), &QAbstractItemModel::dataChanged, [&] { ++signals; });
    pane.mediumAction()->trigger();
    EXPECT_EQ(signals, 0);
    // Show Masks follows the model's flag across modes.
    pane.showMasksAction()->trigger();
    // The flag is set in medium mode; the two mode changes that follow must leave the action
    // checked.
    EXPECT_TRUE(pane.model()->showMasks());
    pane.detailsAction()->trigger();
    pane.largeAction()->trigger();
    EXPECT_TRUE(pane.showMasksAction()->isChecked());
    // The details table is sorted by label from the start.
    EXPECT_EQ(pane.model()->index(0, 0).data().toString(), "IMG_9");
}

// Follows the toolbar through a selection, the loss of the selected camera, a filter and a change
// of active chunk.
TEST_F(PhotosPaneTest, SelectionAndFilterDriveTheToolbar) {
    const CameraActions& camera = pane.cameraActions();
    // The actions that need at least one selected camera. They are switched as a group, off with
    // no selection and on with one row selected.
    const std::vector<QAction*> bound = {camera.cameraEnable, camera.cameraDisable, camera.cameraRemove,
                                         camera.cameraRotateRight, camera.cameraRotateLeft};
    for (QAction* a : bound)
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    pane.selectionModel()->select(pane.model()->index(1, 0), QItemSelectionModel::Select);
    for (QAction* a : bound)
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    // A selection is not a filter, so there is still nothing to reset.
    EXPECT_FALSE(pane.filterActions().filterReset->isEnabled());
    // The selected camera leaves the chunk: nothing is selected any more.
    const std::int32_t selected = pane.model()->cameraKeyAt(1);
    // The key was read before the removal, because afterwards row 1 stands for another camera.
    // Removing changes the document; the notification and settle then bring the pane's selection
    // into line.
    doc.chunk->removeCameras({selected});
    doc.chunk->emitModified(Chunk::CamerasChanged);
    settle();
    EXPECT_TRUE(pane.selectionModel()->selectedCameraKeys().empty());
    for (QAction* a : bound)
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    // Brings the count back to three cameras. The new one does not take over the removed key: it
    // gets 3, which the filter below relies on.
    doc.addLabels({"IMG_10"});
    doc.chunk->emitModified(Chunk::CamerasChanged);
    settle();

    // Names one of the original cameras and the one just added, so two of the three rows stay.
    pane.model()->setCameraFilter({1, 3});
    pane.selectionModel()->updateSelection();
    pane.showMasksAction()->trigger();
    EXPECT_TRUE(pane.filterActions().filterReset->isEnabled());
    EXPECT_EQ(pane.model()->rowCount(), 2);

    // Another active chunk: the filters go and Reset Filter is disabled.
    const auto other = doc.workspace->addChunkWithKey(1);
    // Camera keys belong to their chunk, so the filter {1, 3} would mean other cameras here. That
    // is why it has to go with the switch instead of being applied to the new chunk's single
    // camera.
    other->addFrameWithKey(0);
    other->addCamera()->setLabel("x");
    doc.workspace->setActiveChunk(other);
    // Setting the active chunk and announcing it are separate steps; the pane is told by this
    // notification.
    doc.workspace->emitModified(Workspace::ActiveChunkChanged);
    settle();
    EXPECT_FALSE(pane.model()->isCameraFilterActive());
    EXPECT_FALSE(pane.model()->isMarkerFilterActive());
    EXPECT_FALSE(pane.filterActions().filterReset->isEnabled());
    EXPECT_EQ(pane.model()->rowCount(), 1);
    EXPECT_EQ(pane.model()->index(0, 0).data().toString(), "x");
}

TEST_F(PhotosPaneTest, FilesDroppedOnEitherViewAreAddedInOneCall) {
    // One entry for each call of the callback, so the outer size counts calls and the inner
    // vectors hold the paths of one drop.
    std::vector<std::vector<std::string>> calls;
    // Stands in for the real import and just records its paths, so the files named below need not
    // exist.
    pane.model()->setAddFiles([&](std::shared_ptr<Chunk>&, const std::vector<std::string>& paths) {
        calls.push_back(paths);
        return true;
    });
    EXPECT_TRUE(dropFiles(*pane.listView(), {"/a/1.jpg", "/a/2.jpg", "/b/3.jpg"}));
    pane.detailsAction()->trigger();
    // Lets the switch to the details table finish before its viewport is used as a drop target.
    settle();
    EXPECT_TRUE(dropFiles(*pane.detailsView(), {"/c/4.tif"}));
    // Two drops, two calls: the three files of the first drop arrive together and in the order
    // they were dragged, not as three calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"/a/1.jpg", "/a/2.jpg", "/b/3.jpg"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"/c/4.tif"}));
    // Nothing is dragged out of the pane.
    EXPECT_FALSE(pane.listView()->dragEnabled());
    EXPECT_FALSE(pane.detailsView()->dragEnabled());
}

// No two items of the list overlap.
bool itemsApart(const QListView& list, int rows) {
    // Compares each pair once: three rows give the pairs 0-1, 0-2 and 1-2. An empty rectangle
    // intersects nothing, so a row without a layout would count as apart.
    for (int a = 0; a < rows; ++a)
        for (int b = a + 1; b < rows; ++b)
            if (list.visualRect(list.model()->index(a, 0))
                    .intersects(list.visualRect(list.model()->index(b, 0))))
                return false;
    return true;
}

// Item heights can change when pictures arrive after the first layout; the list must then lay
// itself out again instead of letting a taller line run into the next one.
TEST_F(PhotosPaneTest, ArrivingThumbnailsKeepTheListLaidOut) {
    // With two items on a line the third wraps below them, so there is a second line that a taller
    // first line could cover.
    pane.resize(260, 420);  // two items a line
    settle();
    // Makes sure the layout is sound before the thumbnails come, so an overlap found later is due
    // to them.
    ASSERT_TRUE(itemsApart(*pane.listView(), 3));
    // Portrait and 96 pixels high, the full icon side of medium mode, so it uses the whole height
    // that an item's icon may take.
    QImage portrait(72, 96, QImage::Format_RGB32);
    portrait.fill(qRgb(30, 120, 60));
    ThumbnailCache& cache = pane.model()->thumbnails();
    // Results are filed under a camera key and a frame key, here the fixture's three cameras in
    // its one frame.
    for (std::int32_t key = 0; key < 3; ++key)
        cache.addResult({{key, doc.frame->key()}, portrait, portrait});
    // The results are put into the cache by hand, so this call is what passes them on to the view.
    cache.updateIcon();
    settle();
    // Without this check the overlap test could pass simply because no thumbnail had arrived and
    // nothing had moved.
    ASSERT_FALSE(cache.thumbnail(0, doc.frame->key()).isNull());
    EXPECT_TRUE(itemsApart(*pane.listView(), 3));
    // The item must have room for the whole picture; staying apart by clipping it would not do.
    EXPECT_GE(pane.listView()->visualRect(pane.model()->index(0, 0)).height(), 96);
}

// Saves a picture of the details table and one of the small tiles, with metadata on one camera and
// another camera disabled so that the rows differ.
TEST_F(PhotosPaneTest, ScreenshotOfTheDetailsTable) {
    doc.frame->camera(1)->photo()->meta()->setValue("Exif/ExposureTime", "0.004");
    doc.frame->camera(1)->photo()->meta()->setValue("Exif/Make", "Velmoro");
    doc.chunk->camera(2)->setEnabled(false);
    // Tells the pane of the direct changes to metadata and enabled state made above.
    doc.chunk->emitModified(Chunk::CamerasChanged);
    pane.detailsAction()->trigger();
    settle();
    const QImage shot = pane.grab().toImage();
    // QImage::size counts device pixels and the widget's size does not, so this equality assumes a
    // device pixel ratio of 1.
    ASSERT_EQ(shot.size(), pane.size());
    // The directory comes from a build definition and must exist already: saving an image does not
    // create missing folders, and the check on save would fail.
    const QString path = QDir(QString(LUMAK_SCREENSHOT_DIR)).filePath("photos_pane_details.png");
    EXPECT_TRUE(shot.save(path));
    pane.smallAction()->trigger();
    settle();
    EXPECT_TRUE(
        pane.grab().toImage().save(QDir(QString(LUMAK_SCREENSHOT_DIR)).filePath("photos_pane_small.png")));
}

// The label column of the details table widens to a long label and never narrows a column the
// user widened.
TEST_F(PhotosPaneTest, TheDetailsLabelColumnShowsLabelsWhole) {
    pane.detailsAction()->trigger();
    settle();
    // The tree is looked up by object name, so renaming it in the pane breaks this test at the
    // assertion below.
    auto* tree = pane.findChild<QTreeView*>(QStringLiteral("panePhotos_treePhotos"));
    ASSERT_NE(tree, nullptr);
    const QString label = QStringLiteral("IMG_20170718_223130_HDR_from_the_north.JPG");
    // Width of the label alone in pixels, measured in the tree's own font so that the test does
    // not depend on the platform's font.
    const int text = tree->fontMetrics().horizontalAdvance(label);
    // If the label fitted from the start, the check after the change would pass without any
    // widening.
    ASSERT_LT(tree->columnWidth(0), text) << "the default width clips the label";
    doc.chunk->camera(0)->setLabel(label.toStdString());
    doc.chunk->emitModified(Chunk::CamerasChanged);
    settle();
    // At least the text width, since a cell can also hold margins or an icon beside the text.
    EXPECT_GE(tree->columnWidth(0), text);
    const QImage shot = pane.grab().toImage();
    EXPECT_TRUE(
        shot.save(QDir(QString(LUMAK_SCREENSHOT_DIR)).filePath("photos_pane_details_long_label.png")));
    // Three times the text width is well beyond what the contents need, so a refresh that fitted
    // the column to its label again would shrink it and be noticed below.
    tree->setColumnWidth(0, 3 * text);
    doc.chunk->emitModified(Chunk::CamerasChanged);
    settle();
    EXPECT_EQ(tree->columnWidth(0), 3 * text);
}

// The pane's hooks as a test installs them; the ones found before come back afterwards.
class PaneHooks {
public:
    // Copies the whole set of hooks first and then replaces two of them. The lambdas capture this
    // and write into the vectors below, so the object must stay where it is while they are
    // installed.
    PaneHooks() : saved_(photos_pane::neighbours()) {
        photos_pane::neighbours().showCameraInMainView = [this](const std::shared_ptr<CameraBase>& camera) {
            opened.push_back(camera->key());
        };
        photos_pane::neighbours().showCameraInNewTab = [this](const std::shared_ptr<CameraBase>& camera) {
            openedInNewTab.push_back(camera->key());
        };
    }
    // Puts back the whole set, not just the two hooks from the constructor. A test may therefore
    // assign execMenu too, provided it does so after creating this object.
    ~PaneHooks() { photos_pane::neighbours() = saved_; }
    // Camera keys in the order they were opened. They add up until the test clears them.
    std::vector<std::int32_t> opened;
    std::vector<std::int32_t> openedInNewTab;

private:
    photos_pane::Neighbours saved_;
};

// Returns the keys in row order, that is, after sorting and filtering. A row number and a camera
// key are different things: the first row need not be key 0.
std::vector<std::int32_t> rowKeys(const ItemModelPhotos& model) {
    std::vector<std::int32_t> keys;
    for (int row = 0; row < model.rowCount(); ++row)
        keys.push_back(model.cameraKeyAt(row));
    return keys;
}

// Replaces the pane's selection with the rows whose camera key is in the set. Keys that have no
// row, for instance because a filter hides them, are skipped silently, and an empty set just
// clears the selection.
void selectRows(PhotosPane& pane, const std::set<std::int32_t>& keys) {
    pane.selectionModel()->clearSelection();
    for (int row = 0; row < pane.model()->rowCount(); ++row)
        if (keys.count(pane.model()->cameraKeyAt(row)))
            pane.selectionModel()->select(pane.model()->index(row, 0), QItemSelectionModel::Select);
}

// Stepping goes by row order and wraps at both ends. A camera that is not listed, or none at all,
// starts from the first row going forward, and an unlisted one starts from the last going back.
TEST_F(PhotosPaneTest, NextAndPreviousWrapAndStartAtTheEnds) {
    PaneHooks hooks;
    const std::vector<std::int32_t> rows = rowKeys(*pane.model());
    ASSERT_EQ(rows.size(), 3u);
    // Rows are matched by key: a key no row has stands for a camera not listed.
    const std::shared_ptr<CameraBase> outside = doc.workspace->addChunkWithKey(5)->addCameraWithKey(9);
    // One call: the camera to start from, the direction, and the key that must be opened.
    struct Step {
        std::shared_ptr<CameraBase> from;
        bool next;
        std::int32_t opened;
    };
    // Takes a position in the sorted rows, not a key. It reads the rows saved at the start, so it
    // still finds a camera that a later filter hides.
    const auto at = [&](std::size_t row) { return doc.chunk->camera(rows[row]); };
    const Step steps[] = {
        {at(0), true, rows[1]},   {at(2), true, rows[0]},   {at(1), false, rows[0]},
        {at(0), false, rows[2]},  {outside, true, rows[0]}, {outside, false, rows[2]},
        {nullptr, true, rows[0]},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message()
                     << (step.from ? step.from->key() : -1) << (step.next ? " next" : " prev"));
        // The hook appends, so without clearing, the comparison with a single key would fail from
        // the second step on.
        hooks.opened.clear();
        if (step.next)
            pane.openNext(step.from);
        else
            pane.openPrev(step.from);
        ASSERT_EQ(hooks.opened, std::vector<std::int32_t>{step.opened});
        // Only the opened camera is selected in the document; its row is current.
        EXPECT_EQ(doc.chunk->selectedCameraKeys(), std::set<std::int32_t>{step.opened});
        EXPECT_EQ(pane.model()->cameraKeyAt(pane.selectionModel()->currentIndex().row()), step.opened);
    }
    // A camera filtered out of the list counts as not listed.
    pane.model()->setCameraFilter({rows[0], rows[2]});
    // The middle row is now hidden. Stepping from it must open the first remaining row going
    // forward and the last going back, not its old neighbours by position.
    hooks.opened.clear();
    pane.openNext(at(1));
    pane.openPrev(at(1));
    EXPECT_EQ(hooks.opened, (std::vector<std::int32_t>{rows[0], rows[2]}));
    // An empty list opens nothing.
    pane.model()->setCameraFilter({});
    // An empty set is a filter that lets no camera through, not the removal of the filter, so
    // there is no row to wrap to.
    hooks.opened.clear();
    pane.openNext(at(0));
    pane.openPrev(at(0));
    EXPECT_TRUE(hooks.opened.empty());
}

// Right turns go 1, 6, 3, 8 and back to 1; left turns run the other way. The other codes tested,
// 0, 2, 4, 5 and 7, behave as if the camera stood at 1.
TEST_F(PhotosPaneTest, RotationStepsTheSelectedCamerasOrientation) {
    struct Case {
        int code;
        int right;
        int left;
    };
    const Case cases[] = {{1, 6, 8}, {6, 3, 1}, {3, 8, 6}, {8, 1, 3}, {2, 6, 8},
                          {4, 6, 8}, {5, 6, 8}, {7, 6, 8}, {0, 6, 8}};
    // Camera 0 is the one turned. Camera 1 is given a known code and left unselected as the
    // control for the last check.
    selectRows(pane, {0});
    doc.chunk->camera(1)->setOrientation(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        doc.chunk->camera(0)->setOrientation(c.code);
        pane.cameraActions().cameraRotateRight->trigger();
        EXPECT_EQ(doc.chunk->camera(0)->orientation(), c.right);
        // The right turn has changed the code, so it is set again to start the left turn from the
        // same value. From 6, right gives 3 and left gives 1.
        doc.chunk->camera(0)->setOrientation(c.code);
        pane.cameraActions().cameraRotateLeft->trigger();
        EXPECT_EQ(doc.chunk->camera(0)->orientation(), c.left);
    }
    // Rows not selected keep their orientation.
    EXPECT_EQ(doc.chunk->camera(1)->orientation(), 1);
}

// The fixture's three cameras aligned at x = 2, -2 and 0 (keys 0, 1, 2) looking along +z, and an
// unaligned fourth at 0 (key 3). The point (0, 0, 4) lands at x = 0 in camera 0, at x = width in
// camera 1 and in the middle of cameras 2 and 3.
class PhotosPaneFilterTest : public PhotosPaneTest {
protected:
    // The base has to run first, as it creates the cameras that get their poses here. IMG_11
    // becomes key 3 and is given no transform, which leaves it unaligned.
    void SetUp() override {
        PhotosPaneTest::SetUp();
        doc.addLabels({"IMG_11"});
        const double centres[] = {2, -2, 0};
        for (std::int32_t key = 0; key < 3; ++key)
            doc.chunk->camera(key)->setTransform(photos_test::poseAt(centres[key]));
        doc.chunk->emitModified(Chunk::CamerasChanged);
        settle();
    }
    // Returned as a set, so the filter tests compare which cameras are listed and do not depend on
    // the sort order.
    std::set<std::int32_t> listed() const {
        const std::vector<std::int32_t> keys = rowKeys(*pane.model());
        return {keys.begin(), keys.end()};
    }
};

TEST_F(PhotosPaneFilterTest, FilterByPointCountsTheLeftEdgeAndNotTheRightOneAndHonoursTheMesh) {
    ImagePoint left, right;
    // Camera 2 sees the point in the middle, at 200 of 400 pixels. A camera 2 units to the side,
    // with the point at depth 4, sees it shifted by 200, exactly onto an edge: 0 for camera 0 and
    // 400 for camera 1.
    ASSERT_TRUE(doc.chunk->camera(0)->project({0, 0, 4, 1}, left));
    ASSERT_TRUE(doc.chunk->camera(1)->project({0, 0, 4, 1}, right));
    // Exact comparison on purpose: a value slightly off the edge would no longer test whether the
    // edge itself counts.
    ASSERT_EQ(left.u, 0.0);
    ASSERT_EQ(right.u, 400.0);
    // Camera 0 at 0 counts and camera 1 at 400 does not, so the accepted range is from 0 up to but
    // not including the width. Camera 3 has no pose to project with.
    pane.filterByPoint(0, 0, 4);
    EXPECT_EQ(listed(), (std::set<std::int32_t>{0, 2}));
    EXPECT_TRUE(pane.filterActions().filterReset->isEnabled());

    // A triangle halfway between camera 2 and the point hides it there only; one behind the
    // point and one with a vertex outside the mesh hide nothing.
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    // The first three vertices lie at z = 2, between the cameras and the point at z = 4; the last
    // three lie at z = 6, beyond it.
    model->mesh().vertices = {{-0.2f, -0.2f, 2}, {0.2f, -0.2f, 2}, {0, 0.3f, 2},
                              {-5, -5, 6},       {5, -5, 6},       {0, 5, 6}};
    MeshFace beyond, broken;
    beyond.vertices[0] = 3;
    beyond.vertices[1] = 4;
    beyond.vertices[2] = 5;
    // Six vertices give the indices 0 to 5, so 9 names none. The filter has to skip such a face
    // without reading past the vertices.
    broken.vertices[0] = 3;
    broken.vertices[1] = 4;
    broken.vertices[2] = 9;
    model->mesh().faces = {beyond, broken};
    doc.frame->setModel(model);
    pane.filterByPoint(0, 0, 4);
    EXPECT_EQ(listed(), (std::set<std::int32_t>{0, 2}));
    MeshFace between;
    // At z = 2 the line from camera 2 to the point passes x = 0, inside this triangle. The line
    // from camera 0 passes x = 1, well outside its half width of 0.2, so camera 0 still sees the
    // point.
    between.vertices[0] = 0;
    between.vertices[1] = 1;
    between.vertices[2] = 2;
    // The mesh is changed in place and nobody is notified. The next call must still see the new
    // face, so the filter may not rely on data kept from the call before.
    model->mesh().faces.push_back(between);
    pane.filterByPoint(0, 0, 4);
    EXPECT_EQ(listed(), (std::set<std::int32_t>{0}));
    EXPECT_FALSE(pane.model()->isMarkerFilterActive());
}

// Unlike the filter by point, this one refuses a position that lies exactly on the left edge as
// well.
TEST_F(PhotosPaneFilterTest, FilterByMarkersIsStrictOnTheImageEdges) {
    // Cameras 4 and 5 at x = +-1 place the marker; it triangulates to (0, 0, 4).
    doc.addLabels({"IMG_12", "IMG_13"});
    // One unit sideways at depth 4 is 100 pixels. A point at x = 0 therefore lands at 100 in
    // camera 4 and at 300 in camera 5, which are the projections set below.
    doc.chunk->camera(4)->setTransform(photos_test::poseAt(1));
    doc.chunk->camera(5)->setTransform(photos_test::poseAt(-1));
    const std::shared_ptr<MarkerBase> base = doc.chunk->addMarker();
    const std::shared_ptr<Marker> marker = doc.frame->marker(base->key());
    // A position needs rays from two cameras, so both projections must be used although their last
    // values differ.
    marker->setProjectionByKey(4, {100, 150, true});
    marker->setProjectionByKey(5, {300, 150, false});
    const std::shared_ptr<MarkerBase> other = doc.chunk->addMarker();  // not selected
    // Camera 1 sees this marker, so it would be listed if unselected markers were taken into
    // account.
    doc.frame->marker(other->key())->setProjectionByKey(1, {10, 10, true});
    base->setSelected(true);
    doc.chunk->emitModified(Chunk::CamerasChanged);
    settle();
    // The position is computed from the two projections, so the assertions below first confirm
    // that it falls exactly on the edges before the filter is judged.
    const vector4d at = marker->estimatedPosition();
    ImagePoint left, right;
    ASSERT_TRUE(doc.chunk->camera(0)->project(at, left));
    ASSERT_TRUE(doc.chunk->camera(1)->project(at, right));
    ASSERT_EQ(left.u, 0.0);
    ASSERT_EQ(right.u, 400.0);
    // The marker lands at 200, 100 and 300 pixels in cameras 2, 4 and 5, all strictly between 0
    // and 400.
    pane.filterByMarkers();
    // Neither camera 0 (x = 0) nor camera 1 (x = width) counts; unaligned camera 3 neither.
    EXPECT_EQ(listed(), (std::set<std::int32_t>{2, 4, 5}));
    EXPECT_TRUE(pane.model()->isMarkerFilterActive());
    EXPECT_TRUE(pane.filterActions().filterReset->isEnabled());
    // Another filter drops the marker filter.
    pane.filterBySelection();
    EXPECT_FALSE(pane.model()->isMarkerFilterActive());
}

// A camera is listed if it sees a track whose point is both valid and selected, either among the
// cloud's own points or among those of a camera group.
TEST_F(PhotosPaneFilterTest, FilterByPointsFollowsTheSelectedValidTiePoints) {
    // No sparse cloud: every row hidden, and the filter can be reset.
    pane.filterByPoints();
    EXPECT_EQ(pane.model()->rowCount(), 0);
    // The empty list is the result of an active filter, so there must be a way back from it.
    EXPECT_TRUE(pane.filterActions().filterReset->isEnabled());
    pane.filterActions().filterReset->trigger();
    EXPECT_EQ(pane.model()->rowCount(), 4);

    const auto cloud = std::make_shared<PointCloud>();
    const auto tracks = std::make_shared<PointCloud::Tracks>();
    // Three tracks, so the valid track indices are 0, 1 and 2; the 7 used below is past the end.
    tracks->records().resize(3);
    cloud->setTracks(tracks);
    const auto points = std::make_shared<PointCloud::Points>();
    // Both flags are required together; the records below include a point with just one or the
    // other.
    const std::uint32_t both = PointCloud::Valid | PointCloud::Selected;
    // Track 1 selected and valid; track 2 selected but invalid; an index past the tracks.
    points->records() = {{0, 0, 0, both, 1},
                         {0, 0, 0, PointCloud::Selected, 2},
                         {0, 0, 0, both, 7},
                         {0, 0, 0, PointCloud::Valid, 0}};
    cloud->setPoints(points);
    // Gives a camera one projection for each track listed. The coordinates are the same
    // throughout, as here it is the track index that matters.
    const auto see = [&](std::int32_t camera, std::vector<std::uint32_t> seen) {
        const auto projections = std::make_shared<PointCloud::Projections>();
        for (const std::uint32_t track : seen)
            projections->records().push_back({1, 1, track});
        cloud->setProjections(camera, projections);
    };
    // Camera 0 is listed for track 1. Camera 1 sees an invalid point's track and an index without
    // a track, and camera 2 sees a valid but unselected one, so neither is listed yet.
    see(0, {0, 1});
    see(1, {2, 7});
    see(2, {0});
    // Camera 3 sees track 0, selected only among a group's points.
    see(3, {0});
    const std::shared_ptr<CameraGroup> group = doc.chunk->addCameraGroup();
    const auto groupPoints = std::make_shared<PointCloud::Points>();
    groupPoints->records() = {{0, 0, 0, both, 0}};
    doc.frame->setPointCloud(cloud);
    pane.filterByPoints();
    EXPECT_EQ(listed(), (std::set<std::int32_t>{0}));
    // Track 0 now has a valid and selected point within the group. That adds cameras 2 and 3,
    // while camera 0, which sees tracks 0 and 1, stays.
    cloud->setGroupPoints(group->key(), groupPoints);
    pane.filterByPoints();
    EXPECT_EQ(listed(), (std::set<std::int32_t>{0, 2, 3}));
}

TEST_F(PhotosPaneFilterTest, FiltersLastUntilTheActiveChunkChanges) {
    // Selected in the document, not in the pane; settle carries the change over to the pane's rows
    // before the filter is applied.
    doc.chunk->camera(1)->setSelected(true);
    doc.chunk->camera(3)->setSelected(true);
    settle();
    pane.filterBySelection();
    EXPECT_EQ(listed(), (std::set<std::int32_t>{1, 3}));
    // The rows stay selected under the filter.
    EXPECT_EQ(pane.selectionModel()->selectedCameraKeys(), (std::set<std::int32_t>{1, 3}));
    // A change to the list of chunks is not a change of the active one, so the filter has to
    // survive it.
    doc.workspace->emitModified(Workspace::ChunksChanged);
    settle();
    EXPECT_TRUE(pane.model()->isCameraFilterActive());
    EXPECT_EQ(listed(), (std::set<std::int32_t>{1, 3}));
    // The active chunk is in fact the same as before; the notification alone is enough to drop the
    // filters.
    doc.workspace->emitModified(Workspace::ActiveChunkChanged);
    settle();
    EXPECT_FALSE(pane.model()->isCameraFilterActive());
    EXPECT_FALSE(pane.filterActions().filterReset->isEnabled());
    // The context menu's entry filters by the rows selected.
    selectRows(pane, {0, 2});
    // The filters were dropped above, so rows 0 and 2 were there to be selected.
    pane.filterActions().filterBySelection->trigger();
    EXPECT_EQ(listed(), (std::set<std::int32_t>{0, 2}));
}

// Commands that remove, move or reset cameras ask first, with the number of cameras in the
// question. Without a selection they do not ask at all.
TEST_F(PhotosPaneFilterTest, ConfirmationsCountAndOnlyYesActs) {
    // Takes the place of real message boxes: it records each box in boxes and replies from
    // buttonAnswers, so nothing blocks waiting for a click.
    ScriptedDialogs dialogs;
    const std::int32_t chunksBefore = static_cast<std::int32_t>(doc.workspace->chunkCount());
    // Nothing selected: no question and no change.
    pane.cameraActions().cameraRemove->trigger();
    pane.cameraActions().cameraResetAlignment->trigger();
    pane.cameraActions().cameraNewChunk->trigger();
    EXPECT_TRUE(dialogs.boxes.empty());

    // One command, the selection it starts from and the question it must ask.
    struct Case {
        QAction* action;
        std::set<std::int32_t> rows;          // selected in the pane
        std::set<std::int32_t> documentOnly;  // selected in the document only afterwards
        const char* text;
    };
    const CameraActions& c = pane.cameraActions();
    const Case cases[] = {
        {c.cameraRemove, {0, 2}, {}, "Remove 2 cameras?"},
        {c.cameraNewChunk, {0, 1, 2}, {}, "Move 3 cameras?"},
        {c.cameraResetAlignment, {}, {0, 1, 2}, "Reset alignment for 3 cameras?"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // For the reset case the set is empty, so this merely clears the pane's selection before
        // the document's is set.
        selectRows(pane, k.rows);
        // There is no settle between this and the trigger. The question must count the document's
        // selection directly, even if the pane has not caught up.
        for (std::int32_t key : k.documentOnly)
            doc.chunk->camera(key)->setSelected(true);
        dialogs.boxes.clear();
        dialogs.buttonAnswers = {QMessageBox::No};
        k.action->trigger();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, k.text);
        EXPECT_EQ(dialogs.boxes[0].title, "Velmoro Lumakorde");
        EXPECT_EQ(dialogs.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
        // After No, all must be as before: four cameras, three of them aligned, and no further
        // chunk.
        EXPECT_EQ(doc.chunk->cameraCount(), 4u);
        EXPECT_EQ(doc.chunk->alignedCameraCount(), 3u);
        EXPECT_EQ(static_cast<std::int32_t>(doc.workspace->chunkCount()), chunksBefore);
        // Both selections are cleared, in the pane and in the document, so that the next case
        // counts just its own cameras.
        pane.selectionModel()->clearSelection();
        for (const auto& camera : doc.chunk->cameras())
            camera->setSelected(false);
        settle();
    }

    // Yes: reset alignment of the document's selection.
    doc.chunk->camera(0)->setSelected(true);
    // From here on the answers are Yes and the steps build on one another: one alignment is reset,
    // three cameras move out, and the remaining one is removed.
    dialogs.buttonAnswers = {QMessageBox::Yes};
    c.cameraResetAlignment->trigger();
    EXPECT_EQ(doc.chunk->alignedCameraKeys(), (std::set<std::int32_t>{1, 2}));
    // Yes: three cameras moved to a new chunk.
    selectRows(pane, {1, 2, 3});
    dialogs.buttonAnswers = {QMessageBox::Yes};
    c.cameraNewChunk->trigger();
    ASSERT_EQ(static_cast<std::int32_t>(doc.workspace->chunkCount()), chunksBefore + 1);
    // The new chunk is the last in the list, after those that existed before.
    const std::shared_ptr<Chunk> moved = doc.workspace->chunks().back();
    EXPECT_EQ(moved->cameraCount(), 3u);
    EXPECT_EQ(doc.chunk->cameraKeys(), std::set<std::int32_t>{0});
    // Lets the pane drop the rows of the moved cameras before the next selection is made from its
    // rows.
    settle();
    // Yes: the last camera removed.
    selectRows(pane, {0});
    dialogs.buttonAnswers = {QMessageBox::Yes};
    c.cameraRemove->trigger();
    EXPECT_EQ(doc.chunk->cameraCount(), 0u);
}

// The menu has two forms: one entry on empty space, the full command list on a camera. Afterwards
// the commands must remember which camera the menu was opened on.
TEST_F(PhotosPaneFilterTest, ContextMenuOffersTheCameraCommandsOnACameraOnly) {
    // Created before execMenu is replaced, so its destructor restores that hook too.
    PaneHooks hooks;
    QStringList entries;
    std::function<void(QMenu&)> pick;
    // Runs in place of showing the menu, which would block. The menu is alive during this call, so
    // pick can look into it and trigger actions as a user would.
    photos_pane::neighbours().execMenu = [&](QMenu& menu) {
        entries.clear();
        for (QAction* action : menu.actions())
            entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
        if (pick)
            pick(menu);
    };
    QAction add(QStringLiteral("Add Photos..."));
    // The singleton now points to a local action. The old pointer is put back at the end, before
    // the local goes out of scope.
    QAction* savedAdd = std::exchange(Actions::instance().actPhotosAdd, &add);
    pane.detailsAction()->trigger();
    settle();
    // Emits the view's own request signal. A negative row stands for empty space, using a point
    // near the bottom below the few rows; otherwise the point is the centre of the row.
    const auto openMenuAt = [&](int row) {
        const QModelIndex index = pane.model()->index(row, 0);
        const QPoint at = row < 0 ? QPoint(5, pane.detailsView()->viewport()->height() - 5)
                                  : pane.detailsView()->visualRect(index).center();
        Q_EMIT pane.detailsView()->customContextMenuRequested(at);
    };
    openMenuAt(-1);
    EXPECT_EQ(entries, QStringList{"Add Photos..."});

    const int row = 0;
    const std::int32_t key = pane.model()->cameraKeyAt(row);
    QMenu* chunks = nullptr;
    QMenu* groups = nullptr;
    pick = [&](QMenu& menu) {
        // Entries are reached by position: 5 is Move Cameras, and within its submenu 1 holds the
        // chunks and 4 the groups. Adding or moving a menu entry shifts these numbers.
        QMenu* move = menu.actions()[5]->menu();
        ASSERT_TRUE(move);
        chunks = move->actions()[1]->menu();
        groups = move->actions()[4]->menu();
        ASSERT_TRUE(chunks && groups);
        // The document has a single chunk, so the list has one entry, and it cannot be chosen as a
        // target.
        EXPECT_EQ(chunks->actions().size(), 1);
        EXPECT_FALSE(chunks->actions()[0]->isEnabled());
        EXPECT_FALSE(groups->isEnabled());
        // Triggered while the menu is open; the hook must receive the camera under the cursor,
        // which is checked below by its key.
        pane.cameraActions().cameraOpenNewTab->trigger();
        // The submenus belong to the menu being shown, so the pointers are not kept past this
        // call.
        chunks = groups = nullptr;
    };
    openMenuAt(row);
    EXPECT_EQ(entries, (QStringList{"Open in New Tab",
                                    "-",
                                    "Enable Cameras",
                                    "Disable Cameras",
                                    "Remove Cameras",
                                    "Move Cameras",
                                    "-",
                                    "Reset Camera Alignment",
                                    "Align Selected Cameras",
                                    "Estimate Image Quality",
                                    "Filter Photos by Selection",
                                    "-",
                                    "Import Masks...",
                                    "Export Masks...",
                                    "Invert Masks...",
                                    "Export Depth...",
                                    "View Matches...",
                                    "-",
                                    "Look Through",
                                    "Change Path...",
                                    "Show Info..."}));
    EXPECT_EQ(hooks.openedInNewTab, std::vector<std::int32_t>{key});
    EXPECT_FALSE(pane.cameraActions().cameraExportDepth->isEnabled());

    // The commands and the stand-in dialogs see the camera the menu opened on and the rows
    // selected; a camera that has gone makes them do nothing.
    QTemporaryDir dir;
    // Settings go to a file in the temporary directory, which keeps the user's own settings out of
    // the test.
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    HeadlessUiServices ui(settings);
    ui.setWorkspace(doc.workspace);
    scene.setServices(&ui);
    selectRows(pane, {key});
    // Opened again on the selected row: the entries on the selection follow it.
    pick = nullptr;
    openMenuAt(row);
    // One refusal for each of the three actions triggered below; refusing keeps the dialogs from
    // going on to change anything.
    ui.dialogAnswers = {false, false, false};
    // The matches dialog is not built: its entry is off, says why, and shows nothing.
    EXPECT_FALSE(pane.cameraActions().cameraViewMatches->isEnabled());
    EXPECT_TRUE(pane.cameraActions().cameraViewMatches->statusTip().contains("matches dialog"));
    for (QAction* action : {pane.cameraActions().cameraInvertMasks, pane.cameraActions().cameraShowInfo,
                            pane.cameraActions().cameraViewMatches})
        action->trigger();
    EXPECT_EQ(ui.dialogsShown, (std::vector<QString>{"InvertMasksDialog", "InformationDialog"}));
    // Two dialogs were shown, but just one set of values was recorded. It says that the selected
    // cameras may be chosen, because a row is selected.
    ASSERT_EQ(ui.dialogValues.size(), 1u);
    EXPECT_TRUE(ui.dialogValues[0].value("selected_cameras_enabled").toBool());
    // Removes the camera the menu was last opened on; the actions triggered below must notice that
    // it has gone.
    doc.chunk->removeCameras({key});
    settle();
    ui.dialogsShown.clear();
    pane.cameraActions().cameraShowInfo->trigger();
    pane.cameraActions().cameraOpenNewTab->trigger();
    EXPECT_TRUE(ui.dialogsShown.empty());
    // Still the single entry from the open menu above, so the second trigger opened nothing.
    EXPECT_EQ(hooks.openedInNewTab.size(), 1u);
    // The services object is a local while the scene belongs to the fixture and lives longer, so
    // the pointer is withdrawn first.
    scene.setServices(nullptr);
    Actions::instance().actPhotosAdd = savedAdd;
}

TEST_F(PhotosPaneTest, MoveCamerasToAnotherChunkOfTheMenu) {
    PaneHooks hooks;
    ScriptedDialogs dialogs;
    const std::shared_ptr<Chunk> other = doc.workspace->createChunk();
    other->setLabel("Other");
    settle();
    selectRows(pane, {0, 2});
    dialogs.buttonAnswers = {QMessageBox::Yes};
    // The menu hook does the choosing itself: it walks down to the list of chunks and triggers the
    // second entry. By then the first entry is the chunk the cameras are in.
    photos_pane::neighbours().execMenu = [&](QMenu& menu) {
        QMenu* chunks = menu.actions()[5]->menu()->actions()[1]->menu();
        ASSERT_EQ(chunks->actions().size(), 2);
        QAction* entry = chunks->actions()[1];
        EXPECT_EQ(entry->text(), "Other");
        ASSERT_TRUE(entry->isEnabled());
        entry->trigger();
    };
    // The menu opens over the first row, yet what moves is the selection, keys 0 and 2, whichever
    // camera lies under the cursor.
    Q_EMIT pane.listView()->customContextMenuRequested(
        pane.listView()->visualRect(pane.model()->index(0, 0)).center());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Move 2 cameras?");
    EXPECT_EQ(other->cameraCount(), 2u);
    EXPECT_EQ(doc.chunk->cameraKeys(), std::set<std::int32_t>{1});
    // Moving into an existing chunk must not create another one.
    EXPECT_EQ(doc.workspace->chunkCount(), 2u);
}

TEST_F(PhotosPaneTest, NewCameraGroupTakesTheSelectedRows) {
    // With no row selected the command does nothing, rather than making an empty group.
    pane.cameraActions().cameraNewGroup->trigger();
    EXPECT_EQ(doc.chunk->cameraGroupCount(), 0u);
    selectRows(pane, {0, 2});
    pane.cameraActions().cameraNewGroup->trigger();
    ASSERT_EQ(doc.chunk->cameraGroupCount(), 1u);
    const std::shared_ptr<CameraGroup> group = doc.chunk->cameraGroupAt(0);
    // The label counts from one while keys count from zero: key 0 gives "Group 1".
    EXPECT_EQ(group->label(), "Group " + std::to_string(group->key() + 1));
    EXPECT_EQ(doc.chunk->camera(0)->group(), group);
    EXPECT_EQ(doc.chunk->camera(2)->group(), group);
    EXPECT_FALSE(doc.chunk->camera(1)->group());
}

// The messages collected by the services object show whether the command ran: none without a
// selection, at least one with it.
TEST_F(PhotosPaneTest, AlignSelectedCamerasNeedsASelection) {
    QTemporaryDir dir;
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    HeadlessUiServices ui(settings);
    ui.setWorkspace(doc.workspace);
    scene.setServices(&ui);
    // The command would take an empty set for every enabled camera.
    pane.cameraActions().cameraAlign->trigger();
    EXPECT_TRUE(ui.messages.empty());
    // With a selection the command runs; the fixture's photos have no matches to align by.
    doc.chunk->camera(1)->setSelected(true);
    pane.cameraActions().cameraAlign->trigger();
    EXPECT_FALSE(ui.messages.empty());
    scene.setServices(nullptr);
}

// Every face tested: what the runs of the caster must give, to the bit.
float nearestByEveryFace(const Mesh& mesh, const vector3f& o, const vector3f& d) {
    // The largest finite float stands for no hit. The caster returns the same value, so misses
    // compare equal as well.
    float nearest = 3.4028234663852886e38f;
    for (const MeshFace& face : mesh.faces) {
        // A face with a negative corner index or one past the vertices is skipped before the
        // vertices are read.
        bool valid = true;
        for (const std::int32_t corner : face.vertices)
            valid = valid && corner >= 0 && corner < static_cast<std::int32_t>(mesh.vertices.size());
        if (!valid)
            continue;
        const MeshVertex &a = mesh.vertices[face.vertices[0]], &b = mesh.vertices[face.vertices[1]],
                         &c = mesh.vertices[face.vertices[2]];
        float t = 0, u = 0, v = 0;
        // Requiring t > 0 leaves out hits behind the origin or exactly at it.
        if (intersectRayTriangle(o, d, {a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}, t, u, v) && t > 0 &&
            t < nearest)
            nearest = t;
    }
    return nearest;
}

// The caster groups faces into runs, and skipping a run must not change the result. The sheet has
// neighbouring faces stored together, while the scattered triangles do not, so both kinds are
// tested.
TEST(PhotosPaneRayCaster, RunsGiveTheNearestHitOfEveryFace) {
    // A height field in face order (as meshes are stored) with a few faces naming no vertex, and
    // a scattered soup of large triangles far from the order.
    std::mt19937 random(7);
    // The generator's sequence for seed 7 is fixed by the standard, but the distribution's is not,
    // so the numbers can differ between standard libraries.
    std::uniform_real_distribution<float> unit(-1, 1);
    Mesh mesh;
    const int side = 40;
    // A grid of 40 by 40 vertices over -1 to 1 in x and y, with heights within 0.2 of zero.
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            mesh.vertices.push_back(
                {-1 + 2.0f * i / (side - 1), -1 + 2.0f * j / (side - 1), 0.2f * unit(random)});
    for (int j = 0; j + 1 < side; ++j)
        for (int i = 0; i + 1 < side; ++i) {
            // Index of the cell's first corner, row by row. For i = 0 and j = 0 the two triangles
            // are 0, 1, 40 and 1, 41, 40.
            const int a = j * side + i;
            MeshFace f, g;
            f.vertices[0] = a, f.vertices[1] = a + 1, f.vertices[2] = a + side;
            // The last corner becomes -3 where i * j leaves 5 when divided by 97, as for i = 1 and
            // j = 5. Both the caster and the reference must pass over such a face.
            g.vertices[0] = a + 1, g.vertices[1] = a + side + 1,
            g.vertices[2] = (i * j) % 97 == 5 ? -3 : a + side;
            mesh.faces.push_back(f);
            mesh.faces.push_back(g);
        }
    for (int k = 0; k < 60; ++k) {
        MeshFace f;
        for (int c = 0; c < 3; ++c) {
            // The index is taken before the vertex is appended, so it is the place the new vertex
            // will have. These triangles share no corners with the sheet or with one another.
            f.vertices[c] = static_cast<std::int32_t>(mesh.vertices.size());
            mesh.vertices.push_back({3 * unit(random), 3 * unit(random), 3 * unit(random)});
        }
        mesh.faces.push_back(f);
    }
    const photos_pane::MeshRayCaster caster(mesh);
    int hits = 0;
    for (int k = 0; k < 3000; ++k) {
        // Origins lie at heights from 1 to 3, above the sheet, and the targets lie close to it, so
        // many rays meet something.
        vector3f o(3 * unit(random), 3 * unit(random), 2 + unit(random));
        vector3f target(unit(random), unit(random), 0.1f * unit(random));
        if (k % 5 == 0)
            target.x = o.x;  // parallel to a slab
        if (k % 7 == 0)
            o = target;  // starting on the surface
        vector3f d = target - o;
        // Where the origin was set to the target the length is 0, and the test below avoids
        // dividing by it.
        const float length = std::sqrt(dot(d, d));
        d = length > 0 ? (1 / length) * d : vector3f();
        const float expected = nearestByEveryFace(mesh, o, d);
        // Real distances here are a few units, so 1e30 separates them clearly from the value for
        // no hit.
        hits += expected < 1e30f ? 1 : 0;
        // Exact equality is intended: leaving out runs may save work but must not alter the
        // distance found. The assertion stops at the first difference and prints the ray's number.
        ASSERT_EQ(caster.nearestHit(o, d), expected) << k;
    }
    // Guards the test itself: if most rays missed, both sides would agree on the value for no hit
    // and little would have been compared.
    EXPECT_GT(hits, 1500);
    // The empty mesh and the zero direction meet nothing.
    EXPECT_EQ(photos_pane::MeshRayCaster(Mesh()).nearestHit({0, 0, 1}, {0, 0, -1}), 3.4028234663852886e38f);
    EXPECT_EQ(caster.nearestHit({0, 0, 1}, {0, 0, 0}), 3.4028234663852886e38f);
}

}  // namespace photos_pane_test
