// The monstree photos taken to a dense cloud and shown in the model view: a rectangle drawn over
// the middle of the view and deleted removes dense points, undo brings them back, and a region
// corner dragged outwards grows the region box.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/scene.h"
#include "gui/views/model/model_view.h"
#include "gui/views/model/testing/display_test_application.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace real_photo_model_view_tools {

// Only the base's temporary folder is needed, for the settings; no project is saved here, so no
// store is registered.
class RealPhotoModelViewTools : public TempFolderTest {};

// Delivers the event synchronously, so its effect can be checked as soon as the call returns. As
// Qt reports it, a released button is no longer among the held ones; a move with NoButton is a
// plain hover.
void sendMouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButton button) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, widget.mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// Corner i of the region box in internal coordinates.
vector3d cornerOf(const Region& region, int i) {
    // Bit k of i picks the side along axis k: corner 5, binary 101, lies at +x, -y, +z. Flipping
    // all three bits with i ^ 7 therefore gives the opposite corner, here 2.
    vector3d box;
    for (int k = 0; k < 3; ++k)
        box[k] = (i >> k & 1 ? 0.5 : -0.5) * region.size[k];
    vector3d internal;
    // The offset is turned while still relative to the box's centre, and the centre is added
    // afterwards; the other order would swing the centre round the origin.
    transformVector3(region.rotation, box, false, internal);
    return internal + region.center;
}

double regionVolume(const Chunk& chunk) {
    const Region& r = chunk.frameBase()->region();
    return r.size.x * r.size.y * r.size.z;
}

TEST_F(RealPhotoModelViewTools, MonstreeDenseSelectionDeletedUndoneAndRegionResized) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    model_view_testing::displayApplication();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir_.string()));
    QSettings().clear();

    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Model, chunk));
    const std::shared_ptr<DenseCloud> dense = chunk->frame()->denseCloud();
    ASSERT_TRUE(dense);
    // The count is refreshed before each read of pointCount() in this test, so that the
    // comparisons see the deletion and the undo.
    dense->updatePointCount();
    const uint64_t before = dense->pointCount();
    ASSERT_GT(before, 1000u);

    Scene scene;
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(chunk));
    workspace->setActiveChunk(chunk);
    {
        ModelView view(scene, nullptr, 0);
        view.setAttribute(Qt::WA_DeleteOnClose, false);
        // The literals further down depend on this size: 640 in the vertical flips, and 435 and
        // 595 as the width and height less 45.
        view.resize(480, 640);
        view.show();
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        scene.setWorkspace(workspace);
        view.setViewCategory(1);
        ASSERT_EQ(view.displayCategory(), 1);
        // Centred on the dense cloud's middle, so that the rectangle meets the tree.
        Viewpoint vp = view.viewpoint();
        const Region& region = chunk->frameBase()->region();
        // The region's centre is in internal coordinates, so it goes through the chunk's transform
        // before it can serve as the viewpoint's centre.
        vp.coo = transformPointProjective(chunk->frameBase()->transform().matrix(), region.center);
        view.setViewpoint(vp);

        view.onToolSelectRect();
        // A rectangle of 200 x 200 pixels around (240, 320), the middle of the widget, where the
        // region's centre has just been placed.
        sendMouse(view, QEvent::MouseButtonPress, {140, 220}, Qt::LeftButton);
        sendMouse(view, QEvent::MouseMove, {340, 420}, Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, {340, 420}, Qt::LeftButton);
        // Checked before Delete is sent, as without a selection the key press would prove nothing.
        ASSERT_TRUE(dense->selection());
        const QImage selectedShot = view.grabFramebuffer();
        EXPECT_TRUE(selectedShot.save(QString(LUMAK_SCREENSHOT_DIR) + "/model_view_dense_selected.png"));

        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        // Sent straight to the view, so the test does not depend on the window having keyboard
        // focus.
        QApplication::sendEvent(&view, &del);
        dense->updatePointCount();
        const uint64_t afterDelete = dense->pointCount();
        EXPECT_LT(afterDelete, before);
        EXPECT_GT(afterDelete, 0u) << "points outside the rectangle stay";
        const QImage deletedShot = view.grabFramebuffer();
        EXPECT_TRUE(deletedShot.save(QString(LUMAK_SCREENSHOT_DIR) + "/model_view_dense_deleted.png"));
        EXPECT_TRUE(deletedShot != selectedShot);

        view.onEditUndo();
        dense->updatePointCount();
        EXPECT_EQ(dense->pointCount(), before);

        // The first region corner on screen, dragged 40 pixels outwards from the box's centre.
        view.onToolVolumeMove();
        // Taken once, after the last change of viewpoint, and used both before and after the drag,
        // so that the positions compare on the same screen.
        const ViewProjection projection = view.viewProjection(0);
        const matrix4d M = chunk->frameBase()->transform().matrix();
        const vector3d centre = projection.project(transformPointProjective(M, region.center));
        int corner = -1;
        QPointF at;
        for (int i = 0; i < 8 && corner < 0; ++i) {
            const vector3d w = projection.project(transformPointProjective(M, cornerOf(region, i)));
            // The 45 pixel margin exceeds the 40 pixel drag, so the target stays at least 5 pixels
            // inside the widget.
            if (w.x > 45 && w.x < 435 && w.y > 45 && w.y < 595) {
                // Projected y runs upwards and widget y downwards: a projected 100 becomes 540.
                at = QPointF(w.x, 640 - w.y);
                sendMouse(view, QEvent::MouseMove, at, Qt::NoButton);
                // The view's own answer is kept instead of i, as corners may overlap on screen. A
                // negative value sends the loop on to the next corner.
                corner = view.hoveredRegionCorner;
            }
        }
        ASSERT_GE(corner, 0) << "no region corner on screen";
        const double volume = regionVolume(*chunk);
        // A copy, not a reference, as it must keep the box as it was before the drag.
        const Region pressed = chunk->frameBase()->region();
        // The direction is worked out with y upwards and its sign turned for the widget. With dx
        // 30 and dy 40, l is 50 and the cursor moves by (24, -32), which is 40 pixels long.
        const double dx = at.x() - centre.x, dy = (640 - at.y()) - centre.y, l = std::hypot(dx, dy);
        const QPointF out = at + QPointF(40 * dx / l, -40 * dy / l);
        sendMouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton);
        sendMouse(view, QEvent::MouseMove, out, Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, out, Qt::LeftButton);
        // The dragged corner lands under the cursor and the opposite corner stays where it was.
        const Region resized = chunk->frameBase()->region();
        EXPECT_NE(regionVolume(*chunk), volume);
        // Read again instead of reusing corner, so the checks below follow the number the view
        // gives the corner after the drag.
        const int dragged = view.hoveredRegionCorner;
        const vector3d draggedAt =
            projection.project(transformPointProjective(M, cornerOf(resized, dragged)));
        EXPECT_NEAR(draggedAt.x, out.x(), 0.01);
        EXPECT_NEAR(draggedAt.y, 640 - out.y(), 0.01);
        // The same matrix M serves before and after, so any distance found comes from the region
        // itself.
        const vector3d fixedBefore = transformPointProjective(M, cornerOf(pressed, corner ^ 7));
        const vector3d fixedAfter = transformPointProjective(M, cornerOf(resized, dragged ^ 7));
        EXPECT_NEAR(std::sqrt(dot(fixedAfter - fixedBefore, fixedAfter - fixedBefore)), 0, 1e-6);
        const QImage resizedShot = view.grabFramebuffer();
        EXPECT_TRUE(resizedShot.save(QString(LUMAK_SCREENSHOT_DIR) + "/model_view_region_resized.png"));
        std::cout << before << " dense points, " << afterDelete
                  << " after deleting the rectangle; region volume " << volume << " -> "
                  << regionVolume(*chunk) << std::endl;
    }
    scene.setWorkspace(nullptr);
}

}  // namespace real_photo_model_view_tools
