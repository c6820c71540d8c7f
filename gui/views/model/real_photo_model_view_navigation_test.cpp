// The monstree photos aligned and shown in the model view on a real OpenGL context: the view
// fitted to the cameras, turned and zoomed by mouse and wheel events, then looking through the
// first photo, where every tie point must be drawn where the photo's own projection puts it.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QSettings>
#include <QWheelEvent>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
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

namespace real_photo_navigation {

class RealPhotoModelViewNavigation : public TempFolderTest {};

// Magenta: unlike bark, moss and sky.
const QColor kBackground(255, 0, 255);

bool unlikeBackground(const QColor& c) {
    return std::abs(c.red() - kBackground.red()) > 24 || std::abs(c.green() - kBackground.green()) > 24 ||
           std::abs(c.blue() - kBackground.blue()) > 24;
}

double shareUnlike(const QImage& image) {
    uint64_t unlike = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            unlike += unlikeBackground(image.pixelColor(x, y)) ? 1 : 0;
    return double(unlike) / (double(image.width()) * image.height());
}

// Whether something is drawn within one pixel of a window position (y upwards).
bool drawnNear(const QImage& image, double x, double y) {
    const int col = int(std::floor(x)), row = image.height() - 1 - int(std::floor(y));
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (col + dx >= 0 && col + dx < image.width() && row + dy >= 0 && row + dy < image.height() &&
                unlikeBackground(image.pixelColor(col + dx, row + dy)))
                return true;
    return false;
}

void save(const QImage& image, const char* name) {
    EXPECT_TRUE(image.save(QString::fromStdString(std::string(LUMAK_SCREENSHOT_DIR) + "/" + name)));
}

void sendMouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButton button) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, widget.mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

TEST_F(RealPhotoModelViewNavigation, MonstreeFittedTurnedAndSeenThroughTheFirstPhoto) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    model_view_testing::displayApplication();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir_.string()));
    QSettings().clear();

    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Aligned, chunk));
    const std::shared_ptr<PointCloud> cloud = chunk->frame()->pointCloud();
    ASSERT_TRUE(cloud && cloud->points());
    const matrix4d M = chunk->frameBase()->transform().matrix();

    Scene scene;
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(chunk));
    workspace->setActiveChunk(chunk);
    {
        ModelView view(scene, nullptr, 0);
        view.setAttribute(Qt::WA_DeleteOnClose, false);
        view.setBackgroundColor(0x00ff00ffu);
        view.resize(480, 640);  // upright, as the photos are shown
        view.show();
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();

        // Fitted to the tie points the cameras stand around: the centre of orbit inside their box
        // (the region's points), not at the middle of the cameras.
        scene.setWorkspace(workspace);
        const Viewpoint fitted = view.viewpoint();
        ASSERT_EQ(fitted.width, 480);
        ASSERT_EQ(fitted.height, 640);
        const box3d points = cloud->boundsOf(M, chunk->frameBase()->region());
        ASSERT_FALSE(points.isEmpty());
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_GE(fitted.coo[axis], points.min[axis]) << axis;
            EXPECT_LE(fitted.coo[axis], points.max[axis]) << axis;
        }
        box3d cameras = box3d::empty();
        for (const std::shared_ptr<CameraBase>& camera : chunk->cameras())
            if (camera->aligned())
                extendBox(cameras, transformPointProjective(M, camera->center()));
        ASSERT_FALSE(cameras.isEmpty());
        const vector3d middle = 0.5 * (cameras.min + cameras.max);
        EXPECT_GT(std::sqrt(dot(fitted.coo - middle, fitted.coo - middle)), 0.1);
        view.onViewPoints();
        const QImage fittedShot = view.grabFramebuffer();
        save(fittedShot, "model_view_fitted.png");
        EXPECT_GT(shareUnlike(fittedShot), 0.002);

        // Turned by a left drag off the trackball's rings, then zoomed by one wheel notch.
        sendMouse(view, QEvent::MouseMove, {300, 260}, Qt::NoButton);
        EXPECT_EQ(view.highlightedAxis, -1);
        sendMouse(view, QEvent::MouseButtonPress, {300, 260}, Qt::LeftButton);
        for (int step = 1; step <= 6; ++step)
            sendMouse(view, QEvent::MouseMove, {300.0 - 15 * step, 260.0 + 5 * step}, Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, {210, 290}, Qt::LeftButton);
        const Viewpoint turned = view.viewpoint();
        EXPECT_EQ(view.dragState, 0);
        EXPECT_EQ(turned.coo, fitted.coo);
        const double cosine = dot(turned.axisX(), fitted.axisX());
        EXPECT_LT(cosine, std::cos(20 * 3.14159265358979323846 / 180)) << "the view turned";
        QWheelEvent notch({240, 320}, view.mapToGlobal(QPointF(240, 320)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &notch);
        EXPECT_NEAR(view.viewpoint().mag, turned.mag * std::pow(1.001, -120), 1e-12 * turned.mag);
        const QImage turnedShot = view.grabFramebuffer();
        save(turnedShot, "model_view_turned.png");
        EXPECT_GT(shareUnlike(turnedShot), 0.002);
        EXPECT_TRUE(turnedShot != fittedShot);

        // Through the first aligned photo, with nothing drawn but the tie points.
        std::shared_ptr<CameraBase> camera;
        for (const std::shared_ptr<CameraBase>& c : chunk->cameras())
            if (c->aligned() && !camera)
                camera = c;
        ASSERT_TRUE(camera);
        view.onShowCameras();
        view.onShowRegion();
        view.onShowInfo();
        view.onShowTrackball();
        view.resetViewpoint(camera);
        const Viewpoint through = view.viewpoint();
        // The chunk is georeferenced: geocentric metres, where a few nanometres are rounding.
        const vector3d eye = transformPointProjective(M, camera->center());
        EXPECT_NEAR(through.center().x, eye.x, 1e-6);
        EXPECT_NEAR(through.center().y, eye.y, 1e-6);
        EXPECT_NEAR(through.center().z, eye.z, 1e-6);
        const QImage shot = view.grabFramebuffer();
        save(shot, "model_view_through_first_photo.png");

        // The photo's projection, without lens distortion, carried into the upright view: screen
        // right and up in the stored image's axes by the Exif code, scaled by the two focal lengths.
        const Calibration K = camera->calibration();
        ASSERT_GT(K.fx, 0);
        double rightX = 1, rightY = 0, upX = 0, upY = -1;
        switch (camera->orientation()) {
            case 6:
                rightX = 0, rightY = -1, upX = -1, upY = 0;
                break;
            case 3:
                rightX = -1, rightY = 0, upX = 0, upY = 1;
                break;
            case 8:
                rightX = 0, rightY = 1, upX = 1, upY = 0;
                break;
            default:
                break;
        }
        const double viewFocal = 640 / 2.0 / std::tan(15 * 3.14159265358979323846 / 180);
        const matrix4d pose = multiplyMatrix4x4(M, camera->transform());
        const matrix4d toCamera = invertMatrix4x4(pose);
        const ViewProjection projection = view.viewProjection(0);
        size_t inside = 0, hits = 0, shiftedHits = 0;
        double worst = 0;
        for (const PointCloudPoint& p : cloud->points()->records()) {
            if (!(p.flags & 1))
                continue;
            const vector3d world = transformPointProjective(M, vector3d(p.x, p.y, p.z));
            const vector3d local = transformPointProjective(toCamera, world);
            if (local.z <= 0)
                continue;
            const double u = K.fx * local.x / local.z, v = K.fy * local.y / local.z;  // from (cx, cy)
            const double x = 240 + viewFocal / K.fx * (rightX * u) + viewFocal / K.fy * (rightY * v);
            const double y = 320 + viewFocal / K.fx * (upX * u) + viewFocal / K.fy * (upY * v);
            if (x < 2 || x > 477 || y < 2 || y > 637)
                continue;
            ++inside;
            const vector3d drawn = projection.project(world);
            worst = std::max({worst, std::abs(drawn.x - x), std::abs(drawn.y - y)});
            hits += drawnNear(shot, x, y) ? 1 : 0;
            shiftedHits += drawnNear(shot, x + 7, y - 5) ? 1 : 0;
        }
        ASSERT_GT(inside, 200u);
        EXPECT_LT(worst, 1.0) << "pixels between the view's projection and the photo's";
        // Every tie point is drawn within a pixel of where the photo puts it; the same test a few
        // pixels off finds far fewer.
        EXPECT_GT(double(hits), 0.99 * inside) << hits << " of " << inside;
        EXPECT_LT(double(shiftedHits), 0.6 * hits) << shiftedHits << " shifted";
        std::cout << inside << " tie points in the photo's view, " << hits << " drawn within a pixel, "
                  << shiftedHits << " at a shift; worst projection difference " << worst << " px"
                  << std::endl;
    }
    scene.setWorkspace(nullptr);
}

}  // namespace real_photo_navigation
