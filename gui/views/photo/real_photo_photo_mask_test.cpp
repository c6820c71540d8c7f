// A rectangle mask drawn with the mouse on one of the aligned monstree photos, stored in the
// document, saved with the project and shown again, shaded, from the reopened project.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QObject>
#include <QPixmap>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"
#include "gui/views/photo/photo_view.h"
#include "project/unpacked_project.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_project.h"

#ifndef LUMAK_SCREENSHOT_DIR
// Used when the build passes no directory of its own; the screenshot then lands in the process's
// working directory.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace real_photo_photo_mask_test {

// Fixture that swaps in the unpacked project store for one test and puts the earlier store back
// afterwards. The store is process-wide state, so leaving it swapped would change what later tests
// in the same binary save and load with.
class RealPhotoPhotoMask : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the store goes back first, then the base class
        // tears down.
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }
    std::shared_ptr<DocumentStore> previous_;
};

// Opens a 640 by 480 view and gives it the camera only after the show and resize events have been
// processed, so the photo is set on a widget that already has its final size.
std::unique_ptr<PhotoView> openView(Scene& scene, const std::shared_ptr<Camera>& camera) {
    auto view = std::make_unique<PhotoView>(scene);
    // The unique_ptr owns the view, so a close must not delete it as well.
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    view->resize(640, 480);
    view->show();
    QApplication::processEvents();
    view->setCamera(camera->base());
    return view;
}

// The mask's bounding box of 0 samples (x0, y0, x1, y1), and whether every sample is 0 or 255.
std::vector<int> maskedBox(const Mask& mask, bool& binary) {
    std::unique_ptr<image<unsigned char>> pixels(mask.decodeImage());
    // The box starts inside out, so the first 0 sample sets all four sides. A mask without any 0
    // sample leaves these start values, which no drawn rectangle matches.
    std::vector<int> box = {INT32_MAX, INT32_MAX, -1, -1};
    // A failed decode reports not binary and leaves the box untouched; the outer loop tests the
    // pointer before it reads the height.
    binary = pixels != nullptr;
    for (uint64_t y = 0; pixels && y < pixels->height; ++y)
        for (uint64_t x = 0; x < pixels->width; ++x) {
            const unsigned char v = pixels->row(y)[x];
            binary = binary && (v == 0 || v == 255);
            if (v == 0) {
                box[0] = std::min(box[0], int(x));
                box[1] = std::min(box[1], int(y));
                // The far sides are exclusive: a last masked column of 1199 gives 1200, the same
                // form as the drawn corner.
                box[2] = std::max(box[2], int(x) + 1);
                box[3] = std::max(box[3], int(y) + 1);
            }
        }
    return box;
}

// Runs the whole round trip: a mouse drag makes a selection, the add action turns it into the
// camera's mask, the project is saved, and a second workspace loads it. The reloaded mask is then
// checked twice, as stored samples and as shading on the screen.
TEST_F(RealPhotoPhotoMask, DrawsARectangleMaskThatSurvivesSaveAndReopen) {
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
    ScriptedDialogs dialogs;

    const std::string project = path("masked.lkx");
    const std::shared_ptr<Camera> drawnOn = chunk->frame()->cameras().front();
    // The reopened project has camera objects of its own, so the key is what finds this camera
    // again.
    const int32_t key = drawnOn->key();
    const std::vector<int> drawn = {400, 300, 1200, 900};  // image pixels x0, y0, x1, y1
    {
        // Workspace, scene and view of the drawing half live only in this block; the checks after
        // it use a newly created workspace filled from the saved project.
        const auto workspace = Workspace::create();
        ASSERT_TRUE(workspace->addChunk(chunk));
        Scene scene;
        scene.setWorkspace(workspace);
        auto view = openView(scene, drawnOn);
        // The lambda holds a reference to the local view, so it has to be cleared before the block
        // ends.
        photo_view::neighbours().currentView = [&view] { return view.get(); };
        view->attachActions();
        a.actPhotoToolSelectRect->trigger();
        // Whole widget steps (without the half pixel imageToWidget adds) map back to image points.
        const auto send = [&](QEvent::Type type, float ix, float iy, Qt::MouseButtons held) {
            const QPointF w = view->imageToWidget(ix, iy) - QPointF(0.5, 0.5);
            // The held argument is the button state after the event, which is why the release
            // below passes NoButton while the press and the moves pass LeftButton.
            QMouseEvent event(type, w, view->mapToGlobal(w), Qt::LeftButton, held, Qt::NoModifier);
            QApplication::sendEvent(view.get(), &event);
        };
        send(QEvent::MouseButtonPress, float(drawn[0]), float(drawn[1]), Qt::LeftButton);
        // A stop at the middle of the rectangle, so the drag has an intermediate position before
        // the final corner.
        send(QEvent::MouseMove, 800, 600, Qt::LeftButton);
        send(QEvent::MouseMove, float(drawn[2]), float(drawn[3]), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, float(drawn[2]), float(drawn[3]), Qt::NoButton);
        // The drag must have left exactly one outline before the add action is triggered on it.
        ASSERT_EQ(view->selection().size(), 1u);
        a.actPhotoSelectionAdd->trigger();
        ASSERT_TRUE(drawnOn->mask());
        // The scene relays the camera's change; the view then outlines the stored mask.
        for (int i = 0; i < 100 && view->maskPolygons().empty(); ++i)
            QApplication::processEvents();
        EXPECT_EQ(view->maskPolygons().size(), 1u);
        // Drawing the rectangle and adding it to the mask together leave a single undo step.
        EXPECT_EQ(view->undoDepth(), 1u);
        // The shared actions and the neighbour callback both outlive the view, so both are
        // released while it still exists.
        a.detachViewActions();
        photo_view::neighbours() = photo_view::Neighbours();

        TaskSaveProject save;
        save.path = project;
        // The task's output is kept out of the test log. A failure message is evaluated only when
        // the assertion fails, so the capture is ended once on either path: printed on failure,
        // dropped on the next line otherwise.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(save.applyToDocument(workspace, nullptr)) << testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStdout();
    }

    const auto reopened = Workspace::create();
    TaskLoadProject open;
    open.path = project;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(open.applyToDocument(reopened, nullptr)) << testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(reopened->chunkCount(), 1u);
    const auto loaded = reopened->chunk(0);
    ASSERT_TRUE(loaded->load());
    std::shared_ptr<Camera> camera;
    for (const auto& c : loaded->frame()->cameras())
        if (c->key() == key)
            camera = c;
    ASSERT_TRUE(camera);
    const auto mask = camera->mask();
    ASSERT_TRUE(mask);
    bool binary = false;
    const std::vector<int> box = maskedBox(*mask, binary);
    EXPECT_TRUE(binary);
    // The corners went through widget coordinates and back, so a few pixels of drift are accepted:
    // a left side drawn at 400 passes from 397 to 403.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(box[i], drawn[i], 3) << i;

    Scene scene;
    scene.setWorkspace(reopened);
    auto view = openView(scene, camera);
    ASSERT_TRUE(view->maskImage());
    EXPECT_EQ(view->maskPolygons().size(), 1u);
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The grabbed image is measured in device pixels, so the widget size is scaled by the screen's
    // ratio.
    ASSERT_EQ(shot.size(), QSize(640, 480) * view->devicePixelRatio());
    ASSERT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/real_photo_photo_mask.png"));
    // Every eighth pixel in both directions is enough: 80 by 60 samples at ratio 1, of which more
    // than 500 must differ in colour.
    std::set<QRgb> shades;
    for (int y = 0; y < shot.height(); y += 8)
        for (int x = 0; x < shot.width(); x += 8)
            shades.insert(shot.pixel(x, y));
    EXPECT_GT(shades.size(), 500u) << "not blank";
    // Inside the masked rectangle the photo is darkened to about half; outside it is not.
    const auto brightness = [&](float ix0, float iy0, float ix1, float iy1) {
        // Averages the sum of red, green and blue over a grid of points 20 image pixels apart.
        double sum = 0;
        int n = 0;
        for (float iy = iy0; iy < iy1; iy += 20)
            for (float ix = ix0; ix < ix1; ix += 20) {
                const QPoint w = view->imageToWidget(ix, iy).toPoint();
                const QColor c(shot.pixel(w));
                sum += c.red() + c.green() + c.blue();
                ++n;
            }
        // An area that yields no points gives 0 instead of dividing by zero.
        return sum / std::max(n, 1);
    };
    // Both areas keep clear of the mask's border: this one lies 100 pixels inside the drawn
    // rectangle, and the next stops at row 250, above its top side at 300.
    const double inside = brightness(500, 400, 1100, 800);
    const double outside = brightness(0, 0, 1600, 250);
    // The limit sits between half and full brightness, as the two areas show different parts of
    // the photo: with 300 outside, the inside must stay below 225.
    EXPECT_LT(inside, 0.75 * outside) << inside << " against " << outside;
    // No message box may have appeared in the whole run. The first box is read only when the check
    // fails, and then the list is not empty.
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text.toStdString();
}

}  // namespace real_photo_photo_mask_test
