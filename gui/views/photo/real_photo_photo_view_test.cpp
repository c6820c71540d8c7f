// The monstree photos aligned through the processing chain, each opened in one photo view on the
// offscreen platform: the photo loads at its size turned upright, and its tie points are drawn.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QPixmap>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"
#include "gui/views/photo/photo_view.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace real_photo_photo_view_test {

// Pixels of the tie-point dot colours (valid, and valid and selected).
int dotPixels(const QImage& shot) {
    const QColor valid(58, 110, 165), selected(255, 128, 128);
    int count = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c(shot.pixel(x, y));
            count += c == valid || c == selected;
        }
    return count;
}

TEST(RealPhotoPhotoView, OpensEachAlignedPhotoUprightWithItsTiePoints) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Aligned, chunk));

    shell_test::application();
    QObject actionParent;
    Actions::instance().setupActions(&actionParent);
    Actions::instance().retranslateActions();
    Actions::instance().actPhotoShowPoints->setChecked(true);
    ScriptedDialogs dialogs;
    Scene scene;
    {
        PhotoView view(scene);
        view.setAttribute(Qt::WA_DeleteOnClose, false);
        view.resize(640, 480);
        view.show();
        QApplication::processEvents();

        const auto frame = chunk->frame();
        const auto cloud = frame->pointCloud();
        ASSERT_TRUE(cloud);
        int shown = 0;
        for (const auto& camera : frame->cameras()) {
            SCOPED_TRACE(camera->label());
            if (!camera->base()->aligned() || !cloud->hasProjections(camera))
                continue;
            view.setCamera(camera->base());
            ASSERT_EQ(view.camera(), camera);
            ASSERT_TRUE(view.photoImage());
            EXPECT_EQ(view.photoImage()->width, 1600u);
            EXPECT_EQ(view.photoImage()->height, 1200u);
            EXPECT_EQ(view.orientation(), 6);
            const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
            EXPECT_EQ(shot.size(), QSize(640, 480) * view.devicePixelRatio());
            if (shown == 0) {
                ASSERT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/real_photo_photo_view.png"));
            }
            // Not blank: a photo of bark has many shades.
            std::set<QRgb> shades;
            for (int y = 0; y < shot.height(); y += 8)
                for (int x = 0; x < shot.width(); x += 8)
                    shades.insert(shot.pixel(x, y));
            EXPECT_GT(shades.size(), 500u);
            EXPECT_GT(dotPixels(shot), 100);
            // Upright: the view is as tall as the turned photo, so the fitted photo fills its height
            // and the background shows left and right.
            const QColor background = QApplication::palette().color(QPalette::Window);
            EXPECT_EQ(QColor(shot.pixel(2, 240)), background);
            EXPECT_NE(QColor(shot.pixel(320, 2)), background);
            ++shown;
        }
        EXPECT_GE(shown, 10);
    }
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text.toStdString();
}

}  // namespace real_photo_photo_view_test
