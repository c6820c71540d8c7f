// The monstree photos dropped on the workspace tree as files, then aligned: the tree shows the
// new chunk with its twelve cameras and, once aligned, the tie points; a screenshot of the tree
// is kept under the build folder.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/panes/workspace_tree.h"
#include "gui/panes/workspace_tree_model.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_workspace_tree_test {

// The drop and the chunk changes may queue updates that queue more in turn. Ten passes let these
// finish before the rows are read.
void settle() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// If the model answers with an invalid index, data() gives an empty value and the text is empty,
// so a missing row fails the comparison that follows.
QString rowText(QAbstractItemModel& model, const QModelIndex& parent, int row) {
    return model.index(row, 0, parent).data().toString();
}

TEST(RealPhotoWorkspaceTree, DroppedPhotosAlignedShowInTheTree) {
    const std::vector<std::string> files = monstreePhotoPaths();
    // All twelve photos are needed, since the counts checked below are written out as 12.
    if (files.size() < 12)
        GTEST_SKIP() << "the 12 monstree photos were not found";
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("commands.ini"), QSettings::IniFormat);
    HeadlessUiServices ui(settings);
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->setLoaded(true);
    ui.setWorkspace(workspace);
    Scene scene;
    scene.setServices(&ui);
    scene.setWorkspace(workspace);
    TreeWorkspace tree(scene);
    tree.resize(360, 420);
    tree.show();
    settle();

    // The files dropped on the workspace item, as a file manager drops them.
    QMimeData* mime = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& file : files)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file)));
    mime->setUrls(urls);
    QAbstractItemModel& model = *tree.model();
    const QModelIndex top = model.index(0, 0);
    // visualRect() is in viewport coordinates, which is why the events go to the viewport and not
    // to the tree itself.
    const QPoint on = tree.visualRect(top).center();
    // Enter, move and drop come in the order of a real drag, so a handler that accepts the drag in
    // an earlier step gets its chance. sendEvent() delivers at once and takes no ownership, which
    // lets the events live on the stack.
    QDragEnterEvent enter(on, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree.viewport(), &enter);
    QDragMoveEvent move(on, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree.viewport(), &move);
    QDropEvent drop(on, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree.viewport(), &drop);
    settle();
    // Fatal on failure, because the lines below take chunk 0 without looking again.
    ASSERT_EQ(workspace->chunkCount(), 1u) << "the drop made no chunk";
    const std::shared_ptr<Chunk> dropped = workspace->chunk(0);
    EXPECT_EQ(dropped->cameraCount(), 12u);
    const QModelIndex chunkIndex = model.index(0, 0, top);
    // Only the start is compared, so the row may carry more text after the counts. None of the
    // cameras is aligned yet.
    EXPECT_TRUE(rowText(model, chunkIndex, 0).startsWith(QStringLiteral("Cameras (12, 0 aligned)")))
        << rowText(model, chunkIndex, 0).toStdString();

    // Aligned through the shared chain: the aligned chunk takes the dropped one's place.
    std::shared_ptr<Chunk> chain;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Aligned, chain));
    const std::shared_ptr<Chunk> aligned = chain->copy();
    aligned->setLabel(dropped->label());
    // The dropped chunk is removed by its key before the aligned one is added, which leaves a
    // single chunk row under the workspace.
    workspace->removeChunk(dropped->key());
    workspace->addChunk(aligned);
    workspace->setActiveChunk(aligned);
    settle();

    ASSERT_EQ(model.rowCount(top), 1);
    // Fetched anew, as the earlier chunk index stood for the row of the removed chunk.
    const QModelIndex alignedIndex = model.index(0, 0, top);
    EXPECT_EQ(ItemModelWorkspace::itemOf(alignedIndex)->chunk.lock(), aligned);
    // The alignment's chunk transform may add its reference mark after the counts.
    const QString chunkText = alignedIndex.data().toString();
    EXPECT_TRUE(chunkText.startsWith(QString::fromStdString(aligned->label()) + " (12 cameras)"))
        << chunkText.toStdString();
    // Up to two photos may fail to align. The row must still show the true number: with 11 aligned
    // it reads "Cameras (12, 11 aligned)".
    const std::size_t alignedCount = aligned->alignedCameraCount();
    EXPECT_GE(alignedCount, 10u);
    const QModelIndex cameras = model.index(0, 0, alignedIndex);
    EXPECT_EQ(cameras.data().toString(), QStringLiteral("Cameras (12, %1 aligned)").arg(alignedCount));
    EXPECT_EQ(model.rowCount(cameras), 12);
    const std::shared_ptr<PointCloud> points = aligned->frameAt(0)->pointCloud();
    ASSERT_TRUE(points);
    // The tie points come directly after the cameras, in row 1 of the chunk.
    const QModelIndex tiePoints = model.index(1, 0, alignedIndex);
    EXPECT_EQ(ItemModelWorkspace::itemOf(tiePoints)->kind, ItemTiePoints);
    // %L1 writes the number with the default locale's digit grouping, so 12345 appears as "12,345"
    // under US English.
    EXPECT_EQ(tiePoints.data().toString(),
              QStringLiteral("Tie Points (%L1 points)").arg(static_cast<int>(points->validPointCount())));
    EXPECT_GT(points->validPointCount(), 1000);
    std::set<QString> labels;
    // Keeps the text before the first comma, or the whole text if there is none. A set drops
    // repeats, so twelve entries mean that no two cameras show the same label.
    for (int r = 0; r < 12; ++r)
        labels.insert(rowText(model, cameras, r).section(',', 0, 0));
    EXPECT_EQ(labels.size(), 12u);

    // What the user sees: the expanded tree with the chunk, its cameras and tie points.
    tree.expandAll();
    settle();
    const QImage shot = tree.grab().toImage();
    // A grabbed picture is measured in device pixels: at a ratio of 2 the 360 x 420 tree gives 720
    // x 840.
    ASSERT_EQ(shot.size(), tree.size() * tree.devicePixelRatio());
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 8u) << "the screenshot is blank";
    const QString path = QDir(QString(LUMAK_SCREENSHOT_DIR)).filePath("workspace_tree.png");
    EXPECT_TRUE(shot.save(path));
    // Reading the file back shows that a complete picture was written, beyond what save()
    // reported.
    const QImage back(path);
    EXPECT_EQ(back.size(), shot.size());
    // The hand-made drag events only borrow the mime data, so the test has to free it, after the
    // last event has been handled.
    delete mime;
}

}  // namespace real_photo_workspace_tree_test
