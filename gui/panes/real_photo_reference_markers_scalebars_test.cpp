// The monstree photos aligned, two markers placed on tie points and a scale bar between them,
// shown in the marker and scale-bar reference tables as the reference pane shows them.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QHeaderView>
#include <QTreeView>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/panes/item_model_reference_markers.h"
#include "gui/panes/item_model_reference_scalebars.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_reference_markers {

// The view does not take ownership of the model and stays attached to it after the call, so the
// caller keeps the model alive as long as the view. Sorting is switched on here, which is why the
// test calls this only after its checks by row number.
void showAndSave(QTreeView& view, QAbstractItemModel& model, int width, const char* file) {
    view.setRootIsDecorated(false);
    view.setUniformRowHeights(true);
    view.setSortingEnabled(true);
    view.setModel(&model);
    view.sortByColumn(0, Qt::AscendingOrder);
    view.resize(width, 160);
    // Needs the model already set, since the widths are taken from the cells' contents.
    view.header()->resizeSections(QHeaderView::ResizeToContents);
    view.show();
    QCoreApplication::processEvents();
    const QString path = QString(LUMAK_SCREENSHOT_DIR) + "/" + file;
    // Not fatal, so a failed save of one table still lets the other be written.
    EXPECT_TRUE(view.grab().save(path)) << path.toStdString();
}

}  // namespace real_photo_reference_markers

TEST(RealPhotoReferenceMarkersScalebars, BothTablesShowTheirRowsAndTotals) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    shell_test::application();
    std::shared_ptr<Chunk> chunk;
    // A fatal assertion inside a helper only leaves the helper; this wrapper also ends the test,
    // before chunk is dereferenced.
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Aligned, chunk));
    ASSERT_TRUE(chunk->hasFullReference());
    const std::shared_ptr<Frame> frame = chunk->frame();

    // Two markers on tie points far apart in the cloud's order, and a bar between them.
    const auto& points = frame->pointCloud()->points()->records();
    std::vector<vector3d> valid;
    for (const auto& p : points)
        if (p.flags & PointCloud::Valid)
            valid.emplace_back(p.x, p.y, p.z);
    // Guarantees that the two picks below are in range and are different entries.
    ASSERT_GT(valid.size(), 100u);
    // With 1000 valid points these are entries 250 and 750.
    const vector3d tie[] = {valid[valid.size() / 4], valid[3 * valid.size() / 4]};
    std::shared_ptr<Marker> markers[2];
    const CoordinateSystem crs = chunk->crs();
    // Tie points are stored in the chunk's own coordinates, so they go through M before they are
    // converted to the reference system or measured against each other.
    const matrix4d M = chunk->frameBase()->transform().matrix();
    for (int i = 0; i < 2; ++i) {
        markers[i] = frame->addMarkerAtPoint(tie[i]);
        ASSERT_TRUE(markers[i]);
        markers[i]->base()->setLabel("target " + std::to_string(i + 1));
        // A position can't be triangulated from fewer than two photos, and the estimates compared
        // below depend on one.
        ASSERT_GE(markers[i]->cameraKeys().size(), 2u);
    }
    // The first marker is measured where the alignment puts its tie point, the second 0.1 m off in
    // height; the bar is given 5 cm more than the points lie apart.
    const auto located = [&](int i) {
        return reference_tables::estimateInSystem(crs, transformPointProjective(M, tie[i]));
    };
    for (int i = 0; i < 2; ++i) {
        vector3d source = located(i).shown;
        // Errors are estimate minus source, so raising the source by 0.1 makes the second marker's
        // height error -0.1.
        source.z += i == 1 ? 0.1 : 0;
        markers[i]->base()->reference.location = source;
        markers[i]->base()->reference.locationSet = true;
    }
    // Measured after the transform, so that the length is in the same unit as the 0.05 added to it
    // and not in the chunk's internal scale.
    const double apart =
        reference_tables::length(transformPointProjective(M, tie[0]) - transformPointProjective(M, tie[1]));
    ASSERT_GT(apart, 0.05);
    const std::shared_ptr<ScalebarBase> bar =
        chunk->addMarkerScalebar(markers[0]->base(), markers[1]->base());
    bar->setLabel("bar 1");
    // The estimate stays at apart, so the bar's error is apart - (apart + 0.05) = -0.05.
    bar->reference.distance = apart + 0.05;
    bar->reference.distanceSet = true;

    const auto workspace = Workspace::create();
    workspace->addChunk(chunk);
    workspace->setActiveChunk(chunk);
    Scene scene;
    // Both tables are built while the scene has no workspace yet, so their rows have to come from
    // the setWorkspace call that follows.
    ItemModelReferenceMarkers markerTable(&scene);
    ItemModelReferenceScalebars barTable(&scene);
    scene.setWorkspace(workspace);
    const int mode = reference_tables::coordinateModeOf(crs);
    for (ReferenceItemModel* table :
         {static_cast<ReferenceItemModel*>(&markerTable), static_cast<ReferenceItemModel*>(&barTable)}) {
        table->setCoordinateMode(mode);
        table->setViewMode(ErrorValues);
    }
    // Declared after the tables so that the views are destroyed first, while the models they point
    // to still exist.
    QTreeView markerView, barView;
    // Handling one event may queue another, so several passes are made before the rows are
    // counted.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();

    // Markers: the two rows and the total.
    ASSERT_EQ(markerTable.rowCount(), 3);
    const auto markerCell = [&](int row, int column) {
        return markerTable.data(markerTable.index(row, column));
    };
    EXPECT_EQ(markerCell(2, 0).toString(), "Total Error");
    // Each marker's squared pixel error is weighted by its projection count to rebuild the total.
    // For example, 0.2 px over 4 projections and 0.4 px over 2 give 0.16 + 0.32 = 0.48, and
    // sqrt(0.48 / 6) is about 0.28 px.
    double weighted = 0;
    int projections = 0;
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(markerCell(row, 0).toString().toStdString(), "target " + std::to_string(row + 1));
        EXPECT_EQ(markerTable.data(markerTable.index(row, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
        const int count = markerCell(row, 5).toInt();
        const double pixels = markerCell(row, 6).toDouble();
        EXPECT_EQ(count, static_cast<int>(markers[row]->cameraKeys().size()));
        EXPECT_LT(pixels, 1.0);  // placed by projecting the point itself
        weighted += pixels * pixels * count;
        projections += count;
        // The error is the offset given to the reference, east-north-up metres.
        EXPECT_NEAR(markerCell(row, 3).toDouble(), row == 1 ? -0.1 : 0, 0.02);
        // Only the height was shifted, so this column stays near zero for both markers.
        EXPECT_NEAR(markerCell(row, 1).toDouble(), 0, 0.02);
    }
    // The total row leaves the projection count empty, though its pixel error is weighted by those
    // counts.
    EXPECT_FALSE(markerCell(2, 5).isValid());
    EXPECT_NEAR(markerCell(2, 6).toDouble(), std::sqrt(weighted / projections), 1e-12);
    // The total is a root mean square over both markers, without sign: sqrt((0 + 0.01) / 2) is
    // about 0.071.
    EXPECT_NEAR(markerCell(2, 3).toDouble(), 0.1 / std::sqrt(2.0), 0.02);

    // The scale bar: its row and the total, signed and as a root mean square.
    ASSERT_EQ(barTable.rowCount(), 2);
    const auto barCell = [&](int row, int column) { return barTable.data(barTable.index(row, column)); };
    EXPECT_EQ(barCell(0, 0).toString(), "bar 1");
    // The tolerance grows with the bar: 1 percent of its length plus 5 mm, which is 0.015 for a
    // bar of 1 m.
    EXPECT_NEAR(barCell(0, 2).toDouble(), -0.05, 0.01 * apart + 0.005);
    // With a single bar the root mean square is just the size of its error, so a row of -0.05
    // gives a total of 0.05.
    EXPECT_NEAR(barCell(1, 2).toDouble(), -barCell(0, 2).toDouble(), 1e-12);
    barTable.setViewMode(EstimatedValues);
    EXPECT_NEAR(barCell(0, 1).toDouble(), apart, 0.01 * apart);
    // Back to errors, so that the saved picture shows them and not the estimates.
    barTable.setViewMode(ErrorValues);

    real_photo_reference_markers::showAndSave(markerView, markerTable, 720, "reference_markers.png");
    real_photo_reference_markers::showAndSave(barView, barTable, 360, "reference_scalebars.png");
}
