// On the aligned monstree photos: a marker created on one photo through the context menu is shown
// on another, and a live-wire outline drawn around the trunk becomes the camera's mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QObject>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"
#include "gui/views/photo/photo_view.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

#ifndef LUMAK_SCREENSHOT_DIR
// Used when the build passes no directory of its own; the three screenshots then land in the
// process's working directory.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace real_photo_photo_tools_test {

// Counts strongly red pixels, with red above 200 and both other channels below 60. The count is
// only useful as a difference between two shots of the same photo, since the photo may hold such
// pixels itself.
int redPixels(const QImage& shot) {
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c(shot.pixel(x, y));
            n += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    return n;
}

// Drives one view through two tools. The marker part changes the shown camera again and again, so
// the outline part first returns to the camera it started on. Both parts reach the document
// through the shared actions, which act on the view named by the neighbour callback.
TEST(RealPhotoPhotoTools, MarkerOnTheOtherPhotosAndAScissorsMask) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Aligned, chunk));

    shell_test::application();
    QObject actionParent;
    Actions& a = Actions::instance();
    a.setupActions(&actionParent);
    a.retranslateActions();
    a.actPhotoShowMask->setChecked(true);
    a.actPhotoShowPoints->setChecked(false);
    a.actPhotoShowMarkers->setChecked(true);
    a.actPhotoToolMove->setChecked(true);
    ScriptedDialogs dialogs;
    const auto workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(chunk));
    Scene scene;
    scene.setWorkspace(workspace);

    std::vector<std::shared_ptr<Camera>> aligned;
    for (const auto& c : chunk->frame()->cameras())
        if (c->base()->aligned())
            aligned.push_back(c);
    // One photo takes the marker, which leaves at least two others to look for it on.
    ASSERT_GE(aligned.size(), 3u);
    const std::shared_ptr<Camera> drawnOn = aligned.front();

    auto view = std::make_unique<PhotoView>(scene);
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    view->resize(640, 480);
    view->show();
    QApplication::processEvents();
    view->setCamera(drawnOn->base());
    ASSERT_TRUE(view->photoImage());
    // The callback refers to the local view and is reset at the end of the test, before the view
    // is destroyed.
    photo_view::neighbours().currentView = [&view] { return view.get(); };
    view->attachActions();
    const float w = static_cast<float>(view->imageWidth()), h = static_cast<float>(view->imageHeight());

    // The marker: a right click at the photo's centre, then "Create marker" from the menu.
    const QPointF centre = view->imageToWidget(w / 2, h / 2);
    {
        // The menu is built but not opened, so its action can be triggered directly without a
        // popup waiting for input.
        const auto menu = view->buildContextMenu(centre.toPoint());
        QAction* create = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("Create marker"))
                create = action;
        // The pointer is tested first, so a menu without this entry fails here instead of being
        // dereferenced.
        ASSERT_TRUE(create && create->isEnabled());
        create->trigger();
    }
    ASSERT_EQ(chunk->frame()->markers().size(), 1u);
    const auto marker = chunk->frame()->markers().front();
    // A position placed by hand on this photo counts as pinned.
    EXPECT_TRUE(marker->projection(*drawnOn).pinned);
    // Measured on one viewpoint: every other aligned photo shows it, as a point of its group or
    // as the red ray it must lie on.
    int shownOn = 0;
    // Starts at 1 because entry 0 is the photo the marker was placed on.
    for (size_t i = 1; i < aligned.size(); ++i) {
        view->setCamera(aligned[i]->base());
        const bool measured = marker->hasProjection(*aligned[i]);
        // Each trigger flips the checked state, so the two in this loop must stay paired: the
        // markers are on again for the second shot and for the next photo.
        a.actPhotoShowMarkers->trigger();  // off
        EXPECT_FALSE(view->showMarkers());
        // The shot without markers gives the photo's own red as a baseline: with 10 red pixels
        // here, the shot with markers needs more than 60.
        const int without = redPixels(view->grab().toImage().convertToFormat(QImage::Format_RGB32));
        a.actPhotoShowMarkers->trigger();
        const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (measured || redPixels(shot) > without + 50)
            ++shownOn;
        if (i == 1) {
            ASSERT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/real_photo_photo_marker.png"));
        }
    }
    // Half of the aligned count, rounded down, is enough: with 12 aligned photos, 6 of the 11
    // others must show the marker.
    EXPECT_GE(shownOn, static_cast<int>(aligned.size()) / 2) << "of " << aligned.size() - 1;

    // The outline: Ctrl clicks around the trunk in the middle of the photo, closed on its first
    // point, then added to the mask.
    view->setCamera(drawnOn->base());
    a.actPhotoToolScissors->trigger();
    const auto send = [&](QEvent::Type type, float ix, float iy, Qt::MouseButtons held) {
        // The half pixel that imageToWidget adds is taken off again, so the event maps back to the
        // given image point.
        const QPointF p = view->imageToWidget(ix, iy) - QPointF(0.5, 0.5);
        // A move event names no changed button, while a press or release names the left one. Ctrl
        // is held for every event.
        QMouseEvent event(type, p, view->mapToGlobal(p),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                          Qt::ControlModifier);
        QApplication::sendEvent(view.get(), &event);
    };
    // The trunk fills the middle of the upright photo as shown. The clicks go round it in widget
    // steps of 40 pixels, each within the 500-pixel search window of the one before.
    std::vector<std::pair<float, float>> corners;
    // Adds the start of a side but not its end, which the next side adds as its own start, so no
    // corner is clicked twice.
    const auto addSide = [&](QPoint from, QPoint to) {
        // The longer axis sets the number of steps: the sides of 245 and 420 pixels give 6 and 10,
        // so the full round has 32 clicks.
        const int steps = std::max(std::abs(to.x() - from.x()), std::abs(to.y() - from.y())) / 40;
        for (int i = 0; i < steps; ++i) {
            // Multiplying before dividing rounds each point on its own, so errors do not add up
            // along the side: step 1 of 6 over 245 pixels lands at 175 + 41 = 216.
            const QPoint at = from + (to - from) * i / steps;
            const QPointF p = view->widgetToImage(float(at.x()), float(at.y()));
            corners.emplace_back(std::floor(float(p.x())), std::floor(float(p.y())));
        }
    };
    addSide({175, 30}, {420, 30});
    addSide({420, 30}, {420, 450});
    addSide({420, 450}, {175, 450});
    addSide({175, 450}, {175, 30});
    // Each click is preceded by a move without a button to the same place, as a real mouse would
    // arrive there.
    for (const auto& [x, y] : corners) {
        send(QEvent::MouseMove, x, y, Qt::NoButton);
        send(QEvent::MouseButtonPress, x, y, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, x, y, Qt::NoButton);
    }
    // The last side stops one step short of the start, so this extra click on exactly the first
    // point closes the outline.
    send(QEvent::MouseMove, corners[0].first, corners[0].second, Qt::NoButton);
    send(QEvent::MouseButtonPress, corners[0].first, corners[0].second, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, corners[0].first, corners[0].second, Qt::NoButton);
    ASSERT_EQ(view->selection().size(), 1u);
    // With 32 clicks the outline needs more than 64 points, which straight lines between the
    // clicks would not give.
    EXPECT_GT(view->selection()[0].size(), 2 * corners.size())
        << "the outline follows the photo, not four straight sides";
    const QImage outlined = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(outlined.save(QString(LUMAK_SCREENSHOT_DIR) + "/real_photo_photo_scissors.png"));
    a.actPhotoSelectionAdd->trigger();
    ASSERT_TRUE(drawnOn->mask());
    std::unique_ptr<image<unsigned char>> pixels(drawnOn->mask()->decodeImage());
    ASSERT_TRUE(pixels);
    uint64_t masked = 0;
    // A sample of 0 marks a masked pixel, so the count covers the area inside the outline.
    for (uint64_t y = 0; y < pixels->height; ++y)
        for (uint64_t x = 0; x < pixels->width; ++x)
            masked += pixels->row(y)[x] == 0;
    const double share = double(masked) / double(pixels->width * pixels->height);
    // The clicked rectangle covers about 0.60 of the photo: 245 by 420 out of the 360 by 480
    // pixels it fills when fitted upright. The limits leave room on both sides for the outline to
    // follow edges in the picture.
    EXPECT_GT(share, 0.40);
    EXPECT_LT(share, 0.80);
    // Releases the shared actions and the callback while the view still exists.
    a.detachViewActions();
    photo_view::neighbours() = photo_view::Neighbours();
    // The first box is read only when the check fails, so an empty list is not accessed.
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text.toStdString();
}

}  // namespace real_photo_photo_tools_test
