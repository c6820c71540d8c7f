#include "lens/gui/photo_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include "lens/gui/gui_test_util.h"

namespace lens {
namespace {

class LensPhotoView : public LensGuiTest {
protected:
    static void wheel(PhotoView& view, QPoint at, int delta) {
        QWheelEvent event(QPointF(at), QPointF(view.mapToGlobal(at)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &event);
    }
    static void mouse(PhotoView& view, QEvent::Type type, QPoint at) {
        QMouseEvent event(type, QPointF(at), QPointF(view.mapToGlobal(at)), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    }
    static QRgb at(const QImage& shot, QPoint p) { return shot.pixel(p) & 0xffffff; }

    // A camera 10 units in front of the board, turned a quarter about its axis, its pose stored
    // scaled by 2 with 2 in the bottom-right element (the view divides both out). Corners: the
    // board point (1, 2) on an odd column, (2, 1) on an even one, (3, 1) rejected; each detected
    // one pixel left of and half a pixel above where the pose projects it.
    LensPhotoPtr posedPhoto() {
        LensPhotoPtr photo = addPhoto("board.png", 400, 300);
        Calibration& c = photo->calibration;
        c.width = 400;
        c.height = 300;
        c.fx = c.fy = 500;
        c.cx = 200;
        c.cy = 150;
        // Camera to world: camera x along world y, camera y along world -x, centre (0, 0, -10).
        photo->transform = {0, -2, 0, 0, 2, 0, 0, 0, 0, 0, 2, -20, 0, 0, 0, 2};
        for (const auto& [x, y, valid] : {std::tuple{1.0, 2.0, true}, {2.0, 1.0, true}, {3.0, 1.0, false}}) {
            // In the camera's frame the board point (x, y, 0) lies at (y, -x, 10).
            const ImagePoint projected = c.project(y, -x, 10);
            photo->corners.push_back({{x, y, 0}, {projected.u - 1, projected.v - 0.5}, valid});
        }
        return photo;
    }
};

TEST_F(LensPhotoView, MapsBothWaysZoomsAboutTheCursorAndStopsAtItsLimits) {
    PhotoView view(*scene_);
    view.resize(200, 100);
    view.show();
    EXPECT_EQ(view.mapToImage(5, 5), QPointF(0, 0));
    const LensPhotoPtr photo = addPhoto("a.png", 400, 300);
    view.setPhoto(photo.get());
    ASSERT_TRUE(view.hasImage());
    // Fitted by the smaller ratio (100 / 300 against 200 / 400), centred.
    EXPECT_FLOAT_EQ(view.zoom(), 1.0f / 3);
    EXPECT_EQ(view.panX(), 0);
    EXPECT_EQ(view.panY(), 0);
    EXPECT_EQ(view.mapToImage(100, 50), QPointF(200, 150));
    const auto roundTrip = [&](QPointF p) {
        const QPoint w = view.mapToWidget(float(p.x()), float(p.y()));
        const QPointF back = view.mapToImage(w.x(), w.y());
        // Widget points are truncated toward zero: up to one widget pixel left of the centre.
        EXPECT_NEAR(back.x(), p.x(), 1 / view.zoom() + 1e-3) << p.x() << " at zoom " << view.zoom();
        EXPECT_NEAR(back.y(), p.y(), 1 / view.zoom() + 1e-3) << p.y() << " at zoom " << view.zoom();
    };
    for (const QPointF p : {QPointF(0, 0), QPointF(399.5, 10), QPointF(123.25, 287.75)})
        roundTrip(p);
    // One notch in: the image point under the cursor stays there.
    const QPointF under = view.mapToImage(30, 70);
    wheel(view, QPoint(30, 70), 120);
    EXPECT_FLOAT_EQ(view.zoom(), float(1.0 / 3 * std::pow(1.002, 120)));
    EXPECT_NEAR(view.mapToImage(30, 70).x(), under.x(), 1e-3);
    EXPECT_NEAR(view.mapToImage(30, 70).y(), under.y(), 1e-3);
    for (const QPointF p : {QPointF(0, 0), QPointF(123.25, 287.75)})
        roundTrip(p);
    for (int i = 0; i < 60; ++i)
        wheel(view, QPoint(100, 50), 120);
    EXPECT_FLOAT_EQ(view.zoom(), PhotoView::kMaxZoom);
    roundTrip(view.mapToImage(100, 50));
    for (int i = 0; i < 60; ++i)
        wheel(view, QPoint(100, 50), -120);
    EXPECT_FLOAT_EQ(view.zoom(), PhotoView::kMinZoom);
    // Dragging far to the right stops with the view centre on the image's left edge (pan 1: the
    // centre offset (1 - pan) * width / 2 is 0).
    wheel(view, QPoint(100, 50), 1000);
    mouse(view, QEvent::MouseButtonPress, QPoint(100, 50));
    const QPointF pressed = view.mapToImage(100, 50);
    mouse(view, QEvent::MouseMove, QPoint(110, 45));
    EXPECT_NEAR(view.mapToImage(110, 45).x(), pressed.x(), 1e-2);
    EXPECT_NEAR(view.mapToImage(110, 45).y(), pressed.y(), 1e-2);
    mouse(view, QEvent::MouseMove, QPoint(100000, 50));
    EXPECT_EQ(view.panX(), 1.0f);
    EXPECT_NEAR(view.mapToImage(100, 50).x(), 0, 1e-3);
    mouse(view, QEvent::MouseButtonRelease, QPoint(100000, 50));
    // Released: moving no longer pans.
    mouse(view, QEvent::MouseMove, QPoint(-100000, 50));
    EXPECT_EQ(view.panX(), 1.0f);
    EXPECT_TRUE(ui_.warnings.empty());
}

TEST_F(LensPhotoView, DrawsCornersWithTheirResidualsTwentyTimes) {
    const LensPhotoPtr photo = posedPhoto();
    PhotoView view(*scene_);
    view.resize(400, 300);
    view.show();
    view.setPhoto(photo.get());
    ASSERT_FLOAT_EQ(view.zoom(), 1);
    const QImage shot = screenshot(view, QStringLiteral("lens_photo_view.png"));
    const QRgb red = 0xff0000, blue = 0x0000ff, grey = 0xc0c0c0, green = 0x008000;
    const QRgb colours[] = {red, blue, grey};
    for (std::size_t i = 0; i < photo->corners.size(); ++i) {
        SCOPED_TRACE(i);
        const Vec2 img = photo->corners[i].img;
        // The residual (1, 0.5) magnified, drawn from the detected corner; the rejected corner
        // draws its line too.
        EXPECT_EQ(at(shot, view.mapToWidget(float(img.x), float(img.y))), colours[i]);
        EXPECT_EQ(at(shot, view.mapToWidget(float(img.x + 10), float(img.y + 5))), colours[i]);
        EXPECT_EQ(at(shot, view.mapToWidget(float(img.x + 19), float(img.y + 9.5))), colours[i]);
        EXPECT_EQ(at(shot, view.mapToWidget(float(img.x + 26), float(img.y + 13))), green);
    }
    // Without a focal length the corners have no residual line.
    photo->calibration.fx = 0;
    const QImage flat = view.grab().toImage();
    const Vec2 img = photo->corners[0].img;
    EXPECT_EQ(at(flat, view.mapToWidget(float(img.x), float(img.y))), red);
    EXPECT_EQ(at(flat, view.mapToWidget(float(img.x + 10), float(img.y + 5))), green);
    // Without a pose (all zero, as before a calibration) no line either, and nothing undefined.
    photo->calibration.fx = 500;
    photo->transform = {};
    const QImage unposed = view.grab().toImage();
    EXPECT_EQ(at(unposed, view.mapToWidget(float(img.x), float(img.y))), red);
    EXPECT_EQ(at(unposed, view.mapToWidget(float(img.x + 10), float(img.y + 5))), green);
}

TEST_F(LensPhotoView, NoCornersWhileACommandRuns) {
    const LensPhotoPtr photo = posedPhoto();
    PhotoView view(*scene_);
    view.resize(400, 300);
    view.show();
    view.setPhoto(photo.get());
    const Vec2 img = photo->corners[0].img;
    const QPoint corner = view.mapToWidget(float(img.x), float(img.y));
    std::atomic<bool> done{false};
    QRgb during = 0;
    QTimer::singleShot(20, [&] {
        during = at(view.grab().toImage(), corner);
        done = true;
    });
    scene_->run([&](ProgressCallback*) {
        while (!done)
            QThread::msleep(5);
        return true;
    });
    EXPECT_EQ(during, 0x008000u);
    EXPECT_EQ(at(view.grab().toImage(), corner), 0xff0000u);
}

TEST_F(LensPhotoView, PixelsThatCannotBeHadWarnAndLeaveTheCorners) {
    const LensPhotoPtr missing = addPhoto("missing.png", 400, 300);
    missing->memoryImage.reset();
    missing->path = path("missing.png");
    const LensPhotoPtr smaller = addPhoto("smaller.png", 400, 300);
    smaller->memoryImage = std::make_shared<::image<unsigned char>>(200, 150, 3);
    const std::pair<LensPhotoPtr, const char*> cases[] = {
        {missing, "there is no such file"}, {smaller, "the image is 200x150, not 400x300 as listed"}};
    for (const auto& [photo, reason] : cases) {
        SCOPED_TRACE(photo->path);
        photo->corners = {{{1, 1, 0}, {100, 80}, true}};
        ui_.warnings.clear();
        PhotoView view(*scene_);
        view.resize(400, 300);
        view.show();
        view.setPhoto(photo.get());
        EXPECT_FALSE(view.hasImage());
        EXPECT_EQ(view.photo(), photo.get());
        // The box names the photo and says why.
        EXPECT_EQ(ui_.warnings, std::vector<QString>{QStringLiteral("Can't load image:\n") +
                                                     QString::fromStdString(photo->path) + QLatin1Char('\n') +
                                                     QString::fromUtf8(reason)});
        const QImage shot = view.grab().toImage();
        EXPECT_EQ(at(shot, view.mapToWidget(100, 80)), 0xff0000u);
        EXPECT_EQ(shot.pixel(5, 5), QApplication::palette().color(QPalette::Window).rgb());
    }
}

}  // namespace
}  // namespace lens
