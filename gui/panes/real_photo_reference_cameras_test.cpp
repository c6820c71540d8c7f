// The monstree photos aligned and shown in the camera reference table: one row per photo whose
// projection count and pixel error, computed by the table's error worker, are the alignment's
// reprojection figures.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QThread>
#include <QTreeView>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/panes/error_cache.h"
#include "gui/panes/item_model_reference_cameras.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

TEST(RealPhotoReferenceCameras, TheTableShowsTheAlignmentsReprojectionErrors) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    shell_test::application();
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Aligned, chunk));
    const auto workspace = Workspace::create();
    workspace->addChunk(chunk);
    workspace->setActiveChunk(chunk);
    Scene scene;
    ItemModelReferenceCameras model(&scene);
    QTreeView view;
    view.setRootIsDecorated(false);
    view.setUniformRowHeights(true);
    view.setSortingEnabled(true);
    view.setModel(&model);
    view.sortByColumn(0, Qt::AscendingOrder);
    scene.setWorkspace(workspace);

    const std::shared_ptr<Frame> frame = chunk->frame();
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    ASSERT_TRUE(cloud);
    const auto cameras = frame->cameras();
    ASSERT_EQ(cameras.size(), kMonstreePhotoCount);
    // The rows fill in as the worker delivers, without any further document change.
    const auto allLoaded = [&] {
        for (const auto& camera : cameras)
            if (model.rowOfKey(camera->key()) < 0 ||
                !model.data(model.index(model.rowOfKey(camera->key()), 9)).isValid())
                return false;
        return true;
    };
    QElapsedTimer waited;
    waited.start();
    while (!allLoaded() && waited.elapsed() < 120000) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    ASSERT_TRUE(allLoaded());
    ASSERT_EQ(model.rowCount(), static_cast<int>(kMonstreePhotoCount) + 1);
    EXPECT_EQ(model.data(model.index(model.rowCount() - 1, 0)).toString(), "Total Error");

    double weighted = 0;
    std::uint64_t projections = 0;
    for (const auto& camera : cameras) {
        SCOPED_TRACE(camera->base()->label());
        ASSERT_TRUE(camera->base()->aligned());
        std::uint64_t count = 0;
        double rms = 0, max = 0;
        cloud->cameraError(camera, count, rms, max);
        const int row = model.rowOfKey(camera->key());
        EXPECT_EQ(model.data(model.index(row, 0)).toString().toStdString(), camera->base()->label());
        EXPECT_EQ(model.data(model.index(row, 9)).toInt(), static_cast<int>(count));
        EXPECT_DOUBLE_EQ(model.data(model.index(row, 10)).toDouble(), rms);
        EXPECT_GT(count, 100u);
        EXPECT_LT(rms, 2.0);
        weighted += static_cast<double>(count) * rms * rms;
        projections += count;
    }
    // Weighted by their counts the rows give the cloud's overall reprojection error.
    std::uint64_t count = 0;
    double rms = 0, max = 0;
    cloud->reprojectionError(count, rms, max);
    EXPECT_EQ(projections, count);
    EXPECT_NEAR(std::sqrt(weighted / static_cast<double>(projections)), rms, 1e-9 * rms);

    // The photos' GPS tags georeference the chunk: the error view shows metres east, north and up,
    // headed as the pane heads them for the chunk's system.
    model.setCoordinateMode(reference_tables::coordinateModeOf(chunk->crs()));
    EXPECT_EQ(model.coordinateMode(), GeographicCoordinates);
    model.setViewMode(ErrorValues);
    EXPECT_TRUE(model.data(model.index(model.rowCount() - 1, 4)).isValid());
    view.resize(1180, 420);
    view.header()->resizeSections(QHeaderView::ResizeToContents);
    view.show();
    QCoreApplication::processEvents();
    const QString path = QString(LUMAK_SCREENSHOT_DIR) + "/reference_cameras.png";
    EXPECT_TRUE(view.grab().save(path));
}
