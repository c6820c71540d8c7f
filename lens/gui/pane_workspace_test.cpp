#include "lens/gui/pane_workspace.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QTreeWidget>

#include "lens/gui/gui_test_util.h"

namespace lens {
namespace {

class LensPhotosPane : public LensGuiTest {
protected:
    // A photo file whose left half is red and right half blue, with its Exif orientation.
    LensPhotoPtr photoFile(const std::string& name, int orientation) {
        QImage picture(60, 40, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 30; ++x)
                picture.setPixel(x, y, qRgb(255, 0, 0));
        EXPECT_TRUE(picture.save(QString::fromStdString(path(name)), "PNG"));
        auto photo = std::make_shared<LensPhoto>();
        EXPECT_TRUE(photo->load(path(name), 0));
        setImageProperty(photo->meta, ImageKey::Orientation, orientation);
        return photo;
    }
    void SetUp() override {
        LensGuiTest::SetUp();
        add_ = std::make_unique<QAction>(QStringLiteral("Add Photos..."));
        remove_ = std::make_unique<QAction>(QStringLiteral("Remove Photos"));
    }
    void TearDown() override {
        add_.reset();
        remove_.reset();
        LensGuiTest::TearDown();
    }
    std::unique_ptr<QAction> add_, remove_;
};

// A long file name gives way: the size and the point count stay in sight, however narrow the
// pane, and come back into place when it widens.
TEST_F(LensPhotosPane, LongFileNamesLeaveTheCountsInSight) {
    PaneWorkspace pane(*scene_, add_.get(), remove_.get());
    pane.resize(220, 300);
    pane.show();
    const LensPhotoPtr photo = addPhoto(std::string(120, 'n') + ".png", 64, 48);
    photo->corners.resize(54);
    documentChanged();
    TreeWorkspace& tree = *pane.tree();
    for (const int width : {220, 400}) {
        pane.resize(width, 300);
        QCoreApplication::processEvents();
        SCOPED_TRACE(width);
        EXPECT_LE(tree.columnViewportPosition(2) + tree.columnWidth(2), tree.viewport()->width());
        EXPECT_GE(tree.columnWidth(2), tree.header()->sectionSizeHint(2));
    }
    pane.resize(220, 300);
    QCoreApplication::processEvents();
    screenshot(pane, QStringLiteral("lens_photos_pane_long_name.png"));
}

TEST_F(LensPhotosPane, TreeListsGroupsAndPhotosAndKeepsTheSelectionFlags) {
    PaneWorkspace pane(*scene_, add_.get(), remove_.get());
    const LensPhotoPtr a = addPhoto("a.png", 64, 48);
    a->corners.resize(54);
    const LensPhotoPtr b = addPhoto("b.png", 32, 16);
    scene_->document().groups[0]->photos.push_back(b);
    scene_->document().groups.pop_back();
    b->selected = 1;
    documentChanged();
    TreeWorkspace& tree = *pane.tree();
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    QTreeWidgetItem* group = tree.topLevelItem(0);
    EXPECT_EQ(group->text(0), QStringLiteral("f unknown"));
    EXPECT_TRUE(group->font(0).bold());
    EXPECT_EQ(TreeWorkspace::photoOf(group), nullptr);
    ASSERT_EQ(group->childCount(), 2);
    const QTreeWidgetItem* first = group->child(0);
    EXPECT_EQ(first->text(0), QStringLiteral("a.png"));
    EXPECT_EQ(first->text(1), QStringLiteral("64x48"));
    EXPECT_EQ(first->text(2), QStringLiteral("54"));
    EXPECT_EQ(TreeWorkspace::photoOf(first), a.get());
    EXPECT_FALSE(first->isSelected());
    EXPECT_TRUE(group->child(1)->isSelected());
    // Refreshing keeps the flags as they are; selecting in the tree sets them.
    documentChanged();
    EXPECT_EQ(a->selected, 0);
    EXPECT_EQ(b->selected, 1);
    group = tree.topLevelItem(0);
    EXPECT_TRUE(group->child(1)->isSelected());
    group->child(0)->setSelected(true);
    group->child(1)->setSelected(false);
    EXPECT_EQ(a->selected, 1);
    EXPECT_EQ(b->selected, 0);
    ASSERT_TRUE(scene_->document().removeSelectedPhotos());
    ASSERT_EQ(tree.topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(TreeWorkspace::photoOf(tree.topLevelItem(0)->child(0)), b.get());
    // Activating a photo item opens it; the current item goes to the preview.
    LensPhoto* opened = nullptr;
    QObject::connect(&tree, &TreeWorkspace::signal_open_photo, [&](LensPhoto* p) { opened = p; });
    tree.onItemActivated(tree.topLevelItem(0), 0);
    EXPECT_EQ(opened, nullptr);
    tree.onItemActivated(tree.topLevelItem(0)->child(0), 0);
    EXPECT_EQ(opened, b.get());
    tree.setCurrentItem(tree.topLevelItem(0)->child(0));
    EXPECT_TRUE(pane.preview()->hasPhoto());
    // A group item clears the preview.
    tree.setCurrentItem(tree.topLevelItem(0));
    EXPECT_FALSE(pane.preview()->hasPhoto());
}

// The preview follows the tree as the document changes: a removed photo leaves it, a photo that
// stays keeps it current.
TEST_F(LensPhotosPane, PreviewLeavesARemovedPhotoAndKeepsOneThatStays) {
    PaneWorkspace pane(*scene_, add_.get(), remove_.get());
    const LensPhotoPtr a = addPhoto("a.png", 64, 48);
    const LensPhotoPtr b = addPhoto("b.png", 64, 48);
    documentChanged();
    TreeWorkspace& tree = *pane.tree();
    const auto itemOf = [&](const LensPhoto* photo) -> QTreeWidgetItem* {
        for (int g = 0; g < tree.topLevelItemCount(); ++g)
            for (int p = 0; p < tree.topLevelItem(g)->childCount(); ++p)
                if (TreeWorkspace::photoOf(tree.topLevelItem(g)->child(p)) == photo)
                    return tree.topLevelItem(g)->child(p);
        return nullptr;
    };
    tree.setCurrentItem(itemOf(b.get()));
    ASSERT_TRUE(pane.preview()->hasPhoto());
    // Another change of the document (a calibration's corners) keeps the photo shown and current.
    b->corners.resize(54);
    documentChanged();
    EXPECT_TRUE(pane.preview()->hasPhoto());
    EXPECT_EQ(TreeWorkspace::photoOf(tree.currentItem()), b.get());
    b->selected = 1;
    ASSERT_TRUE(scene_->document().removeSelectedPhotos());
    EXPECT_EQ(itemOf(b.get()), nullptr);
    EXPECT_FALSE(pane.preview()->hasPhoto());
    EXPECT_EQ(TreeWorkspace::photoOf(tree.currentItem()), nullptr);
    EXPECT_NE(itemOf(a.get()), nullptr);
}

TEST_F(LensPhotosPane, PreviewTurnsUprightByOrientation) {
    const struct {
        int orientation;
        QSize size;
        QPoint redAt;  // where the file's left half went
    } cases[] = {
        {1, {60, 40}, {5, 20}}, {6, {40, 60}, {20, 5}}, {3, {60, 40}, {55, 20}}, {8, {40, 60}, {20, 55}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        PreviewWnd preview;
        const LensPhotoPtr photo = photoFile("turned.png", c.orientation);
        preview.onOpenThumb(photo.get());
        ASSERT_EQ(preview.thumbnail().size(), c.size);
        EXPECT_EQ(preview.thumbnail().pixel(c.redAt) & 0xffffff, 0xff0000u);
    }
}

TEST_F(LensPhotosPane, PreviewFitsCentresAndOutlinesWithoutAThumbnail) {
    PaneWorkspace pane(*scene_, add_.get(), remove_.get());
    pane.resize(260, 520);
    pane.show();
    PreviewWnd& preview = *pane.preview();
    const LensPhotoPtr file = photoFile("small.png", 1);
    preview.onOpenThumb(file.get());
    // Smaller than the picture area: its own size, centred between the margins.
    const QRect small = preview.pictureRect();
    EXPECT_EQ(small.size(), QSize(60, 40));
    const QRect area = preview.contentsRect();
    EXPECT_NEAR(small.center().x(), area.center().x(), 1);
    // The same photo again reads nothing.
    std::filesystem::remove(path("small.png"));
    preview.onOpenThumb(file.get());
    EXPECT_FALSE(preview.thumbnail().isNull());
    // Another frame of the same file is read again (and is gone now).
    LensPhoto otherFrame = *file;
    otherFrame.layer = 1;
    preview.onOpenThumb(&otherFrame);
    EXPECT_TRUE(preview.thumbnail().isNull());
    // A synthetic photo has no thumbnail: an outline of its proportions, fitted.
    const LensPhotoPtr synthetic = addPhoto("synthetic", 4000, 1000);
    documentChanged();
    preview.onOpenThumb(synthetic.get());
    EXPECT_TRUE(preview.thumbnail().isNull());
    const QRect outline = preview.pictureRect();
    EXPECT_NEAR(double(outline.width()) / outline.height(), 4.0, 0.1);
    EXPECT_EQ(outline.width(), area.width() - 10);
    const QImage shot = preview.grab().toImage();
    int inked = 0;
    for (int y = outline.top() + 2; y < outline.bottom() - 1; ++y)
        for (int x = outline.left() + 2; x < outline.right() - 1; ++x)
            inked += (shot.pixel(x, y) & 0xffffff) != 0xffffffu;
    EXPECT_GT(inked, 20) << "no text inside the outline";
    EXPECT_EQ(shot.pixel(outline.left(), outline.center().y()) & 0xffffff, 0u);
    pane.tree()->setCurrentItem(pane.tree()->topLevelItem(0)->child(0));
    screenshot(pane, QStringLiteral("lens_photos_pane.png"));
}

}  // namespace
}  // namespace lens
